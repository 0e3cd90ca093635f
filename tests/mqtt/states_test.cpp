// The bridge's normal work: discovery, retained states, a switch press, a
// servo moved by a set command, refused commands, stats and reloads.
#include <signal.h>

#include <nlohmann/json.hpp>

#include "bridge_test_base.h"
#include "tarvik/stats.hpp"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Selects the servo writes among the recorded requests. The tests below use the bare numbers 14
// for a digital output and 17 for pwm in the same way.
constexpr std::uint8_t kServoWrite = 18;

TEST_F(BridgeTest, DefaultEntitiesAppearWithDiscoveryAndRetainedStates) {
    // Set before the bridge starts, because the discovery configs sent at the start carry this
    // text as the device model.
    board.emulator().with_board([](sim::Board& b) { b.set_id("Test board 7"); });
    // Subscribed before the bridge starts: by the time it sees `online` it
    // has had every discovery config the bridge sent before.
    auto early = client({"homeassistant/#", kAvailability});
    start_default();
    auto watcher = client();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    ASSERT_TRUE(early->wait_for(kAvailability, "online"));

    // A client that comes later gets everything from the broker's retained store.
    TestClient late(broker->port(), {"tarvik/#", "homeassistant/#"});
    struct Expected {
        const char* entity;
        const char* component;
        const char* state;
    };
    // The component decides the discovery topic and which keys are checked below. The states are
    // those of an untouched emulated board: switches open, servos at 1500.
    for (const Expected& e : std::vector<Expected>{{"left_bumper", "binary_sensor", "OFF"},
                                                   {"right_bumper", "binary_sensor", "OFF"},
                                                   {"distance", "sensor", "300"},
                                                   {"left_servo", "number", "1500"},
                                                   {"right_servo", "number", "1500"}}) {
        SCOPED_TRACE(e.entity);
        const auto state = late.wait_for(std::string("tarvik/robot1/") + e.entity, e.state);
        ASSERT_TRUE(state);
        // A broker sets this flag on what it delivers from its store to a new subscription, so it
        // proves that the state was published retained. That is why a late client is asked, not
        // the watcher.
        EXPECT_TRUE(state->retained);
        const std::string topic =
            std::string("homeassistant/") + e.component + "/tarvik_robot1/" + e.entity + "/config";
        // An empty payload on a config topic removes the entity, so it does not count as an
        // announcement.
        const auto config = late.wait_for(topic, [](const std::string& p) { return !p.empty(); });
        ASSERT_TRUE(config);
        EXPECT_TRUE(config->retained);
        const json parsed = json::parse(config->payload);
        EXPECT_EQ(parsed["unique_id"], std::string("tarvik_robot1_") + e.entity);
        EXPECT_EQ(parsed["default_entity_id"],
                  std::string(e.component) + ".tarvik_robot1_" + e.entity);
        EXPECT_FALSE(parsed.contains("object_id"));
        // Announced once, with the board's own model.
        const auto sent = early->on(topic);
        // The early client has been subscribed since before the start and so counts repeats. The
        // late one could not: the store keeps just the last message of a topic.
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent.front().payload, config->payload);
        EXPECT_EQ(parsed["state_topic"], std::string("tarvik/robot1/") + e.entity);
        EXPECT_EQ(parsed["availability_topic"], kAvailability);
        EXPECT_EQ(parsed["device"]["identifiers"], json::array({"tarvik_robot1"}));
        EXPECT_EQ(parsed["device"]["name"], "robot1");
        EXPECT_EQ(parsed["device"]["model"], "Test board 7");
        EXPECT_EQ(parsed["device"]["sw_version"], TARVIK_VERSION_TEXT);
        // Of the five rows only the two servos are numbers. They are the ones that can be
        // commanded, and their limits are the range that the refusal test below probes from
        // outside.
        if (std::string(e.component) == "number") {
            EXPECT_EQ(parsed["command_topic"], std::string("tarvik/robot1/") + e.entity + "/set");
            EXPECT_EQ(parsed["min"], 500);
            EXPECT_EQ(parsed["max"], 2500);
        } else {
            EXPECT_FALSE(parsed.contains("command_topic"));
        }
        if (std::string(e.entity) == "distance") {
            EXPECT_EQ(parsed["device_class"], "distance");
            EXPECT_EQ(parsed["unit_of_measurement"], "mm");
        }
    }
    const auto availability = late.wait_for(kAvailability, "online");
    ASSERT_TRUE(availability);
    EXPECT_TRUE(availability->retained);
}

