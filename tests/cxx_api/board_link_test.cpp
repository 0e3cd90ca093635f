// A Board named by URL goes through the link its scheme registered: the
// operations reach the link as frames, its statuses and its own words
// become the usual exceptions; a URL no library serves is a PortError that
// says what to link.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/board_link.hpp"
#include "tarvik/board.hpp"

namespace tarvik::test {
namespace {

using core::Status;

// Answers every exchange with the request's address and command and a
// payload of the request's bytes followed by `extra`; or fails as told.
struct ScriptedLink final : core::BoardLink {
    struct Request {
        std::uint8_t command;
        std::vector<std::uint8_t> payload;
    };
    // These are static because the Board owns the link its factory makes and the test has no
    // pointer to it. They outlive each Board, so SetUp() resets them.
    static inline std::vector<Request> requests;
    static inline Status outcome = Status::ok;
    static inline std::string words;
    static inline std::vector<std::uint8_t> extra;

    Status exchange(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                    std::size_t length, std::size_t) override {
        // Recording and counting come before the outcome is looked at, so a failed exchange is
        // still listed and counted.
        requests.push_back({command, std::vector<std::uint8_t>(payload, payload + length)});
        ++counters.exchanges;
        // A failure leaves the frame as the last successful exchange filled it.
        if (outcome != Status::ok) return outcome;
        frame.address = address;
        frame.command = command;
        // With extra = {1}, digital_read(22) sends {22} and gets {22, 1} back, from which the
        // Board returns 1.
        std::vector<std::uint8_t> bytes(payload, payload + length);
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        frame.length = bytes.size();
        std::copy(bytes.begin(), bytes.end(), frame.payload);
        return Status::ok;
    }
    const core::ReplyFrame& reply() const override { return frame; }
    // A fixed value that the tests can recognise when it comes back out of a PortError.
    int error() const override { return ECONNRESET; }
    // When this is empty, the Board has to supply its own wording.
    std::string problem() const override { return words; }
    const core::LinkStats& stats() const override { return counters; }
    // The bound is ignored, so the "1000 ms" in the expected timeout message must come from the
    // Board and not from this link.
    void set_bound(std::chrono::microseconds) override {}
    void set_reply_check(bool on) override { check = on; }
    bool reply_check() const override { return check; }
    void set_wait_hook(core::WaitHook) override {}
    void set_frame_tap(core::FrameTap) override {}
    bool is_open() const override { return open; }
    void close() override { open = false; }

    core::ReplyFrame frame;
    core::LinkStats counters;
    // Starts off, so a Board that reports the check as on must have switched it on itself.
    bool check = false;
    bool open = true;
};

class BoardLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The factory gets the URL but does not use it; each Board opened under this scheme
        // receives a new link with its own counters and open state.
        register_link_scheme("scripted", [](const std::string&) {
            return std::unique_ptr<core::BoardLink>(new ScriptedLink);
        });
        ScriptedLink::requests.clear();
        ScriptedLink::outcome = Status::ok;
        ScriptedLink::words.clear();
        ScriptedLink::extra = {1};
    }
};

TEST_F(BoardLinkTest, OperationsGoThroughTheRegisteredLink) {
    Board board("scripted://host/robot1");
    EXPECT_EQ(board.device(), "scripted://host/robot1");
    EXPECT_TRUE(board.reply_check()) << "a new Board checks replies, whatever its link";
    EXPECT_EQ(board.digital_read(22), 1u);
    board.servo_write(0, 1500);
    // Exactly two: opening the Board must not send a request of its own. The check is fatal
    // because the lines below index both entries.
    ASSERT_EQ(ScriptedLink::requests.size(), 2u);
    EXPECT_EQ(ScriptedLink::requests[0].command,
              static_cast<std::uint8_t>(Operation::digital_read));
    EXPECT_EQ(ScriptedLink::requests[0].payload, (std::vector<std::uint8_t>{22}));
    // The pulse width goes out low byte first: 1500 is 0x05DC, sent as DC 05 after the servo
    // number 0.
    EXPECT_EQ(ScriptedLink::requests[1].payload, (std::vector<std::uint8_t>{0, 0xDC, 0x05}));
    EXPECT_EQ(board.stats().exchanges, 2u);
    board.close();
    EXPECT_FALSE(board.is_open());
    // Once closed, an operation throws and does not open the link again.
    EXPECT_THROW(board.digital_read(22), PortError);
}

