/*
 * Runs a client program under perf, strace or callgrind against the emulated board and turns the
 * tracer's summary into a cost per exchange. Both measuring functions go the same way: wrap the
 * client's command in the tracer, run it through traced_run for count and then for three times
 * count exchanges, parse each summary file, and divide the difference by the extra exchanges.
 * Whatever both runs spend alike, such as start-up, drops out. A failure gives nullopt and leaves
 * the reason in note. The caller picks the system call counter beforehand and passes it in.
 */
#include "tracing.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "child_run.h"
#include "emulated_run.h"

namespace tarvik::bench {
namespace {

// Long enough that neither run stops on time rather than on count.
constexpr double kTracedSeconds = 120;

// Reserves a unique file name for a tracer to write to and removes the file at the end of the
// scope, early returns included. It can't be copied, since two owners would unlink the same path.
class TempFile {
  public:
    TempFile() {
        // A writable array, because mkstemp replaces the X's in place.
        char name[] = "/tmp/tarvik-bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            path_ = name;
        }
    }
    ~TempFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    // Empty when no file could be created; the destructor then has nothing to remove.
    std::string path_;
};

// A file that can't be opened reads as empty text, which the parsers below turn into no counts or
// nullopt.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The system calls that perf counts by name; the rest shows as "other".
constexpr const char* kNamedSyscalls[] = {"read",   "write",           "ioctl",
                                          "poll",   "ppoll",           "pselect6",
                                          "select", "clock_nanosleep", "nanosleep"};
constexpr const char* kTotal = "total";

// perf stat -x, lines: "count,unit,event,...", e.g. "144,,raw_syscalls:sys_enter,...".
std::map<std::string, long long> parse_perf_counts(const std::string& text) {
    std::map<std::string, long long> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> field;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) field.push_back(cell);
        // Skips blank lines and comment lines, which have too few cells to hold an event name.
        if (field.size() < 3) continue;
        char* end = nullptr;
        const long long count = std::strtoll(field[0].c_str(), &end, 10);
        // The whole cell must be a number. perf writes "<not counted>" for an event it has no
        // figure for, and that must not pass as a count of 0.
        if (end == field[0].c_str() || *end != '\0') continue;
        const std::string& event = field[2];
        const std::string prefix = "syscalls:sys_enter_";
        if (event == "raw_syscalls:sys_enter") {
            calls[kTotal] = count;
        } else if (event.rfind(prefix, 0) == 0) {
            calls[event.substr(prefix.size())] = count;
        }
    }
    return calls;
}

// strace -c's table: "% time  seconds  usecs/call  calls  [errors]  syscall".
std::map<std::string, long long> parse_strace_summary(const std::string& text) {
    std::map<std::string, long long> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string word; fields >> word;) field.push_back(word);
        // A row has five words, or six when the errors column is filled. The calls are the fourth
        // word either way, but the name moves, so it is taken from the end.
        if (field.size() < 5 || field.size() > 6) continue;
        const std::string& name = field.back();
        // The total row is left out because syscalls_per_exchange adds up the names itself; kept,
        // it would be taken for perf's total.
        if (name == kTotal || name == "syscall") continue;
        char* end = nullptr;
        const long long count = std::strtoll(field[3].c_str(), &end, 10);
        if (end == field[3].c_str() || *end != '\0') continue;
        calls[name] += count;
    }
    return calls;
}

// callgrind's output names the instructions executed on its "summary:" line.
std::optional<long long> parse_callgrind_total(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* key : {"summary:", "totals:"}) {
            if (line.rfind(key, 0) == 0)
                return std::strtoll(line.c_str() + std::strlen(key), nullptr, 10);
        }
    }
    return std::nullopt;
}

// Succeeds only if the run made exactly count exchanges, because the callers divide by the
// difference of the two counts they asked for. note is written on failure only.
bool traced_run(const std::vector<std::string>& command, const ClientProgram& client,
                BoardTiming timing, long long count, std::string& note) {
    // Tracers talk on stderr; a failed run still shows in its status.
    RunRequest request{command, client.environment, timing, count, kTracedSeconds, true};
    const Run run = run_against_emulator(request);
    if (!run.ok) note = run.failure;
    if (run.ok && run.exchanges != count) {
        note = "stopped after " + std::to_string(run.exchanges) + " exchanges";
        return false;
    }
    return run.ok;
}

}  // namespace

