// How the board's reset input is wired to the host, and the pulse that
// restarts it: the GPIO line (held low, the board stays in reset), how long
// the pulse holds it low, and how long the board takes to start once the line
// is high again. The reset tool, `tarvik reset` and the bridge pulse it;
// doctor checks that it is free.
#pragma once

#include <chrono>

namespace tarvik::reset_wiring {

inline constexpr unsigned kLine = 17;  // Broadcom numbering
// Zero: as short as the second write takes to follow the first.
inline constexpr std::chrono::milliseconds kHold{0};
inline constexpr std::chrono::milliseconds kStartUp{500};

// The pulse on the line, requested as an output driven high: low holds the
// board in reset for `hold`, high lets it run. drive(bool high) sets the
// line; wait(std::chrono::milliseconds) sleeps, called only for a hold over
// zero. The start-up wait (kStartUp) that follows is the caller's, who may
// cut it short.
template <typename Drive, typename Wait>
void pulse(Drive&& drive, Wait&& wait, std::chrono::milliseconds hold = kHold) {
    drive(false);
    if (hold.count() > 0) wait(hold);
    drive(true);
}

}  // namespace tarvik::reset_wiring
