// Remote boards across the bridge's own life: a reload that keeps the board
// costs its clients nothing, and a call waiting on a bridge that goes ends
// as soon as the broker says the board is offline.
#include <signal.h>

#include <atomic>
#include <thread>

#include "remote_fixture.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

class RemoteLifecycleTest : public RemoteTest {};

TEST_F(RemoteLifecycleTest, ACallWaitingOnABridgeThatDiesEndsWithItsWill) {
    // The board never answers and the bridge would wait 30 s for it.
    ASSERT_NO_FATAL_FAILURE(serve("remote = true\ntimeout = 30000\n", "\n", "keepalive = 5\n"));
    Board remote(url());
    remote.set_timeout(40s);
    board.emulator().inject(sim::Fault::no_reply, 1000);
    const std::size_t before = board.emulator().request_count();
    std::thread killer([&] {
        if (board.emulator().wait_for_requests(before + 1, 20s)) bridge->signal(SIGKILL);
    });
    // The broker publishes the will within 1.5 keepalives; the call ends
    // then, not at its own timeout.
    EXPECT_TRUE(holds(thrown<PortError>([&] { remote.digital_read(22); }),
                      "board robot1 is offline, says"));
    killer.join();
}

// What clients calling all along saw across a reload.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> timeouts{0};
    std::atomic<int> other_errors{0};
};

void call_until(const std::string& board_url, const std::atomic<bool>& done, Seen& seen) {
    Board remote(board_url);
    remote.set_timeout(5s);
    while (!done) {
        try {
            remote.digital_read(22);
            ++seen.calls;
        } catch (const TimeoutError&) {
            ++seen.timeouts;
        } catch (const Error&) {
            ++seen.other_errors;
            std::this_thread::sleep_for(10ms);
        }
    }
}

// Hang guard: false when the clients stopped getting answers.
bool calls_reach(const Seen& seen, int count) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (seen.calls < count) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(RemoteLifecycleTest, AGoodReloadCostsRemoteClientsNoTimeout) {
    EmulatedBoard second(dir.path() + "/second");
    const std::string served = bridge_config(broker->url(), board.path(), "", "remote = true\n");
    const std::string another =
        "\n[[board]]\nname = \"robot2\"\ndevice = \"" + second.path() + "\"\nremote = true\n";
    struct Case {
        const char* name;
        std::string config;
        bool kept;  // the board goes on as it was
    };
    const std::vector<Case> cases = {
        {"the same file", served, true},
        {"another board added", served + another, true},
        {"this board changed",
         bridge_config(broker->url(), board.path(), "", "remote = true\ntimeout = 300\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_with(served);
        watcher =
            std::make_unique<TestClient>(broker->port(), std::vector<std::string>{"tarvik/#"});
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
        Seen seen;
        std::atomic<bool> done{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i) clients.emplace_back([&] { call_until(url(), done, seen); });
        ASSERT_TRUE(calls_reach(seen, 20)) << log();
        dir.write("mqtt.toml", c.config);
        bridge->signal(SIGHUP);
        EXPECT_TRUE(bridge->wait_for_log("reloaded")) << log();
        // The board is served after the reload (again).
        const std::size_t after = watcher->count();
        if (!c.kept) {
            EXPECT_TRUE(watcher->wait_for(kAvailability, "online", 20s, after)) << log();
        }
        EXPECT_TRUE(calls_reach(seen, seen.calls + 20)) << log();
        done = true;
        for (auto& client : clients) client.join();
        EXPECT_EQ(seen.timeouts, 0) << log();
        if (c.kept) {
            EXPECT_EQ(seen.other_errors, 0) << log();
        }
        bridge.reset();
        watcher.reset();
    }
}

}  // namespace
}  // namespace tarvik::test
