// Why a port could not be opened, or failed, in words a Pi user can act on.
#ifndef TARVIK_CORE_OPEN_FAILURE_HPP
#define TARVIK_CORE_OPEN_FAILURE_HPP

#include <string>
#include <vector>

namespace tarvik::core {

struct PortUser {
    int pid = 0;
    std::string name;  // the process's command name
};

// The processes that have device open, found through root's /proc (root
// "/" on a live system; tests give a directory of their own).
std::vector<PortUser> port_users(const std::string& device, const std::string& root = "/");

// "<cause>; <hint>" for an errno value from opening device, e.g.
// "Permission denied; add your user to the dialout group: ...".
std::string describe_open_failure(const std::string& device, int error);

// The cause of a port's lasting failure, from the errno value of a read or
// write: "the port hung up", "end of file", or the system's own words.
const char* describe_port_failure(int error);

}  // namespace tarvik::core

#endif
