/*
 * Checks what Python callers pass and turns it into plain C++ values. A wrong type raises
 * TypeError and a value out of range ValueError, both naming the argument; an exception raised by
 * the object's own conversion is passed on. The functions use Python's C API throughout, so the
 * caller must hold the GIL.
 */
#include "arguments.hpp"

#include <cmath>
#include <string>

namespace tarvik::python {

namespace {

// Far beyond any wait a program means, and well inside what milliseconds
// in 64 bits hold.
constexpr double kLongestWaitSeconds = 1e9;

std::string type_name(py::handle value) {
    return Py_TYPE(value.ptr())->tp_name;
}

}  // namespace

unsigned checked_uint(py::handle value, const char* name, unsigned max, unsigned min) {
    PyObject* object = value.ptr();
    py::object index;
    // True is an int to Python, but never a pin or a value anyone meant.
    if (PyBool_Check(object)) throw py::type_error(std::string(name) + " must be an int, not bool");
    if (!PyLong_Check(object)) {
        // Objects with __index__ pass, such as NumPy integers; a float is refused even when whole,
        // so 3.0 is no 3.
        if (PyFloat_Check(object) || !PyIndex_Check(object))
            throw py::type_error(std::string(name) + " must be an int, not " + type_name(value));
        // A new reference: `index` owns it and keeps `object` valid until the function returns.
        index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
        if (!index) throw py::error_already_set();
        object = index.ptr();
    }
    int overflow = 0;
    // An int too large for 64 bits, such as 2**70, sets `overflow` without raising, so it ends in
    // the same range message as any other.
    const long long number = PyLong_AsLongLongAndOverflow(object, &overflow);
    // -1 is also a proper result; only a pending exception makes it a failure.
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || number < static_cast<long long>(min) ||
        number > static_cast<long long>(max))
        throw py::value_error(std::string(name) + " must be " + std::to_string(min) + "-" +
                              std::to_string(max) + ", not " + std::string(py::str(object)));
    return static_cast<unsigned>(number);
}

std::vector<std::uint8_t> checked_bytes(py::handle value, const char* name, std::size_t max_size) {
    PyObject* object = value.ptr();
    if (PyUnicode_Check(object) || !PyObject_CheckBuffer(object))
        throw py::type_error(std::string(name) + " must be bytes-like (bytes, bytearray), not " +
                             type_name(value));
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    const auto* data = static_cast<const std::uint8_t*>(view.buf);
    std::vector<std::uint8_t> bytes(data, data + view.len);
    // Released before the size check, so that its throw cannot leave the buffer held; a bytearray
    // cannot be resized while it is. The caller gets a copy.
    PyBuffer_Release(&view);
    if (bytes.size() > max_size)
        throw py::value_error(std::string(name) + " must be at most " + std::to_string(max_size) +
                              " bytes, not " + std::to_string(bytes.size()));
    return bytes;
}

namespace {

// Checks the type only: NaN, infinity and negative numbers come through, and each caller applies
// its own range.
double seconds_of(py::handle value, const char* name, const char* expected) {
    PyObject* object = value.ptr();
    if (PyBool_Check(object) ||
        (!PyFloat_Check(object) && !PyLong_Check(object) && !PyIndex_Check(object)))
        throw py::type_error(std::string(name) + " must be " + expected + ", not " +
                             type_name(value));
    const double seconds = PyFloat_AsDouble(object);
    // As with integers, -1.0 may be a real value, so the pending exception decides.
    if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return seconds;
}

[[noreturn]] void out_of_range(py::handle value, const char* name, const char* expected) {
    throw py::value_error(std::string(name) + " must be " + expected + ", not " +
                          std::string(py::repr(value)));
}

}  // namespace

double checked_seconds(py::handle value, const char* name, bool zero_allowed) {
    const char* expected =
        zero_allowed ? "a number of seconds, 0 or more" : "a number of seconds above 0";
    const double seconds = seconds_of(value, name, expected);
    const bool low_ok = zero_allowed ? seconds >= 0 : seconds > 0;
    // Written so that NaN fails too.
    if (!(low_ok && seconds <= kLongestWaitSeconds)) out_of_range(value, name, expected);
    return seconds;
}

std::chrono::milliseconds checked_timeout(py::handle seconds) {
    // Zero stands for no limit. A caller's own 0 is refused below, so it arises from None alone.
    if (seconds.is_none()) return std::chrono::milliseconds(0);
    const char* expected = "a number of seconds above 0, or None to wait for ever";
    const double value = seconds_of(seconds, "timeout", expected);
    if (!(value > 0 && value <= kLongestWaitSeconds)) out_of_range(seconds, "timeout", expected);
    // Rounded up, so that a tiny timeout does not become the 0 that means no limit: 0.0004 s is
    // 0.4 ms and gives 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(value * 1000.0)));
}

// Only the two bool objects pass, not 0, 1 or other truthy values, so comparing with Py_True is
// enough.
bool checked_flag(py::handle value, const char* name) {
    if (!PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be True or False, not " + type_name(value));
    return value.ptr() == Py_True;
}

}  // namespace tarvik::python
