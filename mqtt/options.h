// tarvik-mqtt's command line.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvik::mqtt {

struct Options {
    std::string config_file;  // -c; empty: the system file if it exists, else built in
    std::string broker;       // --broker
    std::string device;       // -d
    std::string name;         // --name
    bool check = false;
    bool help = false;
    bool version = false;
    bool verbose = false;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError.
Options parse_options(int argc, char** argv);

extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace tarvik::mqtt
