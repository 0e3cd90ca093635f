// How waits for the board end: bound, damaged replies, failed ports.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "board_link_fixture.h"
#include "child_process.h"

namespace tarvik::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST_F(BoardLinkTest, ABoundEndsTheWaitForASilentBoard) {
    TarvikTimeout(100);
    const auto started = steady_clock::now();
    digitalRead(22);
    // Only the lower limit is checked, so a slow machine cannot fail the test.
    EXPECT_GE(steady_clock::now() - started, milliseconds(100));
    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);

    // Cleared so that ETIMEDOUT can only come from the call below.
    errno = 0;
    EXPECT_EQ(com_get_byte(serial), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

// If every byte restarted the bound, the noise would keep digitalRead waiting for as long as the
// flooder runs, and the flooder stops only after digitalRead returns.
TEST_F(BoardLinkTest, ABoundCoversTheWholeFrameNotEachByte) {
    TarvikTimeout(150);
    std::atomic<bool> stop{false};
    // A line that floods noise without ever carrying a frame.
    std::thread flooder([&] {
        const Bytes noise(256, 0x55);
        while (!stop) {
            // Waits at most 10 ms for room, so that the thread notices stop even when the
            // terminal's buffer is full.
            pollfd room{pty.master(), POLLOUT, 0};
            if (poll(&room, 1, 10) == 1) pty.send(noise);
        }
    });
    digitalRead(22);
    stop = true;
    flooder.join();
    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);
}

TEST_F(BoardLinkTest, ALateReplyIsNotTakenForTheNextOne) {
    TarvikTimeout(100);
    servoRead(0);
    ASSERT_EQ(TarvikStatus(), TARVIK_TIMEOUT);
    // Takes the unanswered first request off the wire, so that the seven bytes received below are
    // the second request.
    pty.drain();
    pty.send(frame(0, 0x13, {0x00, 0x11, 0x11}));  // the late reply
    // The late reply has to be waiting before the second servoRead starts. Taken by mistake, it
    // would give 0x1111, which is 4369, instead of 0x09C4, which is 2500.
    ASSERT_TRUE(pty.wait_slave_readable());

    std::atomic<unsigned int> result{0};
    std::thread board_user([&] { result = servoRead(0); });
    // Four header bytes, one of payload and two at the end. The right reply goes out only after
    // the whole request is in, or it could be discarded along with the late one.
    EXPECT_EQ(pty.receive(7).size(), 7u);
    pty.send(frame(0, 0x13, {0x00, 0xC4, 0x09}));
    board_user.join();
    EXPECT_EQ(result, 2500u);
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
}

TEST_F(BoardLinkTest, ALengthLongerThanThePayloadTimesOutAndTheNextExchangeIsRight) {
    TarvikTimeout(100);
    Bytes damaged = frame(0, 0x14, {0x10, 0x2C, 0x01});
    // Byte 3 is the payload length, raised here from 3 to 5. The reader takes the two closing
    // bytes for payload and then waits for two more that never come. The second exchange must not
    // be upset by what is left over, and reads 0x012C, which is 300.
    damaged[3] = 5;
    exchange(damaged, [] { readDistance(16); });
    EXPECT_EQ(TarvikStatus(), TARVIK_TIMEOUT);

    unsigned int result = 0;
    exchange(frame(0, 0x14, {0x10, 0x2C, 0x01}), [&] { result = readDistance(16); });
    EXPECT_EQ(result, 300u);
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
}

TEST_F(BoardLinkTest, ADamagedChecksumIsReportedAndTheReplyStillUsed) {
    Bytes damaged = frame(0, 0x14, {0x10, 0x2C, 0x01});
    // The checksum is the last byte but one. The payload stays intact, so the value is still 300
    // while the status tells of the damage. The sound reply that follows must set the status back
    // to TARVIK_OK.
    damaged[damaged.size() - 2] += 1;
    unsigned int result = 0;
    exchange(damaged, [&] { result = readDistance(16); });
    EXPECT_EQ(result, 300u);
    EXPECT_EQ(TarvikStatus(), TARVIK_BAD_CHECKSUM);

    exchange(frame(0, 0x14, {0x10, 0x2D, 0x01}), [&] { result = readDistance(16); });
    EXPECT_EQ(result, 301u);
    EXPECT_EQ(TarvikStatus(), TARVIK_OK);
}

// SetUp leaves the waits without a bound, so only the hang-up itself can end these calls.
TEST_F(BoardLinkTest, AHungUpPortEndsByteAndFrameWaitsWithAnError) {
    pty.hang_up();
    errno = 0;
    EXPECT_EQ(com_get_byte(serial), -1);
    EXPECT_TRUE(errno == ECONNRESET || errno == EIO) << std::strerror(errno);
    EXPECT_EQ(com_get_packet(serial, nullptr, nullptr, buffer, nullptr), -1);
}

TEST(Waiting, EndOfFileEndsTheWait) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With the write end closed, read returns 0, which must count as an end and not as data still
    // to come.
    close(ends[1]);
    EXPECT_EQ(com_get_byte(ends[0]), -1);
    close(ends[0]);
}

// The first function runs in the child and the second in the parent, which plays the board. Both
// hold a copy of the master, and the slave sees the hang-up only when the last copy is closed, so
// both call hang_up.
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
            // Waits for the child's 0xAA. Bytes sent before the port is open would be discarded as
            // stale input.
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

// Nobody answers, and no bound is set, so the child is still waiting when its 7 seconds are over.
// The second search starts just past the first notice and must find no repetition.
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
