// Exit statuses: 2 for a usage error (a one-line message, the usage, nothing
// sent), 1 for a board or port failure (a line naming the device and the
// cause), 0 for success.
#include <unistd.h>

#include <ostream>

#include <tarvik/board.hpp>

#include "tool_fixture.h"

namespace tarvik::test {
namespace {

// One wrong command line. `name` becomes the test's name, so it must be unique and made of
// letters, digits and underscores.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* names;  // what the message must name
};

// GoogleTest finds this by its name and argument type and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

// raw CODE followed by `bytes` payload bytes.
std::vector<std::string> raw_with_payload(std::size_t bytes) {
    // raw_with_payload(2) gives raw 48 1 1. The tests use it on both sides of the limit: 255 bytes
    // go out, 256 are refused.
    std::vector<std::string> args{"raw", "48"};
    args.insert(args.end(), bytes, "1");
    return args;
}

// Each case gets a fixture of its own, so the emulator's request count starts at zero every time.
class UsageErrors : public EmulatedPortTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, EndWithStatusTwoAndSendNothing) {
    const ToolRun run = tool(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const auto lines = lines_of(run.err);
    // An assertion that stops the test, because the lines are indexed just below.
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("tarvik: ", 0), 0u) << run.err;
    EXPECT_NE(lines[0].find(GetParam().names), std::string::npos) << run.err;
    EXPECT_EQ(lines[1].rfind("Usage: tarvik", 0), 0u) << run.err;
    // The emulated board is there and would answer, so a count of zero shows that the arguments
    // are checked before anything is sent.
    EXPECT_EQ(emulator->request_count(), 0u);
}

