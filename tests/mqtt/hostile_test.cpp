// Another client of the broker, careless or hostile, with the rights a
// remote client has: the bridge answers only on the board's reply topics,
// keeps what waits small and bounded and quotes what it refuses in part;
// commands and exchanges travel at most once.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "bridge_test_base.h"
#include "exchange_answers.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint8_t kAnalogWrite = 17;
const char* const kReadPin22 = R"({"command":13,"payload":[22]})";

// An output and nothing polled: only commands and exchanges reach the board.
const std::string kFan = R"(
[[board.entity]]
name = "fan"
kind = "pwm"
pin = 5
)";

class HostileClientTest : public BridgeTest {
  protected:
    void serve(const std::string& board_extra = "remote = true\n",
               const std::string& entities = kFan) {
        start_with(bridge_config(broker->url(), board.path(), "", board_extra, entities));
        mallory = std::make_unique<TestClient>(broker->port(), std::vector<std::string>{"#"});
        ASSERT_TRUE(mallory->wait_for(kAvailability, "online")) << log();
    }
    // A request whose reply the board holds back `delay`, once it is on the
    // wire: the bridge's queue fills behind it. Later replies come at once.
    void hold_the_board(std::chrono::milliseconds delay) {
        const std::size_t before = board.emulator().request_count();
        board.emulator().set_reply_delay(delay);
        mallory->request(kExchange, kReadPin22, kReplies, "hold");
        ASSERT_TRUE(board.emulator().wait_for_requests(before + 1, 20s)) << log();
        board.emulator().set_reply_delay(0ms);
    }

    std::unique_ptr<TestClient> mallory;
};

TEST_F(HostileClientTest, AnswersGoOnlyToTheBoardsReplyTopics) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::vector<std::string> topics = {
        kAvailability,
        "homeassistant/number/tarvik_robot1/fan/config",
        "homeassistant/status",
        "tarvik/robot2/exchange",
        "tarvik/robot2/reply/me",
        "tarvik/robot1/fan/set",
        "tarvik/robot1/reply",
        "tarvik/robot1/reply/",
        "tarvik/robot1/reply/me/too",
        "tarvik/robot1/reply/" + std::string(129, 'x'),
        "tarvik/robot1/replyx/me",
    };
    for (std::size_t i = 0; i < topics.size(); ++i)
        mallory->request(kExchange, kReadPin22, topics[i], "bad" + std::to_string(i));
    // Correlation data past the limit (a flood of these once held all of it).
    mallory->request(kExchange, kReadPin22, kReplies, std::string(65, 'c'));
    // Handled in order: once this one is answered, the others were refused.
    mallory->request(kExchange, kReadPin22, kReplies, "good");
    EXPECT_EQ(answer_to(*mallory, "good")["payload"], json::parse("[22,1]")) << log();
    for (std::size_t i = 0; i < topics.size(); ++i) {
        SCOPED_TRACE(topics[i]);
        EXPECT_TRUE(answers(*mallory, "bad" + std::to_string(i), topics[i]).empty());
    }
    EXPECT_TRUE(answers(*mallory, std::string(65, 'c')).empty());
    EXPECT_EQ(mallory->on(kAvailability).back().payload, "online");
    EXPECT_NE(log().find("answered on 'tarvik/robot1/reply/me/too', not "
                         "tarvik/robot1/reply/<client>, is not run"),
              std::string::npos)
        << log();
}

