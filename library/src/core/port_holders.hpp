// Which processes hold a port: advisory locks in /proc/locks and open
// descriptors under /proc/PID/fd, both read through a root. The library
// names them when an open finds the port busy; doctor lists them.
#ifndef TARVIK_CORE_PORT_HOLDERS_HPP
#define TARVIK_CORE_PORT_HOLDERS_HPP

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/root_fs.hpp"

namespace tarvik::core {

struct PortHolder {
    long pid = 0;
    std::string name;           // printable (see printable_text), cut to a sensible length
    bool locked = false;        // holds an advisory lock on the port
    bool open = false;          // has a descriptor of it
    bool this_process = false;  // the process that scans (only on the real root)
};

// Reading every descriptor of every process costs about a millisecond per
// process on a busy machine: the scan stops at these bounds and says so.
struct HolderScanLimits {
    std::size_t max_processes = 100000;
    std::chrono::milliseconds max_time{1000};
    // Lock holders found: do not read the descriptors at all (the library's
    // quick answer: its own lock is what refuses a second opener).
    bool locks_suffice = false;
    // Leave the scanning process out (doctor, which has no port open).
    bool leave_out_self = false;
};

struct HolderScan {
    std::vector<PortHolder> holders;  // by pid, one per process
    bool partial = false;             // some processes' descriptors could not be read
    bool cut_short = false;           // a bound ended the scan before every process was read
};

// device: the path as given (e.g. /dev/ttyAMA0), under the root.
HolderScan find_port_holders(const RootFs& root, const std::string& device,
                             const HolderScanLimits& limits);

// "minicom (pid 4242), screen (pid 4243)".
std::string holder_names(const std::vector<PortHolder>& holders);

}  // namespace tarvik::core

#endif
