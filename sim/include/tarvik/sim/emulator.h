// The board's side of the wire: serves a descriptor (a pseudo-terminal
// master) on a thread of its own, answering every request frame with one
// reply frame from a Board, with knobs for timing and faults.
//
// All public methods are thread-safe. Knob changes apply to the replies
// planned after the call.
#ifndef TARVIK_SIM_EMULATOR_H
#define TARVIK_SIM_EMULATOR_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tarvik/sim/board.h"
#include "tarvik/sim/frame.h"
#include "tarvik/sim/line_timing.h"

namespace tarvik::sim {

enum class Fault {
    no_reply,           // the request is logged and not answered
    noise,              // bytes that are not a start byte come before the reply
    bad_checksum,       // the reply's checksum byte is wrong
    long_length,        // the reply's length field is one more than its payload
    short_length,       // the reply's length field is one less (a non-empty payload)
    split,              // the reply goes out in three pieces with pauses between
    hang_up,            // no reply; the line is hung up instead
    hang_up_mid_frame,  // the first half of the reply, then the line is hung up
};

// Replies that may wait to go out before the emulator stops reading requests:
// a client that writes and never reads is held up by its own full output
// instead of growing the emulator's queue without end.
constexpr std::size_t kMaxQueuedReplies = 1024;

// Bytes sent before a reply by Fault::noise. None of them is a start byte.
extern const Bytes kNoiseBytes;

struct Exchange {
    Frame request;
    Bytes reply;  // the bytes put on the line for it (after any fault); may be empty
    std::optional<Fault> fault;
    std::chrono::steady_clock::time_point received;
};

class Emulator {
  public:
    // With Ownership::own the emulator closes the descriptor when it hangs
    // up or is destroyed. A borrowed descriptor (e.g. umockdev's pty master,
    // which must not be closed) is never closed: a hang-up then only stops
    // the emulator from reading and answering.
    enum class Ownership { borrow, own };

    explicit Emulator(int fd, Ownership ownership = Ownership::borrow);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Starts serving on a thread of its own; throws std::system_error.
    void start();
    // Stops and joins the thread. Replies not yet sent are dropped. Idempotent.
    void stop();

    // ---- The board ----
    template <typename F>
    auto with_board(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<F>(f)(board_);
    }
    void press(std::uint8_t pin);
    void release(std::uint8_t pin);
    // Presses of known widths on pin, the first beginning now (a train's
    // own start, if set, is kept): see PressTrain.
    void pulse(std::uint8_t pin, PressTrain train);
    void pulse(std::uint8_t pin, std::chrono::nanoseconds width);
    void set_distance(std::optional<std::uint16_t> mm);

    // ---- What arrived ----
    // Keeps the first `limit` exchanges from now on for exchanges(); later
    // ones are counted, not kept. No log is kept unless asked for, so a
    // long run takes no more memory than a short one.
    void keep_log(std::size_t limit);
    std::vector<Exchange> exchanges() const;
    // Requests received so far, logged or not.
    std::size_t request_count() const;
    // How often the thread woke while no client had the line open (it
    // sleeps until one opens it, where the system lets that be watched).
    std::size_t idle_wakeups() const;
    // Waits until at least count requests have arrived since start, or the
    // timeout has passed, or the emulator stops. Returns whether they did.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Damage seen on requests (each such request was answered all the same).
    std::size_t bad_checksum_requests() const;
    std::size_t missing_end_requests() const;
    std::size_t skipped_bytes() const;

    // ---- Timing ----
    // Off by default here (tests want speed); tarvik-sim turns it on. When on,
    // a reply starts once the request would have crossed the real line and
    // the board has done its work (the distance sensor's echo time), and its
    // bytes leave at the line rate.
    void set_pacing(bool on);
    // With pacing: every reply byte is written on its own, one byte time
    // after the one before went out, as a board's firmware that writes byte
    // by byte does. The gaps then vary with when the emulator's thread runs,
    // and the line runs a little slower than with even pacing, where bytes
    // left behind by a late thread go out together.
    void set_trickle(bool on);
    // An extra wait before every reply.
    void set_reply_delay(std::chrono::microseconds delay);
    // The pause between the pieces of a Fault::split reply (default 20 ms).
    void set_split_pause(std::chrono::milliseconds pause);

    // ---- Faults ----
    // The next `replies` replies get the fault; faults injected one after
    // another apply in turn.
    void inject(Fault fault, unsigned replies = 1);
    void clear_faults();
    // Hangs up now (see Ownership).
    void hang_up();
    bool hung_up() const;

    // Called on the emulator's thread for every request, once its reply is
    // planned. Keep it short; it must not call back into the emulator.
    using Observer = std::function<void(const Exchange&)>;
    void set_observer(Observer observer);

    // Rewrites every reply that no injected fault applies to (e.g. to lose,
    // add or change bytes): called on the emulator's thread as the reply is
    // planned, and the bytes it returns go on the line as one piece. Keep it
    // short; it must not call back into the emulator. An empty one (the
    // default) sends replies as they are.
    using ReplyMangler = std::function<Bytes(Bytes)>;
    void set_reply_mangler(ReplyMangler mangler);

  private:
    struct Outgoing {
        std::chrono::steady_clock::time_point start;
        Bytes bytes;
        std::size_t sent = 0;
        bool paced = false;
        bool hang_up_after = false;
        bool trickled = false;  // one byte per write; start: when the next is due
    };

    void run();
    // Whether the queue of replies has room for more requests' replies.
    bool accepts_requests() const;
    void read_input(std::chrono::steady_clock::time_point now, std::vector<Exchange>& planned);
    Exchange plan_reply(Frame request, std::chrono::steady_clock::time_point now);
    std::optional<Fault> next_fault();
    void send_due(std::chrono::steady_clock::time_point now);
    std::optional<std::chrono::steady_clock::time_point> next_send_time() const;
    void do_hang_up();
    void wake();

    int fd_;
    Ownership ownership_;
    int wake_fd_ = -1;
    int open_watch_fd_ = -1;  // inotify on the pty's slave, or -1
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable requests_cv_;
    Board board_;
    std::vector<Exchange> log_;
    std::size_t log_limit_ = 0;
    std::size_t requests_ = 0;
    std::deque<std::pair<Fault, unsigned>> faults_;
    Observer observer_;
    ReplyMangler mangler_;
    bool pacing_ = false;
    bool trickle_ = false;
    std::chrono::microseconds reply_delay_{0};
    std::chrono::milliseconds split_pause_{20};
    bool stopping_ = false;
    bool hang_up_requested_ = false;
    bool hung_up_ = false;
    std::size_t bad_checksums_ = 0;
    std::size_t missing_ends_ = 0;
    std::size_t skipped_ = 0;
    std::size_t idle_wakeups_ = 0;

    // Owned by the emulator's thread.
    FrameReader reader_;
    std::chrono::steady_clock::time_point frame_began_{};
    std::deque<Outgoing> outgoing_;
    std::chrono::steady_clock::time_point line_free_{};
    bool waiting_for_room_ = false;
};

}  // namespace tarvik::sim

#endif
