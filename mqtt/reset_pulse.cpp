#include "reset_pulse.h"

#include "gpio_access.h"

namespace tarvik::mqtt {
namespace {

constexpr unsigned kResetLine = 17;  // Broadcom numbering, as wired to the board

}  // namespace

ResetPulse gpio_reset_pulse() {
    return [] {
        // The line is held only for the pulse, so `tarvik reset` can use it too.
        tarvik::tool::GpioChip chip("/dev", "");
        chip.request_output(kResetLine, true, "tarvik-mqtt");
        chip.set_output(false);  // low holds the board in reset
        chip.set_output(true);
    };
}

}  // namespace tarvik::mqtt
