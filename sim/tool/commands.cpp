#include "commands.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "options.h"

namespace tarvik::sim::tool {

const char* const kCommandHelp =
    "commands: press PIN | release PIN | pulse PIN MS [COUNT [GAP_MS]] | distance MM | "
    "distance vary | analog PIN VALUE | help";

namespace {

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
        return {true, "pin " + std::to_string(pin) +
                          (name == "press" ? " pressed (reads 0)" : " released (reads 1)")};
    }
    if (name == "pulse") {
        long width = 0;
        long count = 1;
        long gap = 0;
        const bool ok = (words.size() >= 3 && words.size() <= 5) &&
                        parse_number(words[1], 255, pin) &&
                        parse_number(words[2], 3600000, width) && width > 0 &&
                        (words.size() < 4 || parse_number(words[3], 1000000, count)) &&
                        (words.size() < 5 || parse_number(words[4], 3600000, gap));
        if (!ok)
            return bad(
                "pulse wants a pin (0-255), a width in ms and optionally a count and a "
                "gap in ms, e.g. 'pulse 22 30' or 'pulse 22 30 10 50'");
        PressTrain train;
        train.width = std::chrono::milliseconds(width);
        train.count = static_cast<unsigned>(count);
        train.gap = std::chrono::milliseconds(gap);
        emulator.pulse(static_cast<std::uint8_t>(pin), train);
        return {true, "pin " + words[1] + ": " + std::to_string(count) + " press" +
                          (count == 1 ? "" : "es") + " of " + std::to_string(width) + " ms" +
                          (count > 1 ? ", " + std::to_string(gap) + " ms apart" : "")};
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
