// A broker, the emulated board and the bridge serving it with remote = true,
// for Boards named by mqtt:// URL. The settings come from the test's own
// directory ($XDG_CONFIG_HOME), never from the user's.
#pragma once

#include <cstdlib>
#include <string>

#include "bridge_test_base.h"
#include "tarvik/board.hpp"

namespace tarvik::test {

class RemoteTest : public BridgeTest {
  protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        unsetenv("TARVIK_MQTT_USERNAME");
        unsetenv("TARVIK_MQTT_PASSWORD_FILE");
    }

    std::string url(const std::string& board_name = "robot1") const {
        return "mqtt://127.0.0.1:" + std::to_string(broker->port()) + "/" + board_name;
    }
    // The bridge with `board_extra` in its [[board]] table and `entities`
    // (none by default: only remote exchanges reach the board), once online.
    void serve(const std::string& board_extra = "remote = true\n",
               const std::string& entities = "\n", const std::string& mqtt_extra = "") {
        start_with(bridge_config(broker->url(), board.path(), mqtt_extra, board_extra, entities));
        watcher = std::make_unique<TestClient>(broker->port(), std::vector<std::string>{"tarvik/#"},
                                               login);
        ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    }

    // The login of the watcher (for brokers with users).
    Login login;
    std::unique_ptr<TestClient> watcher;
};

// The message of the E that call() throws; a failure if it throws none.
template <typename E, typename Call>
std::string thrown(Call&& call) {
    try {
        call();
    } catch (const E& error) {
        return error.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
}

inline ::testing::AssertionResult holds(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << text << "' does not hold '" << part << "'";
}

// The message of the PortError that reading pin 22 through `board_url`
// throws; it never holds a secret.
inline std::string port_error(const std::string& board_url) {
    const std::string text = thrown<PortError>([&] { Board(board_url).digital_read(22); });
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    return text;
}

}  // namespace tarvik::test
