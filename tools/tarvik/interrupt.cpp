/*
 * Records SIGINT or SIGTERM in a file-wide flag while an InterruptScope lives, so that waits can
 * end early. The handler stores the signal's number, which the sleep and the wait hook test
 * against 0. The saved handlers are file-wide too, so scopes must not overlap: a second would save
 * the first one's handler over the original.
 */
#include "interrupt.h"

#include <signal.h>
#include <time.h>

#include <cerrno>

namespace tarvik::tool {
namespace {

volatile sig_atomic_t g_interrupted = 0;
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

void on_signal(int signal_number) {
    g_interrupted = signal_number;
}

}  // namespace

InterruptScope::InterruptScope() {
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &g_previous_int);
    sigaction(SIGTERM, &action, &g_previous_term);
}

InterruptScope::~InterruptScope() {
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
}

bool InterruptScope::interrupted() const {
    return g_interrupted != 0;
}

int InterruptScope::signal_number() const {
    return static_cast<int>(g_interrupted);
}

// The hook captures nothing, so it does not depend on the scope object's lifetime; true means keep
// waiting.
tarvik::WaitHook InterruptScope::wait_hook() const {
    return [](std::chrono::milliseconds) { return g_interrupted == 0; };
}

void InterruptScope::sleep_until(std::chrono::steady_clock::time_point until) const {
    // steady_clock is CLOCK_MONOTONIC.
    const auto since_epoch = until.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(seconds.count());
    // tv_nsec must stay below one second: 2.5 s splits into 2 and 500000000.
    deadline.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    while (!interrupted()) {
        const int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        // The deadline is absolute, so going round again after another signal does not lengthen
        // the sleep.
        if (result != EINTR) break;
    }
}

}  // namespace tarvik::tool
