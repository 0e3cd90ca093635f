// A command line the tool cannot carry out: it ends with status 2 and sends
// nothing to the board.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvik::tool {

class UsageError : public std::runtime_error {
  public:
    // usage: the usage line of the command concerned (empty: the tool's own).
    UsageError(const std::string& what, std::string usage = {})
        : std::runtime_error(what), usage_(std::move(usage)) {}
    const std::string& usage() const { return usage_; }

  private:
    std::string usage_;
};

// A failure of the tool's own work that is not the board's (e.g. the GPIO
// chip cannot be used): status 1, like a board error.
class ToolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tarvik::tool
