// The raw exchange, the argument checks that keep bad requests off the line,
// the reply check, and the link-health counters.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "emulated_board.h"
#include "pty_pair.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

using ExchangeTest = EmulatedBoardTest;

TEST_F(ExchangeTest, SendsAddressCommandAndPayloadAndReturnsTheReplyFrame) {
    // The emulated board echoes the payload of a code it does not know, with
    // the request's address and command. Start and end values are data here.
    const Reply empty = board.exchange(0x30, {}, 1);
    const Reply echoed = board.exchange(0x21, {0x01, 0x04, 0x00}, 7);

    const std::vector<Bytes> requests = rig.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(hex(requests[0]), "01 01 30 00 31 04");
    EXPECT_EQ(hex(requests[1]), "01 07 21 03 01 04 00 30 04");
    EXPECT_EQ(empty.address, 1);
    EXPECT_EQ(empty.command, 0x30);
    EXPECT_TRUE(empty.payload.empty());
    EXPECT_EQ(echoed.address, 7);
    EXPECT_EQ(echoed.command, 0x21);
    EXPECT_EQ(hex(echoed.payload), "01 04 00");
}

TEST_F(ExchangeTest, TakesTheLargestPayloadAndRefusesOneByteMoreUnsent) {
    const Bytes largest(255, 0xFF);
    const Reply reply = board.exchange(0x22, largest);
    EXPECT_EQ(reply.payload, largest);

    // 0x22 + 0xFF + 255 * 0xFF = 0xFF22: the checksum byte is 0x22.
    // Built whole rather than by inserting into a short vector, which GCC 12
    // takes for an overrun in a Release build (-Warray-bounds).
    Bytes expected(4 + largest.size() + 2, 0xFF);
    expected[0] = 0x01;
    expected[1] = 0x00;
    expected[2] = 0x22;
    expected[3] = 0xFF;
    expected[expected.size() - 2] = 0x22;
    expected[expected.size() - 1] = 0x04;
    ASSERT_EQ(rig.requests().size(), 1u);
    EXPECT_EQ(hex(rig.requests()[0]), hex(expected));

    EXPECT_THROW(board.exchange(0x22, Bytes(256, 0x00)), std::invalid_argument);
    EXPECT_EQ(board.digital_read(3), 1u);
    EXPECT_EQ(rig.requests().size(), 2u) << "the refused request was not sent";
}

struct BadArgumentCase {
    const char* name;
    std::function<void(Board&)> call;
};

std::ostream& operator<<(std::ostream& out, const BadArgumentCase& c) {
    return out << c.name;
}

class BadArgumentTest : public EmulatedBoardTest,
                        public ::testing::WithParamInterface<BadArgumentCase> {};

TEST_P(BadArgumentTest, ThrowsInvalidArgumentAndSendsNothing) {
    EXPECT_THROW(GetParam().call(board), std::invalid_argument);
    // The board is still in step: the next request is the first on the line.
    EXPECT_EQ(board.digital_read(22), 1u);
    const std::vector<Bytes> requests = rig.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(hex(requests[0]), "01 00 0D 01 16 24 04");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadArgumentTest,
    ::testing::Values(
        BadArgumentCase{"read_mode_pin", [](Board& b) { b.read_mode(256); }},
        BadArgumentCase{"pin_mode_pin", [](Board& b) { b.pin_mode(256, 0); }},
        BadArgumentCase{"pin_mode_mode", [](Board& b) { b.pin_mode(0, 256); }},
        BadArgumentCase{"digital_read_pin", [](Board& b) { b.digital_read(256); }},
        BadArgumentCase{"digital_write_pin", [](Board& b) { b.digital_write(256, 0); }},
        BadArgumentCase{"digital_write_value", [](Board& b) { b.digital_write(0, 256); }},
        BadArgumentCase{"analog_read_pin", [](Board& b) { b.analog_read(256); }},
        BadArgumentCase{"analog_read_raw_pin", [](Board& b) { b.analog_read_raw(256); }},
        BadArgumentCase{"analog_write_pin", [](Board& b) { b.analog_write(256, 0); }},
        BadArgumentCase{"analog_write_value", [](Board& b) { b.analog_write(0, 256); }},
        BadArgumentCase{"servo_write_pin", [](Board& b) { b.servo_write(256, 1500); }},
        BadArgumentCase{"servo_write_below_positions", [](Board& b) { b.servo_write(0, 499); }},
        BadArgumentCase{"servo_write_above_positions", [](Board& b) { b.servo_write(0, 2501); }},
        BadArgumentCase{"servo_write_forced_value",
                        [](Board& b) { b.servo_write(0, 65536, kForce); }},
        BadArgumentCase{"servo_read_pin", [](Board& b) { b.servo_read(256); }},
        BadArgumentCase{"read_distance_pin", [](Board& b) { b.read_distance(256); }},
        BadArgumentCase{"largest_pin", [](Board& b) { b.digital_read(0xFFFFFFFFu); }},
        BadArgumentCase{"exchange_payload", [](Board& b) { b.exchange(0x21, Bytes(300)); }},
        BadArgumentCase{"negative_timeout", [](Board& b) { b.set_timeout(-1ms); }}),
    [](const ::testing::TestParamInfo<BadArgumentCase>& info) {
        return std::string(info.param.name);
    });

// digital_read(22)'s reply with level 1, and a reply to digital_write
// (command 0x0E) that carries a level 0 where the result would be.
const Bytes kRightReply{0x01, 0x00, 0x0D, 0x02, 0x16, 0x01, 0x26, 0x04};
const Bytes kOtherCommandsReply{0x01, 0x00, 0x0E, 0x02, 0x16, 0x00, 0x26, 0x04};

