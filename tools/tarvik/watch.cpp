// watch: the readings on a tarvik::Watcher, shown live. Without --changes
// each interval gives a sample line of every reading's latest value (on a
// terminal one line is rewritten in place); --changes prints a line per
// change with its time; --json an object per event, with its sequence
// numbers. Ctrl-C ends it, cutting short the exchange in progress, with a
// summary; a watch in which no exchange succeeded fails.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include <tarvik/watcher.hpp>

#include "commands.h"
#include "interrupt.h"
#include "numbers.h"
#include "option_scanner.h"
#include "readings.h"
#include "sample_counts.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Follows several pin readings at once. parse_watch turns the arguments into options and a list
// without duplicates; WatchRun registers that list with a Watcher and drains its events until
// Ctrl-C, the count or a final failure. Each event goes through take, which keeps the latest text
// per reading and the failure counts; print_events then prints the event itself, while
// print_samples prints the stored texts on a timer. watched_, options_.readings and the keys of
// state_ share one index, so their order must match. Events left over once the watcher has stopped
// are taken before the summary.
constexpr unsigned kSampleIntervalMs = 500;
// Shorter than for samples, because a change that reverts between two polls goes unseen.
constexpr unsigned kChangesIntervalMs = 20;
constexpr unsigned kMaxIntervalMs = 24u * 60 * 60 * 1000;
constexpr unsigned kMaxDebounceMs = 60u * 60 * 1000;
constexpr unsigned kMaxCount = 1000000000;
// How often a wait looks at Ctrl-C.
constexpr milliseconds kSlice{50};

struct WatchOptions {
    // Empty until --interval is given: the default depends on --changes, which may come later on
    // the command line.
    std::optional<milliseconds> interval;
    milliseconds debounce{0};
    std::uint64_t count = 0;  // samples, or events printed; 0: until stopped
    bool changes = false;
    std::vector<Reading> readings;
};

// Options come first (up to a "--"), then the readings (whose own --raw
// follows them).
WatchOptions parse_watch(const std::vector<std::string>& args, const std::string& usage) {
    // Ids from 256 up cannot be mistaken for the code of a single-letter option.
    enum : int { kInterval = 256, kDebounce, kCount, kChanges };
    WatchOptions options;
    cli::Arguments argv("watch", args);
    cli::OptionScanner scanner(argv.argc(), argv.argv(),
                               {{kInterval, "interval", true},
                                {kDebounce, "debounce", true},
                                {kCount, "count", true},
                                {kChanges, "changes", false}},
                               cli::Operands::stop);
    // Where the readings start, in args.
    std::size_t readings_at = 0;
    for (;;) {
        const cli::Found found = scanner.next();
        using Kind = cli::Found::Kind;
        if (found.kind == Kind::end) {
            // argv has the command name in front, so its indexes are one above those of args: in
            // "--count 5 read 22" the first operand is argv 3 and args 2.
            readings_at = static_cast<std::size_t>(scanner.first_operand() - 1);
            break;
        }
        // A letter after "-" is no option here: the readings start with it.
        if (!found.is_long()) {
            readings_at = static_cast<std::size_t>(scanner.element() - 1);
            break;
        }
        if (found.kind == Kind::missing_value)
            throw UsageError("option '" + found.written + "' needs a value", usage);
        if (found.kind != Kind::option)
            throw UsageError("unknown option '" + found.written + "'", usage);
        switch (found.id) {
            case kInterval:
                options.interval = milliseconds(parse_in_range(found.value, 1, kMaxIntervalMs,
                                                               "--interval (milliseconds)", usage));
                break;
            case kDebounce:
                options.debounce = milliseconds(parse_in_range(found.value, 0, kMaxDebounceMs,
                                                               "--debounce (milliseconds)", usage));
                break;
            case kCount:
                // Zero is refused here, so a count of 0 can only mean that the option was absent.
                options.count = parse_in_range(found.value, 1, kMaxCount, "--count", usage);
                break;
            default:  // kChanges
                options.changes = true;
                break;
        }
    }
    const std::vector<Reading> readings = parse_readings(args, readings_at, usage);
    if (readings.empty()) throw UsageError("watch wants a READING, e.g. read 22", usage);
    for (const Reading& reading : readings) {
        if (!reading.info().takes_pin())
            throw UsageError("watch takes readings of a pin ('" + reading.label() + "' is not one)",
                             usage);
        // A reading named twice is watched (and shown) once.
        auto same = [&](const Reading& r) {
            return r.operation == reading.operation && r.pin == reading.pin;
        };
        // Besides showing twice, a duplicate would stall the samples: index_of finds the first
        // match only, so the second entry would get no state and print_samples would wait for it.
        // The order of first mention is kept: pins 22, 23, 22 give 22, 23.
        if (std::none_of(options.readings.begin(), options.readings.end(), same))
            options.readings.push_back(reading);
    }
    return options;
}

