// tarvik::Watcher: a poll schedule over one Board, its samples turned into
// events by a LevelFilter per reading, delivered to a bounded queue (with an
// eventfd for poll()) or to a callback.
#include "tarvik/watcher.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/level_filter.hpp"
#include "core/thread_cancel.hpp"

namespace tarvik {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSwitchInterval{20};
constexpr milliseconds kSwitchDebounce{20};
constexpr milliseconds kReadingInterval{100};
// Longer waits are taken in pieces: a deadline past the clock's range would
// overflow.
constexpr milliseconds kLongestWait{24 * 3600 * 1000};

struct Watched {
    Watched(Reading r, milliseconds i, milliseconds d, unsigned min_change, bool sw)
        : reading(r), interval(i), debounce(d), is_switch(sw), filter(d, min_change) {}

    Reading reading;
    milliseconds interval;
    milliseconds debounce;
    bool is_switch;
    core::LevelFilter filter;
    bool mode_set = false;  // a switch's pin has been made an input
    Clock::time_point due{};
    std::uint64_t reading_seq = 0;
    // Under the watcher's mutex (stats() reads them from any thread).
    std::uint64_t polls = 0;
    std::uint64_t errors = 0;
    Clock::time_point first_poll{};
    Clock::time_point last_poll{};
    Clock::duration longest{};
};

Watched watched(Reading reading, const WatchOptions& options, bool is_switch) {
    const milliseconds interval = options.interval.value_or(kReadingInterval);
    const milliseconds debounce = options.debounce.value_or(milliseconds(0));
    if (interval.count() <= 0) throw std::invalid_argument("watch interval must be above zero");
    if (debounce.count() < 0) throw std::invalid_argument("debounce below zero");
    return Watched(reading, interval, debounce, options.min_change, is_switch);
}

}  // namespace

