// The machine a table was taken on, as its header shows it.
#ifndef TARVIK_BENCH_MACHINE_H
#define TARVIK_BENCH_MACHINE_H

#include <string>

namespace tarvik::bench {

struct Machine {
    std::string cpu;     // model name
    long cores = 0;      // online
    std::string kernel;  // release and machine
    std::string compiler;
    std::string load;  // the load averages over 1, 5 and 15 minutes, as the report is written
};

Machine this_machine();

}  // namespace tarvik::bench

#endif
