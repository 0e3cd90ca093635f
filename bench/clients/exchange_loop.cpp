/*
 * Times a client through its two callbacks, taking wall time from the monotonic clock and CPU time
 * and context switches from getrusage. The port is opened and one exchange checked before the
 * first readings, so start-up costs stay out of the differences printed. Wrong replies inside the
 * loop are counted and do not stop it.
 */
#include "exchange_loop.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace tarvik::bench {
namespace {

long long monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

long long as_us(const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

bool parse_positive(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    // Rejects text with no number in it, trailing characters as in "5x", and zero, negative or NaN
    // values.
    return end != text && *end == '\0' && value > 0;
}

}  // namespace

int run_exchange_loop(int argc, char** argv, const Client& client) {
    double count = 0;
    double seconds = 0;
    if (argc != 4 || !parse_positive(argv[2], count) || !parse_positive(argv[3], seconds)) {
        std::fprintf(stderr, "usage: %s DEVICE COUNT SECONDS\n", argc > 0 ? argv[0] : "client");
        return 2;
    }
    if (!client.open(argv[1])) return 1;
    if (!client.exchange()) {
        std::fprintf(stderr, "%s: the warm-up exchange got a wrong reply\n", argv[0]);
        return 1;
    }

    // COUNT is parsed as a double, so "1e6" works and 2.5 becomes 2.
    const long long limit = static_cast<long long>(count);
    const long long stop_at = monotonic_us() + static_cast<long long>(seconds * 1e6);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const long long started = monotonic_us();
    long long done = 0;
    long long errors = 0;
    long long now = started;
    // The time is checked between exchanges, so one that has begun is finished and wall_us can
    // exceed SECONDS.
    while (done < limit && now < stop_at) {
        if (!client.exchange()) ++errors;
        ++done;
        now = monotonic_us();
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    std::printf("exchanges=%lld errors=%lld wall_us=%lld user_us=%lld sys_us=%lld wakeups=%ld\n",
                done, errors, now - started, as_us(after.ru_utime) - as_us(before.ru_utime),
                as_us(after.ru_stime) - as_us(before.ru_stime), after.ru_nvcsw - before.ru_nvcsw);
    std::fflush(stdout);
    return 0;
}

}  // namespace tarvik::bench
