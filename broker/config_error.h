// A configuration that cannot be used.
#pragma once

#include <stdexcept>

namespace tarvik::mqtt {

// what() names the file, the line and the key: "FILE:LINE: KEY: problem".
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tarvik::mqtt
