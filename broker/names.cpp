/*
 * Checks names and topic bases byte by byte, without changing them.
 */
#include "names.h"

namespace tarvik::mqtt {

bool is_valid_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        // Explicit ranges keep the result independent of the locale.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_valid_topic_base(const std::string& topic) {
    // A $ is refused only at the front: "$a" fails, "a/$b" passes.
    if (topic.empty() || topic.front() == '/' || topic.back() == '/' || topic.front() == '$')
        return false;
    if (topic.find("//") != std::string::npos) return false;
    for (const char c : topic) {
        // The cast lets UTF-8 bytes from 0x80 up pass where char is signed.
        if (c == '+' || c == '#' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

}  // namespace tarvik::mqtt
