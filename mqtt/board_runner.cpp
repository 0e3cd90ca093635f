/*
 * Drives one board on a thread of its own, which opens the port, prepares the board, works through
 * queued commands until the board is lost or a stop is asked for, then refuses what is left,
 * closes the port and tries again. Other threads hand commands in through a queue guarded by
 * mutex_, and wake_ signals new work, a loss or a stop. Readings come back through a watcher's
 * events, and the results go to the BoardEvents listener. A loss is only marked where it is
 * noticed; the thread itself tears the connection down.
 */
#include "board_runner.h"

#include <algorithm>

#include "log.h"

namespace tarvik::mqtt {
namespace {

void add_stats(Stats& total, const Stats& more) {
    for (const StatsField& field : kStatsFields) total.*field.member += more.*field.member;
}

std::string reason(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "unknown failure";
}

// Narrower than is_lost(): a PortError is lost but not silent, and callers use that difference to
// give up at once on a failed port while counting timeouts.
bool is_silence(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const TimeoutError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// A board that does not answer, or a port that failed: the board is gone.
// A damaged or unexpected reply is not: the board is there, and the next
// poll asks again.
bool is_lost(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const TimeoutError&) {
        return true;
    } catch (const PortError&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

// polled_ keeps entity indices in the order the watcher gets its readings, so slot i means the
// same in polled_, initial_seen_ and the watcher's statistics. If only entities 1 and 2 can be
// read, polled_ is {1, 2} and slot 0 is entity 1.
BoardRunner::BoardRunner(BoardConfig config, BoardEvents& events, ResetPulse reset)
    : config_(std::move(config)),
      events_(events),
      reset_(std::move(reset)),
      written_(config_.entities.size()) {
    for (std::size_t i = 0; i < config_.entities.size(); ++i) {
        if (kind_info(config_.entities[i].kind).read) polled_.push_back(i);
    }
}

BoardRunner::~BoardRunner() {
    stop();
}

void BoardRunner::start() {
    thread_ = std::thread([this] { run(); });
}

// Does not wait for the thread. The flag is set under the lock the waiters check it with, so none
// can miss it between its check and its sleep.
void BoardRunner::request_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void BoardRunner::stop() {
    request_stop();
    if (thread_.joinable()) thread_.join();
}

// Accepts work only while the board is online. A value for an entity that already has one queued
// takes over that one's place in the queue; exchanges are never merged, as each has its own answer
// to give.
Submitted BoardRunner::submit(Command command) {
    std::function<void(const CommandResult&)> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!online_ || stopping_ || lost_) return Submitted::offline;
        // Only exchanges need a bound: plain values cannot pile up beyond one per entity.
        if (command.exchange) {
            const auto waiting =
                std::count_if(commands_.begin(), commands_.end(),
                              [](const Command& c) { return c.exchange.has_value(); });
            if (static_cast<std::size_t>(waiting) >= kMaxPendingExchanges) return Submitted::full;
        }
        auto waiting = commands_.end();
        if (!command.exchange) {
            waiting = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) {
                return !c.exchange && c.entity == command.entity;
            });
        }
        if (waiting != commands_.end()) {
            log_detail(config_.name + ": " + config_.entities[command.entity].name + " <- " +
                       command.payload + " replaces " + waiting->payload + ", not yet written");
            // The old callback is saved before its command is overwritten, and called once the
            // lock is released, so that it may call back into the runner without a deadlock.
            replaced = std::move(waiting->done);
            *waiting = std::move(command);
        } else {
            commands_.push_back(std::move(command));
            wake_.notify_all();
        }
    }
    // Whoever waits for the value replaced learns it is not written.
    if (replaced) replaced({std::nullopt, "a newer value replaced it before it was written", true});
    return Submitted::queued;
}

bool BoardRunner::online() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return online_;
}

