// Results on standard output: a plain line for people and scripts, or one
// JSON object per result with --json. Each result is flushed at once, so a
// reader of a pipe sees it as it happens.
#pragma once

#include <string>

#include "json.h"

namespace tarvik::tool {

class Output {
  public:
    explicit Output(bool json) : json_(json) {}
    bool json() const { return json_; }
    // Prints plain (a line; nothing when empty) or record (with --json).
    void result(const std::string& plain, const Record& record) const;

  private:
    bool json_;
};

// A number as a JSON field value.
inline JsonValue number(std::uint64_t value) {
    return JsonValue(std::in_place_type<std::uint64_t>, value);
}

}  // namespace tarvik::tool
