// tarvik-sim end to end, as a user runs it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"
#include "command_codes.h"
#include "pty_pair.h"
#include "temp_dir.h"
#ifdef TARVIK_SIM_HAVE_UMOCKDEV
#include "tarvik/sim/port_testbed.h"
#endif

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

// Waits for a stderr line containing text; false if none came in time.
bool err_shows(Process& p, const std::string& text) {
    // Lines that do not match are consumed, so successive calls must look for texts in the order
    // they are written. The timeout applies to each line, not to the whole search.
    while (auto l = p.err_line())
        if (l->find(text) != std::string::npos) return true;
    return false;
}

// One request on the port at path and the reply_size bytes that come back.
Bytes exchange(const std::string& path, const Bytes& request, std::size_t reply_size) {
    // O_NOCTTY keeps the opened terminal from becoming the test's controlling terminal. A failure
    // here gives an empty reply, which the callers' comparisons then reject.
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port < 0) return {};
    Bytes reply;
    if (::write(port, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        while (reply.size() < reply_size) {
            pollfd pfd{port, POLLIN, 0};
            if (::poll(&pfd, 1, 5000) <= 0) break;
            std::uint8_t chunk[16];
            const ssize_t n = ::read(port, chunk, sizeof chunk);
            if (n <= 0) break;
            // A chunk may carry more than was asked for; the surplus is kept, so an over-long
            // reply also fails the comparison.
            reply.insert(reply.end(), chunk, chunk + n);
        }
    }
    ::close(port);
    return reply;
}

// Whether the process pid (not our child) ends within timeout.
bool ends_within(pid_t pid, std::chrono::milliseconds timeout) {
    // waitpid works only on one's own children, whereas a pidfd can be polled for any process.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process is already gone, which counts as ended; any other error does not.
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    ::close(fd);
    return ended;
}

// tarvik-sim runs with a temporary directory of the test's own, which must
// be empty again once tarvik-sim has ended (its umockdev testbed removed).
class TarvikSimProgramTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns at once, so after a skip tmp_dir stays empty, and TearDown goes by that.
    void SetUp() override {
#ifdef TARVIK_SIM_HAVE_UMOCKDEV
        if (!sim::PortTestbed::preload_library())
            GTEST_SKIP() << "umockdev's preload library is not installed";
#else
        GTEST_SKIP() << "tarvik-sim was built without umockdev";
#endif
        tmp = std::make_unique<TempDir>("tarvik-sim-tmp");
        tmp_dir = tmp->path();
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped, and then there is no directory to look at.
        if (tmp_dir.empty()) return;
        if (!sim_killed) {
            // The Process objects are locals of the test bodies and are gone by now, while tmp
            // still holds the directory.
            EXPECT_TRUE(std::filesystem::is_empty(tmp_dir))
                << "tarvik-sim left files in its TMPDIR";
        }
    }
    std::unique_ptr<TempDir> tmp;
    std::string tmp_dir;
    bool sim_killed = false;  // a killed tarvik-sim cannot clean up
    // tarvik-sim with the demos' one-second pauses cut to 10 ms.
    std::unique_ptr<Process> sim(std::vector<std::string> args) {
        args.insert(args.begin(), TARVIK_SIM);
        // tarvik-sim passes the preload on to the program; tarvik-sim itself,
        // if built with AddressSanitizer, must accept a preload library too.
        std::vector<std::string> env;
        // Options already set are kept in front with a colon: "ASAN_OPTIONS=detect_leaks=0"
        // becomes "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0". An inherited LD_PRELOAD
        // is dropped, so that the one added below is the only entry.
        std::string asan = "ASAN_OPTIONS=";
        for (const auto& e : current_environment()) {
            if (e.rfind("ASAN_OPTIONS=", 0) == 0)
                asan = e + ":";
            else if (e.rfind("LD_PRELOAD=", 0) != 0)
                env.push_back(e);
        }
        env.push_back(asan + "verify_asan_link_order=0");
        env = environment_with(env, {{"TMPDIR", tmp_dir}});
        env.push_back(std::string("LD_PRELOAD=") + TARVIK_FAST_SLEEP);
        return std::make_unique<Process>(args, env);
    }
};

