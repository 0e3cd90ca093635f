// How waits for the board end: bound, damaged replies, failed ports.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "board_link_fixture.h"
#include "child_process.h"
#include "durations.h"

namespace tarvik::test {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

// A bound never ends the wait before it has passed; the upper limits only
// catch a wait that does not end at all.
constexpr milliseconds kBound{200};

struct BoundCase {
    std::string name;
    std::function<bool()> wait;  // true when it ended as a timeout
};

void PrintTo(const BoundCase& c, std::ostream* out) {
    *out << c.name;
}

class Bounds : public BoardLinkTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(Bounds, EndASilentWaitOnceTheBoundHasPassed) {
    TarvikTimeout(static_cast<int>(kBound.count()));
    errno = 0;
    const auto started = steady_clock::now();
    const bool timed_out = GetParam().wait();
    const auto waited = steady_clock::now() - started;
    EXPECT_TRUE(timed_out) << std::strerror(errno) << ", status " << TarvikStatus();
    EXPECT_GE(waited, kBound);
    EXPECT_LT(waited, hang_bound(kBound));
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, Bounds,
    ::testing::Values(
        BoundCase{"digitalRead",
                  [] {
                      digitalRead(22);
                      return TarvikStatus() == TARVIK_TIMEOUT;
                  }},
        BoundCase{"com_get_byte", [] { return com_get_byte(serial) == -1 && errno == ETIMEDOUT; }},
        BoundCase{"com_wait_byte",
                  [] { return com_wait_byte(serial, 0x04) == -1 && errno == ETIMEDOUT; }},
        BoundCase{"com_get_packet",
                  [] {
                      return com_get_packet(serial, nullptr, nullptr, buffer, nullptr) == -1 &&
                             errno == ETIMEDOUT;
                  }},
        BoundCase{"getPacket",
                  [] {
                      return getPacket(nullptr, buffer, nullptr) == -1 && errno == ETIMEDOUT &&
                             TarvikStatus() == TARVIK_TIMEOUT;
                  }}),
    [](const auto& info) { return info.param.name; });

// Short bounds show a wait that ends a fraction of a millisecond early
// (a sleep rounded down, its end taken for the deadline).
TEST_F(BoardLinkTest, ShortBoundsAreNeverCutShort) {
    TarvikTimeout(3);
    for (int i = 0; i < 20; ++i) {
        const auto started = steady_clock::now();
        EXPECT_EQ(com_get_byte(serial), -1);
        EXPECT_GE(steady_clock::now() - started, milliseconds(3)) << "wait " << i;
    }
}

// The board answers its first request 150 ms late, with a bound of 100 ms
// (switch 22 pressed, 23 released): a reply up to one bound late must never
// be taken for a later request's.
TEST_F(BoardLinkTest, AReplyLessThanABoundLateShiftsNoLaterResult) {
    TarvikTimeout(100);
    const int pins[] = {22, 23, 23, 23, 22};
    std::thread board([&] {
        for (std::size_t i = 0; i < std::size(pins); ++i) {
            const Bytes request = take_request();
            if (request.size() < 7) return;
            const std::uint8_t pin = request[4];
            if (i == 0) std::this_thread::sleep_for(milliseconds(150));
            pty.send(
                frame(0, code::digital_read, {pin, static_cast<std::uint8_t>(pin == 22 ? 0 : 1)}));
        }
    });
    const auto started = steady_clock::now();
    digitalRead(pins[0]);
    const auto failed_after = steady_clock::now() - started;
    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);
    EXPECT_GE(failed_after, milliseconds(100));
    EXPECT_LT(failed_after, hang_bound(milliseconds(100))) << "the failed exchange keeps its bound";

    for (std::size_t i = 1; i < std::size(pins); ++i) {
        // The wait for the late reply comes before this exchange's own
        // bound: were it counted against it, nothing would be left.
        const unsigned int value = digitalRead(pins[i]);
        EXPECT_EQ(TarvikStatus(), TARVIK_OK) << "exchange " << i;
        EXPECT_EQ(value, pins[i] == 22 ? 0u : 1u) << "exchange " << i << ", pin " << pins[i];
    }
    EXPECT_LT(steady_clock::now() - started, hang_bound(milliseconds(200)));
    board.join();
}

TEST_F(BoardLinkTest, ABoundCoversTheWholeFrameNotEachByte) {
    TarvikTimeout(150);
    std::atomic<bool> stop{false};
    // A line that floods noise without ever carrying a frame.
    std::thread flooder([&] {
        const Bytes noise(256, 0x55);
        while (!stop) {
            pollfd room{pty.master(), POLLOUT, 0};
            if (poll(&room, 1, 10) == 1) pty.send(noise);
        }
    });
    const auto started = steady_clock::now();
    digitalRead(22);
    const auto waited = steady_clock::now() - started;
    stop = true;
    flooder.join();
    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);
    EXPECT_GE(waited, milliseconds(150));
    EXPECT_LT(waited, hang_bound(milliseconds(150)));
}

