// The command line of the board's small programs (the demonstrations and the
// reset tool): -h/--help, -v/--version and, for the programs that talk to the
// board, -d/--device PATH. The demonstrations ignore any other argument, as
// they always have; the reset tool refuses it with status 2 before it does
// anything.
#pragma once

#include <string>

namespace tarvik::program_cli {

struct ProgramInfo {
    const char* name;     // e.g. "Tarvik_digitalRead"
    const char* summary;  // one line: what the program does
    const char* details;  // further help text (may be empty), ending in a newline
    bool takes_device;    // whether -d/--device and $TARVIK_DEVICE apply
    bool ignores_others;  // other arguments are ignored rather than refused
};

// The device a program talks to when neither -d/--device nor $TARVIK_DEVICE
// names another.
inline constexpr const char* kDefaultDevice = "/dev/ttyAMA0";

// Parses argv. Returns the device to use (for a program without a device,
// the default). Prints the help or the version and exits with status 0 when
// asked for them; prints a one-line error and the usage and exits with
// status 2 for an option without its value, and for anything it does not
// know unless info.ignores_others.
std::string parse_program_arguments(int argc, char** argv, const ProgramInfo& info);

// $TARVIK_DEVICE when set and not empty, else kDefaultDevice.
std::string device_from_environment();

}  // namespace tarvik::program_cli
