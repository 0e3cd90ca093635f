// The four wiringPi calls over the GPIO character device. Each output line is requested once
// and held for the life of the process; the kernel releases it when the process ends.
#include "wiringPi.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpio_chip.h"

namespace {

tarvik::gpio::HeaderChip chip;
std::vector<tarvik::gpio::OutputLine> line_requests;  // by offset; not requested while no output

// wiringPi's way with a failure it cannot return: say why on standard error and end with 1.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

std::string gpio_name(int pin) {
    return "GPIO " + std::to_string(pin) + " on " + chip.path;
}

void require_set_up(const char* call) {
    if (chip.fd < 0) fail(std::string(call) + ": GPIO is not set up; call wiringPiSetupGpio first");
}

}  // namespace

int wiringPiSetupGpio(void) {
    if (chip.fd >= 0) return 0;
    chip = tarvik::gpio::open_header_chip("/dev");
    if (chip.fd < 0) fail("GPIO set-up failed: " + chip.failure);
    line_requests = std::vector<tarvik::gpio::OutputLine>(chip.lines);
    return 0;
}

void pinMode(int pin, int mode) {
    require_set_up("pinMode");
    if (mode != OUTPUT) {
        fail("pinMode(" + std::to_string(pin) + ", " + std::to_string(mode) +
             "): this GPIO layer offers OUTPUT mode only");
    }
    if (pin < 0 || static_cast<unsigned>(pin) >= chip.lines) {
        fail("pinMode: GPIO " + std::to_string(pin) + " does not exist on " + chip.path + " (" +
             std::to_string(chip.lines) + " lines)");
    }
    tarvik::gpio::OutputLine& line = line_requests[static_cast<unsigned>(pin)];
    if (line.requested()) return;  // already ours as an output
    // The consumer label shows who holds the line in gpioinfo; no initial value is given, so
    // the line starts low.
    const int error = line.request(chip.fd, static_cast<unsigned>(pin), std::nullopt,
                                   program_invocation_short_name);
    if (error != 0) {
        tarvik::gpio::LineState state;
        if (error == EBUSY)
            tarvik::gpio::read_line_state(chip.fd, static_cast<unsigned>(pin), state);
        fail("pinMode: " +
             tarvik::gpio::describe_request_failure(gpio_name(pin), error, state.consumer));
    }
}

void digitalWrite(int pin, int value) {
    require_set_up("digitalWrite");
    const bool is_output = pin >= 0 && static_cast<unsigned>(pin) < chip.lines &&
                           line_requests[static_cast<unsigned>(pin)].requested();
    if (!is_output) {
        fail("digitalWrite: GPIO " + std::to_string(pin) + " is not an output; call pinMode(" +
             std::to_string(pin) + ", OUTPUT) first");
    }
    if (const int error = line_requests[static_cast<unsigned>(pin)].set(value != LOW); error != 0) {
        fail("digitalWrite: cannot set " + gpio_name(pin) + (value == LOW ? " low: " : " high: ") +
             std::strerror(error));
    }
}

void delay(unsigned int ms) {
    // An absolute deadline on the monotonic clock: a signal does not shorten or stretch the wait.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
