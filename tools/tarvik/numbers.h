// Numbers on the command line: decimal or 0x-hexadecimal, never negative.
#pragma once

#include <string>

namespace tarvik::tool {

// core::parse_number within [min, max]; otherwise throws UsageError
// "<what> must be <min>-<max>, not '<text>'" with the usage line given.
unsigned parse_in_range(const std::string& text, unsigned min, unsigned max,
                        const std::string& what, const std::string& usage);

}  // namespace tarvik::tool
