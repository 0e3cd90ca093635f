#include "durations.h"
#include "program_fixture.h"

namespace tarvik::test {
namespace {

const Bytes kRead22 = {0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04};
const Bytes kRead23 = {0x01, 0x00, 0x0D, 0x01, 0x17, 0x25, 0x04};

using DigitalReadTest = ProgramTest;

TEST_F(DigitalReadTest, ReadsBothBumpersEveryPassAndPrintsNothingWhileNoneIsPressed) {
    run(TARVIK_DIGITAL_READ, Pauses::short_, {"ignored"});
    EXPECT_EQ(requests(8), (std::vector<Bytes>{
                               {0x01, 0x00, 0x0C, 0x02, 0x16, 0x00, 0x24, 0x04},  // pinMode(22, 0)
                               {0x01, 0x00, 0x0C, 0x02, 0x17, 0x00, 0x25, 0x04},  // pinMode(23, 0)
                               kRead22,
                               kRead23,
                               kRead22,
                               kRead23,
                               kRead22,
                               kRead23}));
    // Three quiet passes have gone by: the first line now is the first press.
    emulator->press(22);
    emulator->press(23);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(line(), "Left Bumper Pressed");
        EXPECT_EQ(line(), "Right Bumper Pressed");
    }
    // One pause of a second after each pass: at least the three quiet passes
    // and all but the last of the three pressed ones have paused by now.
    const auto pauses = pauses_taken();
    EXPECT_GE(pauses.size(), 5u);
    EXPECT_EQ(pauses, std::vector<std::string>(pauses.size(), "sleep(1)"));
}

TEST_F(DigitalReadTest, OnlyAZeroReadingCountsAsPressed) {
    emulator->with_board([](sim::Board& b) {
        b.set_input(22, 2);
        b.press(23);
    });
    run(TARVIK_DIGITAL_READ);
    EXPECT_EQ(line(), "Right Bumper Pressed");
    emulator->with_board([](sim::Board& b) { b.set_input(22, 255); });
    EXPECT_EQ(line(), "Right Bumper Pressed");
    EXPECT_EQ(line(), "Right Bumper Pressed");
    emulator->press(22);
    emulator->release(23);
    // Lines of passes already under way may still come; then only the left.
    std::string l = line();
    while (l == "Right Bumper Pressed") l = line();
    EXPECT_EQ(l, "Left Bumper Pressed");
    EXPECT_EQ(line(), "Left Bumper Pressed");
}

TEST_F(DigitalReadTest, PausesOneSecondBetweenPasses) {
    run(TARVIK_DIGITAL_READ, Pauses::real);
    ASSERT_TRUE(emulator->wait_for_requests(5, kHangRoom));
    const auto log = emulator->exchanges();
    EXPECT_GE(log[4].received - log[3].received, 990ms);
    EXPECT_LT(log[4].received - log[3].received, hang_bound(1s));
}

}  // namespace
}  // namespace tarvik::test
