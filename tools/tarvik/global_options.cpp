#include "global_options.h"

#include "numbers.h"
#include "program_cli.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

// The longest bound a person would ask for: a day.
constexpr unsigned kMaxTimeoutMs = 24u * 60 * 60 * 1000;

enum class Taken { no, yes, stop };

// Takes the global option at args[at] (and its value, the next argument or
// after "=" or, for a short one, attached) into options. Returns no when
// args[at] is not a global option, stop after -h or -v (the rest does not
// matter then), yes otherwise; advances at past what it took.
Taken take_option(const std::vector<std::string>& args, std::size_t& at, GlobalOptions& options) {
    const std::string& arg = args[at];
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0) {
        const auto eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
    } else if (arg.size() > 2 && arg[0] == '-' && (arg[1] == 'd' || arg[1] == 't')) {
        name = arg.substr(0, 2);
        value = arg.substr(2);
        has_value = true;
    }
    const bool device = name == "-d" || name == "--device";
    const bool timeout = name == "-t" || name == "--timeout";
    if (device || timeout) {
        if (!has_value) {
            if (at + 1 == args.size()) throw UsageError("option '" + name + "' needs a value");
            value = args[++at];
        }
        ++at;
        if (device) {
            if (value.empty()) throw UsageError("--device wants a port or a URL, not ''");
            options.device = value;
        } else {
            options.timeout = std::chrono::milliseconds(
                parse_in_range(value, 0, kMaxTimeoutMs, "--timeout (milliseconds)", ""));
        }
        return Taken::yes;
    }
    if (has_value &&
        (name == "--json" || name == "--trace" || name == "--help" || name == "--version")) {
        throw UsageError("option '" + name + "' takes no value");
    }
    if (name == "--json" || name == "--trace") {
        (name == "--json" ? options.json : options.trace) = true;
        ++at;
        return Taken::yes;
    }
    if (name == "-h" || name == "--help") {
        options.help = true;
    } else if (name == "-v" || name == "--version") {
        options.version = true;
    } else {
        return Taken::no;
    }
    ++at;
    return Taken::stop;
}

}  // namespace

GlobalOptions parse_global_options(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    GlobalOptions options;
    options.device = program_cli::device_from_environment();
    std::size_t at = 0;
    // Before the command: options only ("--" ends them).
    while (at < args.size() && args[at].size() > 1 && args[at][0] == '-') {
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
        if (!after_dashes) {
            const Taken taken = take_option(args, at, options);
            if (taken == Taken::stop) return options;
            if (taken == Taken::yes) continue;
        }
        options.command.push_back(args[at++]);
    }
    return options;
}

}  // namespace tarvik::tool