using ReplyCheckTest = EmulatedBoardTest;

TEST_F(ReplyCheckTest, SkipsAndCountsAReplyToAnotherCommand) {
    ASSERT_TRUE(board.reply_check()) << "on by default";
    // The receiver reads as much as the shortest reply it accepts at once: a
    // shorter frame before the right one leaves the right one's first bytes
    // in that read.
    const Bytes shorter_reply{0x01, 0x00, 0x0E, 0x00, 0x0E, 0x04};
    std::uint64_t rejected = 0;
    for (const Bytes& other : {kOtherCommandsReply, shorter_reply}) {
        SCOPED_TRACE(hex(other));
        emulator.set_reply_mangler([other](Bytes) {
            Bytes both = other;
            both.insert(both.end(), kRightReply.begin(), kRightReply.end());
            return both;
        });
        EXPECT_EQ(board.digital_read(22), 1u);
        EXPECT_EQ(board.stats().rejected_replies, ++rejected);
    }
}

TEST_F(ReplyCheckTest, WithOnlyRepliesToAnotherCommandThrowsReplyError) {
    board.set_timeout(150ms);
    emulator.set_reply_mangler([](Bytes) { return kOtherCommandsReply; });
    try {
        board.digital_read(22);
        FAIL() << "no exception";
    } catch (const ReplyError& e) {
        EXPECT_NE(std::string(e.what()).find(rig.path()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("another command"), std::string::npos) << e.what();
    }
    EXPECT_EQ(board.stats().rejected_replies, 1u);

    emulator.set_reply_mangler(nullptr);
    EXPECT_EQ(board.digital_read(22), 1u);
}

TEST_F(ReplyCheckTest, WhenOffAcceptsAReplyToAnotherCommand) {
    board.set_reply_check(false);
    EXPECT_FALSE(board.reply_check());
    emulator.set_reply_mangler([](Bytes) { return kOtherCommandsReply; });
    EXPECT_EQ(board.digital_read(22), 0u);
    EXPECT_EQ(board.stats().rejected_replies, 0u);
}

// On a line paced at 115200 baud the receiver sleeps until a reply can be
// there, learning per command how late the board's replies come: replies
// to quick and slow commands in turn, from a board that sends its bytes
// evenly paced and from one that writes them one by one, are each read
// whole and in order.
using PacedLineTest = EmulatedBoardTest;

TEST_F(PacedLineTest, RepliesOfQuickAndSlowCommandsAreReadWholeInOrder) {
    emulator.with_board([](sim::Board& model) {
        model.set_input(22, 1);
        model.set_input(23, 0);
        model.set_analog(3, 0x1234);
    });
    emulator.set_distance(3430);  // 20 ms there and back
    emulator.set_pacing(true);
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickling" : "evenly paced");
        emulator.set_trickle(trickle);
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(board.digital_read(22), 1u) << i;
            ASSERT_EQ(board.digital_read(23), 0u) << i;
            ASSERT_EQ(board.analog_read(3), 0x1234u) << i;
            if (i % 10 == 9) {
                ASSERT_EQ(board.read_distance(16), 3430u) << i;
            }
        }
    }
    const Stats stats = board.stats();
    EXPECT_EQ(stats.exchanges, 2u * (40 * 3 + 4));
    EXPECT_EQ(stats.timeouts + stats.bad_checksums + stats.skipped_bytes + stats.rejected_replies,
              0u);
}

using StatsTest = EmulatedBoardTest;

TEST_F(StatsTest, CountsExchangesAndEachKindOfTrouble) {
    EXPECT_EQ(board.stats().exchanges, 0u);
    board.set_timeout(150ms);

    EXPECT_EQ(board.digital_read(22), 1u);
    emulator.inject(sim::Fault::noise);
    EXPECT_EQ(board.digital_read(22), 1u);
    emulator.inject(sim::Fault::bad_checksum);
    EXPECT_THROW(board.digital_read(22), ChecksumError);
    // Each counter gets a value of its own, so that no two can be swapped.
    emulator.inject(sim::Fault::no_reply, 2);
    EXPECT_THROW(board.digital_read(22), TimeoutError);
    EXPECT_THROW(board.digital_read(22), TimeoutError);
    emulator.set_reply_mangler([](Bytes reply) {
        Bytes both;
        for (int i = 0; i < 3; ++i)
            both.insert(both.end(), kOtherCommandsReply.begin(), kOtherCommandsReply.end());
        both.insert(both.end(), reply.begin(), reply.end());
        return both;
    });
    EXPECT_EQ(board.digital_read(22), 1u);

    const Stats stats = board.stats();
    EXPECT_EQ(stats.exchanges, 6u);
    EXPECT_EQ(stats.timeouts, 2u);
    EXPECT_EQ(stats.bad_checksums, 1u);
    EXPECT_EQ(stats.skipped_bytes, sim::kNoiseBytes.size());
    EXPECT_EQ(stats.rejected_replies, 3u);
}

using TimeoutSettingTest = EmulatedBoardTest;

// However long the timeout, a reply that comes is taken: a bound too far
// away to be a point in time does not end the wait at once.
TEST_F(TimeoutSettingTest, AVeryLongTimeoutWaitsForTheReply) {
    emulator.set_reply_delay(50ms);
    for (const std::chrono::milliseconds timeout :
         {std::chrono::milliseconds(std::chrono::hours(24 * 365 * 500)),
          std::chrono::milliseconds::max()}) {
        board.set_timeout(timeout);
        EXPECT_EQ(board.timeout(), timeout);
        EXPECT_EQ(board.digital_read(22), 1u) << timeout.count() << " ms";
    }
}

}  // namespace
}  // namespace tarvik::test