TEST_F(HostileClientTest, AFloodWaitsInABoundedQueueAndAnOutputKeepsItsNewestValue) {
    ASSERT_NO_FATAL_FAILURE(serve("remote = true\ntimeout = 10000\n"));
    ASSERT_NO_FATAL_FAILURE(hold_the_board(4s));
    const std::size_t writes = board.writes_of(kAnalogWrite).size();
    for (int value = 0; value <= 250; value += 10)
        mallory->publish("tarvik/robot1/fan/set", std::to_string(value), false, 0);
    constexpr int kFlood = 40;
    for (int i = 0; i < kFlood; ++i)
        mallory->request(kExchange, kReadPin22, kReplies, "f" + std::to_string(i), 20, 0);
    int answered = 0;
    int busy = 0;
    for (int i = 0; i < kFlood; ++i) {
        const json answer = answer_to(*mallory, "f" + std::to_string(i));
        if (answer.contains("payload")) ++answered;
        if (answer.value("error", "") == "busy") ++busy;
    }
    // Each got one answer: those that found no room at once.
    EXPECT_EQ(answered, 32);
    EXPECT_EQ(busy, kFlood - 32);
    for (int i = 0; i < kFlood; ++i)
        EXPECT_EQ(answers(*mallory, "f" + std::to_string(i)).size(), 1U);
    // The sets waited behind the slow exchange: only the newest was written.
    ASSERT_TRUE(mallory->wait_for("tarvik/robot1/fan", "250")) << log();
    const auto written = board.writes_of(kAnalogWrite);
    ASSERT_EQ(written.size(), writes + 1);
    EXPECT_EQ(written.back().payload, (sim::Bytes{5, 250}));
}

TEST_F(HostileClientTest, WhatIsRefusedIsQuotedInPartWithItsLength) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string large(1 << 20, '7');
    const std::size_t before = mallory->count();
    mallory->publish("tarvik/robot1/fan/set", large);
    const auto error = mallory->wait_for(
        kError, [](const std::string&) { return true; }, 20s, before);
    ASSERT_TRUE(error) << log();
    EXPECT_LT(error->payload.size(), 512U);
    const json refused = json::parse(error->payload);
    EXPECT_EQ(refused["payload_bytes"], large.size());
    EXPECT_EQ(refused["payload"].get<std::string>().rfind("7777", 0), 0U);

    mallory->request(kExchange, large, kReplies, "large");
    const json answer = answer_to(*mallory, "large");
    EXPECT_EQ(answer["error"], "invalid");
    EXPECT_LT(answer.dump().size(), 512U);
    mallory->request(kExchange, "[" + std::string(3000, '1'), kReplies, "bad json");
    const json bad = answer_to(*mallory, "bad json");
    EXPECT_EQ(bad["error"], "invalid");
    EXPECT_NE(bad["message"].get<std::string>().find("3001 bytes"), std::string::npos) << bad;
    EXPECT_LT(bad.dump().size(), 512U);
    const std::string text = log();
    EXPECT_NE(text.find("\"payload_bytes\":1048576"), std::string::npos) << text.size();
    EXPECT_LT(text.size(), 4096U);
}

TEST_F(HostileClientTest, CommandsAndExchangesTravelAtMostOnce) {
    ASSERT_NO_FATAL_FAILURE(serve());
    mallory->request(kExchange, kReadPin22, kReplies, "q1");
    ASSERT_FALSE(answer_to(*mallory, "q1").is_null()) << log();
    mallory->publish("tarvik/robot1/fan/set", "100");
    ASSERT_TRUE(mallory->wait_for("tarvik/robot1/fan", "100")) << log();
    // Delivered at the lesser of the publisher's QoS and this client's (1).
    EXPECT_EQ(answers(*mallory, "q1").front().qos, 0);
    EXPECT_EQ(mallory->on("tarvik/robot1/fan").back().qos, 0);
    EXPECT_EQ(mallory->on(kAvailability).back().qos, 1);
    // The bridge takes commands and exchanges at most once whoever sends
    // them: nothing the broker could deliver to it again after a reconnect.
    const std::string broker_log = broker->log();
    EXPECT_NE(broker_log.find("tarvik/robot1/+/set (QoS 0)"), std::string::npos) << broker_log;
    EXPECT_NE(broker_log.find("tarvik/robot1/exchange (QoS 0)"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::test
