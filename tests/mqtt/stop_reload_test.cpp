// Stop and reload at any moment: while the broker connection is still being
// made, while the configuration is still being read, and with requests
// queued; a reload that keeps a board keeps serving it.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_test_base.h"
#include "durations.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

// A loopback port whose listener takes no more connections: a client's TCP
// handshake stays pending, as with a broker that is slow to answer.
class StalledListener {
  public:
    StalledListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::system_error(errno, std::generic_category(), "listener");
        port_ = ntohs(address.sin_port);
        // The accept queue fills up; later handshakes are left pending.
        for (;;) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd done{fd, POLLOUT, 0};
            if (poll(&done, 1, 300) == 0) break;
        }
    }
    ~StalledListener() {
        for (const int fd : fillers_) close(fd);
        close(listener_);
    }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// Waits until the bridge blocks SIGHUP, its first step: a signal before
// that (while the dynamic loader is still at work) ends any program. Any of
// its threads shows it: the main thread's mask is open while it waits in
// sigtimedwait(). Under qemu-user the kernel shows the emulator's masks, not
// the program's: there its first log line, written in main with the signals
// blocked long before, says it (the rows share the log, and each bridge
// before this one said it stopped).
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

bool running_main(BridgeProcess& bridge) {
    const auto give_up = std::chrono::steady_clock::now() + hang_bound(1s);
#if defined(TARVIK_TESTS_UNDER_EMULATOR) && TARVIK_TESTS_UNDER_EMULATOR
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string log = bridge.log();
        if (count_of(log, "started (") > count_of(log, "stopping (")) return true;
        std::this_thread::sleep_for(1ms);
    }
#else
    const std::string tasks = "/proc/" + std::to_string(bridge.pid()) + "/task";
    while (std::chrono::steady_clock::now() < give_up) {
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            std::ifstream in(task.path() / "status");
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("SigBlk:", 0) != 0) continue;
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                if (mask & (1ULL << (SIGHUP - 1))) return true;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
#endif
    return false;
}

// Each row: the signals sent, in order; a HUP is followed only once its
// reload is done.
struct SignalCase {
    const char* name;
    std::vector<int> signals;
};

const std::vector<SignalCase> kSignalCases = {
    {"TERM", {SIGTERM}},
    {"INT", {SIGINT}},
    {"HUP then TERM", {SIGHUP, SIGTERM}},
    {"six HUPs then TERM", {SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGHUP, SIGTERM}},
};

// Sends the row's signals, each HUP after `change` (so that the reload has
// something to do); true once the bridge ended with status 0.
::testing::AssertionResult stops_cleanly(BridgeProcess& bridge, const SignalCase& c,
                                         const std::function<void(int)>& change) {
    // The log file is shared by the rows: only this run's lines count.
    const auto reloaded = [&bridge] { return count_of(bridge.log(), "reloaded"); };
    const std::size_t before = reloaded();
    std::size_t reloads = 0;
    for (const int sig : c.signals) {
        if (sig == SIGHUP) change(static_cast<int>(reloads));
        bridge.signal(sig);
        if (sig != SIGHUP) continue;
        // Each reload ends with its own line; only then the next signal.
        ++reloads;
        const auto give_up = std::chrono::steady_clock::now() + hang_bound(1s);
        for (;;) {
            if (reloaded() >= before + reloads) break;
            if (std::chrono::steady_clock::now() > give_up)
                return ::testing::AssertionFailure() << "reload " << reloads << " never ended";
            std::this_thread::sleep_for(5ms);
        }
    }
    const int status = bridge.wait(hang_bound(1s));
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << status;
}

// The configuration on `broker_url`, the board's timeout changed for each
// reload, so that every reload restarts the board.
std::function<void(int)> changing_timeout(const TempDir& dir, const std::string& broker_url,
                                          const std::string& device) {
    return [&dir, broker_url, device](int reload) {
        // Whole or not at all: the bridge may be reading the file as it starts.
        const std::string file = dir.write(
            "mqtt.toml.new", bridge_config(broker_url, device, "",
                                           "timeout = " + std::to_string(201 + reload) + "\n"));
        std::rename(file.c_str(), (dir.path() + "/mqtt.toml").c_str());
    };
}

