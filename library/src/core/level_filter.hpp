// What one reading's successive samples mean as events: the first sample is
// the initial level; a new level counts once it has been seen stable for the
// debounce time; min_change ignores small moves of a 16-bit value. Pure
// logic, no I/O and no clock of its own: the caller passes each sample's
// time on the poll schedule.
#ifndef TARVIK_CORE_LEVEL_FILTER_HPP
#define TARVIK_CORE_LEVEL_FILTER_HPP

#include <chrono>

namespace tarvik::core {

class LevelFilter {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome { none, initial, change };

    LevelFilter(std::chrono::microseconds debounce, unsigned min_change)
        : debounce_(debounce), min_change_(min_change) {}

    // Takes one sample. On `change`, previous() is the level reported before
    // and level() the new one.
    Outcome sample(unsigned value, Clock::time_point at) {
        if (!has_level_) {
            has_level_ = true;
            level_ = value;
            return Outcome::initial;
        }
        if (!differs(value, level_)) {
            has_candidate_ = false;  // back to the reported level: a bounce
            return Outcome::none;
        }
        if (!has_candidate_ || differs(value, candidate_)) {
            has_candidate_ = true;
            candidate_ = value;
            since_ = at;
        }
        if (at - since_ < debounce_) return Outcome::none;
        previous_ = level_;
        level_ = value;
        has_candidate_ = false;
        return Outcome::change;
    }

    bool has_level() const { return has_level_; }
    unsigned level() const { return level_; }
    unsigned previous() const { return previous_; }

  private:
    bool differs(unsigned a, unsigned b) const {
        const unsigned distance = a > b ? a - b : b - a;
        return min_change_ <= 1 ? distance != 0 : distance >= min_change_;
    }

    std::chrono::microseconds debounce_;
    unsigned min_change_;
    bool has_level_ = false;
    unsigned level_ = 0;
    unsigned previous_ = 0;
    bool has_candidate_ = false;
    unsigned candidate_ = 0;
    Clock::time_point since_{};
};

}  // namespace tarvik::core

#endif
