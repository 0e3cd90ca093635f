// Results on standard output: a plain line for people and scripts, or one
// JSON object per result with --json. Each result is written at once, so a
// reader of a pipe sees it as it happens. A write that fails is an error: a
// full disk or a closed descriptor must not pass for success, and a reader
// that went away (a broken pipe) ends the command.
#pragma once

#include <string>

#include "json.h"
#include "usage_error.h"

namespace tarvik::tool {

// Standard output could not take what was written.
class OutputError : public ToolError {
  public:
    OutputError(const std::string& what, bool broken_pipe)
        : ToolError(what), broken_pipe_(broken_pipe) {}
    // The reader went away: the command ends without a message.
    bool broken_pipe() const { return broken_pipe_; }

  private:
    bool broken_pipe_;
};

// Writes all of text on standard output; throws OutputError.
void write_stdout(const std::string& text);

class Output {
  public:
    explicit Output(bool json) : json_(json) {}
    bool json() const { return json_; }
    // Prints plain (a line; nothing when empty) or record (with --json).
    // Throws OutputError.
    void result(const std::string& plain, const Record& record) const;

  private:
    bool json_;
};

// A number as a JSON field value.
inline JsonValue number(std::uint64_t value) {
    return JsonValue(std::in_place_type<std::uint64_t>, value);
}

}  // namespace tarvik::tool
