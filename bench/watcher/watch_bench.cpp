// tarvik-bench-watcher: press-to-event latency, missed presses and CPU of a
// watcher against the paced emulator (the real line's rate, 115200 baud).
//
// The emulator (this process) plays a train of presses on pin 22, each of
// the detection floor's width, released for as long between them. A child
// process opens the port and watches two switches (22 and 23, every 20 ms,
// debounce 20 ms) and the distance (every 100 ms), as a program would; it
// reports each event's time, which is compared with the press it belongs to
// (both steady clocks are the system's monotonic clock), and the CPU time it
// used while watching.
//
//     tarvik-bench-watcher [--presses N] [--width MS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"
#include "tarvik/watcher.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 20ms;
constexpr auto kDebounce = 20ms;
constexpr auto kDistanceInterval = 100ms;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child: watches until the train has ended, then writes one line per
// change of pin 22 ("v|^ NANOSECONDS") and a last line "cpu SECONDS WALL".
int watch(const std::string& port, Clock::time_point until) {
    try {
        tarvik::Board board{port};
        tarvik::Watcher watcher{board};
        watcher.add_switch(22, {kInterval, kDebounce});
        watcher.add_switch(23, {kInterval, kDebounce});
        watcher.add(tarvik::Reading::distance(16), {kDistanceInterval, 0ms, 5});
        const double cpu_before = cpu_seconds();
        const auto wall_before = Clock::now();
        watcher.start();
        tarvik::Event ev;
        std::string out;
        while (Clock::now() < until) {
            if (!watcher.next(ev, 100ms)) continue;
            if (ev.kind == tarvik::EventKind::error) {
                std::fprintf(stderr, "watch error\n");
                return 1;
            }
            if (ev.kind != tarvik::EventKind::change || ev.reading.pin() != 22) continue;
            out += (ev.value == 0 ? "v " : "^ ") +
                   std::to_string(ev.time.time_since_epoch().count()) + "\n";
        }
        watcher.stop();
        const double cpu = cpu_seconds() - cpu_before;
        const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
        std::printf("%scpu %.6f %.6f\n", out.c_str(), cpu, wall);
        for (const tarvik::ReadingStats& r : watcher.stats().readings)
            std::printf("period %s %u %.3f %.3f\n", r.reading.name(), r.reading.pin(),
                        r.achieved_period.count() / 1000.0, r.longest_period.count() / 1000.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "watch: %s\n", e.what());
        return 1;
    }
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    unsigned presses = 1000;
    long width_ms = 42;  // interval + debounce + one exchange, rounded up
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--presses") == 0)
            presses = std::strtoul(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--width") == 0) width_ms = std::strtol(argv[i + 1], nullptr, 10);
    }

    tarvik::sim::Pty pty;
    tarvik::sim::Emulator emulator(pty.release_master(), tarvik::sim::Emulator::Ownership::own);
    emulator.set_pacing(true);
    emulator.set_distance(300);
    emulator.start();

    tarvik::sim::PressTrain train;
    train.start = Clock::now() + 1s;  // after the child's initial events
    train.width = std::chrono::milliseconds(width_ms);
    train.gap = std::chrono::milliseconds(width_ms);
    train.count = presses;
    emulator.pulse(22, train);
    const Clock::time_point until = train.end() + 500ms;

    int out[2];
    if (pipe(out) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::fflush(stdout);
        const int code = watch(pty.slave_path(), until);
        std::fflush(stdout);
        _exit(code);
    }
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    emulator.stop();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the watching process failed\n");
        return 1;
    }

    // Each press is the one whose start came last before its event (a press
    // is reported within one period); its release the next "^" after it.
    const auto period = train.width + train.gap;
    std::vector<double> press_ms, release_ms;
    std::vector<unsigned> pressed(presses, 0);
    unsigned stray = 0, releases = 0;
    long open_press = -1;  // the press whose release comes next
    double cpu = 0, wall = 1;
    std::string periods;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("cpu ", 0) == 0) {
            std::sscanf(line.c_str(), "cpu %lf %lf", &cpu, &wall);
            continue;
        }
        if (line.rfind("period ", 0) == 0) {
            periods += "  " + line.substr(7) + "\n";
            continue;
        }
        const Clock::time_point at{Clock::duration(std::stoll(line.substr(2)))};
        const auto since = at - train.start;
        if (line[0] == 'v') {
            const long k = since.count() < 0 ? -1 : static_cast<long>(since / period);
            if (k < 0 || k >= static_cast<long>(presses) || open_press >= 0) {
                ++stray;
                continue;
            }
            ++pressed[k];
            open_press = k;
            press_ms.push_back(
                std::chrono::duration<double, std::milli>(since - k * period).count());
        } else {
            if (open_press < 0) {
                ++stray;
                continue;
            }
            ++releases;
            release_ms.push_back(
                std::chrono::duration<double, std::milli>(since - open_press * period - train.width)
                    .count());
            open_press = -1;
        }
    }
    unsigned missed = 0, doubled = 0;
    for (unsigned k = 0; k < presses; ++k) {
        if (pressed[k] == 0) ++missed;
        if (pressed[k] > 1) ++doubled;
    }
    if (releases < presses - missed) missed += presses - missed - releases;
    std::printf(
        "watcher against the paced emulator: switches 22 and 23 every %lld ms "
        "(debounce %lld ms), distance every %lld ms\n",
        static_cast<long long>(kInterval.count()), static_cast<long long>(kDebounce.count()),
        static_cast<long long>(kDistanceInterval.count()));
    std::printf("presses: %u of %ld ms, %ld ms apart\n", presses, width_ms, width_ms);
    std::printf("missed presses (press or release not reported): %u\n", missed);
    std::printf("presses reported more than once: %u; events out of place: %u\n", doubled, stray);
    std::printf("press-to-event latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                percentile(press_ms, 0.5), percentile(press_ms, 0.99), percentile(press_ms, 1.0));
    std::printf("release-to-event latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                percentile(release_ms, 0.5), percentile(release_ms, 0.99),
                percentile(release_ms, 1.0));
    std::printf("CPU of the watching process: %.3f s in %.1f s = %.2f %% of a core\n", cpu, wall,
                100.0 * cpu / wall);
    std::printf("achieved periods (mean, longest, ms):\n%s", periods.c_str());
    return missed == 0 ? 0 : 1;
}
