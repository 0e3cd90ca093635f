// How the board's reset input is wired to the host: the GPIO line (held low,
// the board stays in reset) and how long the board takes to start once the
// line is high again. The reset tool and `tarvik reset` pulse it; doctor
// checks that it is free.
#pragma once

#include <chrono>

namespace tarvik::reset_wiring {

inline constexpr unsigned kLine = 17;  // Broadcom numbering
inline constexpr std::chrono::milliseconds kStartUp{500};

}  // namespace tarvik::reset_wiring
