#include "board_shadow.h"

#include <cstdlib>
#include <sstream>

#include "TarvikLib.h"

namespace tarvik::test {

namespace {

constexpr unsigned kKinds = 10;
// Few pins, so reads often land on pins written before.
constexpr unsigned kPins = 24;

unsigned draw_below(std::mt19937& rng, unsigned bound) {
    return static_cast<unsigned>(rng() % bound);
}

std::vector<std::uint8_t> pin_and_16bit(std::uint8_t pin, unsigned value) {
    return {pin, static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

const char* name_of(OperationKind kind) {
    switch (kind) {
        case OperationKind::digital_read:
            return "digitalRead";
        case OperationKind::read_mode:
            return "readMode";
        case OperationKind::analog_read:
            return "analogRead";
        case OperationKind::analog_read_raw:
            return "analogReadRaw";
        case OperationKind::servo_read:
            return "servoRead";
        case OperationKind::read_distance:
            return "readDistance";
        case OperationKind::pin_mode:
            return "pinMode";
        case OperationKind::digital_write:
            return "digitalWrite";
        case OperationKind::analog_write:
            return "analogWrite";
        case OperationKind::servo_write:
            return "servoWrite";
    }
    return "?";
}

}  // namespace

BoardShadow::BoardShadow(sim::Emulator& emulator) : emulator_(emulator) {
    inputs_.fill(1);  // inputs read 1 until pressed
    servos_.fill(static_cast<std::uint16_t>(sim::Board::kServoCentre));
}

Operation BoardShadow::draw(std::mt19937& rng) {
    Operation op{static_cast<OperationKind>(draw_below(rng, kKinds)),
                 static_cast<std::uint8_t>(draw_below(rng, kPins)), 0};
    const std::uint8_t pin = op.pin;
    switch (op.kind) {
        case OperationKind::digital_read:
            if (draw_below(rng, 2) == 0) {
                inputs_[pin] = inputs_[pin] == 0 ? 1 : 0;
                if (inputs_[pin] == 0) {
                    emulator_.press(pin);
                } else {
                    emulator_.release(pin);
                }
            }
            op.value = inputs_[pin];
            break;
        case OperationKind::read_mode:
            op.value = modes_[pin];
            break;
        case OperationKind::analog_read:
        case OperationKind::analog_read_raw: {
            const auto level = static_cast<std::uint16_t>(draw_below(rng, 0x10000));
            const bool raw = op.kind == OperationKind::analog_read_raw;
            (raw ? analog_raw_ : analog_)[pin] = level;
            emulator_.with_board([&](sim::Board& board) {
                if (raw) {
                    board.set_analog_raw(pin, level);
                } else {
                    board.set_analog(pin, level);
                }
            });
            op.value = level;
            break;
        }
        case OperationKind::servo_read:
            op.value = servos_[pin];
            break;
        case OperationKind::read_distance:
            op.value = draw_below(rng, 0x10000);
            emulator_.set_distance(static_cast<std::uint16_t>(op.value));
            break;
        case OperationKind::pin_mode:
            op.value = draw_below(rng, 256);
            modes_[pin] = static_cast<std::uint8_t>(op.value);
            break;
        case OperationKind::digital_write:
        case OperationKind::analog_write:
            op.value = draw_below(rng, 256);
            break;
        case OperationKind::servo_write:
            op.value = draw_below(rng, 0x10000);
            servos_[pin] = static_cast<std::uint16_t>(op.value);
            break;
    }
    return op;
}

ExpectedReply BoardShadow::expected(const Operation& op) const {
    const std::uint8_t pin = op.pin;
    const auto byte = static_cast<std::uint8_t>(op.value);
    switch (op.kind) {
        case OperationKind::digital_read:
            return {13, {pin, byte}, op.value};
        case OperationKind::read_mode:
            return {11, {pin, byte}, op.value};
        case OperationKind::analog_read:
            return {15, pin_and_16bit(pin, op.value), op.value};
        case OperationKind::analog_read_raw:
            return {16, pin_and_16bit(pin, op.value), op.value};
        case OperationKind::servo_read:
            return {19, pin_and_16bit(pin, op.value), op.value};
        case OperationKind::read_distance:
            return {20, pin_and_16bit(pin, op.value), op.value};
        // The board acknowledges a change by echoing the request payload.
        case OperationKind::pin_mode:
            return {12, {pin, byte}, 0};
        case OperationKind::digital_write:
            return {14, {pin, byte}, 0};
        case OperationKind::analog_write:
            return {17, {pin, byte}, 0};
        case OperationKind::servo_write:
            return {18, pin_and_16bit(pin, op.value), 0};
    }
    return {};
}

unsigned BoardShadow::perform(const Operation& op) {
    const int pin = op.pin;
    const int value = static_cast<int>(op.value);
    switch (op.kind) {
        case OperationKind::digital_read:
            return digitalRead(pin);
        case OperationKind::read_mode:
            return readMode(pin);
        case OperationKind::analog_read:
            return analogRead(pin);
        case OperationKind::analog_read_raw:
            return analogReadRaw(pin);
        case OperationKind::servo_read:
            return servoRead(pin);
        case OperationKind::read_distance:
            return readDistance(pin);
        case OperationKind::pin_mode:
            pinMode(pin, value);
            return 0;
        case OperationKind::digital_write:
            digitalWrite(pin, value);
            return 0;
        case OperationKind::analog_write:
            analogWrite(pin, value);
            return 0;
        case OperationKind::servo_write:
            servoWrite(pin, value);
            return 0;
    }
    return 0;
}

std::string BoardShadow::board_mismatch(const Operation& op) const {
    const unsigned held = emulator_.with_board([&](const sim::Board& board) -> unsigned {
        switch (op.kind) {
            case OperationKind::pin_mode:
                return board.mode(op.pin);
            case OperationKind::digital_write:
                return board.output(op.pin);
            case OperationKind::analog_write:
                return board.analog_output(op.pin);
            case OperationKind::servo_write:
                return board.servo_target(op.pin);
            default:
                return op.value;  // a read changes nothing
        }
    });
    if (held == op.value) return "";
    std::ostringstream out;
    out << "the board holds " << held << " after " << describe(op);
    return out.str();
}

std::string BoardShadow::describe(const Operation& op) {
    std::ostringstream out;
    out << name_of(op.kind) << "(pin " << unsigned{op.pin} << ", value " << op.value << ")";
    return out.str();
}

std::string delivered_mismatch(const ExpectedReply& reply, unsigned result) {
    std::ostringstream out;
    if (adr != 0) out << " address " << adr << " (want 0)";
    if (cm != reply.command)
        out << " command " << cm << " (want " << unsigned{reply.command} << ")";
    if (ln != static_cast<int>(reply.payload.size())) {
        out << " length " << ln << " (want " << reply.payload.size() << ")";
    } else {
        for (std::size_t i = 0; i < reply.payload.size(); ++i)
            if (buffer[i] != reply.payload[i])
                out << " payload[" << i << "] " << unsigned{buffer[i]} << " (want "
                    << unsigned{reply.payload[i]} << ")";
    }
    if (result != reply.result) out << " result " << result << " (want " << reply.result << ")";
    return out.str();
}

unsigned long count_from_env(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long count = std::strtoul(text, &end, 10);
    return (end != nullptr && *end == '\0') ? count : fallback;
}

}  // namespace tarvik::test
