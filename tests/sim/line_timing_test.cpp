// The pacing arithmetic, exactly: 10 bits a byte at 115200 baud, so that a
// line paced at another rate (or with another byte length) fails here.
#include <gtest/gtest.h>

#include <chrono>

#include "tarvik/sim/line_timing.h"

namespace {

using std::chrono::nanoseconds;
using tarvik::sim::bytes_on_line_in;
using tarvik::sim::line_time;

TEST(LineTiming, TimeForBytesRoundedUpToTheNanosecond) {
    const struct {
        std::size_t bytes;
        long long ns;
    } cases[] = {
        {0, 0},
        {1, 86'806},              // 10 / 115200 s = 86805.6 ns
        {7, 607'639},             // a digitalRead request
        {15, 1'302'084},          // request and reply of a digitalRead
        {11'520, 1'000'000'000},  // exactly one second
    };
    for (const auto& c : cases) EXPECT_EQ(line_time(c.bytes).count(), c.ns) << c.bytes << " bytes";
}

TEST(LineTiming, BytesCountOnceTheirLastBitHasCrossed) {
    for (std::size_t bytes : {1u, 2u, 7u, 15u, 261u, 11'520u}) {
        EXPECT_EQ(bytes_on_line_in(line_time(bytes)), bytes);
        EXPECT_EQ(bytes_on_line_in(line_time(bytes) - nanoseconds(1)), bytes - 1);
    }
    EXPECT_EQ(bytes_on_line_in(nanoseconds(0)), 0u);
    EXPECT_EQ(bytes_on_line_in(nanoseconds(-5)), 0u);
}

}  // namespace
