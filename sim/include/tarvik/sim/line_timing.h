// The real line's timing, for pacing: 115200 baud, and 10 bits per byte
// (start bit, 8 data bits, stop bit).
#ifndef TARVIK_SIM_LINE_TIMING_H
#define TARVIK_SIM_LINE_TIMING_H

#include <chrono>
#include <cstddef>

namespace tarvik::sim {

constexpr unsigned kLineBaud = 115200;
constexpr unsigned kBitsPerByte = 10;

// Time for `bytes` to cross the line, rounded up to the nanosecond, so that
// once it has passed bytes_on_line_since counts them all.
std::chrono::nanoseconds line_time(std::size_t bytes);

// How many whole bytes have crossed the line in `elapsed` (none for a
// negative time).
std::size_t bytes_on_line_in(std::chrono::nanoseconds elapsed);

}  // namespace tarvik::sim

#endif
