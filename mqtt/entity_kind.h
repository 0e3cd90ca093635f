// The kinds of entity a board can have, in one table: what each reads or
// drives on the board, how its state and commands are written, and what Home
// Assistant calls it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/operations.hpp"

namespace tarvik::mqtt {

enum class EntityKind { switch_input, distance, analog, analog_raw, servo, digital_out, pwm };

// How a state or command travels as text.
enum class PayloadStyle {
    number,   // a decimal integer
    on_off,   // ON / OFF: the level (1 is ON)
    pressed,  // ON while the input reads 0, OFF otherwise
};

struct EntityKindInfo {
    EntityKind kind;
    const char* name;       // as the configuration writes it
    const char* component;  // Home Assistant's component
    PayloadStyle style;
    // Read from the board at the entity's interval; outputs that are not
    // read back report the value last written instead.
    std::optional<Operation> read;
    // Driven by `set` commands, with values from set_min to set_max: 0 and 1
    // for ON/OFF, else the write operation's range (tarvik/operations.hpp).
    std::optional<Operation> write;
    unsigned set_min;
    unsigned set_max;
    // The pin mode the bridge sets whenever the board (re)starts.
    std::optional<unsigned> mode;
    std::chrono::milliseconds default_interval;
    std::chrono::milliseconds default_debounce;
    // Home Assistant's device class, or nullptr.
    const char* device_class;
};

const std::vector<EntityKindInfo>& entity_kinds();
const EntityKindInfo& kind_info(EntityKind kind);
// nullptr when no kind has that name.
const EntityKindInfo* find_kind(std::string_view name);
// "switch, distance, ..." for messages.
std::string kind_names();

// "a servo", "an analog": the kind's name with its article, for messages.
std::string with_article(const EntityKindInfo& kind);

// A state as published: the value read or written, in the kind's style.
std::string format_state(const EntityKindInfo& kind, unsigned value);
// A `set` payload as the value to write, or nullopt with why in `problem`.
std::optional<unsigned> parse_command(const EntityKindInfo& kind, std::string_view payload,
                                      std::string& problem);

}  // namespace tarvik::mqtt
