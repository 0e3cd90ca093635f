#include "board_runner.h"

#include <algorithm>

#include "log.h"

namespace tarvik::mqtt {
namespace {

using Clock = std::chrono::steady_clock;

void add_stats(Stats& total, const Stats& more) {
    total.exchanges += more.exchanges;
    total.timeouts += more.timeouts;
    total.bad_checksums += more.bad_checksums;
    total.skipped_bytes += more.skipped_bytes;
    total.rejected_replies += more.rejected_replies;
}

}  // namespace

BoardRunner::BoardRunner(BoardConfig config, BoardEvents& events, ResetPulse reset)
    : config_(std::move(config)), events_(events), reset_(std::move(reset)) {
    for (std::size_t i = 0; i < config_.entities.size(); ++i) {
        if (kind_info(config_.entities[i].kind).read != nullptr) {
            Poll poll;
            poll.entity = i;
            polls_.push_back(poll);
        }
    }
}

BoardRunner::~BoardRunner() {
    stop();
}

void BoardRunner::start() {
    thread_ = std::thread([this] { run(); });
}

void BoardRunner::request_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void BoardRunner::stop() {
    request_stop();
    if (thread_.joinable()) thread_.join();
}

bool BoardRunner::submit(Command command) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!online_ || stopping_) return false;
    commands_.push_back(std::move(command));
    wake_.notify_all();
    return true;
}

bool BoardRunner::online() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return online_;
}

RunnerStats BoardRunner::take_stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    RunnerStats stats;
    stats.link = closed_stats_;
    add_stats(stats.link, live_stats_);
    stats.resets = resets_;
    for (Poll& poll : polls_) {
        double period = 0;
        if (poll.window_polls > 1) {
            period = std::chrono::duration<double, std::milli>(poll.window_last - poll.window_first)
                         .count() /
                     static_cast<double>(poll.window_polls - 1);
        }
        stats.poll_periods.emplace_back(config_.entities[poll.entity].name, period);
        // The next window starts with the latest poll.
        poll.window_polls = poll.window_polls > 0 ? 1 : 0;
        poll.window_first = poll.window_last;
    }
    return stats;
}

bool BoardRunner::wait_for(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, time, [this] { return stopping_; });
    return !stopping_;
}

void BoardRunner::record_link_stats() {
    if (!board_) return;
    const Stats now = board_->stats();
    std::lock_guard<std::mutex> lock(mutex_);
    live_stats_ = now;
}

template <typename F>
BoardRunner::Outcome BoardRunner::attempt(const char* what, F&& exchange) {
    Outcome outcome = Outcome::ok;
    try {
        exchange();
        consecutive_failures_ = 0;
    } catch (const TimeoutError&) {
        ++consecutive_failures_;
        last_failure_ = std::string(what) + ": the board did not answer";
        outcome = Outcome::lost;
    } catch (const PortError& error) {
        last_failure_ = std::string(what) + ": " + error.what();
        outcome = Outcome::lost;
    } catch (const Error& error) {
        // A damaged or wrong reply: the board is there; the exchange is retried
        // by the next poll, and enough of them in a row count as a lost board.
        ++consecutive_failures_;
        last_failure_ = std::string(what) + ": " + error.what();
        log_detail(config_.name + ": " + last_failure_);
        outcome = config_.reset_after > 0 && consecutive_failures_ >= config_.reset_after
                      ? Outcome::lost
                      : Outcome::failed;
    }
    record_link_stats();
    return outcome;
}

void BoardRunner::run() {
    while (wait_for(std::chrono::milliseconds(0))) {
        if (bring_up()) {
            serve();
            go_offline(wait_for(std::chrono::milliseconds(0)) ? last_failure_ : "the bridge stops");
        }
        if (!wait_for(std::chrono::milliseconds(0))) break;
        // After a reset the board is asked again at once, else after a pause.
        if (!maybe_reset() && !wait_for(kRetry)) break;
    }
    go_offline("the bridge stops");
}

bool BoardRunner::bring_up() {
    if (!board_) {
        try {
            board_ = std::make_unique<Board>(config_.device);
            board_->set_timeout(config_.timeout);
            port_problem_logged_ = false;
        } catch (const PortError& error) {
            if (!port_problem_logged_) log_event(config_.name + ": " + error.what());
            port_problem_logged_ = true;
            return false;
        }
    }
    std::string identification;
    bool ok =
        attempt("identification", [&] { identification = board_->product_id(); }) == Outcome::ok;
    for (const EntityConfig& entity : config_.entities) {
        const auto mode = kind_info(entity.kind).mode;
        if (!ok || !mode) continue;
        ok = attempt("pin mode", [&] { board_->pin_mode(entity.pin, *mode); }) == Outcome::ok;
    }
    const auto now = Clock::now();
    for (Poll& poll : polls_) {
        poll.reported.reset();
        poll.pending.reset();
        poll.due = now;
        const EntityConfig& entity = config_.entities[poll.entity];
        unsigned value = 0;
        if (!ok) break;
        ok = attempt(entity.name.c_str(), [&] {
                 value = (board_.get()->*kind_info(entity.kind).read)(entity.pin);
             }) == Outcome::ok;
        if (ok) {
            poll.reported = value;
            poll.due = Clock::now() + entity.interval;
        }
    }
    if (!ok) {
        close_port();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        online_ = true;
    }
    announced_ = true;
    events_.board_online(identification);
    for (const Poll& poll : polls_) {
        events_.state_changed(poll.entity, *poll.reported);
    }
    return true;
}