struct Watcher::Impl {
    Impl(Board& b, std::size_t size) : board(b), capacity(std::max<std::size_t>(size, 1)) {
        efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (efd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~Impl() { ::close(efd); }

    Board& board;
    std::size_t capacity;
    int efd = -1;

    // Changed only by the polling side (and by add() before polling begins);
    // stats() reads it under mutex.
    std::vector<Watched> watched;
    std::vector<Watched> pending;  // added while polling, under mutex
    EventCallback callback;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Event> queue;
    bool efd_set = false;
    std::uint64_t seq = 0;
    std::uint64_t dropped = 0;
    std::exception_ptr callback_error;
    bool began = false;     // polling has begun (readings are fixed)
    bool started = false;   // start() made the thread, and stop() has not reaped it
    bool polling = false;   // the thread is in run()
    bool stopping = false;  // stop() asked the thread to end
    bool ended = false;     // a port failure ended the watch
    std::thread thread;     // under mutex
    // Set by stop(): the polling thread's exchange in progress is cancelled.
    std::atomic<bool> cancel{false};

    // ---- The descriptor: readable while the queue holds events or the
    // watch is over. Under mutex. ----
    void update_fd() {
        const bool want = !queue.empty() || ended || (began && !started && stopping);
        if (want == efd_set) return;
        if (want) {
            const std::uint64_t one = 1;
            while (::write(efd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        } else {
            std::uint64_t count;
            while (::read(efd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        efd_set = want;
    }

    void deliver(Event event) {
        EventCallback to_call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            event.seq = ++seq;
            if (callback) {
                to_call = callback;
            } else {
                if (queue.size() >= capacity) {
                    queue.pop_front();
                    ++dropped;
                }
                queue.push_back(std::move(event));
                update_fd();
            }
        }
        changed.notify_all();
        if (!to_call) return;
        try {
            to_call(event);
        } catch (abi::__forced_unwind&) {
            throw;  // the thread is being ended (e.g. by an interpreter at exit)
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            callback_error = std::current_exception();
        }
    }

    Event make(Watched& w, EventKind kind, Clock::time_point at) {
        Event event;
        event.reading = w.reading;
        event.kind = kind;
        event.time = at;
        event.reading_seq = ++w.reading_seq;
        event.value = w.filter.level();
        return event;
    }

    // One poll of one reading. Returns false when the port failed for good.
    bool poll(Watched& w, Clock::time_point scheduled) {
        try {
            if (w.is_switch && !w.mode_set) {
                board.pin_mode(w.reading.pin(), kInput);
                w.mode_set = true;
            }
            const unsigned value = w.reading.read(board);
            const Clock::time_point at = Clock::now();
            count_poll(w, at, false);
            // A sample's place in the debounce is its place on the schedule,
            // so that two polls one interval apart count as one interval.
            switch (w.filter.sample(value, scheduled)) {
                case core::LevelFilter::Outcome::none:
                    break;
                case core::LevelFilter::Outcome::initial:
                    deliver(make(w, EventKind::initial, at));
                    break;
                case core::LevelFilter::Outcome::change: {
                    Event event = make(w, EventKind::change, at);
                    event.previous = w.filter.previous();
                    deliver(std::move(event));
                    break;
                }
            }
            return true;
        } catch (const PortError&) {
            fail(w, std::current_exception(), true);
            return false;
        } catch (const CancelledError&) {
            // stop() ended it: not a failure of the reading.
            if (cancel) return true;
            fail(w, std::current_exception(), false);
            return true;
        } catch (const std::exception&) {
            fail(w, std::current_exception(), false);
            return true;
        }
    }

    void fail(Watched& w, std::exception_ptr error, bool final) {
        const Clock::time_point at = Clock::now();
        count_poll(w, at, true);
        Event event = make(w, EventKind::error, at);
        event.error = std::move(error);
        event.final = final;
        if (final) {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            update_fd();
        }
        deliver(std::move(event));
    }

    void count_poll(Watched& w, Clock::time_point at, bool error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (w.polls == 0) {
            w.first_poll = at;
        } else {
            w.longest = std::max(w.longest, at - w.last_poll);
        }
        w.last_poll = at;
        ++w.polls;
        if (error) ++w.errors;
    }

    void begin() {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        begin_locked(now);
    }
    // Under mutex.
    void begin_locked(Clock::time_point now) {
        if (began) return;
        began = true;
        for (Watched& w : watched) w.due = now;
    }

    void add(Watched w) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!began) {
                replace(std::move(w));
                return;
            }
            // The polling side takes it in on its next pass.
            pending.push_back(std::move(w));
        }
        changed.notify_all();
    }

    // Under mutex.
    void replace(Watched w) {
        auto same = [&](const Watched& x) { return x.reading == w.reading; };
        watched.erase(std::remove_if(watched.begin(), watched.end(), same), watched.end());
        watched.push_back(std::move(w));
    }

    // Takes in the readings added while polling, due at once.
    void take_pending(Clock::time_point now) {
        std::lock_guard<std::mutex> lock(mutex);
        for (Watched& w : pending) {
            w.due = now;
            replace(std::move(w));
        }
        pending.clear();
    }

    bool is_over() {
        std::lock_guard<std::mutex> lock(mutex);
        return ended || stopping;
    }

    // Polls every reading that is due; returns when the next one is due.
    Clock::time_point poll_due() {
        take_pending(Clock::now());
        for (Watched& w : watched) {
            if (is_over()) break;
            const Clock::time_point now = Clock::now();
            if (w.due > now) continue;
            // Far behind (a slow exchange before): begin the schedule anew.
            const Clock::time_point scheduled = now - w.due > w.interval ? now : w.due;
            if (!poll(w, scheduled)) break;
            w.due = std::max(scheduled + w.interval, Clock::now());
        }
        Clock::time_point next = Clock::time_point::max();
        for (const Watched& w : watched) next = std::min(next, w.due);
        return next;
    }

    void run() {
        // Says the thread has left run() however it leaves (also when an
        // interpreter ends the thread by unwinding it).
        struct Leaving {
            Impl& impl;
            ~Leaving() {
                {
                    std::lock_guard<std::mutex> lock(impl.mutex);
                    impl.polling = false;
                }
                impl.changed.notify_all();
            }
        } leaving{*this};
        // start() holds the mutex until `thread` is assigned: no callback
        // runs, and no stop() from one reads it, before that.
        { const std::lock_guard<std::mutex> lock(mutex); }
        const core::ThreadCancelScope cancellable(cancel);
        while (true) {
            const Clock::time_point next = poll_due();
            std::unique_lock<std::mutex> lock(mutex);
            if (stopping || ended) break;
            changed.wait_until(lock, std::min(next, Clock::now() + kLongestWait),
                               [&] { return stopping || !pending.empty(); });
            if (stopping) break;
        }
    }
};

Watcher::Watcher(Board& board, std::size_t queue_size)
    : impl_(std::make_shared<Impl>(board, queue_size)) {}

Watcher::~Watcher() {
    stop();
    // Destroyed from its own callback: the thread ends as the callback
    // returns, without a further call to the Board, its Impl kept alive by
    // its own reference. The callback's stored copy goes now; the one that
    // runs goes as it returns.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->callback = nullptr;
    if (impl_->thread.joinable()) impl_->thread.detach();
}

Reading Watcher::add_switch(unsigned pin, WatchOptions options) {
    const Reading reading = Reading::digital(pin);
    if (!options.interval) options.interval = kSwitchInterval;
    if (!options.debounce) options.debounce = kSwitchDebounce;
    impl_->add(watched(reading, options, true));
    return reading;
}

Reading Watcher::add(Reading reading, WatchOptions options) {
    impl_->add(watched(reading, options, false));
    return reading;
}

void Watcher::on_event(EventCallback callback) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->callback = std::move(callback);
}

std::exception_ptr Watcher::callback_error() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return std::exchange(impl_->callback_error, nullptr);
}

void Watcher::start() {
    // A callback may destroy this watcher as soon as the thread polls: from
    // here on only the Impl is used, and the thread polls only once the
    // lock below is released, `thread` assigned.
    const std::shared_ptr<Impl> impl = impl_;
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->started) return;
    impl->begin_locked(Clock::now());
    impl->started = true;
    impl->polling = true;
    impl->stopping = false;
    impl->cancel = false;
    impl->update_fd();
    try {
        impl->thread = std::thread([impl] { impl->run(); });
    } catch (...) {
        impl->started = false;
        impl->polling = false;
        impl->update_fd();
        throw;
    }
}

