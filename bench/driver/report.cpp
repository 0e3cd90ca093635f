/*
 * Turns the measured figures into Markdown text, one section for each figure that has entries. A
 * section first builds a Table, where a client without a result gets its reason in place of
 * numbers, and then adds goal lines that compare clients looked up by kind. Such a lookup gives
 * null when there is no usable result, so the comparisons check for that and either say so or are
 * left out. The paced sections also draw on the instant-board runs and on the traces, both of
 * which can be empty.
 */
#include "report.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::bench {
namespace {

// The wire's limit for the benchmark's exchange: a 7-byte request and an
// 8-byte reply, 10 bits per byte at 115200 baud.
constexpr double kWireLimit = 115200.0 / 10 / (7 + 8);

// The attribute makes the compiler check the arguments against the pattern, as for printf. It
// stands on a declaration of its own because GCC does not accept it in this place on a definition.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    // The result holds at most 511 bytes, and vsnprintf cuts off what goes beyond. Keep that in
    // mind when lengthening a pattern or passing in text of open length; longer passages are
    // joined from several pieces with +.
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// 1234567 -> "1,234,567"
std::string grouped(double value) {
    // Rounds to a whole number first, then inserts commas from the right, so that the positions
    // still to come do not shift: 1234567 has 7 digits, giving a comma at 4 and then at 1.
    // Stopping above 0 keeps "123" free of a leading comma. A minus sign would be counted as a
    // digit, so values should not be negative.
    std::string digits = format("%.0f", value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// Slowest and fastest round, e.g. "25,100 - 27,300".
std::string range(const ClientRun& entry, int decimals = 0) {
    // After a single round, as with --quick, both ends are the same run and the cell stays blank.
    if (entry.slowest == entry.fastest) return "";
    if (decimals == 0) return grouped(entry.slowest) + " - " + grouped(entry.fastest);
    return format("%.*f - %.*f", decimals, entry.slowest, decimals, entry.fastest);
}

std::string verdict(bool met) {
    return met ? "**met**" : "**missed**";
}

// Gives null alike for a kind that is not in the list, a client that is unavailable and a run that
// failed, so callers need one check before they use the numbers. The pointer leads into runs and
// is valid only as long as that vector is.
const ClientRun* find(const std::vector<ClientRun>& runs, ClientKind kind) {
    for (const auto& run : runs)
        if (run.client->kind == kind && run.client->available() && run.run.ok) return &run;
    return nullptr;
}

// The cell for a client without a figure, or empty when it has one.
std::string missing_cell(const ClientRun& entry) {
    // Availability comes first because an unavailable client has an empty Run, whose failure text
    // would say nothing. Callers take an empty result to mean that there are numbers to print, so
    // such a client needs a non-empty missing text to get its reason shown.
    if (!entry.client->available()) return entry.client->missing;
    if (!entry.run.ok) return "failed: " + entry.run.failure;
    return "";
}

// Collects rows of cells and renders them as a Markdown table. The constructor sends the header
// through row like any other, and the header being the first row is what brings in the separator
// line. The text ends in a blank line, so that a paragraph after it is not read as another row.
class Table {
  public:
    explicit Table(std::vector<std::string> header) : columns_(header.size()) { row(header); }
    void row(std::vector<std::string> cells) {
        // Brings each row to the header's width: short ones get empty cells, which lets missing
        // pass just two, and cells beyond the width are dropped.
        cells.resize(columns_);
        rows_.push_back(std::move(cells));
        // The size is 1 only right after the header has been stored, so the separator is added
        // once.
        if (rows_.size() == 1) rows_.push_back(std::vector<std::string>(columns_, "---"));
    }
    // A client with no figure: its reason in the first figure column.
    void missing(const std::string& name, const std::string& why) { row({name, why}); }
    std::string text() const {
        std::string out;
        for (const auto& cells : rows_) {
            out += "|";
            for (const auto& cell : cells) out += " " + cell + " |";
            out += "\n";
        }
        return out + "\n";
    }

  private:
    std::size_t columns_;
    std::vector<std::vector<std::string>> rows_;
};

std::string machine_section(const Machine& machine, const std::string& command) {
    // Stays empty if the time cannot be converted. The date is in UTC, so near midnight it can
    // differ from the local one.
    char date[32] = "";
    const time_t now = time(nullptr);
    tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return format(
               "Taken on %s: %s, %ld cores online, %s, built with %s (Release).\n"
               "Reproduce with `%s`.\n\n"
               "Every client is a process of its own talking to the board emulator over a "
               "pseudo-terminal; the emulator runs on a thread of the benchmark driver. "
               "Each exchange is a digitalRead: a 7-byte request and an 8-byte reply.\n\n",
               date, machine.cpu.c_str(), machine.cores, machine.kernel.c_str(),
               machine.compiler.c_str(), command.c_str()) +
           // Other work on the machine slows the clients that sleep most and
           // starves the one that spins: the load says how far to trust a
           // comparison between tables.
           (machine.load.empty()
                ? ""
                : format("Load average as the figures were written (1, 5, 15 minutes): %s; "
                         "above a few, other work shared the machine, and each table's rows "
                         "compare better with each other than with another table's.\n\n",
                         machine.load.c_str()));
}

// The library's two faces, which share one receiver.
constexpr ClientKind kFaces[] = {ClientKind::library, ClientKind::board};

// Figure 1: a row for each entry, then a goal line for each face that has a result, provided that
// the spinning reference has one too.
std::string slow_board_section(const std::vector<ClientRun>& runs) {
    std::string out = "### 1. CPU per exchange while the board takes 20 ms to answer\n\n";
    Table table({"client", "exchanges", "CPU per exchange", "share of a core"});
    for (const auto& entry : runs) {
        // The reason has to be checked before any per-exchange number is taken, since an
        // unavailable or failed run has none that mean anything.
        if (const std::string why = missing_cell(entry); !why.empty()) {
            table.missing(entry.client->name, why);
            continue;
        }
        const Run& run = entry.run;
        table.row({entry.client->name, grouped(static_cast<double>(run.exchanges)),
                   format("%.1f µs", run.client_cpu_per_exchange_us()),
                   format("%.2f %%", run.client_core_share() * 100)});
    }
    out += table.text();
    const ClientRun* reference = find(runs, ClientKind::spinning);
    for (const ClientKind kind : kFaces) {
        const ClientRun* face = find(runs, kind);
        if (face == nullptr || reference == nullptr) continue;
        // Both shares are turned into percent here, and the limits 2 and 90 below are in percent
        // as well. The reference must itself be above 90 %, or it was not really spinning and the
        // comparison proves little: 0.5 % against 99 % is met, 0.5 % against 80 % is missed.
        const double share = face->run.client_core_share() * 100;
        const double ref = reference->run.client_core_share() * 100;
        // The ratio is the reference's CPU over the face's, so 20,000 µs against 100 µs prints as
        // 200 times less. The lower bound of 0.001 µs keeps the division finite when a face's CPU
        // time was measured as 0.
        out += format(
            "Goal: %s under 2 %% of a core, against the spinning reference's "
            "~100 %%: %s (%.2f %% against %.1f %%; %s times less CPU per exchange).\n",
            face->client->name.c_str(), verdict(share < 2 && ref > 90).c_str(), share, ref,
            grouped(reference->run.client_cpu_per_exchange_us() /
                    std::max(face->run.client_cpu_per_exchange_us(), 0.001))
                .c_str());
    }
    return out + "\n";
}

// "1.08 × libserialport; 1.22 × pyserial", and whether rate is ahead of both.
std::string against_libraries(const std::vector<ClientRun>& runs, double rate, bool* ahead) {
    *ahead = true;
    // Each piece begins with "; " because the callers place the whole string right after their own
    // "× the reference".
    std::string against;
    for (const ClientKind kind : {ClientKind::serialport, ClientKind::pyserial}) {
        const ClientRun* other = find(runs, kind);
        // Names a library that has an entry but no usable result. One with no entry at all adds no
        // text, yet still clears ahead below.
        for (const auto& entry : runs)
            if (entry.client->kind == kind && other == nullptr)
                against += format("; %s not measured", entry.client->name.c_str());
        // Being ahead of both cannot be shown without both, so one unmeasured library makes ahead
        // false whatever the other comparison gives.
        if (other == nullptr) {
            *ahead = false;
            continue;
        }
        *ahead = *ahead && rate > other->run.per_second();
        against +=
            format("; %.2f × %s", rate / other->run.per_second(), other->client->name.c_str());
    }
    return against;
}

std::string instant_section(const std::vector<ClientRun>& runs) {
    std::string out =
        "### 2. Exchanges per second with a board that answers at once\n\n"
        "Median of the rounds; the emulator's CPU is its thread's, per exchange, "
        "and how much of the run it was busy.\n\n";
    // May be null; the comparison column is then blank and both rate goals are left out.
    const ClientRun* reference = find(runs, ClientKind::spinning);
    Table table({"client", "exchanges/s", "rounds' range", "vs spinning reference",
                 "client CPU per exchange", "emulator CPU per exchange", "emulator thread busy"});
    double busiest = 0;
    for (const auto& entry : runs) {
        if (const std::string why = missing_cell(entry); !why.empty()) {
            table.missing(entry.client->name, why);
            continue;
        }
        const Run& run = entry.run;
        // CPU time of the emulator's thread over the wall time of the run: 1,200,000 µs in
        // 2,000,000 µs is 0.6, shown as 60 %. A run without wall time counts as 0 instead of
        // dividing by zero.
        const double busy =
            run.run_wall_us > 0 ? static_cast<double>(run.emulator_cpu_us) / run.run_wall_us : 0;
        // The highest share among the rows with a result, which the section's last sentence uses
        // to judge whether the emulator held the clients back.
        busiest = std::max(busiest, busy);
        // The emulator's CPU is divided by exchanges + 1, which stays defined even if no exchange
        // was completed.
        table.row({entry.client->name, grouped(run.per_second()), range(entry),
                   reference != nullptr
                       ? format("%.2f ×", run.per_second() / reference->run.per_second())
                       : "",
                   format("%.1f µs", run.client_cpu_per_exchange_us()),
                   format("%.1f µs", static_cast<double>(run.emulator_cpu_us) /
                                         static_cast<double>(run.exchanges + 1)),
                   format("%.0f %%", busy * 100)});
    }
    out += table.text();

    const ClientRun* library = find(runs, ClientKind::library);
    const ClientRun* board = find(runs, ClientKind::board);
    const ClientRun* bytewise = find(runs, ClientKind::bytewise);
    const ClientRun* floor = find(runs, ClientKind::floor);
    // A client that sleeps while it waits, as the library does to spare the
    // CPU, does no less than one write and one blocking read. Where even
    // that is short of 1.4 × the reference, the machine's wake-ups set the
    // rate, not a client's work: the goal is out of reach for every such
    // client, and what tells is how close the library comes to the minimal
    // client (the libraries, which sleep too, are held by the same floor).
    const double floor_ratio = floor != nullptr && reference != nullptr
                                   ? floor->run.per_second() / reference->run.per_second()
                                   : 0;
    // Words the outcome of a rate goal. A plain verdict is given when the goal is met, when there
    // is no minimal client to judge by, or when that client reaches 1.4 itself. Otherwise the text
    // says how close this client came. Call it only when the reference has a result: without one
    // floor_ratio is 0 and would read as a slow machine.
    auto rate_goal = [&](const ClientRun& client, bool met) {
        if (met || floor == nullptr || floor_ratio >= 1.4) return verdict(met);
        // With the reference at 20,000 exchanges per second and the minimal client at 24,000,
        // floor_ratio is 1.2. A client at 23,500 then makes 97.9 % of the minimal rate and is "at
        // the floor", while one at 22,800 makes 95.0 % and is "short of the floor".
        const double share = client.run.per_second() / floor->run.per_second();
        return format(
            "**out of reach on this machine** for a client that sleeps while it waits: the "
            "minimal client made %.2f × the reference; "
            "this client made %.1f %% of the minimal client's rate, and so is %s",
            floor_ratio, share * 100, share >= 0.97 ? "at the floor" : "short of the floor");
    };
    // The C API has to pass two tests, the ratio to the reference and being ahead of both
    // libraries, so an unmeasured library alone keeps this goal from being met.
    if (library != nullptr && reference != nullptr) {
        const double rate = library->run.per_second();
        const double ratio = rate / reference->run.per_second();
        bool ahead = false;
        const std::string against = against_libraries(runs, rate, &ahead);
        out += format(
            "Goal: the C API at least 1.4 × the spinning reference and ahead of both "
            "libraries: %s (%.2f × the reference%s).\n",
            rate_goal(*library, ratio >= 1.4 && ahead).c_str(), ratio, against.c_str());
    }
    if (board != nullptr && reference != nullptr) {
        const double rate = board->run.per_second();
        const double ratio = rate / reference->run.per_second();
        // Needed as an argument but not used for the verdict: the C++ API's goal is the ratio
        // alone, and the libraries are shown for comparison.
        bool ahead = false;
        const std::string against = against_libraries(runs, rate, &ahead);
        out += format(
            "Goal: the C++ API at least 1.4 × the spinning reference: %s (%.2f × the "
            "reference%s).\n",
            rate_goal(*board, ratio >= 1.4).c_str(), ratio, against.c_str());
    }
    // At 30,000 exchanges per second against 20,000 and 12 µs against 30 µs, this prints 1.50 ×
    // and 40 %. The divisor has the same lower bound as in figure 1.
    if (library != nullptr && bytewise != nullptr) {
        out += format(
            "Before and after: writing a frame in one call and reading in chunks "
            "gives %.2f × the exchanges per second of frames moved one byte per system "
            "call, at %.0f %% of its CPU per exchange.\n",
            library->run.per_second() / bytewise->run.per_second(),
            100 * library->run.client_cpu_per_exchange_us() /
                std::max(bytewise->run.client_cpu_per_exchange_us(), 0.001));
    }
    // Below 90 % the emulator had time to spare even in its busiest run, so the rates can be put
    // down to the clients. From 90 % on the sentence turns cautious. If no row had a result,
    // busiest is still 0.
    out += format("The emulator's thread was at most %.0f %% busy in any of these runs, so %s.\n\n",
                  busiest * 100,
                  busiest < 0.9 ? "it was not what limited them"
                                : "it may have been what limited the fastest of them");
    return out;
}

// The note takes the number's place in the cell, so the reader sees why there is no count.
std::string syscall_cell(const std::optional<SyscallCost>& cost, const std::string& note) {
    if (!cost) return note;
    return format("%.1f", cost->total);
}

// Lists the calls by count, highest first. The count goes first in each pair so that it leads the
// comparison, and sorting through reverse iterators gives descending order. Equal counts fall in
// reverse order of name: read 1, write 1 and ioctl 2 become "ioctl 2.0, write 1.0, read 1.0".
std::string syscall_names(const std::optional<SyscallCost>& cost) {
    if (!cost) return "";
    std::vector<std::pair<double, std::string>> named;
    for (const auto& [name, calls] : cost->by_name) named.emplace_back(calls, name);
    std::sort(named.rbegin(), named.rend());
    std::string out;
    for (const auto& [calls, name] : named)
        out += format("%s%s %.1f", out.empty() ? "" : ", ", name.c_str(), calls);
    return out;
}

// Null when the kind has no entry, its client is unavailable, or figure 4 was not taken and traces
// is empty. Unlike find, this does not check for success: single counts can be absent from a
// trace, so callers still have to test the optional they want.
const TraceResult* find_trace(const std::vector<ClientTrace>& traces, ClientKind kind) {
    for (const auto& entry : traces)
        if (entry.client->kind == kind && entry.client->available()) return &entry.trace;
    return nullptr;
}

// One face's paced goal: CPU per exchange at most twice its own with an
// instant board and at most half libserialport's paced, at an exchange rate
// of at least 99 % of the minimal client's.
std::string paced_goal(const ClientRun& face, const ClientRun* instant, const ClientRun* serialport,
                       const ClientRun* floor) {
    const double cpu = face.run.client_cpu_per_exchange_us();
    std::string parts;
    bool met = true;
    // Adds one condition to the goal and its text to the list in brackets. A comparison that could
    // not be made counts against the goal, and the later parts are still added after a failed one,
    // so the line shows the state of each.
    const auto part = [&](bool known, bool ok, const std::string& text) {
        met = met && known && ok;
        parts += (parts.empty() ? "" : "; ") + text;
    };
    // The instant figure is the same face's own run from figure 2, so taking figure 3 alone ends
    // in this else branch. As an example of the limits, 30 µs against an instant 20 µs is 1.50 ×
    // and passes, but against 50 µs for libserialport it is 0.60 × and the goal as a whole is
    // missed.
    if (instant != nullptr) {
        const double base = instant->run.client_cpu_per_exchange_us();
        part(true, cpu <= 2 * base,
             format("%.1f µs, %.2f × its %.1f µs with an instant board", cpu, cpu / base, base));
    } else {
        part(false, false, "no instant-board figure");
    }
    if (serialport != nullptr) {
        const double theirs = serialport->run.client_cpu_per_exchange_us();
        part(true, cpu <= 0.5 * theirs,
             format("%.2f × libserialport's %.1f µs", cpu / theirs, theirs));
    } else {
        part(false, false, "libserialport not measured");
    }
    if (floor != nullptr) {
        // A rate compared with another client's on the same paced line, so that the wire and the
        // emulator weigh on both sides alike.
        const double share = face.run.per_second() / floor->run.per_second();
        part(true, share >= 0.99, format("%.1f %% of the minimal client's rate", share * 100));
    } else {
        part(false, false, "minimal client not measured");
    }
    return format(
        "Goal: %s paced, CPU per exchange at most 2 × its instant-board figure and at most "
        "half of libserialport's, at least 99 %% of the minimal client's exchange rate: "
        "%s (%s).\n",
        face.client->name.c_str(), verdict(met).c_str(), parts.c_str());
}

// One face's goal on either paced board: at least 98 % of the spinning
// reference's exchange rate, at CPU per exchange at most twice its own with
// an instant board.
std::string against_spinning_goal(const ClientRun& face, const ClientRun* instant,
                                  const ClientRun* reference) {
    // Here a lacking comparison gives "not measured" and no verdict, whereas paced_goal counts it
    // as missed.
    if (instant == nullptr || reference == nullptr) {
        return format(
            "Goal: %s at least 98 %% of the spinning reference's rate at most 2 × its "
            "instant-board CPU: not measured.\n",
            face.client->name.c_str());
    }
    // Both conditions must hold. At 760 exchanges per second against 764 the share is 99.5 %,
    // which passes 98 %, but with 45 µs against 20 µs on the instant board the CPU is 2.25 × and
    // the goal is missed.
    const double share = face.run.per_second() / reference->run.per_second();
    const double cpu = face.run.client_cpu_per_exchange_us();
    const double base = instant->run.client_cpu_per_exchange_us();
    return format(
        "Goal: %s at least 98 %% of the spinning reference's exchanges per second, at most "
        "2 × its instant-board CPU per exchange: %s (%.1f %% of the reference's rate; %.1f µs, "
        "%.2f × its %.1f µs with an instant board).\n",
        face.client->name.c_str(), verdict(share >= 0.98 && cpu <= 2 * base).c_str(), share * 100,
        cpu, cpu / base, base);
}

// Figure 3 (even pacing) and 3b (a board that writes its reply byte by
// byte), each with its traced system calls.
std::string paced_section(const std::vector<ClientRun>& runs, const std::vector<ClientRun>& instant,
                          const std::vector<ClientTrace>& traces, bool trickled) {
    std::string out =
        trickled
            ? format(
                  "### 3b. With a board that writes its reply byte by byte at 115200 baud\n\n"
                  "Each reply byte is written on its own, one byte time after the one before "
                  "went out, as a board's firmware does: the gaps vary with when the board "
                  "runs, and the line runs a little slower than the even pacing of figure 3, "
                  "whose wire limit (%.0f exchanges per second) and columns this table "
                  "shares.\n\n",
                  kWireLimit)
            : format(
                  "### 3. With the emulator pacing at 115200 baud\n\n"
                  "The bytes of a reply arrive one by one, as from a UART. The wire's limit for "
                  "this exchange: 115200 / 10 / (7 + 8) = %.0f exchanges per second. Median of "
                  "the rounds. Wake-ups: the times the client went to sleep and was woken "
                  "(voluntary context switches, from getrusage); system calls: counted as in "
                  "figure 4, paced.\n\n",
                  kWireLimit);
    // The minimal client's run from this same figure, so evenly paced and trickled runs are not
    // mixed. Without it the comparison column is blank.
    const ClientRun* floor = find(runs, ClientKind::floor);
    Table table({"client", "exchanges/s", "rounds' range", "share of the wire's limit",
                 "vs minimal client", "client CPU per exchange", "wake-ups per exchange",
                 "system calls per exchange"});
    for (const auto& entry : runs) {
        if (const std::string why = missing_cell(entry); !why.empty()) {
            table.missing(entry.client->name, why);
            continue;
        }
        const Run& run = entry.run;
        // Looked up by kind, because the traces come from figure 4 and need not be there. When
        // null, the last cell stays blank.
        const TraceResult* trace = find_trace(traces, entry.client->kind);
        // The wire's limit is 768 exchanges per second, so a run at 760 shows as 99.0 %. A
        // negative wake-up figure marks one that was not reported, and must not be printed as a
        // number.
        table.row(
            {entry.client->name, format("%.1f", run.per_second()), range(entry, 1),
             format("%.1f %%", 100 * run.per_second() / kWireLimit),
             floor != nullptr ? format("%.1f %%", 100 * run.per_second() / floor->run.per_second())
                              : "",
             format("%.1f µs", run.client_cpu_per_exchange_us()),
             run.wakeups_per_exchange() >= 0 ? format("%.1f", run.wakeups_per_exchange())
                                             : "not reported",
             trace == nullptr ? ""
             : trickled ? syscall_cell(trace->trickled_syscalls, trace->trickled_syscalls_note)
                        : syscall_cell(trace->paced_syscalls, trace->paced_syscalls_note)});
    }
    out += table.text();
    const ClientRun* serialport = find(runs, ClientKind::serialport);
    // A face without a result gets no goal line. The runs it is compared with are passed on even
    // when null, since the goal functions have their own wording for that.
    for (const ClientKind kind : kFaces)
        if (const ClientRun* face = find(runs, kind); face != nullptr)
            out += paced_goal(*face, find(instant, kind), serialport, floor);
    const ClientRun* library = find(runs, ClientKind::library);
    const ClientRun* reference = find(runs, ClientKind::spinning);
    for (const ClientKind kind : kFaces)
        if (const ClientRun* face = find(runs, kind); face != nullptr)
            out += against_spinning_goal(*face, find(instant, kind), reference);
    // Left out for the trickled board, whose line runs slower than the limit that this goal is
    // measured against.
    if (library != nullptr && reference != nullptr && !trickled) {
        const double share = library->run.per_second() / kWireLimit;
        const double ratio = library->run.per_second() / reference->run.per_second();
        // Both halves must hold: 762 exchanges per second against the reference's 764 is 99.2 % of
        // the limit but 0.997 × the reference, and so a miss.
        out += format(
            "Earlier goal: the C API at least 95 %% of the limit and no slower than the "
            "spinning reference: %s (%.1f %% of the limit; %.3f × the reference). A client "
            "that sleeps until the reply's last byte is there wakes a few microseconds after "
            "one that spins, so the two trade places from run to run by about 1 %%.\n",
            verdict(share >= 0.95 && ratio >= 1.0).c_str(), share * 100, ratio);
    }
    return out + "\n";
}

// Figure 4: the table, the goals on system calls and sleeps, and a note on how the counts were
// made. The trickled counts are not shown here but in the last column of figure 3b.
std::string costs_section(const std::vector<ClientTrace>& traces, SyscallCounter counter) {
    std::string out = "### 4. System calls and instructions per exchange\n\n";
    Table table({"client", "system calls, instant board", "of which", "system calls, paced",
                 "of which", "instructions (user space, instant board)"});
    for (const auto& entry : traces) {
        if (!entry.client->available()) {
            table.missing(entry.client->name, entry.client->missing);
            continue;
        }
        const TraceResult& trace = entry.trace;
        // Each count stands or falls alone, so a row can mix numbers with notes, as for a client
        // in an interpreter, which has system calls but no instruction count.
        table.row({entry.client->name, syscall_cell(trace.syscalls, trace.syscalls_note),
                   syscall_names(trace.syscalls),
                   syscall_cell(trace.paced_syscalls, trace.paced_syscalls_note),
                   syscall_names(trace.paced_syscalls),
                   trace.instructions ? grouped(*trace.instructions) : trace.instructions_note});
    }
    out += table.text();
    if (const TraceResult* library = find_trace(traces, ClientKind::library);
        library != nullptr && library->syscalls) {
        // The count is an average over many exchanges, so the limit of 6 has a margin of 0.05:
        // 6.03, which prints as 6.0, passes.
        out += format(
            "Goal: the C API at most 6 system calls per exchange with an instant board, the "
            "flush that drops input from before each request (ioctl) included: %s "
            "(%.1f).\n\n",
            verdict(library->syscalls->total <= 6.05).c_str(), library->syscalls->total);
    }
    // The receiver sleeps once per paced reply, until the bytes it needs can
    // have arrived; a line clock that misjudges the reply's start sleeps more.
    for (const auto& [kind, name] : {std::pair{ClientKind::library, "the C API"},
                                     std::pair{ClientKind::board, "the C++ API"}}) {
        const TraceResult* trace = find_trace(traces, kind);
        // Without a paced count the goal line is left out, since zero sleeps would otherwise pass
        // for a result.
        if (trace == nullptr || !trace->paced_syscalls) continue;
        const auto& names = trace->paced_syscalls->by_name;
        // A call that was not made has no entry by name, and that counts as 0 sleeps, which meets
        // the goal. Waiting done in other system calls is not part of this number.
        const auto found = names.find("clock_nanosleep");
        const double sleeps = found == names.end() ? 0.0 : found->second;
        out += format("Goal: %s paced, at most one sleep per reply: %s (%.1f clock_nanosleep).\n",
                      name, verdict(sleeps <= 1.05).c_str(), sleeps);
    }
    out += "\n";
    // The wording has to match the counter in use, because strace changes the timing of the client
    // and with it the counts.
    out += counter == SyscallCounter::strace
               ? "System calls from `strace -f -c` (perf's system call tracepoints were not "
                 "available), which slows the client down, so that it finds more of the reply "
                 "already there than at full speed. "
               : "System calls counted by the kernel at full speed (`perf stat -e "
                 "raw_syscalls:sys_enter` and the syscalls:sys_enter_* tracepoints). ";
    // For example, with 100,000 instructions at start-up and 2,000 per exchange, 500 exchanges
    // cost 1,100,000 and 1,500 cost 3,100,000. The difference of 2,000,000 over 1,000 exchanges
    // gives 2,000, free of the start-up.
    out +=
        "Instructions are the client's own, user space, from valgrind's callgrind (the "
        "kernel's work in the system calls is not in them). Each figure is the difference "
        "between a run of N and one of 3N exchanges, divided by 2N, so that start-up "
        "cancels out. The spinning reference's figures count its empty reads while it "
        "waits for the reply, and so depend on how long it waits (under callgrind, longer "
        "in its own time).\n";
    return out;
}

}  // namespace

// Rows take their names through the client pointers in the figures, so the client list has to be
// alive during this call. The sections follow the order of the figures' numbers.
std::string markdown_report(const Figures& figures, const Machine& machine,
                            const std::string& command) {
    // A run of some figures only (--figures) leaves the others' sections out.
    std::string out = "## Benchmark\n\n" + machine_section(machine, command);
    if (!figures.slow_board.empty()) out += slow_board_section(figures.slow_board);
    if (!figures.instant.empty()) out += instant_section(figures.instant);
    if (!figures.paced.empty())
        out += paced_section(figures.paced, figures.instant, figures.costs, false);
    if (!figures.trickled.empty())
        out += paced_section(figures.trickled, figures.instant, figures.costs, true);
    if (!figures.costs.empty()) out += costs_section(figures.costs, figures.syscall_counter);
    return out;
}

}  // namespace tarvik::bench
