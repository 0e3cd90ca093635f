// One flat JSON object per result, written on one line.
//
// JSON text is UTF-8, so text that is not strict UTF-8 (a board's
// identification text may hold any bytes) cannot go out as it is. Such a
// text field keeps its key, with every byte that is not part of a valid
// UTF-8 sequence written as U+FFFD, and gets a field "<key>_hex" beside it
// with all of its bytes in hexadecimal: the readable text, and the exact
// bytes for those who need them. A field without "<key>_hex" is exactly the
// text given.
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

// {"key":value,...} without a newline; see above for text that is not UTF-8.
std::string json_object(const Record& record);

}  // namespace tarvik::tool