// Shows samples either over one terminal line or as a line each through Output. line_open_ is set
// while the cursor stands on an unfinished line, which finish ends once however often it is
// called.
class SampleDisplay {
  public:
    SampleDisplay(const Output& output, bool in_place) : output_(output), in_place_(in_place) {}
    // Ends an open line when an exception leaves the watch, so that the error message starts on
    // its own line. The catch is needed because an exception escaping a destructor ends the
    // program.
    ~SampleDisplay() {
        try {
            finish();
        } catch (const OutputError&) {
            // Already on the way out with an error of its own.
        }
    }

    void show(std::uint64_t sample, const std::string& line) {
        if (in_place_) {
            // Back to the line's start and clear it, so a shorter line leaves no residue.
            write_stdout("\r\033[K" + line + "   (" + std::to_string(sample) + ")");
            line_open_ = true;
        } else {
            output_.result(line, {});
        }
    }
    void finish() {
        if (line_open_) {
            // Cleared before the write, so that a failed newline is not tried again by the
            // destructor.
            line_open_ = false;
            write_stdout("\n");
        }
    }

  private:
    const Output& output_;
    bool in_place_;
    bool line_open_ = false;
};

const char* kind_name(EventKind kind) {
    return kind == EventKind::initial ? "initial" : kind == EventKind::change ? "change" : "error";
}

