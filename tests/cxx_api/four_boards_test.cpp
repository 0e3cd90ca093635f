// Four Boards on four emulated boards, each driven from its own thread at
// the same time: every result is the one its own board gives. Built under
// ThreadSanitizer by the test script's sanitizer run (ctest label tsan).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulated_board.h"

namespace tarvik::test {
namespace {

constexpr int kBoards = 4;
constexpr unsigned kRounds = 2000;  // three exchanges each
constexpr unsigned kAnalogPin = 3;

// A value no other board gives, so a reply that crossed to another Board
// shows.
unsigned analog_level(int board) {
    return 0x1100u * static_cast<unsigned>(board + 1) + 0x22u;
}

unsigned servo_value(int board, unsigned round) {
    return 500 + (round * 7 + static_cast<unsigned>(board) * 499) % 2001;
}

struct Outcome {
    unsigned wrong = 0;
    std::string first_wrong;
    std::string error;  // an exception that ended the thread early
};

void drive(Board& board, int index, Outcome& outcome) {
    try {
        for (unsigned round = 0; round < kRounds; ++round) {
            const unsigned servo = servo_value(index, round);
            board.servo_write(0, servo);
            const unsigned read_back = board.servo_read(0);
            const unsigned level = board.analog_read(kAnalogPin);
            if (read_back != servo || level != analog_level(index)) {
                if (outcome.wrong++ == 0) {
                    outcome.first_wrong =
                        "round " + std::to_string(round) + ": servo " + std::to_string(read_back) +
                        " for " + std::to_string(servo) + ", analog " + std::to_string(level);
                }
            }
        }
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
}

TEST(FourBoardsTest, FourThreadsAtOnceGetOnlyTheirOwnBoardsResults) {
    std::vector<std::unique_ptr<EmulatedBoard>> rigs;
    for (int i = 0; i < kBoards; ++i) {
        rigs.push_back(std::make_unique<EmulatedBoard>());
        rigs.back()->emulator().with_board(
            [i](sim::Board& b) { b.set_analog(kAnalogPin, analog_level(i)); });
    }

    std::array<Outcome, kBoards> outcomes;
    std::vector<std::thread> threads;
    for (int i = 0; i < kBoards; ++i) {
        threads.emplace_back(drive, std::ref(rigs[i]->board()), i, std::ref(outcomes[i]));
    }
    for (std::thread& thread : threads) thread.join();

    for (int i = 0; i < kBoards; ++i) {
        SCOPED_TRACE("board " + std::to_string(i));
        EXPECT_EQ(outcomes[i].error, "");
        EXPECT_EQ(outcomes[i].wrong, 0u) << outcomes[i].first_wrong;
        const Stats stats = rigs[i]->board().stats();
        EXPECT_EQ(stats.exchanges, 3u * kRounds);
        EXPECT_EQ(stats.timeouts + stats.bad_checksums + stats.rejected_replies, 0u);
        EXPECT_EQ(rigs[i]->emulator().request_count(), 3u * kRounds);
    }
}

}  // namespace
}  // namespace tarvik::test
