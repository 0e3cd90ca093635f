// What one `tarvik read 22` costs from the shell: start-up, opening the port,
// one exchange with a board that answers at once, closing and exit, as wall
// time from spawn to reaped. The board is the emulator on a pseudo-terminal
// in this process, without pacing, so the figure is the tool's own cost.
// Spawning /bin/true the same way gives the floor any program pays.
//
//     tarvik-bench-tool [RUNS]      (default 500)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of one run of argv in microseconds; exits on a failed run.
double run_once(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

struct Figures {
    double median, p90, max;
};

Figures measure(const std::vector<std::string>& argv, int runs) {
    for (int i = 0; i < 20; ++i) run_once(argv);  // warm the caches
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(run_once(argv));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10], times.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    tarvik::sim::Pty pty;
    tarvik::sim::Emulator emulator(pty.release_master(), tarvik::sim::Emulator::Ownership::own);
    // Every run is a new client of a line nobody else holds open: the
    // emulator sees it hang up after each run and must answer the next
    // client's first request at once.
    emulator.start();

    const Figures tool = measure({TARVIK_TOOL, "-d", pty.slave_path(), "read", "22"}, runs);
    const Figures floor = measure({"/bin/true"}, runs);
    emulator.stop();

    std::printf("| command | runs | median | 90th percentile | slowest |\n");
    std::printf("| --- | --- | --- | --- | --- |\n");
    std::printf("| tarvik read 22 | %d | %.2f ms | %.2f ms | %.2f ms |\n", runs, tool.median / 1000,
                tool.p90 / 1000, tool.max / 1000);
    std::printf("| /bin/true (start-up floor) | %d | %.2f ms | %.2f ms | %.2f ms |\n", runs,
                floor.median / 1000, floor.p90 / 1000, floor.max / 1000);
    std::printf("\nGoal: tarvik read 22 at most 5 ms: %s (median %.2f ms).\n",
                tool.median <= 5000 ? "met" : "missed", tool.median / 1000);
    return 0;
}
