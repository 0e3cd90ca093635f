// Turns in arrival order: each caller takes a ticket and waits until the
// ones before it are done, so no caller waits behind more than the turn in
// progress and those that arrived before it (a plain mutex lets a thread
// that keeps coming back take it again and again).
#ifndef TARVIK_CORE_TURN_GATE_HPP
#define TARVIK_CORE_TURN_GATE_HPP

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarvik::core {

class TurnGate {
  public:
    // Held for the length of one turn.
    class Turn {
      public:
        explicit Turn(TurnGate& gate) : gate_(&gate) { gate.enter(); }
        ~Turn() {
            if (gate_) gate_->leave();
        }
        Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;

      private:
        TurnGate* gate_;
    };

    Turn take() { return Turn(*this); }

    // Callers waiting for their turn (the one in progress not counted).
    std::uint64_t waiting() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_ - serving_ - (busy_ ? 1 : 0);
    }

  private:
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t ticket = next_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
        busy_ = true;
    }
    void leave() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
            ++serving_;
        }
        turn_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable turn_;
    bool busy_ = false;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace tarvik::core

#endif
