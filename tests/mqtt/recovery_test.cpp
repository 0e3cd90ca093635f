// Availability and recovery: a silent board, a lost port, the bridge killed
// or stopped, the broker restarted, and the reset pulse after failed exchanges.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_test_base.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kPinMode = 12;
constexpr std::uint8_t kServoWrite = 18;

TEST_F(BridgeTest, ASilentBoardGoesOfflineRefusesCommandsAndComesBack) {
    start_default();
    auto watcher = client();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    const std::size_t online = watcher->count();
    board.emulator().inject(sim::Fault::no_reply, 1000000);
    ASSERT_TRUE(watcher->wait_for(kAvailability, "offline", 20s, online)) << log();

    const std::size_t before = watcher->count();
    watcher->publish("tarvik/robot1/left_servo/set", "2000");
    const auto error = watcher->wait_for(
        kError, [](const std::string& p) { return p.find("offline") != std::string::npos; });
    ASSERT_TRUE(error) << log();

    board.emulator().clear_faults();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online", 20s, before)) << log();
    // Fresh states follow, and the refused command was never carried out.
    EXPECT_TRUE(watcher->wait_for("tarvik/robot1/left_servo", "1500", 20s, before));
    EXPECT_TRUE(board.writes_of(kServoWrite).empty());
}

TEST_F(BridgeTest, ALostPortIsReopenedWithFreshStates) {
    start_default();
    auto watcher = client();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    const std::size_t online = watcher->count();
    board.unplug();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "offline", 20s, online)) << log();
    const std::size_t before = watcher->count();
    board.plug_in();
    board.emulator().press(22);
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online", 20s, before)) << log();
    EXPECT_TRUE(watcher->wait_for("tarvik/robot1/left_bumper", "ON", 20s, before));
    // The new board got its pin modes.
    EXPECT_FALSE(board.writes_of(kPinMode).empty());
}

TEST_F(BridgeTest, KilledBridgeLeavesTheWillAndStoppedBridgeSaysOffline) {
    const std::string config = bridge_config(broker->url(), board.path(), "keepalive = 5\n");
    {
        auto& killed = start_with(config);
        auto watcher = client();
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
        const std::size_t online = watcher->count();
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait(), 128 + SIGKILL);
        // The broker publishes the will once the connection is seen gone.
        EXPECT_TRUE(watcher->wait_for(kAvailability, "offline", 30s, online)) << broker->log();
    }
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        auto& stopped = start_with(config);
        auto watcher = client();
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online", 20s)) << log();
        const std::size_t before = watcher->count();
        stopped.signal(sig);
        EXPECT_EQ(stopped.wait(), 0) << log();
        const auto offline = watcher->wait_for(kAvailability, "offline", 20s, before);
        ASSERT_TRUE(offline) << log();
        // A clean disconnect: the broker did not need the will.
        EXPECT_NE(broker->log().find("disconnected"), std::string::npos);
    }
}

TEST_F(BridgeTest, BrokerRestartBringsStatesAndDiscoveryBack) {
    start_default();
    {
        auto watcher = client();
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    }
    broker->stop();
    ASSERT_TRUE(bridge->wait_for_log("connection to the broker lost")) << log();
    board.emulator().press(22);  // changes while the broker is away are not lost
    broker->start();
    // Nothing is retained by the new broker: all of it is the bridge's.
    auto watcher = client({"tarvik/#", "homeassistant/#"});
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online", 60s)) << log();
    const std::vector<std::pair<std::string, std::string>> announced{
        {"tarvik/robot1/left_bumper", "ON"},
        {"tarvik/robot1/right_bumper", "OFF"},
        {"tarvik/robot1/distance", "300"},
        {"tarvik/robot1/left_servo", "1500"},
        {"homeassistant/binary_sensor/tarvik_robot1/left_bumper/config", ""},
        {"homeassistant/sensor/tarvik_robot1/distance/config", ""},
        {"homeassistant/number/tarvik_robot1/left_servo/config", ""},
        {"homeassistant/number/tarvik_robot1/right_servo/config", ""}};
    for (const auto& [topic, payload] : announced) {
        const auto wanted = [&payload = payload](const std::string& p) {
            return payload.empty() ? !p.empty() : p == payload;
        };
        EXPECT_TRUE(watcher->wait_for(topic, wanted, 20s)) << topic;
    }
    // The board was online before the bridge was back on the broker: a
    // client that sees it online must find all of it there already, so each
    // came before `online` (or was in the broker when the watcher subscribed).
    const auto messages = watcher->messages();
    const auto online = std::find_if(messages.begin(), messages.end(), [](const Message& m) {
        return m.topic == kAvailability && m.payload == "online";
    });
    for (const auto& entry : announced) {
        // A named copy: a lambda may not capture a structured binding before C++20.
        const std::string& topic = entry.first;
        const bool there = std::any_of(messages.begin(), online,
                                       [&](const Message& m) { return m.topic == topic; }) ||
                           online->retained;
        EXPECT_TRUE(there) << topic << " came after the board was said to be online";
    }
}

