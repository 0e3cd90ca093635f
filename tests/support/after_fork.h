// How a Board answers a use from a child after fork(): it belongs to the
// process that opened it, so the child's call must fail with PortError
// EBADFD, naming fork, and send nothing.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "tarvik/board.hpp"

namespace tarvik::test {

// What `use_board` did in a child: 0 the refusal above, 3 no error, 4 another
// error, 5 another exception; -1 when the child did not exit or fork failed.
// `before_exit` runs last in the child (e.g. destroying its copy of a Board).
inline int use_after_fork(const std::function<void()>& use_board,
                          const std::function<void()>& before_exit = {}) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        int status = 3;
        try {
            use_board();
        } catch (const PortError& e) {
            status = e.error() == EBADFD && std::string(e.what()).find("fork") != std::string::npos
                         ? 0
                         : 4;
        } catch (...) {
            status = 5;
        }
        if (before_exit) before_exit();
        _exit(status);
    }
    int status = -1;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline constexpr const char* kAfterForkCodes =
    "3: no error, 4: another error, 5: another exception, -1: the child did not exit";

}  // namespace tarvik::test
