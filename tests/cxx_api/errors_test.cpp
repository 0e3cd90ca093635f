// Each way an exchange or an open can fail: the exception type, a message
// that names the device and the cause, and a process (and, where the port
// lives on, a Board) that carries on: the next exchange is right.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "durations.h"
#include "emulated_board.h"
#include "temp_dir.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool mentions(const std::exception& e, const std::string& text) {
    return std::string(e.what()).find(text) != std::string::npos;
}

template <typename T>
bool is(const Error& e) {
    return dynamic_cast<const T*>(&e) != nullptr;
}

struct ExchangeFailureCase {
    const char* name;
    std::function<void(sim::Emulator&)> arrange;
    bool (*expected_type)(const Error&);
    const char* cause;  // in the message
};

std::ostream& operator<<(std::ostream& out, const ExchangeFailureCase& c) {
    return out << c.name;
}

class ExchangeFailureTest : public EmulatedBoardTest,
                            public ::testing::WithParamInterface<ExchangeFailureCase> {};

TEST_P(ExchangeFailureTest, ThrowsItsErrorAndTheNextExchangeIsRight) {
    const ExchangeFailureCase& c = GetParam();
    constexpr auto kTimeout = 200ms;
    board.set_timeout(kTimeout);
    emulator.with_board([](sim::Board& b) { b.set_analog(7, 0x1234); });
    c.arrange(emulator);

    const auto began = Clock::now();
    try {
        board.analog_read(7);
        ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
        EXPECT_TRUE(c.expected_type(e)) << "wrong type: " << e.what();
        EXPECT_TRUE(mentions(e, rig.path())) << e.what();
        EXPECT_TRUE(mentions(e, c.cause)) << e.what();
    }
    // Only a hang guard: a wait that does not end on its bound.
    EXPECT_LT(Clock::now() - began, hang_bound(kTimeout));

    emulator.set_reply_mangler(nullptr);
    emulator.clear_faults();
    emulator.with_board([](sim::Board& b) { b.set_analog(7, 0x0BCD); });
    EXPECT_EQ(board.analog_read(7), 0x0BCDu);
    EXPECT_EQ(emulator.request_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ExchangeFailureTest,
    ::testing::Values(
        ExchangeFailureCase{"silent_board",
                            [](sim::Emulator& e) { e.inject(sim::Fault::no_reply); },
                            is<TimeoutError>, "no reply from the board within 200 ms"},
        ExchangeFailureCase{"damaged_checksum",
                            [](sim::Emulator& e) { e.inject(sim::Fault::bad_checksum); },
                            is<ChecksumError>, "checksum"},
        // The length field says one byte more than came: no complete reply.
        ExchangeFailureCase{"reply_ends_early",
                            [](sim::Emulator& e) { e.inject(sim::Fault::long_length); },
                            is<TimeoutError>, "no reply"},
        // A good frame holding only the pin: no room for the 16-bit result.
        ExchangeFailureCase{"reply_too_short",
                            [](sim::Emulator& e) {
                                e.set_reply_mangler([](Bytes) {
                                    return Bytes{0x01, 0x00, 0x0F, 0x01, 0x07, 0x17, 0x04};
                                });
                            },
                            is<ReplyError>, "1 payload bytes, 3 needed"}),
    [](const ::testing::TestParamInfo<ExchangeFailureCase>& info) {
        return std::string(info.param.name);
    });

struct HangUpCase {
    const char* name;
    sim::Fault fault;
};

std::ostream& operator<<(std::ostream& out, const HangUpCase& c) {
    return out << c.name;
}

class HangUpErrorTest : public EmulatedBoardTest,
                        public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpErrorTest, ThrowsPortErrorWithErrnoAndKeepsThrowingIt) {
    board.set_timeout(0ms);  // the hang-up alone must end the wait
    emulator.inject(GetParam().fault);
    try {
        board.digital_read(22);
        ADD_FAILURE() << "no exception";
    } catch (const PortError& e) {
        EXPECT_EQ(e.error(), ECONNRESET) << e.what();
        EXPECT_TRUE(mentions(e, rig.path())) << e.what();
        EXPECT_TRUE(mentions(e, "hung up")) << e.what();
    }
    // The line is gone: the next operation says so at once instead of waiting.
    const auto began = Clock::now();
    EXPECT_THROW(board.digital_read(22), PortError);
    EXPECT_LT(Clock::now() - began, hang_bound(0ms));
}

INSTANTIATE_TEST_SUITE_P(HangUps, HangUpErrorTest,
                         ::testing::Values(HangUpCase{"between_frames", sim::Fault::hang_up},
                                           HangUpCase{"mid_frame", sim::Fault::hang_up_mid_frame}),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) {
                             return std::string(info.param.name);
                         });

// A temporary regular file, removed at the end.
class RegularFile {
  public:
    RegularFile() : path_(dir_ / "file") { std::ofstream{path_}; }
    const std::string& path() const { return path_; }

  private:
    TempDir dir_{"tarvik-board-test"};
    std::string path_;
};

void expect_open_failure(const std::string& path, int error, const std::string& cause) {
    try {
        Board board{path};
        ADD_FAILURE() << path << " opened";
    } catch (const PortError& e) {
        EXPECT_EQ(e.error(), error) << e.what();
        EXPECT_TRUE(mentions(e, path)) << e.what();
        EXPECT_TRUE(mentions(e, cause)) << e.what();
    }
}

TEST(OpenFailureTest, APathThatDoesNotExist) {
    expect_open_failure("/nonexistent/tarvik-board", ENOENT, std::strerror(ENOENT));
}

TEST(OpenFailureTest, ARegularFile) {
    RegularFile file;
    expect_open_failure(file.path(), ENOTTY, "serial device");
}

using BusyPortTest = EmulatedBoardTest;

// The holder is this very process: no other program to end, no console to
// take off the port.
TEST_F(BusyPortTest, ASecondBoardOnTheSamePortGetsEbusyAndTheFirstCarriesOn) {
    expect_open_failure(rig.path(), EBUSY, "this process already holds it");
    try {
        Board second{rig.path()};
    } catch (const PortError& e) {
        EXPECT_FALSE(mentions(e, "another program")) << e.what();
        EXPECT_FALSE(mentions(e, "raspi-config")) << e.what();
    }
    EXPECT_EQ(board.digital_read(22), 1u);
}

}  // namespace
}  // namespace tarvik::test
