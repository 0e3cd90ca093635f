// A board's availability topic, as the bridge writes it and its clients read it.
#pragma once

#include <string>

namespace tarvik::broker {

inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

enum class Availability { unknown, online, offline };

inline Availability availability_of(const std::string& payload) {
    if (payload == kOnline) return Availability::online;
    if (payload == kOffline) return Availability::offline;
    return Availability::unknown;
}

}  // namespace tarvik::broker