// Asks a shell, as "command -v" is built into it. The name becomes part of the command line, so it
// must be a plain program name.
bool have_program(const std::string& name) {
    const ChildResult probe =
        run_child({"sh", "-c", "command -v " + name}, std::chrono::seconds(10), true);
    return probe.started && probe.exit_status == 0;
}

SyscallCounter find_syscall_counter() {
    // perf needs the kernel's syscall tracepoints, which not every machine
    // lets an ordinary user (or a container) see.
    const ChildResult probe =
        run_child({"perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "--", "true"},
                  std::chrono::seconds(20), true);
    if (probe.started && probe.exit_status == 0) return SyscallCounter::perf;
    return have_program("strace") ? SyscallCounter::strace : SyscallCounter::none;
}

std::optional<SyscallCost> syscalls_per_exchange(const ClientProgram& client,
                                                 SyscallCounter counter, BoardTiming timing,
                                                 long long count, std::string& note) {
    if (counter == SyscallCounter::none) {
        note = "neither perf nor strace installed";
        return std::nullopt;
    }
    std::map<std::string, long long> counted[2];
    const long long counts[2] = {count, count * 3};
    for (int i = 0; i < 2; ++i) {
        TempFile summary;
        std::vector<std::string> command;
        if (counter == SyscallCounter::perf) {
            std::string events = "raw_syscalls:sys_enter";
            for (const char* name : kNamedSyscalls)
                events += std::string(",syscalls:sys_enter_") + name;
            // The "--" ends perf's own options, so that those of the client are left to the
            // client.
            command = {"perf", "stat", "-x,", "-o", summary.path(), "-e", events, "--"};
        } else {
            command = {"strace", "-f", "-c", "-o", summary.path()};
        }
        command.insert(command.end(), client.command.begin(), client.command.end());
        if (!traced_run(command, client, timing, counts[i], note)) return std::nullopt;
        const std::string text = read_file(summary.path());
        counted[i] =
            counter == SyscallCounter::perf ? parse_perf_counts(text) : parse_strace_summary(text);
        if (counted[i].empty()) {
            note = "no system call counts";
            return std::nullopt;
        }
    }
    SyscallCost cost;
    const double extra = static_cast<double>(counts[1] - counts[0]);
    double named = 0;
    // With count 1000, 2040 reads in the short run and 6040 in the long one give 4000 / 2000 = 2
    // per exchange; the 40 from starting up are gone. A name that the short run lacks counts as 0
    // there.
    for (const auto& [name, calls] : counted[1]) {
        const auto shorter = counted[0].find(name);
        const long long difference = calls - (shorter == counted[0].end() ? 0 : shorter->second);
        const double per_exchange = difference / extra;
        if (name == kTotal) {
            cost.total = per_exchange;
            continue;
        }
        // Rarer calls are not listed, but still go into named so that they don't turn up under
        // "other".
        if (per_exchange >= 0.05) cost.by_name[name] = per_exchange;
        named += per_exchange;
    }
    if (counter == SyscallCounter::strace) cost.total = named;
    // What perf counted in total beyond the named calls: a total of 5 with 4 named leaves 1 as
    // "other". With strace the two are equal and there is no such entry.
    if (cost.total - named >= 0.05) cost.by_name["other"] = cost.total - named;
    return cost;
}

std::optional<double> instructions_per_exchange(const ClientProgram& client, long long count,
                                                std::string& note) {
    long long totals[2] = {0, 0};
    const long long counts[2] = {count, count * 3};
    for (int i = 0; i < 2; ++i) {
        TempFile profile;
        // valgrind's own messages go to a file of their own, apart from the profile that is
        // parsed.
        TempFile log;
        std::vector<std::string> command = {"valgrind", "--tool=callgrind",
                                            "--callgrind-out-file=" + profile.path(),
                                            "--log-file=" + log.path()};
        command.insert(command.end(), client.command.begin(), client.command.end());
        if (!traced_run(command, client, {}, counts[i], note)) return std::nullopt;
        const auto total = parse_callgrind_total(read_file(profile.path()));
        if (!total) {
            note = "callgrind wrote no summary";
            return std::nullopt;
        }
        totals[i] = *total;
    }
    // For example, 50 million instructions for 1000 exchanges and 90 million for 3000 give 40
    // million / 2000 = 20000 each.
    return static_cast<double>(totals[1] - totals[0]) / static_cast<double>(counts[1] - counts[0]);
}

}  // namespace tarvik::bench
