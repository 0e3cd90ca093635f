// The broker login's password, from its own file (never from the command line, a URL or the
// configuration).
#pragma once

#include "board_bridge.h"
#include "config.h"

namespace tarvik::mqtt {

// Reads the password file's first line. Throws ConfigError when it cannot be
// read; logs a warning when others may read it.
Credentials read_credentials(const MqttConfig& mqtt);

}  // namespace tarvik::mqtt
