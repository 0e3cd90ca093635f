// tarvik-sim's command line.
#ifndef TARVIK_SIM_TOOL_OPTIONS_H
#define TARVIK_SIM_TOOL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::sim::tool {

struct Options {
    bool help = false;
    bool version = false;
    bool pty = false;
    std::string link;                     // --link PATH
    std::string device = "/dev/ttyAMA0";  // --device PATH: the port PROGRAM sees
    std::optional<std::uint16_t> distance;
    std::vector<std::uint8_t> pressed;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> analog;
    std::optional<std::string> id;
    bool pacing = true;
    unsigned delay_ms = 0;
    bool trace = false;
    bool commands = true;              // read commands from standard input
    std::vector<std::string> program;  // PROGRAM [ARGS...]
};

// Parses argv; on a usage error returns nullopt and sets error.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

extern const char* const kUsage;

// A number from 0 to max, written as the tarvik tool takes it: decimal or
// 0x-hex. Used for the options and the console's commands alike.
bool parse_number(const std::string& text, long max, long& out);

}  // namespace tarvik::sim::tool

#endif
