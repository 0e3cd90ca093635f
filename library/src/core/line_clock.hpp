// When the bytes of a reply are on the line. A UART delivers a frame's bytes
// back to back, one per byte time, so once the first byte's arrival is known,
// so is every later one's: a receiver can sleep until the last byte it wants
// can be there instead of waking for each.
#ifndef TARVIK_CORE_LINE_CLOCK_HPP
#define TARVIK_CORE_LINE_CLOCK_HPP

#include <algorithm>
#include <cstddef>

#include "core/wait.hpp"

namespace tarvik::core {

class LineClock {
  public:
    LineClock(Clock::time_point now, Clock::duration byte_time)
        : byte_time_(byte_time), origin_(now) {}

    // Bytes read since the first.
    std::size_t taken() const { return taken_; }
    // When the first byte arrived, as far as the reads tell.
    Clock::time_point origin() const { return origin_; }

    // A read of `got` bytes has just ended, so its last byte is there now and
    // the first was there this early. The origin is the earliest that every
    // read allows; `late` says this read came after a pause and still found
    // fewer bytes than counted on, so the line runs later than thought: its
    // own reading replaces the origin.
    void read_ended(std::size_t got, bool late, Clock::time_point now) {
        taken_ += got;
        const Clock::time_point seen = now - byte_time_ * static_cast<Clock::rep>(taken_ - 1);
        origin_ = late ? seen : std::min(origin_, seen);
    }

  private:
    Clock::duration byte_time_;
    Clock::time_point origin_;
    std::size_t taken_ = 0;
};

}  // namespace tarvik::core

#endif
