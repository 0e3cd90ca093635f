#include "commands.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace tarvik::sim::tool {

const char* const kCommandHelp =
    "commands: press PIN | release PIN | distance MM | distance vary | analog PIN VALUE | help";

namespace {

bool parse_number(const std::string& text, long max, long& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > max) return false;
    out = value;
    return true;
}

CommandResult bad(std::string text) {
    return {false, std::move(text)};
}

}  // namespace

CommandResult run_command(const std::string& line, Emulator& emulator) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return {true, ""};
    const std::string& name = words[0];
    long pin = 0;
    long value = 0;

    if (name == "help" || name == "?") return {true, kCommandHelp};
    if (name == "press" || name == "release") {
        if (words.size() != 2 || !parse_number(words[1], 255, pin))
            return bad(name + " wants a pin from 0 to 255, e.g. '" + name + " 22'");
        const auto p = static_cast<std::uint8_t>(pin);
        if (name == "press")
            emulator.press(p);
        else
            emulator.release(p);
        return {true, "pin " + words[1] +
                          (name == "press" ? " pressed (reads 0)" : " released (reads 1)")};
    }
    if (name == "distance") {
        if (words.size() == 2 && words[1] == "vary") {
            emulator.set_distance(std::nullopt);
            return {true, "distance varies between 200 and 1200 mm"};
        }
        if (words.size() != 2 || !parse_number(words[1], 65535, value))
            return bad(
                "distance wants millimetres from 0 to 65535 (or 'vary'), e.g. 'distance 300'");
        emulator.set_distance(static_cast<std::uint16_t>(value));
        return {true, "distance " + std::to_string(value) + " mm"};
    }
    if (name == "analog") {
        if (words.size() != 3 || !parse_number(words[1], 255, pin) ||
            !parse_number(words[2], 65535, value))
            return bad("analog wants a pin (0-255) and a value (0-65535), e.g. 'analog 3 512'");
        emulator.with_board([&](Board& board) {
            board.set_analog(static_cast<std::uint8_t>(pin), static_cast<std::uint16_t>(value));
        });
        return {true, "analog pin " + std::to_string(pin) + " = " + std::to_string(value)};
    }
    return bad("unknown command '" + name + "' (" + kCommandHelp + ")");
}

}  // namespace tarvik::sim::tool
