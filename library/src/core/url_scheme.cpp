// The scheme of a board's name given as a URL.
#include <cctype>

#include "core/board_link.hpp"

namespace tarvik::core {

std::string scheme_of(const std::string& device) {
    // A URL scheme: a letter, then letters, digits, '+', '-' or '.', then "://".
    const auto end = device.find("://");
    if (end == std::string::npos || end == 0) return {};
    if (!std::isalpha(static_cast<unsigned char>(device[0]))) return {};
    for (std::size_t i = 1; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(device[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return device.substr(0, end);
}

}  // namespace tarvik::core
