// The tarvik tool on a board served by the bridge (-d mqtt://HOST:PORT/BOARD):
// each command prints what it prints on the board's own port and ends with
// the same status; a broker or bridge that is not there is a board failure
// with a message that says so.
#include <signal.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bridge_test_base.h"
#include "certificates.h"
#include "child_process.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The tool with args, in an environment without the user's own settings.
ToolRun tool(const TempDir& home, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::pair<std::string, std::string>> changes{
        {"HOME", home.path()}, {"XDG_CONFIG_HOME", home.path() + "/config"}};
    changes.insert(changes.end(), env.begin(), env.end());
    Environment base;
    for (const std::string& e : current_environment()) {
        if (e.rfind("TARVIK_DEVICE=", 0) != 0 && e.rfind("TARVIK_MQTT_", 0) != 0) base.push_back(e);
    }
    std::vector<std::string> argv{TARVIK_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult result = run_program(argv, environment_with(base, changes), 60s);
    return {result.exited ? result.status : -1, result.out, result.err};
}

// The same boards: a pressed switch on 22, a distance, analog values.
void prepare(EmulatedBoard& board) {
    board.emulator().with_board([](sim::Board& b) {
        b.set_id("XYZ");
        b.set_analog(3, 517);
        b.set_analog_raw(3, 1023);
    });
    board.emulator().press(22);
}

// JSON lines without what depends on timing: times, rates, and how many
// polls a watch made before it stopped.
std::vector<std::string> timeless(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        json value = json::parse(line);
        for (const char* key : {"elapsed_ms", "elapsed_us", "rate_per_s"}) value.erase(key);
        if (value.contains("summary")) {
            value.erase("exchanges");
            value.erase("good");
        }
        lines.push_back(value.dump());
    }
    return lines;
}

class RemoteToolTest : public BridgeTest {
  protected:
    void SetUp() override {
        // A board for remote exchanges only: the bridge polls nothing itself.
        start_with(bridge_config(broker->url(), board.path(), "", "remote = true\n", "\n"));
        auto watcher = client();
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    }
    std::string url() const { return broker->url() + "/robot1"; }

    TempDir home;
};

TEST_F(RemoteToolTest, EveryBoardCommandPrintsWhatItPrintsOnThePort) {
    EmulatedBoard direct{dir.path() + "/direct"};
    prepare(direct);
    prepare(board);
    struct Case {
        std::vector<std::string> args;
        bool timed;  // JSON output with times in it
    };
    const std::vector<Case> cases{
        {{"id"}, false},
        {{"read", "22"}, false},
        {{"read", "23"}, false},
        {{"--json", "read", "22"}, false},
        {{"mode", "0", "servo"}, false},
        {{"mode", "0"}, false},
        {{"--json", "mode", "0"}, false},
        {{"servo", "0", "1500"}, false},
        {{"servo", "0"}, false},
        {{"servo", "1", "60000", "--force"}, false},
        {{"write", "7", "1"}, false},
        {{"--json", "pwm", "3", "200"}, false},
        {{"analog", "3"}, false},
        {{"analog", "3", "--raw"}, false},
        {{"distance", "16"}, false},
        {{"raw", "0x30", "1", "2"}, false},
        {{"--json", "raw", "--address", "1", "0x31"}, false},
        {{"--trace", "read", "22"}, false},
        {{"--json", "watch", "--interval", "20", "--count", "2", "read", "22", "distance", "16"},
         true},
        {{"--json", "stats", "--count", "20", "read", "22"}, true},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const auto& arg : c.args) text += arg + " ";
        SCOPED_TRACE(text);
        std::vector<std::string> on_port{"-d", direct.path()};
        on_port.insert(on_port.end(), c.args.begin(), c.args.end());
        std::vector<std::string> remote{"-d", url()};
        remote.insert(remote.end(), c.args.begin(), c.args.end());
        const ToolRun expected = tool(home, on_port);
        const ToolRun got = tool(home, remote);
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.status, 0) << got.err << log();
        if (c.timed) {
            EXPECT_EQ(timeless(got.out), timeless(expected.out));
        } else {
            EXPECT_EQ(got.out, expected.out);
        }
        EXPECT_EQ(got.err, expected.err);
    }
    // The board behind the bridge saw what the direct one saw.
    const auto writes = board.writes();
    const auto direct_writes = direct.writes();
    ASSERT_EQ(writes.size(), direct_writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].command, direct_writes[i].command);
        EXPECT_EQ(writes[i].payload, direct_writes[i].payload);
    }
}

TEST_F(RemoteToolTest, TheDeviceMayComeFromTheEnvironment) {
    const ToolRun run = tool(home, {"read", "22"}, {{"TARVIK_DEVICE", url()}});
    EXPECT_EQ(run.status, 0) << run.err << log();
    EXPECT_EQ(run.out, "1\n");
}

