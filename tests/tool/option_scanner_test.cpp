// The option scanner every program reads its command line with: what it
// reports for each way of writing an option, and where the operands end up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "option_scanner.h"

namespace tarvik::test {
namespace {

using cli::Found;
using Kind = Found::Kind;

// -d/--device VALUE, -h/--help, --json.
const std::vector<cli::OptionSpec> kSpecs = {
    {'d', "device", true}, {'h', "help", false}, {256, "json", false}};

// Every report up to the end, as "kind id value written argument", and the operands.
std::vector<std::string> scan(const std::vector<std::string>& args, cli::Operands operands,
                              std::vector<std::string>* rest = nullptr) {
    // argv owns the argument array that the scanner works on, so it must outlive the scanner and
    // is read again below for the operands.
    cli::Arguments argv("program", args);
    cli::OptionScanner scanner(argv.argc(), argv.argv(), kSpecs, operands);
    std::vector<std::string> reports;
    for (;;) {
        const Found found = scanner.next();
        if (found.kind == Kind::end) {
            // The end is no report of its own. Only an explicit "--" leaves a trace, so the cases
            // can tell it from simply running out of options.
            if (found.dashes) reports.push_back("dashes");
            break;
        }
        // The kind is printed as its number, so the expected strings depend on the order of the
        // enum: 0 is an option, 2 an unknown one, 3 a missing value and 4 a value that is not
        // wanted. An empty value leaves two spaces in a row, as in "3 0  -d -d".
        reports.push_back(std::to_string(static_cast<int>(found.kind)) + " " +
                          std::to_string(found.id) + " " + found.value + " " + found.written + " " +
                          found.argument);
        // The first error ends the scan, like a program that stops at a usage error.
        if (found.kind != Kind::option) break;
    }
    if (rest != nullptr) {
        // With Operands::anywhere the operands have to be gathered at the end of the array, so
        // they are read from there after the scan and not from args.
        for (int i = scanner.first_operand(); i < argv.argc(); ++i) rest->push_back(argv.argv()[i]);
    }
    return reports;
}

// Builds the text that scan() makes for a good option; the leading 0 is Kind::option.
std::string option(int id, const std::string& value, const std::string& written,
                   const std::string& argument) {
    return "0 " + std::to_string(id) + " " + value + " " + written + " " + argument;
}

TEST(OptionScanner, EachSpellingIsReportedWithTheOptionAsWritten) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> reports;
    };
    // In a cluster such as -hd, "written" is the single option and "argument" the whole word. A
    // shortened --dev is reported as typed, not as --device. The id 256 of --json lies above every
    // one-byte letter, so it cannot be taken for a short option.
    const std::vector<Case> cases = {
        {{"-d", "x"}, {option('d', "x", "-d", "-d")}},
        {{"-dx"}, {option('d', "x", "-d", "-dx")}},
        {{"--device", "x"}, {option('d', "x", "--device", "--device")}},
        {{"--device=x"}, {option('d', "x", "--device", "--device=x")}},
        {{"--dev=x"}, {option('d', "x", "--dev", "--dev=x")}},
        {{"--json", "-h"}, {option(256, "", "--json", "--json"), option('h', "", "-h", "-h")}},
        {{"-hd", "x"}, {option('h', "", "-h", "-hd"), option('d', "x", "-d", "-hd")}},
        {{"-d"}, {"3 0  -d -d"}},
        {{"--device"}, {"3 0  --device --device"}},
        {{"--json=1"}, {"4 0  --json --json=1"}},
        {{"--frob=1"}, {"2 0  --frob --frob=1"}},
        {{"-x"}, {"2 0  -x -x"}},
        {{"--", "-h"}, {"dashes"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(c.args, cli::Operands::stop), c.reports) << c.args[0];
    }
}

TEST(OptionScanner, OperandsStopTheOptionsOrComeLastInTheirOrder) {
    std::vector<std::string> rest;
    // The first operand ends the options, so --json stays an ordinary word here.
    EXPECT_EQ(scan({"a", "--json", "b"}, cli::Operands::stop, &rest), std::vector<std::string>{});
    EXPECT_EQ(rest, (std::vector<std::string>{"a", "--json", "b"}));

    rest.clear();
    // The option after the operands is reported with its own argument.
    EXPECT_EQ(scan({"a", "b", "-dx", "c", "--", "-h"}, cli::Operands::anywhere, &rest),
              (std::vector<std::string>{option('d', "x", "-d", "-dx"), "dashes"}));
    // The option and the "--" are gone from between the operands, whose order is kept. The -h came
    // after "--", so it is an operand.
    EXPECT_EQ(rest, (std::vector<std::string>{"a", "b", "c", "-h"}));

    rest.clear();
    // Only the report is compared: the scan broke off at the error, before the end where the
    // operands are settled.
    EXPECT_EQ(scan({"a", "--frob"}, cli::Operands::anywhere, &rest),
              (std::vector<std::string>{"2 0  --frob --frob"}));
}

}  // namespace
}  // namespace tarvik::test
