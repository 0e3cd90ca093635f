#include "json.h"

#include <cstdio>

namespace tarvik::tool {
namespace {

// Length of the valid UTF-8 sequence at text[at], 0 if there is none. The
// second byte's range is what rules out overlong forms, surrogates and code
// points above U+10FFFF.
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_min = 0xA0;  // below: overlong
        if (lead == 0xED) second_max = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_min = 0x90;  // below: overlong
        if (lead == 0xF4) second_max = 0x8F;  // above: beyond U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < second_min || byte(at + 1) > second_max) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void append_escaped_byte(std::string& out, unsigned char c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", c);
    out += escape;
}

// The text in double quotes, with the escapes JSON requires; a byte that
// starts no valid UTF-8 sequence becomes U+FFFD.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            append_escaped_byte(out, c);
        } else if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text, at);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD; the exact bytes go in "<key>_hex"
            } else {
                out.append(text, at, length);
                at += length;
                continue;
            }
        } else {
            out += static_cast<char>(c);
        }
        ++at;
    }
    return out + "\"";
}

// Whether text is strict UTF-8: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF, no sequence cut short.
bool is_utf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string hex_string(const std::string& bytes) {
    std::string out = "\"";
    char digits[4];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        out += digits;
    }
    return out + "\"";
}

}  // namespace

std::string json_object(const Record& record) {
    std::string out = "{";
    const auto add_key = [&](const std::string& key) {
        if (out.size() > 1) out += ',';
        out += json_string(key) + ':';
    };
    for (const Field& field : record) {
        add_key(field.key);
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::uint64_t>) {
                    out += std::to_string(value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    out += json_string(value);
                    if (!is_utf8(value)) {
                        add_key(field.key + "_hex");
                        out += hex_string(value);
                    }
                } else if constexpr (std::is_same_v<T, bool>) {
                    out += value ? "true" : "false";
                } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    out += "null";
                } else {
                    out += '[';
                    for (std::size_t i = 0; i < value.size(); ++i) {
                        if (i > 0) out += ',';
                        out += std::to_string(value[i]);
                    }
                    out += ']';
                }
            },
            field.value);
    }
    return out + "}";
}

}  // namespace tarvik::tool
