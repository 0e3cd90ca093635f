// tarvik --help, and a command's own help (tarvik COMMAND --help).
#pragma once

#include <string>

#include "commands.h"

namespace tarvik::tool {

std::string help_text();
// The command's usage line, what it does, and where to read more.
std::string command_help(const CommandInfo& command);
// The short usage lines shown after a usage error.
extern const char* const kUsageSummary;

}  // namespace tarvik::tool
