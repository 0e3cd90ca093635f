// Every board command against the emulated board: the request on the wire and
// what is printed; --json and --trace.
#include <ostream>

#include "command_codes.h"
#include "mini_json.h"
#include "pty_pair.h"
#include "tool_fixture.h"

namespace tarvik::test {
namespace {

struct CommandCase {
    // Also the suffix of the GoogleTest test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    Bytes request;    // the one frame the command must send
    const char* out;  // standard output, whole
};

// Found by argument-dependent lookup; without it GoogleTest would describe a failing case by the
// struct's raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardCommand : public EmulatedPortTest, public ::testing::WithParamInterface<CommandCase> {};

// Standard error must stay empty and the output must match whole, so a command with nothing to
// report, such as a write, has to print nothing.
TEST_P(BoardCommand, SendsOneRequestAndPrintsTheResult) {
    const ToolRun run = tool(GetParam().args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, GetParam().out);
    // ASSERT rather than EXPECT: with no request recorded, the index below would be out of range.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(hex(requests()[0]), hex(GetParam().request));
}

// Multi-byte values go low byte first: 2500 is 0x09C4, sent as C4 09, and 3000 is 0x0BB8, sent as
// B8 0B. Numbers may be given in decimal or hex, so 48 and 0x30 name the same command. A raw
// command goes to address 1 unless --address says otherwise, while the named commands go to
// address 0.
INSTANTIATE_TEST_SUITE_P(
    Commands, BoardCommand,
    ::testing::Values(
        CommandCase{"id", {"id"}, frame(0, code::product_id, {0}), "XYZ\n"},
        CommandCase{"read_mode", {"mode", "22"}, frame(0, code::read_mode, {22}), "input\n"},
        CommandCase{
            "set_mode_servo", {"mode", "0", "servo"}, frame(0, code::pin_mode, {0, 32}), ""},
        CommandCase{
            "set_mode_number", {"mode", "0x10", "0x21"}, frame(0, code::pin_mode, {16, 33}), ""},
        CommandCase{"read", {"read", "22"}, frame(0, code::digital_read, {22}), "1\n"},
        CommandCase{"write", {"write", "13", "1"}, frame(0, code::digital_write, {13, 1}), ""},
        CommandCase{"analog", {"analog", "3"}, frame(0, code::analog_read, {3}), "517\n"},
        CommandCase{
            "analog_raw", {"analog", "3", "--raw"}, frame(0, code::analog_read_raw, {3}), "1023\n"},
        CommandCase{"pwm", {"pwm", "5", "200"}, frame(0, code::analog_write, {5, 200}), ""},
        CommandCase{"servo_write",
                    {"servo", "1", "2500"},
                    frame(0, code::servo_write, {1, 0xC4, 0x09}),
                    ""},
        CommandCase{"servo_forced",
                    {"servo", "1", "3000", "--force"},
                    frame(0, code::servo_write, {1, 0xB8, 0x0B}),
                    ""},
        CommandCase{"servo_read", {"servo", "0"}, frame(0, code::servo_read, {0}), "1500\n"},
        CommandCase{"distance", {"distance", "16"}, frame(0, code::read_distance, {16}), "300\n"},
        CommandCase{"raw_empty",
                    {"raw", "0x30"},
                    frame(1, 0x30, {}),
                    "address 0x01 command 0x30 payload\n"},
        CommandCase{"raw_with_payload",
                    {"raw", "--address", "0", "48", "1", "0xff"},
                    frame(0, 0x30, {1, 0xFF}),
                    "address 0x00 command 0x30 payload 0x01 0xff\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the "read" case above, where the same pin reads 1 without a press.
TEST_F(EmulatedPortTest, APressedSwitchReadsZero) {
    emulator->press(22);
    EXPECT_EQ(tool({"read", "22"}).out, "0\n");
}

TEST_F(EmulatedPortTest, JsonGivesOneObjectPerResult) {
    const struct {
        std::vector<std::string> args;
        // Only these fields are checked; an object may hold more. Values are compared as text, so
        // the number 22 is "22" and an array is "[7]".
        std::map<std::string, std::string> fields;
    } cases[] = {
        {{"--json", "id"}, {{"command", "id"}, {"value", "XYZ"}}},
        {{"--json", "read", "22"}, {{"command", "read"}, {"pin", "22"}, {"value", "1"}}},
        {{"--json", "mode", "22"}, {{"value", "0"}, {"mode", "input"}}},
        {{"--json", "distance", "16"}, {{"value", "300"}, {"unit", "mm"}}},
        {{"--json", "servo", "0", "600"}, {{"command", "servo"}, {"pin", "0"}, {"value", "600"}}},
        {{"--json", "raw", "48", "7"}, {{"address", "1"}, {"code", "48"}, {"payload", "[7]"}}},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = lines_of(run.out);
        // Checked before lines[0] is used, and also what holds the tool to one object per result.
        ASSERT_EQ(lines.size(), 1u) << run.out;
        const auto object = parse_json_object(lines[0]);
        ASSERT_TRUE(object) << "not a JSON object: " << lines[0];
        // at throws when the key is missing, which GoogleTest reports as a failure of this test.
        for (const auto& [key, value] : c.fields) EXPECT_EQ(object->at(key), value) << lines[0];
    }
}

// JSON is UTF-8: text that is strict UTF-8 goes out as it is; any other gets
// U+FFFD for each byte outside a valid sequence and its exact bytes in hex
// beside it, so that byte ff and the character U+00FF never look the same.
TEST_F(EmulatedPortTest, JsonWritesOnlyStrictUtf8AndGivesOtherTextInHex) {
    // U+FFFD encoded in UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    // Each invalid byte gets its own replacement: ED A0 80 would encode the surrogate U+D800, so
    // "a" is kept and three replacements follow. The hex field covers the whole text, the valid
    // "a" (61) included. F4 90 80 80 would be U+110000, just past the last code point, and C3
    // alone lacks its second byte.
    const struct {
        const char* name;
        std::string id;
        std::string value;  // as a JSON reader decodes it
        const char* hex;    // the "value_hex" field, or nullptr when there is none
    } cases[] = {
        {"escapes", "say \"hi\"\\\x01\t", "say \"hi\"\\\x01\t", nullptr},
        {"two and four bytes", "\xC3\xBF \xF0\x9F\x98\x80", "\xC3\xBF \xF0\x9F\x98\x80", nullptr},
        {"byte ff", "\xFF", replacement, "ff"},
        {"surrogate", "a\xED\xA0\x80", "a" + replacement + replacement + replacement, "61eda080"},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement, "f4908080"},
        {"overlong three bytes", "\xE0\x80\x80", replacement + replacement + replacement, "e08080"},
        {"overlong four bytes", "\xF0\x80\x80\x80",
         replacement + replacement + replacement + replacement, "f0808080"},
        {"cut short", "\xC3", replacement, "c3"},
    };
    for (const auto& c : cases) {
        // The emulated board takes the new id before the tool runs, so every case goes over the
        // wire as a real reply.
        emulator->with_board([&](sim::Board& b) { b.set_id(c.id); });
        const ToolRun run = tool({"--json", "id"});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const auto object = parse_json_object(lines_of(run.out).at(0));
        ASSERT_TRUE(object) << c.name << ": not strict JSON: " << run.out;
        EXPECT_EQ(object->at("value"), c.value) << c.name;
        if (c.hex != nullptr) {
            // Falls back to "none", so a missing field shows up as a plain mismatch instead of an
            // exception.
            EXPECT_EQ(object->count("value_hex") ? object->at("value_hex") : "none", c.hex)
                << c.name;
        } else {
            EXPECT_EQ(object->count("value_hex"), 0u) << c.name << ": " << run.out;
        }
    }
}

// The reader above is what holds the tool to strict JSON: it must refuse
// what a strict reader refuses.
TEST(MiniJson, RefusesWhatAStrictReaderRefuses) {
    // In turn: bytes that are not valid UTF-8, escaped surrogates without their partner, a raw
    // control character, a repeated key, malformed numbers, an unknown escape, text after the
    // object, and a sequence cut short by the closing quote.
    const char* refused[] = {
        "{\"a\":\"\xFF\"}",
        "{\"a\":\"\xED\xA0\x80\"}",
        "{\"a\":\"\xF4\x90\x80\x80\"}",
        "{\"a\":\"\xE0\x80\x80\"}",
        "{\"a\":\"\xC0\xAF\"}",
        "{\"a\":\"\\ud800\"}",
        "{\"a\":\"\\udc00x\"}",
        "{\"a\":\"\x01\"}",
        "{\"a\":1,\"a\":2}",
        "{\"a\":01}",
        "{\"a\":1.}",
        "{\"a\":1e}",
        "{\"a\":\"\\x41\"}",
        "{\"a\":1} x",
        "{\"a\":\"\xC3\"}",
    };
    for (const char* line : refused) EXPECT_FALSE(parse_json_object(line)) << line;
    const auto accepted = parse_json_object(
        "{\"a\":\"\\u00ff\\ud83d\\ude00\\r\xC3\xBF\",\"b\":-1.5e+3,\"c\":[1,{}]}");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->at("a"), "\xC3\xBF\xF0\x9F\x98\x80\r\xC3\xBF");
    EXPECT_EQ(accepted->at("b"), "-1.5e+3");
}

// The trace goes to standard error, so standard output still holds just the result. The checksums
// can be followed by hand: the request sums 0 + 13 + 1 + 22 = 36 (24 in hex), the reply 0 + 13 + 2
// + 22 + 1 = 38 (26 in hex).
TEST_F(EmulatedPortTest, TraceShowsEveryFrameDecodedAndInHex) {
    const ToolRun run = tool({"--trace", "read", "22"});
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(run.err,
              "tarvik: -> 01 00 0d 01 16 24 04  address 0, digitalRead (13), payload 16\n"
              "tarvik: <- 01 00 0d 02 16 01 26 04  address 0, digitalRead (13), payload 16 01\n");
}

TEST_F(EmulatedPortTest, TraceNamesABadChecksum) {
    // The fault has to be set before the tool runs, so that it meets this run's reply.
    emulator->inject(sim::Fault::bad_checksum);
    const ToolRun run = tool({"--trace", "-t", "200", "read", "22"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("BAD CHECKSUM"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarvik::test
