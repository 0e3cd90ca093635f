// The board reset tool as a built program: the build against the recording double shows the
// calls it makes and their timing; the real build shows how it fails where there is no GPIO.
#include <glob.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "durations.h"
#include "recorded_calls.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tarvik::test::ChildResult;
using tarvik::test::current_environment;
using tarvik::test::environment_with;
using tarvik::test::RecordedCall;
using tarvik::test::run_program;
using tarvik::test::TempDir;

constexpr auto kRunBound = 10s;  // far beyond a normal run; only stops a hanging tool

const std::vector<std::string> kOnePulse = {"wiringPiSetupGpio", "pinMode 17 1",
                                            "digitalWrite 17 0", "digitalWrite 17 1", "delay 500"};

class RecordedResetTool : public ::testing::Test {
  protected:
    void SetUp() override { record_path_ = dir_ / "calls"; }

    ChildResult run(const std::vector<std::string>& args = {},
                    std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back("TARVIK_RESET_RECORD", record_path_);
        std::vector<std::string> argv{TARVIK_RESET_RECORDED};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, environment_with(current_environment(), env), kRunBound);
    }

    std::vector<RecordedCall> calls() const {
        return tarvik::test::read_recorded_calls(record_path_);
    }

    static std::vector<std::string> names(const std::vector<RecordedCall>& calls) {
        return tarvik::test::call_names(calls);
    }

    TempDir dir_{"tarvik-reset"};
    std::string record_path_;
};

void expect_quiet_success(const ChildResult& run) {
    ASSERT_TRUE(run.exited) << "the tool did not end";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST_F(RecordedResetTool, PulsesLineSeventeenLowThenHighAndGivesTheBoardHalfASecond) {
    const ChildResult result = run();
    expect_quiet_success(result);

    const std::vector<RecordedCall> recorded = calls();
    ASSERT_EQ(names(recorded), kOnePulse);
    EXPECT_GE(result.ended - result.started, 500ms);
    // The half second comes after the release, not before it.
    EXPECT_GE(result.ended - recorded[3].at, 500ms);
}

// Help, version and refused arguments end the tool before any GPIO call.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // must appear on standard output
    const char* err;  // must appear on standard error
};

class RecordedResetToolArguments : public RecordedResetTool,
                                   public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(RecordedResetToolArguments, TouchNoGpio) {
    const ChildResult result = run(GetParam().args);
    ASSERT_TRUE(result.exited) << "the tool did not end";
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_NE(result.out.find(GetParam().out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(GetParam().err), std::string::npos) << result.err;
    EXPECT_EQ(names(calls()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RecordedResetToolArguments,
    ::testing::Values(
        ArgumentCase{"help", {"--help"}, 0, "Usage: Tarvik_reset", ""},
        ArgumentCase{"short_help", {"-h", "17"}, 0, "GPIO 17", ""},
        ArgumentCase{"version", {"-v"}, 0, "Tarvik_reset 1.", ""},
        ArgumentCase{"unknown_option", {"--line", "17"}, 2, "", "unknown option '--line'"},
        ArgumentCase{"operand", {"17"}, 2, "", "unexpected argument '17'"},
        ArgumentCase{"no_device_option", {"-d", "/dev/ttyUSB0"}, 2, "", "unknown option '-d'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordedResetTool, TwoRunsInARowGiveTwoPulses) {
    expect_quiet_success(run());
    expect_quiet_success(run());

    std::vector<std::string> two_pulses = kOnePulse;
    two_pulses.insert(two_pulses.end(), kOnePulse.begin(), kOnePulse.end());
    EXPECT_EQ(names(calls()), two_pulses);
}

// Where wiringPi is told to return error codes, a failed set-up comes back to the tool, which
// must not touch the line or claim success.
TEST_F(RecordedResetTool, FailedSetUpIsReportedAndTheLineIsLeftAlone) {
    const ChildResult result = run({}, {{"TARVIK_RESET_SETUP_RESULT", "-1"}});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("GPIO set-up failed"), std::string::npos) << result.err;
    EXPECT_EQ(names(calls()), std::vector<std::string>{"wiringPiSetupGpio"});
}

bool machine_has_gpio_chips() {
    glob_t found{};
    const bool any = glob("/dev/gpiochip*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

TEST(RealResetTool, WithoutGpioFailsAtSetUpNamingTheMissingChip) {
    if (!TARVIK_RESET_WITH_OUR_LAYER) GTEST_SKIP() << "built against the installed wiringPi";
    // On a machine with GPIO this would really pulse GPIO 17.
    if (machine_has_gpio_chips()) GTEST_SKIP() << "this machine has GPIO chips";

    const ChildResult result = run_program({TARVIK_RESET_REAL}, current_environment(), kRunBound);
    ASSERT_TRUE(result.exited) << "the tool did not end";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Tarvik_reset: GPIO set-up failed: no GPIO chip found"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("/dev/gpiochip0"), std::string::npos) << result.err;
    RecordProperty("run_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  result.ended - result.started)
                                                  .count()));
}

}  // namespace
