/*
 * Checks how frames are written as bytes and found again in a stream. A frame is a start byte
 * 0x01, address, command, payload length, payload, checksum and end byte 0x04. The table of inputs
 * is fed to the reader whole, byte by byte and cut in two at each place, and the frames, the
 * skipped bytes and the state left behind must be the same each time. Damaged frames are delivered
 * with flags rather than dropped.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "command_codes.h"
#include "pty_pair.h"
#include "tarvik/sim/frame.h"

namespace {

using tarvik::sim::Bytes;
using tarvik::sim::encode_frame;
using tarvik::sim::Frame;
using tarvik::sim::FrameReader;
namespace code = tarvik::test::code;
using tarvik::test::frame;

TEST(EncodeFrame, KeepsTheLowByteOfTheChecksum) {
    // The sum runs from the address through the payload: 0x12 + 0x03 + 0x00 + 0xF4 + 0x01 = 0x10A,
    // of which 0x0A is kept.
    EXPECT_EQ(encode_frame(0, code::servo_write, {0x00, 0xF4, 0x01}),
              (Bytes{0x01, 0x00, 0x12, 0x03, 0x00, 0xF4, 0x01, 0x0A, 0x04}));
    EXPECT_EQ(encode_frame(1, 0x30, {}), (Bytes{0x01, 0x01, 0x30, 0x00, 0x31, 0x04}));
}

// The length field is a single byte, so 256 could not be written in it.
TEST(EncodeFrame, RefusesAPayloadOver255Bytes) {
    EXPECT_NO_THROW(encode_frame(0, code::product_id, Bytes(255, 0xAB)));
    EXPECT_THROW(encode_frame(0, code::product_id, Bytes(256, 0xAB)), std::length_error);
}

// The flags default to a sound frame, so only damaged entries in the table spell them out.
struct Expected {
    std::uint8_t command;
    Bytes payload;
    bool checksum_ok = true;
    bool end_ok = true;
};

// What should come of one input: the frames in order, how many bytes belonged to none, and whether
// the reader is left waiting inside a frame.
struct ReaderCase {
    std::string name;
    Bytes input;
    std::vector<Expected> frames;
    std::size_t skipped = 0;
    bool mid_frame = false;
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Start and end values inside a payload are plain data, because the length decides where it stops.
// Where the end byte should be, a 0x01 closes the frame with end_ok false and starts the next one,
// while other bytes, such as 0xAA, 0x55, are counted as skipped. The incomplete entry skips 0x33,
// then waits: its length promises three payload bytes and only one has come.
const std::vector<ReaderCase> kCases = {
    {"clean", {0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04}, {{0x0D, {0x16}}}},
    {"noise_before_start",
     {0x7F, 0x55, 0x01, 0x00, 0x0D, 0x02, 0x16, 0x01, 0x26, 0x04},
     {{0x0D, {0x16, 0x01}}},
     2},
    {"start_and_end_values_inside_payload",
     frame(0, 0x30, {0x01, 0x04, 0x01, 0x04}),
     {{0x30, {0x01, 0x04, 0x01, 0x04}}}},
    {"empty_payload", {0x01, 0x00, 0x0D, 0x00, 0x0D, 0x04}, {{0x0D, {}}}},
    {"largest_payload", frame(0, 0x30, Bytes(255, 0x04)), {{0x30, Bytes(255, 0x04)}}},
    {"two_frames_back_to_back",
     concat({frame(0, code::digital_read, {22}), frame(0, code::digital_read, {23})}),
     {{13, {22}}, {13, {23}}}},
    {"bad_checksum_is_delivered_flagged",
     {0x01, 0x00, 0x0D, 0x01, 0x16, 0x25, 0x04},
     {{0x0D, {0x16}, false}}},
    {"missing_end_byte_does_not_swallow_the_next_frame",
     concat({{0x01, 0x00, 0x0D, 0x01, 0x16, 0x24}, frame(0, code::digital_read, {23})}),
     {{0x0D, {0x16}, true, false}, {13, {23}}}},
    {"wrong_byte_instead_of_end_is_skipped",
     {0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0xAA, 0x55},
     {{0x0D, {0x16}, true, false}},
     2},
    {"incomplete_frame_waits", {0x33, 0x01, 0x00, 0x12, 0x03, 0x00}, {}, 1, true},
    {"noise_only", {0x00, 0x04, 0xFF}, {}, 3},
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameReaderTable : public ::testing::TestWithParam<ReaderCase> {
  protected:
    // Checks what one reader made of the input, however it was cut up.
    static void check(const ReaderCase& c, const std::vector<Frame>& frames, const FrameReader& r,
                      const std::string& how) {
        SCOPED_TRACE(how);
        // Guards the indexing below. A failed ASSERT leaves only this function, so the caller
        // still tries the remaining ways of cutting the input.
        ASSERT_EQ(frames.size(), c.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].command, c.frames[i].command);
            EXPECT_EQ(frames[i].payload, c.frames[i].payload);
            EXPECT_EQ(frames[i].checksum_ok, c.frames[i].checksum_ok);
            EXPECT_EQ(frames[i].end_ok, c.frames[i].end_ok);
        }
        EXPECT_EQ(r.skipped_bytes(), c.skipped);
        EXPECT_EQ(r.mid_frame(), c.mid_frame);
    }
};

TEST_P(FrameReaderTable, SameFramesWholeOrInAnyTwoPiecesOrByteByByte) {
    const ReaderCase& c = GetParam();
    {
        // Each way of feeding needs a fresh reader, since the skipped count and any part frame
        // carry over between calls.
        FrameReader reader;
        check(c, reader.feed(c.input), reader, "whole");
    }
    {
        FrameReader reader;
        std::vector<Frame> frames;
        for (std::uint8_t b : c.input)
            for (auto& f : reader.feed(&b, 1)) frames.push_back(std::move(f));
        check(c, frames, reader, "byte by byte");
    }
    // Starts at 1 and stops before the size, so neither piece is empty; a 7-byte input gives six
    // cuts.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
        FrameReader reader;
        auto frames = reader.feed(c.input.data(), cut);
        for (auto& f : reader.feed(c.input.data() + cut, c.input.size() - cut))
            frames.push_back(std::move(f));
        check(c, frames, reader, "cut at " + std::to_string(cut));
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, FrameReaderTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(FrameReader, KeepsTheRawBytesAndCountsDamage) {
    FrameReader reader;
    const Bytes bad = {0x01, 0x00, 0x0D, 0x01, 0x16, 0x99, 0x04};
    // The checksum is right here (0x0D + 0x01 + 0x17 = 0x25), so this frame counts only as a
    // missing end. Its raw bytes must stop before the next frame's 0x01.
    const Bytes no_end = {0x01, 0x00, 0x0D, 0x01, 0x17, 0x25};
    auto frames = reader.feed(concat({bad, no_end, frame(0, code::product_id, {0})}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].raw, bad);
    EXPECT_EQ(frames[1].raw, no_end);
    EXPECT_EQ(reader.bad_checksums(), 1u);
    EXPECT_EQ(reader.missing_ends(), 1u);
}

TEST(FrameReader, ResetDropsAPartFrame) {
    FrameReader reader;
    reader.feed({0x01, 0x00, 0x0D});
    // Without this, the next frame's 0x01 would be read as the length of the part frame.
    reader.reset();
    EXPECT_FALSE(reader.mid_frame());
    auto frames = reader.feed(frame(0, code::digital_read, {22}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, Bytes{22});
}

}  // namespace
