// The extension module tarvik._native; the package tarvik re-exports it.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "errors.hpp"
#include "tarvik/board.hpp"
#ifndef TARVIK_PYTHON_WITHOUT_REMOTE
#include "tarvik/remote.hpp"
#endif

namespace tarvik::python {

py::object named_tuple(py::module_& module, const char* name, const char* fields,
                       const char* public_module, const char* doc) {
    py::object type = py::module_::import("collections")
                          .attr("namedtuple")(name, fields, py::arg("module") = public_module);
    type.attr("__doc__") = doc;
    module.attr(name) = type;
    return type;
}

}  // namespace tarvik::python

PYBIND11_MODULE(_native, module) {
    // Every docstring starts with its own Python signature, written as
    // callers see it (pybind11's would say "object" for every checked argument).
    pybind11::options options;
    options.disable_function_signatures();
    module.doc() = "The native part of the package tarvik; use tarvik and tarvik.sim instead.";
    // The library's own version: the package has no other.
    module.attr("__version__") = tarvik::version();
    tarvik::python::register_errors();
#ifndef TARVIK_PYTHON_WITHOUT_REMOTE
    // tarvik.Board("mqtt://...") reaches boards served by tarvik-mqtt.
    tarvik::register_remote_schemes();
#endif
    tarvik::python::bind_board(module);
    tarvik::python::bind_watcher(module);
    tarvik::python::bind_sim(module);
}