// Totals over every connection so far: if closed ones counted 40 of something and the open one 5,
// the result is 45. The poll periods are those of the present watcher alone, and are missing while
// there is none.
RunnerStats BoardRunner::take_stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    RunnerStats stats;
    stats.link = closed_stats_;
    if (board_) add_stats(stats.link, board_->stats());
    stats.resets = resets_;
    if (watcher_) {
        const WatcherStats watched = watcher_->stats();
        for (std::size_t i = 0; i < watched.readings.size() && i < polled_.size(); ++i) {
            const double period =
                std::chrono::duration<double, std::milli>(watched.readings[i].achieved_period)
                    .count();
            stats.poll_periods.emplace_back(config_.entities[polled_[i]].name, period);
        }
    }
    return stats;
}

std::vector<std::optional<unsigned>> BoardRunner::written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

// An output keeps its value only if name, kind and pin all match; one moved to another pin starts
// without. It has to come before the first bring_up(), the one that writes these values back
// whatever the restore setting.
void BoardRunner::assume_written(const BoardConfig& config,
                                 const std::vector<std::optional<unsigned>>& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < config_.entities.size(); ++i) {
        const EntityConfig& entity = config_.entities[i];
        for (std::size_t j = 0; j < config.entities.size() && j < values.size(); ++j) {
            const EntityConfig& before = config.entities[j];
            if (before.name == entity.name && before.kind == entity.kind &&
                before.pin == entity.pin)
                written_[i] = values[j];
        }
    }
}

// True means carry on, false that a stop was asked for. A time of zero just looks at the flag.
// Because of the predicate, a notification from submit() or lose() does not cut the pause short.
bool BoardRunner::wait_for(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, time, [this] { return stopping_; });
    return !stopping_;
}

void BoardRunner::run() {
    while (wait_for(std::chrono::milliseconds(0))) {
        if (bring_up()) serve();
        std::string why;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            why = stopping_ ? "the bridge stops" : lost_.value_or("the board did not answer");
        }
        go_offline(why);
        if (!wait_for(std::chrono::milliseconds(0))) break;
        // After a reset the board is asked again at once, else after a pause.
        if (!maybe_reset() && !wait_for(kRetry)) break;
    }
    go_offline("the bridge stops");
}

// The board stays in a local pointer until it has answered, its pins are set and its outputs
// written. Only then does it become board_, so a failed attempt leaves no half-prepared board
// behind.
bool BoardRunner::bring_up() {
    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(config_.device);
        board->set_timeout(config_.timeout);
        // Any whole reply is an answer: the board is not silent.
        board->set_frame_observer([this](const FrameEvent& frame) {
            if (frame.direction == Direction::received && frame.checksum_ok)
                consecutive_failures_ = 0;
        });
        port_problem_logged_ = false;
    } catch (const PortError& error) {
        // The port is tried again after every pause, so a missing one is logged once and not again
        // until it has opened.
        if (!port_problem_logged_) log_event(config_.name + ": " + error.what());
        port_problem_logged_ = true;
        return false;
    }
    try {
        // Identification comes first, as the cheapest proof that a board is there, and pin modes
        // come before the outputs are written. All of it is repeated on each connection, since the
        // board may have restarted in between.
        identification_ = board->product_id();
        for (const EntityConfig& entity : config_.entities) {
            if (const auto mode = kind_info(entity.kind).mode) board->pin_mode(entity.pin, *mode);
        }
        restore_outputs(*board);
    } catch (const Error& error) {
        // Only a board that does not answer at all counts towards a reset.
        if (is_lost(std::current_exception())) ++consecutive_failures_;
        log_detail(config_.name + ": no answer: " + error.what());
        std::lock_guard<std::mutex> lock(mutex_);
        // This board is destroyed on return, so its counters are saved first.
        add_stats(closed_stats_, board->stats());
        return false;
    }
    // The watcher refers to the Board object itself, which stays where it is when the pointer to
    // it is moved into board_ below.
    auto watcher = std::make_unique<Watcher>(*board);
    for (const std::size_t index : polled_) {
        const EntityConfig& entity = config_.entities[index];
        const EntityKindInfo& kind = kind_info(entity.kind);
        WatchOptions options;
        options.interval = entity.interval;
        options.debounce = entity.debounce;
        options.min_change = entity.min_change;
        if (kind.style == PayloadStyle::pressed) {
            watcher->add_switch(entity.pin, options);
        } else {
            watcher->add(Reading::of(*kind.read, entity.pin), options);
        }
    }
    watcher->on_event([this](const Event& event) { on_event(event); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_.reset();
        initial_seen_.assign(polled_.size(), false);
        initials_ = 0;
        board_ = std::move(board);
        watcher_ = std::move(watcher);
    }
    // Set only after restore_outputs() has succeeded, so a first attempt that fails still leaves
    // the next one counting as the first.
    brought_up_ = true;
    if (polled_.empty()) {
        // Nothing to poll (a board served for remote exchanges only).
        {
            std::lock_guard<std::mutex> lock(mutex_);
            online_ = true;
            announced_ = true;
        }
        consecutive_failures_ = 0;
        events_.board_online(identification_);
    }
    // Started last and without the lock: on_event() takes mutex_ and relies on the slots reset
    // above.
    if (!polled_.empty()) watcher_->start();
    return true;
}

