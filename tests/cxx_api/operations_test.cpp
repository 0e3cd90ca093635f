// Each board operation: the request frame it puts on the line, byte for
// byte, and the result it makes of the board's reply. The expected frames
// are written out by hand (01 address command N payload sum 04).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "emulated_board.h"
#include "pty_pair.h"

namespace tarvik::test {
namespace {

// Runs typed Board calls against an emulated board and checks three things for each: the bytes
// sent, the value returned and the state left behind. Each row of the table goes through one
// shared test body, which applies arrange, makes the call, then compares result, request and,
// where given, changed. The product id has tests of its own, because its result is text and does
// not fit the optional unsigned used by the rows. The last tests go through the generic read and
// write, which take the operation as an argument, and check that bad arguments throw with nothing
// sent.
struct OperationCase {
    const char* name;
    std::function<void(sim::Board&)> arrange;  // the emulated board's state before
    std::function<std::optional<unsigned>(Board&)> call;
    Bytes request;
    std::optional<unsigned> result;                  // none for operations without one
    std::function<bool(const sim::Board&)> changed;  // the board's state after, if any
};

// GoogleTest prints a parameter through this operator when a case fails; without it the struct
// would show up as a dump of its raw bytes.
std::ostream& operator<<(std::ostream& out, const OperationCase& c) {
    return out << c.name;
}

// Rows that need no preparation use this rather than an empty function, because the test body
// passes arrange on without testing it first, unlike changed.
void nothing(sim::Board&) {}

// Adapts a call that returns a value to the signature of OperationCase::call. The result is
// wrapped, so a reading of 0 becomes an optional holding 0, which is not equal to std::nullopt.
template <typename F>
std::function<std::optional<unsigned>(Board&)> reading(F f) {
    return [f](Board& board) { return std::optional<unsigned>(f(board)); };
}

// The counterpart of reading for calls without a result: it runs f and returns an empty optional,
// which matches the std::nullopt in the row.
template <typename F>
std::function<std::optional<unsigned>(Board&)> setting(F f) {
    return [f](Board& board) {
        f(board);
        return std::optional<unsigned>();
    };
}

// The fixture base already supplies the GoogleTest test class, so only the parameter interface is
// added; TestWithParam would bring in a second one.
class OperationTest : public EmulatedBoardTest,
                      public ::testing::WithParamInterface<OperationCase> {};

TEST_P(OperationTest, SendsItsFrameAndReturnsTheBoardsResult) {
    const OperationCase& c = GetParam();
    emulator.with_board(c.arrange);

    // Comparing the optionals checks presence as well as value. The call must come before the
    // requests are read below, since it is what produces them.
    EXPECT_EQ(c.call(board), c.result);

    const std::vector<Bytes> requests = rig.requests();
    // Fatal on failure, because the next check indexes the first request. Exactly one also means
    // that the call sent no extra or repeated frame.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(hex(requests[0]), hex(c.request));
    if (c.changed) {
        // The check runs inside with_board and its bool comes back as the result. Rows that leave
        // changed as {} hold an empty function and skip this.
        EXPECT_TRUE(emulator.with_board([&](const sim::Board& b) { return c.changed(b); }));
    }
}

// The sum is the low byte of address + command + N + payload: for pin_mode, 00 + 0C + 02 + 05 + 20
// = 33. The row with pin and value 255 makes it wrap: 0E + 02 + FF + FF = 20E, sent as 0E. Servo
// values take two bytes, low byte first, so 2500 (0x09C4) goes out as C4 09. The two digital_read
// rows send the same frame and differ only in the board's state: pressed reads 0, released reads
// 1.
INSTANTIATE_TEST_SUITE_P(
    Operations, OperationTest,
    ::testing::Values(OperationCase{"read_mode",
                                    nothing,
                                    reading([](Board& b) { return b.read_mode(9); }),
                                    {0x01, 0x00, 0x0B, 0x01, 0x09, 0x15, 0x04},
                                    0u,
                                    {}},
                      OperationCase{"pin_mode",
                                    nothing,
                                    setting([](Board& b) { b.pin_mode(5, kServo); }),
                                    {0x01, 0x00, 0x0C, 0x02, 0x05, 0x20, 0x33, 0x04},
                                    std::nullopt,
                                    [](const sim::Board& b) { return b.mode(5) == 32; }},
                      OperationCase{"digital_read_pressed",
                                    [](sim::Board& b) { b.press(22); },
                                    reading([](Board& b) { return b.digital_read(22); }),
                                    {0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04},
                                    0u,
                                    {}},
                      OperationCase{"digital_read_released",
                                    nothing,
                                    reading([](Board& b) { return b.digital_read(22); }),
                                    {0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04},
                                    1u,
                                    {}},
                      OperationCase{"digital_write",
                                    nothing,
                                    setting([](Board& b) { b.digital_write(13, 1); }),
                                    {0x01, 0x00, 0x0E, 0x02, 0x0D, 0x01, 0x1E, 0x04},
                                    std::nullopt,
                                    [](const sim::Board& b) { return b.output(13) == 1; }},
                      OperationCase{"digital_write_top_pin_and_value",
                                    nothing,
                                    setting([](Board& b) { b.digital_write(255, 255); }),
                                    {0x01, 0x00, 0x0E, 0x02, 0xFF, 0xFF, 0x0E, 0x04},
                                    std::nullopt,
                                    [](const sim::Board& b) { return b.output(255) == 255; }},
                      OperationCase{"analog_read",
                                    [](sim::Board& b) { b.set_analog(3, 777); },
                                    reading([](Board& b) { return b.analog_read(3); }),
                                    {0x01, 0x00, 0x0F, 0x01, 0x03, 0x13, 0x04},
                                    777u,
                                    {}},
                      OperationCase{"analog_read_raw",
                                    [](sim::Board& b) { b.set_analog_raw(4, 0xABCD); },
                                    reading([](Board& b) { return b.analog_read_raw(4); }),
                                    {0x01, 0x00, 0x10, 0x01, 0x04, 0x15, 0x04},
                                    0xABCDu,
                                    {}},
                      OperationCase{"analog_write",
                                    nothing,
                                    setting([](Board& b) { b.analog_write(6, 200); }),
                                    {0x01, 0x00, 0x11, 0x02, 0x06, 0xC8, 0xE1, 0x04},
                                    std::nullopt,
                                    [](const sim::Board& b) { return b.analog_output(6) == 200; }},
                      OperationCase{"servo_write",
                                    nothing,
                                    setting([](Board& b) { b.servo_write(1, 2500); }),
                                    {0x01, 0x00, 0x12, 0x03, 0x01, 0xC4, 0x09, 0xE3, 0x04},
                                    std::nullopt,
                                    [](const sim::Board& b) { return b.servo_target(1) == 2500; }},
                      OperationCase{"servo_write_forced_top_value",
                                    nothing,
                                    setting([](Board& b) { b.servo_write(0, 65535, kForce); }),
                                    {0x01, 0x00, 0x12, 0x03, 0x00, 0xFF, 0xFF, 0x13, 0x04},
                                    std::nullopt,
                                    [](const sim::Board& b) { return b.servo_target(0) == 65535; }},
                      // The read-back offset tells the board's answer from the centre value.
                      OperationCase{"servo_read",
                                    [](sim::Board& b) { b.set_servo_readback_offset(7); },
                                    reading([](Board& b) { return b.servo_read(0); }),
                                    {0x01, 0x00, 0x13, 0x01, 0x00, 0x14, 0x04},
                                    1507u,
                                    {}},
                      OperationCase{"read_distance",
                                    [](sim::Board& b) { b.set_distance(300); },
                                    reading([](Board& b) { return b.read_distance(16); }),
                                    {0x01, 0x00, 0x14, 0x01, 0x10, 0x25, 0x04},
                                    300u,
                                    {}}),
    [](const ::testing::TestParamInfo<OperationCase>& info) {
        // The name becomes part of the test's full name, so it must be unique within the table and
        // use only letters, digits and underscores.
        return std::string(info.param.name);
    });

using ProductIdTest = EmulatedBoardTest;

TEST_F(ProductIdTest, SendsOneZeroByteAndReturnsTheTextUpToItsZero) {
    emulator.with_board([](sim::Board& b) { b.set_id("Tarvik test board"); });
    EXPECT_EQ(board.product_id(), "Tarvik test board");
    ASSERT_EQ(rig.requests().size(), 1u);
    // The payload is one zero byte, so N is 01 and the sum is 00 + 00 + 01 + 00 = 01.
    EXPECT_EQ(hex(rig.requests()[0]), "01 00 00 01 00 01 04");
}

TEST_F(ProductIdTest, KeepsTheLongestTextAndOneWithoutAZero) {
    // N is a single byte, so a payload holds at most 255 bytes: 254 characters and the closing
    // zero.
    const std::string longest(254, 'x');
    emulator.with_board([&](sim::Board& b) { b.set_id(longest); });
    EXPECT_EQ(board.product_id(), longest);

    // A board that sends the text alone: all of the payload is the text.
    emulator.set_reply_mangler(
        [](Bytes) { return Bytes{0x01, 0x00, 0x00, 0x02, 'o', 'k', 0xDC, 0x04}; });
    // The replaced reply has N = 2 and no zero after the text; its sum is valid, 02 + 6F + 6B =
    // DC, so the frame passes as a whole one and the text must end at the payload's length.
    EXPECT_EQ(board.product_id(), "ok");
}

using OperationByRowTest = EmulatedBoardTest;

// Both frames equal those of the read_distance and servo_write rows above, so the generic calls
// must encode exactly as the named methods do.
TEST_F(OperationByRowTest, ReadsAndSetsThroughTheTable) {
    emulator.with_board([](sim::Board& b) { b.set_distance(300); });
    EXPECT_EQ(board.read(Operation::read_distance, 16), 300u);
    board.write(Operation::servo_write, 1, 2500);
    const std::vector<Bytes> requests = rig.requests();
    // Both calls are made before the requests are fetched, so this checks the order as well: the
    // read first, then the write.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(hex(requests[0]), "01 00 14 01 10 25 04");
    EXPECT_EQ(hex(requests[1]), "01 00 12 03 01 C4 09 E3 04");
}

TEST_F(OperationByRowTest, RefusesTheWrongKindOfOperationBeforeSending) {
    // The first five use an operation of the wrong kind, or a number cast to one. The last three
    // use a valid operation with an argument one past its range: 0x10000 where two bytes hold up
    // to 65535, and 256 where one byte holds up to 255.
    const std::function<void()> misuses[] = {
        [&] { board.read(Operation::pin_mode, 1); },
        [&] { board.read(Operation::product_id, 0); },
        [&] { board.read(static_cast<Operation>(5), 1); },
        [&] { board.write(Operation::servo_read, 1, 2); },
        [&] { board.write(Operation::product_id, 0, 0); },
        [&] { board.write(Operation::servo_write, 0, 0x10000); },
        [&] { board.write(Operation::pin_mode, 0, 256); },
        [&] { board.read(Operation::digital_read, 256); },
    };
    for (const auto& misuse : misuses) EXPECT_THROW(misuse(), std::invalid_argument);
    // A check made only after sending would still throw and pass the line above; the empty request
    // list shows that each misuse was refused before a frame reached the board.
    EXPECT_TRUE(rig.requests().empty());
}

}  // namespace
}  // namespace tarvik::test
