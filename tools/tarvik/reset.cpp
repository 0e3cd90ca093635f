// reset: the board's reset pulse. The line is requested high (the board runs),
// driven low for --hold milliseconds (0: as short as two writes allow, as the
// reset tool does), high again, and the board gets half a second to start.
// Ctrl-C or SIGTERM during the pulse cuts the hold and the start-up wait
// short but never leaves the line low: on kernels that keep a released
// line's level the board would stay held in reset.
#include <signal.h>

#include <chrono>

#include "command_args.h"
#include "commands.h"
#include "gpio_access.h"
#include "interrupt.h"
#include "numbers.h"
#include "reset_wiring.h"

namespace tarvik::tool {
namespace {

constexpr unsigned kMaxHoldMs = 60000;
constexpr unsigned kMaxLine = 1023;

}  // namespace

int run_reset(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("reset");
    const CommandArgs parsed =
        parse_command_args(args, {{"chip", true}, {"line", true}, {"hold", true}}, 0, 0, usage);
    const std::string chip_name = parsed.value("chip").value_or("");
    if (parsed.has("chip") && chip_name.empty()) throw UsageError("--chip wants a NAME", usage);
    const unsigned line = parsed.has("line")
                              ? parse_in_range(*parsed.value("line"), 0, kMaxLine, "--line", usage)
                              : reset_wiring::kLine;
    const auto hold = std::chrono::milliseconds(
        parsed.has("hold")
            ? parse_in_range(*parsed.value("hold"), 0, kMaxHoldMs, "--hold (milliseconds)", usage)
            : reset_wiring::kHold.count());

    std::string chip_path;
    int signal_number = 0;
    {
        gpio::GpioChip chip("/dev", chip_name);
        const InterruptScope interrupt;
        chip.request_output(line, true, "tarvik reset");
        reset_wiring::pulse([&](bool high) { chip.set_output(high); },
                            [&](std::chrono::milliseconds time) {
                                interrupt.sleep_until(std::chrono::steady_clock::now() + time);
                            },
                            hold);
        interrupt.sleep_until(std::chrono::steady_clock::now() + reset_wiring::kStartUp);
        chip_path = chip.path();
        signal_number = interrupt.signal_number();
    }
    if (signal_number != 0) {
        // The line is high and released: end as the signal would have ended us.
        raise(signal_number);
        return 128 + signal_number;
    }
    context.output.result("", {{"command", std::string("reset")},
                               {"chip", chip_path},
                               {"line", number(line)},
                               {"hold_ms", number(static_cast<std::uint64_t>(hold.count()))}});
    return 0;
}

}  // namespace tarvik::tool
