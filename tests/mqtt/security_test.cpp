// TLS with a certificate checked against the configured CA, and a broker
// whose users and ACL decide who may drive the board.
#include <fstream>
#include <iterator>

#include "bridge_test_base.h"
#include "certificates.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

// The command number used to pick servo writes out of what the emulated board recorded. The
// payload compared below is the pin, then the pulse width with its low byte first.
constexpr std::uint8_t kServoWrite = 18;

class SecurityTest : public BridgeTest {};

// Both halves run against one broker and one URL, and differ just in ca_file, so that setting
// alone decides whether the bridge connects.
TEST_F(SecurityTest, TlsBrokerIsReachedOnlyWithItsCa) {
    const Certificates good(dir, "good");
    const Certificates other(dir, "other");
    broker = std::make_unique<Broker>(good.tls_listener());
    const std::string url = "mqtts://localhost:" + std::to_string(broker->port());

    // A CA that did not sign the broker's certificate: never connected.
    start_with(bridge_config(url, board.path(), "ca_file = \"" + other.ca + "\"\n"));
    ASSERT_TRUE(bridge->wait_for_log("unreachable")) << log();
    // The bridge object is gone after this, so its log is read straight from the file below.
    bridge.reset();
    std::ifstream in(dir.path() + "/bridge.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "unreachable" would also fit a closed port; the word TLS ties the failure to the handshake.
    EXPECT_NE(text.find("TLS"), std::string::npos) << text;
    EXPECT_EQ(text.find("connected to"), std::string::npos) << text;

    start_with(bridge_config(url, board.path(), "ca_file = \"" + good.ca + "\"\n"));
    // The watcher logs in without a user or password but needs the good CA as well, since it
    // connects to the same TLS port.
    TestClient watcher(broker->port(), {"tarvik/#"}, Login{"", "", good.ca});
    EXPECT_TRUE(watcher.wait_for(kAvailability, "online")) << log();
    EXPECT_TRUE(watcher.wait_for("tarvik/robot1/left_servo", "1500"));
}

TEST_F(SecurityTest, ABrokerCertificateThatFailsIsSaidWhy) {
    struct Case {
        const char* name;
        BrokerCertificate broker;
        bool its_ca;  // ca_file is the CA that signed it
        std::string expected;
    };
    // A row breaks one thing at a time: the first pairs a good certificate with a foreign CA, the
    // others pair the right CA with a bad certificate. The first text stops at the parenthesis
    // because what follows depends on the run.
    const std::vector<Case> cases = {
        {"untrusted", BrokerCertificate::good, false,
         "verification failed: the broker's certificate is not signed by ca_file ("},
        {"misnamed", BrokerCertificate::other_host, true,
         "the broker's certificate is not for localhost (name mismatch)"},
        {"expired", BrokerCertificate::expired, true, "the broker's certificate has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Certificates certificates(dir, c.name, c.broker);
        const Certificates other(dir, std::string(c.name) + "-other");
        broker = std::make_unique<Broker>(certificates.tls_listener());
        // Built again for each row, because the broker was just replaced and its port may differ.
        // The host has to stay localhost: that is the name the misnamed row fails on.
        const std::string url = "mqtts://localhost:" + std::to_string(broker->port());
        const std::string ca = c.its_ca ? certificates.ca : other.ca;
        start_with(bridge_config(url, board.path(), "ca_file = \"" + ca + "\"\n"));
        // The reason must follow the prefix directly. The three texts differ, so a line left in
        // the log by an earlier row cannot satisfy a later one.
        EXPECT_TRUE(bridge->wait_for_log("unreachable (the TLS handshake failed: " + c.expected))
            << log();
        bridge.reset();
    }
}

TEST_F(SecurityTest, OnlyTheNamedUserMovesTheServo) {
    const std::string users = write_broker_users(dir, {{"robot", "robot-secret-1"},
                                                       {"dashboard", "dash-secret-2"},
                                                       {"driver", "drive-secret-3"}});
    // A + stands for exactly one level: the driver may write tarvik/robot1/left_servo/set but not
    // the state topic tarvik/robot1/left_servo. The dashboard has no write rule under tarvik/ at
    // all.
    const std::string acl = dir.write("acl", R"(
user robot
topic readwrite tarvik/#
topic readwrite homeassistant/#

user dashboard
topic read tarvik/#

user driver
topic read tarvik/#
topic write tarvik/+/+/set

pattern readwrite tarvik-test/#
)");
    broker = std::make_unique<Broker>("allow_anonymous false\npassword_file " + users +
                                      "\nacl_file " + acl + "\n");
    // Readable by everyone: the bridge warns, and still never shows it.
    const std::string password = dir.write("robot.password", "robot-secret-1\n", 0644);
    // The password file ends in a newline that the broker's password lacks, so coming online also
    // shows that the newline is not sent.
    start_with(bridge_config(broker->url(), board.path(),
                             "username = \"robot\"\npassword_file = \"" + password + "\"\n"));

    TestClient dashboard(broker->port(), {"tarvik/#"}, Login{"dashboard", "dash-secret-2", ""});
    ASSERT_TRUE(dashboard.wait_for(kAvailability, "online")) << log();
    // The broker does not have to tell a publisher that the ACL dropped its message, so nothing is
    // awaited here; the write count below gives the answer.
    dashboard.publish("tarvik/robot1/left_servo/set", "900");
    TestClient driver(broker->port(), {}, Login{"driver", "drive-secret-3", ""});
    driver.publish("tarvik/robot1/left_servo/set", "2100");
    ASSERT_TRUE(dashboard.wait_for("tarvik/robot1/left_servo", "2100")) << log();
    // The broker dropped the dashboard's command: only the driver's reached the board.
    const auto writes = board.writes_of(kServoWrite);
    ASSERT_EQ(writes.size(), 1U);
    // 2100 is 0x0834, sent as 0x34, 0x08 after pin 0. The dashboard's 900 would have been 0x84,
    // 0x03.
    EXPECT_EQ(writes[0].payload, (sim::Bytes{0, 0x34, 0x08}));

    EXPECT_NE(log().find("may be read by every user"), std::string::npos) << log();
    EXPECT_EQ(log().find("robot-secret-1"), std::string::npos) << log();
}

TEST_F(SecurityTest, AWrongPasswordIsARefusedLoginThatNamesTheUserAndTheFile) {
    const std::string users = write_broker_users(dir, {{"robot", "robot-secret-1"}});
    broker = std::make_unique<Broker>("allow_anonymous false\npassword_file " + users + "\n");
    const std::string password = dir.write("robot.password", "wrong-secret-9\n");
    // Written and started by hand instead of through start_with, because the expected log line
    // contains the path of this file.
    const std::string config = dir.write(
        "mqtt.toml", bridge_config(broker->url(), board.path(),
                                   "username = \"robot\"\npassword_file = \"" + password + "\"\n"));
    start(kBridge, {"-c", config});
    ASSERT_TRUE(bridge->wait_for_log("refused the login of user 'robot' (from " + config +
                                     ", password from " + password + "): Not authorized"))
        << log();
    // A refused login means that the broker did answer, so it must not be reported as an
    // unreachable one.
    EXPECT_EQ(log().find("unreachable"), std::string::npos) << log();
    EXPECT_EQ(log().find("wrong-secret-9"), std::string::npos) << log();
}

}  // namespace
}  // namespace tarvik::test
