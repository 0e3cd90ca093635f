#include "reset_pulse.h"

#include <chrono>
#include <thread>

#include "gpio_access.h"
#include "reset_wiring.h"

namespace tarvik::mqtt {

ResetPulse gpio_reset_pulse() {
    return [] {
        // The line is held only for the pulse, so `tarvik reset` can use it too.
        gpio::GpioChip chip("/dev", "");
        chip.request_output(reset_wiring::kLine, true, "tarvik-mqtt");
        reset_wiring::pulse(
            [&](bool high) { chip.set_output(high); },
            [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); });
    };
}

}  // namespace tarvik::mqtt
