// The debounce and min_change rules on sample sequences: each sample is a
// value at a time on the poll schedule, each row what must be reported.
#include "core/level_filter.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarvik::core {
namespace {

using std::chrono::milliseconds;
using Outcome = LevelFilter::Outcome;

struct Sample {
    unsigned value;
    int at_ms;
};

struct FilterCase {
    const char* name;
    int debounce_ms;
    unsigned min_change;
    std::vector<Sample> samples;
    // "i<v>" initial, "c<prev>><v>" change, one per reported sample.
    std::vector<std::string> reported;
};

void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

std::string run(const FilterCase& c) {
    LevelFilter filter(milliseconds(c.debounce_ms), c.min_change);
    const auto epoch = LevelFilter::Clock::time_point{};
    std::string out;
    for (const Sample& s : c.samples) {
        switch (filter.sample(s.value, epoch + milliseconds(s.at_ms))) {
            case Outcome::none:
                break;
            case Outcome::initial:
                out += "i" + std::to_string(filter.level()) + " ";
                break;
            case Outcome::change:
                out += "c" + std::to_string(filter.previous()) + ">" +
                       std::to_string(filter.level()) + " ";
                break;
        }
    }
    return out;
}

class LevelFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LevelFilterTest, ReportsWhatHeldForTheDebounceTime) {
    std::string expected;
    for (const std::string& r : GetParam().reported) expected += r + " ";
    EXPECT_EQ(run(GetParam()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LevelFilterTest,
    ::testing::Values(
        // The first sample is the level, whatever it is: never an edge.
        FilterCase{"initial_pressed", 20, 0, {{0, 0}, {0, 20}, {0, 40}}, {"i0"}},
        // Debounce = interval: a level read twice in a row counts.
        FilterCase{"press_and_release",
                   20,
                   0,
                   {{1, 0}, {0, 20}, {0, 40}, {0, 60}, {1, 80}, {1, 100}},
                   {"i1", "c1>0", "c0>1"}},
        // Gone before it held: nothing, and the level stays the true one.
        FilterCase{"too_short", 20, 0, {{1, 0}, {0, 20}, {1, 40}, {1, 60}}, {"i1"}},
        // Toggling within the debounce time, then held: one press.
        FilterCase{"bouncing_press",
                   30,
                   0,
                   {{1, 0}, {0, 10}, {1, 20}, {0, 30}, {1, 40}, {0, 50}, {0, 60}, {0, 80}},
                   {"i1", "c1>0"}},
        // Each bounce back to the reported level starts the debounce time
        // again: held 10 ms at a time, the press never counts.
        FilterCase{"bounces_restart_the_debounce",
                   20,
                   0,
                   {{1, 0}, {0, 10}, {1, 20}, {0, 30}, {1, 40}, {0, 50}, {1, 60}, {1, 80}},
                   {"i1"}},
        // A release soon after the press still ends on the released level.
        FilterCase{"quick_release",
                   20,
                   0,
                   {{1, 0}, {0, 20}, {0, 40}, {1, 50}, {1, 70}, {1, 90}},
                   {"i1", "c1>0", "c0>1"}},
        // No debounce: every change at once.
        FilterCase{
            "no_debounce", 0, 0, {{5, 0}, {6, 100}, {6, 200}, {5, 300}}, {"i5", "c5>6", "c6>5"}},
        // min_change: small moves from the reported value are not changes,
        // and drift adds up against the reported value, not the last sample.
        FilterCase{"min_change",
                   0,
                   5,
                   {{100, 0}, {103, 100}, {96, 200}, {104, 300}, {105, 400}, {101, 500}},
                   {"i100", "c100>105"}},
        // With debounce, the candidate must stay far enough from the
        // reported value for the whole time.
        FilterCase{
            "min_change_debounced",
            200,
            10,
            {{100, 0}, {150, 100}, {152, 200}, {101, 300}, {150, 400}, {151, 500}, {149, 600}},
            {"i100", "c100>149"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::core
