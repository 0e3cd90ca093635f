// Who may use a remote board is the broker's decision: its users, passwords
// and ACL. The client's login comes from the environment or its settings
// file, never from the URL, and no secret shows in a message.
#include <sys/stat.h>

#include "certificates.h"
#include "remote_fixture.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecret = "drive-secret-3";

class RemoteAccessTest : public RemoteTest {
  protected:
    void SetUp() override {
        RemoteTest::SetUp();
        const std::string users = write_broker_users(dir, {{"robot", "robot-secret-1"},
                                                           {"viewer", "view-secret-2"},
                                                           {"driver", kSecret},
                                                           {"blind", "blind-secret-4"}});
        const std::string acl = dir.write("acl", R"(
user robot
topic readwrite tarvik/#

user viewer
topic read tarvik/#

user driver
topic read tarvik/#
topic write tarvik/+/exchange

user blind
topic write tarvik/+/exchange

# The test clients' own topics.
pattern readwrite tarvik-test/#
)");
        broker = std::make_unique<Broker>("allow_anonymous false\npassword_file " + users +
                                          "\nacl_file " + acl + "\n");
        login = Login{"robot", "robot-secret-1", ""};
        const std::string robot_password = dir.write("robot.password", "robot-secret-1\n");
        ASSERT_NO_FATAL_FAILURE(
            serve("remote = true\n", "\n",
                  "username = \"robot\"\npassword_file = \"" + robot_password + "\"\n"));
    }

    // The user and password file the client gets from the environment.
    void log_in_as(const std::string& user, const std::string& password) {
        setenv("TARVIK_MQTT_USERNAME", user.c_str(), 1);
        setenv("TARVIK_MQTT_PASSWORD_FILE", dir.write(user + ".pw", password + "\n").c_str(), 1);
    }
};

TEST_F(RemoteAccessTest, TheDriverDrivesAndOthersAreToldWhy) {
    log_in_as("driver", kSecret);
    {
        Board remote(url());
        EXPECT_EQ(remote.digital_read(22), 1U);
    }

    struct Case {
        const char* user;
        const char* password;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"viewer", "view-secret-2",
              "does not let user 'viewer' publish to tarvik/robot1/exchange (Not authorized): "
              "check its ACL"},
             {"blind", "blind-secret-4",
              "nothing on tarvik/robot1/availability, or the broker's ACL does not let user "
              "'blind' read it"},
             {"driver", "wrong-secret", "refused the login of user 'driver'"},
         }) {
        SCOPED_TRACE(c.user);
        log_in_as(c.user, c.password);
        EXPECT_TRUE(holds(port_error(url()), c.says));
    }
    unsetenv("TARVIK_MQTT_PASSWORD_FILE");
    setenv("TARVIK_MQTT_USERNAME", "driver", 1);
    EXPECT_TRUE(holds(port_error(url()), "no password: set $TARVIK_MQTT_PASSWORD_FILE"));
}

TEST_F(RemoteAccessTest, TheLoginComesFromTheSettingsFileAndNeverFromTheUrl) {
    const std::string password = dir.write("driver.password", std::string(kSecret) + "\n");
    ASSERT_EQ(mkdir((dir.path() + "/tarvik").c_str(), 0700), 0);
    // The bridge's own keys and boards are left to it.
    const std::string settings =
        "[mqtt]\nbroker = \"mqtt://elsewhere\"\nusername = \"driver\"\n"
        "password_file = \"" +
        password + "\"\ndiscovery = false\n\n[[board]]\nname = \"x\"\n";
    dir.write("tarvik/mqtt.toml", settings);
    {
        Board remote(url());
        EXPECT_EQ(remote.digital_read(22), 1U);
    }
    // The URL's user comes first: its password is still the file's.
    EXPECT_TRUE(
        holds(port_error("mqtt://viewer@127.0.0.1:" + std::to_string(broker->port()) + "/robot1"),
              "refused the login of user 'viewer' (from the URL, password from password_file in "));

    const std::string refused = thrown<std::invalid_argument>([&] {
        Board("mqtt://driver:" + std::string(kSecret) +
              "@127.0.0.1:" + std::to_string(broker->port()) + "/robot1");
    });
    EXPECT_TRUE(holds(refused,
                      "no password in the URL: put it in a file named by "
                      "$TARVIK_MQTT_PASSWORD_FILE or by password_file in "));
    EXPECT_EQ(refused.find(kSecret), std::string::npos) << refused;

    dir.write("tarvik/mqtt.toml", settings + "[mqtt.extra]\n[mqtt]\n");
    EXPECT_TRUE(holds(port_error(url()), dir.path() + "/tarvik/mqtt.toml:"));
}

class RemoteTlsTest : public RemoteTest {};

TEST_F(RemoteTlsTest, ATlsBrokerIsReachedOnlyWithItsCa) {
    const Certificates good(dir, "good");
    const Certificates other(dir, "other");
    broker = std::make_unique<Broker>("allow_anonymous true\ncafile " + good.ca + "\ncertfile " +
                                      good.cert + "\nkeyfile " + good.key + "\n");
    login.ca_file = good.ca;
    start_with(bridge_config("mqtts://localhost:" + std::to_string(broker->port()), board.path(),
                             "ca_file = \"" + good.ca + "\"\n", "remote = true\n", "\n"));
    TestClient watching(broker->port(), {"tarvik/#"}, login);
    ASSERT_TRUE(watching.wait_for(kAvailability, "online")) << log();

    const std::string url = "mqtts://localhost:" + std::to_string(broker->port()) + "/robot1";
    ASSERT_EQ(mkdir((dir.path() + "/tarvik").c_str(), 0700), 0);
    dir.write("tarvik/mqtt.toml", "[mqtt]\nca_file = \"" + other.ca + "\"\n");
    EXPECT_TRUE(holds(port_error(url),
                      "the TLS handshake failed: verification failed: the "
                      "broker's certificate is not signed by ca_file (" +
                          other.ca + ")"));
    dir.write("tarvik/mqtt.toml", "[mqtt]\nca_file = \"" + good.ca + "\"\n");
    Board remote(url);
    EXPECT_EQ(remote.digital_read(22), 1U);
}

}  // namespace
}  // namespace tarvik::test
