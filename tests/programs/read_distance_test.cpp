/*
 * Runs the distance program against the emulated board and checks its printed lines, the request
 * bytes behind them and the absence of pauses. Values set on the emulator before the start fix the
 * first lines; a value changed during a run shows only after lines already under way.
 */
#include "program_fixture.h"

#include <set>

namespace tarvik::test {
namespace {

using ReadDistanceTest = ProgramTest;

TEST_F(ReadDistanceTest, PrintsTheIdentificationTwiceThenEveryReading) {
    emulator->with_board([](sim::Board& b) {
        b.set_id("XYZ");
        b.set_distance(300);
    });
    run(TARVIK_READ_DISTANCE, Pauses::short_, {"ignored", "too"});
    EXPECT_EQ(line(), "XYZ");
    EXPECT_EQ(line(), "XYZ");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(line(), "Distance = 300mm");
    // Two identification lines but a single getProductID request: the text is fetched once and
    // printed twice.
    EXPECT_EQ(requests(3), (std::vector<Bytes>{
                               {0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x04},  // getProductID
                               {0x01, 0x00, 0x14, 0x01, 0x10, 0x25, 0x04},  // readDistance(16)
                               {0x01, 0x00, 0x14, 0x01, 0x10, 0x25, 0x04},
                           }));
    emulator->set_distance(1234);
    std::string l = line();
    // Old readings may still sit in the pipe, so up to 1000 of them are passed over before the new
    // one must show.
    for (int i = 0; i < 1000 && l == "Distance = 300mm"; ++i) l = line();
    EXPECT_EQ(l, "Distance = 1234mm");
}

TEST_F(ReadDistanceTest, DefaultBoardShowsItsTextAndChangingDistances) {
    run(TARVIK_READ_DISTANCE);
    EXPECT_EQ(line(), sim::Board::kDefaultId);
    EXPECT_EQ(line(), sim::Board::kDefaultId);
    std::set<std::string> seen;
    for (int i = 0; i < 20000 && seen.size() < 3; ++i) {
        const std::string l = line();
        ASSERT_EQ(l.rfind("Distance = ", 0), 0u) << l;
        seen.insert(l);
    }
    EXPECT_EQ(seen.size(), 3u) << "the distance should change while the program reads";
}

TEST_F(ReadDistanceTest, EveryLineFollowsItsOwnExchangeWithNoPause) {
    emulator->set_distance(500);
    run(TARVIK_READ_DISTANCE);
    line();
    line();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(line(), "Distance = 500mm");
    // One identification request plus 50 readings make 51.
    EXPECT_GE(emulator->request_count(), 51u);
    // This ends the program, so it comes last; an empty list means that sleep was not called.
    EXPECT_EQ(pauses_taken(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvik::test
