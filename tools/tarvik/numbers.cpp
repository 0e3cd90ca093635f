#include "numbers.h"

#include "usage_error.h"

namespace tarvik::tool {

std::optional<std::uint64_t> parse_unsigned(const std::string& text) {
    int base = 10;
    std::size_t at = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    if (at == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (UINT64_MAX - digit) / static_cast<unsigned>(base)) return std::nullopt;
        value = value * static_cast<unsigned>(base) + digit;
    }
    return value;
}

unsigned parse_in_range(const std::string& text, unsigned min, unsigned max,
                        const std::string& what, const std::string& usage) {
    const auto value = parse_unsigned(text);
    if (!value || *value < min || *value > max) {
        throw UsageError(what + " must be " + std::to_string(min) + "-" + std::to_string(max) +
                             ", not '" + text + "'",
                         usage);
    }
    return static_cast<unsigned>(*value);
}

}  // namespace tarvik::tool
