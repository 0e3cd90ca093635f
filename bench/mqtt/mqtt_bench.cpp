// tarvik-bench-mqtt: tarvik-mqtt on loopback with the paced emulator and a
// Mosquitto of its own. Prints Markdown: set published to request on the
// wire, press to state published, the bridge's CPU and memory; a fleet of
// bridges (one per board, as on many Pis) on one broker; one bridge serving
// several boards.
//
//     tarvik-bench-mqtt [--quick] [--fleet N] [--boards N]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "broker.h"
#include "config.h"
#include "process_figures.h"
#include "test_client.h"

namespace {

using namespace tarvik::test;
using tarvik::bench::cpu_seconds;
using tarvik::bench::percentile;
using tarvik::mqtt::demo_board_table;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kServoWrite = 18;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Resident memory from the kernel's status file, in the kB it is given in. The number starts after
// the six characters of "VmRSS:"; stol skips the blanks before it and stops at the unit. Gives 0
// if the file can't be opened or has no such line.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Share of one core the processes used over `window`.
double cpu_share(const std::vector<pid_t>& pids, std::chrono::seconds window) {
    double before = 0;
    for (pid_t pid : pids) before += cpu_seconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    double after = 0;
    for (pid_t pid : pids) after += cpu_seconds(pid);
    // Divides by the time that really passed, since sleep_for may take longer than asked. Two
    // processes using 0.05 s each over 10 s give 0.01, or 1 % of a core; several busy processes
    // can add up to more than 1.
    return (after - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Pacing is on before anyone can open the board. The pointer lets callers keep many boards in a
// growing vector without moving the boards themselves.
std::unique_ptr<EmulatedBoard> paced_board(const std::string& path) {
    auto board = std::make_unique<EmulatedBoard>(path);
    board->emulator().set_pacing(true);
    return board;
}

// Measures the idle bridge first and the servo and switch traffic afterwards, so that the load
// doesn't show in the idle CPU and memory figures.
void single_bridge(bool quick) {
    TempDir dir;
    Broker broker;
    auto board = paced_board(dir.path() + "/board");
    BridgeProcess bridge(kBridge,
                         {"--broker", broker.url(), "-d", board->path(), "--name", "robot1"},
                         dir.path() + "/bridge.log");
    TestClient client(broker.port(), {"tarvik/#"});
    if (!client.wait_for("tarvik/robot1/availability", "online")) {
        std::printf("the bridge did not come online:\n%s\n", bridge.log().c_str());
        std::exit(1);
    }
    // Keeps the work of starting up out of the CPU window that follows.
    std::this_thread::sleep_for(1s);
    const double cpu = cpu_share({bridge.pid()}, quick ? 3s : 10s);
    const long rss = rss_kib(bridge.pid());

    // set published -> request on the wire
    std::vector<double> set_to_wire;
    const int sets = quick ? 40 : 300;
    for (int i = 0; i < sets; ++i) {
        // Counted before publishing, so that a write arriving at once is still seen as the new
        // one.
        const std::size_t before = board->writes_of(kServoWrite).size();
        const auto sent = Clock::now();
        // The values alternate, so that each set asks for a position other than the last.
        client.publish("tarvik/robot1/left_servo/set", i % 2 == 0 ? "1000" : "2000");
        // A write that doesn't come ends the series; the figures then cover the sets made so far,
        // and the table shows how many there were.
        if (!board->wait_for_writes(kServoWrite, before + 1)) break;
        // Uses the time noted with the write and not the time now, so that the delay in waking up
        // from the wait isn't counted.
        set_to_wire.push_back(ms(board->writes_of(kServoWrite).back().received - sent));
        // Pauses of 10 to 26 ms in turn, so that the sets don't keep step with the bridge's
        // polling.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + i % 17));
    }

    // press -> state published
    std::vector<double> press_to_state;
    const int presses = quick ? 20 : 150;
    for (int i = 0; i < presses; ++i) {
        // The wait below looks only at messages from this position on; without it the "ON" of an
        // earlier press would match at once.
        const std::size_t before = client.count();
        const auto pressed = Clock::now();
        board->emulator().press(22);
        const auto on = client.wait_for("tarvik/robot1/left_bumper", "ON", 10s, before);
        if (!on) break;
        // Read after the wait returns, so this figure includes the broker's delivery to the
        // client.
        press_to_state.push_back(ms(Clock::now() - pressed));
        // Holds the switch for 60 to 82 ms, several of its 20 ms polls, before letting go.
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + i % 23));
        const std::size_t later = client.count();
        board->emulator().release(22);
        // The release must have been published before the next press, or that press might bring no
        // new "ON" to wait for.
        if (!client.wait_for("tarvik/robot1/left_bumper", "OFF", 10s, later)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + i % 19));
    }