TEST_F(TarvikSimProgramTest, EndsWithTheProgramsExitStatus) {
    const struct {
        const char* script;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
    // The third script makes the shell kill itself with SIGTERM, so tarvik-sim must report 128 +
    // 15 = 143 as a shell would.
    for (const auto& c : cases) {
        auto p = sim({"--", "/bin/sh", "-c", c.script});
        EXPECT_EQ(p->wait(), c.status) << c.script;
    }
}

TEST_F(TarvikSimProgramTest, TheProgramSeesTheEmulatedPortAndTheTraceDecodesIt) {
    auto p = sim({"--trace", "--id", "XYZ", "--distance", "300", "--", TARVIK_READ_DISTANCE});
    EXPECT_EQ(p->out_line(), "XYZ");
    EXPECT_EQ(p->out_line(), "XYZ");
    EXPECT_EQ(p->out_line(), "Distance = 300mm");
    // Output and trace arrive on separate pipes, so only the order within each is checked. These
    // must be the first four trace lines, with nothing before or between them.
    EXPECT_EQ(p->err_line(), "tarvik-sim: -> getProductID");
    EXPECT_EQ(p->err_line(), "tarvik-sim: <- getProductID = \"XYZ\"");
    EXPECT_EQ(p->err_line(), "tarvik-sim: -> readDistance pin 16");
    EXPECT_EQ(p->err_line(), "tarvik-sim: <- readDistance pin 16 = 300 mm");
}

TEST_F(TarvikSimProgramTest, BumperPressedFromStandardInputShowsInOutputAndTrace) {
    auto p = sim({"--trace", "--", TARVIK_DIGITAL_READ});
    // The reply for pin 23 ends a pass, so the program is known to be reading the bumpers before
    // the press is sent.
    EXPECT_TRUE(err_shows(*p, "<- digitalRead pin 23 = 1"));
    p->write_stdin("press 22\n");
    EXPECT_TRUE(err_shows(*p, "tarvik-sim: pin 22 pressed"));
    EXPECT_TRUE(err_shows(*p, "<- digitalRead pin 22 = 0"));
    EXPECT_EQ(p->out_line(), "Left Bumper Pressed");
    p->write_stdin("frobnicate 1\n");
    EXPECT_TRUE(err_shows(*p, "tarvik-sim: unknown command 'frobnicate'"));
}

TEST_F(TarvikSimProgramTest, CtrlCEndsTarvikSimAndTheProgram) {
    // The shell prints its pid, then becomes the program.
    auto p = sim({"--", "/bin/sh", "-c", std::string("echo $$; exec ") + TARVIK_DIGITAL_READ});
    const auto pid_line = p->out_line();
    ASSERT_TRUE(pid_line);
    // exec keeps the process id, so the number the shell printed is now the demonstration
    // program's.
    const pid_t program = static_cast<pid_t>(std::stol(*pid_line));
    p->signal(SIGINT);
    // 130 is 128 + SIGINT (2); wait() gives the same number for an exit with code 130 and for a
    // death by SIGINT.
    EXPECT_EQ(p->wait(), 130);
    errno = 0;
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(program, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the program must be gone";
}

TEST_F(TarvikSimProgramTest, AKilledEmulatorHangsUpOnTheProgram) {
    auto p = sim(
        {"--trace", "--", "/bin/sh", "-c", std::string("echo $$; exec ") + TARVIK_DIGITAL_READ});
    const auto pid_line = p->out_line();
    ASSERT_TRUE(pid_line);
    const pid_t program = static_cast<pid_t>(std::stol(*pid_line));
    // Waits until the program has had a reply from the board, so that the kill strikes a working
    // connection and not a start-up.
    ASSERT_TRUE(err_shows(*p, "<- digitalRead pin 23"));
    // Set before the kill, so TearDown leaves out its check even if an assertion below fails.
    sim_killed = true;
    p->signal(SIGKILL);
    EXPECT_EQ(p->wait(), 128 + SIGKILL);
    const bool ended = ends_within(program, 5s);
    // Keeps a program that did not notice the hang-up from outliving the test.
    if (!ended) ::kill(program, SIGKILL);
    EXPECT_TRUE(ended) << "the program still waits on a line nobody serves";
    EXPECT_TRUE(err_shows(*p, "Lost the board"));
}

TEST_F(TarvikSimProgramTest, AProgramThatCannotBeFoundIsNamed) {
    auto p = sim({"--", "/nonexistent/tarvik-program"});
    // 127 is the status a shell gives for a command it cannot find.
    EXPECT_EQ(p->wait(), 127);
    const auto l = p->err_line();
    ASSERT_TRUE(l);
    EXPECT_NE(l->find("cannot run '/nonexistent/tarvik-program'"), std::string::npos) << *l;
}

TEST(TarvikSim, BadOptionGivesUsageAndStatus2) {
    // In turn: an unknown option, a distance that is not a number, neither a program nor --pty,
    // and both at once. The list's elements are const, so args is a copy that can take the program
    // name in front.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--frobnicate", "--", "/bin/true"},
          {"--distance", "far", "--pty"},
          {},
          {"--pty", "--", "/bin/true"}}) {
        args.insert(args.begin(), TARVIK_SIM);
        Process p(args, current_environment());
        EXPECT_EQ(p.wait(), 2) << args[1];
        std::string all;
        while (auto l = p.err_line()) all += *l + "\n";
        EXPECT_NE(all.find("Usage: tarvik-sim"), std::string::npos) << all;
    }
}

