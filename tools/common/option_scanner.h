// Every program's command line, read one option at a time with getopt_long:
// -x, -xVALUE, -x VALUE, --name, --name=VALUE, --name VALUE (a unique
// abbreviation of the name too); "--" ends the options. The scanner reports
// what it found, the option as written among it; the program says what it
// means, in its own words (only the faces print or exit).
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

namespace tarvik::cli {

struct OptionSpec {
    // What the scanner reports the option by: its letter (-x) when it has
    // one, else a number from 256 up.
    int id;
    const char* name;  // without "--"; nullptr: a letter alone
    bool takes_value;
};

enum class Operands {
    stop,      // the first operand ends the options (a program's own arguments follow)
    anywhere,  // options and operands mix; the operands keep their order
};

struct Found {
    enum class Kind {
        option,            // id, value
        end,               // no more options; dashes: ended by "--"
        unknown,           // not an option of the table, or an ambiguous abbreviation
        missing_value,     // the option needs a value and none follows
        unexpected_value,  // --name=VALUE for an option without one
    };
    Kind kind = Kind::end;
    int id = 0;
    std::string value;
    std::string written;   // the option as written, without "=VALUE": "-d", "--device"
    std::string argument;  // the whole argument it came in: "--device=x", "-dx"
    bool dashes = false;

    // Whether it was written as a long option (--name).
    bool is_long() const { return argument.rfind("--", 0) == 0; }
    // A long option with any "=VALUE" as given, a letter alone ("-x" of "-xy").
    std::string as_given() const { return is_long() ? argument : written; }
};

// One pass over argv (argv[0] is the program's name); it may reorder argv as
// getopt_long does (Operands::anywhere puts the operands last). One scanner
// at a time: getopt_long keeps its state in globals.
class OptionScanner {
  public:
    OptionScanner(int argc, char** argv, std::vector<OptionSpec> specs, Operands operands);

    Found next();
    // After Kind::end: argv[first_operand()] up to argc are the operands.
    int first_operand() const;
    // Where in argv the argument last reported is (Operands::stop).
    int element() const { return element_; }

  private:
    int argc_;
    char** argv_;
    std::vector<OptionSpec> specs_;
    std::string letters_;
    std::vector<option> table_;
    int element_ = 0;  // the argument getopt_long is reading
    bool in_bundle_ = false;
};

// The arguments of a vector as an argv to scan: argv()[0] is `program`.
class Arguments {
  public:
    Arguments(const std::string& program, const std::vector<std::string>& args);
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

}  // namespace tarvik::cli
