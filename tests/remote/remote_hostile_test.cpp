// A remote Board beside another client of the broker that has the rights a
// remote client needs: that client cannot feed the Board another request's
// answer, and a request the Board gave up on is never run later.
#include <atomic>
#include <set>
#include <thread>

#include "certificates.h"
#include "exchange_answers.h"
#include "remote_fixture.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kDigitalWrite = 14;

// Correlation data another client might try, having seen `seen`: the same
// again, and the next of each kind of counter.
std::vector<std::string> guesses(const std::string& seen) {
    std::vector<std::string> guessed{seen};
    const auto dash = seen.rfind('-');
    if (dash != std::string::npos && dash + 1 < seen.size() &&
        seen.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
        for (unsigned long long step = 1; step <= 3; ++step)
            guessed.push_back(seen.substr(0, dash + 1) +
                              std::to_string(std::stoull(seen.substr(dash + 1)) + step));
    }
    if (!seen.empty()) {
        std::string next = seen;
        next.back() = static_cast<char>(next.back() + 1);
        guessed.push_back(next);
    }
    return guessed;
}

TEST_F(RemoteTest, AClientWithRemoteRightsCannotAnswerForTheBridge) {
    const std::string users =
        write_broker_users(dir, {{"robot", "robot-pw"}, {"driver", "driver-pw"}, {"mallory", "m"}});
    // mallory has what a user that only runs programs on remote boards needs.
    const std::string acl = dir.write("acl", R"(
user robot
topic readwrite tarvik/#

user driver
topic read tarvik/+/availability
topic read tarvik/+/reply/#
topic write tarvik/+/exchange

user mallory
topic read tarvik/+/availability
topic read tarvik/+/reply/#
topic write tarvik/+/exchange

pattern readwrite tarvik-test/#
)");
    broker = std::make_unique<Broker>("allow_anonymous false\npassword_file " + users +
                                      "\nacl_file " + acl + "\n");
    login = Login{"robot", "robot-pw", ""};
    ASSERT_NO_FATAL_FAILURE(serve(
        "remote = true\n", "\n",
        "username = \"robot\"\npassword_file = \"" + dir.write("robot.pw", "robot-pw\n") + "\"\n"));
    board.emulator().press(23);  // what mallory's forged readings say: 0

    TestClient mallory(broker->port(), {"tarvik/+/reply/#"}, Login{"mallory", "m", ""});
    std::atomic<bool> done{false};
    std::thread forger([&] {
        std::set<std::string> answered;
        std::size_t seen = 0;
        while (!done) {
            const auto messages = mallory.messages();
            for (; seen < messages.size(); ++seen) {
                const Message& reply = messages[seen];
                if (reply.topic.rfind("tarvik/robot1/reply/", 0) != 0 ||
                    !answered.insert(reply.correlation).second)
                    continue;
                for (const std::string& guess : guesses(reply.correlation)) {
                    if (answered.insert(guess).second)
                        mallory.request(kExchange, R"({"command":13,"payload":[23]})", reply.topic,
                                        guess, std::nullopt, 0);
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    setenv("TARVIK_MQTT_USERNAME", "driver", 1);
    setenv("TARVIK_MQTT_PASSWORD_FILE", dir.write("driver.pw", "driver-pw\n").c_str(), 1);
    std::vector<unsigned> readings;
    {
        Board remote(url());
        remote.set_timeout(5s);
        for (int i = 0; i < 30; ++i) readings.push_back(remote.digital_read(22));
    }
    done = true;
    forger.join();
    EXPECT_EQ(readings, std::vector<unsigned>(30, 1U));
}

class RemoteAnswerCheckTest : public RemoteTest {};

TEST_F(RemoteAnswerCheckTest, AnAnswerForAnotherPinIsPassedOver) {
    TestClient bridge(broker->port(), {kExchange});
    bridge.publish(kAvailability, "online", true);
    Board remote(url());
    remote.set_timeout(2s);
    struct Case {
        std::vector<std::string> answers;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {{R"({"address":0,"command":13,"payload":[23,0]})",
          R"({"address":0,"command":13,"payload":[22,1]})"},
         "1"},
        {{R"({"address":0,"command":13,"payload":[23,0]})"},
         "only replies for another pin arrived (last: pin 23)"},
        {{R"({"address":0,"command":13,"payload":[]})"},
         "only replies for another pin arrived (last: no pin)"},
    };
    std::size_t seen = 0;
    std::uint64_t rejected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        std::thread answering([&] {
            const auto request = bridge.wait_for(
                kExchange, [](const std::string&) { return true; }, 20s, seen);
            ASSERT_TRUE(request);
            seen = bridge.count();
            for (const std::string& answer : c.answers)
                bridge.request(request->response_topic, answer, "unused", request->correlation);
        });
        std::string outcome;
        try {
            outcome = std::to_string(remote.digital_read(22));
        } catch (const ReplyError& error) {
            outcome = error.what();
        }
        answering.join();
        EXPECT_TRUE(holds(outcome, c.outcome));
        EXPECT_EQ(remote.stats().rejected_replies, ++rejected);
    }
    // Random correlation data, each request's own.
    std::set<std::string> correlations;
    for (const Message& request : bridge.on(kExchange)) {
        EXPECT_EQ(request.correlation.size(), 16U);
        correlations.insert(request.correlation);
    }
    EXPECT_EQ(correlations.size(), cases.size());
}

TEST_F(RemoteTest, NoRequestRunsAfterItsClientGaveUp) {
    // A board for remote exchanges only.
    ASSERT_NO_FATAL_FAILURE(serve("remote = true\ntimeout = 10000\n"));
    Board remote(url());
    remote.digital_read(22);
    TestClient other(broker->port(), {"tarvik/robot1/reply/#"});
    // The reply to another client's request takes 1.9 s.
    board.emulator().set_reply_delay(1900ms);
    const std::size_t before = board.emulator().request_count();
    other.request(kExchange, R"({"command":13,"payload":[22]})", "tarvik/robot1/reply/other",
                  "slow");
    ASSERT_TRUE(board.emulator().wait_for_requests(before + 1, 20s)) << log();
    board.emulator().set_reply_delay(0ms);
    // 1.05 s; the message expiry, in whole seconds, says 2 s.
    remote.set_timeout(1050ms);
    EXPECT_TRUE(holds(thrown<TimeoutError>([&] { remote.digital_write(13, 1); }),
                      "may still have reached the board"));
    ASSERT_TRUE(other.wait_for("tarvik/robot1/reply/other",
                               "{\"address\":0,\"command\":13,"
                               "\"payload\":[22,1]}"))
        << log();
    // Its turn came after the slow one, and went: the next request finds it answered.
    remote.set_timeout(20s);
    EXPECT_EQ(remote.digital_read(22), 1U);
    for (const BoardWrite& write : board.writes())
        EXPECT_NE(write.command, kDigitalWrite) << "written after its client gave up";
    // Requests go at most once, but for the first of a connection (which
    // learns whether the broker's ACL lets them by).
    const auto requests = watcher->on(kExchange);
    ASSERT_GE(requests.size(), 3U);
    EXPECT_EQ(requests.front().qos, 1);
    EXPECT_EQ(requests.back().qos, 0);
}

}  // namespace
}  // namespace tarvik::test
