#include "entity_kind.h"

#include <charconv>

namespace tarvik::mqtt {
namespace {

using std::chrono::milliseconds;

constexpr unsigned kInputMode = 0;
constexpr unsigned kServoMode = 32;

const std::vector<EntityKindInfo> kKinds = {
    {EntityKind::switch_input, "switch", "binary_sensor", PayloadStyle::pressed,
     Operation::digital_read, std::nullopt, 0, 0, kInputMode, milliseconds(20), milliseconds(20),
     nullptr},
    {EntityKind::distance, "distance", "sensor", PayloadStyle::number, Operation::read_distance,
     std::nullopt, 0, 0, std::nullopt, milliseconds(100), milliseconds(0), "distance"},
    {EntityKind::analog, "analog", "sensor", PayloadStyle::number, Operation::analog_read,
     std::nullopt, 0, 0, std::nullopt, milliseconds(100), milliseconds(0), nullptr},
    {EntityKind::analog_raw, "analog_raw", "sensor", PayloadStyle::number,
     Operation::analog_read_raw, std::nullopt, 0, 0, std::nullopt, milliseconds(100),
     milliseconds(0), nullptr},
    {EntityKind::servo, "servo", "number", PayloadStyle::number, Operation::servo_read,
     Operation::servo_write, 500, 2500, kServoMode, milliseconds(100), milliseconds(0), nullptr},
    {EntityKind::digital_out, "digital_out", "switch", PayloadStyle::on_off, std::nullopt,
     Operation::digital_write, 0, 1, std::nullopt, milliseconds(0), milliseconds(0), nullptr},
    {EntityKind::pwm, "pwm", "number", PayloadStyle::number, std::nullopt, Operation::analog_write,
     0, 255, std::nullopt, milliseconds(0), milliseconds(0), nullptr},
};

}  // namespace

const std::vector<EntityKindInfo>& entity_kinds() {
    return kKinds;
}

const EntityKindInfo& kind_info(EntityKind kind) {
    for (const auto& info : kKinds) {
        if (info.kind == kind) return info;
    }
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
    const bool vowel = std::string_view("aeiou").find(kind.name[0]) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(kind.name);
}

std::string format_state(const EntityKindInfo& kind, unsigned value) {
    switch (kind.style) {
        case PayloadStyle::pressed:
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
    if (payload.empty() || error != std::errc() || stop != end) {
        problem = "expected an integer " + range;
        return std::nullopt;
    }
    if (value < kind.set_min || value > kind.set_max) {
        problem = "out of range " + range;
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

}  // namespace tarvik::mqtt
