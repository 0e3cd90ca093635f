// tarvik-web over HTTP against the emulated board: the JSON shapes, the
// event stream, commands by the bridge's rules with the emulator's record of
// what reached the wire, and the checks a request passes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "certificates.h"
#include "command_codes.h"
#include "durations.h"
#include "web_fixture.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Picks the servo writes out of the emulated board's record, in writes_of() and wait_for_writes().
constexpr std::uint8_t kServoWrite = 18;

// The events of a stream as they arrive: SSE text split at the blank lines.
struct EventReader {
    // Text after the last blank line, kept for the next take(): a chunk from the network can end
    // in the middle of an event.
    std::string pending;
    std::vector<json> events;
    void take(const char* data, std::size_t size) {
        pending.append(data, size);
        // One chunk can complete several events, so this goes on until no blank line is left. With
        // "data: 1\n" pending, a chunk "\ndata: 2\n\n" yields two events and leaves nothing.
        for (auto end = pending.find("\n\n"); end != std::string::npos;
             end = pending.find("\n\n")) {
            const std::string block = pending.substr(0, end);
            pending.erase(0, end + 2);
            // A block without data, such as an SSE comment, adds no event. The 6 skips "data: "
            // itself, and the rest of the block is parsed as JSON, so data has to be the block's
            // last field.
            const auto data_at = block.find("data: ");
            if (data_at != std::string::npos)
                events.push_back(json::parse(block.substr(data_at + 6)));
        }
    }
};

// A raw connection, for what a well-behaved client never does.
int connect_to(int port, int receive_buffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect(), because TCP settles the scale of its receive window in the handshake.
    // With 0 the system's default size stays.
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT, since this function returns a value. The descriptor is returned even when the
    // connection fails, and the caller closes it.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Reads until the server closes the connection; false if it is still open
// after the hang bound.
bool read_until_closed(int fd, std::string& received) {
    // Whole seconds, from a count of milliseconds. The bound applies to each read() anew, not to
    // the whole loop, so a server that keeps sending is read on.
    timeval bound{static_cast<time_t>(hang_bound(5s).count() / 1000), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // End of stream and a reset both mean that the server has closed. Other errors, the
        // timeout's EAGAIN among them, return false; what came before stays in received.
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
        if (got < 0) return false;
        received.append(buffer, static_cast<std::size_t>(got));
    }
}

using WebHttp = WebTest;

// No configuration file is given, so the board is the one tarvik-web has built in for a bare -d.
// start_web() returns once it is online, which is why the readings are there at the first request.
TEST_F(WebHttp, BoardJsonHoldsEveryEntityOfTheBuiltInBoard) {
    ASSERT_NO_FATAL_FAILURE(start_web());
    auto res = client().Get("/api/board");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const json board = json::parse(res->body);
    EXPECT_EQ(board["name"], "robot1");
    EXPECT_EQ(board["online"], true);
    EXPECT_EQ(board["read_only"], false);
    EXPECT_NE(board["identification"].get<std::string>().find("Tarvik"), std::string::npos);
    EXPECT_GT(board["exchanges"].get<int>(), 0);
    EXPECT_EQ(board["errors"], 0);
    // name, kind, pin, unit, range (where it takes commands), value.
    const json expected = json::parse(R"([
        {"name":"left_bumper","kind":"switch","pin":22,"unit":"","commands":false,"value":"OFF","presses":0},
        {"name":"right_bumper","kind":"switch","pin":23,"unit":"","commands":false,"value":"OFF","presses":0},
        {"name":"distance","kind":"distance","pin":16,"unit":"mm","commands":false,"value":300},
        {"name":"left_servo","kind":"servo","pin":0,"unit":"","commands":true,"range":[500,2500],"value":1500},
        {"name":"right_servo","kind":"servo","pin":1,"unit":"","commands":true,"range":[500,2500],"value":1500}
    ])");
    // The whole array is compared at once: an additional field, a missing one or another order of
    // the entities fails here, while the order of fields within an entity does not matter.
    EXPECT_EQ(board["entities"], expected);

    // The page and its files are built in.
    for (const char* path : {"/", "/app.js", "/app.css"}) {
        auto file = client().Get(path);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->status, 200) << path;
        EXPECT_FALSE(file->body.empty()) << path;
    }
}