TEST_F(BridgeTest, StopAndReloadEndWhileTheBrokerConnectionIsStillBeingMade) {
    const StalledListener stalled;
    for (const SignalCase& c : kSignalCases) {
        SCOPED_TRACE(c.name);
        auto& bridge = start_with(bridge_config(stalled.url(), board.path()));
        ASSERT_TRUE(running_main(bridge)) << log();
        // Its connection is begun at once, and is never finished.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(stops_cleanly(bridge, c, changing_timeout(dir, stalled.url(), board.path())))
            << log();
    }
}

TEST_F(BridgeTest, StopAndReloadEndAtEveryMomentOfConnecting) {
    for (const SignalCase& c : kSignalCases) {
        for (const auto after : {0ms, 1ms, 2ms, 5ms, 10ms, 20ms, 50ms}) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(after.count()) + " ms");
            auto& bridge = start_with(bridge_config(broker->url(), board.path()));
            ASSERT_TRUE(running_main(bridge)) << log();
            std::this_thread::sleep_for(after);
            EXPECT_TRUE(
                stops_cleanly(bridge, c, changing_timeout(dir, broker->url(), board.path())))
                << log();
        }
    }
}

// Opens the FIFO for writing once the bridge has opened it for reading.
int open_when_read(const std::string& fifo) {
    const auto give_up = std::chrono::steady_clock::now() + hang_bound(1s);
    for (;;) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (std::chrono::steady_clock::now() > give_up) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

bool write_all(int fd, const std::string& text) {
    fcntl(fd, F_SETFL, 0);
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

TEST_F(BridgeTest, ASignalWhileTheConfigurationIsReadIsHandledAsALaterOne) {
    const std::string config = bridge_config(broker->url(), board.path());
    for (const int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        // The bridge waits in the middle of reading its configuration for as
        // long as the test holds the FIFO open.
        const std::string fifo = dir.path() + "/fifo.toml";
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        auto watcher = client();
        auto& bridge = start(kBridge, {"-c", fifo});
        const int fd = open_when_read(fifo);
        ASSERT_GE(fd, 0) << log();
        bridge.signal(sig);
        ASSERT_TRUE(write_all(fd, config));
        if (sig == SIGTERM) {
            EXPECT_EQ(bridge.wait(hang_bound(1s)), 0) << log();
            EXPECT_NE(log().find("stopping (SIGTERM)"), std::string::npos) << log();
            continue;
        }
        // The early HUP is a reload: the file is read again, once the
        // bridge has started with what it read first.
        ASSERT_TRUE(bridge.wait_for_log("started")) << log();
        const int again = open_when_read(fifo);
        ASSERT_GE(again, 0) << log();
        ASSERT_TRUE(write_all(again, config));
        ASSERT_TRUE(bridge.wait_for_log("reloaded")) << log();
        EXPECT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
        bridge.signal(SIGTERM);
        EXPECT_EQ(bridge.wait(hang_bound(1s)), 0) << log();
    }
}

}  // namespace
}  // namespace tarvik::test

