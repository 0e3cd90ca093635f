// Starting a program and collecting what it printed, with a bound on how
// long it may take: a benchmark run always ends by itself.
#ifndef TARVIK_BENCH_CHILD_RUN_H
#define TARVIK_BENCH_CHILD_RUN_H

#include <chrono>
#include <string>
#include <vector>

namespace tarvik::bench {

struct ChildResult {
    bool started = false;    // false: the program could not be started
    bool timed_out = false;  // killed when the bound passed
    int exit_status = -1;    // exit status, or -1 when it ended on a signal
    std::string out;         // its standard output
};

// Runs argv[0] (looked up in PATH) with standard output captured and
// standard input from /dev/null; standard error is shared with ours unless
// quiet is set (then it goes to /dev/null). `environment` ("NAME=value")
// is added to ours. Kills it after `bound`.
ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds bound,
                      bool quiet = false, const std::vector<std::string>& environment = {});

}  // namespace tarvik::bench

#endif
