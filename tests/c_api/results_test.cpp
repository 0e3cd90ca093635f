// How replies become results, and what the reply variables say afterwards.
#include <functional>
#include <string>

#include "board_link_fixture.h"

namespace tarvik::test {
namespace {

// Feeds replies to reading and writing operations and checks the values, the status and the
// variables adr, cm and ln afterwards. The first suite covers decoding: payload position 0 is the
// pin, position 1 the value or its low byte, position 2 the high byte. The second covers how long
// a payload each operation needs. The closing tests follow getProductID, which stores the reply
// text in the caller's buffer, ends it with a zero and prints it with a newline.
struct ResultCase {
    std::string name;
    // Command byte of the reply, not of the request; the case with 0x55 differs from what
    // readDistance sends and is accepted.
    std::uint8_t code;
    std::function<unsigned int()> operation;
    Bytes reply_payload;
    unsigned int expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ResultCase& c, std::ostream* out) {
    *out << c.name;
}

class ResultDecoding : public BoardLinkTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultDecoding, ReadsTheReplyPositions) {
    const ResultCase& c = GetParam();
    unsigned int result = 0;
    // The operations here send address 0, so 0x5A in adr shows that it was taken from the reply.
    exchange(frame(0x5A, c.code, c.reply_payload), [&] { result = c.operation(); });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(adr, 0x5A);
    EXPECT_EQ(cm, c.code);
    EXPECT_EQ(ln, static_cast<int>(c.reply_payload.size()));
}

// Two-byte results are position 1 plus 256 times position 2: C4 09 gives 196 + 9 * 256 = 2500.
// readMode stops at position 1, so the 77 after FF must not turn 255 into 30719.
INSTANTIATE_TEST_SUITE_P(
    EveryReadingOperation, ResultDecoding,
    ::testing::Values(
        ResultCase{"digitalRead_pressed", 0x0D, [] { return digitalRead(22); }, {0x16, 0x00}, 0},
        ResultCase{"digitalRead_released", 0x0D, [] { return digitalRead(22); }, {0x16, 0x01}, 1},
        ResultCase{"readMode_byte_at_position_1",
                   0x0B,
                   [] { return readMode(4); },
                   {0x04, 0xFF, 0x77},
                   255},
        ResultCase{
            "analogRead_low_byte", 0x0F, [] { return analogRead(2); }, {0x02, 0xFF, 0x00}, 255},
        ResultCase{
            "analogRead_high_byte", 0x0F, [] { return analogRead(2); }, {0x02, 0x00, 0x01}, 256},
        ResultCase{"analogReadRaw_full_unsigned_range",
                   0x10,
                   [] { return analogReadRaw(2); },
                   {0x02, 0xFF, 0xFF},
                   65535},
        ResultCase{"servoRead", 0x13, [] { return servoRead(1); }, {0x01, 0xC4, 0x09}, 2500},
        ResultCase{"readDistance_millimetres",
                   0x14,
                   [] { return readDistance(16); },
                   {0x10, 0x2C, 0x01},
                   300},
        ResultCase{"reply_with_a_different_command_is_taken_as_is",
                   0x55,
                   [] { return readDistance(16); },
                   {0x10, 0x10, 0x00},
                   16}),
    [](const auto& info) { return info.param.name; });

// A reply that does not reach the result's positions is reported, so the
// bytes earlier traffic left in the buffer are never taken for a value;
// operations without a result take a reply of any length.
struct ReplyLengthCase {
    std::string name;
    std::uint8_t code;
    std::function<void()> operation;
    Bytes reply_payload;
    int status;
};

void PrintTo(const ReplyLengthCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplyLengths : public BoardLinkTest, public ::testing::WithParamInterface<ReplyLengthCase> {};

TEST_P(ReplyLengths, ShortForTheResultIsReported) {
    const ReplyLengthCase& c = GetParam();
    // Plants a stale value first: when the next reply ends before position 1, a missing length
    // check could return this 77 as the result.
    exchange(frame(0, code::digital_write, {}),
             [] { digitalWrite(9, 77); });  // leaves 77 in buffer[1]
    ASSERT_EQ(TarvikStatus(), TARVIK_OK);
    exchange(frame(0, c.code, c.reply_payload), c.operation);
    EXPECT_EQ(TarvikStatus(), c.status);
    EXPECT_EQ(ln, static_cast<int>(c.reply_payload.size()));
    EXPECT_EQ(cm, c.code);
}

// One-byte results need a payload of at least 2 bytes and two-byte results at least 3, so {0x05,
// 0x01} is enough for digitalRead while {0x07, 0x10} is short for analogRead. servoWrite accepts 0
// bytes as well as 40.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, ReplyLengths,
    ::testing::Values(
        ReplyLengthCase{"digitalRead_empty", 0x0D, [] { digitalRead(5); }, {}, TARVIK_SHORT_REPLY},
        ReplyLengthCase{
            "digitalRead_pin_only", 0x0D, [] { digitalRead(5); }, {0x05}, TARVIK_SHORT_REPLY},
        ReplyLengthCase{"readMode_pin_only", 0x0B, [] { readMode(5); }, {0x05}, TARVIK_SHORT_REPLY},
        ReplyLengthCase{"analogRead_empty", 0x0F, [] { analogRead(7); }, {}, TARVIK_SHORT_REPLY},
        ReplyLengthCase{"analogRead_low_byte_only",
                        0x0F,
                        [] { analogRead(7); },
                        {0x07, 0x10},
                        TARVIK_SHORT_REPLY},
        ReplyLengthCase{
            "analogReadRaw_empty", 0x10, [] { analogReadRaw(7); }, {}, TARVIK_SHORT_REPLY},
        ReplyLengthCase{
            "servoRead_pin_only", 0x13, [] { servoRead(1); }, {0x01}, TARVIK_SHORT_REPLY},
        ReplyLengthCase{"readDistance_low_byte_only",
                        0x14,
                        [] { readDistance(16); },
                        {0x10, 0x2C},
                        TARVIK_SHORT_REPLY},
        ReplyLengthCase{
            "digitalRead_just_long_enough", 0x0D, [] { digitalRead(5); }, {0x05, 0x01}, TARVIK_OK},
        ReplyLengthCase{"pinMode_empty", 0x0C, [] { pinMode(0, 32); }, {}, TARVIK_OK},
        ReplyLengthCase{"digitalWrite_empty", 0x0E, [] { digitalWrite(9, 1); }, {}, TARVIK_OK},
        ReplyLengthCase{"analogWrite_empty", 0x11, [] { analogWrite(9, 200); }, {}, TARVIK_OK},
        ReplyLengthCase{"servoWrite_empty", 0x12, [] { servoWrite(1, 2500); }, {}, TARVIK_OK},
        ReplyLengthCase{"servoWrite_long", 0x12, [] { servoWrite(1, 2500); }, Bytes(40, 0x33),
                        TARVIK_OK}),
    [](const auto& info) { return info.param.name; });

TEST_F(BoardLinkTest, GetProductIdTextIsEmptyWhenTheReplyBreaksOff) {
    unsigned char text[256];
    std::memset(text, 'Q', sizeof text);
    // Four bytes include the terminating zero, so the buffer starts out as a complete old text
    // that would be printed if getProductID left it alone.
    std::memcpy(text, "OLD", 4);
    TarvikTimeout(100);
    testing::internal::CaptureStdout();
    // The header announces five payload bytes but three arrive, without checksum or end byte, so
    // the timeout has to end the wait. The partial NEW must show up neither in the text nor in the
    // output.
    exchange({0x01, 0x00, 0x00, 0x05, 'N', 'E', 'W'}, [&] { getProductID(text); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);
    EXPECT_EQ(text[0], 0);
}

TEST_F(BoardLinkTest, GetProductIdStoresPrintsAndEndsTheText) {
    // Earlier traffic left bytes behind in the caller's buffer.
    unsigned char text[256];
    // Without a zero stored behind the reply, the text would read on into the Qs.
    std::memset(text, 'Q', sizeof text);
    text[0] = 0;
    testing::internal::CaptureStdout();
    unsigned char* returned = nullptr;
    const Bytes request = exchange(frame(0, code::product_id, {'X', 'Y', 'Z'}),
                                   [&] { returned = getProductID(text); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XYZ\n");
    EXPECT_EQ(returned, text);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "XYZ");
    EXPECT_EQ(hex(request), "01 00 00 01 00 01 04");
    EXPECT_EQ(buffer[0], 0) << "the reply goes to the caller's buffer, not the scratch buffer";
}

TEST_F(BoardLinkTest, GetProductIdDeliversADamagedReplysTextAsReceived) {
    unsigned char text[256] = {};
    Bytes reply = frame(0, 0, {'X', 'Y', 'Z'});
    // The checksum is second from the end, before the end byte. The sum here is 03 + 58 + 59 + 5A
    // = 0x10E, so 0E becomes F1.
    reply[reply.size() - 2] ^= 0xFF;
    testing::internal::CaptureStdout();
    exchange(reply, [&] { getProductID(text); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XYZ\n");
    EXPECT_EQ(TarvikStatus(), TARVIK_BAD_CHECKSUM);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "XYZ");
}

TEST_F(BoardLinkTest, GetProductIdTextOfFullLengthStillEnds) {
    // 255 is the largest length the field can carry; the terminator then lands at index 255, so
    // the receiving buffer needs 256 bytes.
    Bytes text(255, 'A');
    testing::internal::CaptureStdout();
    exchange(frame(0, code::product_id, text), [] { getProductID(buffer); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(255, 'A') + "\n");
    EXPECT_EQ(buffer[255], 0);
}

}  // namespace
}  // namespace tarvik::test
