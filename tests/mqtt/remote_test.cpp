// Remote exchanges: with remote = true the bridge runs raw exchanges asked
// for on tarvik/<board>/exchange (MQTT 5 request/response) in their turn,
// and answers each on its response topic with its correlation data.
#include <nlohmann/json.hpp>

#include "bridge_test_base.h"
#include "exchange_answers.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST_F(BridgeTest, RemoteExchangesAreAnsweredWithTheirCorrelationData) {
    start_with(bridge_config(broker->url(), board.path(), "", "remote = true\n"));
    auto client =
        std::make_unique<TestClient>(broker->port(), std::vector<std::string>{"tarvik/#"});
    ASSERT_TRUE(client->wait_for(kAvailability, "online")) << log();

    client->request(kExchange, R"({"address":0,"command":13,"payload":[22]})", kReplies, "c1");
    board.emulator().press(23);
    client->request(kExchange, R"({"command":13,"payload":[23]})", kReplies, "c2");
    EXPECT_EQ(answer_to(*client, "c1"),
              json::parse(R"({"address":0,"command":13,"payload":[22,1]})"));
    EXPECT_EQ(answer_to(*client, "c2"),
              json::parse(R"({"address":0,"command":13,"payload":[23,0]})"));

    struct Case {
        const char* request;
        const char* correlation;
    };
    for (const Case& c : std::vector<Case>{{"not json", "i1"},
                                           {R"({"payload":[1]})", "i2"},
                                           {R"({"command":256})", "i3"},
                                           {R"({"command":13,"payload":[-1]})", "i4"},
                                           {R"({"command":13,"payload":"22"})", "i5"},
                                           {"[13]", "i6"}}) {
        SCOPED_TRACE(c.request);
        client->request(kExchange, c.request, kReplies, c.correlation);
        const json answer = answer_to(*client, c.correlation);
        EXPECT_EQ(answer["error"], "invalid");
    }
}

TEST_F(BridgeTest, AnExpiredRemoteRequestIsAnsweredAndNeverRun) {
    // A board for remote exchanges only: nothing of its own is polled.
    start_with(
        bridge_config(broker->url(), board.path(), "", "remote = true\ntimeout = 5000\n", "\n"));
    TestClient client(broker->port(), {"tarvik/#"});
    ASSERT_TRUE(client.wait_for(kAvailability, "online")) << log();
    // Each reply now takes 3 s: the second request waits longer than its 2 s
    // (the broker counts expiry in whole seconds, so 1 s could arrive as none).
    board.emulator().set_reply_delay(3000ms);
    client.request(kExchange, R"({"command":13,"payload":[22]})", kReplies, "slow");
    // The slow one is on the wire (after the identification) before the late
    // one is asked for, so the late one surely waits behind it.
    ASSERT_TRUE(board.emulator().wait_for_requests(2, 10s)) << log();
    client.request(kExchange, R"({"command":99,"payload":[1]})", kReplies, "late", 2);
    const json late = answer_to(client, "late");
    ASSERT_EQ(late["error"], "timeout") << late;
    EXPECT_NE(late["message"].get<std::string>().find("expired"), std::string::npos);
    EXPECT_EQ(answer_to(client, "slow")["payload"], json::parse("[22,1]"));
    // The identification and the first request: the late one never reached the wire.
    EXPECT_EQ(board.emulator().request_count(), 2U);
}

TEST_F(BridgeTest, RemoteExchangesNeedRemoteAndAnOnlineBoard) {
    start_default();
    TestClient client(broker->port(), {"tarvik/#"});
    ASSERT_TRUE(client.wait_for(kAvailability, "online")) << log();
    client.request(kExchange, R"({"command":13,"payload":[22]})", kReplies, "r1");
    // Messages are handled in order: once the set has been carried out, an
    // answer to the exchange would have been published before its state.
    client.publish("tarvik/robot1/left_servo/set", "2000");
    ASSERT_TRUE(client.wait_for("tarvik/robot1/left_servo", "2000")) << log();
    EXPECT_TRUE(client.on(kReplies).empty());
}

TEST_F(BridgeTest, ARemoteExchangeOnAnOfflineBoardIsRefused) {
    start_with(bridge_config(broker->url(), board.path(), "", "remote = true\n"));
    TestClient client(broker->port(), {"tarvik/#"});
    ASSERT_TRUE(client.wait_for(kAvailability, "online")) << log();
    const std::size_t online = client.count();
    board.emulator().inject(sim::Fault::no_reply, 1000000);
    ASSERT_TRUE(client.wait_for(kAvailability, "offline", 20s, online)) << log();
    client.request(kExchange, R"({"command":13,"payload":[22]})", kReplies, "o1");
    EXPECT_EQ(answer_to(client, "o1")["error"], "offline");
}

}  // namespace
}  // namespace tarvik::test