// Sends good and bad commands in turn to one server and checks after each both the answer and the
// number of writes on the emulated board. Of the twelve cases four are accepted: one for arm, one
// for lamp and two for motor.
TEST_F(WebHttp, CommandsFollowTheBridgesRulesAndRefusalsReachNothing) {
    std::ofstream(file("web.toml")) << R"([[board]]
name = "robot1"
device = ")" << board_.path() << R"("

[[board.entity]]
name = "bumper"
kind = "switch"
pin = 22

[[board.entity]]
name = "arm"
kind = "servo"
pin = 0

[[board.entity]]
name = "lamp"
kind = "digital_out"
pin = 5

[[board.entity]]
name = "motor"
kind = "pwm"
pin = 6
)";
    ASSERT_NO_FATAL_FAILURE(start_web({"-c", file("web.toml")}));

    struct Case {
        const char* entity;
        std::string body;
        int status;
        const char* answer;  // the value read back, or a part of the error
    };
    const Case cases[] = {
        {"arm", R"({"value": 2000})", 200, "2000"},
        {"lamp", R"({"value": "ON"})", 200, "\"ON\""},
        {"motor", R"({"value": 255})", 200, "255"},
        {"arm", R"({"value": 2501})", 400, "out of range 500-2500"},
        {"arm", R"({"value": -1})", 400, "500-2500"},
        {"arm", R"({"value": 1500.5})", 400, "expected"},
        {"lamp", R"({"value": "on"})", 400, "expected ON or OFF"},
        {"motor", R"({"value": "128"})", 200, "128"},
        {"arm", R"({"speed": 1})", 400, "expected {\"value\""},
        {"arm", "not json", 400, "expected {\"value\""},
        {"bumper", R"({"value": 1})", 409, "a switch takes no commands"},
        {"wheel", R"({"value": 1})", 404, "no such entity on this board"},
    };
    // The baseline for the count: writes the board got before the first command are not the
    // commands' own.
    const std::size_t writes_before = board_.writes().size();
    std::size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + " " + c.body);
        auto res = command(c.entity, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        const json answer = json::parse(res->body);
        if (c.status == 200) {
            ++accepted;
            // dump() gives JSON text, so a string keeps its quotes (lamp answers "ON" with them)
            // and a number has none. Motor's "128" was sent as a string and comes back as the
            // number 128.
            EXPECT_EQ(answer["value"].dump(), c.answer);
            EXPECT_EQ(answer["entity"], c.entity);
        } else {
            EXPECT_NE(answer["error"].get<std::string>().find(c.answer), std::string::npos)
                << answer;
        }
        // Exactly the accepted commands reached the board, in their turn.
        EXPECT_EQ(board_.writes().size(), writes_before + accepted);
    }
    const auto servo = board_.writes_of(kServoWrite);
    // Six cases name arm, but only the value 2000 is in range and well formed, so one servo write
    // is all there may be.
    ASSERT_EQ(servo.size(), 1U);
    // The pin, then the value with its low byte first: 2000 is 0x07D0, so the bytes are 0, 208 and
    // 7.
    EXPECT_EQ(servo[0].payload, (sim::Bytes{0, 2000 & 0xFF, 2000 >> 8}));
}

