// Two bridges with one client id (two hosts left at the same name): the
// broker lets one in by closing the other's connection. The one closed out
// says so and stops connecting, and neither removes the other's entities.
#include <thread>

#include "bridge_test_base.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

const char* const kTakenOver = "took this bridge's session";

std::size_t occurrences(const std::string& text, const std::string& part, std::size_t from = 0) {
    std::size_t count = 0;
    for (auto at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(BridgeTest, ASecondBridgeWithTheSameClientIdIsRecognisedAndNotFought) {
    auto watcher = client({"tarvik/#", "homeassistant/#"});
    auto& first = start_with(bridge_config(broker->url(), board.path()));
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();

    // The other host's board, with an entity of its own.
    EmulatedBoard other_board(dir.path() + "/other-board");
    const std::string other_config =
        dir.write("other.toml", bridge_config(broker->url(), other_board.path(), "", "", R"(
[[board.entity]]
name = "left_bumper"
kind = "switch"
pin = 22

[[board.entity]]
name = "lamp"
kind = "digital_out"
pin = 5
)"));
    BridgeProcess second(kBridge, {"-c", other_config}, dir.path() + "/other.log");

    const auto give_up = std::chrono::steady_clock::now() + 30s;
    BridgeProcess* stopped = nullptr;
    while (stopped == nullptr && std::chrono::steady_clock::now() < give_up) {
        if (first.log().find(kTakenOver) != std::string::npos) stopped = &first;
        if (second.log().find(kTakenOver) != std::string::npos) stopped = &second;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(stopped, nullptr) << log() << "\n" << second.log();
    BridgeProcess& serving = stopped == &first ? second : first;
    EXPECT_NE(stopped->log().find("as tarvik-robot1"), std::string::npos) << stopped->log();

    // Several of the backoff's first delays later, the one closed out has
    // not connected again, and the other was closed out at most once more
    // (by the connection on which the first found out).
    const std::string at_stop = stopped->log();
    const std::size_t serving_connects = occurrences(serving.log(), "connected to");
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(occurrences(stopped->log(), "connected to", at_stop.size()), 0U) << stopped->log();
    EXPECT_LE(occurrences(serving.log(), "connected to"), serving_connects + 1) << serving.log();
    EXPECT_EQ(serving.log().find(kTakenOver), std::string::npos) << serving.log() << "\n"
                                                                 << stopped->log() << "\n"
                                                                 << broker->log();
    // The board is the serving one's: it is online, and no entity of
    // either was removed.
    const auto availability = watcher->on(kAvailability);
    ASSERT_FALSE(availability.empty());
    EXPECT_EQ(availability.back().payload, "online");
    for (const Message& message : watcher->messages()) {
        if (message.topic.rfind("homeassistant/", 0) != 0) continue;
        EXPECT_FALSE(message.payload.empty()) << message.topic;
    }
}

}  // namespace
}  // namespace tarvik::test
