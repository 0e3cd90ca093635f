// The four figures: what each runs and what it keeps.
#ifndef TARVIK_BENCH_FIGURES_H
#define TARVIK_BENCH_FIGURES_H

#include <set>
#include <string>
#include <vector>

#include "clients.h"
#include "emulated_run.h"
#include "tracing.h"

namespace tarvik::bench {

// How long the figures run. The defaults take about two and a half minutes.
struct Budget {
    long long slow_board_exchanges = 100;    // figure 1, 20 ms each
    double instant_seconds = 2;              // figure 2, per run
    double paced_seconds = 2;                // figure 3, per run
    int rounds = 3;                          // figures 2 and 3: runs per client (median kept)
    long long perf_exchanges = 10000;        // figure 4, shorter run counted by perf
    long long strace_exchanges = 1000;       // figure 4, shorter run counted by strace
    long long callgrind_exchanges = 500;     // figure 4, shorter run
    long long paced_traced_exchanges = 300;  // figure 4, shorter run, paced (0.4 s)
    // The figures to take ("1", "2", "3", "3b", "4"); the rest stay empty.
    std::set<std::string> figures = {"1", "2", "3", "3b", "4"};
    bool takes(const char* figure) const { return figures.count(figure) != 0; }
};

struct ClientRun {
    const ClientProgram* client;
    Run run;  // meaningful when client->available()
    // Exchanges per second of the slowest and the fastest round.
    double slowest = 0;
    double fastest = 0;
};

struct ClientTrace {
    const ClientProgram* client;
    TraceResult trace;
};

struct Figures {
    std::vector<ClientRun> slow_board;  // 1
    std::vector<ClientRun> instant;     // 2 (the median round of each)
    std::vector<ClientRun> paced;       // 3 (the median round of each)
    std::vector<ClientRun> trickled;    // 3b, a board writing its reply byte by byte
    std::vector<ClientTrace> costs;     // 4
    SyscallCounter syscall_counter = SyscallCounter::none;
    bool have_valgrind = false;
};

Figures take_figures(const std::vector<ClientProgram>& clients, const Budget& budget);

}  // namespace tarvik::bench

#endif
