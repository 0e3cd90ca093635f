// tarvik-web's command line.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvik::web {

struct Options {
    std::string config_file;  // -c; empty: the bridge's built-in board
    std::string device;       // -d: a port or an mqtt:// URL
    std::string name;         // --name
    std::string listen = "127.0.0.1:8080";
    bool read_only = false;
    std::string password_file;
    std::string cert;
    std::string key;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError, also for options that do not go together.
Options parse_options(int argc, char** argv);

extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace tarvik::web
