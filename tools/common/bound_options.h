// The command line of a program that takes options only, each bound to the
// place its value goes: read in one loop, the first thing wrong said in the
// program's own words.
#pragma once

#include <string>
#include <vector>

namespace tarvik::cli {

struct BoundOption {
    int id;            // its letter, or a number from 256 up
    const char* name;  // without "--"
    // Where it goes: an option with a value into `text`, a flag into `flag`.
    std::string* text = nullptr;
    bool* flag = nullptr;
};

// How the program names what it does not take.
struct UsageWords {
    const char* unknown_option;  // "unknown option"
    const char* operand;         // "unexpected argument"
};

// Reads every option of argv into its place. Empty when all was well, else
// what was wrong: "unknown option '--x'", "-c needs a value", ...
std::string read_bound_options(int argc, char** argv, const std::vector<BoundOption>& options,
                               const UsageWords& words);

}  // namespace tarvik::cli
