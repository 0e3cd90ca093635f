// What the frame receiver skips, keeps and leaves in the input.
#include <cerrno>
#include <cstring>
#include <string>

#include "board_link_fixture.h"

namespace tarvik::test {
namespace {

// The -1 defaults mark what the receiver never wrote: a length still at -1 means no payload is
// copied. The command is the exception, as receive() always overwrites it, with 0 if no command
// came in.
struct ReceivedFrame {
    int result = -1;
    int address = -1;
    int command = -1;
    int length = -1;
    Bytes payload;
};

class Receiver : public BoardLinkTest {
  protected:
    // Queues the whole input first, then makes one receiver call on the port. The payload is
    // copied out of the library's shared buffer whenever a length was written, whatever the
    // result, so frames that failed can be examined too.
    ReceivedFrame receive(const Bytes& input) {
        pty.send(input);
        ReceivedFrame got;
        unsigned char command = 0;
        got.result = com_get_packet(serial, &got.address, &command, buffer, &got.length);
        got.command = command;
        if (got.length >= 0) got.payload.assign(buffer, buffer + got.length);
        return got;
    }
    // The next byte a reader of the port would get, or -1 when none is left.
    int next_byte() {
        // The bound makes an empty input end in -1 instead of a long wait. Afterwards the timeout
        // is 0, whatever the test had set before.
        TarvikTimeout(50);
        const int byte = com_get_byte(serial);
        TarvikTimeout(0);
        return byte;
    }
};

TEST_F(Receiver, SkipsNoiseBeforeTheStartByte) {
    // The sum leaves out the start byte: 0x00 + 0x0D + 0x02 + 0x16 + 0x01 = 0x26.
    const ReceivedFrame got = receive({0x7F, 0x55, 0x01, 0x00, 0x0D, 0x02, 0x16, 0x01, 0x26, 0x04});
    EXPECT_EQ(got.result, TARVIK_OK);
    EXPECT_EQ(got.address, 0);
    EXPECT_EQ(got.command, code::digital_read);
    EXPECT_EQ(got.length, 2);
    EXPECT_EQ(hex(got.payload), "16 01");
}

TEST_F(Receiver, SkipsBytesAfterTheChecksumUpToTheEndByte) {
    std::memset(buffer, 0xEE, 4);
    // With length 0 the checksum follows at once (0x00 + 0x0D + 0x00 = 0x0D), 0xAA is skipped, and
    // 0x42 lies beyond the end byte.
    const ReceivedFrame got = receive({0x01, 0x00, 0x0D, 0x00, 0x0D, 0xAA, 0x04, 0x42});
    EXPECT_EQ(got.result, TARVIK_OK);
    EXPECT_EQ(got.length, 0);
    EXPECT_EQ(buffer[0], 0xEE) << "an empty payload leaves the buffer untouched";
    EXPECT_EQ(next_byte(), 0x42);
}

TEST_F(Receiver, DeliversStartAndEndValuesInsideThePayloadWhole) {
    // Only the length byte can tell where this payload stops; a receiver looking for 0x04 would
    // stop at its second byte.
    const Bytes payload{0x01, 0x04, 0x01, 0x04, 0x00};
    const ReceivedFrame got = receive(frame(0x04, 0x01, payload));
    EXPECT_EQ(got.result, TARVIK_OK);
    EXPECT_EQ(got.address, 0x04);
    EXPECT_EQ(got.command, 0x01);
    EXPECT_EQ(hex(got.payload), hex(payload));
}

TEST_F(Receiver, LeavesBytesBeyondThePayloadAsTheyWere) {
    std::memset(buffer, 0xEE, sizeof buffer);
    receive(frame(0, code::digital_read, {0x16, 0x01}));
    EXPECT_EQ(buffer[2], 0xEE);
}

TEST_F(Receiver, TakesAFullLengthPayload) {
    // 255 is the most one length byte can express. The values 0 to 254 add up to 32385, so the sum
    // must also wrap to eight bits.
    Bytes payload(255);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    const ReceivedFrame got = receive(frame(0, 0x30, payload));
    EXPECT_EQ(got.result, TARVIK_OK);
    EXPECT_EQ(hex(got.payload), hex(payload));
}

TEST_F(Receiver, NeverReadsPastTheEndByte) {
    Bytes input = frame(0, code::digital_read, {0x16, 0x01});
    input.push_back(0x99);
    receive(input);
    EXPECT_EQ(next_byte(), 0x99);
    EXPECT_EQ(next_byte(), -1);
}

TEST_F(Receiver, NullCellsStillConsumeTheWholeFrame) {
    Bytes input = frame(1, 0x30, {0x10, 0x20});
    input.push_back(0x77);
    pty.send(input);
    EXPECT_EQ(getPacket(nullptr, buffer, nullptr), TARVIK_OK);
    EXPECT_EQ(hex(Bytes(buffer, buffer + 2)), "10 20");
    EXPECT_EQ(next_byte(), 0x77);
}

TEST_F(Receiver, GetPacketReportsCommandAndLength) {
    pty.send(frame(1, 0x31, {0xAB}));
    unsigned char command = 0;
    int length = -1;
    EXPECT_EQ(getPacket(&command, buffer, &length), TARVIK_OK);
    EXPECT_EQ(command, 0x31);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(buffer[0], 0xAB);
}

TEST_F(Receiver, FlagsADamagedChecksumAndDeliversTheFrameAsReceived) {
    Bytes input = frame(0, code::digital_read, {0x16, 0x01});
    // The checksum sits just before the end byte; flipping one bit leaves length and payload
    // intact.
    input[input.size() - 2] ^= 0x40;
    const ReceivedFrame got = receive(input);
    EXPECT_EQ(got.result, TARVIK_BAD_CHECKSUM);
    EXPECT_EQ(hex(got.payload), "16 01");
}

// Cut off while the receiver seeks its end byte, the frame still leaves its
// header and payload with the timeout.
TEST_F(Receiver, AFrameCutOffBeforeItsEndByteKeepsItsPayload) {
    std::memset(buffer, 0xEE, 4);
    TarvikTimeout(100);
    errno = 0;
    // The checksum 0x26 matches, but no 0x04 follows 0xAA, so only the bound ends the call.
    const ReceivedFrame got = receive({0x01, 0x00, 0x0D, 0x02, 0x16, 0x01, 0x26, 0xAA});
    TarvikTimeout(0);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(got.command, code::digital_read);
    EXPECT_EQ(got.length, 2);
    EXPECT_EQ(hex(Bytes(buffer, buffer + 2)), "16 01");
}

TEST_F(Receiver, WaitByteUsesTheLowByteAndConsumesIt) {
    // 0x104 cut to its low byte is 0x04; 0x10 and 0x20 are discarded on the way.
    pty.send({0x10, 0x20, 0x04, 0x30});
    EXPECT_EQ(com_wait_byte(serial, 0x104), 0x04);
    EXPECT_EQ(next_byte(), 0x30);
}

}  // namespace
}  // namespace tarvik::test