// Suppose an output that cannot be read back was last written 1. The first bring-up after a reload
// writes 1 again; a later one writes 1 only with Restore::last, and otherwise 0, which then
// becomes the remembered value. Takes the board as an argument because board_ is not set yet.
void BoardRunner::restore_outputs(Board& board) {
    for (std::size_t i = 0; i < config_.entities.size(); ++i) {
        const EntityConfig& entity = config_.entities[i];
        const EntityKindInfo& kind = kind_info(entity.kind);
        if (!kind.write) continue;
        std::optional<unsigned> value;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value = written_[i];
        }
        // The last value again where the entity asks for it, or where the
        // board kept it (the first start after a reload). Otherwise an
        // output is written off, as a restarted board has it anyway, so
        // that its published state is the board's; a servo is left where
        // the board has it, and its state is read back.
        if (!value || (entity.restore != Restore::last && brought_up_))
            value = kind.read ? std::nullopt : std::optional<unsigned>(0);
        if (!value) continue;
        board.write(*kind.write, entity.pin, *value);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            written_[i] = value;
        }
        // Reported before the board is announced online, so listeners know the output's state by
        // then.
        if (!kind.read) events_.state_changed(i, *value);
    }
}

// With offline_after at 3, the first two silences are only logged and the third loses the board.
// Any whole reply in between sets the count back to zero through the frame observer.
void BoardRunner::note_silence(const std::string& why) {
    const unsigned failures = ++consecutive_failures_;
    if (failures < config_.offline_after) {
        log_detail(config_.name + ": " + why);
        return;
    }
    lose(why + " (" + std::to_string(failures) + " exchanges in a row without an answer)");
}

// An answer here clears the failure count through the frame observer, so exchanges the board
// merely ignores never take it offline. Only this question going unanswered counts as a silence.
void BoardRunner::check_board() {
    try {
        board_->product_id();
    } catch (const TimeoutError& error) {
        note_silence(std::string("no answer after a remote exchange went unanswered: ") +
                     error.what());
    } catch (const PortError& error) {
        lose(error.what());
    } catch (const Error&) {
        // A damaged reply is an answer too.
    }
}

