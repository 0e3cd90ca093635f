// What doctor looks at: the root, the port, the user, and how long the board
// may take to answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "context.h"
#include "core/accounts.hpp"
#include "core/root_fs.hpp"

namespace tarvik::tool::doctor {

struct Scene {
    const Context& context;
    core::RootFs root;
    std::string device;       // the port as given, e.g. /dev/ttyAMA0
    std::string device_name;  // its name, or that of the port a serialN link points to
    core::Accounts accounts;
    std::string user;          // whose access is checked
    bool user_is_self = true;  // the user running doctor (so this login's groups count)
    std::chrono::milliseconds timeout;
};

// The device exists and is a terminal; the user may open it; no other
// process holds it. `present` says whether the device is there at all.
std::vector<Check> check_port(const Scene& scene, bool& present);
// On a Pi: UART enabled, no console or getty on it, serial0, Bluetooth.
std::vector<Check> check_pi(const Scene& scene, bool& is_pi);
// The reset line's GPIO chip and line 17.
std::vector<Check> check_gpio(const Scene& scene, bool is_pi);
// The board answers id within the timeout.
Check check_board(const Scene& scene, bool present);
// A board named by URL (mqtt://HOST/BOARD): the login, the broker, the
// bridge and one exchange through it; the local checks are skipped.
std::vector<Check> check_remote(const std::string& url);

}  // namespace tarvik::tool::doctor
