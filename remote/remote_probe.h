// A remote board checked step by step, for a doctor: the settings, the
// broker, the bridge's availability and one exchange. Each step says what it
// found; the steps stop at the first that fails.
#pragma once

#include <string>
#include <vector>

namespace tarvik::remote {

struct ProbeStep {
    std::string name;  // settings, broker, bridge, exchange
    bool ok = false;
    std::string detail;  // what was found, or the problem
    std::vector<std::string> warnings;
};

// Never throws for what it checks; an unusable URL is the settings step's
// failure.
std::vector<ProbeStep> probe_remote_board(const std::string& url);

}  // namespace tarvik::remote
