// The board session's recovery: after an exchange that did not end in a good
// reply, whatever of that reply is still on its way must never be taken for
// the next one's; and what an exchange that failed leaves of its reply and in
// the counters. The test plays the board on a pseudo-terminal, one step at a
// time (request out, reply in), so no step races another.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "command_codes.h"
#include "core/board_session.hpp"
#include "core/port.hpp"
#include "pty_pair.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using core::BoardSession;
using core::Status;

// Far beyond any exchange here: only stops a test that would hang.
constexpr auto kHangGuard = 10s;

// digitalRead(22) answered "not pressed", and the same without its end byte.
const Bytes kReply22 = frame(0, code::digital_read, {0x16, 0x01});
const Bytes kCut22(kReply22.begin(), kReply22.end() - 1);
Bytes damaged(Bytes reply) {
    reply[reply.size() - 2] ^= 0x01;  // the checksum
    return reply;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

core::Port open_port(const std::string& path) {
    core::Port port;
    const int error = core::Port::open(path, port);
    EXPECT_EQ(error, 0) << path;
    return port;
}

class SessionOnPty : public ::testing::Test {
  protected:
    // Sends digitalRead(pin) and takes the request off the line, as the board.
    Status request(std::uint8_t pin) {
        const Status sent = session.send(0, code::digital_read, &pin, 1);
        if (sent != Status::ok) return sent;
        EXPECT_EQ(hex(pty.receive(7)), hex(frame(0, code::digital_read, {pin})));
        return sent;
    }
    // The board sends bytes; the session then receives a reply.
    Status answer(const Bytes& bytes) {
        if (!bytes.empty()) {
            pty.send(bytes);
            EXPECT_TRUE(pty.wait_slave_readable());
        }
        return session.receive(2);
    }
    Bytes reply_payload() const {
        const core::ReplyFrame& reply = session.reply();
        return Bytes(reply.payload, reply.payload + reply.length);
    }

    PtyPair pty;
    BoardSession session{open_port(pty.slave_path())};
};

struct RecoveryCase {
    const char* name;
    std::chrono::milliseconds bound;  // of the exchange that fails
    bool cancel;                      // the wait hook cancels it
    Bytes sent;                       // what the board sends for it
    Status status;
    Bytes stale;  // what arrives after it ended, before the next request
    std::uint64_t timeouts, bad_checksums;
};

void PrintTo(const RecoveryCase& c, std::ostream* out) {
    *out << c.name;
}

class Recovery : public SessionOnPty, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, WhatCameTooLateIsNeverTheNextReply) {
    const RecoveryCase& c = GetParam();
    session.set_bound(c.bound);
    if (c.cancel) session.set_wait_hook([](std::chrono::milliseconds) { return false; });
    ASSERT_EQ(request(22), Status::ok);
    EXPECT_EQ(answer(c.sent), c.status);
    EXPECT_EQ(session.stats().timeouts, c.timeouts);
    EXPECT_EQ(session.stats().bad_checksums, c.bad_checksums);
    pty.send(c.stale);

    session.set_wait_hook({});
    session.set_bound(kHangGuard);
    ASSERT_EQ(request(23), Status::ok) << "the request must go out whole after the recovery";
    ASSERT_EQ(answer(frame(0, code::digital_read, {0x17, 0x00})), Status::ok);
    EXPECT_EQ(hex(reply_payload()), "17 00");
    EXPECT_EQ(session.stats().exchanges, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Recovery,
    ::testing::Values(
        RecoveryCase{
            "silence_then_the_late_reply", 100ms, false, {}, Status::timeout, kReply22, 1, 0},
        RecoveryCase{"cut_off_then_its_end", 100ms, false, kCut22, Status::timeout, {0x04}, 1, 0},
        RecoveryCase{"bad_checksum_then_a_second_copy", 100ms, false, damaged(kReply22),
                     Status::bad_checksum, kReply22, 0, 1},
        RecoveryCase{"bad_checksum_without_a_bound", 0ms, false, damaged(kReply22),
                     Status::bad_checksum, kReply22, 0, 1},
        RecoveryCase{"cancelled_then_the_reply", 0ms, true, {}, Status::cancelled, kReply22, 0, 0},
        RecoveryCase{"cancelled_mid_frame",
                     0ms,
                     true,
                     concat({{0x55}, kCut22}),
                     Status::cancelled,
                     {0x04},
                     0,
                     0}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) {
        return std::string(info.param.name);
    });

// A frame cut off while the receiver seeks its end byte still leaves its
// header and payload.
TEST_F(SessionOnPty, AFrameCutOffBeforeItsEndByteKeepsItsPayload) {
    session.set_bound(100ms);
    ASSERT_EQ(request(22), Status::ok);
    EXPECT_EQ(answer(concat({kCut22, {0xAA}})), Status::timeout);
    EXPECT_EQ(session.error(), ETIMEDOUT);
    const core::ReplyFrame& reply = session.reply();
    EXPECT_TRUE(reply.has_header);
    EXPECT_TRUE(reply.has_payload);
    EXPECT_EQ(reply.command, code::digital_read);
    EXPECT_EQ(hex(reply_payload()), "16 01");
}

// Skipped bytes are those before a frame's start byte; bytes between the
// checksum and the end byte are dropped with the frame, not counted.
TEST_F(SessionOnPty, OnlyBytesBeforeTheStartCountAsSkipped) {
    session.set_bound(kHangGuard);
    ASSERT_EQ(request(22), Status::ok);
    ASSERT_EQ(answer(concat({kCut22, {0xAA, 0xBB, 0x04}})), Status::ok);
    EXPECT_EQ(session.stats().skipped_bytes, 0u);
    EXPECT_EQ(hex(reply_payload()), "16 01");

    ASSERT_EQ(request(22), Status::ok);
    ASSERT_EQ(answer(concat({{0x55, 0x04, 0x7F}, kReply22})), Status::ok);
    EXPECT_EQ(session.stats().skipped_bytes, 3u);
}

// A wait hook that cancels while the session still waits out a failed
// exchange's late reply cancels that request; it is not a lost port, and the
// session goes on once the hook lets it.
TEST_F(SessionOnPty, ACancelDuringTheRecoveryWaitIsACancel) {
    // A bad checksum ends the exchange at once; the recovery then waits a
    // whole bound, long beyond the hook's first call.
    session.set_bound(2s);
    ASSERT_EQ(request(22), Status::ok);
    ASSERT_EQ(answer(damaged(kReply22)), Status::bad_checksum);

    session.set_wait_hook([](std::chrono::milliseconds) { return false; });
    const std::uint8_t pin = 23;
    EXPECT_EQ(session.send(0, code::digital_read, &pin, 1), Status::cancelled);
    EXPECT_EQ(session.error(), ECANCELED);
    EXPECT_EQ(hex(pty.drain(20ms)), "") << "nothing is sent while the recovery waits";

    session.set_wait_hook({});
    session.set_bound(kHangGuard);
    pty.send(kReply22);  // the first request's, very late
    ASSERT_EQ(request(24), Status::ok);
    ASSERT_EQ(answer(frame(0, code::digital_read, {0x18, 0x01})), Status::ok);
    EXPECT_EQ(hex(reply_payload()), "18 01");
}

}  // namespace
}  // namespace tarvik::test
