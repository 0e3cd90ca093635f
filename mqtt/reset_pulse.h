// The board's reset pulse on GPIO 17, as `tarvik reset` gives it.
#pragma once

#include "board_runner.h"

namespace tarvik::mqtt {

ResetPulse gpio_reset_pulse();

}  // namespace tarvik::mqtt