TEST_F(BoardLinkTest, ALateReplyIsNotTakenForTheNextOne) {
    TarvikTimeout(100);
    servoRead(0);
    ASSERT_EQ(TarvikStatus(), TARVIK_TIMEOUT);
    pty.drain();
    pty.send(frame(0, code::servo_read, {0x00, 0x11, 0x11}));  // the late reply
    ASSERT_TRUE(pty.wait_slave_readable());

    std::atomic<unsigned int> result{0};
    std::thread board_user([&] { result = servoRead(0); });
    EXPECT_EQ(pty.receive(7).size(), 7u);
    pty.send(frame(0, code::servo_read, {0x00, 0xC4, 0x09}));
    board_user.join();
    EXPECT_EQ(result, 2500u);
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
}

// A board that never reads its input: one bound covers writing the request
// and waiting for the reply.
TEST_F(BoardLinkTest, ABoardThatNeverReadsEndsTheExchangeWithinOneBound) {
    fill_output();
    TarvikTimeout(static_cast<int>(kBound.count()));
    const auto started = steady_clock::now();
    digitalRead(22);
    const auto waited = steady_clock::now() - started;
    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);
    EXPECT_GE(waited, kBound);
    EXPECT_LT(waited, hang_bound(kBound));
}

// A frame that the port takes only in part within the bound is taken back:
// the board sees whole frames or nothing, never the head of one that the
// next request would complete.
TEST_F(BoardLinkTest, AFrameThatCannotGoOutWholeIsNeverLeftHalfSent) {
    Bytes payload(255);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    const std::size_t size = payload.size() + 6;
    // How many frame-sized writes the port takes whole before one goes out
    // short; then the same again from empty, so that the frame is that one.
    const std::size_t whole = fill_output(size) / size;
    pty.drain();
    const Bytes filler(size, kFiller);
    // The kernel moves a pseudo-terminal's bytes on in its own time, so the
    // room can come out smaller than the first time: a filler that goes out
    // short leaves the port full, and the frame then has no room at all.
    for (std::size_t i = 0; i < whole; ++i) {
        if (write(serial, filler.data(), filler.size()) != static_cast<ssize_t>(size)) break;
    }

    TarvikTimeout(100);
    errno = 0;
    com_put_packet(serial, 0, 0x30, payload.data(), static_cast<int>(payload.size()));
    const int error = errno;
    Bytes arrived = pty.drain();
    TarvikTimeout(0);
    com_put_packet(serial, 0, 0x31, payload.data(), 2);
    const Bytes more = pty.drain();
    arrived.insert(arrived.end(), more.begin(), more.end());

    const auto first_frame_byte =
        std::find_if(arrived.begin(), arrived.end(), [](std::uint8_t b) { return b != kFiller; });
    const Bytes frames(first_frame_byte, arrived.end());
    const Bytes second = frame(0, 0x31, {0x00, 0x01});
    Bytes both = frame(0, 0x30, payload);
    both.insert(both.end(), second.begin(), second.end());
    if (error == ETIMEDOUT) {
        EXPECT_EQ(hex(frames), hex(second)) << "what reached the board after the filler";
    } else {
        EXPECT_EQ(hex(frames), hex(both)) << "the frame went out whole after all";
    }
}

// Without a bound, a full output is waited on until the board reads: no
// byte is dropped.
TEST_F(BoardLinkTest, AFullOutputIsWaitedForNotDropped) {
    const std::size_t filled = fill_output();
    // More frames than the port holds, so that it fills up again even if
    // the kernel found room meanwhile.
    Bytes payload(255);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    constexpr int kFrames = 100;
    Bytes expected{0xA5};
    for (int i = 0; i < kFrames; ++i) {
        const Bytes one = frame(0, static_cast<std::uint8_t>(i), payload);
        expected.insert(expected.end(), one.begin(), one.end());
    }
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        com_put_byte(serial, 0xA5);
        for (int i = 0; i < kFrames; ++i)
            com_put_packet(serial, 0, static_cast<unsigned char>(i), payload.data(), 255);
        sent = true;
    });
    // Nothing reads yet: the sender can only be waiting for room.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(sent) << "the bytes went nowhere while the port was full";
    const Bytes arrived = pty.receive(filled + expected.size(), milliseconds(5000));
    sender.join();
    ASSERT_EQ(arrived.size(), filled + expected.size());
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), arrived.begin() + static_cast<long>(filled)))
        << "the bytes after the filler are not what was sent";
}

