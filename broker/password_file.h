// A broker password kept in a file of its own (never on a command line, in
// a URL or in the configuration).
#pragma once

#include <string>

namespace tarvik::mqtt {

struct PasswordFile {
    std::string password;
    // Set when others may read the file: what to tell its owner. Nothing
    // here prints it; the caller decides where it goes.
    std::string warning;
};

// The file's first line. Throws ConfigError when it cannot be read or is
// empty; the message names the file, never its content.
PasswordFile read_password_file(const std::string& path);

}  // namespace tarvik::mqtt
