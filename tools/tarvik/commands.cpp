/*
 * Holds the tool's command table and answers lookups in it. commands() builds the table on its
 * first call, from a fixed list plus the readings the list lacks; find_command searches it by
 * name, and usage_line builds on that search. The entries hold bare C string pointers, so the
 * composed summaries live in static strings that last as long as the table.
 */
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include <tarvik/operations.hpp>

#include "reset_wiring.h"

namespace tarvik::tool {

namespace {

// Every reading of the operations table is a command: one without a command
// of its own in the table below gets "WORD PIN" (run_reading), after the
// other board commands, with its description as the summary.
std::vector<CommandInfo> with_reading_commands(std::vector<CommandInfo> table) {
    // One slot per operation, sized once and not resized: the entries keep summary.c_str(), and
    // growing the vector could move the strings and leave those pointers dangling.
    static std::vector<std::string> summaries(std::size(tarvik::kOperations));
    auto at = table.begin();
    while (at != table.end() && std::string(at->name) != "raw") ++at;
    for (const tarvik::OperationInfo& op : tarvik::operations()) {
        // This searches the table as it grows, so two readings that share a word add one command,
        // not two.
        const bool has_command = std::any_of(table.begin(), table.end(), [&](const CommandInfo& c) {
            return std::string(c.name) == op.word;
        });
        if (!op.reads() || has_command) continue;
        // "The analog reading of pin." gives "print the analog reading of pin".
        std::string& summary = summaries[static_cast<std::size_t>(&op - tarvik::kOperations)];
        // "print " is six characters long, so index 6 is the description's first letter.
        summary = std::string("print ") + op.description;
        summary[6] = static_cast<char>(std::tolower(static_cast<unsigned char>(summary[6])));
        if (summary.back() == '.') summary.pop_back();
        // insert may reallocate and invalidate the old iterator, hence the assignment. Stepping
        // past the new entry then keeps the added commands in table order, with "raw" still after
        // them.
        at = table.insert(at, {op.word, op.takes_pin() ? "PIN" : "", summary.c_str(), run_reading});
        ++at;
    }
    return table;
}

}  // namespace

const std::vector<CommandInfo>& commands() {
    // The servo range as the library holds it, so the help never drifts from the check.
    static const std::string servo_summary =
        "move a servo to VALUE (" + std::to_string(tarvik::kServoMin) + "-" +
        std::to_string(tarvik::kServoMax) + "; any 0-65535 with --force), or print its position";
    static const std::string reset_summary = "pulse the board's reset line (GPIO " +
                                             std::to_string(reset_wiring::kLine) +
                                             " on the header's GPIO chip)";
    // Must come after the two summary strings, whose c_str() pointers it stores.
    static const std::vector<CommandInfo> table = with_reading_commands({
        {"id", "", "print the board's identification text", run_reading},
        {"mode", "PIN [MODE]", "print a pin's mode, or set it (input, servo or 0-255)", run_mode},
        {"read", "PIN", "digital input: print 0 or 1 (a pressed switch reads 0)", run_reading},
        {"write", "PIN VALUE", "digital output: set PIN to VALUE (0-255)", run_write},
        {"analog", "PIN [--raw]", "print an analog reading (the raw one with --raw)", run_analog},
        {"pwm", "PIN VALUE", "analog output: set PIN to VALUE (0-255)", run_pwm},
        {"servo", "PIN [VALUE] [--force]", servo_summary.c_str(), run_servo},
        {"distance", "PIN", "print the distance sensor's reading in millimetres", run_reading},
        {"raw", "[--address N] CODE [BYTE...]",
         "send any command code with a payload; print the reply's address, command and payload",
         run_raw},
        {"watch", "[--interval MS] [--debounce MS] [--changes] [--count N] [--] READING...",
         "poll readings (e.g. read 22 distance 16) and show them live, or each change", run_watch},
        {"reset", "[--chip NAME] [--line N] [--hold MS]", reset_summary.c_str(), run_reset},
        {"doctor", "[--root DIR] [--user NAME]",
         "check the set-up: port, permissions, Pi serial settings, GPIO, board", run_doctor},
        {"stats", "[--count N] [READING]",
         "run N exchanges (default 100 of id) and print link health and exchange rate", run_stats},
        {"help", "[COMMAND]", "show this help, or the command's", run_help},
    });
    return table;
}

// Matches the whole name exactly and returns null for an unknown one. The pointer goes into the
// static table, so it stays valid and the caller must not free it.
const CommandInfo* find_command(const std::string& name) {
    for (const CommandInfo& command : commands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// "servo" gives "Usage: tarvik [OPTIONS] servo PIN [VALUE] [--force]". A command without
// arguments, or an unknown name, ends at the name with no trailing space.
std::string usage_line(const char* name) {
    const CommandInfo* command = find_command(name);
    std::string line = std::string("Usage: tarvik [OPTIONS] ") + name;
    if (command != nullptr && *command->args != '\0') line += std::string(" ") + command->args;
    return line;
}

}  // namespace tarvik::tool
