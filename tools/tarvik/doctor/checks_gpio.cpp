// The reset line: the header's GPIO chip, and whether line 17 is free. Line
// owners are asked through the GPIO character device, which files cannot fake.
#include "gpio_access.h"
#include "scene.h"

namespace tarvik::tool::doctor {
namespace {

constexpr unsigned kResetLine = 17;

}  // namespace

std::vector<Check> check_gpio(const Scene& scene, bool is_pi) {
    std::vector<Check> checks;
    try {
        GpioChip chip(scene.root.path("/dev"), "");
        const std::string path = scene.root.unrooted(chip.path());
        checks.push_back({"gpio_chip", Status::ok,
                          "the reset line's GPIO chip is " + path +
                              (chip.label().empty() ? "" : " (" + chip.label() + ")"),
                          ""});
        const GpioLineState state = chip.line_state(kResetLine);
        const std::string line = "GPIO " + std::to_string(kResetLine) + " on " + path;
        if (!state.used) {
            checks.push_back({"gpio_line", Status::ok, line + " is free for the reset pulse", ""});
        } else {
            const std::string who = state.consumer.empty() ? "the kernel or another program"
                                                           : "'" + state.consumer + "'";
            checks.push_back({"gpio_line", Status::problem, line + " is held by " + who,
                              "stop the program that holds it (gpioinfo " + path +
                                  " shows it), or remove the overlay or driver that claims it"});
        }
    } catch (const GpioError& error) {
        if (!is_pi) {
            checks.push_back(
                {"gpio_chip", Status::skipped,
                 std::string("no usable GPIO chip, and not a Raspberry Pi: ") + error.what(), ""});
        } else {
            checks.push_back({"gpio_chip", Status::problem, error.what(),
                              "see above; for permission: sudo usermod -aG gpio $USER, then log "
                              "in again"});
        }
    }
    return checks;
}

}  // namespace tarvik::tool::doctor
