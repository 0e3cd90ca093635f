// Commands typed on tarvik-sim's standard input while it runs.
#ifndef TARVIK_SIM_TOOL_COMMANDS_H
#define TARVIK_SIM_TOOL_COMMANDS_H

#include <string>

#include "tarvik/sim/emulator.h"

namespace tarvik::sim::tool {

struct CommandResult {
    bool ok;
    std::string feedback;  // one or more lines, without the final newline; may be empty
};

// Carries out one line of input on the emulated board.
CommandResult run_command(const std::string& line, Emulator& emulator);

extern const char* const kCommandHelp;

}  // namespace tarvik::sim::tool

#endif
