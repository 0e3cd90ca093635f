// Times in tests: how GoogleTest prints a duration (in ms, not as bytes),
// and the bound above which a step counts as hung.
//
// A test never fails because the machine is busy or runs under an emulator:
// it bounds a time from below only by what the code itself sleeps (measured
// from a point before the sleep began), and from above only to stop a hang,
// with room for a loaded machine.
#pragma once

#include <chrono>
#include <ostream>

namespace tarvik::test {

#if defined(TARVIK_TESTS_UNDER_EMULATOR) && TARVIK_TESTS_UNDER_EMULATOR
inline constexpr std::chrono::milliseconds kHangRoom{30000};
#else
inline constexpr std::chrono::milliseconds kHangRoom{5000};
#endif

// The longest a step expected to take `expected` may take before it counts
// as hung: several times that, plus room for a loaded machine.
constexpr std::chrono::milliseconds hang_bound(std::chrono::milliseconds expected) {
    return 4 * expected + kHangRoom;
}

}  // namespace tarvik::test

// GoogleTest finds a printer by argument-dependent lookup, which for a
// duration is namespace std::chrono.
namespace std::chrono {

template <typename Rep, typename Period>
void PrintTo(const duration<Rep, Period>& value, std::ostream* out) {
    *out << std::chrono::duration<double, std::milli>(value).count() << " ms";
}

}  // namespace std::chrono
