// The figures as one Markdown table per figure, with the machine, the
// command that reproduces them and whether each goal was met.
#ifndef TARVIK_BENCH_REPORT_H
#define TARVIK_BENCH_REPORT_H

#include <string>

#include "figures.h"
#include "machine.h"

namespace tarvik::bench {

std::string markdown_report(const Figures& figures, const Machine& machine,
                            const std::string& command);

}  // namespace tarvik::bench

#endif