    std::printf(
        "## One bridge, the built-in wiring (2 switches at 20 ms, distance and 2 servos at "
        "100 ms), paced emulator\n\n");
    std::printf("| figure | value |\n|---|---|\n");
    std::printf("| set published to request on the wire, p50 / p99 (%zu sets) | %.2f / %.2f ms |\n",
                set_to_wire.size(), percentile(set_to_wire, 0.5), percentile(set_to_wire, 0.99));
    std::printf("| press to state published, p50 / p99 (%zu presses) | %.1f / %.1f ms |\n",
                press_to_state.size(), percentile(press_to_state, 0.5),
                percentile(press_to_state, 0.99));
    std::printf("| CPU of the bridge, idle board | %.2f %% of a core |\n", cpu * 100);
    std::printf("| resident memory of the bridge | %.1f MiB |\n\n",
                static_cast<double>(rss) / 1024);
}

// Goes through the messages from index `from` in order and keeps the last availability of each
// board, so a board that came online and then dropped out counts as offline. With "online" for b0
// and b1 followed by "offline" for b0, the answer is false.
bool all_online(const TestClient& client, int boards, std::size_t from) {
    std::vector<bool> online(static_cast<std::size_t>(boards), false);
    // A copy, so that the loop works on a fixed list while further messages arrive.
    const auto messages = client.messages();
    for (std::size_t i = from; i < messages.size(); ++i) {
        for (int b = 0; b < boards; ++b) {
            if (messages[i].topic == "tarvik/b" + std::to_string(b) + "/availability")
                online[static_cast<std::size_t>(b)] = messages[i].payload == "online";
        }
    }
    return std::all_of(online.begin(), online.end(), [](bool b) { return b; });
}

// Milliseconds from start until every board is online, looked up every 5 ms, which limits how fine
// the figure can be. Gives -1 after 120 s, and the tables print that as it is. The caller chooses
// start, and with it what the time includes.
double wait_all_online(const TestClient& client, int boards, std::size_t from,
                       Clock::time_point start) {
    while (!all_online(client, boards, from)) {
        if (Clock::now() - start > 120s) return -1;
        std::this_thread::sleep_for(5ms);
    }
    return ms(Clock::now() - start);
}

