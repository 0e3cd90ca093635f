// watch and stats: repeated exchanges, lines into a pipe, Ctrl-C, summaries.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "child_process.h"
#include "command_codes.h"
#include "mini_json.h"
#include "pty_pair.h"
#include "tool_fixture.h"

// POSIX leaves it to the program to declare environ. It stands outside the namespaces so that it
// names the C library's variable, which is handed to posix_spawn() below.
extern char** environ;

namespace tarvik::test {
namespace {

TEST_F(EmulatedPortTest, WatchIntoAPipeWritesALinePerSampleAndASummary) {
    // A pressed button pulls its pin to 0; the lines below show 0 for pin 22, where an idle pin
    // reads 1.
    emulator->press(22);
    const ToolRun run = tool({"watch", "--count", "3", "--interval", "10", "read", "22", "distance",
                              "16", "analog", "3", "--raw"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string line = "read 22 = 0   distance 16 = 300 mm   analog 3 --raw = 1023";
    // Three equal lines and nothing else: the output is a pipe, so there are no control sequences,
    // and the summary goes to standard error.
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>(3, line));
    EXPECT_EQ(run.err.rfind("watch: 3 samples; ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" 0 timeouts, 0 bad checksums, 0 bad replies\n"), std::string::npos)
        << run.err;
    // Polled on the watcher: each reading at least once, in the order given.
    ASSERT_GE(requests().size(), 3u);
    // Only the first requests are compared, since how many polls fit into three samples depends on
    // timing.
    EXPECT_EQ(requests()[0], frame(0, 13, {22}));
    EXPECT_EQ(requests()[1], frame(0, 20, {16}));
}

TEST_F(EmulatedPortTest, WatchReportsATimeoutAndGoesOn) {
    // One fault spoils the first exchange only; the next one is answered as usual.
    emulator->inject(sim::Fault::no_reply);
    const ToolRun run =
        tool({"--json", "-t", "100", "watch", "--count", "2", "--interval", "10", "read", "22"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    // The timeout is an event and uses up one of the two that --count allows. The first good value
    // is the other, and the summary makes the third line.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const auto timeout = parse_json_object(lines[0]);
    const auto initial = parse_json_object(lines[1]);
    const auto summary = parse_json_object(lines[2]);
    ASSERT_TRUE(timeout && initial && summary) << run.out;
    EXPECT_EQ(timeout->at("kind"), "error");
    EXPECT_EQ(timeout->at("error"), "timeout");
    EXPECT_EQ(initial->at("kind"), "initial");
    EXPECT_EQ(initial->at("value"), "1");
    EXPECT_EQ(summary->at("timeouts"), "1");
}

// A press train on the emulator: each press and release once, with a time
// stamp, and nothing for the level that did not change.
TEST_F(EmulatedPortTest, WatchChangesPrintsALinePerChange) {
    // The train starts after half a second, which leaves the tool time to start and read the idle
    // level 1; otherwise the first change could be missed. Each level holds for 80 ms, well over
    // the 10 ms of debounce and the 5 ms between polls. Two presses with their releases make the
    // four events that end the watch.
    sim::PressTrain train;
    train.start = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    train.width = std::chrono::milliseconds(80);
    train.count = 2;
    train.gap = std::chrono::milliseconds(80);
    emulator->pulse(22, train);
    const ToolRun run = tool({"watch", "--changes", "--count", "4", "--interval", "5", "--debounce",
                              "10", "read", "22", "distance", "16"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> changes;
    for (const std::string& line : lines_of(run.out)) {
        // The time differs from run to run, so it is only checked for a decimal point and then cut
        // off. What follows the first space can be compared exactly.
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        // "12.345 read 22 = 0 (was 1)"
        EXPECT_NE(line.find('.'), std::string::npos) << line;
        EXPECT_LT(line.find('.'), space) << line;
        changes.push_back(line.substr(space + 1));
    }
    // The distance is watched as well but stays the same, so it must not appear.
    EXPECT_EQ(changes, (std::vector<std::string>{"read 22 = 0 (was 1)", "read 22 = 1 (was 0)",
                                                 "read 22 = 0 (was 1)", "read 22 = 1 (was 0)"}));
    EXPECT_EQ(run.err.rfind("watch: 4 events; ", 0), 0u) << run.err;
}

// A silent board: the watch ends with status 1 and says why, whether it
// stops after its count or by Ctrl-C in the middle of an exchange (which
// counts as one).
TEST_F(EmulatedPortTest, AWatchWithoutAGoodExchangeFails) {
    // Far more faults than the first run needs, so that the board is still silent for the second.
    emulator->inject(sim::Fault::no_reply, 1000);
    const ToolRun counted = tool({"-t", "50", "watch", "--count", "1", "read", "22"});
    EXPECT_EQ(counted.status, 1);
    EXPECT_EQ(lines_of(counted.out), std::vector<std::string>{"read 22 = timeout"});
    EXPECT_NE(
        counted.err.find("watch: no exchange with the board on " + pty.slave_path() + " succeeded"),
        std::string::npos)
        << counted.err;

    // The device is taken out of the environment, so -d alone decides which port is used.
    std::vector<std::string> env;
    for (const auto& e : current_environment())
        if (e.rfind("TARVIK_DEVICE=", 0) != 0) env.push_back(e);
    // The first run has already left requests behind, so the wait is for one more than the present
    // count. That puts the signal after the request was sent and while the reply is still awaited.
    const std::size_t before = emulator->request_count();
    // With -t 0 the exchange does not time out by itself: the summary below counts one exchange,
    // but no timeout.
    Process watch({TARVIK_TOOL, "-d", pty.slave_path(), "-t", "0", "watch", "read", "22"}, env);
    ASSERT_TRUE(emulator->wait_for_requests(before + 1, std::chrono::seconds(5)));
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(), 1);
    const auto summary = watch.err_line();
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary,
              "watch: 0 samples; 1 exchanges, 0 good, 0 timeouts, 0 bad checksums, "
              "0 bad replies");
    // The order on standard error is fixed: first the summary, then the reason for the failure.
    const auto failure = watch.err_line();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("no exchange"), std::string::npos) << *failure;
}

// On a terminal the sample line is rewritten in place and ended once.
TEST_F(EmulatedPortTest, WatchOnATerminalUpdatesOneLine) {
    sim::Pty terminal;
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_CLOEXEC closes this
    // descriptor in the child, while the copy made by dup2 as descriptor 1 stays open.
    const int slave = ::open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output becomes the terminal. The summary on standard error goes elsewhere and
    // does not mix with the text compared below.
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    // argv keeps a pointer into this string, so it needs a name and must live until the spawn.
    const std::string device = pty.slave_path();
    const char* argv[] = {TARVIK_TOOL,  "-d", device.c_str(), "watch", "--count", "2",
                          "--interval", "10", "read",         "22",    nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TARVIK_TOOL, &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    // The child is waited for before anything is read. This works because its two short updates
    // fit into the terminal's buffer; a longer run could block here.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(slave);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string shown;
    char chunk[256];
    pollfd ready{terminal.master(), POLLIN, 0};
    // The loop ends after 100 ms of silence, on a hangup with no data left, or when read() gives
    // nothing.
    while (::poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN)) {
        const ssize_t n = ::read(terminal.master(), chunk, sizeof chunk);
        if (n <= 0) break;
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    // Each update goes back to the first column with \r and clears the line with \033[K, so a
    // shorter text leaves no remains. The bare \n at the end shows that the pty does not turn it
    // into \r\n.
    EXPECT_EQ(shown, "\r\033[Kread 22 = 1   (1)\r\033[Kread 22 = 1   (2)\n");
}

// An object per event with its sequence numbers; every key once, also when
// a reading is named twice.
TEST_F(EmulatedPortTest, WatchWithJsonWritesAnObjectPerEventAndForTheSummary) {
    // Pin 23 reads 0 and pin 22 reads 1, so mixed up readings would be noticed.
    emulator->press(23);
    // Also covers the --count=2 spelling and a "--" before the readings.
    const ToolRun run = tool({"--json", "watch", "--count=2", "--interval=10", "--", "read", "22",
                              "read", "23", "read", "22"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    std::vector<std::string> readings;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto event = parse_json_object(lines[i]);
        ASSERT_TRUE(event) << lines[i];
        // seq runs on over all events, while reading_seq counts for each reading apart and is
        // therefore 1 both times. A first value has no predecessor, so previous is null.
        EXPECT_EQ(event->at("seq"), std::to_string(i + 1));
        EXPECT_EQ(event->at("reading_seq"), "1");
        EXPECT_EQ(event->at("kind"), "initial");
        EXPECT_EQ(event->at("previous"), "null");
        readings.push_back(event->at("reading") + " " + event->at("value"));
    }
    // read 22 was named twice but gives one event; a second one would have taken the place of read
    // 23.
    EXPECT_EQ(readings, (std::vector<std::string>{"read 22 1", "read 23 0"}));
    const auto summary = parse_json_object(lines[2]);
    ASSERT_TRUE(summary) << lines[2];
    EXPECT_EQ(summary->at("events"), "2");
    EXPECT_EQ(summary->at("dropped"), "0");
    // The number of polls depends on timing, so it is only required not to be zero.
    EXPECT_NE(summary->at("good"), "0");
}

TEST_F(EmulatedPortTest, CtrlCEndsWatchCleanlyWithASummary) {
    std::vector<std::string> env;
    for (const auto& e : current_environment())
        if (e.rfind("TARVIK_DEVICE=", 0) != 0) env.push_back(e);
    Process watch({TARVIK_TOOL, "-d", pty.slave_path(), "watch", "--interval", "20", "read", "22"},
                  env);
    // Two lines show that the watch repeats, and they make sure that good samples exist before the
    // signal comes.
    ASSERT_EQ(watch.out_line(), "read 22 = 1");
    ASSERT_EQ(watch.out_line(), "read 22 = 1");
    watch.signal(SIGINT);
    // Ending by Ctrl-C is not an error once an exchange has succeeded, unlike in the test with the
    // silent board.
    EXPECT_EQ(watch.wait(), 0);
    const auto summary = watch.err_line();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->rfind("watch: ", 0), 0u) << *summary;
    EXPECT_NE(summary->find(" 0 timeouts"), std::string::npos) << *summary;
}

TEST_F(EmulatedPortTest, StatsRunsTheExchangesAndReportsTheCounters) {
    const ToolRun run = tool({"--json", "stats", "--count", "50", "read", "22"});
    EXPECT_EQ(run.status, 0) << run.err;
    // at(0) throws when there is no output, which fails the test cleanly where [0] would be
    // undefined.
    const auto object = parse_json_object(lines_of(run.out).at(0));
    ASSERT_TRUE(object) << run.out;
    EXPECT_EQ(object->at("reading"), "read 22");
    EXPECT_EQ(object->at("exchanges"), "50");
    EXPECT_EQ(object->at("good"), "50");
    EXPECT_EQ(object->at("timeouts"), "0");
    EXPECT_NE(object->at("rate_per_s"), "0");
    // Unlike watch, stats makes exactly one request per counted exchange, so the number can be
    // compared.
    EXPECT_EQ(requests().size(), 50u);
    EXPECT_EQ(requests().back(), frame(0, code::digital_read, {22}));
}

TEST_F(EmulatedPortTest, StatsCountsBadChecksumsAndPrintsThemPlainly) {
    emulator->inject(sim::Fault::bad_checksum, 2);
    // No reading is named, so stats falls back to id. Two of the five replies are spoiled; the
    // other three are good, which is enough for status 0.
    const ToolRun run = tool({"-t", "200", "stats", "--count", "5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("reading          id\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("exchanges        5\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("bad checksums    2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("exchanges/s"), std::string::npos) << run.out;
}

// Each kind of failed exchange lands in its own counter; with no good reply
// at all there is no rate to show, and stats fails saying why.
TEST_F(EmulatedPortTest, StatsWithoutAGoodReplyFailsAndCountsEachKindApart) {
    // Each way of spoiling covers all three exchanges of a run, so one counter must show 3 and the
    // good replies 0.
    const struct {
        const char* name;
        std::function<void(sim::Emulator&)> spoil;
        const char* counter;  // the line that must count all three
    } cases[] = {
        {"no reply", [](sim::Emulator& e) { e.inject(sim::Fault::no_reply, 3); },
         "timeouts         3\n"},
        {"bad checksum", [](sim::Emulator& e) { e.inject(sim::Fault::bad_checksum, 3); },
         "bad checksums    3\n"},
        // A well-formed frame whose payload is too short for a digital reading.
        {"short reply",
         [](sim::Emulator& e) {
             // The real reply is thrown away. The frame put in its place is the same as the
             // request, with the pin but no level behind it, so its checksum holds and only its
             // payload is wrong.
             e.set_reply_mangler([](sim::Bytes) { return frame(0, 13, {22}); });
         },
         "bad replies      3\n"},
    };
    for (const auto& c : cases) {
        c.spoil(*emulator);
        const ToolRun run = tool({"-t", "100", "stats", "--count", "3", "read", "22"});
        // The emulator is shared by the cases, so both kinds of damage are undone before the next
        // one; a mangler left in place would spoil its counter.
        emulator->clear_faults();
        emulator->set_reply_mangler({});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.out.find(c.counter), std::string::npos) << c.name << ":\n" << run.out;
        EXPECT_NE(run.out.find("good replies     0\n"), std::string::npos) << c.name;
        EXPECT_NE(run.out.find("rate             none (no good replies)"), std::string::npos)
            << c.name << ":\n"
            << run.out;
        EXPECT_EQ(
            run.err.rfind("tarvik: no good reply from " + pty.slave_path() + ": 3 exchanges", 0),
            0u)
            << c.name << ": " << run.err;
        // Exactly one line: the counters belong on standard output, even when stats fails.
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    }
    emulator->inject(sim::Fault::no_reply, 2);
    const ToolRun json = tool({"--json", "-t", "100", "stats", "--count", "2"});
    EXPECT_EQ(json.status, 1);
    const auto object = parse_json_object(lines_of(json.out).at(0));
    ASSERT_TRUE(object) << json.out;
    // With no good reply the rate is a JSON null, which a reader can tell from a measured number.
    EXPECT_EQ(object->at("rate_per_s"), "null");
    EXPECT_EQ(object->at("timeouts"), "2");
}

}  // namespace
}  // namespace tarvik::test