TEST_F(BridgeTest, PressingASwitchChangesItsState) {
    start_default();
    auto watcher = client();
    // The first OFF is awaited before the press, so the ON that follows is a change and not the
    // state found at the start.
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/right_bumper", "OFF")) << log();
    board.emulator().press(23);
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/right_bumper", "ON")) << log();
    board.emulator().release(23);
    const std::size_t after_press = watcher->count();
    // The OFF from the start would satisfy this wait too, so the search begins at the index taken
    // above.
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/right_bumper", "OFF", 20s, after_press));
    // The other switch never moved.
    for (const auto& message : watcher->on("tarvik/robot1/left_bumper"))
        EXPECT_EQ(message.payload, "OFF");
}

TEST_F(BridgeTest, SetMovesTheServoAndTheStateIsWhatIsReadBack) {
    // The emulated servo reports 7 more than its target, so the state can
    // only come from servo_read.
    board.emulator().with_board([](sim::Board& b) { b.set_servo_readback_offset(7); });
    start_default();
    auto watcher = client();
    // 1500, the target at the start, plus the offset of 7. A bridge that published its own target
    // would say 1500 and fail here.
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/left_servo", "1507")) << log();
    // Commands are taken once the board is announced online.
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    watcher->publish("tarvik/robot1/left_servo/set", "2000");
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/left_servo", "2007")) << log();
    const auto writes = board.writes_of(kServoWrite);
    ASSERT_EQ(writes.size(), 1U);
    // 2000 is 0x07D0, sent low byte first. The offset of 7 belongs to the reading and must not
    // show up in the write.
    EXPECT_EQ(writes[0].payload, (sim::Bytes{0, 0xD0, 0x07}));  // pin 0, 2000
    // Commands of one board run in the order they arrive (those for one
    // output that wait together are one: only the newest counts).
    watcher->publish("tarvik/robot1/right_servo/set", "600");
    watcher->publish("tarvik/robot1/left_servo/set", "2400");
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/right_servo", "607")) << log();
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/left_servo", "2407")) << log();
    // The list holds every servo write since the start: index 0 is the 2000 from above, so the new
    // ones are 1 and 2.
    const auto more = board.writes_of(kServoWrite);
    ASSERT_EQ(more.size(), 3U);
    EXPECT_EQ(more[1].payload, (sim::Bytes{1, 0x58, 0x02}));  // pin 1, 600
    EXPECT_EQ(more[2].payload, (sim::Bytes{0, 0x60, 0x09}));  // pin 0, 2400
}

