// reset: the board's reset pulse. The line is requested high (the board runs),
// driven low for --hold milliseconds (0: as short as two writes allow, as the
// reset tool does), high again, and the board gets half a second to start.
#include <chrono>
#include <thread>

#include "command_args.h"
#include "commands.h"
#include "gpio_access.h"
#include "numbers.h"

namespace tarvik::tool {
namespace {

constexpr unsigned kResetLine = 17;  // Broadcom numbering, as wired to the board
constexpr auto kStartUp = std::chrono::milliseconds(500);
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
                              : kResetLine;
    const auto hold = std::chrono::milliseconds(
        parsed.has("hold")
            ? parse_in_range(*parsed.value("hold"), 0, kMaxHoldMs, "--hold (milliseconds)", usage)
            : 0);

    GpioChip chip("/dev", chip_name);
    chip.request_output(line, true, "tarvik reset");
    chip.set_output(false);  // low holds the board in reset
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    chip.set_output(true);
    std::this_thread::sleep_for(kStartUp);
    context.output.result("", {{"command", std::string("reset")},
                               {"chip", chip.path()},
                               {"line", number(line)},
                               {"hold_ms", number(static_cast<std::uint64_t>(hold.count()))}});
    return 0;
}

}  // namespace tarvik::tool