namespace tarvik::test {
namespace {

TEST_F(BridgeTest, AReloadEmptiesWhatGoesAndNeverWhatStays) {
    EmulatedBoard second(dir.path() + "/second");
    const std::string robot2 = "\n[[board]]\nname = \"robot2\"\ndevice = \"" + second.path() +
                               "\"\n\n[[board.entity]]\nname = \"fan\"\nkind = \"pwm\"\npin = "
                               "6\n\n[[board.entity]]\nname = \"bumper\"\nkind = \"switch\"\npin "
                               "= 22\n";
    const std::string switch_only = R"(
[[board.entity]]
name = "left_bumper"
kind = "switch"
pin = 22
)";
    const std::vector<std::string> robot2_topics = {
        "tarvik/robot2/fan", "tarvik/robot2/bumper",
        "homeassistant/number/tarvik_robot2/fan/config",
        "homeassistant/binary_sensor/tarvik_robot2/bumper/config"};
    const std::vector<std::string> left_bumper = {
        "tarvik/robot1/left_bumper",
        "homeassistant/binary_sensor/tarvik_robot1/left_bumper/config"};
    const std::vector<std::string> left_servo = {
        "tarvik/robot1/left_servo", "homeassistant/number/tarvik_robot1/left_servo/config"};
    struct Case {
        const char* name;
        std::string robot1_after;  // robot1's entities in the new file
        std::vector<std::vector<std::string>> emptied;
        std::vector<std::vector<std::string>> kept;
    };
    const std::vector<Case> cases = {
        {"robot2 dropped, robot1 as it was", "", {robot2_topics}, {left_bumper, left_servo}},
        {"robot2 dropped, robot1's servo removed",
         switch_only,
         {robot2_topics, left_servo},
         {left_bumper}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        broker = std::make_unique<Broker>();
        auto watcher = client({"tarvik/#", "homeassistant/#"});
        auto& bridge = start_with(bridge_config(broker->url(), board.path()) + robot2);
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
        ASSERT_TRUE(watcher->wait_for("tarvik/robot2/availability", "online")) << log();
        // The pwm output has its state from the start.
        ASSERT_TRUE(watcher->wait_for("tarvik/robot2/fan", "0")) << log();
        const std::size_t before = watcher->count();
        dir.write("mqtt.toml", bridge_config(broker->url(), board.path(), "", "", c.robot1_after));
        bridge.signal(SIGHUP);
        ASSERT_TRUE(bridge.wait_for_log("reloaded")) << log();
        for (const auto& group : c.emptied) {
            for (const std::string& topic : group) {
                EXPECT_TRUE(watcher->wait_for(topic, "", 20s, before)) << topic << "\n" << log();
            }
        }
        // robot1 is served after the reload (unchanged, it never went
        // offline), and what it kept was never emptied.
        if (c.robot1_after.empty()) {
            const auto messages = watcher->messages();
            for (std::size_t i = before; i < messages.size(); ++i) {
                if (messages[i].topic != kAvailability) continue;
                EXPECT_EQ(messages[i].payload, "online");
            }
        } else {
            EXPECT_TRUE(watcher->wait_for(kAvailability, "online", 20s, before));
        }
        for (const auto& group : c.kept) {
            for (const std::string& topic : group) {
                for (const Message& message : watcher->on(topic))
                    EXPECT_FALSE(message.payload.empty()) << topic;
            }
        }
        bridge.signal(SIGTERM);
        EXPECT_EQ(bridge.wait(), 0);
    }
}

}  // namespace
}  // namespace tarvik::test

namespace tarvik::test {
namespace {

TEST_F(BridgeTest, RequestsQueuedWhenTheBridgeStopsGetAnAnswerBeforeItGoes) {
    const std::string replies = "tarvik/robot1/reply/me";
    start_with(
        bridge_config(broker->url(), board.path(), "", "remote = true\ntimeout = 5000\n", "\n"));
    TestClient client(broker->port(), {"tarvik/#"});
    ASSERT_TRUE(client.wait_for(kAvailability, "online")) << log();
    // The first request is on the wire for a second; the others wait behind it.
    board.emulator().set_reply_delay(1000ms);
    const std::size_t before = board.emulator().request_count();
    client.request("tarvik/robot1/exchange", R"({"command":13,"payload":[22]})", replies, "slow");
    ASSERT_TRUE(board.emulator().wait_for_requests(before + 1, 20s)) << log();
    for (const char* queued : {"q1", "q2", "q3"})
        client.request("tarvik/robot1/exchange", R"({"command":13,"payload":[23]})", replies,
                       queued);
    bridge->signal(SIGTERM);
    EXPECT_EQ(bridge->wait(hang_bound(1s)), 0) << log();
    // Answered (the first) or refused (the rest) before the bridge went.
    const auto answered = [&](const std::string& correlation) {
        for (const Message& message : client.on(replies)) {
            if (message.correlation == correlation) return true;
        }
        return false;
    };
    for (const char* correlation : {"slow", "q1", "q2", "q3"}) {
        const auto give_up = std::chrono::steady_clock::now() + hang_bound(1s);
        while (!answered(correlation) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(answered(correlation)) << correlation << "\n" << log();
    }
}

}  // namespace
}  // namespace tarvik::test
