/*
 * Models the board's state and answers one decoded request at a time. answer() looks up the
 * operation, act() reads or changes the pins and servos and returns a number, and answer() shapes
 * that number into the reply payload. Nothing runs in the background: servo positions, press
 * trains and the measured distance are worked out from the time the caller passes in. Nothing here
 * locks, so callers must take turns, as Emulator does with its mutex.
 */
#include "tarvik/sim/board.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvik::sim {
namespace {

// A request byte, 0 where the request is too short to hold it.
std::uint8_t byte_at(const Bytes& bytes, std::size_t i) {
    return i < bytes.size() ? bytes[i] : 0;
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kDistancePeriodSeconds = 6.0;
constexpr double kSpeedOfSoundMmPerSecond = 343000.0;
constexpr double kServoUnitsPer60Degrees = 2000.0 / 3.0;  // 500..2500 is 180 degrees

// Low byte first after the pin: pin 0 with 500 (0x01F4) gives 00 F4 01. Bits above the low 16 are
// dropped.
Bytes with_16bit(std::uint8_t pin, unsigned value) {
    return {pin, static_cast<std::uint8_t>(value & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}

double seconds_between(Board::Time from, Board::Time to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

bool PressTrain::pressed(std::chrono::steady_clock::time_point at) const {
    if (count == 0 || at < start) return false;
    const auto period = width + gap;
    const auto since = at - start;
    // With width 50 ms, gap 100 ms and count 2, 170 ms falls 20 ms into press 1 and is pressed,
    // while 320 ms gives index 2, past the train. The test keeps a zero period from dividing by
    // zero.
    const long index = period.count() > 0 ? static_cast<long>(since / period) : 0;
    if (index >= static_cast<long>(count)) return false;
    const auto into = since - index * period;
    if (into >= width) return false;
    // While it bounces: pressed, released, pressed, ... one bounce each.
    if (bounce.count() > 0 && into < 2 * static_cast<long>(bounces) * bounce)
        return (into / bounce) % 2 == 0;
    // With bounces 2 and bounce 1 ms the pin reads pressed, released, pressed, released for 1 ms
    // each, then pressed until width.
    return true;
}

std::chrono::steady_clock::time_point PressTrain::end() const {
    if (count == 0) return start;
    // The last press has no gap after it: two presses of 50 ms with a gap of 100 ms end at 200 ms,
    // not 300.
    return start + (width + gap) * static_cast<long>(count) - gap;
}

std::uint8_t Board::input(std::uint8_t pin, Time now) const {
    // A train takes precedence over the stored level, even after its last press, when it reads 1
    // (released).
    const std::optional<PressTrain>& train = trains_[pin];
    if (!train) return inputs_[pin];
    return train->pressed(now) ? 0 : 1;
}

Board::Board(Time epoch) : epoch_(epoch) {
    inputs_.fill(1);
    for (auto& servo : servos_) servo.since = epoch;
}

void Board::set_id(std::string text) {
    // One byte is kept back for the 0 that answer() appends to the text.
    std::size_t keep = protocol::kMaxPayload - 1;
    if (text.size() > keep) {
        // Cut before a character, never inside one (UTF-8 continuation
        // bytes are 10xxxxxx).
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        text.resize(keep);
    }
    id_ = std::move(text);
}

unsigned Board::servo_position(std::uint8_t pin, Time now) const {
    const Servo& servo = servos_[pin];
    // A speed setting of zero or less makes moves instant, and the early return also keeps it out
    // of the division below.
    if (servo_seconds_per_60_ <= 0 || servo.from == servo.target) return servo.target;
    const double units_per_second = kServoUnitsPer60Degrees / servo_seconds_per_60_;
    // At 0.2 s per 60 degrees the servo covers about 3333 units a second, so 0.15 s after a move
    // from 500 to 1500 began it stands at 1000. A time before the move began counts as no
    // movement.
    const double moved = std::max(0.0, seconds_between(servo.since, now)) * units_per_second;
    const double span = std::abs(static_cast<double>(servo.target) - servo.from);
    if (moved >= span) return servo.target;
    // moved is below the whole-number span here, so rounding cannot carry the step past the
    // target.
    const auto step = static_cast<unsigned>(std::lround(moved));
    return servo.target > servo.from ? servo.from + step : servo.from - step;
}

std::uint16_t Board::distance(Time now) const {
    if (distance_) return *distance_;
    // Starts at the low end at the epoch, reaches the high end after 3 s and is back at 6 s. A
    // distance that was set replaces this swing.
    const double phase = 2 * kPi * seconds_between(epoch_, now) / kDistancePeriodSeconds;
    const double middle = (kDistanceLowMm + kDistanceHighMm) / 2.0;
    const double swing = (kDistanceHighMm - kDistanceLowMm) / 2.0;
    return static_cast<std::uint16_t>(std::lround(middle - swing * std::cos(phase)));
}

unsigned Board::act(Operation operation, std::uint8_t pin, unsigned argument, Time now,
                    Reply& reply) {
    switch (operation) {
        case Operation::product_id:
            return 0;  // the reply is the identification text
        case Operation::read_mode:
            return modes_[pin];
        case Operation::pin_mode:
            modes_[pin] = static_cast<std::uint8_t>(argument);
            return 0;
        case Operation::digital_read:
            return input(pin, now);
        case Operation::digital_write:
            outputs_[pin] = static_cast<std::uint8_t>(argument);
            return 0;
        case Operation::analog_read:
            return analog_[pin];
        case Operation::analog_read_raw:
            return analog_raw_[pin];
        case Operation::analog_write:
            analog_outputs_[pin] = static_cast<std::uint8_t>(argument);
            return 0;
        case Operation::servo_write: {
            Servo& servo = servos_[pin];
            // Must come before target and since are overwritten: a servo redirected in mid-move
            // then sets off from where it is instead of jumping.
            servo.from = servo_position(pin, now);
            servo.target = argument;
            servo.since = now;
            return 0;
        }
        case Operation::servo_read: {
            // Added as a signed value, so that a sum below zero is clamped to 0 rather than
            // wrapping to a large number.
            const long value = static_cast<long>(servo_position(pin, now)) + servo_offset_;
            return static_cast<unsigned>(std::clamp(value, 0L, 0xFFFFL));
        }
        case Operation::read_distance: {
            const std::uint16_t mm = distance(now);
            // The echo travels to the obstacle and back.
            reply.busy = std::chrono::nanoseconds(
                static_cast<long long>(2.0 * mm / kSpeedOfSoundMmPerSecond * 1e9));
            // No waiting happens here; busy only reports the echo time, about 5.8 ms for 1000 mm,
            // for the caller to apply.
            return mm;
        }
    }
    return 0;
}

Reply Board::answer(const Frame& request, Time now) {
    const Bytes& in = request.payload;
    // Codes the board does not know, and operations that change the board,
    // echo the request payload.
    Reply reply{request.command, in, {}};
    const OperationInfo* op = find_operation(request.command);
    if (op == nullptr) return reply;
    const std::uint8_t pin = byte_at(in, 0);
    // Payload 00 F4 01 in the pin_word shape is pin 0, argument 500. Bytes missing from a short
    // request count as 0.
    const unsigned argument = op->request == RequestShape::pin_word
                                  ? byte_at(in, 1) | static_cast<unsigned>(byte_at(in, 2)) << 8
                                  : byte_at(in, 1);
    const unsigned value = act(op->id, pin, argument, now, reply);
    // With ResultShape::none the payload stays the echo of the request set up above.
    switch (op->result) {
        case ResultShape::none:
            break;
        case ResultShape::byte:
            reply.payload = {pin, static_cast<std::uint8_t>(value)};
            break;
        case ResultShape::word:
            reply.payload = with_16bit(pin, value);
            break;
        case ResultShape::text:
            reply.payload.assign(id_.begin(), id_.end());
            reply.payload.push_back(0);
            break;
    }
    return reply;
}

}  // namespace tarvik::sim
