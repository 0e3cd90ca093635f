// The reset line: the header's GPIO chip, and whether line 17 is free. Line
// owners are asked through the GPIO character device, which files cannot fake.
#include "gpio_access.h"
#include "reset_wiring.h"
#include "scene.h"

namespace tarvik::tool::doctor {
std::vector<Check> check_gpio(const Scene& scene, bool is_pi) {
    std::vector<Check> checks;
    try {
        gpio::GpioChip chip(scene.root.path("/dev"), "");
        const std::string path = scene.root.unrooted(chip.path());
        checks.push_back({"gpio_chip", Status::ok,
                          "the reset line's GPIO chip is " + path +
                              (chip.label().empty() ? "" : " (" + chip.label() + ")"),
                          ""});
        const gpio::GpioLineState state = chip.line_state(reset_wiring::kLine);
        const std::string line = "GPIO " + std::to_string(reset_wiring::kLine) + " on " + path;
        if (!state.used) {
            checks.push_back({"gpio_line", Status::ok, line + " is free for the reset pulse", ""});
        } else {
            const std::string who = state.consumer.empty() ? "the kernel or another program"
                                                           : "'" + state.consumer + "'";
            checks.push_back({"gpio_line", Status::problem, line + " is held by " + who,
                              "stop the program that holds it (gpioinfo " + path +
                                  " shows it), or remove the overlay or driver that claims it"});
        }
    } catch (const gpio::GpioError& error) {
        // The message names the chip as found under the root; say it as the machine would.
        const std::string detail = scene.root.unrooted_in(error.what());
        if (!is_pi) {
            checks.push_back({"gpio_chip", Status::skipped,
                              "no usable GPIO chip, and not a Raspberry Pi: " + detail, ""});
        } else {
            const bool permission = detail.find("permission") != std::string::npos;
            checks.push_back(
                {"gpio_chip", Status::problem, detail,
                 permission
                     ? "sudo usermod -aG gpio $USER, then log in again"
                     : "use a kernel with the GPIO character device (Linux 5.10 or "
                       "later; Raspberry Pi OS has it), and check the chips with gpiodetect"});
        }
    }
    return checks;
}

}  // namespace tarvik::tool::doctor
