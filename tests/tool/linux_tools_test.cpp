// The demonstrations as Linux tools (--help, --version, a chosen device) and
// tarvik-sim --device, which names the emulated port for PROGRAM.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "temp_dir.h"
#include "tool_fixture.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

// The parameter is the full path of a demo program, which is what run_program() starts. name()
// cuts it to the file name, because that is what the demos print in their usage and version lines.
class Demo : public ::testing::TestWithParam<std::string> {
  protected:
    std::string name() const { return fs::path(GetParam()).filename(); }
};

TEST_P(Demo, AnswersHelpAndVersionWithoutOpeningThePort) {
    const ToolRun help = run_program(GetParam(), {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind(text, 0) == 0 asks whether the output starts with text, so the rest of the help may
    // change freely.
    EXPECT_EQ(help.out.rfind("Usage: " + name() + " [-d PATH]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("TARVIK_DEVICE"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const ToolRun version = run_program(GetParam(), {"-v"});
    EXPECT_EQ(version.status, 0);
    // The version is joined as adjacent string literals, so TARVIK_VERSION_TEXT has to be defined
    // as a quoted string.
    EXPECT_EQ(version.out, name() + " " TARVIK_VERSION_TEXT "\n");
}

TEST_P(Demo, ADeviceOptionWithoutAPathIsAUsageError) {
    const ToolRun run = run_program(GetParam(), {"--device"});
    // Status 2 is for a wrong command line. Failures while running, such as the refused link at
    // the end of this file, give 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("needs a value"), std::string::npos) << run.err;
}

// The file name becomes part of the test's name, and googletest takes only letters, digits and
// underscores there. A demo with a hyphen in its file name would need another name generator.
INSTANTIATE_TEST_SUITE_P(Programs, Demo,
                         ::testing::Values(TARVIK_SERVO_WRITE, TARVIK_DIGITAL_READ,
                                           TARVIK_READ_DISTANCE),
                         [](const auto& info) { return fs::path(info.param).filename().string(); });

class SimDevice : public ::testing::Test {
  protected:
    // GTEST_SKIP() in SetUp() also keeps the test body from running. The macro is tested in a
    // plain if, so it must be defined with a value, 0 included, in every build.
    void SetUp() override {
        if (!TARVIK_SIM_WITH_UMOCKDEV) GTEST_SKIP() << "tarvik-sim was built without umockdev";
    }
    // tarvik-sim's environment: the test's, with the shell's TARVIK_DEVICE
    // pointing somewhere else, and ASan told to accept umockdev's preload.
    static std::vector<std::string> sim_env() {
        // The wrong device goes in first and the loop drops the one inherited, so the child sees a
        // single TARVIK_DEVICE. A test that then finds the emulated port proves that tarvik-sim
        // replaced the variable.
        std::vector<std::string> env{"TARVIK_DEVICE=/dev/ttyS99"};
        std::string asan = "ASAN_OPTIONS=";
        for (const auto& e : current_environment()) {
            // Options already set are kept and joined with a colon: ASAN_OPTIONS=a=1 ends as
            // ASAN_OPTIONS=a=1:verify_asan_link_order=0. With none set, the new option stands
            // alone after the equals sign.
            if (e.rfind("ASAN_OPTIONS=", 0) == 0)
                asan = e + ":";
            else if (e.rfind("TARVIK_DEVICE=", 0) != 0)
                env.push_back(e);
        }
        env.push_back(asan + "verify_asan_link_order=0");
        return env;
    }
};

TEST_F(SimDevice, ToolAndDemosFindTheBoardOnTheNamedPort) {
    Process read({TARVIK_SIM, "--no-commands", "--no-pacing", "--device", "/dev/ttyUSB0", "--",
                  TARVIK_TOOL, "read", "22"},
                 sim_env());
    // No button is pressed here, and an idle pin reads 1.
    EXPECT_EQ(read.out_line(), "1");
    EXPECT_EQ(read.wait(), 0);

    // The dollar sign reaches /bin/sh untouched, since no shell starts tarvik-sim. It is therefore
    // the child's variable that is printed, not the /dev/ttyS99 from sim_env().
    Process env({TARVIK_SIM, "--no-commands", "--device", "/dev/ttyUSB0", "--", "/bin/sh", "-c",
                 "echo $TARVIK_DEVICE"},
                sim_env());
    EXPECT_EQ(env.out_line(), "/dev/ttyUSB0");

    Process demo({TARVIK_SIM, "--no-commands", "--no-pacing", "--id", "XYZ", "--device",
                  "/dev/ttyUSB1", "--", TARVIK_READ_DISTANCE},
                 sim_env());
    // One line is enough to show that the demo reached the board with this id, so the run is then
    // ended by a signal instead of being waited out.
    EXPECT_EQ(demo.out_line(), "XYZ");
    demo.signal(SIGTERM);

    // Here the demo is given the port by its own -d option as well. The pressed pin 22 is what
    // makes it print the bumper line.
    Process chosen({TARVIK_SIM, "--no-commands", "--no-pacing", "--press", "22", "--device",
                    "/dev/ttyUSB2", "--", TARVIK_DIGITAL_READ, "-d", "/dev/ttyUSB2"},
                   sim_env());
    EXPECT_EQ(chosen.out_line(), "Left Bumper Pressed");
    chosen.signal(SIGTERM);
}

// The emulated port refuses the ioctl isatty() makes, as the library knows:
// doctor must not call it "not a terminal".
TEST_F(SimDevice, DoctorFindsTheEmulatedPortATerminalThatAnswers) {
    Process doctor(
        {TARVIK_SIM, "--no-commands", "--no-pacing", "--id", "XYZ", "--", TARVIK_TOOL, "doctor"},
        sim_env());
    // The output is read to its end before wait(), so the child cannot block on a full pipe. The
    // status of doctor is not compared, only the two findings below.
    const std::string out = doctor.rest_of_output();
    EXPECT_NE(out.find("ok       /dev/ttyAMA0 exists and is a terminal\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("the board answers on /dev/ttyAMA0: XYZ"), std::string::npos) << out;
    doctor.wait();
}

TEST_F(SimDevice, TheDefaultPortIsTtyAMA0WhateverTheShellSays) {
    Process env({TARVIK_SIM, "--no-commands", "--", "/bin/sh", "-c", "echo $TARVIK_DEVICE"},
                sim_env());
    EXPECT_EQ(env.out_line(), "/dev/ttyAMA0");
    EXPECT_EQ(env.wait(), 0);
}

// A plain TEST outside SimDevice, so it also runs where umockdev support was left out.
TEST(SimLink, ADanglingLinkFromAKilledRunIsReplacedAndAFileIsNot) {
    const TempDir dir("tarvik-sim-link");
    const std::string link = dir / "board";
    // The target does not exist, which is how a link looks when the run that made it was killed
    // and its pty is gone.
    fs::create_symlink("/dev/pts/tarvik-gone", link);
    {
        Process sim({TARVIK_SIM, "--no-commands", "--pty", "--link", link}, current_environment());
        // The first line printed is the path of the pty. Waiting for it also gives tarvik-sim time
        // to start before the link is read.
        const auto path = sim.out_line();
        ASSERT_TRUE(path);
        EXPECT_EQ(fs::read_symlink(link), *path);
        sim.signal(SIGTERM);
        // The link is removed as tarvik-sim ends, so looking before wait() would be a race.
        sim.wait();
    }
    // symlink_status() looks at the link itself. fs::exists(link) would follow it and call a
    // dangling link absent, which would hide a link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link was not removed at the end";

    { std::ofstream(link) << "keep"; }
    Process refused({TARVIK_SIM, "--no-commands", "--pty", "--link", link}, current_environment());
    // The path now holds a regular file, which may be somebody's data: tarvik-sim must give up
    // with status 1 and leave the file in place.
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
}

}  // namespace
}  // namespace tarvik::test
