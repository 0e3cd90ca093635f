// One client run against a fresh emulator on a fresh pseudo-terminal. The
// emulator runs on a thread of this process; the client is a process of its
// own, so the CPU it reports is its own.
#ifndef TARVIK_BENCH_EMULATED_RUN_H
#define TARVIK_BENCH_EMULATED_RUN_H

#include <chrono>
#include <string>
#include <vector>

namespace tarvik::bench {

struct BoardTiming {
    std::chrono::microseconds reply_delay{0};
    bool paced = false;     // real 115200-baud line rate
    bool trickled = false;  // paced, each byte written on its own after the one before
};

struct RunRequest {
    std::vector<std::string> command;      // the client, perhaps under strace or valgrind
    std::vector<std::string> environment;  // added for the client
    BoardTiming timing;
    long long count = 0;  // exchanges at most
    double seconds = 0;   // and at most this long
    bool quiet = false;   // drop what the client (or its tracer) says on stderr
};

struct Run {
    bool ok = false;
    std::string failure;  // why not ok
    long long exchanges = 0;
    long long wall_us = 0;
    long long client_cpu_us = 0;    // user + system
    long long emulator_cpu_us = 0;  // the emulator's thread over the whole run
    long long run_wall_us = 0;      // the whole run, start-up included
    long long wakeups = -1;         // the client's sleeps that ended; -1: not reported

    double per_second() const { return wall_us > 0 ? exchanges * 1e6 / wall_us : 0; }
    double client_cpu_per_exchange_us() const {
        return exchanges > 0 ? static_cast<double>(client_cpu_us) / exchanges : 0;
    }
    double wakeups_per_exchange() const {
        return exchanges > 0 && wakeups >= 0 ? static_cast<double>(wakeups) / exchanges : -1;
    }
    double client_core_share() const {
        return wall_us > 0 ? static_cast<double>(client_cpu_us) / wall_us : 0;
    }
};

Run run_against_emulator(const RunRequest& request);

}  // namespace tarvik::bench

#endif
