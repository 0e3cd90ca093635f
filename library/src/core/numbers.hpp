// Whole numbers read from text: as people type them, and as the kernel and
// the system's files write them.
#ifndef TARVIK_CORE_NUMBERS_HPP
#define TARVIK_CORE_NUMBERS_HPP

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvik::core {

// Decimal, or hexadecimal after 0x (0X): no sign, no blanks, nothing after
// the digits. nullopt when the text is no such number or it does not fit
// 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text);

// parse_number, and no more than max.
std::optional<std::uint64_t> parse_number_at_most(std::string_view text, std::uint64_t max);

// Decimal digits only, as /proc and files like /etc/passwd hold them: "0x10"
// is not a number there. nullopt as above.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

}  // namespace tarvik::core

#endif