TEST(TarvikSim, AFlagGivenAValueIsNamedInTheMessage) {
    Process p({TARVIK_SIM, "--pty=1"}, current_environment());
    EXPECT_EQ(p.wait(), 2);
    std::string all;
    while (auto l = p.err_line()) all += *l + "\n";
    EXPECT_NE(all.find("option '--pty' takes no value"), std::string::npos) << all;
}

TEST(TarvikSim, HelpAndVersionSucceed) {
    for (const char* option : {"--help", "-h"}) {
        Process p({TARVIK_SIM, option}, current_environment());
        // Reading to the end of the output before waiting means that the program cannot block on a
        // full pipe.
        const std::string help = p.rest_of_output();
        EXPECT_EQ(p.wait(), 0) << option;
        for (const char* text : {"-- PROGRAM", "--pty", "--trace", "--no-pacing", "press PIN"})
            EXPECT_NE(help.find(text), std::string::npos) << option << ": " << text;
    }
    for (const char* option : {"--version", "-v"}) {
        Process p({TARVIK_SIM, option}, current_environment());
        EXPECT_EQ(p.rest_of_output(), "tarvik-sim " TARVIK_VERSION_TEXT "\n") << option;
        EXPECT_EQ(p.wait(), 0) << option;
    }
}

TEST(TarvikSim, PtyModeServesThePrintedPathAndItsLinkUntilCtrlC) {
    // Declared outside the inner block so that the directory is still there for the lstat after
    // the process has gone.
    const TempDir dir("tarvik-sim-test");
    const std::string link = dir / "board";
    {
        Process p({TARVIK_SIM, "--pty", "--link", link, "--no-pacing", "--press", "22"},
                  current_environment());
        const auto path = p.out_line();
        ASSERT_TRUE(path);
        char target[256] = {};
        // readlink writes no terminating zero; the zeroed array and the byte held back supply it.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(*path, target);

        // The reply repeats the pin and adds the reading; a pressed switch reads 0.
        const Bytes expected = frame(0, code::digital_read, {22, 0});
        EXPECT_EQ(exchange(link, frame(0, code::digital_read, {22}), expected.size()), expected);
        p.signal(SIGINT);
        EXPECT_EQ(p.wait(), 130);
    }
    struct stat st;
    // lstat looks at the link itself; stat would also fail on a link left behind whose target is
    // gone.
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link is removed at the end";
}

