// Every kind of answer a bridge gives, played by the test itself on the
// broker: each is the exception it stands for, answers to other requests are
// dropped by their correlation data, and each request carries the Board's
// timeout as its message expiry.
#include <future>
#include <typeinfo>

#include "exchange_answers.h"
#include "remote_fixture.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

class RemoteAnswersTest : public RemoteTest {
  protected:
    // The next request the Board sends, answered first as if to an older
    // request (another correlation) and then with `answer`.
    Message answer_next(TestClient& bridge, std::size_t& seen, const std::string& answer) {
        const auto request = bridge.wait_for(
            kExchange, [](const std::string&) { return true; }, 20s, seen);
        if (!request) {
            ADD_FAILURE() << "no request";
            return {};
        }
        seen = bridge.count();
        bridge.request(request->response_topic, R"({"address":0,"command":13,"payload":[22,7]})",
                       "unused", request->correlation + "-old");
        bridge.request(request->response_topic, answer, "unused", request->correlation);
        return *request;
    }
};

TEST_F(RemoteAnswersTest, EachAnswerIsWhatItStandsFor) {
    TestClient bridge(broker->port(), {kExchange});
    bridge.publish(kAvailability, "online", true);
    Board remote(url());
    remote.set_timeout(2500ms);

    struct Case {
        const char* answer;
        const char* outcome;  // the exception's type and message, or the value read
    };
    const std::vector<Case> cases = {
        {R"({"address":0,"command":13,"payload":[22,1]})", "1"},
        {R"({"error":"timeout","message":"m1"})", "TimeoutError: 'URL': m1"},
        {R"({"error":"checksum","message":"m2"})", "ChecksumError: 'URL': m2"},
        {R"({"error":"reply","message":"m3"})", "ReplyError: 'URL': m3"},
        {R"({"error":"port","message":"m4"})", "PortError: 'URL': m4"},
        {R"({"error":"offline","message":"m5"})", "PortError: 'URL': m5"},
        {R"({"error":"invalid","message":"m6"})", "invalid_argument: 'URL': m6"},
        {R"({"error":"later"})", "PortError: 'URL': the bridge answered later"},
        {R"({"address":0,"command":99,"payload":[22,1]})",
         "ReplyError: 'URL': only replies to another command arrived (last: command 99)"},
        {R"({"address":0,"command":13,"payload":[22]})",
         "ReplyError: 'URL': the board's reply holds 1 payload bytes, 2 needed"},
        {R"({"address":0,"command":13,"payload":[22,300]})",
         "PortError: 'URL': the bridge's answer is not an exchange reply: not a byte 0-255"},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto read = std::async(std::launch::async, [&]() -> std::string {
            try {
                return std::to_string(remote.digital_read(22));
            } catch (const TimeoutError& e) {
                return std::string("TimeoutError: ") + e.what();
            } catch (const ChecksumError& e) {
                return std::string("ChecksumError: ") + e.what();
            } catch (const ReplyError& e) {
                return std::string("ReplyError: ") + e.what();
            } catch (const PortError& e) {
                return std::string("PortError: ") + e.what();
            } catch (const std::invalid_argument& e) {
                return std::string("invalid_argument: ") + e.what();
            }
        });
        const Message request = answer_next(bridge, seen, c.answer);
        std::string outcome = c.outcome;
        if (const auto at = outcome.find("URL"); at != std::string::npos)
            outcome.replace(at, 3, url());
        EXPECT_EQ(read.get(), outcome);
        EXPECT_EQ(request.payload, R"({"address":0,"command":13,"payload":[22]})");
        // 2.5 s, rounded up; what the broker passes on is what is left of it.
        ASSERT_TRUE(request.expiry_s.has_value());
        EXPECT_GE(*request.expiry_s, 2U);
        EXPECT_LE(*request.expiry_s, 3U);
    }
    const Stats stats = remote.stats();
    EXPECT_EQ(stats.exchanges, cases.size());
    EXPECT_EQ(stats.timeouts, 1U);
    EXPECT_EQ(stats.bad_checksums, 1U);
    EXPECT_EQ(stats.rejected_replies, 1U);
}

}  // namespace
}  // namespace tarvik::test
