// A broker, an emulated board and, once started, the bridge between them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "broker.h"
#include "test_client.h"

namespace tarvik::test {

class BridgeTest : public ::testing::Test {
  protected:
    // The built-in wiring, on the test's broker and board.
    BridgeProcess& start_default(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"--broker",   broker->url(), "-d",
                                      board.path(), "--name",      "robot1"};
        args.insert(args.end(), more.begin(), more.end());
        return start(kBridge, args);
    }
    // A configuration file with the given text.
    BridgeProcess& start_with(const std::string& config, const char* program = kBridge,
                              const std::vector<std::string>& env = {}) {
        return start(program, {"-c", dir.write("mqtt.toml", config)}, env);
    }
    BridgeProcess& start(const char* program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
        bridge = std::make_unique<BridgeProcess>(program, args, dir.path() + "/bridge.log", env);
        return *bridge;
    }
    std::unique_ptr<TestClient> client(const std::vector<std::string>& topics = {"tarvik/#"}) {
        return std::make_unique<TestClient>(broker->port(), topics);
    }
    std::string log() const { return bridge ? bridge->log() : std::string(); }

    TempDir dir;
    std::unique_ptr<Broker> broker = std::make_unique<Broker>();
    EmulatedBoard board{dir.path() + "/board"};
    std::unique_ptr<BridgeProcess> bridge;
};

inline const std::string kAvailability = "tarvik/robot1/availability";
inline const std::string kError = "tarvik/robot1/error";

}  // namespace tarvik::test
