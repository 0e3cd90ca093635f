// One session with one board over one port: request/reply exchanges with a
// bound, how the last one ended, recovery after a failed one, the last
// reply, and link-health counters. It never prints or exits; the faces
// decide what a status means to their callers.
#ifndef TARVIK_CORE_BOARD_SESSION_HPP
#define TARVIK_CORE_BOARD_SESSION_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/line_clock.hpp"
#include "core/port.hpp"
#include "core/protocol.hpp"
#include "core/wait.hpp"
#include "tarvik/stats.hpp"

namespace tarvik::core {

enum class Status {
    ok,               // a reply arrived, its checksum matched, it holds the result
    timeout,          // no complete reply within the bound
    bad_checksum,     // a reply arrived whose checksum did not match
    short_reply,      // a good reply too short to hold the result
    port_lost,        // the port failed for good, or there is none (error())
    invalid_request,  // a payload over 255 bytes: nothing was sent
    rejected,         // only replies to other commands arrived (reply check)
    cancelled,        // the wait hook cancelled the wait
};

// The last reply frame, as far as it arrived.
struct ReplyFrame {
    bool has_header = false;   // address, command and length arrived
    bool has_payload = false;  // the payload and checksum arrived too
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::size_t length = 0;
    std::uint8_t payload[protocol::kMaxPayload + 1] = {};
};

// The Board's own counters (tarvik/stats.hpp), kept by the link.
using LinkStats = tarvik::Stats;

// Sees every frame sent and received: all its bytes, start to end.
using FrameTap =
    std::function<void(bool sent, const std::uint8_t* bytes, std::size_t size, bool checksum_ok)>;

class BoardSession {
  public:
    explicit BoardSession(Port port);

    Port& port() { return port_; }
    const Port& port() const { return port_; }

    // The bound of one exchange, first request byte to last reply byte;
    // zero: none.
    void set_bound(std::chrono::microseconds bound) { bound_ = bound; }
    std::chrono::microseconds bound() const { return bound_; }
    // Skip replies whose command byte is not the request's (off by default).
    void set_reply_check(bool on) { reply_check_ = on; }
    bool reply_check() const { return reply_check_; }
    void set_wait_hook(WaitHook hook) { hook_ = std::move(hook); }
    void set_frame_tap(FrameTap tap) { tap_ = std::move(tap); }

    // One exchange. result_length is the payload length the caller's result
    // needs (0: any reply will do). Input that arrived before the request is
    // dropped: it cannot be the reply. An exception from the wait hook or
    // the frame tap passes through; the session then stands as after a
    // failed exchange (status cancelled, the late reply dropped next time),
    // unless the reply had been taken already.
    Status exchange(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                    std::size_t length, std::size_t result_length = 0);

    // The two halves, for callers that send and receive apart. send() bounds
    // its own wait; receive() waits up to the bound from its own call.
    Status send(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                std::size_t length);
    Status receive(std::size_t result_length = 0);

    Status status() const { return status_; }
    // The errno value behind timeout (ETIMEDOUT; EBUSY: the line never fell
    // silent for the request after a cancel), port_lost (EBADFD: used in a
    // child after fork), invalid_request, cancelled.
    int error() const { return error_; }
    const ReplyFrame& reply() const { return reply_; }
    const LinkStats& stats() const { return stats_; }

  private:
    enum class Recovery { none, discard, wait_window, settle };

    Status request(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                   std::size_t length, WaitContext& wait);
    Status prepare();
    template <typename Step>
    Status guarded(Step&& step);
    void arm_recovery();
    Status send_frame(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                      std::size_t length, WaitContext& wait);
    Status receive_frame(std::size_t result_length, WaitContext& wait);
    long read_available(std::uint8_t* into, std::size_t count, WaitContext& wait);
    Status frame_arrived(std::size_t result_length, bool* keep_waiting);
    Status fail(int negative_errno, bool rejected_seen);
    Status finish(Status status);
    void tap_received();

    Port port_;
    std::chrono::microseconds bound_{0};
    bool reply_check_ = false;
    WaitHook hook_;
    FrameTap tap_;

    protocol::Decoder decoder_;
    int expected_command_ = -1;
    ReplyFrame reply_;
    Status status_ = Status::ok;
    int error_ = 0;
    LinkStats stats_;
    Recovery recovery_ = Recovery::none;
    bool reply_taken_ = false;  // the running exchange's reply has been dealt with
    Clock::time_point recover_at_{};
    // The request whose reply is to come (size 0: none) and what the replies
    // so far showed of the line's pace.
    Clock::time_point request_at_{};
    std::size_t request_size_ = 0;
    LineClock line_{std::chrono::duration_cast<Clock::duration>(Port::kByteTime)};
};

}  // namespace tarvik::core

#endif
