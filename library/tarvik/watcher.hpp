// tarvik::Watcher: inputs of one tarvik::Board as events. The board answers
// only when asked, so the watcher asks on a schedule (each reading at its own
// interval) and turns what it reads into events.
//
//     tarvik::Watcher watcher{board};
//     watcher.add_switch(22, {20ms, 20ms});    // interval, debounce
//     watcher.add(tarvik::Reading::distance(16), {100ms, 0ms, 5});  // min_change 5 mm
//     watcher.start();                         // its own thread; or run_once()
//     tarvik::Event ev;
//     while (watcher.next(ev, 1s)) { ... }     // or on_event(), or poll() on fd()
//
// Events. Every reading first yields one `initial` event with the level it
// read, never an edge. A `change` follows each new level once it has been
// debounced. A failed reading gives an `error` event for that reading and
// polling goes on (a timeout, a damaged reply); a port that fails for good
// (PortError) gives one `error` event and ends the watch.
//
// Debounce: a new level is reported once it has been seen stable for the
// debounce time. It is kept per reading and it always ends on the true
// level: a bouncing press gives one press, a press too short to hold gives
// no event at all (the level stays released), and a release that follows a
// press closely is still reported once it has held. Time is counted on the
// poll schedule, so that a poll that ran late (by less than one interval)
// counts at its due time and the floor below holds; with debounce equal to
// the interval a level must be read by two polls in a row, and a press
// shorter than debounce - interval is never reported. Default 20 ms for
// switches, 0 for other readings. min_change (16-bit readings) reports a
// change only when the value moved at least that far from the last
// reported one.
//
// Detection floor: a level held for at least
//     interval + debounce (rounded up to whole intervals) + one exchange
// is always reported, press and release alike; shorter ones may be missed.
// stats() gives each reading's achieved period (a busy board or line makes
// it longer than the interval, and the floor grows with it).
//
// Queue: events wait in a bounded queue (default 1,024). When it is full
// the oldest event is dropped; the gap shows in the sequence numbers (`seq`
// counts all events, `reading_seq` those of one reading) and in
// stats().dropped. With a callback (on_event) events go to the callback
// instead of the queue.
//
// Threads: start() polls on a thread of the watcher's own; callbacks run on
// that thread, with no lock of the board or the watcher held, and may call
// the board (a Board may be used from several threads: see board.hpp).
// Without start(), run_once() polls from the caller's loop. next(), fd(),
// stats() and stop() may be called from any thread. Destroying the watcher
// stops it; the Board must outlive the watcher.
//
// A callback may stop or destroy its own watcher, also the first callback,
// while start() is still returning. Once the destructor has returned there,
// the watcher makes no further call to the Board and touches nothing of the
// program's: its thread ends as the callback returns (destroying the
// callback's copy) and is not joined, so the Board may go as soon as the
// program knows the destructor returned. Calls that callback still makes
// to the Board may end in CancelledError, as after stop().
#ifndef TARVIK_WATCHER_HPP
#define TARVIK_WATCHER_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tarvik/board.hpp"
#include "tarvik/operations.hpp"

// Exported from the shared library, whose other symbols are hidden.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace tarvik {

// One reading of the board: an operation of the table (tarvik/operations.hpp)
// that reads a pin, and the pin.
class Reading {
  public:
    static Reading digital(unsigned pin);     // digital_read
    static Reading analog(unsigned pin);      // analog_read
    static Reading analog_raw(unsigned pin);  // analog_read_raw
    static Reading servo(unsigned pin);       // servo_read
    static Reading distance(unsigned pin);    // read_distance (mm)
    static Reading mode(unsigned pin);        // read_mode
    // Any operation that reads a pin (e.g. found by another face's name);
    // throws std::invalid_argument for one that does not, or a pin over 255.
    static Reading of(Operation operation, unsigned pin);

    Reading() = default;

    Operation operation() const { return operation_; }
    unsigned pin() const { return pin_; }
    // Its row of the table: names in every face, result shape, unit.
    const OperationInfo& info() const;
    // The C++ and Python name ("digital_read", "read_distance", ...).
    const char* name() const { return info().name; }
    // A 16-bit reading (analog, servo, distance), where min_change applies.
    bool is_word() const { return info().result == ResultShape::word; }

