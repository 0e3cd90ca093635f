// Ctrl-C (SIGINT) and SIGTERM for the commands that run until stopped: the
// signal only raises a flag, which waits look at, so the command ends its
// current step and prints its summary instead of dying mid-line.
#pragma once

#include <chrono>

#include <tarvik/board.hpp>

namespace tarvik::tool {

class InterruptScope {
  public:
    // Installs the handlers (without SA_RESTART, so a sleep ends at once).
    InterruptScope();
    // Puts the previous handlers back.
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    bool interrupted() const;
    // The signal that came (SIGINT or SIGTERM), 0 if none did.
    int signal_number() const;
    // A wait hook that cancels the board's wait once interrupted.
    tarvik::WaitHook wait_hook() const;
    // Sleeps until `until`, or less if interrupted.
    void sleep_until(std::chrono::steady_clock::time_point until) const;
};

}  // namespace tarvik::tool
