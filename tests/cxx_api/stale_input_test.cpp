// What reaches the port outside an exchange is never taken for its reply:
// a reply sent twice, the reply of an exchange that a throwing hook or
// observer abandoned, and what a board still sends after a cancelled wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "durations.h"
#include "emulated_board.h"
#include "pty_pair.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool mentions(const std::exception& e, const std::string& text) {
    return std::string(e.what()).find(text) != std::string::npos;
}

class StaleInputTest : public EmulatedBoardTest {
  protected:
    void SetUp() override {
        emulator.with_board([](sim::Board& b) {
            for (std::uint8_t pin = 22; pin <= 25; ++pin) b.set_input(pin, pin);
        });
    }
};

TEST_F(StaleInputTest, AReplySentTwiceDoesNotShiftLaterReadings) {
    emulator.set_reply_mangler([](Bytes reply) {
        Bytes twice = reply;
        twice.insert(twice.end(), reply.begin(), reply.end());
        return twice;
    });
    for (unsigned pin = 22; pin <= 25; ++pin) {
        // The second copy came in the same write as the first.
        EXPECT_EQ(board.digital_read(pin), pin);
    }
}

struct AbandonCase {
    const char* name;
    std::chrono::milliseconds reply_delay;  // long enough for the hook to run
    std::function<void(Board&)> arm;
};

std::ostream& operator<<(std::ostream& out, const AbandonCase& c) {
    return out << c.name;
}

class AbandonedExchangeTest : public StaleInputTest,
                              public ::testing::WithParamInterface<AbandonCase> {};

// The exception reaches the caller; the next reading is its own, and the
// exchanges counted are the requests the board received.
TEST_P(AbandonedExchangeTest, TheNextReadingIsItsOwn) {
    const AbandonCase& c = GetParam();
    board.set_timeout(300ms);
    emulator.set_reply_delay(c.reply_delay);
    c.arm(board);
    EXPECT_THROW(board.digital_read(22), std::logic_error);
    board.set_wait_hook(nullptr);
    board.set_frame_observer(nullptr);
    emulator.set_reply_delay(0ms);

    EXPECT_EQ(board.digital_read(23), 23u);
    EXPECT_EQ(board.stats().exchanges, emulator.request_count());
}

INSTANTIATE_TEST_SUITE_P(
    Throwers, AbandonedExchangeTest,
    ::testing::Values(AbandonCase{"wait_hook", 150ms,
                                  [](Board& b) {
                                      b.set_wait_hook([](std::chrono::milliseconds) -> bool {
                                          throw std::logic_error("hook");
                                      });
                                  }},
                      AbandonCase{"observer_on_sent", 0ms,
                                  [](Board& b) {
                                      b.set_frame_observer([](const FrameEvent& e) {
                                          if (e.direction == Direction::sent)
                                              throw std::logic_error("sent");
                                      });
                                  }},
                      AbandonCase{"observer_on_received", 0ms,
                                  [](Board& b) {
                                      b.set_frame_observer([](const FrameEvent& e) {
                                          if (e.direction == Direction::received)
                                              throw std::logic_error("received");
                                      });
                                  }}),
    [](const ::testing::TestParamInfo<AbandonCase>& info) { return std::string(info.param.name); });

// The line played by the test: a Board on a bare pseudo-terminal.
class PlayedLineTest : public ::testing::Test {
  protected:
    PtyPair pty;
    Board board{pty.slave_path()};

    // A wait with no reply, cancelled by the hook at its first report.
    void cancel_a_wait() {
        board.set_timeout(0ms);
        board.set_wait_hook([](std::chrono::milliseconds) { return false; });
        EXPECT_THROW(board.digital_read(22), CancelledError);
        board.set_wait_hook(nullptr);
        pty.drain(5ms);
    }

    // Writes the bytes of frame one at a time, over and over, until stop
    // (or, as a guard against a hang, for a few seconds at most).
    std::thread trickle(const Bytes& frame, std::atomic<bool>& stop) {
        return std::thread([this, frame, &stop] {
            const auto give_up = Clock::now() + 3s;
            for (std::size_t i = 0; !stop && Clock::now() < give_up; ++i) {
                pty.send({frame[i % frame.size()]});
                std::this_thread::sleep_for(1ms);
            }
        });
    }
};

TEST_F(PlayedLineTest, ALineThatNeverFallsSilentAfterACancelTimesOutUnsent) {
    cancel_a_wait();
    std::atomic<bool> stop{false};
    std::thread flood = trickle({0x55}, stop);
    board.set_timeout(300ms);
    const auto began = Clock::now();
    try {
        board.digital_read(22);
        ADD_FAILURE() << "no exception";
    } catch (const TimeoutError& e) {
        EXPECT_TRUE(mentions(e, "silent")) << e.what();
        EXPECT_TRUE(mentions(e, "not sent")) << e.what();
    }
    EXPECT_LT(Clock::now() - began, hang_bound(300ms)) << "bounded by the exchange's own timeout";
    stop = true;
    flood.join();
    const Bytes seen = pty.drain(20ms);
    EXPECT_EQ(seen.size(), 0u) << hex(seen);
}

// A frame whose length says 255 and whose bytes keep coming, too slowly to
// end within the bound: the receiver sleeps between them until the rest
// can be there, and still ends at the bound.
TEST_F(PlayedLineTest, AFrameStillArrivingAtTheBoundIsATimeout) {
    std::atomic<bool> stop{false};
    std::thread board_side([this, &stop] {
        if (pty.receive(7).size() != 7) return;  // the request
        pty.send({0x01, 0x00, 0x0D, 0xFF});
        const auto give_up = Clock::now() + 3s;
        while (!stop && Clock::now() < give_up) {
            pty.send({0x55});
            std::this_thread::sleep_for(1ms);
        }
    });
    board.set_timeout(20ms);
    const auto began = Clock::now();
    EXPECT_THROW(board.digital_read(22), TimeoutError);
    EXPECT_LT(Clock::now() - began, hang_bound(20ms)) << "bounded by the exchange's timeout";
    stop = true;
    board_side.join();
}

TEST_F(PlayedLineTest, ACancelDuringTheRecoveryWaitIsACancel) {
    board.set_timeout(400ms);
    EXPECT_THROW(board.digital_read(22), TimeoutError);
    // The next exchange first waits out the late reply's window.
    board.set_wait_hook([](std::chrono::milliseconds) { return false; });
    EXPECT_THROW(board.digital_read(22), CancelledError);
}

TEST_F(PlayedLineTest, AReplyStillArrivingAfterACancelIsNotTheNextOnes) {
    cancel_a_wait();
    std::atomic<bool> stop{false};
    // The cancelled reading's reply (pin 22 low) keeps coming in.
    std::thread late = trickle(frame(0x00, 0x0D, {0x16, 0x00}), stop);
    std::this_thread::sleep_for(5ms);
    board.set_timeout(5s);  // a guard against a hang only
    unsigned reading = 99;
    std::thread reader([&] { reading = board.digital_read(22); });
    std::this_thread::sleep_for(100ms);
    stop = true;
    late.join();
    const Bytes request = pty.receive(7);
    EXPECT_EQ(hex(request), "01 00 0D 01 16 24 04");
    pty.send(frame(0x00, 0x0D, {0x16, 0x01}));
    reader.join();
    EXPECT_EQ(reading, 1u);
}

}  // namespace
}  // namespace tarvik::test
