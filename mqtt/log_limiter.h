// Log lines about what other clients send, at a rate a flood cannot raise:
// a few at once, then one a second, each later line saying how many were
// left out before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tarvik::mqtt {

class LogLimiter {
  public:
    // Lines at once, before the rate holds.
    static constexpr unsigned kBurst = 10;
    static constexpr std::chrono::seconds kEach{1};

    // log_event(text), unless the rate is used up (then counted).
    void log(const std::string& text);

  private:
    std::mutex mutex_;
    double tokens_ = kBurst;
    std::chrono::steady_clock::time_point last_{};
    std::uint64_t left_out_ = 0;
};

}  // namespace tarvik::mqtt
