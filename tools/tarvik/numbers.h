// Numbers on the command line: decimal or 0x-hexadecimal, never negative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::tool {

// The value of text if it is a whole number in decimal or 0x-hex notation
// (no sign, no blanks) that fits 64 bits.
std::optional<std::uint64_t> parse_unsigned(const std::string& text);

// parse_unsigned within [min, max]; otherwise throws UsageError
// "<what> must be <min>-<max>, not '<text>'" with the usage line given.
unsigned parse_in_range(const std::string& text, unsigned min, unsigned max,
                        const std::string& what, const std::string& usage);

}  // namespace tarvik::tool
