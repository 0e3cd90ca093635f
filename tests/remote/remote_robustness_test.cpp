// Remote boards under load and when the broker goes: replies never reach
// the wrong request, a call in progress ends when the connection goes, and
// the next call connects again. In a program of its own, for
// ThreadSanitizer (ctest -L tsan).
#include <atomic>
#include <thread>

#include "remote_fixture.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

class RemoteRobustnessTest : public RemoteTest {};

TEST_F(RemoteRobustnessTest, TwoClientsAndTheBridgesPollingGetTheirOwnReplies) {
    // The built-in entities: the bridge polls pin 22 itself all along.
    ASSERT_NO_FATAL_FAILURE(serve("remote = true\n", ""));
    constexpr int kExchanges = 2000;
    std::atomic<int> crossed{0};
    std::atomic<int> failed{0};
    const auto client = [&](std::uint8_t pin) {
        try {
            Board remote(url());
            remote.set_timeout(10s);
            for (int i = 0; i < kExchanges; ++i) {
                const Reply reply = remote.exchange(13, {pin});
                if (reply.payload.empty() || reply.payload[0] != pin) ++crossed;
            }
            if (remote.stats().exchanges != kExchanges) ++failed;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            ++failed;
        }
    };
    std::thread first(client, 22);
    std::thread second(client, 23);
    first.join();
    second.join();
    EXPECT_EQ(crossed, 0);
    EXPECT_EQ(failed, 0);
}

TEST_F(RemoteRobustnessTest, TheNextCallAfterABrokerRestartConnectsAgain) {
    ASSERT_NO_FATAL_FAILURE(serve());
    Board remote(url());
    EXPECT_EQ(remote.digital_read(22), 1U);

    watcher.reset();
    broker->stop();
    broker->start();
    watcher = std::make_unique<TestClient>(broker->port(), std::vector<std::string>{"tarvik/#"});
    ASSERT_TRUE(watcher->wait_for(kAvailability, "online")) << log();
    board.emulator().press(22);
    EXPECT_EQ(remote.digital_read(22), 0U);
}

TEST_F(RemoteRobustnessTest, ABrokerGoneMidCallEndsItAndTheNextCallSaysSo) {
    ASSERT_NO_FATAL_FAILURE(serve("remote = true\ntimeout = 5000\n"));
    Board remote(url());
    remote.set_timeout(20s);
    board.emulator().set_reply_delay(3s);
    const std::size_t before = board.emulator().request_count();
    std::thread stopper([&] {
        // Once the request is on the wire, the broker goes.
        if (board.emulator().wait_for_requests(before + 1, 20s)) broker->stop();
    });
    // A broker that shuts down publishes the bridge's will first, if it
    // gets to: that ends the call as well as the lost connection does.
    const std::string ended = thrown<PortError>([&] { remote.digital_read(22); });
    EXPECT_TRUE(holds(ended, "lost the connection to the broker 127.0.0.1:") ||
                holds(ended, "board robot1 is offline, says"));
    stopper.join();
    EXPECT_TRUE(holds(thrown<PortError>([&] { remote.digital_read(22); }),
                      "cannot reach the broker 127.0.0.1:"));
}

}  // namespace
}  // namespace tarvik::test