TEST_F(BridgeTest, BadCommandsAreRefusedAndNothingReachesTheBoard) {
    // These entities take the place of the default ones: one that accepts commands and two, a
    // switch and an analog, that refuse them for their kind.
    start_with(bridge_config(broker->url(), board.path(), "", "", R"(
[[board.entity]]
name = "left_bumper"
kind = "switch"
pin = 22

[[board.entity]]
name = "left_servo"
kind = "servo"
pin = 0

[[board.entity]]
name = "level"
kind = "analog"
pin = 2
)"));
    auto watcher = client();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    struct Case {
        const char* topic;
        const char* payload;
        bool retain;
        const char* entity;
        const char* message_part;
    };
    // 499 and 2501 lie just outside the range. -1 is a valid integer and so gets the range
    // message, while the twenty-digit number does not fit in 64 bits and is refused as no integer.
    // The leading space and the empty payload check that nothing is trimmed or taken as zero.
    const std::vector<Case> cases = {
        {"tarvik/robot1/left_servo/set", "2501", false, "left_servo", "out of range 500-2500"},
        {"tarvik/robot1/left_servo/set", "499", false, "left_servo", "out of range"},
        {"tarvik/robot1/left_servo/set", "-1", false, "left_servo", "out of range 500-2500"},
        {"tarvik/robot1/left_servo/set", "1500.5", false, "left_servo", "an integer"},
        {"tarvik/robot1/left_servo/set", " 1500", false, "left_servo", "an integer"},
        {"tarvik/robot1/left_servo/set", "", false, "left_servo", "an integer"},
        {"tarvik/robot1/left_servo/set", "99999999999999999999", false, "left_servo", "integer"},
        {"tarvik/robot1/left_servo/set", "\xff\xfe", false, "left_servo", "an integer"},
        {"tarvik/robot1/left_bumper/set", "ON", false, "left_bumper", "takes no commands"},
        {"tarvik/robot1/level/set", "1", false, "level", "an analog takes no commands"},
        {"tarvik/robot1/nothing/set", "1500", false, "nothing", "no such entity"},
        // Last: clearing it would be one more (empty) command.
        {"tarvik/robot1/left_servo/set", "1500", true, "left_servo", "retained"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
        // Taken before publishing: the error topic is shared by the rows, and the previous row's
        // message would otherwise end the wait at once.
        const std::size_t before = watcher->count();
        watcher->publish(c.topic, c.payload, c.retain);
        // Whatever error comes next is accepted here and compared afterwards, so a wrong message
        // fails with its text instead of a timeout.
        const auto error = watcher->wait_for(
            kError, [](const std::string&) { return true; }, 20s, before);
        ASSERT_TRUE(error) << log();
        // A retained error would be handed to clients that connect later, long after the command
        // it is about.
        EXPECT_FALSE(error->retained);
        // The parser throws on invalid UTF-8, so the row with the bytes FF FE also checks that the
        // error is still valid JSON.
        const json parsed = json::parse(error->payload);
        EXPECT_EQ(parsed["entity"], c.entity);
        EXPECT_NE(parsed["message"].get<std::string>().find(c.message_part), std::string::npos)
            << parsed["message"];
    }
    // Checked once at the end: by now a refusal has arrived for each row, so no command is still
    // under way.
    EXPECT_TRUE(board.writes_of(kServoWrite).empty());
    // Each refusal is a log line of its own.
    EXPECT_NE(log().find("command refused"), std::string::npos);
}

TEST_F(BridgeTest, DiscoveryOfOthersIsLeftAloneAndHomeAssistantGetsDiscoveryAgain) {
    // Another bridge's entity on a board of the same name (or one from an
    // earlier run): this process did not publish it, so it never removes it.
    const std::string others = "homeassistant/number/tarvik_robot1/old_servo/config";
    {
        TestClient setup(broker->port(), {});
        // Retained, so it outlives this client and is still in the broker's store when the bridge
        // starts.
        setup.publish(others, R"({"name":"old_servo"})", true);
    }
    auto watcher = client({"homeassistant/#"});
    start_default();
    const std::string topic = "homeassistant/sensor/tarvik_robot1/distance/config";
    ASSERT_TRUE(watcher->wait_for(topic, [](const std::string& p) { return !p.empty(); })) << log();
    const std::size_t before = watcher->count();
    // Home Assistant publishes this when it starts. The bridge answers by sending its discovery
    // again, which the index taken above tells apart from the first time.
    watcher->publish("homeassistant/status", "online");
    EXPECT_TRUE(watcher->wait_for(
        topic, [](const std::string& p) { return !p.empty(); }, 20s, before));
    // Removal would appear as an empty payload on this topic. The watcher was subscribed before
    // the bridge started, so it would have seen one.
    for (const Message& message : watcher->on(others)) EXPECT_FALSE(message.payload.empty());
}

TEST_F(BridgeTest, StatsAndReloadOnSighup) {
    const std::string entities = R"(
[[board.entity]]
name = "left_bumper"
kind = "switch"
pin = 22

[[board.entity]]
name = "lamp"
kind = "digital_out"
pin = 5
)";
    auto& bridge = start_with(
        bridge_config(broker->url(), board.path(), "stats_interval = 1\n", "", entities));
    auto watcher = client({"tarvik/#", "homeassistant/#"});
    // Waits for a report that already counts exchanges, since one sent before the first exchange
    // would show zero.
    const auto stats = watcher->wait_for("tarvik/robot1/stats", [](const std::string& p) {
        return json::parse(p)["exchanges"].get<int>() > 0;
    });
    ASSERT_TRUE(stats) << log();
    const json parsed = json::parse(stats->payload);
    for (const char* key : {"exchanges", "timeouts", "bad_checksums", "rejected_replies",
                            "poll_period_ms", "resets", "uptime_s", "broker_reconnects"})
        EXPECT_TRUE(parsed.contains(key)) << key;
    // Every counter a Board keeps, as the tool and the Python package report them.
    for (const StatsField& field : kStatsFields)
        EXPECT_TRUE(parsed.contains(field.name)) << field.name;
    // This value is an object keyed by entity name, not a single number; the switch has an entry
    // because it is polled.
    EXPECT_TRUE(parsed["poll_period_ms"].contains("left_bumper"));
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();

    // An output's state is the level last written.
    watcher->publish("tarvik/robot1/lamp/set", "ON");
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/lamp", "ON")) << log();
    // Pin 5, level 1. The last write is taken, so earlier ones, such as any made at the start, do
    // not matter.
    EXPECT_EQ(board.writes_of(14).back().payload, (sim::Bytes{5, 1}));

    // The lamp leaves, a pwm output arrives.
    dir.write("mqtt.toml", bridge_config(broker->url(), board.path(), "stats_interval = 1\n", "",
                                         R"(
[[board.entity]]
name = "left_bumper"
kind = "switch"
pin = 22

[[board.entity]]
name = "fan"
kind = "pwm"
pin = 6
)"));
    // Taken before the signal, so the `online` from the first start cannot pass for the one that
    // follows the reload.
    const std::size_t before_reload = watcher->count();
    bridge.signal(SIGHUP);
    // An empty config makes Home Assistant drop the entity. No start index is needed, as the
    // lamp's config had not been emptied before.
    ASSERT_TRUE(watcher->wait_for("homeassistant/switch/tarvik_robot1/lamp/config", "")) << log();
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online", 20s, before_reload)) << log();
    ASSERT_TRUE(watcher->wait_for("homeassistant/number/tarvik_robot1/fan/config",
                                  [](const std::string& p) { return !p.empty(); }));
    watcher->publish("tarvik/robot1/fan/set", "128");
    ASSERT_TRUE(watcher->wait_for("tarvik/robot1/fan", "128")) << log();
    // Pin 6, duty 128. It shows that the reloaded entity drives the board and is not merely
    // announced.
    EXPECT_EQ(board.writes_of(17).back().payload, (sim::Bytes{6, 128}));

    // A broken file is refused and the bridge goes on.
    dir.write("mqtt.toml", "[mqtt]\nbrokr = 1\n");
    // The misspelt key makes the file invalid. The fan must still obey afterwards, which shows
    // that the previous configuration stays in force.
    bridge.signal(SIGHUP);
    ASSERT_TRUE(bridge.wait_for_log("reload refused")) << log();
    const std::size_t before = watcher->count();
    watcher->publish("tarvik/robot1/fan/set", "7");
    EXPECT_TRUE(watcher->wait_for("tarvik/robot1/fan", "7", 20s, before)) << log();
}

}  // namespace
}  // namespace tarvik::test
