// Just enough JSON for the tests: checks that a line is one valid JSON
// object and gives its top-level fields as their JSON text.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tarvik::test {

// nullopt unless line is exactly one JSON object. Values are given as
// written: numbers and true/false/null as is, strings decoded (simple
// escapes only), arrays and objects as their JSON text.
std::optional<std::map<std::string, std::string>> parse_json_object(const std::string& line);

}  // namespace tarvik::test
