// stats: N exchanges as fast as the board answers, then the link-health
// counters and the exchange rate. Progress on standard error on a terminal.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "command_args.h"
#include "commands.h"
#include "interrupt.h"
#include "numbers.h"
#include "readings.h"
#include "sample_counts.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

// Takes one reading over and over without pause, sorting each outcome into SampleCounts, until the
// count is reached or Ctrl-C is pressed. The arguments are parsed before the board is opened, so a
// mistake in them sends nothing. The results are built twice side by side, as plain text and as a
// Record, with the link's own counters merged in after the loop. One good reply is enough for
// status 0.
constexpr unsigned kDefaultCount = 100;
constexpr unsigned kMaxCount = 1000000000;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Keeps a key from entering the record twice when the link's counters follow those of
// SampleCounts.
bool has_field(const Record& record, const char* key) {
    return std::any_of(record.begin(), record.end(),
                       [&](const Field& field) { return field.key == key; });
}

}  // namespace

int run_stats(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("stats");
    const CommandArgs parsed =
        parse_command_args(args, {{"count", true}, {"raw", false}}, 0, 2, usage);
    const std::uint64_t count =
        parsed.has("count") ? parse_in_range(*parsed.value("count"), 1, kMaxCount, "--count", usage)
                            : kDefaultCount;
    std::vector<std::string> tokens = parsed.operands;
    // The option parser has taken --raw out, but parse_readings wants it among the tokens after
    // the reading: both "--raw read 22" and "read 22 --raw" become read, 22, --raw.
    if (parsed.has("raw")) tokens.push_back("--raw");
    std::vector<Reading> readings = parse_readings(tokens, 0, usage);
    if (readings.size() > 1) throw UsageError("stats takes one READING", usage);
    const Reading reading = readings.empty() ? Reading{} : readings[0];

    // Declared before the board so that it is destroyed after it: the board holds a hook obtained
    // from it.
    InterruptScope interrupt;
    tarvik::Board board = context.open_board();
    board.set_wait_hook(interrupt.wait_hook());
    const bool progress = isatty(STDERR_FILENO) != 0;

    SampleCounts counts;
    const auto start = std::chrono::steady_clock::now();
    auto last_progress = start;
    try {
        for (std::uint64_t i = 0; i < count && !interrupt.interrupted(); ++i) {
            counts.count([&] { take_reading(board, reading); });
            const auto now = std::chrono::steady_clock::now();
            // last_progress begins at start, so a run shorter than 100 ms prints no progress.
            if (progress && now - last_progress >= kProgressEvery) {
                std::fprintf(stderr, "\r\033[Kstats: %llu/%llu exchanges",
                             static_cast<unsigned long long>(counts.exchanges),
                             static_cast<unsigned long long>(count));
                last_progress = now;
            }
        }
    } catch (const tarvik::CancelledError&) {
        // Ctrl-C: report what was done.
    }
    // Taken before the terminal and the link's counters are dealt with, so it covers the loop
    // alone.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    if (progress) std::fprintf(stderr, "\r\033[K");

    const tarvik::Stats link = board.stats();
    const double seconds = static_cast<double>(elapsed.count()) / 1e6;
    // Without a good reply there is no exchange rate to speak of: a rate of
    // timeouts would read as a working link.
    const bool any_good = counts.good > 0;
    // Failed exchanges count towards the rate too: 100 exchanges in 250000 us are 0.25 s and 400.0
    // exchanges/s. A run too short to measure gives 0 instead of a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(counts.exchanges) / seconds : 0;
    char rate_text[64];
    if (any_good) {
        std::snprintf(rate_text, sizeof rate_text, "%.1f exchanges/s", rate);
    } else {
        std::snprintf(rate_text, sizeof rate_text, "none (no good replies)");
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "reading          %s\n"
                  "exchanges        %llu\n"
                  "good replies     %llu\n"
                  "timeouts         %llu\n"
                  "bad checksums    %llu\n"
                  "bad replies      %llu\n",
                  reading.label().c_str(), static_cast<unsigned long long>(counts.exchanges),
                  static_cast<unsigned long long>(counts.good),
                  static_cast<unsigned long long>(counts.timeouts),
                  static_cast<unsigned long long>(counts.bad_checksums),
                  static_cast<unsigned long long>(counts.bad_replies));
    // A copy, since text is overwritten for each further line.
    std::string plain = text;
    Record record{{"command", std::string("stats")}, {"reading", reading.label()}};
    counts.add_fields(record);
    // The link's counters that this command does not count itself.
    for (const tarvik::StatsField& field : tarvik::kStatsFields) {
        if (has_field(record, field.name)) continue;
        const std::uint64_t value = link.*field.member;
        // Sixteen columns and a space line the values up with the block above.
        std::snprintf(text, sizeof text, "%-16s %llu\n", field.label,
                      static_cast<unsigned long long>(value));
        plain += text;
        record.push_back({field.name, number(value)});
    }
    std::snprintf(text, sizeof text,
                  "time             %.3f s\n"
                  "rate             %s",
                  seconds, rate_text);
    plain += text;
    record.push_back({"elapsed_us", number(static_cast<std::uint64_t>(elapsed.count()))});
    // Adding 0.5 before the cast rounds to the nearest whole number: 412.6 becomes 413.
    record.push_back({"rate_per_s", any_good ? number(static_cast<std::uint64_t>(rate + 0.5))
                                             : JsonValue(nullptr)});
    context.output.result(plain, record);
    // The counters are already out by now, so a run that fails still shows them.
    if (any_good) return 0;
    std::fprintf(stderr, "tarvik: no good reply from %s: %s\n", context.options.device.c_str(),
                 counts.summary().c_str());
    return 1;
}

}  // namespace tarvik::tool
