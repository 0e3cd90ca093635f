// A command's own arguments: operands and --options (--name, --name VALUE or
// --name=VALUE) in any order; "--" ends the options.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::tool {

struct OptionSpec {
    const char* name;  // without the leading "--"
    bool takes_value;
};

struct CommandArgs {
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;  // name -> value ("" for a flag)

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
};

// Throws UsageError (with usage) for an unknown option, a missing value, or
// an operand count outside [min_operands, max_operands].
CommandArgs parse_command_args(const std::vector<std::string>& args,
                               std::initializer_list<OptionSpec> specs, std::size_t min_operands,
                               std::size_t max_operands, const std::string& usage);

}  // namespace tarvik::tool
