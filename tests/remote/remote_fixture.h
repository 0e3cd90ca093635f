// A broker, the emulated board and the bridge serving it with remote = true,
// for Boards named by mqtt:// URL. The settings come from the test's own
// directory ($XDG_CONFIG_HOME), never from the user's.
#pragma once

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bridge_test_base.h"
#include "durations.h"
#include "tarvik/board.hpp"
#include "tarvik/remote.hpp"

namespace tarvik::test {

class RemoteTest : public BridgeTest {
  protected:
    void SetUp() override {
        register_remote_schemes();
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

// A hang guard for a Board whose wait is ended only by its own timeout
// (nobody answers): a wait longer than hang_bound(expected) ends with an
// exception of its own, so that a timeout that never comes fails the test
// in seconds instead of running into the suite's limit.
inline void guard_waits(Board& remote, std::chrono::milliseconds expected) {
    const std::chrono::milliseconds bound = hang_bound(expected);
    remote.set_wait_hook([bound](std::chrono::milliseconds waited) {
        if (waited > bound)
            throw std::runtime_error("hang guard: still waiting after " +
                                     std::to_string(waited.count()) + " ms");
        return true;
    });
}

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
