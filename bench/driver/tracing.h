// Per-exchange costs that need a tracer: system calls (strace -c) and
// instructions (callgrind). Each is taken from two runs of different
// lengths, so the cost of starting up and opening the port cancels out.
#ifndef TARVIK_BENCH_TRACING_H
#define TARVIK_BENCH_TRACING_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients.h"
#include "emulated_run.h"

namespace tarvik::bench {

struct SyscallCost {
    double total = 0;
    std::map<std::string, double> by_name;  // per exchange
};

struct TraceResult {
    std::optional<SyscallCost> syscalls;           // board answering at once
    std::optional<SyscallCost> paced_syscalls;     // emulator pacing at 115200 baud
    std::optional<SyscallCost> trickled_syscalls;  // a board writing its reply byte by byte
    std::optional<double> instructions;
    std::string syscalls_note;  // why there is no figure
    std::string paced_syscalls_note;
    std::string trickled_syscalls_note;
    std::string instructions_note;
};

bool have_program(const std::string& name);

// perf counts system calls in the kernel, at full speed; strace slows the
// client down, so that it waits less and finds more already there.
enum class SyscallCounter { perf, strace, none };
SyscallCounter find_syscall_counter();

// Each argument: the client command; the count of the shorter run (the
// longer one does three times as many). System calls are counted with the
// board timing given; instructions with a board that answers at once.
std::optional<SyscallCost> syscalls_per_exchange(const ClientProgram& client,
                                                 SyscallCounter counter, BoardTiming timing,
                                                 long long count, std::string& note);
std::optional<double> instructions_per_exchange(const ClientProgram& client, long long count,
                                                std::string& note);

}  // namespace tarvik::bench

#endif
