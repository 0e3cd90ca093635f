// A plausible Tarvik controller board: what it answers to each request.
// Not thread-safe; the Emulator guards it with its own lock.
#ifndef TARVIK_SIM_BOARD_H
#define TARVIK_SIM_BOARD_H

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tarvik/sim/frame.h"

namespace tarvik::sim {

// Presses of a switch on a schedule: `count` presses of `width` each,
// `gap` apart (released in between), the first at `start`. Each press may
// bounce as it begins: `bounces` short releases, `bounce` long each and
// `bounce` apart, inside the press's width.
struct PressTrain {
    std::chrono::steady_clock::time_point start{};
    std::chrono::nanoseconds width{};
    unsigned count = 1;
    std::chrono::nanoseconds gap{};
    unsigned bounces = 0;
    std::chrono::nanoseconds bounce{};

    // Whether the switch is pressed at `at`.
    bool pressed(std::chrono::steady_clock::time_point at) const;
    // The end of the last press.
    std::chrono::steady_clock::time_point end() const;
};

struct Reply {
    std::uint8_t command = 0;
    Bytes payload;
    // Time the board needs before it can answer (the distance sensor's echo).
    std::chrono::nanoseconds busy{0};
};

class Board {
  public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr const char* kDefaultId = "Tarvik Controller Board (emulated) v1.0";
    static constexpr unsigned kServoCentre = 1500;  // position before any servoWrite
    static constexpr int kDistanceLowMm = 200;      // range of the varying distance
    static constexpr int kDistanceHighMm = 1200;

    explicit Board(Time epoch = std::chrono::steady_clock::now());

    // The board's answer to one request received at `now`. Byte results sit
    // at payload[1], 16-bit results at [1] (low) and [2] (high), payload[0]
    // echoes the pin; commands that change the board, and codes the board
    // does not know, echo the request payload. The reply carries the
    // request's address and command.
    Reply answer(const Frame& request, Time now);

    // ---- Knobs ----
    // Cut to 254 bytes (a zero follows it), before a UTF-8 character
    // rather than inside one.
    void set_id(std::string text);
    // Level digitalRead gives for pin; inputs read 1 until pressed.
    // A level set here replaces a press train on the pin.
    void set_input(std::uint8_t pin, std::uint8_t level) {
        inputs_[pin] = level;
        trains_[pin].reset();
    }
    void press(std::uint8_t pin) { set_input(pin, 0); }
    void release(std::uint8_t pin) { set_input(pin, 1); }
    // The pin reads 0 during the train's presses and 1 otherwise (after it
    // too); it replaces any level or train set before.
    void pulse(std::uint8_t pin, const PressTrain& train) {
        inputs_[pin] = 1;
        trains_[pin] = train;
    }
    // The level digitalRead gives for pin at `now`.
    std::uint8_t input(std::uint8_t pin, Time now) const;
    void set_analog(std::uint8_t pin, std::uint16_t value) { analog_[pin] = value; }
    void set_analog_raw(std::uint8_t pin, std::uint16_t value) { analog_raw_[pin] = value; }
    // A fixed distance reading, or (nullopt) one that varies slowly between
    // 200 and 1200 mm, a full swing every 6 s: the default.
    void set_distance(std::optional<std::uint16_t> mm) { distance_ = mm; }
    // Servo speed as servo datasheets give it; 0 makes servos move at once.
    // Default 0.1 s per 60 degrees (500-2500 spans 180 degrees).
    void set_servo_seconds_per_60_degrees(double seconds) { servo_seconds_per_60_ = seconds; }
    // Added to every servo position read back, so tests can tell a read-back value
    // from the value that was sent.
    void set_servo_readback_offset(int offset) { servo_offset_ = offset; }

    // ---- What the host did ----
    std::uint8_t mode(std::uint8_t pin) const { return modes_[pin]; }
    std::uint8_t output(std::uint8_t pin) const { return outputs_[pin]; }
    std::uint8_t analog_output(std::uint8_t pin) const { return analog_outputs_[pin]; }
    unsigned servo_target(std::uint8_t pin) const { return servos_[pin].target; }
    unsigned servo_position(std::uint8_t pin, Time now) const;
    std::uint16_t distance(Time now) const;
    const std::string& id() const { return id_; }

  private:
    // What the board does on an operation, with the request's pin and its
    // byte or 16-bit argument; a reading returns its value, which answer()
    // lays out as the operations table says.
    unsigned act(Operation operation, std::uint8_t pin, unsigned argument, Time now, Reply& reply);

    struct Servo {
        unsigned from = kServoCentre;
        unsigned target = kServoCentre;
        Time since{};
    };

    Time epoch_;
    std::string id_ = kDefaultId;
    std::array<std::uint8_t, 256> modes_{};
    std::array<std::uint8_t, 256> inputs_;
    std::array<std::optional<PressTrain>, 256> trains_{};
    std::array<std::uint8_t, 256> outputs_{};
    std::array<std::uint8_t, 256> analog_outputs_{};
    std::array<std::uint16_t, 256> analog_{};
    std::array<std::uint16_t, 256> analog_raw_{};
    std::array<Servo, 256> servos_{};
    std::optional<std::uint16_t> distance_;
    double servo_seconds_per_60_ = 0.1;
    int servo_offset_ = 0;
};

}  // namespace tarvik::sim

#endif
