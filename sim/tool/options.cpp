#include "options.h"

#include "core/numbers.hpp"
#include "option_scanner.h"

namespace tarvik::sim::tool {

bool parse_number(const std::string& text, long max, long& out) {
    const auto value = core::parse_number_at_most(text, static_cast<std::uint64_t>(max));
    if (value) out = static_cast<long>(*value);
    return value.has_value();
}

const char* const kUsage =
    "Usage: tarvik-sim [OPTIONS] [--device PATH] -- PROGRAM [ARGS...]\n"
    "       tarvik-sim [OPTIONS] --pty [--link PATH]\n"
    "\n"
    "Plays the Tarvik controller board on an emulated serial line.\n"
    "\n"
    "With -- PROGRAM, runs PROGRAM with /dev/ttyAMA0 (or the --device PATH)\n"
    "standing in for the board's port (through umockdev's preload library; the\n"
    "machine's /dev is not touched), with TARVIK_DEVICE set to that path, and ends\n"
    "with PROGRAM's exit status. With --pty, serves a pseudo-terminal, prints its\n"
    "path on standard output and runs until Ctrl-C.\n"
    "\n"
    "Options:\n"
    "  --pty                serve a pseudo-terminal instead of running a program\n"
    "  --device PATH        with PROGRAM: the port it finds the board on, under /dev/\n"
    "                       (default /dev/ttyAMA0)\n"
    "  --link PATH          with --pty: also make PATH a symbolic link to it (a\n"
    "                       dangling link left by an earlier run is replaced)\n"
    "  --distance MM        distance reading in millimetres (default: varies slowly\n"
    "                       between 200 and 1200)\n"
    "  --press PIN          start with the switch on PIN pressed (reads 0); repeatable\n"
    "  --analog PIN=VALUE   analogRead of PIN gives VALUE; repeatable\n"
    "  --id TEXT            identification text\n"
    "                       (default: \"Tarvik Controller Board (emulated) v1.0\")\n"
    "  --delay MS           wait MS milliseconds more before every reply\n"
    "  --no-pacing          answer at once instead of at the real line rate\n"
    "                       (115200 baud, plus the distance sensor's echo time)\n"
    "  --no-commands        do not read commands from standard input; PROGRAM\n"
    "                       gets standard input instead\n"
    "  --trace              print every request and reply, decoded, on standard error\n"
    "  -h, --help           show this help and exit\n"
    "  -v, --version        show the version and exit\n"
    "\n"
    "Commands on standard input while running (feedback on standard error):\n"
    "  press PIN            the switch on PIN is pressed (reads 0)\n"
    "  release PIN          the switch on PIN is released (reads 1)\n"
    "  distance MM          the distance reading becomes MM millimetres\n"
    "  distance vary        the distance varies slowly again\n"
    "  analog PIN VALUE     analogRead of PIN gives VALUE\n"
    "  pulse PIN MS [COUNT [GAP_MS]]\n"
    "                       presses of MS ms on PIN (COUNT of them, GAP_MS apart)\n"
    "  help                 list the commands\n"
    "The bumper demo's switches are on pins 22 (left) and 23 (right).\n"
    "\n"
    "Exit status: PROGRAM's (128+N if it was killed by signal N), 130 after Ctrl-C,\n"
    "2 for a usage error, 127 if PROGRAM cannot be found, 126 if it cannot be run.\n";

namespace {

enum OptionId {
    opt_pty = 256,
    opt_link,
    opt_device,
    opt_distance,
    opt_press,
    opt_analog,
    opt_id,
    opt_delay,
    opt_no_pacing,
    opt_no_commands,
    opt_trace
};

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Options options;
    long number = 0;
    bool device_given = false;
    // Stopping at PROGRAM, whose own options are its business.
    cli::OptionScanner scanner(argc, argv,
                               {{'h', "help", false},
                                {'v', "version", false},
                                {opt_pty, "pty", false},
                                {opt_link, "link", true},
                                {opt_device, "device", true},
                                {opt_distance, "distance", true},
                                {opt_press, "press", true},
                                {opt_analog, "analog", true},
                                {opt_id, "id", true},
                                {opt_delay, "delay", true},
                                {opt_no_pacing, "no-pacing", false},
                                {opt_no_commands, "no-commands", false},
                                {opt_trace, "trace", false}},
                               cli::Operands::stop);
    for (;;) {
        const cli::Found found = scanner.next();
        using Kind = cli::Found::Kind;
        if (found.kind == Kind::end) break;
        if (found.kind == Kind::missing_value) {
            error = "option '" + found.argument + "' needs a value";
            return std::nullopt;
        }
        if (found.kind == Kind::unexpected_value) {
            error = "option '" + found.written + "' takes no value";
            return std::nullopt;
        }
        if (found.kind == Kind::unknown) {
            error = "unknown option '" + found.as_given() + "'";
            return std::nullopt;
        }
        const std::string& arg = found.value;
        switch (found.id) {
            case 'h':
                options.help = true;
                return options;
            case 'v':
                options.version = true;
                return options;
            case opt_pty:
                options.pty = true;
                break;
            case opt_link:
                options.link = arg;
                break;
            case opt_device:
                if (arg.rfind("/dev/", 0) != 0 || arg.size() <= 5 ||
                    arg.find("/..") != std::string::npos) {
                    error = "--device wants a path under /dev/, not '" + arg + "'";
                    return std::nullopt;
                }
                options.device = arg;
                device_given = true;
                break;
            case opt_distance:
                if (!parse_number(arg, 65535, number)) {
                    error = "--distance wants millimetres from 0 to 65535, not '" + arg + "'";
                    return std::nullopt;
                }
                options.distance = static_cast<std::uint16_t>(number);
                break;
            case opt_press:
                if (!parse_number(arg, 255, number)) {
                    error = "--press wants a pin from 0 to 255, not '" + arg + "'";
                    return std::nullopt;
                }
                options.pressed.push_back(static_cast<std::uint8_t>(number));
                break;
            case opt_analog: {
                const auto eq = arg.find('=');
                long pin = 0;
                if (eq == std::string::npos || !parse_number(arg.substr(0, eq), 255, pin) ||
                    !parse_number(arg.substr(eq + 1), 65535, number)) {
                    error =
                        "--analog wants PIN=VALUE (pin 0-255, value 0-65535), not '" + arg + "'";
                    return std::nullopt;
                }
                options.analog.emplace_back(static_cast<std::uint8_t>(pin),
                                            static_cast<std::uint16_t>(number));
                break;
            }
            case opt_id:
                options.id = arg;
                break;
            case opt_delay:
                if (!parse_number(arg, 60000, number)) {
                    error = "--delay wants milliseconds from 0 to 60000, not '" + arg + "'";
                    return std::nullopt;
                }
                options.delay_ms = static_cast<unsigned>(number);
                break;
            case opt_no_pacing:
                options.pacing = false;
                break;
            case opt_no_commands:
                options.commands = false;
                break;
            default:  // opt_trace
                options.trace = true;
                break;
        }
    }
    for (int i = scanner.first_operand(); i < argc; ++i) options.program.emplace_back(argv[i]);
    if (options.pty && !options.program.empty()) {
        error = "give either --pty or -- PROGRAM, not both";
        return std::nullopt;
    }
    if (!options.pty && options.program.empty()) {
        error = "nothing to do: give -- PROGRAM [ARGS...] or --pty";
        return std::nullopt;
    }
    if (device_given && options.pty) {
        error = "--device goes with -- PROGRAM; with --pty, use --link PATH";
        return std::nullopt;
    }
    if (!options.link.empty() && !options.pty) {
        error = "--link goes with --pty";
        return std::nullopt;
    }
    return options;
}

}  // namespace tarvik::sim::tool
