// When a receiver should look for the bytes of a reply. A UART sends a
// frame's bytes back to back, one per byte time, so a reply's last byte
// cannot be there before its request and it have crossed the line, nor,
// once a read has found the next byte missing, before the bytes still to
// come have crossed after it. A receiver that sleeps until then, takes what
// is there and waits in poll() for a last byte still missing sees the end of
// the reply as soon as a blocking read would, and wakes far less often.
//
// A wake-up costs about as much CPU as the rest of an exchange, so the
// first sleep should end just after the reply has: a board takes a while to
// answer and may write its bytes more slowly than the line could carry
// them. How much later than the line allows a command's replies come is
// learnt from the first sleeps before: one that ends before the reply did
// moves the next one a step later, one that finds it whole moves it a step
// earlier. The sleeps then end about as often just before the reply (a
// short wait in poll() follows) as just after it, a step or two late, which
// costs the exchange rate almost nothing: on a loaded virtual machine that
// gave 1.4 to 1.6 wake-ups per paced reply instead of 1.7 to 1.9 with three
// steps earlier, at the same rate. The lateness learnt stays within
// the reply's own time on the line: it is for a board that answers at once
// and writes slowly; one that stays busy longer (a distance reading) is
// waited for in poll() after that, and a quicker reply to the same command
// is never found much later than it came.
//
// A line that delivers whole replies at once (a pseudo-terminal without
// pacing) is never slept on: a reply whose bytes were all there at the
// first read after a wake in poll() shows it, and so do replies found whole
// after several first sleeps in a row.
#ifndef TARVIK_CORE_LINE_CLOCK_HPP
#define TARVIK_CORE_LINE_CLOCK_HPP

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/wait.hpp"

namespace tarvik::core {

class LineClock {
  public:
    // How to wait for the next bytes: sleep until `until`, or wait in poll()
    // until input is there.
    struct Wait {
        bool sleeps = false;
        Clock::time_point until{};
    };

    // A step of the learnt lateness: early sleeps add one, late ones take
    // kStepsEarlier away.
    static constexpr std::chrono::microseconds kStep{5};
    static constexpr int kStepsEarlier = 1;
    // First sleeps in a row that find the reply whole before the next reply
    // is waited for in poll() again, to see whether the line is paced still.
    static constexpr unsigned kWholeRepliesToCheck = 8;

    explicit LineClock(Clock::duration byte_time) : byte_time_(byte_time) {}

    // Whether the line was last seen paced.
    bool paced() const { return paced_; }
    // How much later than the line allows replies to `command` came.
    std::chrono::microseconds lateness(std::uint8_t command) const {
        return std::chrono::microseconds(late_us_[command]);
    }

    // A reply to `command` at least `shortest` bytes long is awaited, whose
    // request of request_size bytes began going out at `sent` (0: no request
    // known). On a paced line the receiver sleeps until the request and the
    // reply can have crossed, and as much later as the command's replies
    // have come; else it waits in poll() for the first byte.
    Wait expect(std::uint8_t command, Clock::time_point sent, std::size_t request_size,
                std::size_t shortest) {
        short_read_ = false;
        slept_first_ = paced_ && request_size > 0;
        command_ = command;
        most_late_us_ =
            static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          byte_time_ * static_cast<Clock::rep>(shortest))
                                          .count());
        if (!slept_first_) return {};
        const std::chrono::microseconds late(std::min(late_us_[command], most_late_us_));
        return {true, sent + byte_time_ * static_cast<Clock::rep>(request_size + shortest) + late};
    }

    // A read that asked for `asked` bytes found `found`; `started` says
    // whether the reply's start had arrived before it. Fewer than asked for
    // after the start show a line that delivers bytes spread out.
    void read_ended(std::size_t found, std::size_t asked, bool started) {
        if (found < asked && (found > 0 || started)) short_read_ = true;
    }

    // A read at `now` found `found` bytes, fewer than it asked for, and
    // `missing` bytes of the reply are still to come; `started` says whether
    // its start has arrived. The next byte was not there, so the last cannot
    // be there before now + (missing - 1) byte times; the last one itself is
    // waited for in poll(), which sees it the moment it is there. Before the
    // start nobody knows when the reply begins, and a read that found
    // nothing says nothing of when the rest comes (or whether the line is
    // still there): poll() tells.
    Wait next(Clock::time_point now, std::size_t found, std::size_t missing, bool started) const {
        if (found == 0 || !started || missing <= 1) return {};
        return {true, now + byte_time_ * static_cast<Clock::rep>(missing - 1)};
    }

    // The reply awaited has arrived.
    void arrived() {
        if (!slept_first_) {
            paced_ = short_read_;
            return;
        }
        std::int32_t& late = late_us_[command_];
        if (short_read_) {
            late += static_cast<std::int32_t>(kStep.count());
            if (late > most_late_us_) late = most_late_us_;
            whole_in_a_row_ = 0;
        } else {
            late -= static_cast<std::int32_t>(kStepsEarlier * kStep.count());
            if (late < 0) late = 0;
            if (++whole_in_a_row_ >= kWholeRepliesToCheck) {
                paced_ = false;
                whole_in_a_row_ = 0;
            }
        }
    }

  private:
    Clock::duration byte_time_;
    // The reply awaited.
    std::uint8_t command_ = 0;
    bool slept_first_ = false;       // the first wait was a sleep
    bool short_read_ = false;        // a read found fewer of its bytes than it asked for
    std::int32_t most_late_us_ = 0;  // its time on the line
    // What the replies before showed.
    bool paced_ = false;
    unsigned whole_in_a_row_ = 0;
    std::array<std::int32_t, 256> late_us_{};  // per command, in microseconds
};

}  // namespace tarvik::core

#endif
