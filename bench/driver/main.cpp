// tarvik-bench: measures this library against other ways of doing the same
// exchange with the board, and prints the figures as Markdown.
//
//     tarvik-bench [--quick] [--figures LIST] [--rounds N] [--python PATH] [--command TEXT]
//
// Progress goes to standard error, the report to standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "clients.h"
#include "figures.h"
#include "machine.h"
#include "report.h"

namespace {

void usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--quick] [--figures LIST] [--rounds N] [--python PATH] "
                 "[--command TEXT]\n"
                 "  --quick         short runs (a rough check that everything works)\n"
                 "  --figures LIST  only these figures, e.g. 2,3,3b (default: 1,2,3,3b,4)\n"
                 "  --rounds N      runs per client of figures 2, 3 and 3b (default: 3)\n"
                 "  --python PATH   interpreter for the pyserial client (default: python3)\n"
                 "  --command TEXT  the command the report names as reproducing it\n",
                 self);
}

// Leaves the set of figures at its default; main applies --figures and --rounds on top of this.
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

// "2,3,3b" -> {"2", "3", "3b"}; false for a name that is no figure.
bool parse_figures(const std::string& list, std::set<std::string>& figures) {
    // Cleared first, so a false return can leave a partly filled set behind; main exits in that
    // case.
    figures.clear();
    std::size_t from = 0;
    for (;;) {
        // For "2,3b" the first pass takes "2" and moves on to index 2. The second finds no comma,
        // and substr stops at the end of the list, giving "3b". An empty name, as in "2,,3" or
        // "2,", is refused.
        const std::size_t comma = list.find(',', from);
        const std::string name = list.substr(from, comma - from);
        if (name != "1" && name != "2" && name != "3" && name != "3b" && name != "4") return false;
        figures.insert(name);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    tarvik::bench::Budget budget;
    std::string python = "python3";
    std::string command = "bash scripts/bench.sh";
    std::string chosen;
    // Zero means that --rounds was not given. This and chosen are applied after the loop because
    // --quick replaces the whole budget, so the options work in either order.
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        // An option that lacks its value matches none of the branches below and ends in the usage
        // message.
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--quick") == 0) {
            budget = quick_budget();
        } else if (std::strcmp(argv[i], "--figures") == 0 && has_value) {
            chosen = argv[++i];
        } else if (std::strcmp(argv[i], "--rounds") == 0 && has_value) {
            // atoi gives 0 for text that does not start with a number, which the next check
            // refuses.
            rounds = std::atoi(argv[++i]);
            if (rounds < 1) {
                usage(argv[0]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--python") == 0 && has_value) {
            python = argv[++i];
        } else if (std::strcmp(argv[i], "--command") == 0 && has_value) {
            command = argv[++i];
        } else {
            usage(argv[0]);
            return 2;
        }
    }

    if (!chosen.empty() && !parse_figures(chosen, budget.figures)) {
        usage(argv[0]);
        return 2;
    }
    if (rounds > 0) budget.rounds = rounds;

    // The figures point into this vector, so it must outlive the call to markdown_report.
    // Unavailable clients stay in it and get a row with their reason.
    const auto clients = tarvik::bench::find_clients(python);
    for (const auto& client : clients)
        if (!client.available())
            std::fprintf(stderr, "%s: %s\n", client.name.c_str(), client.missing.c_str());
    const auto figures = tarvik::bench::take_figures(clients, budget);
    // this_machine is called after the figures are taken, so the load average is the one at that
    // moment.
    const std::string report =
        tarvik::bench::markdown_report(figures, tarvik::bench::this_machine(), command);
    std::fputs(report.c_str(), stdout);
    // Missed goals and failed clients show in the report, not in the exit status.
    return 0;
}
