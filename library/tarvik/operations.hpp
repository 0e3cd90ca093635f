// The board's operations, one row each: its command code, its names in the
// C API, the C++ and Python APIs and the tarvik tool, the shape of its
// request and result, the unit of the result and a line of description.
//
// Every face that lists the operations (traces, the tool's readings and
// help, the Python binding, the emulator's descriptions) reads this table,
// so an operation is named the same everywhere. The public headers
// TarvikLib.h and tarvik/board.hpp declare the operations by hand; a test
// checks that they agree with the table.
//
//     for (const tarvik::OperationInfo& op : tarvik::operations())
//         std::printf("%u %s\n", op.code(), op.name);
#ifndef TARVIK_OPERATIONS_HPP
#define TARVIK_OPERATIONS_HPP

#include <cstddef>
#include <cstdint>
#include <string_view>

// Exported from the shared library, whose other symbols are hidden.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace tarvik {

// An operation, by its command code.
enum class Operation : std::uint8_t {
    product_id = 0,
    read_mode = 11,
    pin_mode = 12,
    digital_read = 13,
    digital_write = 14,
    analog_read = 15,
    analog_read_raw = 16,
    analog_write = 17,
    servo_write = 18,
    servo_read = 19,
    read_distance = 20,
};

// The servo positions (pulse widths in microseconds) the board's servos run
// between: servo_write's row takes them as its usual range (see below).
inline constexpr unsigned kServoMin = 500;
inline constexpr unsigned kServoMax = 2500;

// What a request carries after the command code.
enum class RequestShape : std::uint8_t {
    none,      // nothing
    pin,       // the pin
    pin_byte,  // the pin and a byte (a mode or a value)
    pin_word,  // the pin and a 16-bit value, low byte first
    text,      // one byte: the first of the caller's text buffer (0 from C++ and Python)
};

// Where the result sits in the reply's payload; byte 0 echoes the pin.
enum class ResultShape : std::uint8_t {
    none,  // no result: the reply acknowledges the change
    byte,  // payload[1]
    word,  // payload[1] (low) and payload[2] (high)
    text,  // the whole payload, up to its first zero byte
};

struct OperationInfo {
    Operation id;
    const char* c_name;  // TarvikLib.h: "servoRead"
    const char* name;    // tarvik::Board and Python: "servo_read"
    const char* word;    // the tarvik tool's command: "servo"
    const char* flag;    // the tool's option that picks this one among its word's readings, or ""
    RequestShape request;
    const char* argument;  // the name of the byte or 16-bit value after the pin, or ""
    ResultShape result;
    const char* unit;  // of the result: "mm", or ""
    const char* description;
    // The values the argument takes unless forced, when narrower than what
    // its bytes hold (0, 0: no narrower range). The one rule for every face
    // but the C API, which sends the bits it is given: C++ and Python refuse
    // other values unless forced (servo_write(pin, value, tarvik::kForce),
    // servo_write(..., force=True)), the tool unless given --force; forced,
    // any value the bytes hold goes out.
    unsigned usual_min = 0;
    unsigned usual_max = 0;

    constexpr std::uint8_t code() const { return static_cast<std::uint8_t>(id); }
    // It gives a result, rather than changing the board.
    constexpr bool reads() const { return result != ResultShape::none; }
    constexpr bool takes_pin() const {
        return request == RequestShape::pin || request == RequestShape::pin_byte ||
               request == RequestShape::pin_word;
    }
    // Payload bytes of the request.
    constexpr std::size_t request_length() const {
        switch (request) {
            case RequestShape::none:
                return 0;
            case RequestShape::pin_byte:
                return 2;
            case RequestShape::pin_word:
                return 3;
            default:
                return 1;
        }
    }
    // Payload bytes a reply needs to hold the result (0: any reply will do).
    constexpr std::size_t result_length() const {
        return result == ResultShape::byte ? 2 : result == ResultShape::word ? 3 : 0;
    }
    // The number result of a reply payload of at least result_length()
    // bytes (0 for an operation without one).
    constexpr unsigned result_value(const std::uint8_t* payload) const {
        if (result == ResultShape::byte) return payload[1];
        if (result == ResultShape::word) return payload[1] | static_cast<unsigned>(payload[2]) << 8;
        return 0;
    }
    // The largest value the request's argument takes.
    constexpr unsigned argument_max() const {
        return request == RequestShape::pin_word ? 0xFFFF : 0xFF;
    }
    // Whether values outside [argument_low(), argument_high()] need forcing.
    constexpr bool has_usual_range() const { return usual_max != 0; }
    constexpr unsigned argument_low() const { return has_usual_range() ? usual_min : 0; }
    constexpr unsigned argument_high() const {
        return has_usual_range() ? usual_max : argument_max();
    }
};

