// Opening the port: line settings, stale input, failures and the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "board_link_fixture.h"
#include "child_process.h"

namespace tarvik::test {
namespace {

// Expected output is compared whole, so the two spaces after the full stop and the final newline
// count as well.
const char kOpenFailure[] =
    "Error - Unable to open '%s'.  Ensure it is not in use by another application\n";

// Puts the path where %s stands. The result holds at most 511 characters, and a longer path would
// be cut and no longer match.
std::string open_failure_for(const std::string& path) {
    char text[512];
    std::snprintf(text, sizeof text, kOpenFailure, path.c_str());
    return text;
}

TEST_F(BoardLinkTest, TheLineCarriesRawBytesAndEchoesNothing) {
    // Bytes that a terminal in its usual line mode would act on or change: 0x03 interrupts, 0x11
    // and 0x13 control the flow, 0x1A suspends, 0x7F erases, and 0x0D may arrive as 0x0A.
    const Bytes special{0x0D, 0x03, 0x11, 0x13, 0x1A, 0x1C, 0x7F, 0xFF, 0x0A, 0x00};
    pty.send(special);
    Bytes got;
    for (std::size_t i = 0; i < special.size(); ++i)
        got.push_back(static_cast<std::uint8_t>(com_get_byte(serial)));
    EXPECT_EQ(hex(got), hex(special));
    EXPECT_TRUE(pty.drain().empty()) << "nothing may be echoed back to the board";
}

// Output processing would typically turn 0x0A into 0x0D 0x0A. The frame would then be longer than
// the 12 bytes expected here: four before the payload, six of payload, two after it. The size is
// asserted first because the slice below needs those six outer bytes to exist.
TEST_F(BoardLinkTest, OutputBytesLeaveUntranslated) {
    const unsigned char special[] = {0x0A, 0x0D, 0x09, 0x11, 0x13, 0xFF};
    com_put_packet(serial, 0, 0x0A, special, sizeof special);
    const Bytes sent = pty.drain();
    ASSERT_EQ(sent.size(), sizeof special + 6);
    EXPECT_EQ(hex(Bytes(sent.begin() + 4, sent.end() - 2)), hex(Bytes(special, special + 6)));
}

class LineSettings : public ::testing::TestWithParam<int> {};

// The requested speed is passed to TarvikInit but must have no effect. Input, output and local
// flags are compared whole, so a single extra flag fails. The control flags of the terminal are
// checked through masks, one property at a time.
TEST_P(LineSettings, Are115200RawWhateverSpeedIsAsked) {
    PtyPair pty;
    TarvikInit(pty.slave_path().c_str(), GetParam());
    termios applied{};
    ASSERT_EQ(tcgetattr(serial, &applied), 0);
    EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B115200));
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(applied.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(applied.c_cflag & CREAD, 0u);
    EXPECT_NE(applied.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(applied.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(applied.c_oflag, 0u);
    EXPECT_EQ(applied.c_lflag, 0u);
    EXPECT_EQ(options.c_cflag, static_cast<tcflag_t>(B115200 | CS8 | CLOCAL | CREAD));
    EXPECT_NE(fcntl(serial, F_GETFL) & O_NONBLOCK, 0);
    TarvikExit();
}

// Each value runs the test once. 0 and -1 are no usable speeds and must still give 115200.
INSTANTIATE_TEST_SUITE_P(AnySpeedArgument, LineSettings, ::testing::Values(115200, 9600, 0, -1));

TEST(SerialLine, InputFromBeforeOpeningIsDiscarded) {
    PtyPair pty;
    // In a terminal's default line mode, input becomes readable only when a newline ends it, so
    // the wait below relies on the '\n'.
    pty.send({'s', 't', 'a', 'l', 'e', '\n'});
    // The stale bytes must have reached the slave before the port is opened. Arriving later, they
    // would be ordinary input, and the read below would return 's' instead of 0x42.
    ASSERT_TRUE(pty.wait_slave_readable());
    TarvikInit(pty.slave_path().c_str(), 115200);
    pty.drain(std::chrono::milliseconds(5));
    pty.send({0x42});
    EXPECT_EQ(com_get_byte(serial), 0x42);
    TarvikExit();
}

TEST(SerialLine, OpeningSucceedsSilently) {
    PtyPair pty;
    const std::string slave = pty.slave_path();
    const ChildResult child = run_in_child([&] { TarvikInit(slave.c_str(), 115200); });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "");
}

// TarvikInit ends the calling process on failure, so it runs in a child. Called directly, it would
// take the test program down with it.
TEST(SerialLine, AMissingDeviceEndsTheProcessWithTheMessage) {
    const std::string path = "/nonexistent/ttyTarvik";
    const ChildResult child = run_in_child([&] { TarvikInit(path.c_str(), 115200); });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.out, open_failure_for(path));
}

TEST(SerialLine, APortHeldByAnotherProgramCountsAsUnopenable) {
    PtyPair pty;
    const int holder = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The lock belongs to this open file description. TarvikInit opens the device anew in the
    // child, so it meets the lock as a stranger would. The holder is closed only after the child's
    // result is in.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string slave = pty.slave_path();
    const ChildResult child = run_in_child([&] { TarvikInit(slave.c_str(), 115200); });
    close(holder);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.out, open_failure_for(slave));
}

TEST(SerialLine, ExitReleasesThePortForTheNextOpener) {
    // -1 stands for no open port, both before the first TarvikInit and after each TarvikExit.
    EXPECT_EQ(serial, -1);
    TarvikExit();  // without a port: nothing happens
    EXPECT_EQ(serial, -1);

    PtyPair pty;
    TarvikInit(pty.slave_path().c_str(), 115200);
    const int first = serial;
    EXPECT_GE(first, 0);
    TarvikInit(pty.slave_path().c_str(), 115200);  // replaces, and closes, the first
    EXPECT_GE(serial, 0);
    TarvikExit();
    EXPECT_EQ(serial, -1);

    const int other = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A fresh open file description gets the exclusive lock only if neither of the two earlier
    // openings still holds it.
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "a descriptor of ours still holds the lock";
    close(other);
}

}  // namespace
}  // namespace tarvik::test
