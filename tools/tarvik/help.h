// tarvik --help.
#pragma once

#include <string>

namespace tarvik::tool {

std::string help_text();
// The short usage lines shown after a usage error.
extern const char* const kUsageSummary;

}  // namespace tarvik::tool
