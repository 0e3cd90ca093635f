// Bytes nobody can guess (the system's random source), for what another
// client of the broker must not predict: correlation data, and the random
// parts of client ids and of a bridge's instance.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik::broker {

// `count` random bytes from getrandom(), or /dev/urandom where the kernel
// lacks it. Throws std::system_error when neither gives them.
std::string random_bytes(std::size_t count);
// 16 hex digits of random_bytes().
std::string random_hex();

}  // namespace tarvik::broker
