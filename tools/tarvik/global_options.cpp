#include "global_options.h"

#include "numbers.h"
#include "option_scanner.h"
#include "program_cli.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

// The longest bound a person would ask for: a day.
constexpr unsigned kMaxTimeoutMs = 24u * 60 * 60 * 1000;

enum : int { kJson = 256, kTrace };

enum class Taken { no, yes, stop };

bool is_option(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

// Takes the global option at args[at] (and its value, the next argument or
// after "=" or, for a short one, attached) into options. Returns no when
// args[at] is not a global option, stop after -h or -v (the rest does not
// matter then), yes otherwise; advances at past what it took.
Taken take_option(const std::vector<std::string>& args, std::size_t& at, GlobalOptions& options) {
    // The option and what may be its value, alone: whatever follows is not
    // looked at (after the command, it may be the command's).
    std::vector<std::string> window{args[at]};
    if (at + 1 < args.size()) window.push_back(args[at + 1]);
    cli::Arguments argv("tarvik", window);
    cli::OptionScanner scanner(argv.argc(), argv.argv(),
                               {{'d', "device", true},
                                {'t', "timeout", true},
                                {kJson, "json", false},
                                {kTrace, "trace", false},
                                {'h', "help", false},
                                {'v', "version", false}},
                               cli::Operands::stop);
    const cli::Found found = scanner.next();
    using Kind = cli::Found::Kind;
    // -h and -v stand alone: "-hx" is none of ours (a command's, or unknown).
    const bool flag_in_bundle = found.kind == Kind::option &&
                                (found.id == 'h' || found.id == 'v') &&
                                found.argument != found.written && !found.is_long();
    if (found.kind == Kind::unknown || flag_in_bundle) return Taken::no;
    if (found.kind == Kind::missing_value)
        throw UsageError("option '" + found.written + "' needs a value");
    if (found.kind == Kind::unexpected_value)
        throw UsageError("option '" + found.written + "' takes no value");
    at += static_cast<std::size_t>(scanner.first_operand() - 1);
    switch (found.id) {
        case 'd':
            if (found.value.empty()) throw UsageError("--device wants a port or a URL, not ''");
            options.device = found.value;
            return Taken::yes;
        case 't':
            options.timeout = std::chrono::milliseconds(
                parse_in_range(found.value, 0, kMaxTimeoutMs, "--timeout (milliseconds)", ""));
            return Taken::yes;
        case kJson:
            options.json = true;
            return Taken::yes;
        case kTrace:
            options.trace = true;
            return Taken::yes;
        case 'h':
            options.help = true;
            return Taken::stop;
        default:  // 'v'
            options.version = true;
            return Taken::stop;
    }
}

}  // namespace

GlobalOptions parse_global_options(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    GlobalOptions options;
    options.device = program_cli::device_from_environment();
    std::size_t at = 0;
    // Before the command: options only ("--" ends them).
    while (at < args.size() && is_option(args[at])) {
        if (args[at] == "--") {
            ++at;
            break;
        }
        const Taken taken = take_option(args, at, options);
        if (taken == Taken::stop) return options;
        if (taken == Taken::no) throw UsageError("unknown option '" + args[at] + "'");
    }
    if (at == args.size()) return options;
    // After it, the global options too, as far as a "--" (which the command
    // sees): what is not one of them is the command's.
    options.command.push_back(args[at++]);
    bool after_dashes = false;
    while (at < args.size()) {
        if (args[at] == "--") after_dashes = true;
        if (!after_dashes && is_option(args[at])) {
            const Taken taken = take_option(args, at, options);
            if (taken == Taken::stop) return options;
            if (taken == Taken::yes) continue;
        }
        options.command.push_back(args[at++]);
    }
    return options;
}

}  // namespace tarvik::tool
