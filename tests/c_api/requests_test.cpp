// What each operation puts on the wire.
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "board_link_fixture.h"

namespace tarvik::test {
namespace {

// Compares the bytes that library calls write to the port with hand-written frames: 01, address,
// command, payload length, payload, low byte of the sum from address through payload, 04. The
// first parameterized suite runs an operation through exchange, which feeds it a reply and hands
// back what was sent. The second passes lengths outside 0 to 255 and expects an error and no
// output. Two single tests cover the bare byte write and the wait for a reply.
struct RequestCase {
    std::string name;
    // Runs inside the test body, once the fixture has opened the port, so globals such as serial
    // are read then and not when the case table is built.
    std::function<void()> operation;
    Bytes request;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

class RequestBytes : public BoardLinkTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestBytes, AreTheFrameOfTheOperation) {
    const RequestCase& c = GetParam();
    // The reply repeats the command from index 2 of the request and carries three payload bytes,
    // enough for two-byte results at positions 1 and 2; a shorter one could turn a reading
    // operation's status into TARVIK_SHORT_REPLY.
    const Bytes sent = exchange(frame(0, c.request.at(2), {0, 0, 0}), c.operation);
    EXPECT_EQ(hex(sent), hex(c.request));
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
}

const unsigned char kPayload[] = {0x00, 0xF4, 0x01};
// Holds the start and end byte values as data: they go out unescaped, so the length field has to
// tell where the payload ends.
const unsigned char kStartsAndEnds[] = {0x01, 0x04, 0xAA};

// For servoWrite(1, 2500), 2500 is 0x09C4 and goes out as C4 09; the sum is 00 + 12 + 03 + 01 + C4
// + 09 = E3. With kPayload and address 0 the sum is 0x10A, and 0A is sent.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, RequestBytes,
    ::testing::Values(
        RequestCase{"getProductID_on_a_zeroed_buffer",
                    [] { getProductID(buffer); },
                    {0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x04}},
        RequestCase{"readMode", [] { readMode(5); }, {0x01, 0x00, 0x0B, 0x01, 0x05, 0x11, 0x04}},
        RequestCase{"pinMode_servo",
                    [] { pinMode(0, 32); },
                    {0x01, 0x00, 0x0C, 0x02, 0x00, 0x20, 0x2E, 0x04}},
        RequestCase{
            "digitalRead", [] { digitalRead(22); }, {0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04}},
        RequestCase{"digitalWrite",
                    [] { digitalWrite(7, 1); },
                    {0x01, 0x00, 0x0E, 0x02, 0x07, 0x01, 0x18, 0x04}},
        RequestCase{
            "analogRead", [] { analogRead(3); }, {0x01, 0x00, 0x0F, 0x01, 0x03, 0x13, 0x04}},
        RequestCase{
            "analogReadRaw", [] { analogReadRaw(3); }, {0x01, 0x00, 0x10, 0x01, 0x03, 0x14, 0x04}},
        RequestCase{"analogWrite",
                    [] { analogWrite(9, 200); },
                    {0x01, 0x00, 0x11, 0x02, 0x09, 0xC8, 0xE4, 0x04}},
        RequestCase{"servoWrite_little_endian",
                    [] { servoWrite(1, 2500); },
                    {0x01, 0x00, 0x12, 0x03, 0x01, 0xC4, 0x09, 0xE3, 0x04}},
        RequestCase{"servoWrite_negative_as_twos_complement",
                    [] { servoWrite(0, -1); },
                    {0x01, 0x00, 0x12, 0x03, 0x00, 0xFF, 0xFF, 0x13, 0x04}},
        RequestCase{"servoRead", [] { servoRead(1); }, {0x01, 0x00, 0x13, 0x01, 0x01, 0x15, 0x04}},
        RequestCase{
            "readDistance", [] { readDistance(16); }, {0x01, 0x00, 0x14, 0x01, 0x10, 0x25, 0x04}},
        RequestCase{"pin_and_mode_keep_their_low_byte",
                    [] { pinMode(0x110, 0x120); },
                    {0x01, 0x00, 0x0C, 0x02, 0x10, 0x20, 0x3E, 0x04}},
        RequestCase{"putPacket_empty_payload_address_1",
                    [] { putPacket(0x30, nullptr, 0); },
                    {0x01, 0x01, 0x30, 0x00, 0x31, 0x04}},
        RequestCase{"putPacket_command_low_byte_and_unescaped_payload",
                    [] { putPacket(0x17F, kStartsAndEnds, 3); },
                    {0x01, 0x01, 0x7F, 0x03, 0x01, 0x04, 0xAA, 0x32, 0x04}},
        RequestCase{"com_put_packet_sum_keeps_its_low_byte",
                    [] { com_put_packet(serial, 0, 0x12, kPayload, 3); },
                    {0x01, 0x00, 0x12, 0x03, 0x00, 0xF4, 0x01, 0x0A, 0x04}},
        RequestCase{"com_put_packet_address_low_byte_in_the_sum",
                    [] { com_put_packet(serial, 0x101, 0x12, kPayload, 3); },
                    {0x01, 0x01, 0x12, 0x03, 0x00, 0xF4, 0x01, 0x0B, 0x04}}),
    [](const auto& info) { return info.param.name; });

// A length the length field cannot carry sends nothing: the board would
// take the next requests for this one's payload.
struct InvalidLengthCase {
    std::string name;
    std::function<void()> send;
};

void PrintTo(const InvalidLengthCase& c, std::ostream* out) {
    *out << c.name;
}

class InvalidLengths : public BoardLinkTest,
                       public ::testing::WithParamInterface<InvalidLengthCase> {};

TEST_P(InvalidLengths, SendNothing) {
    // A successful call need not reset errno, so an EINVAL left from before could otherwise
    // satisfy the check.
    errno = 0;
    GetParam().send();
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(TarvikStatus(), TARVIK_INVALID_REQUEST);
    EXPECT_EQ(hex(pty.drain()), "");
}

// Longer than the largest length tried, 300, so a call that wrongly went ahead with it would still
// read inside the array.
const unsigned char kRoomy[512] = {};

// Cut to one byte, 300 would be announced as 44 and 256 as 0; either way 256 payload bytes would
// follow that the length does not cover.
INSTANTIATE_TEST_SUITE_P(
    OutsideZeroTo255, InvalidLengths,
    ::testing::Values(InvalidLengthCase{"com_put_packet_minus_1",
                                        [] { com_put_packet(serial, 0, 0x0D, kRoomy, -1); }},
                      InvalidLengthCase{"com_put_packet_minus_300",
                                        [] { com_put_packet(serial, 0, 0x0D, kRoomy, -300); }},
                      InvalidLengthCase{"com_put_packet_256",
                                        [] { com_put_packet(serial, 0, 0x0D, kRoomy, 256); }},
                      InvalidLengthCase{"com_put_packet_300",
                                        [] { com_put_packet(serial, 0, 0x0D, kRoomy, 300); }},
                      InvalidLengthCase{"putPacket_minus_1", [] { putPacket(0x30, kRoomy, -1); }},
                      InvalidLengthCase{"putPacket_300", [] { putPacket(0x30, kRoomy, 300); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(BoardLinkTest, ComPutByteSendsTheLowByteOnly) {
    EXPECT_EQ(com_put_byte(serial, 0x1A5), 1);
    EXPECT_EQ(hex(pty.drain()), "A5");
}

TEST_F(BoardLinkTest, AWritingOperationWaitsForTheAcknowledgement) {
    std::atomic<bool> returned{false};
    std::thread board_user([&] {
        pinMode(0, 32);
        returned = true;
    });
    // Eight bytes are the complete pinMode frame, six of framing plus two of payload. A failing
    // ASSERT would leave the test with the thread unjoined, which terminates the program; EXPECT
    // carries on to the join.
    EXPECT_EQ(pty.receive(8).size(), 8u);
    pty.drain();
    EXPECT_FALSE(returned);
    pty.send(frame(0, code::pin_mode, {0x00}));
    board_user.join();
    EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace tarvik::test