// Casting a pointer gives null on a mismatch instead of throwing, and also accepts classes derived
// from T. Each instance has the same plain signature, so the table below can store it as a
// function pointer.
template <typename T>
bool is(const std::exception& e) {
    return dynamic_cast<const T*>(&e) != nullptr;
}

TEST_F(BoardLinkTest, StatusesAndTheLinksWordsBecomeTheUsualExceptions) {
    struct Case {
        Status status;
        const char* words;
        bool (*expected)(const std::exception&);
        const char* message;
    };
    // Where the link has words, they must appear in the message; the rows with empty words expect
    // the Board's default text for that status.
    const Case cases[] = {
        {Status::timeout, "no answer from the bridge", is<TimeoutError>,
         "no answer from the bridge"},
        {Status::timeout, "", is<TimeoutError>, "no reply from the board within 1000 ms"},
        {Status::bad_checksum, "damaged on the way", is<ChecksumError>, "damaged on the way"},
        {Status::short_reply, "one byte", is<ReplyError>, "one byte"},
        {Status::rejected, "another command", is<ReplyError>, "another command"},
        {Status::cancelled, "", is<CancelledError>, "cancelled"},
        {Status::invalid_request, "not a request", is<std::invalid_argument>, "not a request"},
        {Status::port_lost, "the bridge says robot1 is offline", is<PortError>, "offline"},
        {Status::port_lost, "", is<PortError>, "lost the board"},
    };
    // One Board serves all rows, so no failure may make it unusable: the second port_lost row runs
    // on a Board that has already reported a lost port.
    Board board("scripted://host/robot1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScriptedLink::outcome = c.status;
        ScriptedLink::words = c.words;
        try {
            board.analog_read(3);
            // Not fatal, so the remaining rows still run when one status fails to throw.
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.expected(e)) << e.what();
            const std::string what = e.what();
            // The device comes first in quotes, whoever supplied the words after it, so a program
            // with several boards can tell which one failed.
            EXPECT_NE(what.find("'scripted://host/robot1': "), std::string::npos) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            if (const auto* port = dynamic_cast<const PortError*>(&e)) {
                EXPECT_EQ(port->error(), ECONNRESET);
            }
        }
    }
}

// Neither scheme is registered, yet the advice differs: mqtt names the library to link, while
// gopher gets a reminder that a serial port is given as a path.
TEST_F(BoardLinkTest, AUrlNoLibraryServesSaysWhatToLink) {
    try {
        Board board("mqtt://localhost:1883/robot1");
        FAIL() << "opened";
    } catch (const PortError& e) {
        EXPECT_EQ(e.error(), EPROTONOSUPPORT);
        EXPECT_NE(std::string(e.what()).find("link the program with Tarvik::Remote"),
                  std::string::npos)
            << e.what();
    }
    try {
        Board board("gopher://host/robot1");
        FAIL() << "opened";
    } catch (const PortError& e) {
        EXPECT_NE(std::string(e.what()).find("a serial port is a path"), std::string::npos)
            << e.what();
    }
}

TEST(SchemeOf, OnlyAUrlHasOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"mqtt://host/robot1", "mqtt"},
        {"mqtts://h:8883/b", "mqtts"},
        {"x+y.z-1://a", "x+y.z-1"},
        {"/dev/ttyAMA0", ""},
        {"./odd://name", ""},
        {"1mqtt://h/b", ""},
        {"://h/b", ""},
        {"serial0", ""},
    };
    for (const auto& [device, scheme] : cases) EXPECT_EQ(core::scheme_of(device), scheme) << device;
}

}  // namespace
}  // namespace tarvik::test
