/*
 * Reads unsigned 64-bit numbers through one digit loop shared by the decimal and hexadecimal entry
 * points.
 */
#include "core/numbers.hpp"

namespace tarvik::core {
namespace {

std::optional<unsigned> digit_value(char c, unsigned base) {
    // Starting at base makes any character that is no digit fail the check below, as 'a' (10) does
    // in base 10.
    unsigned digit = base;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    if (digit >= base) return std::nullopt;
    return digit;
}

std::optional<std::uint64_t> parse_digits(std::string_view digits, unsigned base) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = digit_value(c, base);
        // Tested before multiplying, since unsigned arithmetic would wrap silently: in base 10,
        // after 1844674407370955161 a 5 still fits and a 6 is refused.
        if (!digit || value > (UINT64_MAX - *digit) / base) return std::nullopt;
        value = value * base + *digit;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // A bare "0x" falls through to decimal and fails at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_digits(text.substr(2), 16);
    return parse_digits(text, 10);
}

std::optional<std::uint64_t> parse_number_at_most(std::string_view text, std::uint64_t max) {
    const auto value = parse_number(text);
    if (!value || *value > max) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    return parse_digits(text, 10);
}

}  // namespace tarvik::core
