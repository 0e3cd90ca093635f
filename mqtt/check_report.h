// What --check prints: every board, entity and topic the configuration makes.
#pragma once

#include <string>

#include "config.h"

namespace tarvik::mqtt {

std::string check_report(const Config& config);

}  // namespace tarvik::mqtt
