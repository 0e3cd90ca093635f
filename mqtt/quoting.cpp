/*
 * Limits quoted text by bytes; the three-byte ellipsis comes on top of `most`.
 */
#include "quoting.h"

namespace tarvik::mqtt {

std::string shortened(std::string_view text, std::size_t most) {
    if (text.size() <= most) return std::string(text);
    return std::string(text.substr(0, most)) + "\xE2\x80\xA6";
}

}  // namespace tarvik::mqtt
