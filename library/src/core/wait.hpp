// Deadlines and the hook that a long wait reports to.
#ifndef TARVIK_CORE_WAIT_HPP
#define TARVIK_CORE_WAIT_HPP

#include <chrono>
#include <functional>

namespace tarvik::core {

using Clock = std::chrono::steady_clock;

// A point in time by which a wait must end, or none.
class Deadline {
  public:
    static Deadline none() { return Deadline{}; }
    static Deadline at(Clock::time_point when) {
        Deadline d;
        d.bounded_ = true;
        d.at_ = when;
        return d;
    }
    // No bound for a bound of zero.
    static Deadline after(std::chrono::microseconds bound) {
        return bound.count() > 0 ? at(Clock::now() + bound) : none();
    }
    bool bounded() const { return bounded_; }
    Clock::time_point when() const { return at_; }
    bool passed(Clock::time_point now) const { return bounded_ && now >= at_; }

  private:
    bool bounded_ = false;
    Clock::time_point at_{};
};

// Called at least every kHookInterval while a wait lasts, with the time since
// the wait (the exchange) began; returning false cancels the wait.
using WaitHook = std::function<bool(std::chrono::milliseconds waited)>;
inline constexpr std::chrono::milliseconds kHookInterval{100};

// One wait: its bound, whom it reports to, and when it last did.
struct WaitContext {
    explicit WaitContext(Deadline bound, const WaitHook* wait_hook = nullptr)
        : deadline(bound), hook(wait_hook), began(Clock::now()), last_report(began) {}

    Deadline deadline;
    const WaitHook* hook;  // null or empty: nobody to report to
    Clock::time_point began;
    Clock::time_point last_report;

    bool has_hook() const { return hook != nullptr && *hook; }
};

}  // namespace tarvik::core

#endif