    // Reads it once (the board's own operation, with its errors).
    unsigned read(Board& board) const;

    friend bool operator==(const Reading& a, const Reading& b) {
        return a.operation_ == b.operation_ && a.pin_ == b.pin_;
    }
    friend bool operator!=(const Reading& a, const Reading& b) { return !(a == b); }

  private:
    Reading(Operation operation, unsigned pin) : operation_(operation), pin_(pin) {}
    Operation operation_ = Operation::digital_read;
    unsigned pin_ = 0;
};

// How one reading is polled. Unset values take the reading's defaults:
// interval 20 ms for switches and 100 ms for other readings; debounce 20 ms
// for switches and 0 for other readings.
struct WatchOptions {
    std::optional<std::chrono::milliseconds> interval{};
    std::optional<std::chrono::milliseconds> debounce{};
    unsigned min_change = 0;
};

enum class EventKind { initial, change, error };

struct Event {
    Reading reading;
    EventKind kind = EventKind::initial;
    unsigned value = 0;     // the raw reading (a switch reads 0 while pressed)
    unsigned previous = 0;  // the level before a change (0 for the others)
    // Steady clock, taken as the exchange's reply arrived (for an error: as
    // the exchange ended).
    std::chrono::steady_clock::time_point time;
    std::uint64_t seq = 0;          // every event of the watcher, from 1
    std::uint64_t reading_seq = 0;  // the events of this reading, from 1
    std::exception_ptr error;       // for kind error: the exception
    // For kind error: the watch ended with it (the port failed for good).
    bool final = false;
};

struct ReadingStats {
    Reading reading;
    std::chrono::milliseconds interval{0};
    std::chrono::milliseconds debounce{0};
    // Mean time from one poll to the next since the watch began; zero
    // until the reading has been polled twice.
    std::chrono::microseconds achieved_period{0};
    // The slowest poll-to-poll time seen.
    std::chrono::microseconds longest_period{0};
    std::uint64_t polls = 0;
    std::uint64_t errors = 0;
};

struct WatcherStats {
    std::vector<ReadingStats> readings;  // in the order they were added
    std::uint64_t events = 0;            // made, delivered or dropped
    std::uint64_t dropped = 0;           // dropped from a full queue
};

using EventCallback = std::function<void(const Event&)>;

class Watcher {
  public:
    static constexpr std::size_t kDefaultQueueSize = 1024;

    explicit Watcher(Board& board, std::size_t queue_size = kDefaultQueueSize);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // A switch on pin: set to mode 0 (input) as the watch begins, pressed
    // while it reads 0. Returns its Reading (digital(pin)).
    Reading add_switch(unsigned pin, WatchOptions options = {});
    // Any reading. Adding a reading twice replaces its options (and starts
    // it afresh, with a new initial event). Readings may be added at any
    // time; one added while polling is polled from the next pass on.
    Reading add(Reading reading, WatchOptions options = {});

    // Events go to callback (on the polling thread) instead of the queue.
    // A callback that throws is caught; the exception is kept for
    // callback_error() and the watch goes on. Set it before start().
    void on_event(EventCallback callback);
    // The last exception a callback threw (and clears it).
    std::exception_ptr callback_error();

    // Polls on a thread of the watcher's own until stop() or a port failure.
    void start();
    // Stops polling and joins the thread; an exchange in progress is
    // cancelled (within the wait hook's 100 ms).
    // Events still queued stay readable with next(). Idempotent.
    void stop();
    // Polling (started and not yet ended by stop() or a port failure).
    bool running() const;

    // Without start(): polls every reading that is due now, delivers its
    // events and returns the time until the next one is due (zero when the
    // watch has ended).
    std::chrono::milliseconds run_once();

    // Takes the next event, waiting up to timeout for one. Returns false
    // when the timeout passed, or at once when the queue is empty and the
    // watch is not running.
    bool next(Event& event, std::chrono::milliseconds timeout);
    // A descriptor (an eventfd) readable while events wait in the queue or
    // once the watch has ended, for poll()/select()/asyncio. Read it only
    // through next().
    int fd() const;

    WatcherStats stats() const;

  private:
    struct Impl;
    // Shared with the polling thread, so that a watcher destroyed from its
    // own callback stays whole until the thread has ended.
    std::shared_ptr<Impl> impl_;
};

}  // namespace tarvik

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif
