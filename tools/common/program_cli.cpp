/*
 * Turns a small program's argv into the path of the serial device to use, or ends the process.
 * parse_program_arguments builds an option table from the ProgramInfo and pulls findings from an
 * OptionScanner until the end; -d/--device overrides the environment, which overrides the built-in
 * default. Help and version go to stdout with status 0, errors to stderr with status 2, so the
 * caller gets control back only after an accepted command line.
 */
#include "program_cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "option_scanner.h"

#ifndef TARVIK_VERSION
#error "TARVIK_VERSION must be defined by the build"
#endif

namespace tarvik::program_cli {
namespace {

constexpr int kUsageStatus = 2;

void print_usage(std::FILE* to, const ProgramInfo& info) {
    std::fprintf(to, "Usage: %s%s\n", info.name, info.takes_device ? " [-d PATH]" : "");
}

[[noreturn]] void usage_error(const ProgramInfo& info, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", info.name, message.c_str());
    print_usage(stderr, info);
    std::fprintf(stderr, "Try '%s --help' for more.\n", info.name);
    std::exit(kUsageStatus);
}

[[noreturn]] void print_help(const ProgramInfo& info) {
    print_usage(stdout, info);
    std::printf("\n%s\n\n%s", info.summary, info.details);
    std::printf("\nOptions:\n");
    if (info.takes_device) {
        std::printf(
            "  -d, --device PATH  the board's serial port (default: $TARVIK_DEVICE if set,\n"
            "                     else %s)\n",
            kDefaultDevice);
    }
    std::printf(
        "  -h, --help         show this help and exit\n"
        "  -v, --version      show the version and exit\n");
    std::exit(0);
}

}  // namespace

std::string device_from_environment() {
    const char* from_env = std::getenv("TARVIK_DEVICE");
    // A variable that is set but empty counts as unset, so "TARVIK_DEVICE=" still gives the
    // default path.
    return from_env != nullptr && *from_env != '\0' ? from_env : kDefaultDevice;
}

std::string parse_program_arguments(int argc, char** argv, const ProgramInfo& info) {
    std::vector<cli::OptionSpec> specs = {{'h', "help", false}, {'v', "version", false}};
    if (info.takes_device) specs.push_back({'d', "device", true});
    // Read before the options, so that a -d found later overwrites it; with several, the last
    // wins.
    std::string device = info.takes_device ? device_from_environment() : kDefaultDevice;
    // Past the operands too where they are ignored: an option after one still counts.
    cli::OptionScanner scanner(argc, argv, specs,
                               info.ignores_others ? cli::Operands::anywhere : cli::Operands::stop);
    for (;;) {
        const cli::Found found = scanner.next();
        using Kind = cli::Found::Kind;
        if (found.kind == Kind::end) break;
        // Tested before ignores_others: a -d without its path is refused even by a program that
        // ignores what it does not know.
        if (found.kind == Kind::missing_value)
            usage_error(info, "option '" + found.argument + "' needs a value");
        if (found.kind != Kind::option) {
            if (info.ignores_others) continue;
            if (found.kind == Kind::unexpected_value)
                usage_error(info, "option '" + found.written + "' takes no value");
            usage_error(info, "unknown option '" + found.as_given() + "'");
        }
        switch (found.id) {
            case 'd':
                if (found.value.empty()) usage_error(info, "--device wants a path, not ''");
                device = found.value;
                break;
            case 'h':
                // No break is needed, as print_help does not return.
                print_help(info);
            // Only 'v' is left here, since the table holds no ids but h, v and d.
            default:
                std::printf("%s %s\n", info.name, TARVIK_VERSION);
                std::exit(0);
        }
    }
    // Operands::stop ended the scan at the first operand, so "x --help" reports 'x' and shows no
    // help.
    if (scanner.first_operand() < argc && !info.ignores_others)
        usage_error(info,
                    std::string("unexpected argument '") + argv[scanner.first_operand()] + "'");
    return device;
}

}  // namespace tarvik::program_cli
