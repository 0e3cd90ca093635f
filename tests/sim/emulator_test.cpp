// The emulator serving a pseudo-terminal, seen from a raw client on the
// slave side: bytes written, bytes read with bounded waits.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include "command_codes.h"
#include "durations.h"
#include "pty_pair.h"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"

namespace {

using namespace std::chrono_literals;
using namespace tarvik::sim;
using Clock = std::chrono::steady_clock;
namespace code = tarvik::test::code;
using tarvik::test::frame;
using tarvik::test::hang_bound;
using tarvik::test::kHangRoom;

const Bytes kDigitalRead22 = {0x01, 0x00, 0x0D, 0x01, 0x16, 0x24, 0x04};
const Bytes kReply22 = frame(0, code::digital_read, {0x16, 0x01});  // not pressed

class RawClient {
  public:
    explicit RawClient(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    void send(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until count bytes are in, the line is hung up or timeout passes.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = 2s) {
        Bytes out;
        const auto deadline = Clock::now() + timeout;
        while (out.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t chunk[300];
            const ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, count - out.size()));
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN) continue;
                hung_up_ = true;
                break;
            }
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }
    // Whether the line is hung up (read fails with EIO) within timeout.
    bool sees_hang_up(std::chrono::milliseconds timeout = 2s) {
        receive(1000, timeout);
        return hung_up_;
    }

  private:
    int fd_;
    bool hung_up_ = false;
};

class EmulatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = pty.slave_path();
        emulator = std::make_unique<Emulator>(pty.release_master(), Emulator::Ownership::own);
        emulator->keep_log(16);
        emulator->start();
        client = std::make_unique<RawClient>(path);
        ASSERT_GE(client->fd(), 0);
    }
    Pty pty;
    std::string path;
    std::unique_ptr<Emulator> emulator;
    std::unique_ptr<RawClient> client;
};

struct Answer {
    const char* name;
    Bytes request;
    Bytes reply;
};

void PrintTo(const Answer& a, std::ostream* os) {
    *os << a.name;
}

const Answer kAnswers[] = {
    {"digital_read", kDigitalRead22, kReply22},
    // The reply carries the request's address, whatever it is.
    {"raw_frame_address_1_unknown_code_echoes_payload", frame(1, 0x30, {0x01, 0x02}),
     frame(1, 0x30, {0x01, 0x02})},
    {"address_0xA5", frame(0xA5, 0x0D, {22}), frame(0xA5, 0x0D, {22, 1})},
};

class AnswerTest : public EmulatorTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(AnswerTest, AnswersEachRequestAndLogsItsExactBytes) {
    const Answer& a = GetParam();
    client->send(a.request);
    EXPECT_EQ(client->receive(a.reply.size()), a.reply);
    ASSERT_TRUE(emulator->wait_for_requests(1, kHangRoom));
    const auto log = emulator->exchanges();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request.raw, a.request);
    EXPECT_EQ(log[0].reply, a.reply);
    EXPECT_FALSE(log[0].fault);
    EXPECT_FALSE(emulator->wait_for_requests(2, 20ms));
}

INSTANTIATE_TEST_SUITE_P(Requests, AnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorTest, KeepsNoMoreLogThanAskedForAndCountsEveryRequest) {
    emulator->keep_log(2);
    for (int i = 0; i < 5; ++i) {
        client->send(kDigitalRead22);
        EXPECT_EQ(client->receive(kReply22.size()), kReply22);
    }
    ASSERT_TRUE(emulator->wait_for_requests(5, kHangRoom));
    EXPECT_EQ(emulator->exchanges().size(), 2u);
    EXPECT_EQ(emulator->request_count(), 5u);
}

