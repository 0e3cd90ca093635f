// What a request on a board's exchange topic carries beside its frame, as
// the bridge and its remote clients agree on it, and what the bridge takes.
#pragma once

#include <cstddef>

namespace tarvik::broker {

// The MQTT 5 user property that says how long the request's client still
// waits for the answer: microseconds, in decimal, from when it sent it. The
// bridge starts no request after that.
inline constexpr const char* kTimeoutProperty = "timeout-us";

// The most a request may carry; the bridge runs nothing larger.
inline constexpr std::size_t kMaxCorrelation = 64;    // bytes of correlation data
inline constexpr std::size_t kMaxReplyLevel = 128;    // bytes of the response topic's last level
inline constexpr std::size_t kMaxRequestText = 4096;  // bytes of the request's JSON

}  // namespace tarvik::broker
