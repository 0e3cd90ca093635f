// Running a built program as a child process, with its output captured and a bound on the wait.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace reset_test {

struct ChildRun {
    bool exited = false;  // false: it did not end in time and was killed
    int exitStatus = -1;  // valid when exited normally
    std::string out;
    std::string err;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
};

// Starts `program` with `args` and the test's environment plus `extraEnv` (NAME=value entries
// override inherited ones), and waits until it ends or `timeout` has passed.
ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& extraEnv,
                  std::chrono::milliseconds timeout);

}  // namespace reset_test
