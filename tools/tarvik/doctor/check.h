// One line of doctor's report.
#pragma once

#include <string>

namespace tarvik::tool::doctor {

enum class Status {
    ok,       // passed
    problem,  // fails; `fix` says what to do
    info,     // a fact worth knowing that needs nothing done
    skipped,  // does not apply here, or could not be made (the detail says why)
};

struct Check {
    std::string name;  // short key for scripts, e.g. "device", "group"
    Status status = Status::ok;
    std::string detail;
    std::string fix;  // the command or edit that fixes a problem
};

const char* status_name(Status status);

}  // namespace tarvik::tool::doctor
