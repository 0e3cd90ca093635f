// Opening the port: line settings, stale input, failures and the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "board_link_fixture.h"
#include "child_process.h"
#include "temp_dir.h"

namespace tarvik::test {
namespace {

const char kOpenFailure[] =
    "Error - Unable to open '%s'.  Ensure it is not in use by another application\n";

std::string open_failure_for(const std::string& path) {
    char text[512];
    std::snprintf(text, sizeof text, kOpenFailure, path.c_str());
    return text;
}

TEST_F(BoardLinkTest, TheLineCarriesRawBytesAndEchoesNothing) {
    const Bytes special{0x0D, 0x03, 0x11, 0x13, 0x1A, 0x1C, 0x7F, 0xFF, 0x0A, 0x00};
    pty.send(special);
    Bytes got;
    for (std::size_t i = 0; i < special.size(); ++i)
        got.push_back(static_cast<std::uint8_t>(com_get_byte(serial)));
    EXPECT_EQ(hex(got), hex(special));
    EXPECT_TRUE(pty.drain().empty()) << "nothing may be echoed back to the board";
}

TEST_F(BoardLinkTest, OutputBytesLeaveUntranslated) {
    const unsigned char special[] = {0x0A, 0x0D, 0x09, 0x11, 0x13, 0xFF};
    com_put_packet(serial, 0, 0x0A, special, sizeof special);
    const Bytes sent = pty.drain();
    ASSERT_EQ(sent.size(), sizeof special + 6);
    EXPECT_EQ(hex(Bytes(sent.begin() + 4, sent.end() - 2)), hex(Bytes(special, special + 6)));
}

class LineSettings : public ::testing::TestWithParam<int> {};

TEST_P(LineSettings, Are115200RawWhateverSpeedIsAsked) {
    PtyPair pty;
    // What an earlier user of the device may have left in it.
    {
        const int earlier = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(earlier, 0);
        termios left{};
        ASSERT_EQ(tcgetattr(earlier, &left), 0);
        left.c_cc[VMIN] = 5;
        left.c_cc[VTIME] = 3;
        ASSERT_EQ(tcsetattr(earlier, TCSANOW, &left), 0);
        close(earlier);
    }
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
    EXPECT_EQ(applied.c_cc[VMIN], 1);
    EXPECT_EQ(applied.c_cc[VTIME], 0);
    EXPECT_EQ(options.c_cflag, static_cast<tcflag_t>(B115200 | CS8 | CLOCAL | CREAD));
    EXPECT_NE(fcntl(serial, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(serial, F_GETFD) & FD_CLOEXEC, 0) << "the port leaks into programs run";
    TarvikExit();
}

INSTANTIATE_TEST_SUITE_P(AnySpeedArgument, LineSettings, ::testing::Values(115200, 9600, 0, -1));

TEST(SerialLine, InputFromBeforeOpeningIsDiscarded) {
    PtyPair pty;
    pty.send({'s', 't', 'a', 'l', 'e', '\n'});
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

// A port left with a minimum count above 1 would hold back the end of
// every reply.
TEST_F(BoardLinkTest, RepliesArriveWhateverMinimumCountThePortHad) {
    termios left{};
    ASSERT_EQ(tcgetattr(serial, &left), 0);
    left.c_cc[VMIN] = 5;
    ASSERT_EQ(tcsetattr(serial, TCSANOW, &left), 0);
    TarvikInit(pty.slave_path().c_str(), 115200);
    TarvikTimeout(500);
    unsigned int result = 9;
    std::thread board_user([&] { result = digitalRead(22); });
    take_request();
    // The reply in two pieces, the second shorter than that count, as
    // bytes come off a real line.
    const Bytes reply = frame(0, code::digital_read, {0x16, 0x00});
    pty.send(Bytes(reply.begin(), reply.begin() + 5));
    // Until the first piece has crossed to the port and been read: only
    // then is the second one a piece of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int queued = 1;
    for (int i = 0; i < 1000 && queued > 0; ++i) {
        if (ioctl(serial, FIONREAD, &queued) != 0) break;
        if (queued > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pty.send(Bytes(reply.begin() + 5, reply.end()));
    board_user.join();
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
    EXPECT_EQ(result, 0u);
}

// What each kind of unopenable port leaves: the usual line on standard
// output, unchanged; one line on standard error with the cause and a hint;
// exit status 1; and the path itself untouched.
class OpenFailures : public ::testing::Test {
  protected:
    std::string path(const char* name) const { return dir_ / name; }
    // Opens path in a child and checks what every failure has in common;
    // returns the standard error line.
    std::string open_in_child(const std::string& device) {
        const ChildResult child = run_in_child([&] { TarvikInit(device.c_str(), 115200); });
        EXPECT_TRUE(child.exited);
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(child.out, open_failure_for(device));
        EXPECT_NE(child.err.find(device), std::string::npos) << child.err;
        EXPECT_EQ(child.err.find('\n'), child.err.size() - 1) << "one line: " << child.err;
        return child.err;
    }

  private:
    TempDir dir_{"tarvik-open"};
};

std::string own_name() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A missing UART points at the Pi's UART set-up on a Pi and at an adapter
// elsewhere; a missing adapter at the adapter; any other path at neither.
TEST_F(OpenFailures, AMissingDeviceSaysSoAndWhatToPlugInOrEnable) {
    std::ifstream model_file("/proc/device-tree/model");
    std::string model;
    std::getline(model_file, model, '\0');
    const bool on_pi = model.find("Raspberry Pi") != std::string::npos;
    const struct {
        const char* name;
        const char* hint;       // must be there
        const char* not_there;  // must not
    } cases[] = {
        {"ttyAMA0", on_pi ? "enable_uart" : "USB serial adapter", on_pi ? "by-id" : "raspi-config"},
        {"serial0", on_pi ? "raspi-config" : "-d PATH", on_pi ? "by-id" : "enable_uart"},
        {"ttyUSB7", "plug the adapter in", "enable_uart"},
        {"pts-999", "-d PATH", "adapter"},
    };
    for (const auto& c : cases) {
        const std::string err = open_in_child(path(c.name));
        EXPECT_NE(err.find(std::strerror(ENOENT)), std::string::npos) << err;
        EXPECT_NE(err.find(c.hint), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find(c.not_there), std::string::npos) << c.name << ": " << err;
    }
}

TEST_F(OpenFailures, APortLockedByAnotherProgramNamesTheHolder) {
    PtyPair pty;
    const int holder = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string err = open_in_child(pty.slave_path());
    close(holder);
    // The holder is named as the kernel's comm names it, or by the full name
    // that comm was cut short from (under qemu-user that is "qemu-aarch64-st").
    const std::string pid = " (pid " + std::to_string(getpid()) + ")";
    const auto at = err.find(pid);
    ASSERT_NE(at, std::string::npos) << err;
    const auto name_start = err.rfind(' ', at - 1) + 1;
    EXPECT_EQ(err.compare(name_start, own_name().size(), own_name()), 0) << err;
}

// The lock the library takes is exclusive: a second program is refused, and
// so is a shared lock beside it.
TEST_F(OpenFailures, APortHeldByTheLibraryRefusesASecondOpener) {
    PtyPair pty;
    TarvikInit(pty.slave_path().c_str(), 115200);
    // A byte waiting for the holder, which the refused opener must leave.
    pty.send({0x42});
    ASSERT_TRUE(pty.wait_slave_readable());
    const std::string err = open_in_child(pty.slave_path());
    TarvikTimeout(2000);  // a guard against a hang only
    EXPECT_EQ(com_get_byte(serial), 0x42) << "the refused opener flushed the holder's input";
    TarvikTimeout(0);
    EXPECT_NE(err.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << err;
    const int other = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
    close(other);
    TarvikExit();
}

TEST_F(OpenFailures, ARegularFileIsRefusedAndLeftUntouched) {
    const std::string file = path("not-a-port");
    const std::string contents = "contents that must stay\n";
    {
        std::ofstream out(file);
        out << contents;
    }
    open_in_child(file);
    std::ifstream in(file);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, contents);
}

TEST_F(OpenFailures, AFifoIsRefusedAndNothingWrittenToIt) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading, so that anything written to it would stay.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    open_in_child(fifo);
    char got[16];
    EXPECT_LE(read(reader, got, sizeof got), 0);
    close(reader);
}

// With the standard streams closed, the port must not take their numbers:
// the program's output would go to the board.
TEST(SerialLine, ThePortNeverTakesAStandardStreamsNumber) {
    PtyPair pty;
    const std::string slave = pty.slave_path();
    const ChildResult child = run_in_child([&] {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        TarvikInit(slave.c_str(), 115200);
        if (serial <= STDERR_FILENO) std::_Exit(10 + serial);
        // The moved descriptor is close-on-exec too.
        std::_Exit((fcntl(serial, F_GETFD) & FD_CLOEXEC) != 0 ? 0 : 20);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_NE(child.status, 20) << "the moved port leaks into programs run";
    EXPECT_EQ(child.status, 0) << "the port became descriptor " << child.status - 10;
}

// Its exclusive mode would outlive a holder that was killed; the tests run
// as root, whom the mode never stops, so the flag itself is read back.
TEST(SerialLine, APseudoTerminalIsNotTakenExclusively) {
    PtyPair pty;
    TarvikInit(pty.slave_path().c_str(), 115200);
    int exclusive = -1;
    const int read_back = ioctl(serial, TIOCGEXCL, &exclusive);
    const int error = errno;
    TarvikExit();
    // qemu-user passes no TIOCGEXCL through (cross builds run the tests under it).
    if (read_back != 0 && error == ENOSYS) GTEST_SKIP() << "TIOCGEXCL is not implemented here";
    ASSERT_EQ(read_back, 0) << std::strerror(error);
    EXPECT_EQ(exclusive, 0);
}

TEST(SerialLine, ExitReleasesThePortForTheNextOpener) {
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
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "a descriptor of ours still holds the lock";
    close(other);
}

}  // namespace
}  // namespace tarvik::test
