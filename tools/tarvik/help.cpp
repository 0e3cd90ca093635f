/*
 * Puts together the program's help: the full page, the page of one command, and the help command
 * that prints either. The lists of commands and readings come from commands() and
 * reading_synopsis(), so an entry added there shows up in the help by itself. The text functions
 * only return strings; run_help checks its arguments first and then hands the text to
 * write_stdout, so a usage error prints no help.
 */
#include "help.h"

#include <cctype>

#include "commands.h"
#include "output.h"
#include "readings.h"
#include "usage_error.h"

namespace tarvik::tool {

// const alone would keep this pointer local to the file; the extern declaration in help.h gives it
// the linkage other files need, so that include must stay.
const char* const kUsageSummary = "Usage: tarvik [OPTIONS] COMMAND [ARGS...]";

namespace {

// The help's paragraphs fill lines up to this many columns.
constexpr std::size_t kParagraphWidth = 84;

// text broken into lines at blanks, each ended with a newline.
std::string filled(const std::string& text) {
    // out stays as long as the part of text already read, because a blank or the newline replacing
    // it follows each word. Offsets into text therefore measure the line too: with a line starting
    // at 0, a word ending at 84 still fits and one ending at 85 moves down.
    std::string out;
    std::size_t line_start = 0;
    std::size_t word_start = 0;
    while (word_start < text.size()) {
        std::size_t word_end = text.find(' ', word_start);
        if (word_end == std::string::npos) word_end = text.size();
        // Without the second condition, a first word wider than the line would reach out.back()
        // while out is empty. Such a word is left whole and overruns the width.
        if (word_end - line_start > kParagraphWidth && word_start > line_start) {
            out.back() = '\n';
            line_start = word_start;
        }
        out.append(text, word_start, word_end - word_start);
        out += ' ';
        word_start = word_end + 1;
    }
    // The last word's blank becomes the final newline; empty text stays empty.
    if (!out.empty()) out.back() = '\n';
    return out;
}

std::string readings_help() {
    return filled("READING (watch, stats): " + reading_synopsis() + ".");
}

}  // namespace

std::string help_text() {
    std::string text = std::string(kUsageSummary) +
                       "\n"
                       "\n"
                       "The Tarvik controller board from the shell: every board operation, live\n"
                       "readings, the reset pulse and a set-up check.\n"
                       "\n"
                       "Options (before or after the command, up to a --):\n"
                       "  -d, --device PATH  the board's serial port (default: $TARVIK_DEVICE if "
                       "set,\n"
                       "                     else /dev/ttyAMA0), or mqtt[s]://HOST[:PORT]/BOARD "
                       "for a\n"
                       "                     board served by tarvik-mqtt with remote = true\n"
                       "  -t, --timeout MS   how long an exchange may take (default 1000; 0 "
                       "waits for\n"
                       "                     ever)\n"
                       "      --json         one JSON object per result on standard output\n"
                       "      --trace        every frame, decoded and in hex, on standard error\n"
                       "  -h, --help         show this help and exit\n"
                       "  -v, --version      show the version and exit\n"
                       "\n"
                       "Commands:\n";
    for (const CommandInfo& command : commands()) {
        std::string head = std::string("  ") + command.name;
        if (*command.args != '\0') head += std::string(" ") + command.args;
        text += head + "\n      " + command.summary + "\n";
    }
    text += "\n" + readings_help() +
            "Numbers are decimal or 0x-hex; pins, modes and bytes are 0-255.\n"
            "\n"
            "Examples:\n"
            "  tarvik read 22                      0 while the switch on pin 22 is pressed\n"
            "  tarvik servo 0 1500                 centre the servo on pin 0\n"
            "  tarvik watch read 22 distance 16    live readings until Ctrl-C\n"
            "  tarvik doctor                       why will the port not open?\n"
            "  tarvik -d mqtt://pi.local/robot1 read 22   the same, through the broker\n"
            "\n"
            "Exit status: 0 success; 1 the board or port failed (no reply in time, bad\n"
            "checksum, port missing, busy or lost), standard output could not be written,\n"
            "or doctor found a problem; 2 a usage error (nothing was sent to the board).\n";
    return text;
}

std::string command_help(const CommandInfo& command) {
    std::string summary = command.summary;
    // toupper is undefined for negative values other than EOF, so the char goes through unsigned
    // char first.
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    std::string text = usage_line(command.name) + "\n\n" + summary + ".\n";
    // The word READING in a command's args is what brings in the list of readings.
    if (std::string(command.args).find("READING") != std::string::npos) text += readings_help();
    return text +
           "\nOptions: -d PATH|URL, -t MS, --json, --trace, before or after the command.\n"
           "See 'tarvik --help' for all commands and 'man tarvik' for more.\n";
}

int run_help(const Context&, const std::vector<std::string>& args) {
    // args holds what follows the word help. Past this check it is empty or args[0] is the command
    // asked about.
    if (args.size() > 1)
        throw UsageError("unexpected argument '" + args[1] + "'", usage_line("help"));
    if (args.empty()) {
        write_stdout(help_text());
        return 0;
    }
    const CommandInfo* command = find_command(args[0]);
    if (command == nullptr)
        throw UsageError("unknown command '" + args[0] + "'", usage_line("help"));
    write_stdout(command_help(*command));
    return 0;
}

}  // namespace tarvik::tool
