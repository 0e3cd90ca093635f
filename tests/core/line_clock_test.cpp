// The line clock: when a receiver sleeps and when it waits in poll(), from
// what the replies before showed of the line. Pure arithmetic, on made-up
// times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/line_clock.hpp"

namespace tarvik::test {
namespace {

using core::Clock;
using core::LineClock;
using us = std::chrono::microseconds;

constexpr us kByte{100};
const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

constexpr std::uint8_t kCommand = 13;

// -1: wait in poll(); else sleep until this long after t0.
long long planned(const LineClock::Wait& wait) {
    return wait.sleeps ? std::chrono::duration_cast<us>(wait.until - t0).count() : -1;
}

// One reply of 8 bytes to a 7-byte request sent at t0: 's' came spread out
// (the first read found 5 of them), 'w' was there whole at the first read.
void reply(LineClock& line, char kind, std::uint8_t command = kCommand) {
    line.expect(command, t0, 7, 8);
    if (kind == 's') {
        line.read_ended(5, 8, false);
        line.read_ended(3, 3, true);
    } else {
        line.read_ended(8, 8, false);
    }
    line.arrived();
}

LineClock after(const std::string& replies) {
    LineClock line(kByte);
    for (const char kind : replies) reply(line, kind);
    return line;
}

struct FirstCase {
    const char* name;
    std::string replies;
    long long wait;     // the next reply's first wait
    long long late_us;  // what the clock has learnt
};

void PrintTo(const FirstCase& c, std::ostream* out) {
    *out << c.name;
}

class FirstWait : public ::testing::TestWithParam<FirstCase> {};

TEST_P(FirstWait, SleepsOnlyOnALineSeenPacedAndLearnsHowLateRepliesCome) {
    const FirstCase& c = GetParam();
    LineClock line = after(c.replies);
    EXPECT_EQ(line.lateness(kCommand).count(), c.late_us);
    EXPECT_EQ(planned(line.expect(kCommand, t0, 7, 8)), c.wait);
}

// The request (7 bytes) and the reply (8) take 1500 us on the line.
INSTANTIATE_TEST_SUITE_P(
    Replies, FirstWait,
    ::testing::Values(
        // Nothing known of the line yet: the reply's first byte shows it.
        FirstCase{"a_new_line_waits_for_the_first_byte", "", -1, 0},
        FirstCase{"a_paced_line_sleeps_until_the_reply_can_be_there", "s", 1500, 0},
        // Whole at the first read after a wake in poll(): all at once.
        FirstCase{"a_line_that_delivers_replies_whole_is_not_slept_on", "w", -1, 0},
        FirstCase{"seen_paced_again", "ws", 1500, 0},
        // Each first sleep that ended before the reply: a step later.
        FirstCase{"early_sleeps_move_the_next_later", "sss", 1510, 10},
        // One that found it whole: a step earlier, never before the line.
        FirstCase{"a_whole_reply_after_a_sleep_moves_it_earlier", "ssssw", 1510, 10},
        FirstCase{"never_earlier_than_the_line", "ssww", 1500, 0},
        // The lateness learnt stays within the reply's time on the line.
        FirstCase{"at_most_the_replys_own_time", "s" + std::string(200, 's'), 2300, 800},
        // Found whole after eight sleeps in a row: waited for in poll()
        // again, to see whether the line still paces its bytes.
        FirstCase{"whole_replies_in_a_row_check_the_line_again", "s" + std::string(8, 'w'), -1, 0},
        FirstCase{"fewer_in_a_row_sleep_on", "s" + std::string(7, 'w'), 1500, 0}),
    [](const ::testing::TestParamInfo<FirstCase>& info) { return std::string(info.param.name); });

TEST(LineClock, LearnsEachCommandApart) {
    LineClock line = after("sssss");
    reply(line, 'w', 14);
    EXPECT_EQ(line.lateness(kCommand).count(), 20);
    EXPECT_EQ(line.lateness(14).count(), 0);
    EXPECT_EQ(planned(line.expect(14, t0, 7, 8)), 1500);
}

TEST(LineClock, AReplyReceivedWithoutItsRequestIsWaitedForInPoll) {
    LineClock line = after("s");
    EXPECT_EQ(planned(line.expect(kCommand, t0, 0, 8)), -1);
}

struct NextCase {
    const char* name;
    std::size_t found;
    std::size_t missing;
    bool started;
    long long wait;
};

void PrintTo(const NextCase& c, std::ostream* out) {
    *out << c.name;
}

class NextWait : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextWait, SleepsUntilTheLastCanBeThere) {
    const NextCase& c = GetParam();
    // The same on any line: a short read has shown the reply under way.
    for (const bool paced : {false, true}) {
        EXPECT_EQ(planned(after(paced ? "s" : "").next(t0, c.found, c.missing, c.started)), c.wait)
            << (paced ? "paced" : "not seen paced");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, NextWait,
    ::testing::Values(
        // The next byte is not there at t0, so the last of 7 cannot be there
        // before t0 + 6 byte times.
        NextCase{"many_missing_sleep_until_the_last_can_be_there", 1, 7, true, 600},
        NextCase{"two_missing", 6, 2, true, 100},
        // The last byte: poll() sees it the moment it is there.
        NextCase{"the_last_is_polled_for", 7, 1, true, -1},
        // No start byte yet: nobody knows when the reply begins.
        NextCase{"before_the_start_byte", 2, 8, false, -1},
        // A sleep after which nothing had come: the line is late, or gone.
        NextCase{"nothing_found", 0, 5, true, -1}),
    [](const ::testing::TestParamInfo<NextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::test
