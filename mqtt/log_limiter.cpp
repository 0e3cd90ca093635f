/*
 * A token bucket in front of log_event(): a line costs one token and time gives them back. The
 * count is settled under the mutex, the line written after its release.
 */
#include "log_limiter.h"

#include <algorithm>

#include "log.h"

namespace tarvik::mqtt {

void LogLimiter::log(const std::string& text) {
    std::uint64_t left_out = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (last_ != std::chrono::steady_clock::time_point{}) {
            // With 0.2 tokens left, 0.5 s bring 0.7, still too few for a line.
            tokens_ = std::min<double>(
                kBurst, tokens_ + std::chrono::duration<double>(now - last_) / kEach);
        }
        last_ = now;
        if (tokens_ < 1) {
            ++left_out_;
            return;
        }
        tokens_ -= 1;
        left_out = left_out_;
        left_out_ = 0;
    }
    if (left_out == 0) {
        log_event(text);
    } else {
        log_event(text + " (" + std::to_string(left_out) + " such lines left out before it)");
    }
}

}  // namespace tarvik::mqtt
