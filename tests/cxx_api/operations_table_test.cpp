// The operations table against the hand-written faces: every row's C name
// is declared in TarvikLib.h (and listed there with its code), its C++ name
// is a tarvik::Board method and a method of the Python stubs' Board, each
// with the signature its shapes call for. And the table's lookups.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tarvik/operations.hpp"

namespace {

using tarvik::OperationInfo;
using tarvik::RequestShape;
using tarvik::ResultShape;

// A file that cannot be opened gives an empty string rather than an error, so the tests check that
// the text is there before they search it.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header is read on the first call and kept for the rest of the run, so every row searches the
// same text without another read.
const std::string& c_header() {
    static const std::string text = read_text(TARVIK_LIBRARY_DIR "/TarvikLib.h");
    return text;
}

const std::string& cxx_header() {
    static const std::string text = read_text(TARVIK_LIBRARY_DIR "/tarvik/board.hpp");
    return text;
}

// "unsigned int servoRead(int pin);"
std::string c_declaration(const OperationInfo& op) {
    // These strings become part of a regular expression, so a literal star is written with a
    // backslash before it.
    std::string result = op.result == ResultShape::none   ? "void"
                         : op.result == ResultShape::text ? "unsigned char\\*"
                                                          : "unsigned int";
    std::string params = op.request == RequestShape::text   ? "unsigned char\\* text"
                         : op.request == RequestShape::none ? "void"
                                                            : "int pin";
    if (op.request == RequestShape::pin_byte || op.request == RequestShape::pin_word)
        params += std::string(", int ") + op.argument;
    // For servo_read this gives "unsigned int servoRead\(int pin\);", with the parentheses escaped
    // so that they match themselves instead of forming a group.
    return result + " " + op.c_name + "\\(" + params + "\\);";
}

// "unsigned servo_read(unsigned pin);"
std::string cxx_declaration(const OperationInfo& op) {
    std::string result = op.result == ResultShape::none   ? "void"
                         : op.result == ResultShape::text ? "std::string"
                                                          : "unsigned";
    // A row without a pin leaves the list empty, where the C form spells out void or takes a text
    // buffer.
    std::string params = op.takes_pin() ? "unsigned pin" : "";
    if (op.request == RequestShape::pin_byte || op.request == RequestShape::pin_word)
        params += std::string(", unsigned ") + op.argument;
    return result + " " + op.name + "\\(" + params + "\\);";
}

const std::string& python_stubs() {
    static const std::string text = read_text(TARVIK_PYTHON_STUBS);
    return text;
}

// "def servo_read(self, pin: int) -> int: ..."
std::string python_declaration(const OperationInfo& op) {
    std::string result = op.result == ResultShape::none   ? "None"
                         : op.result == ResultShape::text ? "str"
                                                          : "int";
    std::string params = op.takes_pin() ? "self, pin: int" : "self";
    if (op.request == RequestShape::pin_byte || op.request == RequestShape::pin_word)
        params += std::string(", ") + op.argument + ": int";
    // Python has one method with a keyword-only force, while C++ has a separate overload, so this
    // part belongs to the one expected signature.
    if (op.has_usual_range()) params += ", \\*, force: bool = False";
    return std::string("def ") + op.name + "\\(" + params + "\\) -> " + result + ": \\.\\.\\.";
}

// Searches for the pattern anywhere in the text; a caller that wants a line start must put the
// newline into the pattern.
bool contains(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

TEST(OperationsTable, EveryRowIsDeclaredInTheCHeaderWithItsCode) {
    ASSERT_FALSE(c_header().empty());
    for (const OperationInfo& op : tarvik::operations()) {
        // The leading newline ties the declaration to column one, so an indented or commented-out
        // copy does not count.
        EXPECT_TRUE(contains(c_header(), "\\n" + c_declaration(op)))
            << op.c_name << ": expected " << c_declaration(op);
        // The space after the code ends the number: without it a row with code 1 would also be
        // satisfied by a listed 19.
        EXPECT_TRUE(contains(
            c_header(), std::string(" \\* +") + op.c_name + " +" + std::to_string(op.code()) + " "))
            << op.c_name << ": not listed with code " << int(op.code());
    }
}

// A row with a usual range has a forced form in C++ too.
TEST(OperationsTable, ARowWithAUsualRangeHasAForcedBoardMethod) {
    for (const OperationInfo& op : tarvik::operations()) {
        if (!op.has_usual_range()) continue;
        std::string forced = cxx_declaration(op);
        // The tail "\);" is three characters long, so the text goes in before the backslash; one
        // place later it would part the backslash from its parenthesis.
        forced.insert(forced.size() - std::string("\\);").size(), ", Force");
        EXPECT_TRUE(contains(cxx_header(), "\n    " + forced))
            << op.name << ": expected " << forced;
    }
}

TEST(OperationsTable, EveryRowIsABoardMethod) {
    ASSERT_FALSE(cxx_header().empty());
    for (const OperationInfo& op : tarvik::operations()) {
        // Four spaces are the indentation of a class member. The pattern ends right after the
        // plain parameters, so a Force overload alone does not satisfy it.
        EXPECT_TRUE(contains(cxx_header(), "\\n    " + cxx_declaration(op)))
            << op.name << ": expected " << cxx_declaration(op);
    }
}

TEST(OperationsTable, EveryRowIsAMethodOfThePythonStubsBoard) {
    const std::string& stubs = python_stubs();
    const std::size_t start = stubs.find("\nclass Board:");
    // Must stop here when the class is missing, since substr throws for a start past the end.
    ASSERT_NE(start, std::string::npos);
    // Cuts out the Board class alone, so a method of another class cannot stand in for a missing
    // one. The search starts at start + 1 to pass over Board's own heading; if no class follows,
    // the huge length is clamped to the end of the text.
    const std::string board = stubs.substr(start, stubs.find("\nclass ", start + 1) - start);
    for (const OperationInfo& op : tarvik::operations()) {
        EXPECT_TRUE(contains(board, "\n    " + python_declaration(op)))
            << op.name << ": expected " << python_declaration(op);
    }
}

TEST(OperationsTable, NamesAreUniqueAndReadingsAreFoundByTheirWord) {
    for (const OperationInfo& op : tarvik::operations()) {
        // Comparing addresses, not contents, exposes duplicates: if two rows shared a code, the
        // lookup could return only one of them and the other row would fail.
        EXPECT_EQ(tarvik::find_operation(op.code()), &op);
        EXPECT_EQ(tarvik::find_operation(std::string(op.name)), &op);
        // A reading is found by word and flag together, a setting by its word alone, so one word
        // such as "servo" can serve both.
        EXPECT_EQ(
            op.reads() ? tarvik::find_reading(op.word, op.flag) : tarvik::find_setting(op.word),
            &op)
            << op.name;
        EXPECT_EQ(&tarvik::operation_info(op.id), &op);
    }
}

TEST(OperationsTable, Lookups) {
    // These run at compile time, so the lookups must stay constexpr, and a row that is not found
    // breaks the build instead of failing a test.
    static_assert(tarvik::find_operation(std::uint8_t{19})->id == tarvik::Operation::servo_read);
    static_assert(tarvik::find_reading("analog", "--raw")->id ==
                  tarvik::Operation::analog_read_raw);
    static_assert(tarvik::find_reading("servo")->id == tarvik::Operation::servo_read);
    static_assert(tarvik::find_setting("servo")->id == tarvik::Operation::servo_write);
    // Codes and words without a row give a null pointer, which callers must check before using the
    // result.
    EXPECT_EQ(tarvik::find_operation(std::uint8_t{1}), nullptr);
    EXPECT_EQ(tarvik::find_operation(std::uint8_t{21}), nullptr);
    EXPECT_EQ(tarvik::find_operation("servoRead"), nullptr);  // a C name, not the C++ one
    EXPECT_EQ(tarvik::find_reading("write"), nullptr);
    EXPECT_EQ(tarvik::find_setting("distance"), nullptr);
    EXPECT_STREQ(tarvik::operation_info(tarvik::Operation::read_distance).unit, "mm");
}

}  // namespace