TEST_F(BridgeTest, BrokerAbsentAtStartIsWaitedFor) {
    broker->stop();
    start_default();
    ASSERT_TRUE(bridge->wait_for_log("unreachable")) << log();
    broker->start();
    auto watcher = client();
    EXPECT_TRUE(watcher->wait_for(kAvailability, "online", 60s)) << log();
}

TEST_F(BridgeTest, AServerThatIsNoBrokerIsSaidToBeOne) {
    const NotABroker other;
    start(kBridge, {"--broker", other.url(), "-d", board.path(), "--name", "robot1"});
    ASSERT_TRUE(bridge->wait_for_log("not an MQTT broker (protocol error)")) << log();
    EXPECT_EQ(log().find("Success"), std::string::npos) << log();
}

std::vector<std::string> gpio_calls(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');  // after the time stamp
        calls.push_back(line.substr(space + 1));
    }
    return calls;
}

TEST_F(BridgeTest, FailedExchangesPulseTheResetLineAndThePinModesAreSetAgain) {
    const std::string record = dir.path() + "/gpio.record";
    start_with(bridge_config(broker->url(), board.path(), "", "reset_after = 2\ntimeout = 50\n"),
               kBridgeWithGpioDouble, {"TARVIK_GPIO_RECORD=" + record});
    auto watcher = client();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    const std::size_t online = watcher->count();
    const std::size_t modes_before = board.writes_of(kPinMode).size();
    board.emulator().inject(sim::Fault::no_reply, 1000000);
    ASSERT_TRUE(watcher->wait_for(kAvailability, "offline", 20s, online)) << log();
    const std::size_t offline = watcher->count();
    ASSERT_TRUE(bridge->wait_for_log("pulsing the reset line")) << log();
    board.emulator().clear_faults();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online", 30s, offline)) << log();

    const auto calls = gpio_calls(record);
    ASSERT_GE(calls.size(), 4U) << log();
    EXPECT_EQ(calls[0], "open /dev <header>");
    EXPECT_EQ(calls[1], "request 17 high tarvik-mqtt");
    EXPECT_EQ(calls[2], "set low");
    EXPECT_EQ(calls[3], "set high");
    // The servo is a servo again (mode 32), the switch an input.
    const auto modes = board.writes_of(kPinMode);
    ASSERT_GT(modes.size(), modes_before);
    const std::vector<BoardWrite> again(modes.begin() + static_cast<long>(modes_before),
                                        modes.end());
    const auto has = [&](sim::Bytes payload) {
        for (const auto& write : again)
            if (write.payload == payload) return true;
        return false;
    };
    EXPECT_TRUE(has({0, 32}));
    EXPECT_TRUE(has({22, 0}));
}

}  // namespace
}  // namespace tarvik::test