TEST_F(WebHttp, RequestsThatAreNotCommandsOfThisPageAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start_web());
    // Spaces before the closing brace keep the long body valid JSON, so that its size is the only
    // reason left to refuse it.
    const std::string big(2048, ' ');
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body;
        const char* content_type;
        int status;
    };
    // Each case carries a value that left_servo would take, so the refusal comes from the headers,
    // the content type or the size. In the last case Origin and Host agree with each other, and
    // only a check of the host name itself can tell that the request is not for this server.
    const Case cases[] = {
        {"no Origin", {}, R"({"value": 1000})", "application/json", 403},
        {"another site's Origin",
         {{"Origin", "http://evil.example"}},
         R"({"value": 1000})",
         "application/json",
         403},
        {"a form's body",
         {{"Origin", origin()}},
         "value=1000",
         "application/x-www-form-urlencoded",
         415},
        {"a body over the limit",
         {{"Origin", origin()}},
         R"({"value": 1000)" + big + "}",
         "application/json",
         413},
        {"another host name (DNS rebinding)",
         {{"Origin", "http://evil.example:80"}, {"Host", "evil.example:80"}},
         R"({"value": 1000})",
         "application/json",
         421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = client().Post("/api/entity/left_servo", c.headers, c.body, c.content_type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
    }
    // A header line over the limit is not read at all.
    auto res = client().Get("/api/board", {{"X-Filler", std::string(9000, 'x')}});
    // Both outcomes count: the server may answer 400, or close the connection so that the client
    // gets no response at all.
    EXPECT_TRUE(!res || res->status == 400);
    // GET changes nothing: a servo moves only by POST.
    auto get = client().Get("/api/entity/left_servo?value=1000");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);
    // Covers the whole test: none of the requests above, POST or GET, has moved a servo.
    EXPECT_TRUE(board_.writes_of(kServoWrite).empty());
}

// Three commands for one servo, with the first still under way when the other two arrive. Only one
// of those two may reach the board; the other has to be answered 409. Which one wins is left to
// the threads, so the checks accept either.
TEST_F(WebHttp, AQueuedCommandThatANewerValueReplacesIsAnswered409) {
    std::ofstream(file("slow.toml")) << R"([[board]]
name = "robot1"
device = ")" << board_.path() << R"("
timeout = 10000

[[board.entity]]
name = "arm"
kind = "servo"
pin = 0
interval = 60000
)";
    ASSERT_NO_FATAL_FAILURE(start_web({"-c", file("slow.toml")}));
    // Each reply now takes a second: the first command is on the wire (and
    // its read-back after it) while the next two wait, and whichever comes
    // second of those takes the other's place.
    board_.emulator().set_reply_delay(std::chrono::seconds(1));
    struct Answer {
        // Stays -1 if the request gets no response, which matches none of the statuses expected
        // below.
        int status = -1;
        json body;
    };
    Answer answers[3];
    // Runs on three threads at once. Each writes only its own element of answers, and the main
    // thread reads them after join(), so no lock is needed.
    const auto post = [&](int i, unsigned value) {
        auto res = command("arm", R"({"value": )" + std::to_string(value) + "}");
        if (res) answers[i] = {res->status, json::parse(res->body)};
    };
    std::thread first(post, 0, 1000);
    // The second and third may start only when the first write has reached the board; before that
    // the first could itself be the one that is replaced. The result is kept and not asserted
    // here, because leaving the test with threads not yet joined would end the whole process.
    const bool on_the_wire = board_.wait_for_writes(kServoWrite, 1);
    std::thread second(post, 1, 1100);
    std::thread third(post, 2, 1200);
    for (auto* thread : {&first, &second, &third}) thread->join();
    ASSERT_TRUE(on_the_wire);

    EXPECT_EQ(answers[0].status, 200) << answers[0].body;
    // Compared as a multiset, so that 200 and 409 match in either order.
    ASSERT_EQ((std::multiset<int>{answers[1].status, answers[2].status}),
              (std::multiset<int>{200, 409}))
        << answers[1].body << answers[2].body;
    const Answer& kept = answers[1].status == 200 ? answers[1] : answers[2];
    const Answer& replaced = answers[1].status == 200 ? answers[2] : answers[1];
    EXPECT_EQ(replaced.body["error"], "a newer value replaced it before it was written");
    const auto servo = board_.writes_of(kServoWrite);
    ASSERT_EQ(servo.size(), 2U) << "the replaced value never reaches the board";
    // The expected bytes come from the answer that won: 1100 gives 0, 76, 4 and 1200 gives 0, 176,
    // 4.
    const unsigned value = kept.body["commanded"].get<unsigned>();
    EXPECT_EQ(servo[1].payload, (sim::Bytes{0, static_cast<std::uint8_t>(value & 0xFF),
                                            static_cast<std::uint8_t>(value >> 8)}));
}

