// The parts of the extension module tarvik._native, each bound in a file of
// its own and put together in module.cpp.
#ifndef TARVIK_PYTHON_BINDINGS_HPP
#define TARVIK_PYTHON_BINDINGS_HPP

#include <pybind11/pybind11.h>

#include "tarvik/board.hpp"

namespace tarvik::python {

namespace py = pybind11;

// tarvik.Board, tarvik.Reply, tarvik.Stats, tarvik.INPUT, tarvik.SERVO.
void bind_board(py::module_& module);

// tarvik.Watcher, tarvik.Event and their stats.
void bind_watcher(py::module_& module);
// A tarvik.Watcher over cpp_board, the Board of the Python object board
// (which it keeps alive).
py::object make_watcher(py::object board, tarvik::Board& cpp_board, py::handle queue_size);

// tarvik.sim.Emulator and tarvik.sim.Request.
void bind_sim(py::module_& module);

// A collections.namedtuple class, made part of module under its public name.
py::object named_tuple(py::module_& module, const char* name, const char* fields,
                       const char* public_module, const char* doc);

}  // namespace tarvik::python

#endif
