// Damaged, late and missing replies from the emulated board, each with the
// outcome the library promises: the value, the status, and that the next
// exchange is right again.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "TarvikLib.h"
#include "child_process.h"
#include "durations.h"
#include "emulated_link_fixture.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using Clock = std::chrono::steady_clock;

// analogRead(7) of 0x1234: reply 01 00 0F 03 07 34 12 5F 04. One byte short,
// its last payload byte (0x12) is read as the checksum and does not match.
constexpr int kPin = 7;
constexpr unsigned kLevel = 0x1234;
constexpr unsigned kOtherLevel = 0x0BCD;

struct FaultCase {
    const char* name;
    Fault fault;
    int bound_ms;
    int status;
    bool value_delivered;  // whether the result is the board's value
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
    return out << c.name;
}

class ReplyFaultTest : public EmulatedLinkTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReplyFaultTest, ReportsTheFaultAndTheNextExchangeIsRight) {
    const FaultCase& c = GetParam();
    emulator->with_board([](sim::Board& board) { board.set_analog(kPin, kLevel); });
    emulator->set_split_pause(30ms);
    emulator->inject(c.fault);
    TarvikTimeout(c.bound_ms);

    const auto began = Clock::now();
    const unsigned value = analogRead(kPin);
    const auto took = Clock::now() - began;
    EXPECT_EQ(TarvikStatus(), c.status);
    if (c.value_delivered) {
        EXPECT_EQ(value, kLevel);
    }
    if (c.fault == Fault::split) {
        EXPECT_GE(took, 60ms) << "both pauses were waited out";
        EXPECT_LT(took, hang_bound(60ms)) << "only a hang guard";
    }

    emulator->with_board([](sim::Board& board) { board.set_analog(kPin, kOtherLevel); });
    EXPECT_EQ(analogRead(kPin), kOtherLevel);
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
    EXPECT_EQ(emulator->request_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyFaultTest,
    ::testing::Values(
        FaultCase{"noise_before_reply", Fault::noise, 5000, TARVIK_OK, true},
        FaultCase{"bad_checksum", Fault::bad_checksum, 5000, TARVIK_BAD_CHECKSUM, true},
        FaultCase{"split_with_pauses", Fault::split, 5000, TARVIK_OK, true},
        // One byte too long: the reply ends before the frame does.
        FaultCase{"length_too_long", Fault::long_length, 100, TARVIK_TIMEOUT, false},
        FaultCase{"length_too_short", Fault::short_length, 100, TARVIK_BAD_CHECKSUM, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

std::chrono::microseconds thread_cpu_time() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

using SilentBoardTest = EmulatedLinkTest;

TEST_F(SilentBoardTest, ReturnsAfterTheBoundWithTimeoutAndSleepsMeanwhile) {
    constexpr auto kBound = 300ms;
    emulator->inject(Fault::no_reply);
    TarvikTimeout(static_cast<int>(kBound.count()));

    const auto cpu_before = thread_cpu_time();
    const auto began = Clock::now();
    digitalRead(kPin);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    const auto cpu = thread_cpu_time() - cpu_before;

    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);
    EXPECT_GE(took, kBound - 2ms);
    // Only a hang guard: a wait that never ends on its bound.
    EXPECT_LT(took, hang_bound(kBound));
    // A spinning wait burns about as much CPU as time passes; poll() burns none.
    RecordProperty("wait_ms", static_cast<int>(took.count()));
    RecordProperty("cpu_us", static_cast<int>(cpu.count()));
    std::printf("silent board: returned after %lld ms, %lld us of CPU\n",
                static_cast<long long>(took.count()), static_cast<long long>(cpu.count()));
    EXPECT_LT(cpu, took / 2);

    EXPECT_EQ(digitalRead(kPin), 1u);
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
}

struct HangUpCase {
    const char* name;
    Fault fault;
};

std::ostream& operator<<(std::ostream& out, const HangUpCase& c) {
    return out << c.name;
}

class HangUpExitTest : public EmulatedLinkTest, public ::testing::WithParamInterface<HangUpCase> {};

// The emulator runs a thread, so it stays in this process. The child execs
// a small client at once: a child forked from a threaded process may find
// locks (the allocator's) held for ever, and must not run more than exec.
// The pty's master is close-on-exec, so the line can hang up.
TEST_P(HangUpExitTest, EndsTheProgramWithItsMessageAndStatusOne) {
    TarvikExit();  // the client opens (and locks) the port itself
    emulator->inject(GetParam().fault);
    const std::string path = pty.slave_path();

    const ChildResult child = run_in_child([&] {
        execl(TARVIK_BOARD_CLIENT, TARVIK_BOARD_CLIENT, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    });

    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err.rfind("Error - Lost the board on '" + path + "': ", 0), 0u) << child.err;
    EXPECT_EQ(child.out, "");
    EXPECT_TRUE(emulator->hung_up());
}

INSTANTIATE_TEST_SUITE_P(HangUps, HangUpExitTest,
                         ::testing::Values(HangUpCase{"instead_of_reply", Fault::hang_up},
                                           HangUpCase{"mid_frame", Fault::hang_up_mid_frame}),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarvik::test
