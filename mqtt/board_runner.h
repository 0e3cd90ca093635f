// One board served by a thread of its own: it opens the port, sets the pin
// modes, has a tarvik::Watcher poll what is read (debounced, on its own
// thread), runs commands in the order they arrive, and recovers when the
// board goes silent or its port goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "exchange_error.h"
#include "reset_wiring.h"
#include "tarvik/board.hpp"
#include "tarvik/watcher.hpp"

namespace tarvik::mqtt {

// What the runner tells the rest of the bridge (from the runner's or the
// watcher's thread).
class BoardEvents {
  public:
    virtual ~BoardEvents() = default;
    // The board answers; `identification` is its product text. Its first
    // states follow at once.
    virtual void board_online(const std::string& identification) = 0;
    virtual void board_offline(const std::string& why) = 0;
    // A new state of entity `entity` (its index in the board's configuration).
    virtual void state_changed(std::size_t entity, unsigned value) = 0;
    virtual void command_failed(std::size_t entity, const std::string& payload,
                                const std::string& why) = 0;
};

// What became of a remote exchange: the reply, or why there is none.
struct ExchangeResult {
    std::optional<Reply> reply;
    broker::ExchangeError error = broker::ExchangeError::port;  // without a reply
    std::string message;
};

// A raw exchange asked for from elsewhere, run in its turn with the rest.
struct ExchangeRequest {
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
    // Not run after this: it is answered with an error instead.
    std::chrono::steady_clock::time_point deadline;
    std::function<void(const ExchangeResult&)> answer;
};

// How a set command ended, for a caller that waits for it: the value the
// board now has (read back where the kind is read, else the value written),
// or why there is none.
struct CommandResult {
    std::optional<unsigned> value;
    std::string error;
    // A newer value for the same entity took its place in the queue.
    bool replaced = false;
};

struct Command {
    std::size_t entity = 0;
    unsigned value = 0;
    std::string payload;                      // as it arrived, for the error topic
    std::optional<ExchangeRequest> exchange;  // a remote exchange instead of a set
    // Told how the set ended (on the runner's thread), also when it is
    // refused as the board goes offline; empty: command_failed() only.
    std::function<void(const CommandResult&)> done = {};
};

struct RunnerStats {
    Stats link;  // over every time the port was open
    std::uint64_t resets = 0;
    // Each polled entity's mean poll period (ms) in the current watch.
    std::vector<std::pair<std::string, double>> poll_periods;
};

// What became of a command handed to the runner.
enum class Submitted {
    queued,   // to run in its turn (a set may have taken an older one's place)
    offline,  // not kept: the board is offline
    full,     // not kept: as many exchanges as may wait are waiting
};

// Pulses the board's reset line; throws std::exception when it cannot.
using ResetPulse = std::function<void()>;

class BoardRunner {
  public:
    // A board that cannot be reached is tried again this often.
    static constexpr std::chrono::milliseconds kRetry{2000};
    // Resets are at least this far apart.
    static constexpr std::chrono::seconds kResetSpacing{30};
    // The board's start-up time after a reset pulse.
    static constexpr std::chrono::milliseconds kStartUp = reset_wiring::kStartUp;

    BoardRunner(BoardConfig config, BoardEvents& events, ResetPulse reset);
    ~BoardRunner();
    BoardRunner(const BoardRunner&) = delete;
    BoardRunner& operator=(const BoardRunner&) = delete;

    void start();
    // Asks the thread to end; it finishes at most the exchange in progress.
    void request_stop();
    void stop();

    // Remote exchanges waiting at once, at most: what the queue holds stays
    // small whatever other clients send.
    static constexpr std::size_t kMaxPendingExchanges = 32;

    // Queues a command; nothing is queued while the board is offline (a
    // command is never kept for later). For an output only the newest value
    // counts: a set for an entity that has one waiting takes its place, so
    // the queue holds at most one set per entity beside the exchanges.
    Submitted submit(Command command);
    bool online() const;

    RunnerStats take_stats() const;

    // The value last written to each entity that takes commands, by a
    // command or when the board (re)started; nullopt where none was.
    std::vector<std::optional<unsigned>> written() const;
    // Before start(), from the runner this one replaces (a reload): the
    // board still has what that one wrote, and the first start writes it
    // again rather than off. Matched by entity name, kind and pin.
    void assume_written(const BoardConfig& config,
                        const std::vector<std::optional<unsigned>>& values);

  private:
    void run();
    bool bring_up();
    void serve();
    void go_offline(const std::string& why);
    // Writes each entity that takes commands as it should be after a (re)start.
    void restore_outputs(Board& board);
    // An exchange of the board's own went unanswered: after offline_after
    // in a row (with no answer between) the board is lost.
    void note_silence(const std::string& why);
    // An exchange for a command failed: silence counts, a lost port is lost.
    void note_failure(const std::string& why, const std::exception_ptr& failure);
    // After a remote exchange went unanswered: whether the board answers
    // the bridge (a remote client's request may be what the board ignores).
    void check_board();
    void close_port();
    // Pulses the reset line when enough exchanges failed in a row and the
    // last reset is long enough ago; true once the board had its start-up time.
    bool maybe_reset();
    bool wait_for(std::chrono::milliseconds time);  // false once stopping
    void execute(const Command& command);
    void execute_exchange(const ExchangeRequest& request);
    // From the watcher's thread.
    void on_event(const Event& event);
    // The board is lost (silent or its port gone): the runner takes it down.
    void lose(const std::string& why);

    BoardConfig config_;
    BoardEvents& events_;
    ResetPulse reset_;
    // Entity index of each reading the watcher polls, in the order added.
    std::vector<std::size_t> polled_;
    // Exchanges without an answer since the last answer (any thread).
    std::atomic<unsigned> consecutive_failures_{0};
    std::optional<std::chrono::steady_clock::time_point> last_reset_;
    bool port_problem_logged_ = false;
    bool announced_ = false;   // board_online() was told and board_offline() not since
    bool brought_up_ = false;  // the board was brought up once
    std::string identification_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commands_;
    bool online_ = false;
    bool stopping_ = false;
    std::optional<std::string> lost_;  // why, once the board is lost
    std::vector<bool> initial_seen_;
    std::size_t initials_ = 0;
    std::unique_ptr<Board> board_;      // replaced under mutex_
    std::unique_ptr<Watcher> watcher_;  // replaced under mutex_
    Stats closed_stats_;                // of the ports opened before the current one
    std::uint64_t resets_ = 0;
    std::vector<std::optional<unsigned>> written_;  // by entity
    std::thread thread_;
};

}  // namespace tarvik::mqtt