inline constexpr OperationInfo kOperations[] = {
    {Operation::product_id, "getProductID", "product_id", "id", "", RequestShape::text, "",
     ResultShape::text, "", "The board's identification text."},
    {Operation::read_mode, "readMode", "read_mode", "mode", "", RequestShape::pin, "",
     ResultShape::byte, "", "The mode pin is set to (INPUT, SERVO, or the board's own)."},
    {Operation::pin_mode, "pinMode", "pin_mode", "mode", "", RequestShape::pin_byte, "mode",
     ResultShape::none, "",
     "Sets pin's mode: INPUT (0), SERVO (32), or another of the board's modes (0-255)."},
    {Operation::digital_read, "digitalRead", "digital_read", "read", "", RequestShape::pin, "",
     ResultShape::byte, "",
     "The level of an input pin: 0 while the switch wired to it is closed (a pressed bumper)."},
    {Operation::digital_write, "digitalWrite", "digital_write", "write", "", RequestShape::pin_byte,
     "value", ResultShape::none, "", "Sets an output pin's level (0-255)."},
    {Operation::analog_read, "analogRead", "analog_read", "analog", "", RequestShape::pin, "",
     ResultShape::word, "", "The analog reading of pin (0-65535)."},
    {Operation::analog_read_raw, "analogReadRaw", "analog_read_raw", "analog", "--raw",
     RequestShape::pin, "", ResultShape::word, "", "The raw analog reading of pin (0-65535)."},
    {Operation::analog_write, "analogWrite", "analog_write", "pwm", "", RequestShape::pin_byte,
     "value", ResultShape::none, "", "Sets pin's analog output (0-255)."},
    {Operation::servo_write, "servoWrite", "servo_write", "servo", "", RequestShape::pin_word,
     "value", ResultShape::none, "",
     "Sends a servo pin to a position (500-2500; forced, any value 0-65535).", kServoMin,
     kServoMax},
    {Operation::servo_read, "servoRead", "servo_read", "servo", "", RequestShape::pin, "",
     ResultShape::word, "", "The position the servo on pin reports."},
    {Operation::read_distance, "readDistance", "read_distance", "distance", "", RequestShape::pin,
     "", ResultShape::word, "mm", "The distance sensor's reading in millimetres."},
};

// Every row, in the order of their codes.
constexpr const auto& operations() {
    return kOperations;
}

// The row of a command code; nullptr for a code without an operation.
constexpr const OperationInfo* find_operation(std::uint8_t code) {
    for (const OperationInfo& op : kOperations) {
        if (op.code() == code) return &op;
    }
    return nullptr;
}

// The row of a C++/Python name ("servo_read"); nullptr for none.
constexpr const OperationInfo* find_operation(std::string_view name) {
    for (const OperationInfo& op : kOperations) {
        if (name == op.name) return &op;
    }
    return nullptr;
}

// The reading the tool names with word and flag ("analog", "--raw").
constexpr const OperationInfo* find_reading(std::string_view word, std::string_view flag = {}) {
    for (const OperationInfo& op : kOperations) {
        if (op.reads() && word == op.word && flag == op.flag) return &op;
    }
    return nullptr;
}

// The operation that changes the board under the tool's word ("servo").
constexpr const OperationInfo* find_setting(std::string_view word) {
    for (const OperationInfo& op : kOperations) {
        if (!op.reads() && word == op.word) return &op;
    }
    return nullptr;
}

// The row of an operation. Every Operation has one; a value cast from a
// code without a row gives the first (find_operation tells them apart).
constexpr const OperationInfo& operation_info(Operation id) {
    const OperationInfo* op = find_operation(static_cast<std::uint8_t>(id));
    return op != nullptr ? *op : kOperations[0];
}

namespace detail {
constexpr bool rows_in_code_order() {
    for (std::size_t i = 1; i < sizeof kOperations / sizeof kOperations[0]; ++i) {
        if (kOperations[i - 1].code() >= kOperations[i].code()) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::rows_in_code_order(), "one row per code, in the order of the codes");

}  // namespace tarvik

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif
