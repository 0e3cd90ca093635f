// Starting and ending the program that tarvik-sim runs.
#ifndef TARVIK_SIM_TOOL_CHILD_H
#define TARVIK_SIM_TOOL_CHILD_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvik::sim::tool {

// Starts argv[0] (looked up in PATH) with env as its whole environment,
// default signal handling and no blocked signals. With null_stdin its
// standard input is /dev/null. Returns the pid, or -1 with errno set.
pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    bool null_stdin);

// The shell's view of a wait status: the exit code, or 128+N after signal N.
int shell_status(int wait_status);

// The signals tarvik-sim takes through a signalfd instead of handlers.
sigset_t handled_signals();

}  // namespace tarvik::sim::tool

#endif
