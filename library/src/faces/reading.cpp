// tarvik::Reading: an operation of the table that reads one pin, and the pin.
#include <stdexcept>
#include <string>

#include "tarvik/watcher.hpp"

namespace tarvik {

// Checks an operation and a pin once and binds them into a value that can be read later on
// whichever Board is passed in. The named makers below all go through of(), so their pins meet the
// same range check.
Reading Reading::of(Operation operation, unsigned pin) {
    const OperationInfo* op = find_operation(static_cast<std::uint8_t>(operation));
    // The null test must come first: a code the table lacks has no entry to ask.
    if (op == nullptr || !op->reads() || !op->takes_pin()) {
        throw std::invalid_argument("operation " +
                                    std::to_string(static_cast<unsigned>(operation)) +
                                    " is not a reading of a pin");
    }
    // A negative int passed as a pin is refused here too, since -1 converts to the largest
    // unsigned value.
    if (pin > 0xFF) throw std::invalid_argument("pin " + std::to_string(pin) + " is outside 0-255");
    return Reading(operation, pin);
}

Reading Reading::digital(unsigned pin) {
    return of(Operation::digital_read, pin);
}
Reading Reading::analog(unsigned pin) {
    return of(Operation::analog_read, pin);
}
Reading Reading::analog_raw(unsigned pin) {
    return of(Operation::analog_read_raw, pin);
}
Reading Reading::servo(unsigned pin) {
    return of(Operation::servo_read, pin);
}
Reading Reading::distance(unsigned pin) {
    return of(Operation::read_distance, pin);
}
Reading Reading::mode(unsigned pin) {
    return of(Operation::read_mode, pin);
}

const OperationInfo& Reading::info() const {
    return operation_info(operation_);
}

// Catches nothing: the watcher's poll() relies on the exception type to tell a lost port, which
// ends the watch, from an error it polls past.
unsigned Reading::read(Board& board) const {
    return board.read(operation_, pin_);
}

}  // namespace tarvik
