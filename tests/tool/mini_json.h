// Just enough JSON for the tests: checks that a line is one valid JSON
// object and gives its top-level fields as their JSON text. Strict, so that
// what the tool writes is held to what any JSON reader accepts: strings must
// be UTF-8 without overlong forms, surrogates or code points above U+10FFFF,
// a \u escape must not leave half a surrogate pair, numbers follow the JSON
// grammar, and no object names a key twice.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tarvik::test {

// nullopt unless line is exactly one JSON object. Values are given as
// written: numbers and true/false/null as is, strings decoded (as UTF-8),
// arrays and objects as their JSON text.
std::optional<std::map<std::string, std::string>> parse_json_object(const std::string& line);

}  // namespace tarvik::test
