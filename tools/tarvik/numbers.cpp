/*
 * Turns a command-line word into a number within inclusive bounds, or throws a UsageError that
 * quotes the word.
 */
#include "numbers.h"

#include "core/numbers.hpp"
#include "usage_error.h"

namespace tarvik::tool {

unsigned parse_in_range(const std::string& text, unsigned min, unsigned max,
                        const std::string& what, const std::string& usage) {
    const auto value = core::parse_number(text);
    if (!value || *value < min || *value > max) {
        throw UsageError(what + " must be " + std::to_string(min) + "-" + std::to_string(max) +
                             ", not '" + text + "'",
                         usage);
    }
    // The value is at most max here, so it fits in unsigned.
    return static_cast<unsigned>(*value);
}

}  // namespace tarvik::tool
