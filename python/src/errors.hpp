// The board's C++ exceptions as the package's Python exceptions (defined in
// tarvik/_errors.py, so that they carry Python bases and docstrings).
#ifndef TARVIK_PYTHON_ERRORS_HPP
#define TARVIK_PYTHON_ERRORS_HPP

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

namespace tarvik::python {

namespace py = pybind11;

// Imports the exception classes and registers the translation of
// tarvik::Error and its kinds. Called once from the module's init.
void register_errors();

// The Python exception for a C++ one (tarvik's kinds, or RuntimeError), as
// an object, without raising it.
py::object exception_object(std::exception_ptr thrown);

// Raises tarvik.PortError(error, message) (throws py::error_already_set),
// with filename set when one is given: the device that could not be opened.
[[noreturn]] void raise_port_error(int error, const std::string& message,
                                   py::handle filename = py::handle());

}  // namespace tarvik::python

#endif
