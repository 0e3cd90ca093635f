// Runs a piece of test code in a forked child, so that code which ends the
// process (exit status, messages) can be observed from the test.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tarvik::test {

struct ChildResult {
    bool exited = false;  // ended through exit() rather than a signal or the time limit
    int status = -1;      // exit status when exited
    std::string out;      // what it wrote on standard output
    std::string err;      // what it wrote on standard error
};

// Runs body in a child; returning from body exits with status 0. A child
// still running after the time limit is killed. on_started, if given, runs in
// the parent while the child runs (e.g. to play the board).
ChildResult run_in_child(const std::function<void()>& body,
                         const std::function<void()>& on_started = {},
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace tarvik::test
