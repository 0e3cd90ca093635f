// Why a port could not be opened, or failed, in words a Pi user can act on.
#ifndef TARVIK_CORE_OPEN_FAILURE_HPP
#define TARVIK_CORE_OPEN_FAILURE_HPP

#include <string>

#include "core/root_fs.hpp"

namespace tarvik::core {

// "<cause>; <hint>" for an errno value from opening device, e.g.
// "Permission denied; pi is not in the group dialout, ...; sudo usermod ...".
// The machine is read through root ("/" on a live system; the tests give a
// directory of their own): the device's owner and mode, who holds it (a
// search bounded in time), whether it is a Raspberry Pi.
std::string describe_open_failure(const std::string& device, int error,
                                  const RootFs& root = RootFs("/"));

// The cause of a port's lasting failure, from the errno value of a read or
// write: "the port hung up", "end of file", or the system's own words.
const char* describe_port_failure(int error);

}  // namespace tarvik::core

#endif
