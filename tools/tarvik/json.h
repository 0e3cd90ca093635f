// One flat JSON object per result, written on one line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvik::tool {

// A field's value: a number, text, a truth value, null, or a list of numbers.
using JsonValue =
    std::variant<std::uint64_t, std::string, bool, std::nullptr_t, std::vector<std::uint64_t>>;

struct Field {
    std::string key;
    JsonValue value;
};
using Record = std::vector<Field>;

// The text in double quotes, with the escapes JSON requires; bytes that are
// not valid UTF-8 are written as \u00XX so the line stays valid JSON.
std::string json_string(const std::string& text);

// {"key":value,...} without a newline.
std::string json_object(const Record& record);

}  // namespace tarvik::tool
