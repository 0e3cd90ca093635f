/*
 * Splits a command's argument vector into operands and named options, and refuses what the
 * command's own table does not allow. parse_command_args numbers the options by their place in the
 * table, runs an OptionScanner over a temporary argv, and turns each finding into a CommandArgs
 * entry or a UsageError. Operands are collected and counted only after the scan, when getopt_long
 * has moved them to the end.
 */
#include "command_args.h"

#include "option_scanner.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

// The scanner's ids of a command's options, which have no letters.
constexpr int kFirstId = 256;

}  // namespace

std::optional<std::string> CommandArgs::value(const std::string& name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

CommandArgs parse_command_args(const std::vector<std::string>& args,
                               std::initializer_list<OptionSpec> specs, std::size_t min_operands,
                               std::size_t max_operands, const std::string& usage) {
    std::vector<cli::OptionSpec> table;
    for (const OptionSpec& spec : specs) {
        // The id is 256 plus the option's index: 256 for the first, 257 for the second.
        table.push_back({kFirstId + static_cast<int>(table.size()), spec.name, spec.takes_value});
    }
    cli::Arguments argv("tarvik", args);
    cli::OptionScanner scanner(argv.argc(), argv.argv(), table, cli::Operands::anywhere);
    CommandArgs parsed;
    for (;;) {
        const cli::Found found = scanner.next();
        using Kind = cli::Found::Kind;
        if (found.kind == Kind::end) break;
        // A letter option is none of a command's: it is named as given.
        const std::string shown = found.is_long() ? found.written : found.argument;
        switch (found.kind) {
            case Kind::unknown:
                throw UsageError("unknown option '" + shown + "'", usage);
            case Kind::unexpected_value:
                throw UsageError("option '" + shown + "' takes no value", usage);
            case Kind::missing_value:
                throw UsageError("option '" + shown + "' needs a value", usage);
            default:
                // Subtracting kFirstId gives the table index back. A repeated option overwrites
                // its earlier value, so the last one wins.
                parsed.options[table[static_cast<std::size_t>(found.id - kFirstId)].name] =
                    found.value;
        }
    }
    // Each operand is copied into a string, because argv's storage ends with this function.
    for (int i = scanner.first_operand(); i < argv.argc(); ++i)
        parsed.operands.emplace_back(argv.argv()[i]);
    if (parsed.operands.size() < min_operands) {
        throw UsageError("missing arguments", usage);
    }
    if (parsed.operands.size() > max_operands) {
        // Names the first surplus operand, which exists because the size exceeds max_operands.
        throw UsageError("unexpected argument '" + parsed.operands[max_operands] + "'", usage);
    }
    return parsed;
}

}  // namespace tarvik::tool