void Watcher::stop() {
    const std::shared_ptr<Impl> impl = impl_;  // a callback's stop() may destroy *this
    std::thread ended_thread;
    {
        std::unique_lock<std::mutex> lock(impl->mutex);
        impl->stopping = true;
        impl->cancel = true;
        impl->update_fd();
        impl->changed.notify_all();
        // From a callback (the polling thread itself): the loop ends after it.
        if (impl->polling && impl->thread.get_id() == std::this_thread::get_id()) return;
        // Another stop() may be waiting too: whichever comes first joins.
        impl->changed.wait(lock, [&] { return !impl->polling; });
        ended_thread = std::move(impl->thread);
        impl->started = false;
        impl->update_fd();
    }
    if (ended_thread.joinable()) ended_thread.join();
}

bool Watcher::running() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->started && !impl_->stopping && !impl_->ended;
}

std::chrono::milliseconds Watcher::run_once() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->started) throw std::logic_error("run_once() while the watcher's thread polls");
        if (impl_->ended) return milliseconds(0);
        impl_->stopping = false;
        impl_->cancel = false;
    }
    impl_->begin();
    Clock::time_point next;
    {
        const core::ThreadCancelScope cancellable(impl_->cancel);
        next = impl_->poll_due();
    }
    if (impl_->is_over()) return milliseconds(0);
    const Clock::duration left = next - Clock::now();
    if (left <= Clock::duration::zero()) return milliseconds(0);
    return std::chrono::ceil<milliseconds>(std::min<Clock::duration>(left, kLongestWait));
}

bool Watcher::next(Event& event, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    auto ready = [&] {
        return !impl_->queue.empty() || !impl_->started || impl_->stopping || impl_->ended;
    };
    milliseconds left = std::max(timeout, milliseconds(0));
    while (!ready() && left.count() > 0) {
        const milliseconds piece = std::min(left, kLongestWait);
        impl_->changed.wait_for(lock, piece, ready);
        left -= piece;
    }
    if (impl_->queue.empty()) return false;
    event = std::move(impl_->queue.front());
    impl_->queue.pop_front();
    impl_->update_fd();
    return true;
}

int Watcher::fd() const {
    return impl_->efd;
}

WatcherStats Watcher::stats() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    WatcherStats stats;
    stats.events = impl_->seq;
    stats.dropped = impl_->dropped;
    for (const Watched& w : impl_->watched) {
        ReadingStats r;
        r.reading = w.reading;
        r.interval = w.interval;
        r.debounce = w.debounce;
        r.polls = w.polls;
        r.errors = w.errors;
        if (w.polls > 1) {
            r.achieved_period = std::chrono::duration_cast<std::chrono::microseconds>(
                (w.last_poll - w.first_poll) / static_cast<Clock::rep>(w.polls - 1));
        }
        r.longest_period = std::chrono::duration_cast<std::chrono::microseconds>(w.longest);
        stats.readings.push_back(r);
    }
    return stats;
}

}  // namespace tarvik
