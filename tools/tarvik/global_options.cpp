#include "global_options.h"

#include <getopt.h>

#include "numbers.h"
#include "program_cli.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

enum LongOnly { opt_json = 256, opt_trace };

// The longest bound a person would ask for: a day.
constexpr unsigned kMaxTimeoutMs = 24u * 60 * 60 * 1000;

}  // namespace

GlobalOptions parse_global_options(int argc, char** argv) {
    static const option long_options[] = {{"device", required_argument, nullptr, 'd'},
                                          {"timeout", required_argument, nullptr, 't'},
                                          {"json", no_argument, nullptr, opt_json},
                                          {"trace", no_argument, nullptr, opt_trace},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, 'v'},
                                          {nullptr, 0, nullptr, 0}};
    GlobalOptions options;
    options.device = program_cli::device_from_environment();
    opterr = 0;
    optind = 1;
    for (;;) {
        // '+': options end at the command; the command's own options are its business.
        const int c = getopt_long(argc, argv, "+:d:t:hv", long_options, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'd':
                if (*optarg == '\0') throw UsageError("--device wants a path, not ''");
                options.device = optarg;
                break;
            case 't':
                options.timeout = std::chrono::milliseconds(
                    parse_in_range(optarg, 0, kMaxTimeoutMs, "--timeout (milliseconds)", ""));
                break;
            case opt_json:
                options.json = true;
                break;
            case opt_trace:
                options.trace = true;
                break;
            case 'h':
                options.help = true;
                return options;
            case 'v':
                options.version = true;
                return options;
            case ':':
                throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                if (optopt != 0)
                    throw UsageError(std::string("unknown option '-") + static_cast<char>(optopt) +
                                     "'");
                throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    for (int i = optind; i < argc; ++i) options.command.emplace_back(argv[i]);
    return options;
}

}  // namespace tarvik::tool
