// watch: repeats readings and shows them live. On a terminal one line is
// rewritten in place; into a pipe (or with --json) each sample is a line of
// its own. Ctrl-C ends it after the current exchange with a summary.
#include <unistd.h>

#include <cstdio>

#include "commands.h"
#include "interrupt.h"
#include "numbers.h"
#include "readings.h"
#include "sample_counts.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

constexpr unsigned kDefaultIntervalMs = 500;
constexpr unsigned kMaxIntervalMs = 24u * 60 * 60 * 1000;
constexpr unsigned kMaxCount = 1000000000;

struct WatchOptions {
    std::chrono::milliseconds interval{kDefaultIntervalMs};
    std::uint64_t count = 0;  // 0: until stopped
    std::vector<Reading> readings;
};

// Options come first, then the readings (whose own --raw follows them).
WatchOptions parse_watch(const std::vector<std::string>& args, const std::string& usage) {
    WatchOptions options;
    std::size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        std::string name = args[i];
        std::string value;
        const auto eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
        } else if (name == "--interval" || name == "--count") {
            if (i + 1 == args.size())
                throw UsageError("option '" + name + "' needs a value", usage);
            value = args[++i];
        }
        if (name == "--interval") {
            options.interval = std::chrono::milliseconds(
                parse_in_range(value, 1, kMaxIntervalMs, "--interval (milliseconds)", usage));
        } else if (name == "--count") {
            options.count = parse_in_range(value, 1, kMaxCount, "--count", usage);
        } else {
            throw UsageError("unknown option '" + name + "'", usage);
        }
    }
    options.readings = parse_readings(args, i, usage);
    if (options.readings.empty()) throw UsageError("watch wants a READING, e.g. read 22", usage);
    return options;
}

class SampleDisplay {
  public:
    SampleDisplay(const Output& output, bool in_place) : output_(output), in_place_(in_place) {}
    ~SampleDisplay() {
        try {
            finish();
        } catch (const OutputError&) {
            // Already on the way out with an error of its own.
        }
    }

    void show(std::uint64_t sample, std::chrono::milliseconds elapsed, const std::string& line,
              const Record& values) {
        if (output_.json()) {
            Record record{{"sample", number(sample)},
                          {"elapsed_ms", number(static_cast<std::uint64_t>(elapsed.count()))}};
            record.insert(record.end(), values.begin(), values.end());
            output_.result("", record);
        } else if (in_place_) {
            // Back to the line's start and clear it, so a shorter line leaves no residue.
            write_stdout("\r\033[K" + line + "   (" + std::to_string(sample) + ")");
            line_open_ = true;
        } else {
            output_.result(line, {});
        }
    }
    void finish() {
        if (line_open_) {
            line_open_ = false;
            write_stdout("\n");
        }
    }

  private:
    const Output& output_;
    bool in_place_;
    bool line_open_ = false;
};

}  // namespace

int run_watch(const Context& context, const std::vector<std::string>& args) {
    const WatchOptions options = parse_watch(args, usage_line("watch"));
    InterruptScope interrupt;
    tarvik::Board board = context.open_board();
    board.set_wait_hook(interrupt.wait_hook());

    SampleDisplay display(context.output, !context.output.json() && isatty(STDOUT_FILENO));
    SampleCounts counts;
    std::uint64_t samples = 0;
    const auto start = std::chrono::steady_clock::now();
    auto summarise = [&] {
        display.finish();
        if (context.output.json()) {
            Record record{{"summary", true}, {"samples", number(samples)}};
            counts.add_fields(record);
            context.output.result("", record);
        } else {
            std::fprintf(stderr, "watch: %llu samples; %s\n",
                         static_cast<unsigned long long>(samples), counts.summary().c_str());
        }
    };
    try {
        for (std::uint64_t k = 0; options.count == 0 || k < options.count; ++k) {
            // On a fixed schedule, so slow replies do not make the samples drift.
            if (k > 0) interrupt.sleep_until(start + k * options.interval);
            if (interrupt.interrupted()) break;
            std::string line;
            Record values;
            for (const Reading& reading : options.readings) {
                ReadingValue value;
                const std::string failure =
                    counts.count([&] { value = take_reading(board, reading); });
                if (!line.empty()) line += "   ";
                line += reading.label() + " = " +
                        (failure.empty() ? format_value(reading, value) : failure);
                values.push_back(
                    {reading.label(), failure.empty() ? json_value(value) : JsonValue(nullptr)});
            }
            ++samples;
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            display.show(samples, elapsed, line, values);
        }
    } catch (const tarvik::CancelledError&) {
        // Ctrl-C during an exchange: that sample is dropped.
    } catch (const tarvik::Error&) {
        summarise();
        throw;
    }
    summarise();
    return counts.exchanges == 0 || counts.good > 0 ? 0 : 1;
}

}  // namespace tarvik::tool
