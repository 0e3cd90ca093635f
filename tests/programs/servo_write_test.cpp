/*
 * Runs the servo program against the emulated board and checks its sweep in printed lines, request
 * bytes and timing. The fixture makes the board report positions shifted by a fixed offset, so a
 * program that printed the values it sent, not those it read back, would fail. Reading a step's
 * printed lines first ensures that its requests are already in the log.
 */
#include "command_codes.h"
#include "durations.h"
#include "program_fixture.h"

namespace tarvik::test {
namespace {

constexpr int kOffset = 7;  // the board reports positions 7 off what was sent

class ServoWriteTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A skip in the base SetUp returns only from that function, and emulator is still null
        // then.
        if (IsSkipped()) return;
        emulator->with_board([](sim::Board& b) { b.set_servo_readback_offset(kOffset); });
    }
    // The two servos mirror each other and their sent positions add up to 3000: for left = 500 the
    // lines must show 507 and 2507.
    void expect_step(int left) {
        EXPECT_EQ(line(), "LEFT  SERVO = " + std::to_string(left + kOffset));
        EXPECT_EQ(line(), "RIGHT SERVO = " + std::to_string(3000 - left + kOffset));
    }
};

TEST_F(ServoWriteTest, SetsUpBothServosThenWritesAndReadsThemBackLeftFirst) {
    run(TARVIK_SERVO_WRITE, Pauses::short_, {"arguments", "--are-ignored"});
    expect_step(500);
    // Positions travel low byte first: 500 is 0x01F4, sent as F4 01, and 2500 is 0x09C4, sent as
    // C4 09.
    EXPECT_EQ(requests(6),
              (std::vector<Bytes>{
                  {0x01, 0x00, 0x0C, 0x02, 0x00, 0x20, 0x2E, 0x04},        // pinMode(0, 32)
                  {0x01, 0x00, 0x0C, 0x02, 0x01, 0x20, 0x2F, 0x04},        // pinMode(1, 32)
                  {0x01, 0x00, 0x12, 0x03, 0x00, 0xF4, 0x01, 0x0A, 0x04},  // servoWrite(0, 500)
                  {0x01, 0x00, 0x12, 0x03, 0x01, 0xC4, 0x09, 0xE3, 0x04},  // servoWrite(1, 2500)
                  {0x01, 0x00, 0x13, 0x01, 0x00, 0x14, 0x04},              // servoRead(0)
                  {0x01, 0x00, 0x13, 0x01, 0x01, 0x15, 0x04},              // servoRead(1)
              }));
}

TEST_F(ServoWriteTest, SweepsInStepsOf100AndStartsAgainAt500After2500) {
    run(TARVIK_SERVO_WRITE);
    for (int left = 500; left <= 2500; left += 100) expect_step(left);
    expect_step(500);  // a sawtooth: straight back to the start
    expect_step(600);
    // Each step is two writes and two reads, in that order.
    const auto log = emulator->exchanges();
    // Two pinMode requests, then four for each of 22 steps: 90 in all.
    ASSERT_GE(log.size(), 2 + 4 * 22u);
    for (std::size_t step = 0; step < 22; ++step) {
        const std::size_t at = 2 + 4 * step;
        // A sweep has 21 positions, so step 20 is 2500 and step 21 is back at 500.
        const unsigned left = 500 + 100 * (step % 21);
        EXPECT_EQ(log[at].request.payload, (Bytes{0, static_cast<std::uint8_t>(left & 0xFF),
                                                  static_cast<std::uint8_t>(left >> 8)}));
        EXPECT_EQ(log[at + 1].request.payload,
                  (Bytes{1, static_cast<std::uint8_t>((3000 - left) & 0xFF),
                         static_cast<std::uint8_t>((3000 - left) >> 8)}));
        EXPECT_EQ(log[at + 2].request.command, code::servo_read);
        EXPECT_EQ(log[at + 3].request.command, code::servo_read);
    }
    const auto pauses = pauses_taken();
    // Lines of 23 steps have been read, so the pauses after the first 22 are over or at least
    // begun.
    EXPECT_GE(pauses.size(), 22u);
    EXPECT_EQ(pauses, std::vector<std::string>(pauses.size(), "sleep(1)"));
}

TEST_F(ServoWriteTest, PausesOneSecondAfterEachStep) {
    run(TARVIK_SERVO_WRITE, Pauses::real);
    ASSERT_TRUE(emulator->wait_for_requests(7, kHangRoom));
    const auto log = emulator->exchanges();
    // Entries 0 to 5 are the setup and the first step; entry 6 opens the second step, so the pause
    // lies between 5 and 6.
    EXPECT_GE(log[6].received - log[5].received, 990ms);
    EXPECT_LT(log[6].received - log[5].received, hang_bound(1s));
}

}  // namespace
}  // namespace tarvik::test