TEST_F(RemoteToolTest, ABoardNobodyServesOrABrokerNotThereIsABoardFailure) {
    const std::string nobody = broker->url() + "/robot2";
    const ToolRun unserved = tool(home, {"-d", nobody, "read", "22"});
    EXPECT_EQ(unserved.status, 1);
    EXPECT_EQ(unserved.out, "");
    EXPECT_EQ(unserved.err.rfind("tarvik: ", 0), 0U) << unserved.err;
    EXPECT_NE(unserved.err.find("robot2"), std::string::npos) << unserved.err;

    bridge->signal(SIGTERM);
    ASSERT_EQ(bridge->wait(), 0) << log();
    const ToolRun stopped = tool(home, {"-d", url(), "read", "22"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.err.find("robot1"), std::string::npos) << stopped.err;

    broker->stop();
    const ToolRun no_broker = tool(home, {"-d", url(), "read", "22"});
    EXPECT_EQ(no_broker.status, 1);
    EXPECT_NE(no_broker.err.find("127.0.0.1:" + std::to_string(broker->port())), std::string::npos)
        << no_broker.err;
    // Something else on the port.
    const NotABroker other;
    const ToolRun not_mqtt = tool(home, {"-d", other.url() + "/robot1", "read", "22"});
    EXPECT_EQ(not_mqtt.status, 1);
    EXPECT_NE(not_mqtt.err.find("is not an MQTT broker (protocol error)"), std::string::npos)
        << not_mqtt.err;

    // A usage error is found before anything is sent, as on a port.
    const ToolRun usage = tool(home, {"-d", url(), "read", "256"});
    EXPECT_EQ(usage.status, 2);
}

TEST_F(RemoteToolTest, APasswordInTheUrlIsRefusedWithoutShowingIt) {
    const ToolRun run = tool(
        home, {"-d", "mqtt://me:secret-5@127.0.0.1:" + std::to_string(broker->port()) + "/robot1",
               "read", "22"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err.find("secret-5"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("password"), std::string::npos) << run.err;
}

// doctor's checks by name, from its --json lines.
struct Doctor {
    int status = -1;
    std::map<std::string, json> checks;
    std::string out;
};

Doctor doctor(const TempDir& home, const std::string& url,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const ToolRun run = tool(home, {"-d", url, "--json", "doctor"}, env);
    Doctor result{run.status, {}, run.out + run.err};
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const json check = json::parse(line);
        result.checks[check["check"].get<std::string>()] = check;
    }
    return result;
}

// A check's field ("status", "detail", "fix"); "(none)" when it is not there.
std::string field(const Doctor& run, const std::string& check, const char* name = "status") {
    const auto found = run.checks.find(check);
    if (found == run.checks.end() || !found->second.contains(name)) return "(none)";
    return found->second[name].get<std::string>();
}

std::string status_of(const Doctor& run, const std::string& check) {
    return field(run, check);
}

TEST_F(RemoteToolTest, DoctorChecksTheBrokerTheBridgeAndOneExchange) {
    const Doctor good = doctor(home, url());
    EXPECT_EQ(good.status, 0) << good.out << log();
    for (const char* check : {"credentials", "broker", "bridge", "board"})
        EXPECT_EQ(status_of(good, check), "ok") << check << "\n" << good.out;
    // The port, the Pi and the reset line are the bridge's machine's.
    EXPECT_EQ(status_of(good, "local"), "skipped");
    EXPECT_EQ(status_of(good, "round_trip"), "info") << good.out;
    // It says which exchange it timed.
    EXPECT_NE(field(good, "round_trip", "detail").find("identification exchange (product_id)"),
              std::string::npos)
        << good.out;
    EXPECT_EQ(status_of(good, "device"), "(none)");
    EXPECT_NE(field(good, "board", "detail").find("Tarvik"), std::string::npos) << good.out;
    EXPECT_NE(field(good, "broker", "detail").find("without TLS"), std::string::npos) << good.out;

    // Nobody serves that board: the bridge check says so; no exchange is tried.
    const Doctor unserved = doctor(home, broker->url() + "/robot2");
    EXPECT_EQ(unserved.status, 1);
    EXPECT_EQ(status_of(unserved, "bridge"), "problem") << unserved.out;
    EXPECT_EQ(status_of(unserved, "board"), "skipped") << unserved.out;
    EXPECT_EQ(status_of(unserved, "round_trip"), "(none)") << unserved.out;
    EXPECT_FALSE(field(unserved, "bridge", "fix").empty());

    // The bridge stopped: it said offline as it went.
    bridge->signal(SIGTERM);
    ASSERT_EQ(bridge->wait(), 0) << log();
    const Doctor stopped = doctor(home, url());
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(status_of(stopped, "broker"), "ok") << stopped.out;
    EXPECT_EQ(status_of(stopped, "bridge"), "problem") << stopped.out;
    EXPECT_NE(field(stopped, "bridge", "detail").find("offline"), std::string::npos) << stopped.out;

    // No broker: the broker check fails and names where it looked.
    broker->stop();
    const Doctor no_broker = doctor(home, url());
    EXPECT_EQ(no_broker.status, 1);
    EXPECT_EQ(status_of(no_broker, "broker"), "problem") << no_broker.out;
    EXPECT_EQ(status_of(no_broker, "bridge"), "skipped") << no_broker.out;

    // --root and --user are about a local port.
    EXPECT_EQ(tool(home, {"-d", url(), "doctor", "--user", "root"}).status, 2);
}

// A broker with logins: the bridge's, and the tool user's.
class RemoteLoginTest : public BridgeTest {
  protected:
    void SetUp() override {
        const std::string users =
            write_broker_users(dir, {{"robot", "robot-secret-1"}, {"me", "my-secret-2"}});
        broker = std::make_unique<Broker>("allow_anonymous false\npassword_file " + users + "\n");
        const std::string password = dir.write("robot.password", "robot-secret-1\n");
        start_with(bridge_config(broker->url(), board.path(),
                                 "username = \"robot\"\npassword_file = \"" + password + "\"\n",
                                 "remote = true\n", "\n"));
        ASSERT_TRUE(bridge->wait_for_log("online")) << log();
    }
    std::string url() const { return broker->url() + "/robot1"; }
    std::vector<std::pair<std::string, std::string>> login(const std::string& password,
                                                           int mode = 0600) {
        return {{"TARVIK_MQTT_USERNAME", "me"},
                {"TARVIK_MQTT_PASSWORD_FILE", dir.write("mine", password + "\n", mode)}};
    }

    TempDir home;
};

TEST_F(RemoteLoginTest, DoctorSaysWhereTheLoginComesFromAndNeverShowsThePassword) {
    const Doctor good = doctor(home, url(), login("my-secret-2"));
    EXPECT_EQ(good.status, 0) << good.out << log();
    const std::string credentials = field(good, "credentials", "detail");
    EXPECT_NE(credentials.find("$TARVIK_MQTT_USERNAME"), std::string::npos) << credentials;
    EXPECT_NE(credentials.find("$TARVIK_MQTT_PASSWORD_FILE"), std::string::npos) << credentials;
    EXPECT_EQ(good.out.find("my-secret-2"), std::string::npos) << good.out;

    const Doctor wrong = doctor(home, url(), login("wrong-secret-3"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(status_of(wrong, "credentials"), "ok") << wrong.out;
    EXPECT_EQ(status_of(wrong, "broker"), "problem") << wrong.out;
    EXPECT_EQ(status_of(wrong, "bridge"), "skipped") << wrong.out;
    EXPECT_EQ(wrong.out.find("wrong-secret-3"), std::string::npos) << wrong.out;

    // A password file others may read works, and is a problem to fix.
    const Doctor readable = doctor(home, url(), login("my-secret-2", 0644));
    EXPECT_EQ(readable.status, 1);
    EXPECT_EQ(status_of(readable, "password_file"), "problem") << readable.out;
    EXPECT_EQ(status_of(readable, "board"), "ok") << readable.out;

    // The same login from the user's own settings file.
    const std::string password = dir.write("from-file", "my-secret-2\n");
    std::filesystem::create_directories(home.path() + "/config/tarvik");
    home.write("config/tarvik/mqtt.toml",
               "[mqtt]\nusername = \"me\"\npassword_file = \"" + password + "\"\n");
    const Doctor from_file = doctor(home, url());
    EXPECT_EQ(from_file.status, 0) << from_file.out;
    EXPECT_NE(field(from_file, "credentials", "detail").find("mqtt.toml"), std::string::npos)
        << from_file.out;

    // A user the broker refuses makes the tool's commands fail as a board failure.
    const ToolRun refused = tool(home, {"-d", url(), "read", "22"}, login("wrong-secret-3"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.find("wrong-secret-3"), std::string::npos) << refused.err;
}

TEST_F(BridgeTest, DoctorChecksTheBrokersTlsWithTheUsersCa) {
    const Certificates good(dir, "good");
    const Certificates other(dir, "other");
    broker = std::make_unique<Broker>(good.tls_listener());
    const std::string broker_url = "mqtts://localhost:" + std::to_string(broker->port());
    start_with(bridge_config(broker_url, board.path(), "ca_file = \"" + good.ca + "\"\n",
                             "remote = true\n", "\n"));
    ASSERT_TRUE(bridge->wait_for_log("online")) << log();
    TempDir home;
    std::filesystem::create_directories(home.path() + "/config/tarvik");

    home.write("config/tarvik/mqtt.toml", "[mqtt]\nca_file = \"" + other.ca + "\"\n");
    const Doctor untrusted = doctor(home, broker_url + "/robot1");
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_EQ(status_of(untrusted, "broker"), "problem") << untrusted.out;
    EXPECT_NE(field(untrusted, "broker", "detail").find("TLS"), std::string::npos) << untrusted.out;
    EXPECT_NE(field(untrusted, "broker", "fix").find("ca_file"), std::string::npos)
        << untrusted.out;

    home.write("config/tarvik/mqtt.toml", "[mqtt]\nca_file = \"" + good.ca + "\"\n");
    const Doctor trusted = doctor(home, broker_url + "/robot1");
    EXPECT_EQ(trusted.status, 0) << trusted.out << log();
    EXPECT_NE(field(trusted, "broker", "detail").find("over TLS"), std::string::npos)
        << trusted.out;
}

}  // namespace
}  // namespace tarvik::test