// "12.345": seconds since the watch began.
std::string stamp(Clock::duration since) {
    const auto ms = std::chrono::duration_cast<milliseconds>(since).count();
    char text[32];
    // The padding keeps leading zeros of the fraction: 5007 ms gives 5.007.
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

// One watch from start to summary. It keeps references to the context, options, board and
// interrupt scope, which must all outlive it.
class WatchRun {
  public:
    WatchRun(const Context& context, const WatchOptions& options, tarvik::Board& board,
             const InterruptScope& interrupt)
        : context_(context),
          options_(options),
          board_(board),
          interrupt_(interrupt),
          watcher_(board),
          display_(context.output,
                   !context.output.json() && !options.changes && isatty(STDOUT_FILENO)) {
        const milliseconds interval = options.interval.value_or(
            milliseconds(options.changes ? kChangesIntervalMs : kSampleIntervalMs));
        for (const Reading& reading : options.readings) {
            // Same order as options_.readings: the position found here is used there too.
            watched_.push_back(tarvik::Reading::of(reading.operation, reading.pin));
            watcher_.add(watched_.back(), {interval, options.debounce, 0});
        }
        interval_ = interval;
    }

    int run() {
        // Taken before the watcher starts, so that events come after it and elapsed_ms, cast to
        // unsigned, does not wrap.
        start_ = Clock::now();
        watcher_.start();
        try {
            if (context_.output.json() || options_.changes)
                print_events();
            else
                print_samples();
        } catch (...) {
            watcher_.stop();
            throw;
        }
        watcher_.stop();
        // What came in as the watch stopped still counts.
        Event ev;
        while (watcher_.next(ev, milliseconds(0))) take(ev);
        summarise();
        // Rethrown only after the summary, so that a watch ended by a lost board still reports
        // what it did.
        if (lost_) std::rethrow_exception(lost_);
        if (good() == 0) {
            std::fprintf(stderr, "tarvik: watch: no exchange with the board on %s succeeded\n",
                         board_.device().c_str());
            return 1;
        }
        return 0;
    }

  private:
    // printed_ counts samples in one mode and events in the other, so the same test serves both
    // loops.
    bool over() const {
        return interrupt_.interrupted() || lost_ ||
               (options_.count != 0 && printed_ >= options_.count);
    }

    void print_events() {
        Event ev;
        while (!over()) {
            // Waiting in slices brings the loop back to over() at least every 50 ms, even when no
            // reading changes.
            if (!watcher_.next(ev, kSlice)) continue;
            // Must come before print_event, which reads an error's text from state_.
            take(ev);
            // A first value is no change: it is neither printed nor counted towards --count. Plain
            // --json does print it.
            if (options_.changes && ev.kind == EventKind::initial) continue;
            // A cancelled exchange is the effect of Ctrl-C, not a failure of the board.
            if (ev.kind == EventKind::error && ev.error && cancelled(ev.error)) continue;
            print_event(ev);
        }
    }

    void print_samples() {
        Event ev;
        // The first line once every reading has a value (or a failure).
        while (!over() && state_.size() < watched_.size()) {
            if (watcher_.next(ev, kSlice)) take(ev);
        }
        // Started only now, so the first sample is shown at once, with the later ones an interval
        // apart.
        Clock::time_point tick = Clock::now();
        while (!over()) {
            if (Clock::now() >= tick) {
                ++printed_;
                display_.show(printed_, sample_line());
                // Stepped from the previous tick rather than from now, so delays do not add up: a
                // line printed at 510 ms is still followed by the one due at 1000. After a stall
                // the overdue samples come back to back.
                tick += interval_;
                continue;
            }
            // Rounded up, since 0.4 ms left would otherwise become a zero wait and the loop would
            // spin until the tick.
            const auto left = std::chrono::ceil<milliseconds>(tick - Clock::now());
            if (watcher_.next(ev, std::min(left, kSlice))) take(ev);
        }
        display_.finish();
    }

    // Keeps the event's value (or failure) as its reading's latest, and
    // counts a failure.
    void take(const Event& ev) {
        const std::size_t index = index_of(ev.reading);
        if (ev.kind != EventKind::error) {
            state_[index] = format_value(options_.readings[index], ReadingValue(ev.value));
            return;
        }
        // The end of the watch rather than one failed poll: kept for over() and run(), and left
        // out of the counts.
        if (ev.final) {
            lost_ = ev.error;
            return;
        }
        if (cancelled(ev.error)) return;
        // Rethrowing inside count lets it sort a stored exception as it does one thrown by a live
        // exchange. The text it returns stands as the reading's latest until a value arrives.
        state_[index] = counts_.count([&] { std::rethrow_exception(ev.error); });
    }

    // An exception_ptr does not tell its type, so it is rethrown and caught. It must not be null:
    // rethrowing a null one is undefined.
    static bool cancelled(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const tarvik::CancelledError&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    // Falls back to the first entry, which exists because parse_watch refuses an empty list.
    std::size_t index_of(const tarvik::Reading& reading) const {
        for (std::size_t i = 0; i < watched_.size(); ++i) {
            if (watched_[i] == reading) return i;
        }
        return 0;
    }

    std::string sample_line() const {
        std::string line;
        for (std::size_t i = 0; i < watched_.size(); ++i) {
            if (!line.empty()) line += "   ";
            const auto found = state_.find(i);
            line += options_.readings[i].label() + " = " +
                    (found == state_.end() ? std::string("...") : found->second);
        }
        return line;
    }

    void print_event(const Event& ev) {
        ++printed_;
        const std::size_t index = index_of(ev.reading);
        const Reading& reading = options_.readings[index];
        // take has stored this text already; the event itself carries only the exception.
        const std::string failure = ev.kind == EventKind::error ? state_[index] : "";
        if (context_.output.json()) {
            Record record{
                {"seq", number(ev.seq)},
                {"reading_seq", number(ev.reading_seq)},
                {"elapsed_ms",
                 number(static_cast<std::uint64_t>(
                     std::chrono::duration_cast<milliseconds>(ev.time - start_).count()))},
                {"reading", reading.label()},
                {"kind", kind_name(ev.kind)}};
            if (ev.kind == EventKind::error) {
                record.push_back({"value", JsonValue(nullptr)});
                record.push_back({"error", failure});
            } else {
                record.push_back({"value", number(ev.value)});
                // An initial event has nothing before it, and null cannot be mistaken for a
                // measured 0.
                record.push_back({"previous", ev.kind == EventKind::change ? number(ev.previous)
                                                                           : JsonValue(nullptr)});
            }
            context_.output.result("", record);
            return;
        }
        std::string line = stamp(ev.time - start_) + " " + reading.label();
        if (ev.kind == EventKind::error) {
            line += ": " + failure;
        } else {
            line += " = " + format_value(reading, ReadingValue(ev.value));
            if (ev.kind == EventKind::change)
                line += " (was " + format_value(reading, ReadingValue(ev.previous)) + ")";
        }
        context_.output.result(line, {});
    }

    // Taken from the watcher's own statistics, because polls that find the same value give no
    // change event to count: 50 polls with 2 errors make 48 good ones.
    std::uint64_t good() const {
        std::uint64_t good = 0;
        for (const ReadingStats& r : watcher_.stats().readings) good += r.polls - r.errors;
        return good;
    }

    void summarise() {
        display_.finish();
        // counts_ holds failures only, as take passes it nothing else; the copy gets the good
        // replies and the exchanges from the watcher and the board.
        SampleCounts counts = counts_;
        counts.good = good();
        // Every request sent, the one cut short by Ctrl-C too.
        counts.exchanges = board_.stats().exchanges;
        const bool events = context_.output.json() || options_.changes;
        const char* what = events ? "events" : "samples";
        if (context_.output.json()) {
            Record record{{"summary", true}, {what, number(printed_)}};
            counts.add_fields(record);
            record.push_back({"dropped", number(watcher_.stats().dropped)});
            context_.output.result("", record);
        } else {
            // Standard error, so that standard output carries nothing but readings in plain mode.
            std::fprintf(stderr, "watch: %llu %s; %s\n", static_cast<unsigned long long>(printed_),
                         what, counts.summary().c_str());
        }
    }

    const Context& context_;
    const WatchOptions& options_;
    tarvik::Board& board_;
    const InterruptScope& interrupt_;
    Watcher watcher_;
    SampleDisplay display_;
    std::vector<tarvik::Reading> watched_;
    milliseconds interval_{kSampleIntervalMs};
    // Latest text by index in watched_. An entry appears with the first value or failure, so the
    // map's size tells how many readings have been heard from.
    std::map<std::size_t, std::string> state_;
    SampleCounts counts_;
    std::uint64_t printed_ = 0;
    std::exception_ptr lost_;
    Clock::time_point start_;
};

}  // namespace

int run_watch(const Context& context, const std::vector<std::string>& args) {
    const WatchOptions options = parse_watch(args, usage_line("watch"));
    // The order of these declarations matters: the run is destroyed first, then the board it uses,
    // then the scope whose hook the board holds.
    InterruptScope interrupt;
    tarvik::Board board = context.open_board();
    board.set_wait_hook(interrupt.wait_hook());
    WatchRun run(context, options, board, interrupt);
    return run.run();
}

}  // namespace tarvik::tool
