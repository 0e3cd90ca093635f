/*
 * Spawns a program with its standard output on a pipe, gathers what arrives until end of file or
 * the deadline, then reaps the process. The pipe doubles as the sign that the program is ending,
 * so the parent must hold no write end while it reads. A failure before the spawn succeeds returns
 * a result with `started` still false.
 */
#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarvik::bench {
namespace {

using Clock = std::chrono::steady_clock;

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `variable` ("NAME=value") is one that `environment` sets anew.
bool overridden(const char* variable, const std::vector<std::string>& environment) {
    const char* equals = std::strchr(variable, '=');
    // The length takes in the '=', so "LD_PRELOAD=/a" is compared over 11 characters and a longer
    // name with the same beginning does not match.
    const std::size_t length =
        equals != nullptr ? static_cast<std::size_t>(equals - variable) + 1 : std::strlen(variable);
    for (const auto& entry : environment)
        if (entry.compare(0, length, variable, length) == 0) return true;
    return false;
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds bound,
                      bool quiet, const std::vector<std::string>& environment) {
    ChildResult result;
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 makes on
    // descriptor 1 does not carry the flag and stays open.
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return result;

    std::vector<char*> args;
    // The pointers lead into the caller's strings, which must stay unchanged until the spawn
    // returns.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& variable : environment) env.push_back(const_cast<char*>(variable.c_str()));
    // Ours are added only where the caller gave no value, so a name never appears with both
    // values.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!overridden(*variable, environment)) env.push_back(*variable);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // With this copy open, read() would never report end of file, even after the child had gone.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return result;
    }
    result.started = true;

    const auto deadline = Clock::now() + bound;
    char chunk[4096];
    for (;;) {
        // Rounded down to whole milliseconds, so less than 1 ms left counts as the deadline
        // passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd readable{out[0], POLLIN, 0};
        // Waiting no longer than the time left lets a silent child still be stopped at the
        // deadline.
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;  // the deadline is checked above
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of its output: it is exiting
        result.out.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    // Needed after a kill as well, or the child would remain as a zombie.
    result.exit_status = wait_for_exit(pid);
    // The child may have exited normally just before the kill, and its status must not pass for a
    // finished run.
    if (result.timed_out) result.exit_status = -1;
    return result;
}

}  // namespace tarvik::bench