void BoardRunner::serve() {
    for (;;) {
        std::optional<Command> command;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopping_) return;
            if (!commands_.empty()) {
                command = std::move(commands_.front());
                commands_.pop_front();
            } else {
                auto next = Clock::time_point::max();
                for (const Poll& poll : polls_) next = std::min(next, poll.due);
                if (next > Clock::now()) {
                    if (next == Clock::time_point::max()) {
                        wake_.wait(lock, [this] { return stopping_ || !commands_.empty(); });
                    } else {
                        wake_.wait_until(lock, next,
                                         [this] { return stopping_ || !commands_.empty(); });
                    }
                    continue;
                }
            }
        }
        if (command) {
            execute(*command);
        } else {
            // The poll that is most overdue goes first.
            auto due = std::min_element(polls_.begin(), polls_.end(),
                                        [](const Poll& a, const Poll& b) { return a.due < b.due; });
            poll(*due);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!online_) return;
    }
}

void BoardRunner::poll(Poll& poll) {
    const EntityConfig& entity = config_.entities[poll.entity];
    unsigned value = 0;
    const Outcome outcome = attempt(entity.name.c_str(), [&] {
        value = (board_.get()->*kind_info(entity.kind).read)(entity.pin);
    });
    const auto now = Clock::now();
    poll.due = now + entity.interval;
    if (outcome == Outcome::lost) {
        std::lock_guard<std::mutex> lock(mutex_);
        online_ = false;
        return;
    }
    if (outcome != Outcome::ok) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (poll.window_polls++ == 0) poll.window_first = now;
        poll.window_last = now;
    }
    note_reading(poll, value, now);
}

void BoardRunner::note_reading(Poll& poll, unsigned value, Clock::time_point at) {
    const EntityConfig& entity = config_.entities[poll.entity];
    const EntityKindInfo& kind = kind_info(entity.kind);
    if (kind.style == PayloadStyle::pressed) {
        // A switch counts only as pressed (0) or not; a new level is reported
        // once it has held for the debounce time, so a bounce is never seen
        // and the last level always is.
        value = value == 0 ? 0 : 1;
        if (poll.reported == value) {
            poll.pending.reset();
            return;
        }
        if (poll.pending != value) {
            poll.pending = value;
            poll.pending_since = at;
        }
        if (at - poll.pending_since < entity.debounce) return;
        poll.pending.reset();
    } else if (poll.reported) {
        const unsigned old = *poll.reported;
        const unsigned change = value > old ? value - old : old - value;
        if (change == 0 || change < entity.min_change) return;
    }
    poll.reported = value;
    events_.state_changed(poll.entity, value);
}

void BoardRunner::execute(const Command& command) {
    const EntityConfig& entity = config_.entities[command.entity];
    const EntityKindInfo& kind = kind_info(entity.kind);
    log_detail(config_.name + ": " + entity.name + " <- " + command.payload);
    const Outcome outcome = attempt(
        entity.name.c_str(), [&] { (board_.get()->*kind.write)(entity.pin, command.value); });
    if (outcome != Outcome::ok) {
        events_.command_failed(command.entity, command.payload, last_failure_);
        if (outcome == Outcome::lost) {
            std::lock_guard<std::mutex> lock(mutex_);
            online_ = false;
        }
        return;
    }
    if (kind.read == nullptr) {
        events_.state_changed(command.entity, command.value);
        return;
    }
    // What is read back follows at once, not one interval later.
    for (Poll& poll : polls_) {
        if (poll.entity == command.entity) poll.due = Clock::now();
    }
}

void BoardRunner::close_port() {
    if (!board_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    add_stats(closed_stats_, board_->stats());
    live_stats_ = {};
    board_.reset();
}

void BoardRunner::go_offline(const std::string& why) {
    std::deque<Command> refused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused.swap(commands_);
        online_ = false;
    }
    for (const Command& command : refused) {
        events_.command_failed(command.entity, command.payload, "the board went offline");
    }
    // Silent or lost alike, the port is opened afresh: a USB adapter that
    // comes back is a new device.
    close_port();
    if (announced_) {
        announced_ = false;
        log_event(config_.name + ": offline: " + why);
        events_.board_offline(why);
    }
}

bool BoardRunner::maybe_reset() {
    if (config_.reset_after == 0 || consecutive_failures_ < config_.reset_after || !reset_)
        return false;
    const auto now = Clock::now();
    if (last_reset_ && now - *last_reset_ < kResetSpacing) return false;
    last_reset_ = now;
    log_event(config_.name + ": " + std::to_string(consecutive_failures_) +
              " failed exchanges in a row; pulsing the reset line");
    try {
        reset_();
        std::lock_guard<std::mutex> lock(mutex_);
        ++resets_;
    } catch (const std::exception& error) {
        log_event(config_.name + ": reset failed: " + error.what());
    }
    consecutive_failures_ = 0;
    return wait_for(kStartUp);
}

}  // namespace tarvik::mqtt
