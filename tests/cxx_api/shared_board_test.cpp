// One Board from two threads: the main thread drives a servo and reads it
// back while the watcher polls two switches and the distance on its own
// thread. Every result must be the right one and the watcher must see only
// what the board shows. Built under ThreadSanitizer by the sanitizer run
// (ctest label tsan).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "emulated_board.h"
#include "tarvik/watcher.hpp"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kRounds = 3000;  // two exchanges each

TEST(SharedBoardTest, AServoDrivenWhileTheWatcherPollsGetsOnlyItsOwnResults) {
    EmulatedBoard rig;
    rig.emulator().set_distance(777);
    rig.emulator().press(23);
    Board& board = rig.board();

    Watcher watcher{board};
    watcher.add_switch(22, {1ms, 2ms});
    watcher.add_switch(23, {1ms, 2ms});
    watcher.add(Reading::distance(16), {3ms});
    watcher.start();

    unsigned wrong = 0;
    std::string first_wrong;
    for (unsigned round = 0; round < kRounds; ++round) {
        const unsigned position = 500 + (round * 37) % 2001;
        board.servo_write(0, position);
        const unsigned read_back = board.servo_read(0);
        if (read_back != position && wrong++ == 0) {
            first_wrong = "round " + std::to_string(round) + ": " + std::to_string(read_back) +
                          " for " + std::to_string(position);
        }
    }
    watcher.stop();
    EXPECT_EQ(wrong, 0u) << first_wrong;

    std::vector<std::string> events;
    Event ev;
    while (watcher.next(ev, 0ms)) {
        events.push_back(std::to_string(static_cast<int>(ev.kind)) + " " + ev.reading.name() + " " +
                         std::to_string(ev.reading.pin()) + " " + std::to_string(ev.value));
    }
    // Only the three initial levels: nothing changed, and nothing crossed
    // over from the servo's replies.
    EXPECT_EQ(events, (std::vector<std::string>{"0 digital_read 22 1", "0 digital_read 23 0",
                                                "0 read_distance 16 777"}));
    const WatcherStats stats = watcher.stats();
    std::uint64_t polls = 0;
    for (const ReadingStats& r : stats.readings) {
        EXPECT_EQ(r.errors, 0u);
        EXPECT_GT(r.polls, 1u);
        polls += r.polls;
    }
    const Stats link = board.stats();
    EXPECT_EQ(link.timeouts + link.bad_checksums + link.rejected_replies, 0u);
    // Two pin_mode calls for the switches, then one exchange per poll.
    EXPECT_EQ(link.exchanges, 2u * kRounds + polls + 2);
    EXPECT_EQ(rig.emulator().request_count(), link.exchanges);
}

}  // namespace
}  // namespace tarvik::test
