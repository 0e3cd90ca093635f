// Which processes hold the port: advisory locks in /proc/locks and open
// descriptors under /proc/PID/fd, both read through the root.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "root_fs.h"

namespace tarvik::tool::doctor {

struct Holder {
    long pid = 0;
    std::string name;  // from /proc/PID/comm
    std::string how;   // "lock" or "open"
};

struct HolderScan {
    std::vector<Holder> holders;  // by pid; one entry per pid and way of holding
    bool partial = false;         // some processes' descriptors could not be read
};

// device: the path as given (e.g. /dev/ttyAMA0); device_stat: stat of it
// (links followed). This process is left out.
HolderScan find_holders(const RootFs& root, const std::string& device,
                        const struct stat& device_stat);

}  // namespace tarvik::tool::doctor
