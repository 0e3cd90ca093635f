/*
 * Fixes the cut point first and then escapes byte by byte, so max_bytes limits the input used:
 * escapes and the final dots can make the result longer.
 */
#include "core/printable_text.hpp"

namespace tarvik::core {

std::string printable_text(const std::string& text, std::size_t max_bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::size_t end = text.size();
    if (end > max_bytes) {
        end = max_bytes;
        // Not in the middle of a UTF-8 sequence: back to its first byte.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    }
    std::string shown;
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact; an escape byte, 0x1b,
        // becomes \x1b.
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xf];
        } else if (byte == '\\') {
            shown += "\\\\";
        } else {
            shown += text[i];
        }
    }
    if (end < text.size()) shown += "...";
    return shown;
}

}  // namespace tarvik::core
