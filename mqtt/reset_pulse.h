// The board's reset pulse on its reset line, as `tarvik reset` gives it.
#pragma once

#include "board_runner.h"

namespace tarvik::mqtt {

ResetPulse gpio_reset_pulse();

}  // namespace tarvik::mqtt
