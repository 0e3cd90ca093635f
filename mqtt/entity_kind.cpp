/*
 * Holds the table of entity kinds and the conversions that depend on it. Each row is built once at
 * start-up, with its command range worked out from the payload style or the write operation. The
 * lookups return references or pointers into that constant table, so callers need not own or free
 * them. format_state() and parse_command() are the two directions of the payload text, both
 * steered by the row's style.
 */
#include "entity_kind.h"

#include <charconv>

#include "tarvik/board.hpp"

namespace tarvik::mqtt {
namespace {

using std::chrono::milliseconds;

// A row of the table below: the values a `set` command takes come from how
// its payload travels (ON/OFF: 1 and 0) or else from the operation's own row
// (its usual range, or what its argument's bytes hold).
EntityKindInfo kind_row(EntityKind kind, const char* name, const char* component,
                        PayloadStyle style, std::optional<Operation> read,
                        std::optional<Operation> write, std::optional<unsigned> mode,
                        milliseconds interval, milliseconds debounce, const char* device_class) {
    // Both bounds stay 0 for a kind without a write operation; parse_command() turns such a kind
    // away before it looks at them.
    unsigned set_min = 0;
    unsigned set_max = 0;
    if (write && style == PayloadStyle::on_off) {
        set_max = 1;
    } else if (write) {
        set_min = operation_info(*write).argument_low();
        set_max = operation_info(*write).argument_high();
    }
    return {kind,    name,    component, style,    read,     write,
            set_min, set_max, mode,      interval, debounce, device_class};
}

// The order matters twice: kind_names() lists the rows as they stand here, and kind_info() falls
// back on the first. The two kinds without a read operation have an interval of 0.
const std::vector<EntityKindInfo> kKinds = {
    kind_row(EntityKind::switch_input, "switch", "binary_sensor", PayloadStyle::pressed,
             Operation::digital_read, std::nullopt, kInput, milliseconds(20), milliseconds(20),
             nullptr),
    kind_row(EntityKind::distance, "distance", "sensor", PayloadStyle::number,
             Operation::read_distance, std::nullopt, std::nullopt, milliseconds(100),
             milliseconds(0), "distance"),
    kind_row(EntityKind::analog, "analog", "sensor", PayloadStyle::number, Operation::analog_read,
             std::nullopt, std::nullopt, milliseconds(100), milliseconds(0), nullptr),
    kind_row(EntityKind::analog_raw, "analog_raw", "sensor", PayloadStyle::number,
             Operation::analog_read_raw, std::nullopt, std::nullopt, milliseconds(100),
             milliseconds(0), nullptr),
    kind_row(EntityKind::servo, "servo", "number", PayloadStyle::number, Operation::servo_read,
             Operation::servo_write, kServo, milliseconds(100), milliseconds(0), nullptr),
    kind_row(EntityKind::digital_out, "digital_out", "switch", PayloadStyle::on_off, std::nullopt,
             Operation::digital_write, std::nullopt, milliseconds(0), milliseconds(0), nullptr),
    kind_row(EntityKind::pwm, "pwm", "number", PayloadStyle::number, std::nullopt,
             Operation::analog_write, std::nullopt, milliseconds(0), milliseconds(0), nullptr),
};

}  // namespace

const std::vector<EntityKindInfo>& entity_kinds() {
    return kKinds;
}

const EntityKindInfo& kind_info(EntityKind kind) {
    for (const auto& info : kKinds) {
        if (info.kind == kind) return info;
    }
    // Reached only by a value that has no row; a reference has to refer to something, so the first
    // row stands in.
    return kKinds.front();
}

const EntityKindInfo* find_kind(std::string_view name) {
    for (const auto& info : kKinds) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

std::string kind_names() {
    std::string names;
    for (const auto& info : kKinds) {
        if (!names.empty()) names += ", ";
        names += info.name;
    }
    return names;
}

std::string with_article(const EntityKindInfo& kind) {
    // Only the first letter decides, so the name must not be empty: analog gets "an", servo gets
    // "a".
    const bool vowel = std::string_view("aeiou").find(kind.name[0]) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(kind.name);
}

std::string format_state(const EntityKindInfo& kind, unsigned value) {
    switch (kind.style) {
        case PayloadStyle::pressed:
            // The reverse of on_off: a switch reading 0 is published as ON, a digital_out written
            // as 0 as OFF.
            return value == 0 ? "ON" : "OFF";
        case PayloadStyle::on_off:
            return value != 0 ? "ON" : "OFF";
        case PayloadStyle::number:
            break;
    }
    return std::to_string(value);
}

std::optional<unsigned> parse_command(const EntityKindInfo& kind, std::string_view payload,
                                      std::string& problem) {
    if (!kind.write) {
        problem = with_article(kind) + " takes no commands";
        return std::nullopt;
    }
    // The match is exact, so "on", "1" or "ON " with a space is refused.
    if (kind.style == PayloadStyle::on_off) {
        if (payload == "ON") return 1U;
        if (payload == "OFF") return 0U;
        problem = "expected ON or OFF";
        return std::nullopt;
    }
    const std::string range = std::to_string(kind.set_min) + "-" + std::to_string(kind.set_max);
    // Signed, so that a negative number is one out of range.
    long long value = 0;
    const char* end = payload.data() + payload.size();
    const auto [stop, error] = std::from_chars(payload.data(), end, value);
    // The whole payload has to be the number. "90" passes, "90.5" stops at the point, "+90" and "
    // 90" fail on their first character, and a number too long for long long comes back as an
    // error.
    if (payload.empty() || error != std::errc() || stop != end) {
        problem = "expected an integer " + range;
        return std::nullopt;
    }
    if (value < kind.set_min || value > kind.set_max) {
        problem = "out of range " + range;
        return std::nullopt;
    }
    // The cast loses nothing, as the value now lies between two unsigned bounds.
    return static_cast<unsigned>(value);
}

}  // namespace tarvik::mqtt
