#include "emulated_run.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <exception>

#include "child_run.h"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"

namespace tarvik::bench {
namespace {

using Clock = std::chrono::steady_clock;

long long cpu_us(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto us = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// CPU of every thread of this process but the calling one: the emulator's.
long long other_threads_cpu_us() {
    return cpu_us(RUSAGE_SELF) - cpu_us(RUSAGE_THREAD);
}

bool parse_result(const std::string& line, Run& run, long long& errors) {
    long long user = 0;
    long long sys = 0;
    long long wakeups = -1;
    const int fields =
        std::sscanf(line.c_str(),
                    "exchanges=%lld errors=%lld wall_us=%lld user_us=%lld sys_us=%lld wakeups=%lld",
                    &run.exchanges, &errors, &run.wall_us, &user, &sys, &wakeups);
    if (fields < 5) return false;
    run.wakeups = fields == 6 ? wakeups : -1;
    run.client_cpu_us = user + sys;
    return true;
}

// A UART sends its bytes back to back. The emulator paces them with timed
// waits, which the kernel may end up to the thread's timer slack late (50 us
// by default): a pacing error a real line does not have. The emulator's
// thread inherits the slack of the thread that starts it, so it gets 1 ns;
// this thread, and so the clients it starts, keep theirs.
void start_with_fine_timers(sim::Emulator& emulator) {
    struct SlackRestorer {
        int saved = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        ~SlackRestorer() {
            if (saved > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved), 0, 0, 0);
        }
    } restore;
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    emulator.start();
}

}  // namespace

Run run_against_emulator(const RunRequest& request) {
    Run run;
    try {
        sim::Pty pty;
        sim::Emulator emulator(pty.release_master(), sim::Emulator::Ownership::own);
        emulator.set_reply_delay(request.timing.reply_delay);
        emulator.set_pacing(request.timing.paced);
        emulator.set_trickle(request.timing.trickled);

        std::vector<std::string> argv = request.command;
        argv.push_back(pty.slave_path());
        argv.push_back(std::to_string(request.count));
        argv.push_back(std::to_string(request.seconds));
        // Generous: start-up, tracing slow-downs and the warm-up on top.
        const auto bound =
            std::chrono::milliseconds(static_cast<long long>(request.seconds * 1000 * 3 + 60000));

        const long long emulator_before = other_threads_cpu_us();
        const auto started = Clock::now();
        start_with_fine_timers(emulator);
        const ChildResult child = run_child(argv, bound, request.quiet, request.environment);
        emulator.stop();
        run.run_wall_us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
        run.emulator_cpu_us = other_threads_cpu_us() - emulator_before;

        long long errors = 0;
        if (!child.started) {
            run.failure = "could not start " + argv.front();
        } else if (child.timed_out) {
            run.failure = "did not finish in time (killed)";
        } else if (child.exit_status != 0) {
            run.failure = "exited with status " + std::to_string(child.exit_status);
        } else if (!parse_result(child.out, run, errors)) {
            run.failure = "printed no result line";
        } else if (errors != 0) {
            run.failure = std::to_string(errors) + " wrong replies";
        } else if (emulator.request_count() != static_cast<std::size_t>(run.exchanges) + 1) {
            // The client's own count must match what reached the board.
            run.failure = "the board saw " + std::to_string(emulator.request_count()) +
                          " requests for " + std::to_string(run.exchanges + 1) + " exchanges";
        } else {
            run.ok = true;
        }
    } catch (const std::exception& error) {
        run.failure = error.what();
    }
    return run;
}

}  // namespace tarvik::bench
