#include "json.h"

#include <cstdio>

namespace tarvik::tool {
namespace {

// Length of the valid UTF-8 sequence at text[at], 0 if there is none.
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void append_escaped_byte(std::string& out, unsigned char c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", c);
    out += escape;
}

}  // namespace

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
                append_escaped_byte(out, c);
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

std::string json_object(const Record& record) {
    std::string out = "{";
    for (const Field& field : record) {
        if (out.size() > 1) out += ',';
        out += json_string(field.key) + ':';
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::uint64_t>) {
                    out += std::to_string(value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    out += json_string(value);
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
