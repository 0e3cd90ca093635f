// What another client sent, as the bridge's messages and log lines quote it:
// never more than a short prefix, so a large payload makes no large message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::mqtt {

inline constexpr std::size_t kQuotedBytes = 64;

// The text, or its first `most` bytes followed by "…" where it is longer.
std::string shortened(std::string_view text, std::size_t most = kQuotedBytes);

}  // namespace tarvik::mqtt
