// Bytes nobody can guess (the system's random source), for what another
// client of the broker must not predict: correlation data.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik::remote {

// `count` random bytes from getrandom(), or /dev/urandom where the kernel
// lacks it. Throws std::system_error when neither gives them.
std::string random_bytes(std::size_t count);

}  // namespace tarvik::remote
