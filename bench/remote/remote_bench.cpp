// tarvik-bench-remote: remote boards (Board("mqtt://...")) on loopback, with
// the paced emulator, tarvik-mqtt and a Mosquitto of its own, against a Board
// on the port itself. Prints Markdown: time per exchange (p50, p99), four
// remote clients at once against one direct client, CPU per exchange in the
// client and in the bridge.
//
//     tarvik-bench-remote [--quick]
//
// Each client runs in a process of its own (this program, started again as
// `tarvik-bench-remote --client DEVICE COUNT OUT`), so that its CPU is its
// own and not the emulator's; `--idle DEVICE SECONDS OUT` leaves one idle.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "broker.h"
#include "process_figures.h"
#include "tarvik/board.hpp"
#include "tarvik/remote.hpp"
#include "test_client.h"

namespace {

using namespace tarvik::test;
using tarvik::bench::cpu_seconds;
using tarvik::bench::percentile;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The system clock, because rate compares starts and ends taken in different processes, and the
// epoch of Clock is not specified. Single exchanges are timed with Clock, which never jumps.
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The client: COUNT readings of pin 22; writes "start end cpu" (wall clock and
// CPU seconds) and then each exchange's time in ms, one a line.
int client(const std::string& device, int count, const std::string& out) {
    try {
        tarvik::Board board(device);
        board.digital_read(22);  // connected and warm
        std::vector<double> times;
        // Makes room beforehand, so that the vector doesn't reallocate between timed exchanges.
        times.reserve(static_cast<std::size_t>(count));
        rusage before{};
        // RUSAGE_SELF adds up all threads of the process, so work done by a network thread is
        // counted too. Taken after the first reading, it leaves out the cost of connecting.
        getrusage(RUSAGE_SELF, &before);
        const double start = wall_seconds();
        for (int i = 0; i < count; ++i) {
            const auto began = Clock::now();
            board.digital_read(22);
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        }
        const double end = wall_seconds();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        // User and system time together, each as the difference from before the loop.
        const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                           seconds(after.ru_stime) - seconds(before.ru_stime);
        std::ofstream file(out);
        // 17 digits bring a double back unchanged. With the default of 6, seconds since the epoch
        // would be rounded so far that start and end look the same.
        file.precision(17);
        file << start << " " << end << " " << cpu << "\n";
        for (const double t : times) file << t << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client: %s\n", error.what());
        return 1;
    }
}

// An open Board left idle for `seconds`: writes the CPU seconds it used meanwhile
// (its network thread serving the keepalive).
int idle(const std::string& device, int seconds, const std::string& out) {
    try {
        tarvik::Board board(device);
        board.digital_read(22);
        // Taken after the first reading, so that connecting isn't counted as idle time.
        const double before = cpu_seconds(getpid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::ofstream(out) << cpu_seconds(getpid()) - before << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "idle client: %s\n", error.what());
        return 1;
    }
}

// What one client process wrote to its file: start and end in wall clock seconds, cpu in seconds,
// and times in milliseconds, one per exchange.
struct ClientRun {
    double start = 0, end = 0, cpu = 0;
    std::vector<double> times;
};

// readlink adds no terminating zero, so the length it returns sets the end of the string. If the
// link can't be read, the plain program name is used.
std::string self_path() {
    char path[4096] = {};
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : "tarvik-bench-remote";
}

// `clients` client processes at once on `device`, `count` exchanges each.
std::vector<ClientRun> run_clients(const TempDir& dir, const std::string& device, int clients,
                                   int count) {
    std::vector<pid_t> pids;
    std::vector<std::string> outs;
    // Starts all the clients before waiting for the first; waiting in this loop would run them one
    // after another.
    for (int c = 0; c < clients; ++c) {
        // The names are the same in each call, so the results are read into memory before the next
        // call writes to these files.
        outs.push_back(dir.path() + "/client" + std::to_string(c) + ".txt");
        pids.push_back(spawn({self_path(), "--client", device, std::to_string(count), outs.back()},
                             dir.path() + "/clients.log"));
    }
    std::vector<ClientRun> runs;
    for (std::size_t c = 0; c < pids.size(); ++c) {
        int status = 0;
        // The client writes its file at the very end, so it is complete only once the process has
        // ended.
        waitpid(pids[c], &status, 0);
        std::ifstream in(outs[c]);
        ClientRun run;
        // Without the three numbers of the first line there is nothing to report: prints the log
        // that the clients share and ends the program.
        if (!(in >> run.start >> run.end >> run.cpu)) {
            std::ifstream log(dir.path() + "/clients.log");
            std::printf("a client failed:\n%s\n", std::string((std::istreambuf_iterator<char>(log)),
                                                              std::istreambuf_iterator<char>())
                                                      .c_str());
            std::exit(1);
        }
        for (double t; in >> t;) run.times.push_back(t);
        runs.push_back(std::move(run));
    }
    return runs;
}

// Exchanges per second of runs side by side: all of them over the span from
// the first start to the last end.
double rate(const std::vector<ClientRun>& runs) {
    // Needs at least one run. Two runs of 500 exchanges, from 10.0 to 12.0 s and from 10.5 to 12.5
    // s, give 1000 / 2.5 = 400 per second; clients that start late therefore lower the rate.
    double first = runs.front().start, last = runs.front().end;
    std::size_t total = 0;
    for (const ClientRun& run : runs) {
        first = std::min(first, run.start);
        last = std::max(last, run.end);
        total += run.times.size();
    }
    return static_cast<double>(total) / (last - first);
}

// Measures the remote clients while the bridge holds the board, then the direct client once the
// bridge is gone, and prints both in one table.
void bench(bool quick) {
    const int count = quick ? 500 : 5000;
    TempDir dir;
    // Points the configuration directory at the empty temporary one and drops the login variables,
    // so that the user's own settings don't reach the clients. This must come before any process
    // starts, as a child gets its environment then.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    unsetenv("TARVIK_MQTT_USERNAME");
    unsetenv("TARVIK_MQTT_PASSWORD_FILE");
    Broker broker;
    EmulatedBoard board(dir.path() + "/board");
    board.emulator().set_pacing(true);
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/robot1";

    const int idle_seconds = quick ? 3 : 20;
    // Stays at -1 if the idle client's file can't be opened, which shows as a negative share in
    // the table.
    double idle_cpu = -1;
    std::vector<ClientRun> remote_one, remote_four;
    double bridge_cpu_per_exchange = 0;
    {
        BridgeProcess bridge(
            kBridge,
            {"-c", dir.write("mqtt.toml", bridge_config(broker.url(), board.path(), "",
                                                        "remote = true\n", "\n"))},
            dir.path() + "/bridge.log");
        TestClient watcher(broker.port(), {"tarvik/#"});
        // The clients may start only when the bridge serves the board; otherwise their first
        // reading would have nobody to answer it.
        if (!watcher.wait_for("tarvik/robot1/availability", "online")) {
            std::printf("the bridge did not come online:\n%s\n", bridge.log().c_str());
            std::exit(1);
        }
        const double bridge_before = cpu_seconds(bridge.pid());
        remote_one = run_clients(dir, url, 1, count);
        // One more than count, because each client makes an untimed reading first and the bridge
        // serves that one too: 501 exchanges in a quick run.
        bridge_cpu_per_exchange = (cpu_seconds(bridge.pid()) - bridge_before) / (count + 1);
        remote_four = run_clients(dir, url, 4, count);
        const std::string out = dir.path() + "/idle.txt";
        const pid_t pid = spawn({self_path(), "--idle", url, std::to_string(idle_seconds), out},
                                dir.path() + "/clients.log");
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream(out) >> idle_cpu;
    }
    // The block above has ended and taken the bridge with it, so this client has the board's port
    // to itself.
    const std::vector<ClientRun> direct = run_clients(dir, board.path(), 1, count);

    // The times of all four clients in one list, so that the percentiles cover every exchange and
    // not an average of four percentiles.
    std::vector<double> four_times;
    for (const ClientRun& run : remote_four)
        four_times.insert(four_times.end(), run.times.begin(), run.times.end());
    const double direct_rate = rate(direct);
    const double four_rate = rate(remote_four);
    const auto p = [](const std::vector<double>& times, double q) { return percentile(times, q); };
    std::printf("## Remote boards: digitalRead(22), paced emulator, %d exchanges per client\n\n",
                count);
    std::printf("| figure | value | goal |\n|---|---|---|\n");
    std::printf("| direct Board, per exchange p50 / p99 | %.3f / %.3f ms | |\n",
                p(direct[0].times, 0.5), p(direct[0].times, 0.99));
    std::printf("| remote Board, per exchange p50 / p99 | %.3f / %.3f ms | |\n",
                p(remote_one[0].times, 0.5), p(remote_one[0].times, 0.99));
    // The difference between two medians from separate runs, not a median of paired differences.
    std::printf("| added by the broker and the bridge, p50 | %.3f ms | <= 1 ms |\n",
                p(remote_one[0].times, 0.5) - p(direct[0].times, 0.5));
    std::printf("| one direct client | %.0f exchanges/s | |\n", direct_rate);
    // The percentage compares the four together with the one direct client: 1800 exchanges/s
    // against 2000 is 90 %.
    std::printf(
        "| four remote clients at once, together | %.0f exchanges/s (%.0f %%), p50 / p99 "
        "%.2f / %.2f ms | >= 90 %% |\n",
        four_rate, 100 * four_rate / direct_rate, p(four_times, 0.5), p(four_times, 0.99));
    // Divided by count alone, as the clients' CPU figure starts after the untimed reading. 0.25 s
    // over 5000 exchanges is 50 us.
    std::printf("| CPU per exchange, remote client | %.1f us (direct client: %.1f us) | |\n",
                1e6 * remote_one[0].cpu / count, 1e6 * direct[0].cpu / count);
    std::printf("| CPU per exchange, bridge | %.1f us | |\n", 1e6 * bridge_cpu_per_exchange);
    // 0.01 s of CPU over 20 s idle, for example, is 0.05 % of a core.
    std::printf("| CPU of an open remote Board left idle %d s | %.3f %% of a core | |\n\n",
                idle_seconds, 100 * idle_cpu / idle_seconds);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before a Board is opened by URL. The client processes run this same main, so they
    // register the schemes for themselves.
    tarvik::register_remote_schemes();
    // The two inner modes are recognised only with all their arguments, five with the program
    // name, and return before any benchmark output is printed.
    if (argc == 5 && std::string(argv[1]) == "--client")
        return client(argv[2], std::atoi(argv[3]), argv[4]);
    if (argc == 5 && std::string(argv[1]) == "--idle")
        return idle(argv[2], std::atoi(argv[3]), argv[4]);
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick") {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: tarvik-bench-remote [--quick]\n");
            return 2;
        }
    }
    std::printf("# Remote boards on loopback (%u cores)\n\n", std::thread::hardware_concurrency());
    bench(quick);
    return 0;
}
