#include "program_cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    return from_env != nullptr && *from_env != '\0' ? from_env : kDefaultDevice;
}

std::string parse_program_arguments(int argc, char** argv, const ProgramInfo& info) {
    static const option with_device[] = {{"device", required_argument, nullptr, 'd'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'v'},
                                         {nullptr, 0, nullptr, 0}};
    static const option without_device[] = {{"help", no_argument, nullptr, 'h'},
                                            {"version", no_argument, nullptr, 'v'},
                                            {nullptr, 0, nullptr, 0}};
    std::string device = info.takes_device ? device_from_environment() : kDefaultDevice;
    opterr = 0;
    optind = 1;
    for (;;) {
        // Without '+', getopt looks past operands, which are then ignored.
        const char* optstring = info.ignores_others ? (info.takes_device ? ":d:hv" : ":hv")
                                                    : (info.takes_device ? "+:d:hv" : "+:hv");
        const int c = getopt_long(argc, argv, optstring,
                                  info.takes_device ? with_device : without_device, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'd':
                if (*optarg == '\0') usage_error(info, "--device wants a path, not ''");
                device = optarg;
                break;
            case 'h':
                print_help(info);
            case 'v':
                std::printf("%s %s\n", info.name, TARVIK_VERSION);
                std::exit(0);
            case ':':
                usage_error(info, std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                if (info.ignores_others) break;
                if (optopt != 0) {
                    usage_error(info,
                                std::string("unknown option '-") + static_cast<char>(optopt) + "'");
                }
                usage_error(info, std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc && !info.ignores_others)
        usage_error(info, std::string("unexpected argument '") + argv[optind] + "'");
    return device;
}

}  // namespace tarvik::program_cli
