// The options every command takes, before the command or after it.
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
    std::vector<std::string> command;         // COMMAND [ARGS...], without the above
};

// Parses argv: the options before the command, and those among the
// command's arguments up to a "--". Throws UsageError.
GlobalOptions parse_global_options(int argc, char** argv);

}  // namespace tarvik::tool
