// Checks of the arguments Python passes in, done before anything reaches the
// board: wrong types raise TypeError, values out of range ValueError, each
// message naming the argument.
#ifndef TARVIK_PYTHON_ARGUMENTS_HPP
#define TARVIK_PYTHON_ARGUMENTS_HPP

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvik::python {

namespace py = pybind11;

// An int (or an object with __index__; not a float, not a bool) from min
// to max.
unsigned checked_uint(py::handle value, const char* name, unsigned max, unsigned min = 0);

// True or False, nothing else (not None, not a number).
bool checked_flag(py::handle value, const char* name);

// A byte of the wire: a pin, a mode, a value, a command code, an address.
inline unsigned checked_byte(py::handle value, const char* name) {
    return checked_uint(value, name, 255);
}

// A bytes-like object (bytes, bytearray, memoryview) of at most max_size bytes.
std::vector<std::uint8_t> checked_bytes(py::handle value, const char* name, std::size_t max_size);

// A real number of seconds, finite, from 0 (or above 0) up to a long wait.
double checked_seconds(py::handle value, const char* name, bool zero_allowed);

// A board timeout: seconds above 0, or None for no bound (0 ms to the
// board). Rounded up to whole milliseconds, so a short timeout never
// becomes an unbounded one.
std::chrono::milliseconds checked_timeout(py::handle seconds);

}  // namespace tarvik::python

#endif
