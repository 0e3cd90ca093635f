// Running C++ work with the interpreter let go, so that other Python threads
// run meanwhile.
//
// At exit the interpreter ends a daemon thread that tries to take it back
// by unwinding the thread's stack (pthread_exit's forced unwind). Taking it
// back in a destructor, as pybind11's gil_scoped_release does, turns that
// into an abort: destructors are noexcept. Here the interpreter is taken
// back by a plain call after the work, and a forced unwind that starts
// inside the work (a hook that takes the interpreter) passes through.
#ifndef TARVIK_PYTHON_WITHOUT_INTERPRETER_HPP
#define TARVIK_PYTHON_WITHOUT_INTERPRETER_HPP

#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarvik::python {

template <typename Work>
auto without_interpreter(Work&& work) {
    using Result = decltype(work());
    PyThreadState* const state = PyEval_SaveThread();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        try {
            work();
        } catch (abi::__forced_unwind&) {
            throw;  // the thread is ending: the interpreter is not taken back
        } catch (...) {
            failure = std::current_exception();
        }
        PyEval_RestoreThread(state);
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        try {
            result.emplace(work());
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        PyEval_RestoreThread(state);
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

}  // namespace tarvik::python

#endif
