/*
 * Checks the simulated board's answers to single commands by calling it directly, with no terminal
 * in between. Each test prepares the board through its setters or earlier commands, passes a
 * request frame and a time to answer(), and compares the reply's payload bytes. Time is an
 * argument rather than read from a clock, so servo movement, contact bounce and changing distances
 * are checked at exact moments without waiting. The board keeps its state between calls, so their
 * order within a test matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "command_codes.h"
#include "tarvik/sim/board.h"

namespace {

using namespace std::chrono_literals;
using tarvik::sim::Board;
using tarvik::sim::Bytes;
using tarvik::sim::Frame;
using tarvik::sim::PressTrain;
namespace code = tarvik::test::code;

class BoardTest : public ::testing::Test {
  protected:
    // Must stay declared above board, which is initialized from it: members are set up in
    // declaration order.
    Board::Time t0 = std::chrono::steady_clock::time_point{} + 1h;
    Board board{t0};

    // Returns only the reply's payload. A reply with another command code fails the test without
    // stopping it, since EXPECT_EQ carries on. A test that needs the reply's busy time has to call
    // answer() itself.
    Bytes ask(std::uint8_t command, Bytes payload, Board::Time at) {
        Frame request;
        request.command = command;
        request.payload = std::move(payload);
        const auto reply = board.answer(request, at);
        EXPECT_EQ(reply.command, command);
        return reply.payload;
    }
    Bytes ask(std::uint8_t command, Bytes payload) { return ask(command, std::move(payload), t0); }
};

TEST_F(BoardTest, InputsReadOneUntilPressed) {
    EXPECT_EQ(ask(code::pin_mode, {22, 0}), (Bytes{22, 0}));
    EXPECT_EQ(ask(code::digital_read, {22}), (Bytes{22, 1}));
    board.press(22);
    EXPECT_EQ(ask(code::digital_read, {22}), (Bytes{22, 0}));
    EXPECT_EQ(ask(code::digital_read, {23}), (Bytes{23, 1}));
    board.release(22);
    EXPECT_EQ(ask(code::digital_read, {22}), (Bytes{22, 1}));
}

TEST_F(BoardTest, APressTrainReadsZeroDuringEachPressOnly) {
    using std::chrono::milliseconds;
    PressTrain train;
    train.start = t0 + milliseconds(100);
    train.width = milliseconds(30);
    train.count = 3;
    train.gap = milliseconds(20);
    train.bounces = 2;
    train.bounce = milliseconds(2);
    board.pulse(22, train);
    // Presses at 100, 150 and 200 ms, each bouncing (released at +2 and
    // +6 ms) before it holds; released before, between and after.
    const std::pair<int, int> levels[] = {
        {99, 1},  {100, 0}, {102, 1}, {104, 0}, {106, 1}, {108, 0}, {129, 0},
        {130, 1}, {149, 1}, {150, 0}, {152, 1}, {160, 0}, {179, 0}, {180, 1},
        {200, 0}, {229, 0}, {230, 1}, {250, 1}, {999, 1},
    };
    for (const auto& [at, level] : levels) {
        SCOPED_TRACE("at " + std::to_string(at) + " ms");
        EXPECT_EQ(ask(code::digital_read, {22}, t0 + milliseconds(at)),
                  (Bytes{22, static_cast<std::uint8_t>(level)}));
    }
    // A gap counts only between presses: 100 + 3 * 30 + 2 * 20 = 230 ms.
    EXPECT_EQ(train.end(), t0 + milliseconds(230));
    // A level set afterwards replaces the train.
    board.press(22);
    EXPECT_EQ(ask(code::digital_read, {22}, t0 + milliseconds(999)), (Bytes{22, 0}));
}

TEST_F(BoardTest, RemembersModesAndOutputs) {
    ask(code::pin_mode, {0, 32});
    EXPECT_EQ(ask(code::read_mode, {0}), (Bytes{0, 32}));
    ask(code::digital_write, {5, 1});
    ask(code::analog_write, {6, 200});
    EXPECT_EQ(board.output(5), 1);
    EXPECT_EQ(board.analog_output(6), 200);
}

TEST_F(BoardTest, SixteenBitResultsAreLowByteFirstAfterThePin) {
    // The two bytes of each value differ, so a swapped order would show: 300 is 0x012C and goes
    // out as 0x2C, 0x01.
    board.set_analog(3, 0x0100);
    board.set_analog_raw(3, 0x00FF);
    board.set_distance(300);
    EXPECT_EQ(ask(code::analog_read, {3}), (Bytes{3, 0x00, 0x01}));
    EXPECT_EQ(ask(code::analog_read_raw, {3}), (Bytes{3, 0xFF, 0x00}));
    EXPECT_EQ(ask(code::read_distance, {16}), (Bytes{16, 0x2C, 0x01}));
}

TEST_F(BoardTest, ServoMovesTowardsItsTargetAtServoSpeed) {
    ask(code::servo_write, {0, 0xC4, 0x09}, t0);  // 2500, from the centre 1500
    // 0.1 s per 60 degrees: 1000 units (90 degrees) take 0.15 s.
    EXPECT_EQ(ask(code::servo_read, {0}, t0), (Bytes{0, 0xDC, 0x05}));  // 1500
    // Half of the 150 ms journey covers half of the 1000 units: 1500 + 500 = 2000.
    const auto halfway = ask(code::servo_read, {0}, t0 + 75ms);
    EXPECT_EQ(halfway[1] | halfway[2] << 8, 2000);
    EXPECT_EQ(ask(code::servo_read, {0}, t0 + 200ms), (Bytes{0, 0xC4, 0x09}));
    EXPECT_EQ(board.servo_target(0), 2500u);
}

TEST_F(BoardTest, InstantServosAndReadbackOffset) {
    board.set_servo_seconds_per_60_degrees(0);
    board.set_servo_readback_offset(7);
    // At zero seconds per 60 degrees the servo arrives in the same instant. The offset shows in
    // what is read back: 500 + 7 = 507, or 0x01FB.
    ask(code::servo_write, {1, 0xF4, 0x01}, t0);                        // 500
    EXPECT_EQ(ask(code::servo_read, {1}, t0), (Bytes{1, 0xFB, 0x01}));  // 507
}

TEST_F(BoardTest, DistanceVariesSlowlyWithinItsRangeAndTakesEchoTime) {
    // Above any two-byte reading (at most 65535), so the first sample replaces it.
    int lowest = 1 << 20;
    int highest = 0;
    // The samples must land exactly on both ends of the range, because the checks below ask for
    // equality; another step or span could miss one.
    for (int ms = 0; ms <= 6000; ms += 50) {
        const auto p = ask(code::read_distance, {16}, t0 + std::chrono::milliseconds(ms));
        const int mm = p[1] | p[2] << 8;
        lowest = std::min(lowest, mm);
        highest = std::max(highest, mm);
    }
    EXPECT_EQ(lowest, Board::kDistanceLowMm);
    EXPECT_EQ(highest, Board::kDistanceHighMm);
    EXPECT_NE(board.distance(t0), board.distance(t0 + 1s)) << "visibly changing within a second";

    board.set_distance(3430);
    Frame request;
    request.command = code::read_distance;
    request.payload = {16};
    EXPECT_EQ(board.answer(request, t0).busy, 20ms);  // there and back at 343 m/s
}

TEST_F(BoardTest, IdentificationTextEndsWithAZero) {
    const std::string id = Board::kDefaultId;
    Bytes expected(id.begin(), id.end());
    expected.push_back(0);
    EXPECT_EQ(ask(code::product_id, {0}), expected);
    // The payload's length is sent as one byte, so 255 is the most it can count, the ending zero
    // included.
    board.set_id(std::string(300, 'x'));
    EXPECT_EQ(ask(code::product_id, {0}).size(), 255u);
}

TEST_F(BoardTest, UnknownCommandsAndShortPayloadsStillGetAnAnswer) {
    EXPECT_EQ(ask(0x30, {1, 2, 3}), (Bytes{1, 2, 3}));
    EXPECT_EQ(ask(0x30, {}), Bytes{});
    // Without a pin byte the answer is for pin 0, which reads 1 as it is not pressed.
    EXPECT_EQ(ask(code::digital_read, {}), (Bytes{0, 1}));
}

}  // namespace
