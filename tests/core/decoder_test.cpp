// The wire format's frame decoder on its own: what it takes from a byte
// stream under each rule for a missing end byte, what it counts as skipped,
// what it keeps of a frame cut off, and how many bytes it says it wants.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "command_codes.h"
#include "core/protocol.hpp"
#include "pty_pair.h"

namespace tarvik::test {
namespace {

using protocol::Decoder;
using protocol::MissingEnd;
using Stage = Decoder::Stage;

// digitalRead(22) answered "not pressed": 01 00 0D 02 16 01 26 04.
const Bytes kReply = frame(0, code::digital_read, {0x16, 0x01});
const Bytes kNext = frame(0, code::digital_read, {0x17, 0x00});

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// kReply without its end byte.
Bytes without_end() {
    return Bytes(kReply.begin(), kReply.end() - 1);
}

struct DecodeCase {
    const char* name;
    MissingEnd rule;
    Bytes input;
    // What the decoder must have done with it.
    std::size_t consumed;
    Stage stage;
    std::size_t skipped;
    bool end_ok;
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderTable : public ::testing::TestWithParam<DecodeCase> {};

// Fed in one piece and one byte at a time, the decoder ends in the same place
// and always holds the frame's header and payload.
TEST_P(DecoderTable, TakesTheFrameAndCountsOnlyBytesBeforeItsStart) {
    const DecodeCase& c = GetParam();
    for (const bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "one byte at a time" : "in one piece");
        Decoder decoder(c.rule);
        std::size_t consumed = 0;
        if (bytewise) {
            for (std::size_t i = 0; i < c.input.size(); ++i)
                consumed += decoder.feed(&c.input[i], 1);
        } else {
            consumed = decoder.feed(c.input.data(), c.input.size());
        }
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(decoder.stage(), c.stage);
        EXPECT_EQ(decoder.skipped(), c.skipped);
        ASSERT_TRUE(decoder.has_body());
        EXPECT_EQ(decoder.address(), 0);
        EXPECT_EQ(decoder.command(), code::digital_read);
        ASSERT_EQ(decoder.length(), 2u);
        EXPECT_EQ(hex(Bytes(decoder.payload(), decoder.payload() + 2)), "16 01");
        EXPECT_TRUE(decoder.checksum_ok());
        if (decoder.done()) {
            EXPECT_EQ(decoder.end_ok(), c.end_ok);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderTable,
    ::testing::Values(
        DecodeCase{"clean", MissingEnd::skip_to_end, kReply, 8, Stage::done, 0, true},
        DecodeCase{"stops_at_the_end_of_the_frame", MissingEnd::skip_to_end,
                   concat({kReply, kNext}), 8, Stage::done, 0, true},
        DecodeCase{"noise_before_the_start_is_skipped", MissingEnd::skip_to_end,
                   concat({{0x7F, 0x04, 0x55}, kReply}), 11, Stage::done, 3, true},
        // Bytes between the checksum and the end byte are dropped, not
        // counted as skipped: skipped counts what came before the frame.
        DecodeCase{"stray_bytes_before_the_end_byte_are_not_skipped_bytes", MissingEnd::skip_to_end,
                   concat({without_end(), {0xAA, 0xBB, 0x04}}), 10, Stage::done, 0, false},
        DecodeCase{"skip_to_end_swallows_a_frame_that_follows_a_missing_end",
                   MissingEnd::skip_to_end, concat({without_end(), kNext}), 15, Stage::done, 0,
                   false},
        // Cut off while it seeks its end byte, the frame keeps what came.
        DecodeCase{"cut_off_while_seeking_the_end_byte", MissingEnd::skip_to_end,
                   concat({without_end(), {0xAA}}), 8, Stage::seek_end, 0, false},
        DecodeCase{"resync_clean", MissingEnd::resync, kReply, 8, Stage::done, 0, true},
        // The board's rule: the byte after the checksum is looked at afresh,
        // so a request that lost its end byte leaves the next one whole.
        DecodeCase{"resync_leaves_the_next_frame_whole", MissingEnd::resync,
                   concat({without_end(), kNext}), 7, Stage::done, 0, false},
        DecodeCase{"resync_cut_off_at_the_end_slot", MissingEnd::resync, without_end(), 7,
                   Stage::end_slot, 0, false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Decoder, ResyncTakesTheFrameAfterAMissingEndByteIntact) {
    const Bytes input = concat({without_end(), kNext});
    Decoder decoder(MissingEnd::resync);
    const std::size_t first = decoder.feed(input.data(), input.size());
    ASSERT_TRUE(decoder.done());
    EXPECT_FALSE(decoder.end_ok());
    decoder.reset();
    EXPECT_EQ(decoder.feed(input.data() + first, input.size() - first), kNext.size());
    ASSERT_TRUE(decoder.done());
    EXPECT_TRUE(decoder.end_ok());
    EXPECT_EQ(decoder.payload()[0], 0x17);
}

TEST(Decoder, ABadChecksumIsReportedWithTheFrame) {
    Bytes damaged = kReply;
    damaged[6] ^= 0x01;
    Decoder decoder;
    decoder.feed(damaged.data(), damaged.size());
    ASSERT_TRUE(decoder.done());
    EXPECT_FALSE(decoder.checksum_ok());
    EXPECT_EQ(decoder.received_checksum(), 0x27);
    EXPECT_EQ(decoder.payload()[1], 0x01);
}

TEST(Decoder, ResetForgetsTheFrameAndTheSkippedCount) {
    const Bytes input = concat({{0x55}, kReply});
    Decoder decoder;
    decoder.feed(input.data(), input.size());
    ASSERT_EQ(decoder.skipped(), 1u);
    decoder.reset();
    EXPECT_EQ(decoder.stage(), Stage::seek_start);
    EXPECT_EQ(decoder.skipped(), 0u);
    EXPECT_FALSE(decoder.has_header());
    EXPECT_TRUE(decoder.end_ok());
}

// wanted() at each point of a frame with a two-byte payload: what a reader
// may ask for without taking a byte of whatever follows.
struct WantedCase {
    const char* name;
    MissingEnd rule;
    Bytes fed;
    std::size_t wanted;
};

void PrintTo(const WantedCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderWanted : public ::testing::TestWithParam<WantedCase> {};

TEST_P(DecoderWanted, IsWhatTheDecoderIsSureToConsumeNext) {
    const WantedCase& c = GetParam();
    Decoder decoder(c.rule);
    ASSERT_EQ(decoder.feed(c.fed.data(), c.fed.size()), c.fed.size());
    EXPECT_EQ(decoder.wanted(), c.wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Points, DecoderWanted,
    ::testing::Values(
        WantedCase{"nothing_yet", MissingEnd::skip_to_end, {}, 1},
        WantedCase{"after_noise", MissingEnd::skip_to_end, {0x55, 0x04}, 1},
        WantedCase{"after_the_start_byte", MissingEnd::skip_to_end, {0x01}, 3},
        WantedCase{"inside_the_header", MissingEnd::skip_to_end, {0x01, 0x00}, 2},
        // Payload, checksum and the end byte's slot.
        WantedCase{"after_the_header", MissingEnd::skip_to_end, {0x01, 0x00, 0x0D, 0x02}, 4},
        WantedCase{
            "inside_the_payload", MissingEnd::skip_to_end, {0x01, 0x00, 0x0D, 0x02, 0x16}, 3},
        WantedCase{"seeking_the_end_byte",
                   MissingEnd::skip_to_end,
                   {0x01, 0x00, 0x0D, 0x02, 0x16, 0x01, 0x26, 0xAA},
                   1},
        WantedCase{"done", MissingEnd::skip_to_end, kReply, 0},
        // Under resync the end byte's slot is read on its own.
        WantedCase{"resync_after_the_header", MissingEnd::resync, {0x01, 0x00, 0x0D, 0x02}, 3},
        WantedCase{"resync_at_the_end_slot",
                   MissingEnd::resync,
                   {0x01, 0x00, 0x0D, 0x02, 0x16, 0x01, 0x26},
                   1},
        WantedCase{"empty_payload_after_the_header",
                   MissingEnd::skip_to_end,
                   {0x01, 0x00, 0x0D, 0x00},
                   2}),
    [](const ::testing::TestParamInfo<WantedCase>& info) { return std::string(info.param.name); });

// A reader that asks for wanted() bytes each time takes exactly one frame off
// a stream, whatever follows it, under either rule.
TEST(Decoder, ReadingWantedBytesNeverTakesABytePastTheFrame) {
    const Bytes frames[] = {kReply, frame(0, code::product_id, Bytes(255, 0x04)),
                            frame(0, code::digital_write, {})};
    for (const MissingEnd rule : {MissingEnd::skip_to_end, MissingEnd::resync}) {
        for (const Bytes& first : frames) {
            const Bytes stream = concat({{0x33}, first, kNext});
            Decoder decoder(rule);
            std::size_t at = 0;
            while (!decoder.done()) {
                const std::size_t wanted = decoder.wanted();
                ASSERT_GT(wanted, 0u);
                ASSERT_LE(at + wanted, stream.size());
                ASSERT_EQ(decoder.feed(&stream[at], wanted), wanted) << "wanted() over-promised";
                at += wanted;
            }
            EXPECT_EQ(at, 1 + first.size()) << hex(first);
        }
    }
}

}  // namespace
}  // namespace tarvik::test
