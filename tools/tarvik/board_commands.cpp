// The commands that make one exchange with the board. Every argument is
// checked before the port is opened, so a bad one sends nothing.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <core/protocol.hpp>

#include "command_args.h"
#include "commands.h"
#include "numbers.h"
#include "readings.h"
#include "usage_error.h"

namespace tarvik::tool {
namespace {

constexpr unsigned kMaxByte = 255;
constexpr unsigned kMaxWord = 65535;

// A pin is checked only against the byte it travels in, 0 to 255; whether the board has such a pin
// is not decided here.
unsigned parse_pin(const std::string& text, const std::string& usage) {
    return parse_in_range(text, 0, kMaxByte, "PIN", usage);
}

// The reading a command prints: the one its word (and option) names in the
// operations table.
tarvik::Operation reading_named(const char* word, const char* flag = "") {
    // The flag is part of the key, so one word can name two readings. A miss means the command's
    // word and the operations table disagree; it throws logic_error and not UsageError, because no
    // other argument would cure it.
    const tarvik::OperationInfo* op = tarvik::find_reading(word, flag);
    if (op == nullptr) throw std::logic_error(std::string("no reading is named ") + word);
    return op->id;
}

// One reading, printed bare (a number, a mode name or the text) for scripts.
int print_reading(const Context& context, const Reading& reading) {
    // Callers pass a Reading already parsed and checked, so the port is opened only once nothing
    // in the arguments can fail any more.
    tarvik::Board board = context.open_board();
    const ReadingValue value = take_reading(board, reading);
    const tarvik::OperationInfo& op = reading.info();
    const bool is_mode = reading.operation == tarvik::Operation::read_mode;
    // A mode goes through format_value to get its name; another number is printed as digits. What
    // is left must be text: std::get throws std::bad_variant_access if the variant holds something
    // else.
    const std::string plain = is_mode ? format_value(reading, value)
                              : std::holds_alternative<unsigned>(value)
                                  ? std::to_string(std::get<unsigned>(value))
                                  : std::get<std::string>(value);
    Record record{{"command", std::string(reading.command())}};
    // A reading without a pin carries the filler 0 from run_reading, which must not appear in the
    // record as pin 0.
    if (op.takes_pin()) record.push_back({"pin", number(reading.pin)});
    // The option that picked it, as a flag: "--raw" gives "raw": true.
    if (*op.flag != '\0') record.push_back({std::string(op.flag + 2), true});
    record.push_back({"value", json_value(value)});
    // The name is added beside the number, so "value" stays numeric for a mode as for the other
    // numeric readings.
    if (is_mode) record.push_back({"mode", mode_name(std::get<unsigned>(value))});
    if (*op.unit != '\0') record.push_back({"unit", std::string(op.unit)});
    context.output.result(plain, record);
    return 0;
}

// The confirmation of a command that changes the board: nothing in plain
// output (as gpioset), an object with --json.
void print_done(const Context& context, const char* command, unsigned pin, JsonValue value) {
    // The value shown is the one that was sent; nothing is read back from the board to confirm it.
    context.output.result(
        "", {{"command", std::string(command)}, {"pin", number(pin)}, {"value", std::move(value)}});
}

}  // namespace

// Reads or sets depending on the operand count: "mode 5" prints the mode of pin 5, "mode 5 servo"
// sets it. Both forms share the pin check, and the setting form opens the port only after MODE has
// been parsed as well.
int run_mode(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("mode");
    const CommandArgs parsed = parse_command_args(args, {}, 1, 2, usage);
    const unsigned pin = parse_pin(parsed.operands[0], usage);
    if (parsed.operands.size() == 1) return print_reading(context, {reading_named("mode"), pin});
    const std::string& text = parsed.operands[1];
    unsigned mode = 0;
    if (text == "input") {
        mode = tarvik::kInput;
    } else if (text == "servo") {
        mode = tarvik::kServo;
    } else {
        // Text that is neither of the two names must be a number. The whole byte range is
        // accepted, so a mode without a name here can still be sent.
        mode = parse_in_range(text, 0, kMaxByte, "MODE (input, servo or a number)", usage);
    }
    tarvik::Board board = context.open_board();
    board.pin_mode(pin, mode);
    // Built here and not by print_done, because the record also carries the mode's name next to
    // its number.
    context.output.result("", {{"command", std::string("mode")},
                               {"pin", number(pin)},
                               {"value", number(mode)},
                               {"mode", mode_name(mode)}});
    return 0;
}

int run_write(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("write");
    const CommandArgs parsed = parse_command_args(args, {}, 2, 2, usage);
    const unsigned pin = parse_pin(parsed.operands[0], usage);
    // The full byte range is accepted for a digital output, not just 0 and 1, and is passed on
    // unchanged.
    const unsigned value = parse_in_range(parsed.operands[1], 0, kMaxByte, "VALUE", usage);
    tarvik::Board board = context.open_board();
    board.digital_write(pin, value);
    print_done(context, "write", pin, number(value));
    return 0;
}

int run_analog(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("analog");
    const CommandArgs parsed = parse_command_args(args, {{"raw", false}}, 1, 1, usage);
    const unsigned pin = parse_pin(parsed.operands[0], usage);
    // The flag is looked up with its dashes, as the operations table spells it; print_reading
    // strips those two characters again for the JSON key.
    return print_reading(context, {reading_named("analog", parsed.has("raw") ? "--raw" : ""), pin});
}

int run_pwm(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("pwm");
    const CommandArgs parsed = parse_command_args(args, {}, 2, 2, usage);
    const unsigned pin = parse_pin(parsed.operands[0], usage);
    // Checked before the port is opened: 256 ends in a usage error and the pin keeps its output.
    const unsigned value = parse_in_range(parsed.operands[1], 0, kMaxByte, "VALUE", usage);
    tarvik::Board board = context.open_board();
    board.analog_write(pin, value);
    print_done(context, "pwm", pin, number(value));
    return 0;
}

// Reads the position when VALUE is absent, else moves the servo. --force changes only which values
// are accepted, so it has no meaning for a read and is refused there instead of being dropped
// silently.
int run_servo(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("servo");
    const CommandArgs parsed = parse_command_args(args, {{"force", false}}, 1, 2, usage);
    const unsigned pin = parse_pin(parsed.operands[0], usage);
    if (parsed.operands.size() == 1) {
        if (parsed.has("force")) throw UsageError("--force goes with a VALUE", usage);
        return print_reading(context, {reading_named("servo"), pin});
    }
    const bool force = parsed.has("force");
    // Without --force the value must lie between kServoMin and kServoMax; with it, in 0 to 65535.
    // So 65535 needs --force, and 65536 is refused either way.
    const unsigned value =
        force ? parse_in_range(parsed.operands[1], 0, kMaxWord, "VALUE", usage)
              : parse_in_range(parsed.operands[1], tarvik::kServoMin, tarvik::kServoMax,
                               "VALUE (servo positions; --force for others)", usage);
    tarvik::Board board = context.open_board();
    board.servo_write(pin, value, tarvik::kForce);  // the range is checked above
    print_done(context, "servo", pin, number(value));
    return 0;
}

// Serves several commands with one function: the word typed on the command line selects the
// reading, and the operations table says whether it needs a pin.
int run_reading(const Context& context, const std::vector<std::string>& args) {
    const std::string& word = context.options.command.at(0);
    const std::string usage = usage_line(word.c_str());
    const tarvik::Operation operation = reading_named(word.c_str());
    const bool takes_pin = tarvik::operation_info(operation).takes_pin();
    // Minimum and maximum are equal, so the operand count must match exactly: a reading with a pin
    // takes one operand, and one without a pin refuses even a single one.
    const CommandArgs parsed =
        parse_command_args(args, {}, takes_pin ? 1 : 0, takes_pin ? 1 : 0, usage);
    // operands[0] exists only when the reading takes a pin, so it must stay behind this condition.
    return print_reading(context,
                         {operation, takes_pin ? parse_pin(parsed.operands[0], usage) : 0});
}

// Sends one command code with its payload bytes and prints the reply undecoded. Address, code and
// bytes are all parsed first, so a bad last byte still means that nothing was sent.
int run_raw(const Context& context, const std::vector<std::string>& args) {
    const std::string usage = usage_line("raw");
    const CommandArgs parsed = parse_command_args(args, {{"address", true}}, 1, SIZE_MAX, usage);
    // The minimum of one operand guarantees CODE, so the subtraction cannot wrap below zero.
    // SIZE_MAX leaves the count open above, and the payload limit is checked next with a message
    // of its own.
    const std::size_t payload_size = parsed.operands.size() - 1;
    if (payload_size > tarvik::protocol::kMaxPayload) {
        throw UsageError("a payload is at most " + std::to_string(tarvik::protocol::kMaxPayload) +
                             " bytes, not " + std::to_string(payload_size),
                         usage);
    }
    // The has() test guarantees that the optional holds a value before it is dereferenced.
    const unsigned address = parsed.has("address") ? parse_in_range(*parsed.value("address"), 0,
                                                                    kMaxByte, "--address", usage)
                                                   : tarvik::protocol::kRawAddress;
    const unsigned code = parse_in_range(parsed.operands[0], 0, kMaxByte, "CODE", usage);
    std::vector<std::uint8_t> payload;
    for (std::size_t i = 1; i < parsed.operands.size(); ++i) {
        // The cast loses nothing, since parse_in_range has limited the number to 255.
        payload.push_back(static_cast<std::uint8_t>(
            parse_in_range(parsed.operands[i], 0, kMaxByte, "BYTE", usage)));
    }
    tarvik::Board board = context.open_board();
    const tarvik::Reply reply = board.exchange(static_cast<std::uint8_t>(code), payload,
                                               static_cast<std::uint8_t>(address));
    char head[48];
    std::snprintf(head, sizeof head, "address 0x%02x command 0x%02x payload", reply.address,
                  reply.command);
    // A reply from address 1 with command 2 and bytes 10 and 255 reads "address 0x01 command 0x02
    // payload 0x0a 0xff"; with an empty payload the line ends at "payload".
    std::string plain = head;
    std::vector<std::uint64_t> bytes;
    for (const std::uint8_t byte : reply.payload) {
        // A byte takes five characters, as in " 0x0a", plus the terminating null.
        char text[8];
        std::snprintf(text, sizeof text, " 0x%02x", byte);
        plain += text;
        bytes.push_back(byte);
    }
    context.output.result(plain, {{"command", std::string("raw")},
                                  {"address", number(reply.address)},
                                  {"code", number(reply.command)},
                                  {"payload", bytes}});
    return 0;
}

}  // namespace tarvik::tool
