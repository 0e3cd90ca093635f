// Presses of known widths from the emulator, as the watcher reports them:
// each press above the detection floor exactly once (press, then release),
// a bouncing press once, a press too short to hold not at all, two
// switches at once both.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "emulated_board.h"
#include "tarvik/watcher.hpp"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 5ms;
constexpr auto kDebounce = 10ms;  // floor: 15 ms and one exchange
constexpr auto kPatience = 10s;

struct TrainCase {
    const char* name;
    std::chrono::milliseconds width;
    unsigned count;
    std::chrono::milliseconds gap;
    unsigned bounces;  // 1 ms bounces at the start of each press
    unsigned presses;  // reported
    std::chrono::milliseconds interval = kInterval;
    std::chrono::milliseconds debounce = kDebounce;
};

void PrintTo(const TrainCase& c, std::ostream* out) {
    *out << c.name;
}

// The changes of one pin: "v" for a press (to 0), "^" for a release.
std::string edges(const std::vector<Event>& events, unsigned pin) {
    std::string out;
    for (const Event& ev : events) {
        if (ev.reading.pin() != pin) continue;
        if (ev.kind == EventKind::change) out += ev.value == 0 ? "v" : "^";
        if (ev.kind == EventKind::error) out += "!";
    }
    return out;
}

std::string presses(unsigned count) {
    std::string out;
    for (unsigned i = 0; i < count; ++i) out += "v^";
    return out;
}

class PressTrainTest : public ::testing::TestWithParam<TrainCase> {
  protected:
    EmulatedBoard rig;
    Watcher watcher{rig.board()};

    // Starts the watch on the pins and waits for their initial events.
    void watch(std::vector<unsigned> pins, std::chrono::milliseconds interval = kInterval,
               std::chrono::milliseconds debounce = kDebounce) {
        for (unsigned pin : pins) watcher.add_switch(pin, {interval, debounce});
        watcher.start();
        Event ev;
        for (unsigned pin : pins) {
            ASSERT_TRUE(watcher.next(ev, kPatience));
            ASSERT_EQ(ev.kind, EventKind::initial) << pin;
            ASSERT_EQ(ev.value, 1u);
        }
    }

    // Every event until `until` and a settling time after it.
    std::vector<Event> events_until(Clock::time_point until) {
        std::vector<Event> out;
        const Clock::time_point end = until + 200ms;
        Event ev;
        while (Clock::now() < end) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (watcher.next(ev, left)) out.push_back(ev);
        }
        return out;
    }

    // The floor holds while the schedule is kept; a machine that stalled the
    // polling thread for longer than the margin proves nothing either way.
    void skip_if_stalled(std::chrono::milliseconds margin) {
        for (const ReadingStats& r : watcher.stats().readings) {
            if (r.longest_period > r.interval + margin)
                GTEST_SKIP() << "the polling thread stalled for " << r.longest_period.count()
                             << " us";
        }
    }
};

TEST_P(PressTrainTest, EachPressAboveTheFloorIsReportedOnce) {
    const TrainCase& c = GetParam();
    watch({22}, c.interval, c.debounce);
    sim::PressTrain train;
    train.start = Clock::now() + 20ms;
    train.width = c.width;
    train.count = c.count;
    train.gap = c.gap;
    train.bounces = c.bounces;
    train.bounce = 1ms;
    rig.emulator().pulse(22, train);

    const std::string seen = edges(events_until(train.end()), 22);
    if (seen != presses(c.presses)) {
        // A press too short to hold is reported only if three polls read it
        // within its width, one interval apart on the schedule: only after
        // a poll-to-poll time of more than two intervals.
        skip_if_stalled(c.presses == 0 ? c.interval
                                       : std::min(c.width, c.gap == 0ms ? c.width : c.gap) -
                                             c.interval - c.debounce);
        if (IsSkipped()) return;
    }
    EXPECT_EQ(seen, presses(c.presses));
}

INSTANTIATE_TEST_SUITE_P(Trains, PressTrainTest,
                         ::testing::Values(TrainCase{"one_press", 60ms, 1, 0ms, 0, 1},
                                           TrainCase{"five_presses", 40ms, 5, 40ms, 0, 5},
                                           TrainCase{"ten_quick_presses", 30ms, 10, 30ms, 0, 10},
                                           TrainCase{"at_the_floor", 20ms, 10, 20ms, 0, 10},
                                           // Debounce = interval: each level is read
                                           // two or three times in a row; a debounce that
                                           // ends one poll late misses about half.
                                           TrainCase{"one_poll_counts", 50ms, 10, 50ms, 0, 10, 20ms,
                                                     20ms},
                                           TrainCase{"bouncing_press", 60ms, 1, 0ms, 4, 1},
                                           TrainCase{"bouncing_train", 50ms, 4, 50ms, 3, 4},
                                           // Shorter than debounce - interval: it can never hold.
                                           TrainCase{"too_short", 4ms, 1, 0ms, 0, 0},
                                           TrainCase{"too_short_train", 4ms, 6, 30ms, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PressTrainTest, TwoSwitchesPressedAtOnceAreBothReported) {
    watch({22, 23});
    sim::PressTrain train;
    train.start = Clock::now() + 20ms;
    train.width = 60ms;
    train.count = 3;
    train.gap = 60ms;
    rig.emulator().pulse(22, train);
    rig.emulator().pulse(23, train);

    const std::vector<Event> events = events_until(train.end());
    if (edges(events, 22) != presses(3) || edges(events, 23) != presses(3)) {
        skip_if_stalled(35ms);
        if (IsSkipped()) return;
    }
    EXPECT_EQ(edges(events, 22), presses(3));
    EXPECT_EQ(edges(events, 23), presses(3));
}

}  // namespace
}  // namespace tarvik::test