TEST_F(BoardLinkTest, ALengthLongerThanThePayloadTimesOutAndTheNextExchangeIsRight) {
    TarvikTimeout(100);
    Bytes damaged = frame(0, code::read_distance, {0x10, 0x2C, 0x01});
    damaged[3] = 5;
    exchange(damaged, [] { readDistance(16); });
    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);

    unsigned int result = 0;
    exchange(frame(0, code::read_distance, {0x10, 0x2C, 0x01}), [&] { result = readDistance(16); });
    EXPECT_EQ(result, 300u);
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
}

// A damaged reply followed at once by a stale frame: the damaged one is
// delivered and flagged, and the stale one is dropped before the next
// request, with a bound and without one.
class DamagedReply : public BoardLinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(DamagedReply, IsReportedStillUsedAndWhatFollowsItDropped) {
    TarvikTimeout(GetParam());
    Bytes sent = frame(0, code::read_distance, {0x10, 0x2C, 0x01});
    sent[sent.size() - 2] += 1;
    const Bytes stale = frame(0, code::read_distance, {0x10, 0x99, 0x99});
    sent.insert(sent.end(), stale.begin(), stale.end());
    unsigned int result = 0;
    exchange(sent, [&] { result = readDistance(16); });
    EXPECT_EQ(result, 300u);
    EXPECT_EQ(TarvikStatus(), TARVIK_BAD_CHECKSUM);
    ASSERT_TRUE(pty.wait_slave_readable()) << "the stale frame is in the input";

    exchange(frame(0, code::read_distance, {0x10, 0x2D, 0x01}), [&] { result = readDistance(16); });
    EXPECT_EQ(result, 301u);
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutABound, DamagedReply, ::testing::Values(0, 100));

TEST_F(BoardLinkTest, AHungUpPortEndsByteAndFrameWaitsWithAnError) {
    pty.hang_up();
    errno = 0;
    EXPECT_EQ(com_get_byte(serial), -1);
    EXPECT_TRUE(errno == ECONNRESET || errno == EIO) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(com_get_packet(serial, nullptr, nullptr, buffer, nullptr), -1);
    EXPECT_TRUE(errno == ECONNRESET || errno == EIO) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(getPacket(nullptr, buffer, nullptr), -1);
    EXPECT_TRUE(errno == ECONNRESET || errno == EIO) << std::strerror(errno);
    EXPECT_EQ(TarvikStatus(), TARVIK_PORT_LOST);
}

TEST(Waiting, EndOfFileEndsTheWait) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]);
    errno = 0;
    EXPECT_EQ(com_get_byte(ends[0]), -1);
    EXPECT_EQ(errno, ENODATA) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(com_get_packet(ends[0], nullptr, nullptr, buffer, nullptr), -1);
    EXPECT_EQ(errno, ENODATA) << std::strerror(errno);
    close(ends[0]);
}

// Without a port, waits end at once with EBADF, and a board operation,
// which has no error result, ends the process saying why. Run in a child:
// a wait that never ends must not hold up the suite.
struct NoPortCase {
    std::string name;
    bool after_exit;                    // a port was opened and closed first
    std::function<std::string()> call;  // what the child prints when it returns
    int status;
    std::string out;
};

void PrintTo(const NoPortCase& c, std::ostream* out) {
    *out << c.name;
}

std::string errno_name() {
    return errno == EBADF ? "EBADF" : std::strerror(errno);
}

class NoPort : public ::testing::TestWithParam<NoPortCase> {};

TEST_P(NoPort, EndsTheWaitAtOnce) {
    const NoPortCase& c = GetParam();
    PtyPair pty;
    const std::string slave = pty.slave_path();
    const ChildResult child = run_in_child(
        [&] {
            if (c.after_exit) {
                TarvikInit(slave.c_str(), 115200);
                TarvikExit();
            }
            TarvikTimeout(0);
            const auto started = steady_clock::now();
            const std::string said = c.call();
            // Without a port nothing is waited for; only a hang is slow.
            const bool prompt = steady_clock::now() - started < kHangRoom;
            std::printf("%s%s", said.c_str(), prompt ? "" : " (slow)");
        },
        {}, 2 * kHangRoom);
    EXPECT_TRUE(child.exited) << "still waiting; stderr: " << child.err;
    EXPECT_EQ(child.status, c.status);
    EXPECT_EQ(child.out, c.out);
    if (c.status == 0) {
        EXPECT_EQ(child.err, "");
        return;
    }
    EXPECT_NE(child.err.find("TarvikInit"), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find('\n'), child.err.size() - 1) << "one line: " << child.err;
    EXPECT_EQ(child.err.find(slave), std::string::npos) << "names a closed port: " << child.err;
}

