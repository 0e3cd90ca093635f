// The configuration as tarvik-mqtt --check reads it: what it lists, and
// errors that name the file, the line and the key, with exit status 2.
#include "bridge_fixture.h"
#include "broker.h"
#include "child_process.h"
#include "gtest/gtest.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

ChildResult check(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& more = {}) {
    std::vector<std::string> argv{kBridge, "--check"};
    argv.insert(argv.end(), args.begin(), args.end());
    Environment env;
    for (const auto& e : current_environment())
        if (e.rfind("TARVIK_DEVICE=", 0) != 0) env.push_back(e);
    return run_program(argv, environment_with(env, more), 20s);
}

TEST(ConfigCheck, ListsEveryTopicAndEntity) {
    TempDir dir;
    const std::string file = dir.write("mqtt.toml", R"([mqtt]
base_topic = "home/robots"
client_id = "bench-1"

[[board]]
name = "arm"
device = "/dev/ttyUSB0"

  [[board.entity]]
  name = "grip"
  kind = "servo"
  pin = 3

  [[board.entity]]
  name = "fan"
  kind = "pwm"
  pin = 9

[[board]]
name = "base"
device = "/dev/ttyUSB1"
reset_after = 0

  [[board.entity]]
  name = "lamp"
  kind = "digital_out"
  pin = 4

  [[board.entity]]
  name = "level"
  kind = "analog_raw"
  pin = 2
  interval = 250
  min_change = 4
)");
    const ChildResult run = check({"-c", file});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* expected :
         {"board arm on /dev/ttyUSB0", "client id bench-1\n", "client id bench-1-base",
          "home/robots/arm/availability", "home/robots/arm/grip\n",
          "home/robots/arm/grip/set (500-2500)", "home/robots/arm/fan/set (0-255)",
          "home/robots/base/lamp/set (ON or OFF)", "homeassistant/number/tarvik_arm/grip/config",
          "homeassistant/switch/tarvik_base/lamp/config",
          "homeassistant/sensor/tarvik_base/level/config", "every 250 ms, min change 4",
          "reset after never"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

TEST(ConfigCheck, FilesNamedFromTheHomeDirectory) {
    TempDir dir;
    dir.write("robot.password", "secret\n");
    const std::string file = dir.write("mqtt.toml", R"([mqtt]
username = "robot"
password_file = "~/robot.password"

[[board]]
name = "r1"
device = "/dev/ttyUSB0"
)");
    const ChildResult run = check({"-c", file}, {{"HOME", dir.path()}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("password from " + dir.path() + "/robot.password\n"), std::string::npos)
        << run.out;
}

TEST(ConfigCheck, BuiltInDefaultFollowsTheCommandLine) {
    const ChildResult run = check({"--name", "robot9", "-d", "/dev/ttyUSB3"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* expected :
         {"built-in default", "board robot9 on /dev/ttyUSB3", "client id tarvik-robot9",
          "mqtt://localhost:1883", "left_bumper: switch on pin 22, every 20 ms, debounce 20 ms",
          "right_bumper: switch on pin 23", "distance: distance on pin 16",
          "left_servo: servo on pin 0", "right_servo: servo on pin 1",
          "homeassistant/binary_sensor/tarvik_robot9/left_bumper/config"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

TEST(ConfigCheck, ErrorsNameFileLineAndKey) {
    const std::string board = "[[board]]\nname = \"r1\"\ndevice = \"/dev/ttyUSB0\"\n";
    const std::string entity = "[[board.entity]]\nname = \"e\"\nkind = \"servo\"\n";
    struct Case {
        std::string text;
        std::string expected;  // after "FILE:"
    };
    const std::vector<Case> cases = {
        {"[mqtt]\nbrokr = \"mqtt://x\"\n" + board, "2: mqtt.brokr: unknown key"},
        {"[mqtt]\nkeepalive = \"15\"\n" + board, "2: mqtt.keepalive: expected an integer"},
        {"[mqtt]\n\nkeepalive = 2\n" + board, "3: mqtt.keepalive: 2 is out of range 5-65535"},
        {"[mqtt]\nbroker = \"http://x\"\n" + board, "2: mqtt.broker: expected mqtt://"},
        {"[mqtt]\nbroker = \"mqtt://u:p@x\"\n" + board, "2: mqtt.broker: no user or password"},
        {"[mqtt]\nbase_topic = \"a/#\"\n" + board, "2: mqtt.base_topic: not a topic"},
        {"[mqtt]\nusername = \"u\"\npassword_file = \"/nonexistent/pw\"\n" + board,
         "3: mqtt.password_file: cannot read '/nonexistent/pw'"},
        {"[mqtt]\npassword_file = \"/dev/null\"\n" + board,
         "2: mqtt.password_file: a password needs a username"},
        {board + "colour = \"red\"\n", "4: board.colour: unknown key"},
        {"[[board]]\nname = \"r 1\"\ndevice = \"/dev/x\"\n", "2: board.name: 'r 1' is not a name"},
        {board + "timeout = 0\n", "4: board.timeout: 0 is out of range 1-60000"},
        {board + board, "5: board.name: 'r1' is used twice (also line 2)"},
        {board + "[[board]]\nname = \"r2\"\ndevice = \"/dev/ttyUSB0\"\n",
         "6: board.device: '/dev/ttyUSB0' is board 'r1' already"},
        {"[[board]]\nname = \"r1\"\n", "1: board: missing key device"},
        {board + entity + "pin = 256\n", "7: board.entity.pin: 256 is out of range 0-255"},
        {board + entity + "pin = -1\n", "7: board.entity.pin: -1 is out of range 0-255"},
        {board + entity, "4: board.entity: missing key pin"},
        {board + entity + "pin = 1\n" + entity + "pin = 2\n",
         "9: board.entity.name: 'e' is used twice on this board (also line 5)"},
        {board + entity + "pin = 1\n" +
             "[[board.entity]]\nname = \"f\"\nkind = \"switch\"\npin = 1\n",
         "11: board.entity.pin: pin 1 is entity 'e' already (line 5)"},
        {board + entity + "pin = 1\ncolour = \"red\"\n", "8: board.entity.colour: unknown key"},
        {board + "[[board.entity]]\nname = \"s\"\nkind = \"switch\"\npin = 1\ndebounse = 5\n",
         "8: board.entity.debounse: unknown key"},
        {board + "[[board.entity]]\nname = \"e\"\nkind = \"motor\"\npin = 1\n",
         "6: board.entity.kind: 'motor' is not one of switch, distance, analog"},
        {board + entity + "pin = 1\ndebounce = 5\n",
         "8: board.entity.debounce: only switches are debounced"},
        {board + "[[board.entity]]\nname = \"stats\"\nkind = \"switch\"\npin = 1\n",
         "5: board.entity.name: 'stats' is one of the board's own topics"},
        {board + "[[board.entity]]\nname = \"o\"\nkind = \"pwm\"\npin = 1\ninterval = 5\n",
         "8: board.entity.interval: a pwm is not polled"},
        {board + entity + "pin = 1\nrestore = \"on\"\n",
         "8: board.entity.restore: 'on' is not off or last"},
        {board + "[[board.entity]]\nname = \"s\"\nkind = \"switch\"\npin = 1\nrestore = "
                 "\"last\"\n",
         "8: board.entity.restore: only entities that take commands have one"},
        {board + "offline_after = 0\n", "4: board.offline_after: 0 is out of range 1-1000"},
        {"[mqtt]\n", "1: (top): no [[board]] table"},
        {"[mqtt\n", "1: "},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = dir.write("bad.toml", c.text);
        const ChildResult run = check({"-c", file});
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(file + ":" + c.expected), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

TEST(ConfigCheck, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{"--broker", "mqtt://"}, "--broker: no host name"},
        {{"--broker", "mqtt://host:70000"}, "--broker: the port must be a number 1-65535"},
        {{"--name", "a.b"}, "--name: 'a.b' is not a name"},
        {{"--frobnicate"}, "unknown argument '--frobnicate'"},
        {{"-c"}, "-c needs a value"},
        {{"-c", "/nonexistent/mqtt.toml"}, "/nonexistent/mqtt.toml: cannot be read"},
    };
    for (const Case& c : cases) {
        const ChildResult run = check(c.args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2) << c.expected;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace tarvik::test