// Where a number has a limit, the case sits right beside it: 256 for a pin, 499 and 2501 for a
// servo pulse, 65536 with --force, which lifts the narrower range but not the 16-bit one. The
// lambda at the end turns `name` into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrors,
    ::testing::Values(
        UsageCase{"no_command", {}, "no command"},
        UsageCase{"unknown_command", {"blink", "13"}, "unknown command 'blink'"},
        UsageCase{"unknown_option", {"--fast", "id"}, "unknown option '--fast'"},
        UsageCase{"bad_timeout", {"-t", "soon", "id"}, "'soon'"},
        UsageCase{"missing_pin", {"read"}, "missing arguments"},
        UsageCase{"missing_value", {"write", "13"}, "missing arguments"},
        UsageCase{"pin_too_big", {"read", "256"}, "PIN must be 0-255, not '256'"},
        UsageCase{"negative_pin", {"read", "-1"}, "'-1'"},
        UsageCase{"bad_hex", {"read", "0xg"}, "'0xg'"},
        // 2^64 + 22 and 2^64 + 0x16 must not wrap to pin 22.
        UsageCase{"pin_over_64_bits", {"read", "18446744073709551638"}, "'18446744073709551638'"},
        UsageCase{"hex_over_64_bits", {"read", "0x10000000000000016"}, "'0x10000000000000016'"},
        UsageCase{"extra_argument", {"read", "22", "23"}, "'23'"},
        UsageCase{"unknown_mode", {"mode", "1", "output"}, "'output'"},
        UsageCase{"byte_too_big", {"pwm", "1", "0x100"}, "'0x100'"},
        UsageCase{"write_value", {"write", "1", "300"}, "'300'"},
        UsageCase{"servo_too_low", {"servo", "0", "499"}, "'499'"},
        UsageCase{"servo_too_high", {"servo", "0", "2501"}, "'2501'"},
        UsageCase{"servo_forced_too_high", {"servo", "0", "65536", "--force"}, "'65536'"},
        UsageCase{"raw_no_code", {"raw"}, "missing arguments"},
        UsageCase{"raw_payload_too_long", raw_with_payload(256), "at most 255 bytes, not 256"},
        UsageCase{"raw_byte", {"raw", "1", "2", "256"}, "BYTE"},
        UsageCase{"command_option", {"analog", "1", "--rw"}, "'--rw'"},
        UsageCase{"timeout_after_command", {"id", "-t", "soon"}, "'soon'"},
        UsageCase{"device_after_command_no_path", {"id", "--device"}, "'--device' needs a value"},
        UsageCase{"flag_with_value", {"id", "--json=yes"}, "'--json' takes no value"},
        UsageCase{"help_for_unknown_command", {"blink", "--help"}, "unknown command 'blink'"},
        UsageCase{"help_unknown", {"help", "blink"}, "unknown command 'blink'"},
        UsageCase{"help_two", {"help", "read", "write"}, "'write'"},
        UsageCase{"watch_nothing", {"watch"}, "READING"},
        UsageCase{"watch_unknown", {"watch", "blink", "1"}, "'blink'"},
        UsageCase{"watch_zero_count", {"watch", "--count", "0", "read", "1"}, "--count"},
        UsageCase{"watch_id", {"watch", "id"}, "'id' is not one"},
        UsageCase{"watch_debounce", {"watch", "--debounce", "x", "read", "1"}, "--debounce"},
        UsageCase{"stats_two_readings", {"stats", "read", "1", "read", "2"}, ""},
        UsageCase{"reset_line", {"reset", "--line", "x"}, "'x'"},
        UsageCase{"doctor_relative_root", {"doctor", "--root", "fake"}, "'fake'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A way for the board to fail. With no fault set, the test injects nothing.
struct FailureCase {
    const char* name;
    std::optional<sim::Fault> fault;
    const char* cause;  // part of the message
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardFailures : public EmulatedPortTest, public ::testing::WithParamInterface<FailureCase> {};

// The opposite of a usage error: one line on standard error and no usage text after it. Standard
// output stays empty, so a script reading the value cannot take a failure for a reading.
TEST_P(BoardFailures, EndWithStatusOneNamingTheDeviceOnOneLine) {
    if (GetParam().fault) emulator->inject(*GetParam().fault);
    // The limit of 200 ms keeps a silent board from holding up the test, and the no_reply case
    // expects the same number in the message.
    const ToolRun run = tool({"-t", "200", "read", "22"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("tarvik: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(pty.slave_path()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().cause), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, BoardFailures,
                         ::testing::Values(FailureCase{"no_reply", sim::Fault::no_reply, "200 ms"},
                                           FailureCase{"bad_checksum", sim::Fault::bad_checksum,
                                                       "checksum"},
                                           FailureCase{"hang_up", sim::Fault::hang_up, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses run_program with the full arguments, so the missing path is the one device the tool is
// given.
TEST_F(EmulatedPortTest, AMissingPortIsABoardFailure) {
    const ToolRun run = run_program(TARVIK_TOOL, {"-d", "/nonexistent/ttyTarvik", "id"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("/nonexistent/ttyTarvik"), std::string::npos) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
}

TEST_F(EmulatedPortTest, APortHeldByAnotherProgramIsABoardFailure) {
    // Keeps the port open until the end of the test, and so throughout the tool's run. The count
    // of zero below covers both sides: opening a Board sends nothing, and the tool is turned away
    // before it sends.
    tarvik::Board holder(pty.slave_path());
    const ToolRun run = tool({"read", "22"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(pty.slave_path()), std::string::npos) << run.err;
    EXPECT_EQ(emulator->request_count(), 0u);
}

// Zero means no limit, not a wait of no length: with the reply held back for 50 ms, the latter
// would fail.
TEST_F(EmulatedPortTest, AZeroTimeoutWaitsForAsLongAsTheBoardTakes) {
    emulator->set_reply_delay(std::chrono::milliseconds(50));
    const ToolRun run = tool({"-t", "0", "read", "22"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
}

TEST_F(EmulatedPortTest, TheDeviceComesFromTheEnvironmentUnlessGiven) {
    const ToolRun from_env =
        run_program(TARVIK_TOOL, {"read", "22"}, {"TARVIK_DEVICE=" + pty.slave_path()});
    EXPECT_EQ(from_env.status, 0) << from_env.err;
    EXPECT_EQ(from_env.out, "1\n");
    // The environment names a port that does not exist, so the run can succeed only if -d wins
    // over it.
    const ToolRun given = run_program(TARVIK_TOOL, {"-d", pty.slave_path(), "read", "22"},
                                      {"TARVIK_DEVICE=/nonexistent/ttyOther"});
    EXPECT_EQ(given.status, 0) << given.err;
}

// Output that cannot be written is a failure with a message, never a silent
// success; a reader that goes away ends the tool quietly.
TEST_F(EmulatedPortTest, AFailedWriteOnStandardOutputIsAFailure) {
    // Writing to /dev/full fails with "no space left", which gives a write error without filling a
    // disk.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    const struct {
        std::vector<std::string> args;
        const char* redirect;
    } cases[] = {
        {{"read", "22"}, ">/dev/full"}, {{"--json", "id"}, ">/dev/full"},
        {{"stats"}, ">/dev/full"},      {{"--help"}, ">/dev/full"},
        {{"read", "22"}, ">&-"},        {{"watch", "--count", "2", "read", "22"}, ">/dev/full"},
    };
    for (const auto& c : cases) {
        // The shell sets up the redirection and exec then replaces it with the tool, so the status
        // is the tool's own. The word "sh" after the script becomes $0, and the tool with its
        // arguments becomes "$@". ">&-" closes standard output instead of sending it to /dev/full.
        std::vector<std::string> args{"-c", std::string("exec \"$@\" ") + c.redirect,
                                      "sh", TARVIK_TOOL,
                                      "-d", pty.slave_path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_program("/bin/sh", args);
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.redirect;
        EXPECT_NE(run.err.find("tarvik: cannot write to standard output: "), std::string::npos)
            << c.args[0] << " " << c.redirect << ": " << run.err;
    }
}

TEST_F(EmulatedPortTest, AReaderThatGoesAwayEndsWatchQuietly) {
    // SIGPIPE ignored, as some callers leave it: the write fails with EPIPE instead.
    const std::string script = "trap '' PIPE; { \"$@\"; echo \"status $?\" >&2; } | head -1";
    // No --count is given, so watch ends because of the failed write; the interval of 1 brings
    // that write soon.
    const ToolRun run =
        run_program("/bin/sh", {"-c", script, "sh", TARVIK_TOOL, "-d", pty.slave_path(), "watch",
                                "--interval", "1", "read", "22"});
    EXPECT_EQ(run.out, "read 22 = 1\n");
    // The comparison is exact: the status tells of the failure, but no message comes with it.
    EXPECT_EQ(run.err, "status 1\n");
}

TEST_F(EmulatedPortTest, TheLongestPayloadGoesOut) {
    const ToolRun run = tool(raw_with_payload(255));
    EXPECT_EQ(run.status, 0) << run.err;
    // One exchange: the 255 bytes travel in a single request and are not split.
    ASSERT_EQ(emulator->exchanges().size(), 1u);
    EXPECT_EQ(emulator->exchanges()[0].request.payload.size(), 255u);
}

// The options every command takes may follow the command as well; after a
// "--" they are the command's.
TEST_F(EmulatedPortTest, GlobalOptionsMayFollowTheCommand) {
    // The cases cover an option after the command, before and between its arguments, with "=", and
    // with its value attached. Where -d comes twice the later one counts: the path given first
    // does not exist, yet the read succeeds. In the trace the last byte, 16 in hex, is pin 22.
    const struct {
        std::vector<std::string> args;
        const char* out;
        const char* err_part;
    } cases[] = {
        {{"id", "--json"}, "{\"command\":\"id\",\"value\":\"XYZ\"}\n", ""},
        {{"read", "22", "-t", "500"}, "1\n", ""},
        {{"read", "--timeout=500", "22", "--trace"}, "1\n", "tarvik: -> 01 00 0d 01 16"},
        {{"-d", "/nonexistent/ttyTarvik", "read", "22", "-d", pty.slave_path()}, "1\n", ""},
        {{"read", "22", "-d/nonexistent/ttyTarvik"}, "", "/nonexistent/ttyTarvik"},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.out, c.out) << c.args[0] << " " << c.args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    }
    // Were --json still taken as a global option here, the command would be a valid raw without
    // payload and the status 0.
    const ToolRun dashes = tool({"raw", "48", "--", "--json"});
    EXPECT_EQ(dashes.status, 2) << "after --, --json is the command's (a BYTE)";
}

TEST_F(EmulatedPortTest, EveryCommandHasItsHelp) {
    // Four ways to ask for the same text. In the last one the command is complete and could run,
    // but --help wins and nothing is read.
    const std::vector<std::string> cases[] = {
        {"read", "--help"},
        {"read", "-h"},
        {"help", "read"},
        {"read", "22", "--help"},
    };
    for (const auto& args : cases) {
        const ToolRun run = tool(args);
        EXPECT_EQ(run.status, 0) << args[0] << " " << args[1];
        // Compares the start of the help, so the rest of the text can change without touching this
        // test.
        EXPECT_EQ(run.out.rfind("Usage: tarvik [OPTIONS] read PIN\n\nDigital input: ", 0), 0u)
            << run.out;
        EXPECT_EQ(run.err, "");
    }
    const ToolRun watch = tool({"watch", "--help"});
    EXPECT_NE(watch.out.find("READING (watch, stats): id | mode PIN"), std::string::npos)
        << watch.out;
    // "help" without a command is the same as --help.
    EXPECT_EQ(tool({"help"}).out, tool({"--help"}).out);
    EXPECT_EQ(emulator->request_count(), 0u);
}

// A plain test without the fixture: help and version must work with no port at hand.
TEST(ToolHelp, HelpAndVersionSucceedAndDocumentTheStatuses) {
    const ToolRun help = run_program(TARVIK_TOOL, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"Usage: tarvik", "watch", "doctor", "Exit status", "0x-hex"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    const ToolRun version = run_program(TARVIK_TOOL, {"-v"});
    EXPECT_EQ(version.status, 0);
    // Holds the major version alone, so a later 1.x still passes.
    EXPECT_EQ(version.out.rfind("tarvik 1.", 0), 0u) << version.out;
}

}  // namespace
}  // namespace tarvik::test