TEST_F(WebHttp, CommandIsRefusedWhileTheBoardIsOfflineAndNothingIsKept) {
    ASSERT_NO_FATAL_FAILURE(start_web());
    board_.unplug();
    // Without this wait the command could arrive while the server still takes the board for
    // online, and the 503 would not be certain.
    ASSERT_TRUE(wait_online(false)) << web_->log();
    auto res = command("left_servo", R"({"value": 1000})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body)["error"],
              "the board is offline; the command is not kept for later");
    auto board = board_json();
    // Entity 2 is the distance in the built-in board's order, which reads 300 while the board is
    // online.
    EXPECT_EQ(board["entities"][2]["value"], nullptr) << "no stale reading while offline";

    board_.plug_in();
    ASSERT_TRUE(wait_online(true)) << web_->log();
    // The refused command never reaches the board that comes back: the
    // first servo write there is the next command's.
    auto next = command("left_servo", R"({"value": 2000})");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    const auto servo = board_.writes_of(kServoWrite);
    // One write, and its value is 2000, not 1000. Had the refused command been kept, there would
    // be a second write or the other value; the two values differ so that they can be told apart.
    ASSERT_EQ(servo.size(), 1U);
    EXPECT_EQ(servo[0].payload, (sim::Bytes{0, 2000 & 0xFF, 2000 >> 8}));
}

// The same server, with a broker and a bridge between it and the board: a command goes from HTTP
// to MQTT, from there to the bridge, and from the bridge to the emulated board's terminal.
TEST_F(WebHttp, BoardServedByABridgeIsShownThroughTheBroker) {
    Broker broker;
    std::ofstream(file("bridge.toml"))
        << bridge_config(broker.url(), board_.path(), "", "remote = true\n");
    BridgeProcess bridge(kBridge, {"-c", file("bridge.toml")}, file("bridge.log"));
    // The bridge has to have the board online first, since start_web() below waits until the board
    // is seen as online through it.
    ASSERT_TRUE(bridge.wait_for_log("online")) << bridge.log();
    // Read by start_web(), so it must be set before that call. The last part of the path is the
    // board's name.
    device_ = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/robot1";
    ASSERT_NO_FATAL_FAILURE(start_web());
    EXPECT_EQ(board_json()["name"], "robot1");
    auto res = command("left_servo", R"({"value": 2200})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    // Also makes sure that there is a write for back() to return.
    ASSERT_TRUE(board_.wait_for_writes(kServoWrite, 1));
    // 2200 is 0x0898, so after the pin come 152 and 8.
    EXPECT_EQ(board_.writes_of(kServoWrite).back().payload,
              (sim::Bytes{0, 2200 & 0xFF, 2200 >> 8}));
}

// Each case starts a server that has to end by itself, so start_web(), which waits for one that
// serves, is not used.
TEST_F(WebHttp, CommandLineErrorsEndWithStatusTwoAndSayWhat) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // --listen without a value works as a case because the arguments under test come last. 70000
    // is above 65535, the highest port.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "nothing"}, "expected ADDR:PORT"},
        {{"--listen", "127.0.0.1:70000"}, "is not a port"},
        {{"--read-only=1"}, "--read-only takes no value"},
        {{"--cert", "web.crt"}, "--cert and --key go together"},
        {{"-c", file("missing.toml")}, "missing.toml"},
        {{"--name", "no spaces"}, "is not a name"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"-d", board_.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The counter gives each run its own log (usage1.log, usage2.log and so on), so a message
        // from an earlier case cannot satisfy a later one.
        BridgeProcess web(kWeb, args, file("usage" + std::to_string(++run) + ".log"));
        EXPECT_EQ(web.wait(), 2);
        EXPECT_NE(web.log().find(c.message), std::string::npos) << web.log();
    }
}

