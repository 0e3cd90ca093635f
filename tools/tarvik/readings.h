// The board's readings that watch and stats repeat, and the single reading
// commands share: id, mode PIN, read PIN, analog PIN [--raw], servo PIN,
// distance PIN.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include <tarvik/board.hpp>
#include <tarvik/operations.hpp>

#include "json.h"

namespace tarvik::tool {

// A reading is a row of the operations table with a result, and its pin.
struct Reading {
    tarvik::Operation operation = tarvik::Operation::product_id;
    unsigned pin = 0;

    const tarvik::OperationInfo& info() const { return tarvik::operation_info(operation); }
    // The command that takes it, e.g. "read", "analog".
    const char* command() const { return info().word; }
    // How it is named on a line: "read 22", "analog 3 --raw", "id".
    std::string label() const;
};

// The readings as the help lists them: "id | mode PIN | ... | distance PIN".
std::string reading_synopsis();

// What a reading gave: a number, or the identification text.
using ReadingValue = std::variant<unsigned, std::string>;

// Parses readings from tokens[from...]: each is a reading command with its
// pin (and --raw after an analog one). Throws UsageError with usage.
std::vector<Reading> parse_readings(const std::vector<std::string>& tokens, std::size_t from,
                                    const std::string& usage);

// One exchange; throws what the Board throws.
ReadingValue take_reading(tarvik::Board& board, const Reading& reading);

// The value as printed: "1", "300 mm", "servo" (for a mode), the text.
std::string format_value(const Reading& reading, const ReadingValue& value);
// The value as a JSON field value (a number, or the text).
JsonValue json_value(const ReadingValue& value);

// A mode's name: "input", "servo", or its number.
std::string mode_name(unsigned mode);

}  // namespace tarvik::tool
