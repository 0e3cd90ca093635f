// Random board operations and what the emulated board must answer to each:
// the test's own copy of the board state, kept beside the emulator's.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tarvik/sim/emulator.h"

namespace tarvik::test {

enum class OperationKind {
    digital_read,
    read_mode,
    analog_read,
    analog_read_raw,
    servo_read,
    read_distance,
    pin_mode,
    digital_write,
    analog_write,
    servo_write,
};

struct Operation {
    OperationKind kind;
    std::uint8_t pin;
    unsigned value;  // written value (write operations) or the value set on the board
};

// The reply the board sends for an operation, and the operation's result.
struct ExpectedReply {
    std::uint8_t command;
    std::vector<std::uint8_t> payload;
    unsigned result;  // 0 for operations without a result
};

class BoardShadow {
  public:
    explicit BoardShadow(sim::Emulator& emulator);

    // Draws an operation, sets what it reads on the emulated board (input
    // levels, analog values, distance) and notes what it writes.
    Operation draw(std::mt19937& rng);
    ExpectedReply expected(const Operation& op) const;
    // Runs the operation through the library; returns its result (0 for none).
    static unsigned perform(const Operation& op);
    // For a write: "" when the emulated board holds what was written.
    std::string board_mismatch(const Operation& op) const;
    static std::string describe(const Operation& op);

  private:
    sim::Emulator& emulator_;
    std::array<std::uint8_t, 256> inputs_;
    std::array<std::uint8_t, 256> modes_{};
    std::array<std::uint16_t, 256> analog_{};
    std::array<std::uint16_t, 256> analog_raw_{};
    std::array<std::uint16_t, 256> servos_;
};

// "" when the library delivered reply (adr, cm, ln, buffer) and result;
// otherwise what differs.
std::string delivered_mismatch(const ExpectedReply& reply, unsigned result);

// A count from the environment (e.g. to run a soak longer), or fallback.
unsigned long count_from_env(const char* name, unsigned long fallback);

}  // namespace tarvik::test