TEST_F(WebHttp, NonLoopbackListenerNeedsALoginOrReadOnly) {
    {
        // All interfaces, with neither a login nor read-only: the server must refuse to start,
        // with the status for a command line error.
        BridgeProcess web(kWeb, {"-d", board_.path(), "--listen", "0.0.0.0:0"}, file("no.log"));
        EXPECT_EQ(web.wait(), 2);
        EXPECT_NE(web.log().find("needs --password-file or --read-only"), std::string::npos)
            << web.log();
    }
    const std::string secret = "correct horse battery";
    std::ofstream(file("password")) << secret << "\n";
    chmod((file("password")).c_str(), 0600);
    // online is false, because wait_online() sends no password and would see nothing but 401 until
    // its time is up.
    ASSERT_NO_FATAL_FAILURE(
        start_web({"--listen", "0.0.0.0:0", "--password-file", file("password")}, false));
    httplib::Client anonymous = client();
    auto res = anonymous.Get("/api/board");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_NE(res->get_header_value("WWW-Authenticate").find("Basic"), std::string::npos);
    // The secret with one more character must fail too, so a match of the beginning is not enough.
    // The exact one passes although its file ends in a newline, and the user name "anyone" shows
    // that the name is free.
    for (const auto& [password, status] : std::vector<std::pair<std::string, int>>{
             {"wrong", 401}, {secret + "x", 401}, {secret, 200}}) {
        httplib::Client login = client();
        login.set_basic_auth("anyone", password);
        auto page = login.Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, status) << password;
    }
    EXPECT_EQ(web_->log().find(secret), std::string::npos) << "the password is never logged";

    // Read-only: the board is shown, commands are refused.
    web_.reset();
    // The old server was ended first because start_web() creates the new process before it lets go
    // of the one in web_. This time it can wait for the board: read-only needs no login to look at
    // it.
    ASSERT_NO_FATAL_FAILURE(start_web({"--listen", "0.0.0.0:0", "--read-only"}));
    EXPECT_EQ(board_json()["read_only"], true);
    auto refused = command("left_servo", R"({"value": 1000})");
    ASSERT_TRUE(refused);
    // The request has the right Origin and a value in range, so read-only is the only reason for
    // this 403.
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(board_.writes_of(kServoWrite).empty());
}

