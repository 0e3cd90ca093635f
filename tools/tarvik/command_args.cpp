#include "command_args.h"

#include "usage_error.h"

namespace tarvik::tool {

std::optional<std::string> CommandArgs::value(const std::string& name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

CommandArgs parse_command_args(const std::vector<std::string>& args,
                               std::initializer_list<OptionSpec> specs, std::size_t min_operands,
                               std::size_t max_operands, const std::string& usage) {
    CommandArgs parsed;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg[1] != '-') throw UsageError("unknown option '" + arg + "'", usage);
        const auto eq = arg.find('=');
        const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs) {
            if (name == s.name) spec = &s;
        }
        if (spec == nullptr) throw UsageError("unknown option '--" + name + "'", usage);
        if (!spec->takes_value) {
            if (eq != std::string::npos)
                throw UsageError("option '--" + name + "' takes no value", usage);
            parsed.options[name] = "";
        } else if (eq != std::string::npos) {
            parsed.options[name] = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            parsed.options[name] = args[++i];
        } else {
            throw UsageError("option '--" + name + "' needs a value", usage);
        }
    }
    if (parsed.operands.size() < min_operands) {
        throw UsageError("missing arguments", usage);
    }
    if (parsed.operands.size() > max_operands) {
        throw UsageError("unexpected argument '" + parsed.operands[max_operands] + "'", usage);
    }
    return parsed;
}

}  // namespace tarvik::tool
