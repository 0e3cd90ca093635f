// The two hooks: the wait hook that a long wait reports to (and that may
// cancel it), and the frame observer that sees every frame on the line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "durations.h"
#include "emulated_board.h"
#include "pty_pair.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using WaitHookTest = EmulatedBoardTest;

TEST_F(WaitHookTest, IsCalledThroughoutALongWait) {
    // Long enough that even a thread that runs late gets several reports.
    emulator.set_reply_delay(1s);
    board.set_timeout(5s);
    std::vector<std::chrono::milliseconds> reports;
    std::vector<Clock::time_point> called;
    board.set_wait_hook([&](std::chrono::milliseconds waited) {
        reports.push_back(waited);
        called.push_back(Clock::now());
        return true;
    });
    const auto began = Clock::now();

    EXPECT_EQ(board.digital_read(22), 1u);

    ASSERT_GE(reports.size(), 3u) << "a 1 s wait reports about every 100 ms";
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i], reports[i - 1]);
        // Only a hang guard: the count above catches a hook called once per wait.
        EXPECT_LT(called[i] - called[i - 1], hang_bound(100ms));
    }
    EXPECT_LT(called.front() - began, hang_bound(100ms));
}

TEST_F(WaitHookTest, ReturningFalseCancelsAndTheBoardCarriesOn) {
    emulator.inject(sim::Fault::no_reply);
    board.set_timeout(5s);
    board.set_wait_hook([](std::chrono::milliseconds waited) { return waited < 150ms; });
    const auto began = Clock::now();
    try {
        board.digital_read(22);
        ADD_FAILURE() << "no exception";
    } catch (const CancelledError& e) {
        EXPECT_NE(std::string(e.what()).find(rig.path()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
    }
    EXPECT_LT(Clock::now() - began, hang_bound(150ms)) << "cancelled, not left to hang";

    board.set_wait_hook(nullptr);
    EXPECT_EQ(board.digital_read(22), 1u);
    EXPECT_EQ(emulator.request_count(), 2u);
}

struct Seen {
    Direction direction;
    Bytes bytes;
    bool checksum_ok;
};

using FrameObserverTest = EmulatedBoardTest;

TEST_F(FrameObserverTest, SeesEverySentAndReceivedFrame) {
    board.set_timeout(200ms);  // the recovery after the damaged reply waits one timeout
    std::vector<Seen> seen;
    board.set_frame_observer([&](const FrameEvent& event) {
        seen.push_back(
            {event.direction, Bytes(event.bytes, event.bytes + event.size), event.checksum_ok});
    });

    EXPECT_EQ(board.digital_read(22), 1u);
    emulator.inject(sim::Fault::bad_checksum);
    EXPECT_THROW(board.digital_read(22), ChecksumError);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].direction, Direction::sent);
    EXPECT_EQ(hex(seen[0].bytes), "01 00 0D 01 16 24 04");
    EXPECT_EQ(seen[1].direction, Direction::received);
    EXPECT_EQ(hex(seen[1].bytes), "01 00 0D 02 16 01 26 04");
    EXPECT_TRUE(seen[1].checksum_ok);
    EXPECT_EQ(seen[2].direction, Direction::sent);
    EXPECT_EQ(seen[3].direction, Direction::received);
    EXPECT_FALSE(seen[3].checksum_ok);
    ASSERT_EQ(seen[3].bytes.size(), 8u);
    EXPECT_NE(seen[3].bytes[6], 0x26) << "the damaged checksum as it arrived";

    // Off again: nothing more is seen.
    board.set_frame_observer(nullptr);
    EXPECT_EQ(board.digital_read(22), 1u);
    EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace tarvik::test
