// tarvik-bench: measures this library against other ways of doing the same
// exchange with the board, and prints the figures as Markdown.
//
//     tarvik-bench [--quick] [--python PATH] [--command TEXT]
//
// Progress goes to standard error, the report to standard output.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "clients.h"
#include "figures.h"
#include "machine.h"
#include "report.h"

namespace {

void usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--quick] [--python PATH] [--command TEXT]\n"
                 "  --quick         short runs (a rough check that everything works)\n"
                 "  --python PATH   interpreter for the pyserial client (default: python3)\n"
                 "  --command TEXT  the command the report names as reproducing it\n",
                 self);
}

tarvik::bench::Budget quick_budget() {
    tarvik::bench::Budget budget;
    budget.slow_board_exchanges = 20;
    budget.instant_seconds = 0.3;
    budget.rounds = 1;
    budget.paced_seconds = 0.3;
    budget.perf_exchanges = 1000;
    budget.strace_exchanges = 100;
    budget.callgrind_exchanges = 50;
    budget.paced_traced_exchanges = 60;
    return budget;
}

}  // namespace

int main(int argc, char** argv) {
    tarvik::bench::Budget budget;
    std::string python = "python3";
    std::string command = "bash scripts/bench.sh";
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--quick") == 0) {
            budget = quick_budget();
        } else if (std::strcmp(argv[i], "--python") == 0 && has_value) {
            python = argv[++i];
        } else if (std::strcmp(argv[i], "--command") == 0 && has_value) {
            command = argv[++i];
        } else {
            usage(argv[0]);
            return 2;
        }
    }

    const auto clients = tarvik::bench::find_clients(python);
    for (const auto& client : clients)
        if (!client.available())
            std::fprintf(stderr, "%s: %s\n", client.name.c_str(), client.missing.c_str());
    const auto figures = tarvik::bench::take_figures(clients, budget);
    const std::string report =
        tarvik::bench::markdown_report(figures, tarvik::bench::this_machine(), command);
    std::fputs(report.c_str(), stdout);
    return 0;
}
