// Child processes for the tests: code run in a forked child, so that code
// which ends the process (exit status, messages) can be watched from the
// test; and built programs started with pipes on their standard streams.
// Every child is reaped; one that outlives its bound or its owner is ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "durations.h"

namespace tarvik::test {

struct ChildResult {
    bool exited = false;  // ended through exit() rather than a signal or the time limit
    int status = -1;      // exit status when exited
    std::string out;      // what it wrote on standard output
    std::string err;      // what it wrote on standard error
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;  // when its end was seen
};

// Runs body in a forked child; returning from body exits with status 0. A
// child still running after the time limit is killed. on_started, if given,
// runs in the parent while the child runs (e.g. to play the board).
ChildResult run_in_child(const std::function<void()>& body,
                         const std::function<void()>& on_started = {},
                         std::chrono::milliseconds limit = 2 * kHangRoom);

// "NAME=value" entries.
using Environment = std::vector<std::string>;

// This process's environment.
Environment current_environment();
// base with each NAME=value of changes in place of base's own NAME.
Environment environment_with(Environment base,
                             const std::vector<std::pair<std::string, std::string>>& changes);

// A program started by a test, its output read line by line under bounded
// waits. Ending the object ends the program: SIGTERM, so that it can clean
// up after itself, and SIGKILL if it is still there a little later.
class Process {
  public:
    enum class Input { pipe, null };  // standard input: a pipe from the test, or /dev/null

    // Starts argv[0] (a path) with env as its whole environment, default
    // signal handling and no blocked signals. Throws std::system_error.
    Process(const std::vector<std::string>& argv, const Environment& env,
            Input input = Input::pipe);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The next line (without its newline), or nullopt on timeout or end.
    std::optional<std::string> out_line(std::chrono::milliseconds timeout = kHangRoom);
    std::optional<std::string> err_line(std::chrono::milliseconds timeout = kHangRoom);
    // All of standard output until the program closes it (bounded by timeout).
    std::string rest_of_output(std::chrono::milliseconds timeout = kHangRoom);
    void write_stdin(const std::string& text);
    void close_stdin();
    void signal(int sig);
    // Waits for the end; the shell's status (exit code, 128+N after
    // signal N), or nullopt if it still runs after timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = kHangRoom);
    // Reads both outputs until the program has ended and closed them, or
    // until timeout; then ends it if it still runs. The result holds all
    // the output that had not been read as lines yet.
    ChildResult finish(std::chrono::milliseconds timeout);

  private:
    struct Stream {
        int fd = -1;
        std::string pending;
    };
    std::optional<std::string> line(Stream& s, std::chrono::milliseconds timeout);
    bool reap(int options);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_ = -1;
    Stream out_;
    Stream err_;
    std::optional<int> wait_status_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point ended_;
};

// Runs a program to its end with standard input from /dev/null, collecting
// its output; killed once limit has passed (exited is then false).
ChildResult run_program(const std::vector<std::string>& argv, const Environment& env,
                        std::chrono::milliseconds limit);

}  // namespace tarvik::test