// Gives each board a bridge process and a configuration file of its own, then measures start-up,
// round trips, idle CPU and the return after a broker restart, in that order. The restart comes
// last because it disconnects everyone.
void fleet(int boards, bool quick) {
    TempDir dir;
    Broker broker;
    TestClient client(broker.port(), {"tarvik/#"});
    std::vector<std::unique_ptr<EmulatedBoard>> emulated;
    std::vector<std::unique_ptr<BridgeProcess>> bridges;
    std::vector<pid_t> pids;
    // Taken before the loop, so the time to all online includes creating the boards and starting
    // the bridges one after another.
    const auto start = Clock::now();
    for (int b = 0; b < boards; ++b) {
        const std::string name = "b" + std::to_string(b);
        emulated.push_back(paced_board(dir.path() + "/" + name));
        const std::string config = "[mqtt]\nbroker = \"" + broker.url() +
                                   "\"\ndiscovery = false\n\n" +
                                   demo_board_table(name, emulated.back()->path());
        bridges.push_back(std::make_unique<BridgeProcess>(
            kBridge, std::vector<std::string>{"-c", dir.write(name + ".toml", config)},
            dir.path() + "/" + name + ".log"));
        pids.push_back(bridges.back()->pid());
    }
    const double to_online = wait_all_online(client, boards, 0, start);

    std::vector<double> round_trips;
    // A fixed seed, so that each run of the benchmark picks the same boards and pauses.
    std::mt19937 random(7);
    const int sets = quick ? 50 : 400;
    for (int i = 0; i < sets; ++i) {
        const int b = static_cast<int>(random() % static_cast<unsigned>(boards));
        // Values from 600 to 2399 that don't repeat within 1800 sets, so a state with this value
        // can only answer this set. For i = 48 it is 600 + 1776 = 2376, and for i = 49 it wraps
        // round to 613.
        const std::string value = std::to_string(600 + (i * 37) % 1800);
        const std::size_t before = client.count();
        const auto sent = Clock::now();
        client.publish("tarvik/b" + std::to_string(b) + "/right_servo/set", value);
        // A set without an answer is left out and the loop goes on; the number of sets in the
        // table counts the answered ones.
        if (!client.wait_for("tarvik/b" + std::to_string(b) + "/right_servo", value, 10s, before))
            continue;
        round_trips.push_back(ms(Clock::now() - sent));
        // Off the polls' beat, as commands from people and programs are.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 97));
    }
    std::this_thread::sleep_for(1s);
    const double cpu = cpu_share(pids, quick ? 3s : 10s);

    broker.stop();
    std::this_thread::sleep_for(500ms);
    // The clock starts after the pause with the broker down, so the outage itself isn't part of
    // the figure.
    const auto restarted = Clock::now();
    broker.start();
    // A new client starts with an empty message list. The first one still holds the "online"
    // messages from before the restart, which would end the wait at once.
    TestClient after(broker.port(), {"tarvik/#"});
    const double back = wait_all_online(after, boards, 0, restarted);

    std::printf("## A fleet: %d boards, one bridge each, one broker\n\n", boards);
    std::printf("| figure | value |\n|---|---|\n");
    std::printf("| start to all %d online | %.0f ms |\n", boards, to_online);
    std::printf("| set to state round trip, p50 / p99 (%zu sets) | %.1f / %.1f ms |\n",
                round_trips.size(), percentile(round_trips, 0.5), percentile(round_trips, 0.99));
    std::printf("| broker restarted to all %d back online | %.0f ms |\n", boards, back);
    std::printf("| CPU of all %d bridges together | %.1f %% of a core |\n\n", boards, cpu * 100);
}

// The counterpart of fleet: one file with a single [mqtt] section and a table for each board. The
// boards exist before the clock starts, because the bridge needs their paths in its configuration,
// so this start-up time covers the bridge alone.
void one_bridge_many_boards(int boards, bool quick) {
    TempDir dir;
    Broker broker;
    TestClient client(broker.port(), {"tarvik/#"});
    std::vector<std::unique_ptr<EmulatedBoard>> emulated;
    std::string config = "[mqtt]\nbroker = \"" + broker.url() + "\"\n\n";
    for (int b = 0; b < boards; ++b) {
        const std::string name = "b" + std::to_string(b);
        emulated.push_back(paced_board(dir.path() + "/" + name));
        config += demo_board_table(name, emulated.back()->path());
    }
    const auto start = Clock::now();
    BridgeProcess bridge(kBridge, {"-c", dir.write("mqtt.toml", config)},
                         dir.path() + "/bridge.log");
    const double to_online = wait_all_online(client, boards, 0, start);
    std::this_thread::sleep_for(1s);
    const double cpu = cpu_share({bridge.pid()}, quick ? 3s : 10s);
    std::printf("## One bridge serving %d boards from one configuration\n\n", boards);
    std::printf("| figure | value |\n|---|---|\n");
    std::printf("| start to all %d online | %.0f ms |\n", boards, to_online);
    std::printf("| CPU of the bridge | %.1f %% of a core |\n", cpu * 100);
    std::printf("| resident memory of the bridge | %.1f MiB |\n\n",
                static_cast<double>(rss_kib(bridge.pid())) / 1024);
}

}  // namespace

// An option without its value ends in the usage message. A count that is 0, negative or not a
// number (atoi then gives 0) leaves out that section.
int main(int argc, char** argv) {
    bool quick = false;
    int fleet_size = 50;
    int boards = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--fleet" && i + 1 < argc) {
            fleet_size = std::atoi(argv[++i]);
        } else if (arg == "--boards" && i + 1 < argc) {
            boards = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: tarvik-bench-mqtt [--quick] [--fleet N] [--boards N]\n");
            return 2;
        }
    }
    // Writing to a connection the broker has closed would otherwise kill the process, and fleet
    // stops the broker while its client is connected.
    signal(SIGPIPE, SIG_IGN);
    std::printf("# tarvik-mqtt on loopback (%u cores)\n\n", std::thread::hardware_concurrency());
    single_bridge(quick);
    if (boards > 0) one_bridge_many_boards(boards, quick);
    if (fleet_size > 0) fleet(fleet_size, quick);
    return 0;
}
