/*
 * Turns tarvik's C++ exceptions into the Python classes of tarvik._errors. register_errors has to
 * run first, as it fills the shared class pointers the other functions raise through. After that,
 * pybind11 passes exceptions leaving a binding to translate, which picks the class by C++ type.
 * exception_object uses translate too, but hands the exception back as an object, while
 * raise_port_error raises directly.
 */
#include "errors.hpp"

#include <exception>

#include "tarvik/board.hpp"

namespace tarvik::python {

namespace {

// The classes live as long as the interpreter; they are never released, so
// that nothing is freed after the interpreter has gone.
struct Classes {
    PyObject* error = nullptr;
    PyObject* timeout = nullptr;
    PyObject* checksum = nullptr;
    PyObject* reply = nullptr;
    PyObject* port = nullptr;
};
Classes classes;

PyObject* imported(const py::module_& errors, const char* name) {
    return py::object(errors.attr(name)).release().ptr();
}

void set_port_error(int error, const std::string& message) {
    // A tuple value becomes the constructor's arguments: OSError(errno, strerror).
    py::tuple arguments = py::make_tuple(error, message);
    PyErr_SetObject(classes.port, arguments.ptr());
}

// Sets the Python error and returns; a type not caught here passes out again, and pybind11 then
// tries its next translator. Error comes last because, as the base of the others, it would catch
// them too.
void translate(std::exception_ptr thrown) {
    try {
        if (thrown) std::rethrow_exception(thrown);
    } catch (const tarvik::PortError& e) {
        set_port_error(e.error(), e.what());
    } catch (const tarvik::TimeoutError& e) {
        PyErr_SetString(classes.timeout, e.what());
    } catch (const tarvik::ChecksumError& e) {
        PyErr_SetString(classes.checksum, e.what());
    } catch (const tarvik::ReplyError& e) {
        PyErr_SetString(classes.reply, e.what());
    } catch (const tarvik::Error& e) {
        PyErr_SetString(classes.error, e.what());
    }
}

}  // namespace

void register_errors() {
    const py::module_ errors = py::module_::import("tarvik._errors");
    classes.error = imported(errors, "Error");
    classes.timeout = imported(errors, "TimeoutError");
    classes.checksum = imported(errors, "ChecksumError");
    classes.reply = imported(errors, "ReplyError");
    classes.port = imported(errors, "PortError");
    // Registered only now, with the pointers filled.
    py::register_exception_translator(translate);
}

py::object exception_object(std::exception_ptr thrown) {
    translate(thrown);
    if (!PyErr_Occurred()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        } catch (...) {
            PyErr_SetString(PyExc_RuntimeError, "unknown error");
        }
    }
    // Takes the pending exception and clears the interpreter's error indicator.
    py::error_already_set error;
    return error.value();
}

void raise_port_error(int error, const std::string& message, py::handle filename) {
    if (!filename) {
        set_port_error(error, message);
        throw py::error_already_set();
    }
    // PortError picks its builtin kind (FileNotFoundError, ...) itself.
    py::object raised = py::reinterpret_borrow<py::object>(classes.port)(error, message);
    raised.attr("filename") = filename;
    // The type is read off the object, since the call may give a subclass of PortError, as for
    // ENOENT.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    throw py::error_already_set();
}

}  // namespace tarvik::python
