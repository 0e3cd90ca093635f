// tarvik reset against the recording GPIO double: the calls, their order, the
// hold and the half second the board gets; and a line that cannot be had.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "child_process.h"
#include "durations.h"
#include "recorded_calls.h"
#include "temp_dir.h"
#include "tool_fixture.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the tool build that has the recording double in it. The double writes its calls to the file
// named in TARVIK_GPIO_RECORD, and calls() reads them back with their times. The file lies in the
// test's own directory, so no test sees another's calls.
class ResetWithGpioDouble : public ::testing::Test {
  protected:
    void SetUp() override { record_ = dir_ / "calls"; }

    ToolRun reset(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        env.push_back("TARVIK_GPIO_RECORD=" + record_);
        std::vector<std::string> all{"reset"};
        all.insert(all.end(), args.begin(), args.end());
        // The two times bracket the whole child process, so their difference covers the hold and
        // the wait together.
        started_ = Clock::now();
        ToolRun run = run_program(TARVIK_TOOL_GPIO_DOUBLE, all, env);
        ended_ = Clock::now();
        return run;
    }

    std::vector<RecordedCall> calls() const { return read_recorded_calls(record_); }
    static std::vector<std::string> names(const std::vector<RecordedCall>& calls) {
        return call_names(calls);
    }

    TempDir dir_{"tarvik-tool-reset"};
    std::string record_;
    Clock::time_point started_, ended_;
};

TEST_F(ResetWithGpioDouble, PulsesLineSeventeenOfTheHeaderChipAndWaitsForTheBoard) {
    const ToolRun run = reset({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const auto recorded = calls();
    ASSERT_EQ(names(recorded),
              (std::vector<std::string>{"open /dev <header>", "request 17 high tarvik reset",
                                        "set low", "set high", "release 17"}));
    // From set high to release: the half second in which the line is kept high. Only lower bounds
    // are checked, since a busy machine can make a step longer.
    EXPECT_GE(recorded[4].at - recorded[3].at, 500ms);
    EXPECT_GE(ended_ - started_, 500ms);
}

TEST_F(ResetWithGpioDouble, TakesTheChipTheLineAndTheHoldAsGiven) {
    const ToolRun run = reset({"--chip", "gpiochip4", "--line", "5", "--hold", "60"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto recorded = calls();
    ASSERT_EQ(names(recorded),
              (std::vector<std::string>{"open /dev gpiochip4", "request 5 high tarvik reset",
                                        "set low", "set high", "release 5"}));
    // From set low to set high is the hold: --hold 60 means at least 60 ms.
    EXPECT_GE(recorded[3].at - recorded[2].at, 60ms);
}

// Ctrl-C or SIGTERM while the board is held in reset: the line is driven high
// again before the tool ends, which it then does as the signal says.
TEST_F(ResetWithGpioDouble, ASignalDuringTheHoldStillEndsThePulseHigh) {
    for (const int sig : {SIGINT, SIGTERM}) {
        // The second round needs a fresh record: the five calls of the first would end the wait
        // below at once and fail the check for three.
        std::remove(record_.c_str());
        // Started directly, since reset() returns only after the tool has ended. A hold of a
        // minute outlasts the 20 s bounds, so only the signal can end it in time.
        Process reset({TARVIK_TOOL_GPIO_DOUBLE, "reset", "--hold", "60000"},
                      environment_with(current_environment(), {{"TARVIK_GPIO_RECORD", record_}}));
        // Hang guard only: the line goes low at once.
        const auto give_up = Clock::now() + 20s;
        while (names(calls()).size() < 3 && Clock::now() < give_up)
            std::this_thread::sleep_for(5ms);
        // Exactly three calls (open, request, set low) show that the hold is still running when
        // the signal goes out.
        ASSERT_EQ(names(calls()).size(), 3u) << "the line never went low";
        reset.signal(sig);
        // The shell's form for an end by signal: 130 for SIGINT (2), 143 for SIGTERM (15).
        EXPECT_EQ(reset.wait(20s), 128 + sig);
        EXPECT_EQ(names(calls()),
                  (std::vector<std::string>{"open /dev <header>", "request 17 high tarvik reset",
                                            "set low", "set high", "release 17"}))
            << strsignal(sig);
    }
}

TEST_F(ResetWithGpioDouble, ALineHeldByAnotherProgramIsNotDriven) {
    const ToolRun run = reset({}, {"TARVIK_GPIO_HOLDERS=17=gpioset"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarvik: GPIO 17 on /dev/gpiochip0 is in use by 'gpioset'\n");
    // The refused request is the last call: nothing is set, and a line the tool never got is not
    // released.
    EXPECT_EQ(names(calls()),
              (std::vector<std::string>{"open /dev <header>", "request 17 high tarvik reset"}));
}

TEST_F(ResetWithGpioDouble, WithoutGpioSaysSoAndFails) {
    const ToolRun run = reset({}, {"TARVIK_GPIO_NONE=1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no GPIO chip found"), std::string::npos) << run.err;
}

TEST_F(ResetWithGpioDouble, JsonConfirmsThePulse) {
    // Not through reset(), which puts the word reset first; here --json stands before it.
    const ToolRun run = run_program(TARVIK_TOOL_GPIO_DOUBLE, {"--json", "reset", "--hold", "1"});
    EXPECT_EQ(run.out,
              "{\"command\":\"reset\",\"chip\":\"/dev/gpiochip0\",\"line\":17,\"hold_ms\":1}\n");
}

}  // namespace
}  // namespace tarvik::test
