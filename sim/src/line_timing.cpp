#include "tarvik/sim/line_timing.h"

namespace tarvik::sim {
namespace {

constexpr long long kNanosPerSecond = 1'000'000'000LL;

}  // namespace

std::chrono::nanoseconds line_time(std::size_t bytes) {
    const long long bits = static_cast<long long>(bytes) * kBitsPerByte;
    return std::chrono::nanoseconds((bits * kNanosPerSecond + kLineBaud - 1) / kLineBaud);
}

std::size_t bytes_on_line_in(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() <= 0) return 0;
    return static_cast<std::size_t>(elapsed.count() * kLineBaud / (kBitsPerByte * kNanosPerSecond));
}

}  // namespace tarvik::sim