void BoardRunner::on_event(const Event& event) {
    std::size_t slot = 0;
    while (slot < polled_.size()) {
        const EntityConfig& entity = config_.entities[polled_[slot]];
        // An event carries no entity, so pin and read operation together identify it; the first
        // match is taken.
        if (entity.pin == event.reading.pin() &&
            *kind_info(entity.kind).read == event.reading.operation())
            break;
        ++slot;
    }
    if (slot == polled_.size()) return;
    const std::size_t entity = polled_[slot];
    if (event.kind == EventKind::error) {
        const std::string why = config_.entities[entity].name + ": " + reason(event.error);
        // is_lost() without is_silence() leaves just the port errors, which are not worth
        // counting.
        if (event.final || (is_lost(event.error) && !is_silence(event.error))) {
            lose(why);  // the port failed
        } else if (is_silence(event.error)) {
            note_silence(why);
        } else {
            log_detail(config_.name + ": " + config_.entities[entity].name + ": " +
                       reason(event.error));
        }
        return;
    }
    bool announce = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lost_) return;
        // Each slot counts once, however often its initial event comes. With three polled
        // entities, announce turns true on the third distinct slot.
        if (event.kind == EventKind::initial && !initial_seen_[slot]) {
            initial_seen_[slot] = true;
            // The board is online once every reading has its first value,
            // so what a subscriber sees with `online` is fresh.
            announce = ++initials_ == polled_.size();
        }
    }
    events_.state_changed(entity, event.value);
    if (!announce) return;
    consecutive_failures_ = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again because the lock was released for state_changed(): a loss or stop in the
        // meantime must not be followed by an online report.
        if (lost_ || stopping_) return;
        online_ = true;
        // Unlike online_, which lose() clears at once, this stays set until go_offline() has told
        // the listener, so each online report is matched by one offline report.
        announced_ = true;
    }
    events_.board_online(identification_);
}

// Keeps the first reason, as later failures usually follow from it. It may be called from within a
// watcher event, so it does not close anything: serve() returns and run() does the rest.
void BoardRunner::lose(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lost_) lost_ = why;
    online_ = false;
    wake_.notify_all();
}

void BoardRunner::serve() {
    for (;;) {
        Command command;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || lost_ || !commands_.empty(); });
            // Commands still queued are left for go_offline() to refuse.
            if (stopping_ || lost_) return;
            command = std::move(commands_.front());
            commands_.pop_front();
        }
        // Run without the lock, so submit() is not held up by a slow exchange. A command taken off
        // the queue can no longer be replaced; a newer value queues up behind it.
        execute(command);
    }
}

void BoardRunner::execute_exchange(const ExchangeRequest& request) {
    using broker::ExchangeError;
    ExchangeResult result;
    if (std::chrono::steady_clock::now() > request.deadline) {
        // Never run late: whoever asked has given up on it.
        result = {std::nullopt, ExchangeError::timeout, "the request expired before its turn came"};
        request.answer(result);
        return;
    }
    // The order of the handlers matters: whatever Error is not a timeout, checksum or reply error
    // is taken for a port failure, and that loses the board below.
    try {
        result.reply = board_->exchange(request.command, request.payload, request.address);
    } catch (const TimeoutError& error) {
        result = {std::nullopt, ExchangeError::timeout, error.what()};
    } catch (const ChecksumError& error) {
        result = {std::nullopt, ExchangeError::checksum, error.what()};
    } catch (const ReplyError& error) {
        result = {std::nullopt, ExchangeError::reply, error.what()};
    } catch (const Error& error) {
        result = {std::nullopt, ExchangeError::port, error.what()};
    } catch (const std::invalid_argument& error) {
        result = {std::nullopt, ExchangeError::invalid, error.what()};
    }
    // Answered before the board is checked, which could cost the client another timeout.
    request.answer(result);
    // Only the port failing takes the board down at once: a request the
    // board does not answer says little of the board (a remote client may
    // ask for a command it ignores), so the bridge asks it itself.
    if (result.reply) return;
    if (result.error == ExchangeError::port) lose("exchange: " + result.message);
    if (result.error == ExchangeError::timeout) check_board();
}

// Any other failure, such as a damaged reply, leaves the board's standing as it is.
void BoardRunner::note_failure(const std::string& why, const std::exception_ptr& failure) {
    if (is_silence(failure)) {
        note_silence(why);
    } else if (is_lost(failure)) {
        lose(why);
    }
}

