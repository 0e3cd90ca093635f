// The tool's readings come from the operations table: the words it parses,
// the labels and values it prints, the words bash completes and the man
// page lists.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "readings.h"
#include "usage_error.h"

namespace {

using tarvik::Operation;
using tarvik::tool::Reading;

// Parses the tokens from index 0 and gives the labels, which show in one string the word, the pin
// and the option that each reading ended up with.
std::vector<std::string> labels(const std::vector<std::string>& tokens) {
    std::vector<std::string> out;
    for (const Reading& r : tarvik::tool::parse_readings(tokens, 0, "usage")) {
        out.push_back(r.label());
    }
    return out;
}

// Returns the message of the refusal. "(accepted)" contains none of the expected texts, so a
// wrongly accepted reading fails the comparison, and an exception of another type fails the test
// by itself.
std::string refusal(const std::vector<std::string>& tokens) {
    try {
        tarvik::tool::parse_readings(tokens, 0, "usage");
    } catch (const tarvik::tool::UsageError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(Readings, ParsesEachReadingWithItsPinAndOption) {
    // The label shows the pin in decimal however it was typed, so 0x16 comes back as 22. Of the
    // two analog readings only the one directly before --raw becomes raw.
    EXPECT_EQ(labels({"id", "mode", "5", "read", "0x16", "analog", "3", "--raw", "analog", "4",
                      "servo", "0", "distance", "16"}),
              (std::vector<std::string>{"id", "mode 5", "read 22", "analog 3 --raw", "analog 4",
                                        "servo 0", "distance 16"}));
    const auto parsed = tarvik::tool::parse_readings({"analog", "3", "--raw", "servo", "1"}, 0, "");
    ASSERT_EQ(parsed.size(), 2u);
    // The option changes the operation itself, not just the label.
    EXPECT_EQ(parsed[0].operation, Operation::analog_read_raw);
    EXPECT_EQ(parsed[1].operation, Operation::servo_read);
}

TEST(Readings, RefusesWhatIsNotAReading) {
    const struct {
        std::vector<std::string> tokens;
        const char* message;
    } cases[] = {
        {{"write", "1"}, "'write' is not a reading (id, mode, read, analog, servo, distance)"},
        {{"read"}, "read wants a PIN"},
        {{"servo", "256"}, "PIN"},
        // An option belongs to the reading before it only where the table says so.
        {{"read", "1", "--raw"}, "'--raw' is not a reading"},
        {{"id", "--raw"}, "'--raw' is not a reading"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(refusal(c.tokens).find(c.message), std::string::npos)
            << refusal(c.tokens) << " for " << c.tokens[0];
    }
}

TEST(Readings, FormatsValuesWithTheirUnitAndModeNames) {
    using tarvik::tool::format_value;
    // Only the distance has a unit here. A mode is shown by its name where it has one, as 32 does,
    // and otherwise as its number, as 7 is.
    EXPECT_EQ(format_value({Operation::read_distance, 16}, 300u), "300 mm");
    EXPECT_EQ(format_value({Operation::servo_read, 0}, 1500u), "1500");
    EXPECT_EQ(format_value({Operation::read_mode, 0}, 32u), "servo");
    EXPECT_EQ(format_value({Operation::read_mode, 0}, 7u), "7");
    EXPECT_EQ(format_value({Operation::product_id, 0}, std::string("XYZ")), "XYZ");
}

// A file that cannot be opened gives an empty string and no error, so a caller has to notice that
// itself.
std::string file_text(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string completion_script() {
    return file_text(TARVIK_BASH_COMPLETION);
}

TEST(Readings, TheManPageListsThemAll) {
    // "*id*; *mode* _PIN_; ... *analog* _PIN_ [*--raw*]; ..." in scdoc.
    std::string expected;
    for (const tarvik::OperationInfo& op : tarvik::operations()) {
        if (!op.reads()) continue;
        // find_reading() gives one row for a word, so a row that is not the one found is a variant
        // of it, told apart by its flag. It is added as an option to the text so far, which means
        // that it must directly follow its main row in the table. The comparison is by address, so
        // op has to be a reference and not a copy.
        if (tarvik::find_reading(op.word) != &op) {
            expected += std::string(" [*") + op.flag + "*]";
            continue;
        }
        if (!expected.empty()) expected += "; ";
        expected += std::string("*") + op.word + "*" + (op.takes_pin() ? " _PIN_" : "");
    }
    std::string man = file_text(TARVIK_MAN_PAGE);
    // Line breaks in the man page source become spaces, so the list may be wrapped anywhere
    // between words.
    for (char& c : man) c = c == '\n' ? ' ' : c;
    EXPECT_NE(man.find("A _READING_ is one of: " + expected + "."), std::string::npos)
        << "expected: " << expected;
}

// Takes the text between the quotes of a line such as local readings="id mode". The name goes into
// the pattern unescaped, so it must hold no regex characters.
std::string completion_list(const std::string& script, const std::string& name) {
    std::smatch match;
    const std::regex line("local " + name + "=\"([^\"]*)\"");
    return std::regex_search(script, match, line) ? match[1].str() : "(missing)";
}

TEST(Readings, BashCompletesTheToolsCommandsReadingsAndOptions) {
    const std::string script = completion_script();
    // Without this a wrong path would show up below as a row of confusing mismatches.
    ASSERT_FALSE(script.empty());
    std::string commands;
    for (const auto& command : tarvik::tool::commands()) {
        commands += (commands.empty() ? "" : " ") + std::string(command.name);
    }
    // Compared as one string, so the script must list the commands in the same order as commands()
    // does.
    EXPECT_EQ(completion_list(script, "commands"), commands);
    std::string readings;
    for (const tarvik::OperationInfo& op : tarvik::operations()) {
        // Variants share the word of their main row and would list it twice.
        if (op.reads() && tarvik::find_reading(op.word) == &op)
            readings += (readings.empty() ? "" : " ") + std::string(op.word);
    }
    EXPECT_EQ(completion_list(script, "readings"), readings);
    for (const tarvik::OperationInfo& op : tarvik::operations()) {
        // This loop covers the writing operations too: each word in the table must also be a
        // command of the tool.
        EXPECT_NE(tarvik::tool::find_command(op.word), nullptr) << op.word;
        if (*op.flag == '\0') continue;
        // Looks for the word's own branch in the script, a line of the form analog) mapfile ...
        // compgen -W "... --raw, and stays inside the quotes, so a flag offered for another word
        // does not count.
        const std::regex offers(std::string("\\n +") + op.word +
                                "\\) mapfile -t COMPREPLY < <\\(compgen -W \"[^\"]*" + op.flag);
        EXPECT_TRUE(std::regex_search(script, offers)) << op.word << " " << op.flag;
    }
}

}  // namespace
