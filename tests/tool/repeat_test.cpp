// watch and stats: repeated exchanges, lines into a pipe, Ctrl-C, summaries.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "child_process.h"
#include "command_codes.h"
#include "mini_json.h"
#include "pty_pair.h"
#include "tool_fixture.h"

extern char** environ;

namespace tarvik::test {
namespace {

TEST_F(EmulatedPortTest, WatchIntoAPipeWritesALinePerSampleAndASummary) {
    emulator->press(22);
    const ToolRun run = tool({"watch", "--count", "3", "--interval", "10", "read", "22", "distance",
                              "16", "analog", "3", "--raw"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string line = "read 22 = 0   distance 16 = 300 mm   analog 3 --raw = 1023";
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>(3, line));
    EXPECT_EQ(run.err,
              "watch: 3 samples; 9 exchanges, 9 good, 0 timeouts, 0 bad checksums, "
              "0 bad replies\n");
    EXPECT_EQ(requests().size(), 9u);
}

TEST_F(EmulatedPortTest, WatchCountsTimeoutsAndGoesOn) {
    emulator->inject(sim::Fault::no_reply);
    const ToolRun run =
        tool({"-t", "100", "watch", "--count", "2", "--interval", "10", "read", "22"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"read 22 = timeout", "read 22 = 1"}));
    EXPECT_NE(run.err.find("1 timeouts"), std::string::npos) << run.err;
}

// On a terminal the sample line is rewritten in place and ended once.
TEST_F(EmulatedPortTest, WatchOnATerminalUpdatesOneLine) {
    sim::Pty terminal;
    const int slave = ::open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    const std::string device = pty.slave_path();
    const char* argv[] = {TARVIK_TOOL,  "-d", device.c_str(), "watch", "--count", "2",
                          "--interval", "10", "read",         "22",    nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TARVIK_TOOL, &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(slave);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string shown;
    char chunk[256];
    pollfd ready{terminal.master(), POLLIN, 0};
    while (::poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN)) {
        const ssize_t n = ::read(terminal.master(), chunk, sizeof chunk);
        if (n <= 0) break;
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(shown, "\r\033[Kread 22 = 1   (1)\r\033[Kread 22 = 1   (2)\n");
}

TEST_F(EmulatedPortTest, WatchWithJsonWritesAnObjectPerSampleAndForTheSummary) {
    const ToolRun run = tool({"--json", "watch", "--count=2", "--interval=10", "read", "22"});
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto sample = parse_json_object(lines[i]);
        ASSERT_TRUE(sample) << lines[i];
        EXPECT_EQ(sample->at("sample"), std::to_string(i + 1));
        EXPECT_EQ(sample->at("read 22"), "1");
    }
    const auto summary = parse_json_object(lines[2]);
    ASSERT_TRUE(summary) << lines[2];
    EXPECT_EQ(summary->at("samples"), "2");
    EXPECT_EQ(summary->at("good"), "2");
}

TEST_F(EmulatedPortTest, CtrlCEndsWatchCleanlyWithASummary) {
    std::vector<std::string> env;
    for (const auto& e : current_environment())
        if (e.rfind("TARVIK_DEVICE=", 0) != 0) env.push_back(e);
    Process watch({TARVIK_TOOL, "-d", pty.slave_path(), "watch", "--interval", "20", "read", "22"},
                  env);
    ASSERT_EQ(watch.out_line(), "read 22 = 1");
    ASSERT_EQ(watch.out_line(), "read 22 = 1");
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(), 0);
    const auto summary = watch.err_line();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->rfind("watch: ", 0), 0u) << *summary;
    EXPECT_NE(summary->find(" 0 timeouts"), std::string::npos) << *summary;
}

TEST_F(EmulatedPortTest, StatsRunsTheExchangesAndReportsTheCounters) {
    const ToolRun run = tool({"--json", "stats", "--count", "50", "read", "22"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto object = parse_json_object(lines_of(run.out).at(0));
    ASSERT_TRUE(object) << run.out;
    EXPECT_EQ(object->at("reading"), "read 22");
    EXPECT_EQ(object->at("exchanges"), "50");
    EXPECT_EQ(object->at("good"), "50");
    EXPECT_EQ(object->at("timeouts"), "0");
    EXPECT_NE(object->at("rate_per_s"), "0");
    EXPECT_EQ(requests().size(), 50u);
    EXPECT_EQ(requests().back(), frame(0, code::digital_read, {22}));
}

TEST_F(EmulatedPortTest, StatsCountsBadChecksumsAndPrintsThemPlainly) {
    emulator->inject(sim::Fault::bad_checksum, 2);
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
             e.set_reply_mangler([](sim::Bytes) { return frame(0, 13, {22}); });
         },
         "bad replies      3\n"},
    };
    for (const auto& c : cases) {
        c.spoil(*emulator);
        const ToolRun run = tool({"-t", "100", "stats", "--count", "3", "read", "22"});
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
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    }
    emulator->inject(sim::Fault::no_reply, 2);
    const ToolRun json = tool({"--json", "-t", "100", "stats", "--count", "2"});
    EXPECT_EQ(json.status, 1);
    const auto object = parse_json_object(lines_of(json.out).at(0));
    ASSERT_TRUE(object) << json.out;
    EXPECT_EQ(object->at("rate_per_s"), "null");
    EXPECT_EQ(object->at("timeouts"), "2");
}

}  // namespace
}  // namespace tarvik::test
