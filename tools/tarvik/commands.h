// The tool's commands: name, arguments, one line of help, and what runs it.
#pragma once

#include <string>
#include <vector>

#include "context.h"

namespace tarvik::tool {

// Runs a command with its arguments (after the command name) and returns the
// exit status. Throws UsageError before anything is sent for bad arguments,
// and tarvik::Error for a board failure.
using CommandFn = int (*)(const Context& context, const std::vector<std::string>& args);

struct CommandInfo {
    const char* name;
    const char* args;     // e.g. "PIN [MODE]"
    const char* summary;  // one line
    CommandFn run;
};

const std::vector<CommandInfo>& commands();
const CommandInfo* find_command(const std::string& name);

// "Usage: tarvik [OPTIONS] read PIN"
std::string usage_line(const char* name);

// The commands that talk to the board once (board_commands.cpp).
int run_mode(const Context& context, const std::vector<std::string>& args);
int run_write(const Context& context, const std::vector<std::string>& args);
int run_analog(const Context& context, const std::vector<std::string>& args);
int run_pwm(const Context& context, const std::vector<std::string>& args);
int run_servo(const Context& context, const std::vector<std::string>& args);
int run_raw(const Context& context, const std::vector<std::string>& args);
// A command that prints one reading, the one its name is the word of (id,
// read, distance, and readings without a command of their own).
int run_reading(const Context& context, const std::vector<std::string>& args);
// The others, each in a file of its own.
int run_watch(const Context& context, const std::vector<std::string>& args);
int run_stats(const Context& context, const std::vector<std::string>& args);
int run_reset(const Context& context, const std::vector<std::string>& args);
int run_doctor(const Context& context, const std::vector<std::string>& args);
int run_help(const Context& context, const std::vector<std::string>& args);

}  // namespace tarvik::tool
