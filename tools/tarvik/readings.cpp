/*
 * Turns command-line words into readings, takes them from the board and renders their values. The
 * operations table drives it all: a row's word, flag, pin, result shape and unit decide what is
 * parsed, listed and printed. parse_readings yields an operation and a pin, take_reading exchanges
 * them for a number or a text, and format_value or json_value turns that into output.
 */
#include "readings.h"

#include "numbers.h"
#include "output.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

using tarvik::OperationInfo;

constexpr unsigned kMaxByte = 255;

// Rows can share a word and differ by flag. Comparing addresses tells whether op is the row that
// the word alone finds, so op must be a reference into the table, not a copy.
bool first_with_its_word(const OperationInfo& op) {
    return tarvik::find_reading(op.word) == &op;
}

// "id, mode, read, analog, servo, distance"
std::string reading_words() {
    std::string words;
    for (const OperationInfo& op : tarvik::operations()) {
        if (!op.reads() || !first_with_its_word(op)) continue;
        if (!words.empty()) words += ", ";
        words += op.word;
    }
    return words;
}

}  // namespace

std::string Reading::label() const {
    const OperationInfo& op = info();
    std::string text = op.word;
    if (op.takes_pin()) text += " " + std::to_string(pin);
    if (*op.flag != '\0') text += std::string(" ") + op.flag;
    return text;
}

std::string reading_synopsis() {
    std::string text;
    for (const OperationInfo& op : tarvik::operations()) {
        if (!op.reads()) continue;
        // The one picked by an option is shown with the first: "analog PIN [--raw]".
        if (!first_with_its_word(op)) {
            // The flag is added to whatever was written last, so a flagged row has to follow its
            // plain row in the table directly among the readings.
            text += std::string(" [") + op.flag + "]";
            continue;
        }
        if (!text.empty()) text += " | ";
        text += op.word;
        if (op.takes_pin()) text += " PIN";
    }
    return text;
}

std::vector<Reading> parse_readings(const std::vector<std::string>& tokens, std::size_t from,
                                    const std::string& usage) {
    // With no tokens left at from, the result is empty and nothing is thrown; a caller that needs
    // a reading checks for that.
    std::vector<Reading> readings;
    for (std::size_t i = from; i < tokens.size();) {
        const std::string& word = tokens[i];
        const OperationInfo* found = tarvik::find_reading(word);
        if (found == nullptr) {
            throw UsageError("'" + word + "' is not a reading (" + reading_words() + ")", usage);
        }
        Reading reading;
        ++i;
        if (found->takes_pin()) {
            if (i == tokens.size()) throw UsageError(word + " wants a PIN", usage);
            reading.pin = parse_in_range(tokens[i], 0, kMaxByte, "PIN", usage);
            ++i;
        }
        // An option after it picks another reading of the same word (analog 3 --raw).
        if (i < tokens.size() && tokens[i].rfind("--", 0) == 0) {
            // The pin comes before the option: "analog 3 --raw read 22" gives two readings, the
            // first with the flagged row. An option that does not match is not consumed, so the
            // next turn looks it up as a reading word.
            if (const OperationInfo* flagged = tarvik::find_reading(word, tokens[i])) {
                found = flagged;
                ++i;
            }
        }
        reading.operation = found->id;
        readings.push_back(reading);
    }
    return readings;
}

ReadingValue take_reading(tarvik::Board& board, const Reading& reading) {
    // A text result has its own Board call; the numeric readings share read().
    if (reading.info().result == tarvik::ResultShape::text) return board.product_id();
    return board.read(reading.operation, reading.pin);
}

std::string mode_name(unsigned mode) {
    if (mode == tarvik::kInput) return "input";
    if (mode == tarvik::kServo) return "servo";
    return std::to_string(mode);
}

std::string format_value(const Reading& reading, const ReadingValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    const unsigned number = std::get<unsigned>(value);
    // Modes are tested before units, so a named mode prints as its name and not as a number.
    if (reading.operation == tarvik::Operation::read_mode) return mode_name(number);
    const char* unit = reading.info().unit;
    return std::to_string(number) + (*unit != '\0' ? std::string(" ") + unit : "");
}

JsonValue json_value(const ReadingValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    // number() names the 64-bit alternative outright, so the variant never has to choose between
    // its integer and bool types.
    return number(std::get<unsigned>(value));
}

}  // namespace tarvik::tool
