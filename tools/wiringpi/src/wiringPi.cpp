// The four wiringPi calls over the GPIO character device. Each output line is requested once
// and held for the life of the process; the kernel releases it when the process ends.
#include "wiringPi.h"

#include <linux/gpio.h>
#include <sys/ioctl.h>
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
std::vector<int> line_requests;  // line request descriptor by offset, -1 while not an output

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

std::string describe_request_failure(int pin, int error) {
    switch (error) {
        case EBUSY:
            return gpio_name(pin) + " is in use by another program (gpioinfo shows which)";
        case EACCES:
        case EPERM:
            return "no permission to drive " + gpio_name(pin) +
                   "; add yourself to the gpio group (sudo usermod -aG gpio $USER, then log in "
                   "again) or run as root";
        case ENOTTY:
            return "cannot drive " + gpio_name(pin) +
                   ": the kernel lacks version 2 of the GPIO character device (Linux 5.10 or "
                   "later)";
        default:
            return "cannot make " + gpio_name(pin) + " an output: " + std::strerror(error);
    }
}

}  // namespace

int wiringPiSetupGpio(void) {
    if (chip.fd >= 0) return 0;
    chip = tarvik::gpio::open_header_chip("/dev");
    if (chip.fd < 0) fail("GPIO set-up failed: " + chip.failure);
    line_requests.assign(chip.lines, -1);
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
    if (line_requests[pin] >= 0) return;  // already ours as an output

    gpio_v2_line_request request{};
    request.offsets[0] = static_cast<unsigned>(pin);
    request.num_lines = 1;
    // The consumer label shows who holds the line in gpioinfo.
    std::strncat(request.consumer, program_invocation_short_name, sizeof request.consumer - 1);
    // No initial value is given, so the line starts low.
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    if (ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
        fail("pinMode: " + describe_request_failure(pin, errno));
    }
    line_requests[pin] = request.fd;
}

void digitalWrite(int pin, int value) {
    require_set_up("digitalWrite");
    const bool is_output =
        pin >= 0 && static_cast<unsigned>(pin) < chip.lines && line_requests[pin] >= 0;
    if (!is_output) {
        fail("digitalWrite: GPIO " + std::to_string(pin) + " is not an output; call pinMode(" +
             std::to_string(pin) + ", OUTPUT) first");
    }
    gpio_v2_line_values values{};
    values.mask = 1;  // the request holds this one line
    values.bits = value == LOW ? 0 : 1;
    if (ioctl(line_requests[pin], GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) {
        fail("digitalWrite: cannot set " + gpio_name(pin) + (value == LOW ? " low: " : " high: ") +
             std::strerror(errno));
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
