/*
 * Checks the text that describes requests and replies for a reader. Requests are built as bytes
 * and parsed by a FrameReader, so the describing functions get frames as the reader delivers them,
 * while replies are handed over as raw bytes together with the request they answer. Known commands
 * get a name and values, and others are spelled out in hex.
 */
#include <gtest/gtest.h>

#include "command_codes.h"
#include "pty_pair.h"
#include "tarvik/sim/board.h"
#include "tarvik/sim/describe.h"

namespace {

using namespace tarvik::sim;
namespace code = tarvik::test::code;
using tarvik::test::frame;

// Relies on the bytes forming one whole frame; at(0) throws if the reader delivers none.
Frame request(std::uint8_t command, Bytes payload) {
    FrameReader reader;
    return reader.feed(frame(0, command, payload)).at(0);
}

TEST(Describe, NamesOperationPinAndValue) {
    const struct {
        Frame request;
        Bytes reply_payload;
        const char* said;
        const char* answered;
    } cases[] = {
        {request(code::servo_write, {0, 0xF4, 0x01}),
         {0, 0xF4, 0x01},
         "servoWrite pin 0 value 500",
         "servoWrite done"},
        {request(code::digital_read, {22}),
         {22, 0},
         "digitalRead pin 22",
         "digitalRead pin 22 = 0"},
        {request(code::pin_mode, {23, 0}), {23, 0}, "pinMode pin 23 mode 0", "pinMode done"},
        {request(code::read_distance, {16}),
         {16, 0x2C, 0x01},
         "readDistance pin 16",
         "readDistance pin 16 = 300 mm"},
        {request(code::product_id, {0}),
         {'X', 'Y', 'Z', 0},
         "getProductID",
         "getProductID = \"XYZ\""},
        {request(0x30, {1, 2}),
         {1, 2},
         "command 0x30 address 0 payload 01 02",
         "command 0x30 address 0 payload 01 02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_request(c.request), c.said);
        EXPECT_EQ(describe_reply(c.request, frame(0, c.request.command, c.reply_payload)),
                  c.answered);
    }
}

TEST(Describe, ShowsDamageAndMissingReplies) {
    const Frame read = request(code::digital_read, {22});
    // An empty reply stands for none at all.
    EXPECT_EQ(describe_reply(read, {}), "no reply");
    EXPECT_EQ(describe_reply(read, {0x01, 0x00, 0x0D, 0x02, 0x16, 0x01, 0x00, 0x04}),
              "damaged reply: 01 00 0D 02 16 01 00 04");
    FrameReader reader;
    // The checksum should be 0x0D + 0x01 + 0x16 = 0x24. The reader still delivers the frame,
    // flagged, so its operation and pin can be named.
    const Frame bad = reader.feed({0x01, 0x00, 0x0D, 0x01, 0x16, 0x00, 0x04}).at(0);
    EXPECT_EQ(describe_request(bad), "digitalRead pin 22 (bad checksum)");
}

}  // namespace
