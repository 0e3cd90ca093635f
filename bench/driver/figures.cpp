/*
 * Runs the client programs against the emulated board under different timings and gathers the
 * numbers that the report prints. take_figures drives it: it first looks for the tracing tools,
 * then takes the figures named in the budget one after another. Figures 1 to 3b go through
 * measure, which turns one client and one timing into a ClientRun; figure 4 counts system calls
 * and instructions instead. The results hold pointers into the caller's client list, so that list
 * has to stay alive and unchanged for as long as they are used.
 */
#include "figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tarvik::bench {
namespace {

// The distance sensor's echo is about this long.
constexpr auto kSlowBoardDelay = std::chrono::milliseconds(20);
// Figure 3's board, evenly paced, and 3b's, writing its reply byte by byte.
constexpr BoardTiming kPaced{std::chrono::microseconds(0), true, false};
constexpr BoardTiming kTrickled{std::chrono::microseconds(0), true, true};

void progress(const char* figure, const ClientProgram& client) {
    std::fprintf(stderr, "  %s: %s...\n", figure, client.name.c_str());
}

// An unavailable client still yields an entry, with an empty Run, so that the report can print a
// row with the reason. A run is given both a count and a time limit; slow_board relies on the
// count, median_of_rounds on the time.
ClientRun measure(const ClientProgram& client, BoardTiming timing, long long count,
                  double seconds) {
    if (!client.available()) return {&client, {}, 0, 0};
    return {&client,
            run_against_emulator({client.command, client.environment, timing, count, seconds})};
}

std::vector<ClientRun> slow_board(const std::vector<ClientProgram>& clients, const Budget& budget) {
    std::vector<ClientRun> runs;
    // With the default 100 exchanges the limit below comes to 100 * 0.02 * 3 + 5 = 11 s, against
    // about 2 s of board delay. The 0.02 there is kSlowBoardDelay in seconds, so the two have to
    // change together.
    const BoardTiming timing{kSlowBoardDelay, false};
    // Bounded by count; the time limit is only a safety net.
    const double seconds = budget.slow_board_exchanges * 0.02 * 3 + 5;
    // The report's goal lines for this figure compare library and board with spinning; without
    // spinning in the list neither line is printed.
    for (const ClientKind kind :
         {ClientKind::library, ClientKind::board, ClientKind::bytewise, ClientKind::spinning}) {
        const ClientProgram& program = client(clients, kind);
        progress("CPU while the board takes 20 ms", program);
        runs.push_back(measure(program, timing, budget.slow_board_exchanges, seconds));
    }
    return runs;
}

// Rounds go over all clients in turn, so that a slow spell of the machine
// falls on all of them alike; each client keeps its median round.
std::vector<ClientRun> median_of_rounds(const std::vector<ClientProgram>& clients,
                                        const char* figure, BoardTiming timing, double seconds,
                                        int round_count) {
    // Indexed by client first and round second, so rounds[i] belongs to clients[i] and the medians
    // come out in the clients' order.
    std::vector<std::vector<ClientRun>> rounds(clients.size());
    for (int round = 0; round < round_count; ++round) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (round == 0) progress(figure, clients[i]);
            // The count of 2^40 is far beyond what a run of a few seconds can reach, so the time
            // limit ends it.
            rounds[i].push_back(measure(clients[i], timing, 1LL << 40, seconds));
        }
    }
    std::vector<ClientRun> medians;
    for (auto& runs : rounds) {
        // One failed round decides for the whole client: that run is kept in place of a median, so
        // the failure reaches the report. Unavailable clients are exempt, as they were never
        // started.
        const auto failed = std::find_if(runs.begin(), runs.end(), [](const ClientRun& r) {
            return r.client->available() && !r.run.ok;
        });
        if (failed != runs.end()) {
            medians.push_back(*failed);
            continue;
        }
        std::sort(runs.begin(), runs.end(), [](const ClientRun& a, const ClientRun& b) {
            return a.run.per_second() < b.run.per_second();
        });
        // Three rounds give index 1, the middle one; four give index 2, the upper of the two
        // middle ones. round_count must be at least 1, or there is no run to pick.
        ClientRun median = runs[runs.size() / 2];
        median.slowest = runs.front().run.per_second();
        median.fastest = runs.back().run.per_second();
        medians.push_back(median);
    }
    return medians;
}

std::vector<ClientTrace> costs(const std::vector<ClientProgram>& clients, const Budget& budget,
                               SyscallCounter counter, bool have_valgrind) {
    std::vector<ClientTrace> traces;
    for (const auto& program : clients) {
        ClientTrace entry{&program, {}};
        // A reference into entry, so entry may be pushed only once its trace is filled in;
        // push_back stores a copy.
        TraceResult& trace = entry.trace;
        if (!program.available()) {
            traces.push_back(entry);
            continue;
        }
        progress("system calls and instructions", program);
        // The empty timing is the instant board. The run length follows the counter, since strace
        // slows a client far more than perf does: 1,000 exchanges instead of 10,000 by default.
        trace.syscalls = syscalls_per_exchange(
            program, counter, {},
            counter == SyscallCounter::perf ? budget.perf_exchanges : budget.strace_exchanges,
            trace.syscalls_note);
        trace.paced_syscalls = syscalls_per_exchange(
            program, counter, kPaced, budget.paced_traced_exchanges, trace.paced_syscalls_note);
        trace.trickled_syscalls =
            syscalls_per_exchange(program, counter, kTrickled, budget.paced_traced_exchanges,
                                  trace.trickled_syscalls_note);
        if (!program.native) {
            trace.instructions_note = "interpreter; not measured";
        } else if (have_valgrind) {
            trace.instructions = instructions_per_exchange(program, budget.callgrind_exchanges,
                                                           trace.instructions_note);
        } else {
            trace.instructions_note = "valgrind not installed";
        }
        traces.push_back(entry);
    }
    return traces;
}

}  // namespace

Figures take_figures(const std::vector<ClientProgram>& clients, const Budget& budget) {
    Figures figures;
    figures.syscall_counter = find_syscall_counter();
    figures.have_valgrind = have_program("valgrind");
    // A figure that is not taken leaves its vector empty, and markdown_report goes by that to
    // leave the section out.
    if (budget.takes("1")) {
        std::fprintf(stderr, "Figure 1 of 4\n");
        figures.slow_board = slow_board(clients, budget);
    }
    if (budget.takes("2")) {
        std::fprintf(stderr, "Figure 2 of 4 (%d rounds)\n", budget.rounds);
        figures.instant = median_of_rounds(clients, "exchanges per second, instant board", {},
                                           budget.instant_seconds, budget.rounds);
    }
    if (budget.takes("3")) {
        std::fprintf(stderr, "Figure 3 of 4 (%d rounds)\n", budget.rounds);
        figures.paced = median_of_rounds(clients, "paced at 115200 baud", kPaced,
                                         budget.paced_seconds, budget.rounds);
    }
    if (budget.takes("3b")) {
        std::fprintf(stderr, "Figure 3b of 4 (%d rounds)\n", budget.rounds);
        figures.trickled = median_of_rounds(clients, "trickled at 115200 baud", kTrickled,
                                            budget.paced_seconds, budget.rounds);
    }
    if (budget.takes("4")) {
        std::fprintf(stderr, "Figure 4 of 4\n");
        figures.costs = costs(clients, budget, figures.syscall_counter, figures.have_valgrind);
    }
    return figures;
}

}  // namespace tarvik::bench
