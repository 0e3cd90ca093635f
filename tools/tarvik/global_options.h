// The options that come before the command.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarvik::tool {

struct GlobalOptions {
    std::string device;                       // -d/--device, else $TARVIK_DEVICE, else /dev/ttyAMA0
    std::chrono::milliseconds timeout{1000};  // -t/--timeout; 0 waits for ever
    bool json = false;                        // --json
    bool trace = false;                       // --trace
    bool help = false;                        // -h/--help
    bool version = false;                     // -v/--version
    std::vector<std::string> command;         // COMMAND [ARGS...]
};

// Parses argv up to the command; throws UsageError.
GlobalOptions parse_global_options(int argc, char** argv);

}  // namespace tarvik::tool