TEST_F(WebHttp, CertificateAndKeyServeHttpsOnly) {
    const Certificates certificates(dir_, "web");
    // online is false, because wait_online() speaks plain HTTP; the loop below does the same wait
    // over TLS.
    ASSERT_NO_FATAL_FAILURE(
        start_web({"--cert", certificates.cert, "--key", certificates.key}, false));
    httplib::SSLClient tls("127.0.0.1", port());
    // The client trusts the authority made for this test and verifies the server against it, so a
    // server with some other certificate would get no request.
    tls.set_ca_cert_path(certificates.ca.c_str());
    tls.enable_server_certificate_verification(true);
    const auto give_up = std::chrono::steady_clock::now() + hang_bound(1s);
    for (;;) {
        auto board = tls.Get("/api/board");
        // Until the server answers and reports the board online, ask again; the ASSERT after it
        // bounds the loop.
        if (board && json::parse(board->body)["online"] == true) break;
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << web_->log();
        std::this_thread::sleep_for(20ms);
    }
    // The Origin is built here with https, since origin() gives the http form, which is not this
    // server's.
    auto res = tls.Post("/api/entity/left_servo",
                        {{"Origin", "https://127.0.0.1:" + std::to_string(port())}},
                        R"({"value": 1000})", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(board_.writes_of(kServoWrite).size(), 1U);
    // Plain HTTP gets no page.
    auto plain = client().Get("/api/board");
    // No response at all is as good as an error status; only a 200 over plain HTTP would be wrong.
    EXPECT_TRUE(!plain || plain->status != 200);

    // The two files are swapped and the certificate's place holds the authority's key. The options
    // themselves are well formed, so the status is 1 and not the 2 of a command line error.
    BridgeProcess bad(kWeb,
                      {"-d", board_.path(), "--listen", "127.0.0.1:0", "--cert",
                       certificates.ca_key, "--key", certificates.cert},
                      file("bad.log"));
    EXPECT_EQ(bad.wait(), 1);
    EXPECT_NE(bad.log().find("cannot serve HTTPS"), std::string::npos) << bad.log();
}

TEST_F(WebHttp, StreamStartsWithTheCurrentStatesThenEveryChange) {
    ASSERT_NO_FATAL_FAILURE(start_web());
    EventReader reader;
    std::atomic<bool> pressed{false};
    std::thread stream([&] {
        client().Get("/api/events", [&](const char* data, std::size_t size) {
            reader.take(data, size);
            // Seven events make up the start: availability, stats and one state for each of the
            // five entities. Pressing only after them makes the press a change and not part of the
            // first states. One chunk can bring several events, hence >= and the flag that keeps
            // it to a single press.
            if (!pressed && reader.events.size() >= 7) {
                pressed = true;
                board_.emulator().press(22);
            }
            // Returning false cancels the request, which ends the thread. All events are searched,
            // as the one wanted need not be the last of its chunk.
            for (const json& event : reader.events) {
                if (event["type"] == "state" && event["entity"] == "left_bumper" &&
                    event["value"] == "ON")
                    return false;
            }
            return true;
        });
    });
    stream.join();
    // The seven of the start and the press. The reader is used from here on only by this thread,
    // after the join.
    ASSERT_GE(reader.events.size(), 8U);
    EXPECT_EQ(reader.events[0]["type"], "availability");
    EXPECT_EQ(reader.events[0]["online"], true);
    EXPECT_EQ(reader.events[1]["type"], "stats");
    std::vector<std::string> first;
    // Events 2 to 6 are the first states, in the order in which the board lists its entities.
    for (std::size_t i = 2; i < 7; ++i) first.push_back(reader.events[i]["entity"]);
    EXPECT_EQ(first, (std::vector<std::string>{"left_bumper", "right_bumper", "distance",
                                               "left_servo", "right_servo"}));
    // seq counts from 1 within the stream and across all types of event: the first has 1, the
    // eighth 8.
    for (std::size_t i = 0; i < reader.events.size(); ++i)
        EXPECT_EQ(reader.events[i]["seq"], i + 1);
    const json& press = reader.events.back();
    EXPECT_EQ(press["kind"], "switch");
    EXPECT_EQ(press["previous"], "OFF");
    EXPECT_EQ(press["presses"], 1);
    EXPECT_TRUE(press["time"].is_number_integer());
}

// Ten readers and one connection that never reads share the event stream. The button is pressed
// until the server cuts the stalled one; then each reader has to hold an unbroken sequence up to
// the last release, and all ten the same changes.
TEST_F(WebHttp, ElevenStreamsGetEveryEventWhileAStalledOneIsDropped) {
    std::ofstream(file("fast.toml")) << R"([[board]]
name = "robot1"
device = ")" << board_.path() << R"("

[[board.entity]]
name = "bumper"
kind = "switch"
pin = 22
interval = 1
debounce = 0
)";
    ASSERT_NO_FATAL_FAILURE(start_web({"-c", file("fast.toml")}));
    // Never read: its small buffers fill, then its queue, then it is cut.
    const int stalled = connect_to(port(), 2048);
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(write(stalled, request.data(), request.size()), static_cast<ssize_t>(request.size()));

    constexpr int kReaders = 10;
    std::vector<EventReader> readers(kReaders);
    std::atomic<int> ready{0};
    // The last press count, once the presses are over: each reader reads
    // until it has seen it.
    std::atomic<int> last{-1};
    std::vector<std::thread> threads;
    for (auto& reader : readers) {
        threads.emplace_back([&] {
            bool counted = false;
            client().Get("/api/events", [&](const char* data, std::size_t size) {
                reader.take(data, size);
                // With a single entity the start is three events: availability, stats and the
                // bumper's state. No press comes before all readers have these, so their lists of
                // states begin alike and can be compared. The flag counts each reader once.
                if (!counted && reader.events.size() >= 3) {
                    counted = true;
                    ++ready;
                }
                // One copy for the whole call, as the main thread may set last in between. While
                // it is -1 the reader just goes on collecting.
                const int target = last;
                if (target < 0 || reader.events.empty()) return true;
                // Only the newest state decides: the reader is done when that is the release after
                // the last press. This runs when data arrives, so a reader that already has that
                // release leaves with the next chunk, whatever it carries.
                for (auto e = reader.events.rbegin(); e != reader.events.rend(); ++e) {
                    if ((*e)["type"] == "state")
                        return !((*e)["presses"] == target && (*e)["value"] == "OFF");
                }
                return true;
            });
        });
    }
    while (ready < kReaders) std::this_thread::sleep_for(5ms);
    // Presses until the stalled stream is cut (its buffers and its queue
    // hold a few hundred events).
    const auto give_up_pressing = std::chrono::steady_clock::now() + hang_bound(20s);
    // A wait of 0 ms only looks at the log. It is looked at once per 50 presses, which take at
    // least 400 ms.
    while (!web_->wait_for_log("events behind", 0ms)) {
        if (std::chrono::steady_clock::now() > give_up_pressing) {
            // No ASSERT here: it would leave the test while the readers' threads are not yet
            // joined.
            ADD_FAILURE() << "the stalled stream was not dropped: " << web_->log();
            break;
        }
        // Each round ends with a release, so the bumper is OFF when the presses are over. The
        // pauses give the server, set to interval 1 and no debounce, time to see both edges.
        for (int i = 0; i < 50; ++i) {
            board_.emulator().press(22);
            std::this_thread::sleep_for(4ms);
            board_.emulator().release(22);
            std::this_thread::sleep_for(4ms);
        }
    }
    // The release has been seen once the board says so.
    json bumper;
    const auto give_up = std::chrono::steady_clock::now() + hang_bound(1s);
    do {
        bumper = board_json()["entities"][0];
    } while (bumper["value"] != "OFF" && std::chrono::steady_clock::now() < give_up);
    // Without an answer the readers end at once (the test fails on ASSERT_GT below).
    last = bumper.is_object() ? bumper["presses"].get<int>() : 0;
    // From here on the readers' lists no longer change and can be read without a lock.
    for (auto& thread : threads) thread.join();

    ASSERT_GT(last, 0);
    for (const EventReader& reader : readers) {
        // Every event, none dropped: seq has no gap, and every reader saw
        // the same changes.
        for (std::size_t i = 0; i < reader.events.size(); ++i)
            ASSERT_EQ(reader.events[i]["seq"], i + 1);
        std::vector<json> states;
        for (const json& e : reader.events) {
            // A pair as a JSON array, such as ["ON", 3], so index 1 below is the press count.
            if (e["type"] == "state") states.push_back({e["value"], e["presses"]});
        }
        std::vector<json> expected;
        for (const json& e : readers[0].events) {
            if (e["type"] == "state") expected.push_back({e["value"], e["presses"]});
        }
        // Time and seq are left out of the comparison; what must agree is the order of values and
        // counts.
        EXPECT_EQ(states, expected);
        EXPECT_EQ(states.back()[1], last.load());
    }
    std::string received;
    // First takes in what was still buffered for this connection, then meets the end that the
    // server has put to it.
    EXPECT_TRUE(read_until_closed(stalled, received)) << "the stalled stream is dropped";
    close(stalled);
    // The stream had really begun before it stalled: its first event is among what was received.
    EXPECT_NE(received.find("id: 1\n"), std::string::npos);
}

// Two ways in which a client could keep the server busy: a connection on which no request ever
// comes, and an event stream that is still open when the server is told to stop.
TEST_F(WebHttp, SigtermEndsWithStreamsOpenAndSilentClientsAreDropped) {
    ASSERT_NO_FATAL_FAILURE(start_web());
    const int silent = connect_to(port());
    std::string nothing;
    EXPECT_TRUE(read_until_closed(silent, nothing)) << "a client that sends nothing is dropped";
    // The server closes without sending a word, not even an error response.
    EXPECT_TRUE(nothing.empty());
    close(silent);

    std::atomic<bool> streaming{false};
    std::thread stream([&] {
        // The handler never cancels, so this request ends only when the server closes the stream.
        client().Get("/api/events", [&](const char*, std::size_t) {
            streaming = true;
            return true;
        });
    });
    while (!streaming) std::this_thread::sleep_for(5ms);
    // Sent only after the stream has brought its first data, so it is surely open at this moment.
    web_->signal(SIGTERM);
    // Status 0: SIGTERM is an orderly end for tarvik-web, and the open stream does not hold it up.
    EXPECT_EQ(web_->wait(), 0) << web_->log();
    stream.join();
}

}  // namespace
}  // namespace tarvik::test