// A client that writes and never reads: the emulator stops taking requests
// once its queue of replies is full, so the client's own output fills up;
// once the client reads, every request is answered in turn.
TEST_F(EmulatorTest, AClientThatNeverReadsIsHeldUpNotQueuedWithoutEnd) {
    // The requests as one stream: a write may take part of one.
    std::size_t sent = 0;
    const std::size_t size = kDigitalRead22.size();
    const auto give_up = Clock::now() + 5s;
    while (Clock::now() < give_up) {
        const std::size_t at = sent % size;
        const ssize_t n = ::write(client->fd(), kDigitalRead22.data() + at, size - at);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Full: give the emulator a moment to take more, if it still would.
            pollfd p{client->fd(), POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) break;
        } else {
            FAIL() << "write: " << n;
        }
    }
    const std::size_t written = sent / size;
    ASSERT_LT(Clock::now(), give_up) << "the client's output never filled up";
    // What the emulator took: its queue's worth, and the replies that the
    // kernel's buffers hold on their way to the client (some 10,000 at most).
    EXPECT_LT(emulator->request_count(), kMaxQueuedReplies + 10000);
    EXPECT_GT(written, emulator->request_count());

    std::size_t answered = 0;
    while (answered < written) {
        const Bytes reply = client->receive(kReply22.size());
        ASSERT_EQ(reply, kReply22) << "reply " << answered << " of " << written;
        ++answered;
    }
}

TEST_F(EmulatorTest, RequestsInPiecesAndBackToBackAreEachAnswered) {
    client->send({0x55, 0x01, 0x00});
    client->send({0x0D, 0x01, 0x16});
    client->send({0x24, 0x04});
    emulator->press(23);
    client->send(frame(0, code::digital_read, {23}));
    const Bytes expected_23 = frame(0, code::digital_read, {23, 0});
    Bytes both = kReply22;
    both.insert(both.end(), expected_23.begin(), expected_23.end());
    EXPECT_EQ(client->receive(both.size()), both);
    EXPECT_EQ(emulator->skipped_bytes(), 1u);
}

TEST_F(EmulatorTest, DamagedRequestsAreAnsweredAndCounted) {
    client->send({0x01, 0x00, 0x0D, 0x01, 0x16, 0x99, 0x04});  // bad checksum
    EXPECT_EQ(client->receive(kReply22.size()), kReply22);
    client->send({0x01, 0x00, 0x0D, 0x01, 0x16, 0x24});  // end byte lost...
    client->send(kDigitalRead22);                        // ...and the next request follows
    Bytes twice = kReply22;
    twice.insert(twice.end(), kReply22.begin(), kReply22.end());
    EXPECT_EQ(client->receive(twice.size()), twice);
    EXPECT_EQ(emulator->bad_checksum_requests(), 1u);
    EXPECT_EQ(emulator->missing_end_requests(), 1u);
}

struct ByteFault {
    const char* name;
    Fault fault;
    std::function<Bytes(Bytes)> damage;  // what the normal reply becomes
};

Bytes with_byte(Bytes b, std::size_t i, std::uint8_t v) {
    b[i] = v;
    return b;
}

const ByteFault kByteFaults[] = {
    {"no_reply", Fault::no_reply, [](Bytes) { return Bytes{}; }},
    {"noise", Fault::noise,
     [](Bytes b) {
         Bytes out = kNoiseBytes;
         out.insert(out.end(), b.begin(), b.end());
         return out;
     }},
    {"bad_checksum", Fault::bad_checksum, [](Bytes b) { return with_byte(b, 6, b[6] ^ 0xFF); }},
    {"long_length", Fault::long_length, [](Bytes b) { return with_byte(b, 3, 3); }},
    {"short_length", Fault::short_length, [](Bytes b) { return with_byte(b, 3, 1); }},
    {"split", Fault::split, [](Bytes b) { return b; }},
};

void PrintTo(const ByteFault& f, std::ostream* os) {
    *os << f.name;
}

class ByteFaultTest : public EmulatorTest, public ::testing::WithParamInterface<ByteFault> {};