void BoardRunner::execute(const Command& command) {
    if (command.exchange) {
        execute_exchange(*command.exchange);
        return;
    }
    const EntityConfig& entity = config_.entities[command.entity];
    const EntityKindInfo& kind = kind_info(entity.kind);
    log_detail(config_.name + ": " + entity.name + " <- " + command.payload);
    try {
        board_->write(*kind.write, entity.pin, command.value);
    } catch (const Error& error) {
        if (command.done) command.done({std::nullopt, error.what()});
        events_.command_failed(command.entity, command.payload, error.what());
        note_failure(entity.name + ": " + error.what(), std::current_exception());
        return;
    }
    {
        // Remembered only after the write succeeded. If 1 was written and a later 0 fails, 1 is
        // still what a restore would write.
        std::lock_guard<std::mutex> lock(mutex_);
        written_[command.entity] = command.value;
    }
    if (command.done) {
        // Whoever waits is told what the board has now; a read-back that
        // fails leaves the value written (the watcher reads it again).
        CommandResult result{command.value, ""};
        try {
            if (kind.read) result.value = board_->read(*kind.read, entity.pin);
        } catch (const Error& error) {
            note_failure(entity.name + ": " + error.what(), std::current_exception());
        }
        command.done(result);
    }
    // A servo's state is what the watcher reads back; an output's is the
    // value last written.
    if (!kind.read) events_.state_changed(command.entity, command.value);
}

// The watcher is stopped before the lock is taken, since its events need that lock, and destroyed
// before the board it refers to. Saving the counters and dropping board_ under one lock keeps
// take_stats() from counting them twice or not at all. Does nothing if no board was brought up.
void BoardRunner::close_port() {
    if (watcher_) watcher_->stop();
    std::lock_guard<std::mutex> lock(mutex_);
    watcher_.reset();
    if (board_) add_stats(closed_stats_, board_->stats());
    board_.reset();
}

void BoardRunner::go_offline(const std::string& why) {
    std::deque<Command> refused;
    {
        // Emptying the queue and clearing online_ under one lock means no command can slip in
        // afterwards and go unanswered.
        std::lock_guard<std::mutex> lock(mutex_);
        refused.swap(commands_);
        online_ = false;
    }
    for (const Command& command : refused) {
        if (command.exchange) {
            command.exchange->answer(
                {std::nullopt, broker::ExchangeError::offline, "the board went offline"});
        } else {
            if (command.done) command.done({std::nullopt, "the board went offline"});
            events_.command_failed(command.entity, command.payload, "the board went offline");
        }
    }
    // Silent or lost alike, the port is opened afresh: a USB adapter that
    // comes back is a new device.
    close_port();
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was = announced_;
        announced_ = false;
    }
    if (!was) return;
    log_event(config_.name + ": offline: " + why);
    events_.board_offline(why);
}

// With offline_after 3 and reset_after 5, a board that falls silent goes offline at 3 failures;
// two unanswered bring-ups raise the count to 5, and the reset follows. A reset_after of 0 turns
// this off.
bool BoardRunner::maybe_reset() {
    if (config_.reset_after == 0 || consecutive_failures_ < config_.reset_after || !reset_)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (last_reset_ && now - *last_reset_ < kResetSpacing) return false;
    // Noted before the pulse, so a reset that fails is also held to the spacing.
    last_reset_ = now;
    log_event(config_.name + ": " + std::to_string(consecutive_failures_.load()) +
              " failed exchanges in a row; pulsing the reset line");
    try {
        reset_();
        std::lock_guard<std::mutex> lock(mutex_);
        ++resets_;
    } catch (const std::exception& error) {
        log_event(config_.name + ": reset failed: " + error.what());
    }
    // Cleared even after a failed reset: a full run of failures has to build up again before the
    // next.
    consecutive_failures_ = 0;
    // Gives the board time to start; true then lets run() skip its retry pause. False means a
    // stop, and the pause run() falls into ends at once.
    return wait_for(kStartUp);
}

}  // namespace tarvik::mqtt
