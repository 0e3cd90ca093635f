// --trace lines, decoded from the frame's bytes alone: whole frames, codes
// without an operation, and every kind of damage.
#include <gtest/gtest.h>

#include <vector>

#include "frame_trace.h"

namespace {

using tarvik::Direction;

// Direction and checksum_ok come in beside the bytes, so a case can give a verdict that the bytes
// contradict. The frame is a pointer and a size into the caller's vector and owns nothing.
std::string trace(Direction direction, const std::vector<std::uint8_t>& bytes,
                  bool checksum_ok = true) {
    return tarvik::tool::describe_frame({direction, bytes.data(), bytes.size(), checksum_ok});
}

// In these frames the checksum is the sum of the address, code, length and payload bytes: 00 + 0d
// + 01 + 16 = 24, so a 25 in that place is damage. Bytes print in hex and codes in decimal, which
// makes "payload 16" pin 22. The readDistance frame announces 3 payload bytes and would need 9
// bytes in all, but has 7, so it is cut short.
TEST(FrameTrace, DecodesEachFrameFromItsBytes) {
    const struct {
        std::vector<std::uint8_t> bytes;
        bool checksum_ok;
        const char* line;
    } cases[] = {
        {{0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04},
         true,
         "01 00 0d 01 16 24 04  address 0, digitalRead (13), payload 16"},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x04},
         true,
         "01 00 00 00 00 04  address 0, getProductID (0)"},
        {{0x01, 0x01, 0x30, 0x00, 0x31, 0x04},
         true,
         "01 01 30 00 31 04  address 1, raw command (48)"},
        {{0x01, 0x00, 0x0D, 0x01, 0x16, 0x25, 0x04},
         false,
         "01 00 0d 01 16 25 04  address 0, digitalRead (13), payload 16, BAD CHECKSUM 25 (should "
         "be 24)"},
        // The receiver's verdict counts even where the bytes add up.
        {{0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04},
         false,
         "01 00 0d 01 16 24 04  address 0, digitalRead (13), payload 16, BAD CHECKSUM 24 (should "
         "be 24)"},
        {{0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x00},
         true,
         "01 00 0d 01 16 24 00  address 0, digitalRead (13), payload 16, no end byte"},
        {{0x01, 0x00, 0x14, 0x03, 0x10, 0x2C, 0x01},
         true,
         "01 00 14 03 10 2c 01  address 0, readDistance (20), cut short"},
        {{0x01, 0x00, 0x0D}, true, "01 00 0d  (not a whole frame)"},
        {{0x7F, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04},
         true,
         "7f 00 0d 01 16 24 04  (not a whole frame)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trace(Direction::sent, c.bytes, c.checksum_ok), std::string("-> ") + c.line);
    }
    // A received frame turns the arrow round. The payload stays raw hex in wire order: 00 is the
    // pin, and dc 05 is 1500 with its low byte first.
    EXPECT_EQ(trace(Direction::received, {0x01, 0x00, 0x13, 0x03, 0x00, 0xDC, 0x05, 0xF7, 0x04}),
              "<- 01 00 13 03 00 dc 05 f7 04  address 0, servoRead (19), payload 00 dc 05");
    // The size says 6 but the pointer is null, so a check for an empty size would not be enough.
    // No bytes are printed, and the two spaces before the remark remain.
    EXPECT_EQ(tarvik::tool::describe_frame({Direction::received, nullptr, 6, true}),
              "<-   (not a whole frame)");
}

}  // namespace