namespace tarvik::test {
namespace {

constexpr std::uint8_t kDigitalWrite = 14;
constexpr std::uint8_t kAnalogWrite = 17;

std::string outputs(const char* restore) {
    return std::string(R"(
[[board.entity]]
name = "left_bumper"
kind = "switch"
pin = 22

[[board.entity]]
name = "lamp"
kind = "digital_out"
pin = 5
restore = ")") +
           restore + R"("

[[board.entity]]
name = "fan"
kind = "pwm"
pin = 6
restore = ")" +
           restore + "\"\n";
}

TEST_F(BridgeTest, AfterABoardRestartTheOutputsAreAsTheBoardHasThemOrWrittenAgain) {
    struct Case {
        const char* restore;
        const char* lamp;
        const char* fan;
        sim::Bytes lamp_write;
        sim::Bytes fan_write;
    };
    for (const Case& c : std::vector<Case>{{"off", "OFF", "0", {5, 0}, {6, 0}},
                                           {"last", "ON", "200", {5, 1}, {6, 200}}}) {
        SCOPED_TRACE(c.restore);
        broker = std::make_unique<Broker>();
        auto watcher = client();
        start_with(bridge_config(broker->url(), board.path(), "", "", outputs(c.restore)));
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
        watcher->publish("tarvik/robot1/lamp/set", "ON");
        watcher->publish("tarvik/robot1/fan/set", "200");
        ASSERT_TRUE(watcher->wait_for("tarvik/robot1/fan", "200")) << log();

        // The board restarts: its outputs are off.
        const std::size_t online = watcher->count();
        board.unplug();
        ASSERT_TRUE(watcher->wait_for(kAvailability, "offline", 20s, online)) << log();
        const std::size_t written = board.writes().size();
        board.plug_in();
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online", 20s, online)) << log();
        EXPECT_EQ(watcher->on("tarvik/robot1/lamp").back().payload, c.lamp);
        EXPECT_EQ(watcher->on("tarvik/robot1/fan").back().payload, c.fan);
        const auto writes = board.writes();
        const auto wrote = [&](std::uint8_t command, const sim::Bytes& payload) {
            return std::any_of(
                writes.begin() + static_cast<long>(written), writes.end(),
                [&](const BoardWrite& w) { return w.command == command && w.payload == payload; });
        };
        EXPECT_TRUE(wrote(kDigitalWrite, c.lamp_write));
        EXPECT_TRUE(wrote(kAnalogWrite, c.fan_write));
    }
}

TEST_F(BridgeTest, OneUnansweredExchangeLeavesTheBoardOnline) {
    struct Case {
        const char* name;
        std::function<void(sim::Emulator&, TestClient&)> fail_once;
    };
    const std::vector<Case> cases = {
        {"a poll", [](sim::Emulator& e, TestClient&) { e.inject(sim::Fault::no_reply, 1); }},
        {"two polls", [](sim::Emulator& e, TestClient&) { e.inject(sim::Fault::no_reply, 2); }},
        {"a remote client's exchange",
         [](sim::Emulator& e, TestClient& watcher) {
             e.inject(sim::Fault::no_reply, 1);
             watcher.request("tarvik/robot1/exchange", R"({"command":13,"payload":[22]})",
                             "replies/me", "unanswered");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        broker = std::make_unique<Broker>();
        auto watcher = client({"tarvik/#", "replies/#"});
        start_with(bridge_config(broker->url(), board.path(), "", "remote = true\n"));
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
        const std::size_t online = watcher->count();
        c.fail_once(board.emulator(), *watcher);
        // Well after the failure (many polls later) the board was never
        // said to be offline.
        const std::size_t requests = board.emulator().request_count();
        ASSERT_TRUE(board.emulator().wait_for_requests(requests + 30, 20s)) << log();
        const auto messages = watcher->messages();
        for (std::size_t i = online; i < messages.size(); ++i) {
            if (messages[i].topic != kAvailability) continue;
            EXPECT_EQ(messages[i].payload, "online") << log();
        }
    }
}

TEST_F(BridgeTest, EveryStateIsPublishedBeforeTheFirstOnline) {
    board.emulator().set_reply_delay(30ms);
    auto watcher = client();
    start_with(bridge_config(broker->url(), board.path(), "", "", outputs("off") + R"(
[[board.entity]]
name = "distance"
kind = "distance"
pin = 16

[[board.entity]]
name = "level"
kind = "analog"
pin = 3

[[board.entity]]
name = "left_servo"
kind = "servo"
pin = 0
)"));
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    const auto messages = watcher->messages();
    const auto online = std::find_if(messages.begin(), messages.end(), [](const Message& m) {
        return m.topic == kAvailability && m.payload == "online";
    });
    for (const char* entity : {"left_bumper", "lamp", "fan", "distance", "level", "left_servo"}) {
        const std::string topic = std::string("tarvik/robot1/") + entity;
        EXPECT_TRUE(std::any_of(messages.begin(), online,
                                [&](const Message& m) { return m.topic == topic; }))
            << topic << " came after the board was said to be online";
    }
}

TEST_F(BridgeTest, ASetWhileOfflineIsNeverCarriedOutOnceTheBoardIsBack) {
    start_default();
    auto watcher = client();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    const std::size_t online = watcher->count();
    board.unplug();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "offline", 20s, online)) << log();
    const std::size_t offline = watcher->count();
    watcher->publish("tarvik/robot1/left_servo/set", "2000");
    // Back as soon as the bridge has refused it (on a loaded machine it
    // could otherwise arrive after the board is back, and be carried out
    // rightly).
    ASSERT_TRUE(watcher->wait_for(kError, [](const std::string& p) {
        return p.find("offline") != std::string::npos;
    })) << log();
    board.plug_in();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online", 20s, offline)) << log();
    const std::size_t requests = board.emulator().request_count();
    ASSERT_TRUE(board.emulator().wait_for_requests(requests + 20, 20s)) << log();
    EXPECT_TRUE(board.writes_of(kServoWrite).empty());
}

TEST_F(BridgeTest, TheReconnectBackoffStartsAgainAfterAConnection) {
    broker->stop();
    start_default({"-v"});
    // 1 s, 2 s, 4 s: the backoff has grown.
    ASSERT_TRUE(bridge->wait_for_log("next try to reach the broker in 4 s", 30s)) << log();
    broker->start();
    ASSERT_TRUE(bridge->wait_for_log("connected to", 60s)) << log();
    broker->stop();
    ASSERT_TRUE(bridge->wait_for_log("connection to the broker lost")) << log();
    const std::string text = log();
    const auto lost = text.find("connection to the broker lost");
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (log().find("next try", lost) == std::string::npos &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    const std::string after = log().substr(lost);
    const auto next = after.find("next try to reach the broker in ");
    ASSERT_NE(next, std::string::npos) << log();
    EXPECT_EQ(after.substr(next, after.find('\n', next) - next),
              "next try to reach the broker in 1 s");
    broker->start();
    auto watcher = client();
    EXPECT_TRUE(watcher->wait_for(kAvailability, "online", 60s)) << log();
}

}  // namespace
}  // namespace tarvik::test
