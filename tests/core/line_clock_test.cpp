// The line clock: from when reads ended and how much each found, when the
// reply's first byte was on the line. Pure arithmetic, on made-up times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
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

struct Read {
    std::size_t got;
    bool late;
    us ended;  // after t0
};

struct ClockCase {
    const char* name;
    std::vector<Read> reads;
    std::size_t taken;
    us origin;  // after t0
};

void PrintTo(const ClockCase& c, std::ostream* out) {
    *out << c.name;
}

class LineClockTable : public ::testing::TestWithParam<ClockCase> {};

TEST_P(LineClockTable, KeepsTheEarliestArrivalEveryReadAllows) {
    const ClockCase& c = GetParam();
    LineClock line(t0, kByte);
    for (const Read& read : c.reads) line.read_ended(read.got, read.late, t0 + read.ended);
    EXPECT_EQ(line.taken(), c.taken);
    EXPECT_EQ(std::chrono::duration_cast<us>(line.origin() - t0).count(), c.origin.count());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, LineClockTable,
    ::testing::Values(
        // The clock starts when the first byte is known to be there.
        ClockCase{"no_read", {}, 0, us{0}},
        // A read that ends later than the bytes it found needed does not move
        // the first byte later: the bytes may have waited in the buffer.
        ClockCase{"a_slow_reader_does_not_delay_the_line", {{3, false, us{1000}}}, 3, us{0}},
        // Bytes found that could not all have crossed since the origin mean
        // the first came earlier.
        ClockCase{"more_bytes_than_the_origin_allows_move_it_earlier",
                  {{1, false, us{0}}, {5, false, us{300}}},
                  6,
                  us{-200}},
        // After a pause that ended too early the line runs later than
        // thought: that read's own reading replaces the origin.
        ClockCase{"a_late_read_replaces_the_origin", {{2, true, us{5000}}}, 2, us{4900}},
        ClockCase{"a_late_read_after_others_counts_every_byte",
                  {{1, false, us{0}}, {3, false, us{250}}, {2, true, us{2000}}},
                  6,
                  us{1500}},
        ClockCase{"after_a_late_read_the_earliest_again",
                  {{2, true, us{5000}}, {1, false, us{5050}}, {4, false, us{5200}}},
                  7,
                  us{4600}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::test