// Pins and values as the tarvik tool takes them: decimal or 0x-hex, never
// wrapped past 64 bits.
TEST(TarvikSim, NumbersAreWrittenAsForTheTool) {
    // 0x16 is 22 and, below, 0x17 is 23.
    Process p({TARVIK_SIM, "--pty", "--no-pacing", "--press", "0x16"}, current_environment());
    const auto path = p.out_line();
    ASSERT_TRUE(path);
    p.write_stdin("press 0x17\n");
    // Waiting for this message makes sure that the press has been handled before the pin is read.
    EXPECT_TRUE(err_shows(p, "pin 23 pressed"));
    for (const std::uint8_t pin : {22, 23}) {
        const Bytes expected = frame(0, code::digital_read, {pin, 0});
        EXPECT_EQ(exchange(*path, frame(0, code::digital_read, {pin}), expected.size()), expected)
            << int{pin};
    }
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 130);

    // The first number is 2^64 + 22 and 0x116 is 256 + 22: cut to 64 or 8 bits, either would pass
    // for pin 22. All three must be refused with the usage status.
    for (const char* pin : {"18446744073709551638", "0x116", "-1"}) {
        Process refused({TARVIK_SIM, "--press", pin, "--pty"}, current_environment());
        EXPECT_EQ(refused.wait(), 2) << pin;
    }
}

TEST(TarvikSim, AnOverLongCommandLineIsDroppedUpToItsNewline) {
    Process p({TARVIK_SIM, "--pty", "--no-pacing"}, current_environment());
    const auto path = p.out_line();
    ASSERT_TRUE(path);
    // 4352 is 17 times 256, so a reader that cut the line into 256-byte pieces would find "press
    // 22" at the start of one and obey it.
    p.write_stdin(std::string(4352, 'x') + "press 22\n");
    EXPECT_TRUE(err_shows(p, "ignored a command line longer than 256 bytes"));
    p.write_stdin("release 23\n");
    // This command follows the long line, so its message shows both that reading resumed after the
    // newline and that the long line has been dealt with.
    EXPECT_TRUE(err_shows(p, "pin 23 released"));
    const Bytes expected = frame(0, code::digital_read, {22, 1});
    EXPECT_EQ(exchange(*path, frame(0, code::digital_read, {22}), expected.size()), expected)
        << "the tail of the long line must not have pressed the switch";
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 130);
}

#ifdef TARVIK_SIM_HAVE_UMOCKDEV
TEST(PortTestbedEnvironment, PreloadFirstTestbedDirAndAsanLinkOrderCheckOff) {
    if (!sim::PortTestbed::preload_library()) GTEST_SKIP() << "umockdev is not installed";
    sim::PortTestbed testbed;
    // One entry for each case: a variable to pass through, a preload to keep behind umockdev's,
    // options to extend and a stale directory to replace.
    const char* base[] = {"PATH=/bin", "LD_PRELOAD=/lib/other.so", "ASAN_OPTIONS=detect_leaks=0",
                          "UMOCKDEV_DIR=/stale", nullptr};
    const auto env = testbed.child_environment(base);
    const std::vector<std::string> expected = {
        "PATH=/bin", "LD_PRELOAD=" + *sim::PortTestbed::preload_library() + ":/lib/other.so",
        "UMOCKDEV_DIR=" + testbed.root(), "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    // The vectors are compared whole, so the order of the entries counts and a leftover
    // "UMOCKDEV_DIR=/stale" would fail.
    EXPECT_EQ(env, expected);
    EXPECT_EQ(::getenv("UMOCKDEV_DIR"), nullptr) << "the testbed is for the child only";
}
#endif

}  // namespace
}  // namespace tarvik::test