std::string frame_result(int result) {
    return std::to_string(result) + " " + errno_name();
}

INSTANTIATE_TEST_SUITE_P(
    BeforeInitAndAfterExit, NoPort,
    ::testing::Values(
        NoPortCase{"com_get_byte_on_minus_1", false, [] { return frame_result(com_get_byte(-1)); },
                   0, "-1 EBADF"},
        NoPortCase{
            "com_get_packet_on_minus_1", false,
            [] { return frame_result(com_get_packet(-1, nullptr, nullptr, buffer, nullptr)); }, 0,
            "-1 EBADF"},
        NoPortCase{"getPacket_before_init", false,
                   [] {
                       const int result = getPacket(nullptr, buffer, nullptr);
                       return frame_result(result) + " " + std::to_string(TarvikStatus());
                   },
                   0, "-1 EBADF 4"},
        NoPortCase{"getPacket_after_exit", true,
                   [] {
                       const int result = getPacket(nullptr, buffer, nullptr);
                       return frame_result(result) + " " + std::to_string(TarvikStatus());
                   },
                   0, "-1 EBADF 4"},
        NoPortCase{"digitalRead_before_init", false, [] { return std::to_string(digitalRead(22)); },
                   1, ""},
        NoPortCase{"digitalRead_after_exit", true, [] { return std::to_string(digitalRead(22)); },
                   1, ""}),
    [](const auto& info) { return info.param.name; });

TEST(Waiting, AHangUpDuringAnOperationEndsTheProcessNamingTheDevice) {
    PtyPair pty;
    const std::string slave = pty.slave_path();
    const ChildResult child = run_in_child(
        [&] {
            TarvikInit(slave.c_str(), 115200);
            com_put_byte(serial, 0xAA);  // tells the parent that the port is open
            pty.hang_up();               // the child's copy of the master
            // A reply that breaks off in the middle of the frame.
            readDistance(16);
        },
        [&] {
            pty.receive(1);
            pty.send({0x01, 0x00, 0x14});
            pty.receive(7);
            pty.hang_up();
        });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.out, "");
    EXPECT_NE(child.err.find("'" + slave + "'"), std::string::npos) << child.err;
}

// A reply sent twice, or anything else that came before the request, is
// dropped before the request goes out.
TEST_F(BoardLinkTest, AReplySentTwiceShiftsNoLaterReading) {
    for (std::uint8_t pin = 22; pin <= 25; ++pin) {
        Bytes twice = frame(0x00, 0x0D, {pin, pin});
        twice.insert(twice.end(), twice.begin(), twice.end());
        unsigned int reading = 0;
        exchange(twice, [&] { reading = digitalRead(pin); });
        EXPECT_EQ(reading, pin);
        // The second copy came in the same write: it is there now.
        ASSERT_TRUE(pty.wait_slave_readable());
    }
}

// The parent keeps reading the port a child inherits: were the child to use
// it too, each would take the other's replies.
TEST_F(BoardLinkTest, AChildAfterForkIsRefusedThePortNamingTheCause) {
    const ChildResult child = run_in_child([] {
        const int put = com_put_byte(serial, 0x41);
        std::printf("%d %s\n", put, errno == EBADFD ? "EBADFD" : std::strerror(errno));
        std::fflush(stdout);
        digitalRead(22);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.out, "-1 EBADFD\n");
    EXPECT_NE(child.err.find("fork"), std::string::npos) << child.err;
    EXPECT_EQ(hex(pty.drain(5ms)), "") << "the child sent nothing";

    unsigned int reading = 9;
    exchange(frame(0x00, 0x0D, {0x16, 0x00}), [&] { reading = digitalRead(22); });
    EXPECT_EQ(reading, 0u);
}

TEST(Waiting, ASilentBoardIsNamedOnceAndTheWaitGoesOn) {
    PtyPair pty;
    const std::string slave = pty.slave_path();
    const ChildResult child = run_in_child(
        [&] {
            TarvikInit(slave.c_str(), 115200);
            digitalRead(22);
        },
        {}, milliseconds(7000));
    EXPECT_FALSE(child.exited) << "the wait must go on without a bound";
    EXPECT_EQ(child.out, "");
    const std::string notice = "still waiting for the board on '" + slave + "'";
    const auto first = child.err.find(notice);
    EXPECT_NE(first, std::string::npos) << child.err;
    EXPECT_EQ(child.err.find(notice, first + 1), std::string::npos) << child.err;
}

}  // namespace
}  // namespace tarvik::test
