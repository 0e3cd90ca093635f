// tarvik::Watcher against the emulated board: the events it makes, in
// order and content, from its own thread and from run_once().
#include "tarvik/watcher.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "durations.h"
#include "emulated_board.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ample room for a busy machine: these bound a hang, they time nothing.
constexpr auto kPatience = 10s;

std::string kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::initial:
            return "initial";
        case EventKind::change:
            return "change";
        case EventKind::error:
            return "error";
    }
    return "?";
}

// "initial digital_read 22 = 1", "change digital_read 22 1 > 0", "error ...".
std::string describe(const Event& ev) {
    std::string out =
        kind_name(ev.kind) + " " + ev.reading.name() + " " + std::to_string(ev.reading.pin());
    if (ev.kind == EventKind::change) {
        out += " " + std::to_string(ev.previous) + " > " + std::to_string(ev.value);
    } else if (ev.kind == EventKind::initial) {
        out += " = " + std::to_string(ev.value);
    }
    return out;
}

Event take(Watcher& watcher) {
    Event ev;
    if (!watcher.next(ev, kPatience)) ADD_FAILURE() << "no event in time";
    return ev;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

class WatcherTest : public EmulatedBoardTest {
  protected:
    void SetUp() override { emulator.set_distance(420); }
};

TEST_F(WatcherTest, EveryReadingFirstGivesItsLevelThenOnlyChanges) {
    emulator.press(23);
    Watcher watcher{board};
    watcher.add_switch(22);
    watcher.add_switch(23);
    watcher.add(Reading::distance(16), {20ms});
    watcher.start();

    std::vector<std::string> initial;
    for (int i = 0; i < 3; ++i) {
        const Event ev = take(watcher);
        EXPECT_EQ(ev.seq, static_cast<std::uint64_t>(i + 1));
        EXPECT_EQ(ev.reading_seq, 1u);
        initial.push_back(describe(ev));
    }
    EXPECT_EQ(initial, (std::vector<std::string>{"initial digital_read 22 = 1",
                                                 "initial digital_read 23 = 0",
                                                 "initial read_distance 16 = 420"}));
    // Switches are made inputs as the watch begins.
    emulator.with_board([](sim::Board& b) {
        EXPECT_EQ(b.mode(22), kInput);
        EXPECT_EQ(b.mode(23), kInput);
    });

    emulator.press(22);
    emulator.release(23);
    std::vector<std::string> changes{describe(take(watcher)), describe(take(watcher))};
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(changes, (std::vector<std::string>{"change digital_read 22 1 > 0",
                                                 "change digital_read 23 0 > 1"}));
    emulator.set_distance(430);
    const Event moved = take(watcher);
    EXPECT_EQ(describe(moved), "change read_distance 16 420 > 430");
    EXPECT_EQ(moved.seq, 6u);
    EXPECT_EQ(moved.reading_seq, 2u);

    // Nothing more happened, so nothing more is reported.
    Event ev;
    EXPECT_FALSE(watcher.next(ev, 100ms)) << describe(ev);
    watcher.stop();
    EXPECT_FALSE(watcher.running());
    EXPECT_FALSE(watcher.next(ev, kPatience));  // at once: the watch is over

    const WatcherStats stats = watcher.stats();
    ASSERT_EQ(stats.readings.size(), 3u);
    EXPECT_EQ(stats.events, 6u);
    EXPECT_EQ(stats.dropped, 0u);
    for (const ReadingStats& r : stats.readings) {
        EXPECT_GT(r.polls, 1u);
        EXPECT_EQ(r.errors, 0u);
        EXPECT_GT(r.achieved_period.count(), 0);
        EXPECT_GE(r.longest_period, r.achieved_period);
    }
    EXPECT_EQ(stats.readings[0].debounce, 20ms);
    EXPECT_EQ(stats.readings[2].debounce, 0ms);
}

TEST_F(WatcherTest, AFailedReadingIsAnErrorEventAndPollingGoesOn) {
    board.set_timeout(50ms);
    emulator.inject(sim::Fault::no_reply);
    emulator.inject(sim::Fault::bad_checksum);
    Watcher watcher{board};
    watcher.add(Reading::digital(22), {5ms});
    watcher.start();

    const Event timeout = take(watcher);
    ASSERT_EQ(timeout.kind, EventKind::error);
    EXPECT_FALSE(timeout.final);
    EXPECT_EQ(timeout.reading, Reading::digital(22));
    EXPECT_THROW(std::rethrow_exception(timeout.error), TimeoutError);
    const Event damaged = take(watcher);
    ASSERT_EQ(damaged.kind, EventKind::error);
    EXPECT_THROW(std::rethrow_exception(damaged.error), ChecksumError);
    EXPECT_EQ(describe(take(watcher)), "initial digital_read 22 = 1");
    EXPECT_TRUE(watcher.running());
    EXPECT_EQ(watcher.stats().readings[0].errors, 2u);
}

TEST_F(WatcherTest, APortThatFailsForGoodEndsTheWatchWithOneErrorEvent) {
    Watcher watcher{board};
    watcher.add(Reading::digital(22), {5ms});
    watcher.start();
    EXPECT_EQ(describe(take(watcher)), "initial digital_read 22 = 1");
    emulator.hang_up();

    const Event lost = take(watcher);
    ASSERT_EQ(lost.kind, EventKind::error);
    EXPECT_TRUE(lost.final);
    EXPECT_THROW(std::rethrow_exception(lost.error), PortError);
    Event ev;
    EXPECT_FALSE(watcher.next(ev, kPatience));
    EXPECT_FALSE(watcher.running());
    EXPECT_TRUE(readable(watcher.fd()));  // a poller learns the watch is over
    // At once, whatever the timeout: nothing more can come.
    const auto began = Clock::now();
    EXPECT_FALSE(watcher.next(ev, 1h));
    EXPECT_LT(Clock::now() - began, hang_bound(0ms)) << "only a hang guard";
}

// A stop() that did not wake the polling thread would wait for the next
// poll, an hour away.
TEST_F(WatcherTest, StopEndsAWatchWhoseNextPollIsFarAway) {
    Watcher watcher{board};
    watcher.add(Reading::digital(22), {1h});
    watcher.start();
    EXPECT_EQ(describe(take(watcher)), "initial digital_read 22 = 1");
    const auto began = Clock::now();
    watcher.stop();
    EXPECT_LT(Clock::now() - began, hang_bound(0ms)) << "only a hang guard";
    EXPECT_FALSE(watcher.running());
}

// A board that never answers, and no timeout: stop() still ends the watch,
// and the wait it cut short is no error of the reading.
TEST_F(WatcherTest, StopEndsAnExchangeThatWouldWaitForEver) {
    board.set_timeout(0ms);
    emulator.inject(sim::Fault::no_reply, 1000);
    Watcher watcher{board};
    watcher.add(Reading::digital(22));
    watcher.start();
    ASSERT_TRUE(emulator.wait_for_requests(1, kPatience));
    watcher.stop();
    Event ev;
    EXPECT_FALSE(watcher.next(ev, 0ms)) << describe(ev);
    EXPECT_EQ(watcher.stats().readings[0].errors, 0u);
}

TEST_F(WatcherTest, AFullQueueDropsTheOldestAndTheGapShowsInTheSequence) {
    Watcher watcher{board, 2};
    for (unsigned pin = 0; pin < 5; ++pin) watcher.add(Reading::analog(pin));
    watcher.run_once();  // all five are due at once

    std::vector<std::uint64_t> seqs;
    Event ev;
    while (watcher.next(ev, 0ms)) seqs.push_back(ev.seq);
    EXPECT_EQ(seqs, (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(watcher.stats().dropped, 3u);
    EXPECT_EQ(watcher.stats().events, 5u);
}

TEST_F(WatcherTest, TheDescriptorIsReadableWhileEventsWait) {
    Watcher watcher{board};
    // An interval far beyond one poll, so that a poll that ran late on a
    // loaded machine still leaves time until the next one.
    watcher.add(Reading::digital(22), {10s, 0ms});
    EXPECT_FALSE(readable(watcher.fd()));
    const auto next_due = watcher.run_once();
    EXPECT_GT(next_due, 0ms);
    EXPECT_LE(next_due, 10s);
    EXPECT_TRUE(readable(watcher.fd()));
    Event ev;
    ASSERT_TRUE(watcher.next(ev, 0ms));
    EXPECT_FALSE(readable(watcher.fd()));
    EXPECT_FALSE(watcher.next(ev, 0ms));
}

TEST_F(WatcherTest, ACallbackMayDriveTheBoardAndOneThatThrowsDoesNotEndTheWatch) {
    Watcher watcher{board};
    watcher.add_switch(22, {5ms, 5ms});
    std::atomic<int> calls{0};
    watcher.on_event([&](const Event& ev) {
        // Mirror the switch on an output: a call to the board from the
        // watcher's own thread.
        board.digital_write(5, ev.value);
        if (calls++ == 0) throw std::runtime_error("first call fails");
    });
    watcher.start();
    ASSERT_TRUE(emulator.wait_for_requests(4, kPatience));
    emulator.press(22);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (calls < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    watcher.stop();
    EXPECT_EQ(calls, 2);
    emulator.with_board([](sim::Board& b) { EXPECT_EQ(b.output(5), 0); });
    const std::exception_ptr error = watcher.callback_error();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
}

// Time in the debounce is counted on the schedule: the first poll that sees
// the press ran half an interval late, and still the next poll, one interval
// after the first's due time, has seen it held for the debounce time.
TEST_F(WatcherTest, APollThatRanLateCountsAtItsDueTimeForTheDebounce) {
    Watcher watcher{board};
    watcher.add_switch(22, {100ms, 100ms});
    const auto until_first = watcher.run_once();
    Event ev;
    ASSERT_TRUE(watcher.next(ev, 0ms));
    EXPECT_EQ(describe(ev), "initial digital_read 22 = 1");
    emulator.press(22);
    std::this_thread::sleep_for(until_first + 50ms);
    const auto until_second = watcher.run_once();  // sees the press
    EXPECT_FALSE(watcher.next(ev, 0ms)) << describe(ev);
    std::this_thread::sleep_for(until_second);
    watcher.run_once();  // sees it again, at the next due time
    ASSERT_TRUE(watcher.next(ev, 0ms)) << "not reported at the second poll that saw it";
    EXPECT_EQ(describe(ev), "change digital_read 22 1 > 0");
    EXPECT_EQ(watcher.stats().readings[0].polls, 3u);
}

// The next poll is due one interval after the last was due, not after its
// exchange ended: each exchange takes at least the reply delay.
TEST_F(WatcherTest, TheScheduleDoesNotDriftByTheExchangeTime) {
    emulator.set_reply_delay(30ms);
    Watcher watcher{board};
    watcher.add(Reading::digital(22), {100ms});
    for (int poll = 0; poll < 3; ++poll) {
        const auto until_next = watcher.run_once();
        EXPECT_LE(until_next, 70ms) << "poll " << poll;
        std::this_thread::sleep_for(until_next);
    }
}

// A switch's pin is made an input before it is read, and a failed attempt
// is made again: the board here carries out the request it does not
// answer, so the pin is put back in servo mode as a lost request leaves it.
TEST_F(WatcherTest, ASwitchIsMadeAnInputEvenWhenTheFirstModeChangeFails) {
    board.set_timeout(50ms);
    board.pin_mode(22, kServo);
    emulator.inject(sim::Fault::no_reply);
    Watcher watcher{board};
    watcher.add_switch(22);
    watcher.run_once();
    Event ev;
    ASSERT_TRUE(watcher.next(ev, 0ms));
    ASSERT_EQ(ev.kind, EventKind::error);
    EXPECT_THROW(std::rethrow_exception(ev.error), TimeoutError);
    board.pin_mode(22, kServo);
    const auto give_up = Clock::now() + kPatience;
    while (!watcher.next(ev, 0ms) && Clock::now() < give_up)
        std::this_thread::sleep_for(watcher.run_once());
    EXPECT_EQ(describe(ev), "initial digital_read 22 = 1");
    EXPECT_EQ(board.read_mode(22), kInput);
}

TEST_F(WatcherTest, AReadingAddedAgainStartsAfreshWithItsNewInterval) {
    Watcher watcher{board};
    watcher.add(Reading::digital(22), {5ms});
    watcher.start();
    EXPECT_EQ(describe(take(watcher)), "initial digital_read 22 = 1");
    watcher.add(Reading::digital(22), {50ms});
    const Event again = take(watcher);
    EXPECT_EQ(describe(again), "initial digital_read 22 = 1");
    EXPECT_EQ(again.reading_seq, 1u);
    const WatcherStats stats = watcher.stats();
    ASSERT_EQ(stats.readings.size(), 1u);
    EXPECT_EQ(stats.readings[0].interval, 50ms);
}

// A callback that destroys its own watcher, each time as early as it can
// (the first event, while start() may still be returning); then the Board
// goes. Run under ThreadSanitizer, this finds any access that is not ordered
// before the Board's end.
TEST(WatcherLifetimeTest, AWatcherDestroyedFromItsOwnCallbackLetsTheBoardGo) {
    auto rig = std::make_unique<EmulatedBoard>();
    for (int round = 0; round < 20; ++round) {
        auto watcher = std::make_unique<Watcher>(rig->board());
        watcher->add_switch(22, {5ms, 5ms});
        std::promise<void> destroyed;
        watcher->on_event([&](const Event&) {
            watcher.reset();
            destroyed.set_value();
        });
        watcher->start();
        ASSERT_EQ(destroyed.get_future().wait_for(kPatience), std::future_status::ready);
    }
    rig.reset();
}

TEST_F(WatcherTest, AReadingAddedWhilePollingGetsItsInitialEventToo) {
    emulator.press(23);
    Watcher watcher{board};
    watcher.add(Reading::digital(22), {5ms});
    watcher.start();
    EXPECT_EQ(describe(take(watcher)), "initial digital_read 22 = 1");
    watcher.add_switch(23, {5ms, 5ms});
    EXPECT_EQ(describe(take(watcher)), "initial digital_read 23 = 0");
    emulator.with_board([](sim::Board& b) { EXPECT_EQ(b.mode(23), kInput); });
    EXPECT_EQ(watcher.stats().readings.size(), 2u);
    EXPECT_THROW(watcher.run_once(), std::logic_error);
    EXPECT_THROW(Reading::of(Operation::servo_write, 0),
                 std::invalid_argument);  // servo_write reads nothing
    EXPECT_THROW(Reading::digital(256), std::invalid_argument);
    EXPECT_THROW(watcher.add(Reading::digital(1), {0ms}), std::invalid_argument);
}

}  // namespace
}  // namespace tarvik::test