TEST_P(ByteFaultTest, DamagesOneReplyOnlyAndTheNextIsSound) {
    const ByteFault& f = GetParam();
    emulator->inject(f.fault);
    client->send(kDigitalRead22);
    const Bytes expected = f.damage(kReply22);
    if (expected.empty()) {
        EXPECT_EQ(client->receive(1, 150ms), Bytes{});
        ASSERT_TRUE(emulator->wait_for_requests(1, kHangRoom));
    } else {
        EXPECT_EQ(client->receive(expected.size()), expected);
    }
    EXPECT_EQ(emulator->exchanges().at(0).fault, f.fault);
    client->send(kDigitalRead22);
    EXPECT_EQ(client->receive(kReply22.size()), kReply22);
    EXPECT_EQ(client->receive(1, 50ms), Bytes{}) << "nothing more than the reply";
}

INSTANTIATE_TEST_SUITE_P(Faults, ByteFaultTest, ::testing::ValuesIn(kByteFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorTest, FaultLastsForTheRepliesAskedThenTheNextFaultApplies) {
    emulator->inject(Fault::bad_checksum, 2);
    emulator->inject(Fault::short_length);
    const Bytes bad = with_byte(kReply22, 6, kReply22[6] ^ 0xFF);
    const Bytes short_reply = with_byte(kReply22, 3, 1);
    for (const Bytes& expected : {bad, bad, short_reply, kReply22}) {
        client->send(kDigitalRead22);
        EXPECT_EQ(client->receive(expected.size()), expected);
    }
}

TEST_F(EmulatorTest, SplitReplyArrivesInPiecesWithPauses) {
    emulator->set_split_pause(40ms);
    emulator->inject(Fault::split);
    // From before the request: the emulator's pauses all come after it, so
    // no delay in seeing the first piece can shorten what is measured.
    const auto sent = Clock::now();
    client->send(kDigitalRead22);
    EXPECT_EQ(client->receive(kReply22.size()), kReply22);
    const auto took = Clock::now() - sent;
    EXPECT_GE(took, 80ms) << "two pauses of 40 ms between three pieces";
    EXPECT_LT(took, hang_bound(80ms)) << "only a hang guard";
}

TEST_F(EmulatorTest, HangUpClosesTheLineInsteadOfAnswering) {
    emulator->inject(Fault::hang_up);
    client->send(kDigitalRead22);
    EXPECT_TRUE(client->sees_hang_up());
    EXPECT_TRUE(emulator->hung_up());
}

TEST_F(EmulatorTest, HangUpMidFrameSendsHalfAReplyFirst) {
    emulator->inject(Fault::hang_up_mid_frame);
    client->send(kDigitalRead22);
    EXPECT_EQ(client->receive(kReply22.size()), Bytes(kReply22.begin(), kReply22.begin() + 4));
    EXPECT_TRUE(client->sees_hang_up());
}

TEST_F(EmulatorTest, HangUpNowWhileTheClientWaits) {
    emulator->hang_up();
    EXPECT_TRUE(client->sees_hang_up());
}

TEST_F(EmulatorTest, ReplyDelayHoldsTheReplyBack) {
    emulator->set_reply_delay(60ms);
    const auto sent = Clock::now();
    client->send(kDigitalRead22);
    EXPECT_EQ(client->receive(kReply22.size()), kReply22);
    const auto took = Clock::now() - sent;
    EXPECT_GE(took, 60ms);
    EXPECT_LT(took, hang_bound(60ms)) << "only a hang guard";
}

TEST_F(EmulatorTest, PacingTakesTheLineAndTheEchoTime) {
    emulator->set_pacing(true);
    emulator->set_distance(3430);  // 20 ms there and back
    const Bytes request = frame(0, code::read_distance, {16});
    const Bytes reply = frame(0, code::read_distance, {16, 0x66, 0x0D});
    const auto sent = Clock::now();
    client->send(request);
    EXPECT_EQ(client->receive(reply.size()), reply);
    // 7 request bytes, the echo, 9 reply bytes, each byte 10 bits at 115200 baud.
    const auto least = 20ms + std::chrono::microseconds((7 + 9) * 10 * 1'000'000 / 115200);
    const auto took = Clock::now() - sent;
    EXPECT_GE(took, least);
    EXPECT_LT(took, hang_bound(std::chrono::duration_cast<std::chrono::milliseconds>(least)))
        << "only a hang guard (the exact rate: LineTiming)";
}

// A board writing its reply byte by byte: the same bytes, after the request
// has crossed the line and a byte time apart at least (the emulator's own
// waits, on the clock they wait on).
TEST_F(EmulatorTest, TrickledRepliesTakeTheLinesTime) {
    emulator->set_pacing(true);
    emulator->set_trickle(true);
    for (int i = 0; i < 3; ++i) {
        const auto sent = Clock::now();
        client->send(kDigitalRead22);
        EXPECT_EQ(client->receive(kReply22.size()), kReply22);
        const auto took = Clock::now() - sent;
        // 7 request bytes, then 7 byte times between the reply's 8.
        EXPECT_GE(took, std::chrono::microseconds((7 + 7) * 10 * 1'000'000 / 115200));
        EXPECT_LT(took, hang_bound(2ms)) << "only a hang guard";
    }
}

TEST_F(EmulatorTest, ClientThatLeavesAndComesBackIsServed) {
    client.reset();
    client = std::make_unique<RawClient>(path);
    client->send(kDigitalRead22);
    EXPECT_EQ(client->receive(kReply22.size()), kReply22);
}

TEST_F(EmulatorTest, StopsPromptlyWithAReplyStillPending) {
    emulator->set_reply_delay(std::chrono::seconds(30));
    client->send(kDigitalRead22);
    ASSERT_TRUE(emulator->wait_for_requests(1, kHangRoom));
    emulator->stop();  // a hang here fails the test by its time limit
    EXPECT_EQ(client->receive(1, 20ms), Bytes{});
}

TEST(EmulatorBorrowed, HangUpLeavesABorrowedDescriptorOpen) {
    Pty pty;
    {
        Emulator emulator(pty.master(), Emulator::Ownership::borrow);
        emulator.start();
        RawClient client(pty.slave_path());
        emulator.inject(Fault::hang_up);
        client.send(kDigitalRead22);
        EXPECT_EQ(client.receive(1, 150ms), Bytes{});
        ASSERT_TRUE(emulator.wait_for_requests(1, kHangRoom));
        client.send(kDigitalRead22);
        EXPECT_EQ(client.receive(1, 100ms), Bytes{}) << "a hung-up emulator stays silent";
        EXPECT_TRUE(emulator.hung_up());
    }
    EXPECT_NE(::fcntl(pty.master(), F_GETFD), -1);
}

TEST(EmulatorLog, NoneIsKeptUnlessAskedFor) {
    Pty pty;
    Emulator emulator(pty.release_master(), Emulator::Ownership::own);
    emulator.start();
    RawClient client(pty.slave_path());
    for (int i = 0; i < 3; ++i) {
        client.send(kDigitalRead22);
        EXPECT_EQ(client.receive(kReply22.size()), kReply22);
    }
    ASSERT_TRUE(emulator.wait_for_requests(3, kHangRoom));
    EXPECT_TRUE(emulator.exchanges().empty());
    EXPECT_EQ(emulator.request_count(), 3u);
}

// With no client, the emulator sleeps until one opens the line, rather than
// looking again now and then: a new client's first request is answered at
// once, not at the next look. Its wake-ups while idle say which it did.
TEST(EmulatorLateClient, SleepsUntilAClientOpensTheLineAndAnswersAtOnce) {
    Pty pty;
    Emulator emulator(pty.release_master(), Emulator::Ownership::own);
    emulator.start();
    for (int client_number = 0; client_number < 3; ++client_number) {
        // No client: 200 ms of looking again every few ms would be dozens.
        EXPECT_FALSE(emulator.wait_for_requests(client_number + 1, 200ms));
        const std::size_t idle = emulator.idle_wakeups();
        RawClient client(pty.slave_path());
        client.send(kDigitalRead22);
        EXPECT_EQ(client.receive(kReply22.size()), kReply22);
        EXPECT_LE(idle, 2u * client_number + 1) << "client " << client_number;
    }
}

}  // namespace
