#include "readings.h"

#include "numbers.h"
#include "output.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

constexpr unsigned kMaxByte = 255;

struct KindName {
    const char* name;
    Reading::Kind kind;
    bool has_pin;
};
constexpr KindName kKinds[] = {
    {"id", Reading::Kind::id, false},       {"mode", Reading::Kind::mode, true},
    {"read", Reading::Kind::digital, true}, {"analog", Reading::Kind::analog, true},
    {"servo", Reading::Kind::servo, true},  {"distance", Reading::Kind::distance, true},
};

}  // namespace

const char* Reading::command() const {
    switch (kind) {
        case Kind::id:
            return "id";
        case Kind::mode:
            return "mode";
        case Kind::digital:
            return "read";
        case Kind::analog:
        case Kind::analog_raw:
            return "analog";
        case Kind::servo:
            return "servo";
        case Kind::distance:
            return "distance";
    }
    return "?";
}

std::string Reading::label() const {
    if (kind == Kind::id) return "id";
    std::string text = std::string(command()) + " " + std::to_string(pin);
    if (kind == Kind::analog_raw) text += " --raw";
    return text;
}

std::vector<Reading> parse_readings(const std::vector<std::string>& tokens, std::size_t from,
                                    const std::string& usage) {
    std::vector<Reading> readings;
    for (std::size_t i = from; i < tokens.size();) {
        const KindName* found = nullptr;
        for (const KindName& k : kKinds) {
            if (tokens[i] == k.name) found = &k;
        }
        if (found == nullptr) {
            throw UsageError(
                "'" + tokens[i] + "' is not a reading (id, mode, read, analog, servo, distance)",
                usage);
        }
        Reading reading;
        reading.kind = found->kind;
        ++i;
        if (found->has_pin) {
            if (i == tokens.size())
                throw UsageError(std::string(found->name) + " wants a PIN", usage);
            reading.pin = parse_in_range(tokens[i], 0, kMaxByte, "PIN", usage);
            ++i;
        }
        if (reading.kind == Reading::Kind::analog && i < tokens.size() && tokens[i] == "--raw") {
            reading.kind = Reading::Kind::analog_raw;
            ++i;
        }
        readings.push_back(reading);
    }
    return readings;
}

ReadingValue take_reading(tarvik::Board& board, const Reading& reading) {
    switch (reading.kind) {
        case Reading::Kind::id:
            return board.product_id();
        case Reading::Kind::mode:
            return board.read_mode(reading.pin);
        case Reading::Kind::digital:
            return board.digital_read(reading.pin);
        case Reading::Kind::analog:
            return board.analog_read(reading.pin);
        case Reading::Kind::analog_raw:
            return board.analog_read_raw(reading.pin);
        case Reading::Kind::servo:
            return board.servo_read(reading.pin);
        case Reading::Kind::distance:
            return board.read_distance(reading.pin);
    }
    return 0u;
}

std::string mode_name(unsigned mode) {
    if (mode == tarvik::kInput) return "input";
    if (mode == tarvik::kServo) return "servo";
    return std::to_string(mode);
}

std::string format_value(const Reading& reading, const ReadingValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    const unsigned number = std::get<unsigned>(value);
    if (reading.kind == Reading::Kind::mode) return mode_name(number);
    if (reading.kind == Reading::Kind::distance) return std::to_string(number) + " mm";
    return std::to_string(number);
}

JsonValue json_value(const ReadingValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return number(std::get<unsigned>(value));
}

}  // namespace tarvik::tool
