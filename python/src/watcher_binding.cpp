// tarvik.Watcher: tarvik::Watcher for Python, made by Board.watch().
//
// The watcher polls on a thread of its own, which holds the interpreter only
// to run callbacks. Every wait of a Python thread (next(), iteration) lets
// the interpreter go in slices of 50 ms and runs the signal handlers between
// them, so Ctrl-C ends it at once. The waits take the interpreter back by
// hand, not through a scope guard: at exit the interpreter ends a daemon
// thread that tries to take it, and that must not meet a noexcept
// destructor. Watchers still running at exit are stopped first (atexit),
// before the interpreter goes away under their threads.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "tarvik/operations.hpp"
#include "tarvik/watcher.hpp"

namespace tarvik::python {

namespace {

using std::chrono::milliseconds;

// This and the next two are set by bind_watcher, each with a reference that is released to the
// pointer and never dropped. They are null before that, so no event or statistics can be built
// earlier.
PyObject* event_type = nullptr;
PyObject* reading_stats_type = nullptr;
PyObject* watcher_stats_type = nullptr;

constexpr milliseconds kWaitSlice{50};

// Whatever is neither initial nor change is named "error", so a kind added to EventKind needs a
// branch here.
const char* kind_name(EventKind kind) {
    return kind == EventKind::initial ? "initial" : kind == EventKind::change ? "change" : "error";
}

// On Linux steady_clock and Python's time.monotonic() read the same clock, so a script can
// subtract an event's time from time.monotonic() to get its age.
double monotonic_seconds(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

double seconds_of(std::chrono::microseconds span) {
    return std::chrono::duration<double>(span).count();
}

// Rounds to whole milliseconds but never below 1, so a tiny interval does not become a poll
// without pause: 0.1 gives 100, while 0.0003 rounds to 0 and is raised to 1.
milliseconds interval_of(py::handle seconds, const char* name) {
    const double s = checked_seconds(seconds, name, false);
    return milliseconds(std::max<long long>(1, std::llround(s * 1000)));
}

// Unlike the interval, a debounce may be 0: 0.02 gives 20 ms, and 0.0004 rounds to 0.
milliseconds debounce_of(py::handle seconds) {
    return milliseconds(std::llround(checked_seconds(seconds, "debounce", true) * 1000));
}

// Builds the Python tuple for one event; the interpreter must be held. dispatch calls it on the
// watcher's thread, next() on the reader's.
py::object make_event(const Event& ev) {
    py::object previous = py::none();
    // The C++ event has a previous field whatever its kind; it is passed on for a change alone, so
    // Python sees None and not a meaningless number.
    if (ev.kind == EventKind::change) previous = py::int_(ev.previous);
    py::object error = py::none();
    if (ev.error) error = exception_object(ev.error);
    // The arguments are positional and must stay in the order of the field names given to
    // named_tuple in bind_watcher.
    return py::reinterpret_borrow<py::object>(event_type)(
        ev.reading.name(), ev.reading.pin(), ev.value, previous, kind_name(ev.kind),
        monotonic_seconds(ev.time), ev.seq, ev.reading_seq, error);
}

// Runs f without the interpreter. No scope guard takes it back: see above.
template <typename F>
auto without_interpreter(F&& f) {
    // f must not touch Python objects, since other threads may run Python meanwhile. It must also
    // return a value, because the result is stored before the interpreter is taken back; callers
    // with nothing to return give 0.
    PyThreadState* state = PyEval_SaveThread();
    auto result = f();
    PyEval_RestoreThread(state);
    return result;
}

class PyWatcher;

// The watchers that run, stopped at exit.
std::mutex running_mutex;
// Plain pointers that own nothing. start() puts a watcher in and the destructor takes it out
// before the object goes, so no pointer is left to a destroyed watcher.
std::set<PyWatcher*> running_watchers;

// Joins a C++ Watcher to Python objects. Events travel one of two ways: to dispatch on the
// watcher's thread once a callback is set, or through the queue to next() on a Python thread.
class PyWatcher {
  public:
    PyWatcher(py::object board, Board& cpp_board, std::size_t queue_size)
        : board_(std::move(board)), watcher_(cpp_board, queue_size) {}

    // Stops the watch before the members go: dispatch uses callbacks_ and its mutex, which are
    // destroyed before watcher_ because they are declared after it.
    ~PyWatcher() {
        forget();
        // With the interpreter held, stop() could wait for a thread that is itself waiting for the
        // interpreter in dispatch, so it is let go first. When Python is gone or this thread does
        // not hold it, there is nothing to let go.
        if (Py_IsInitialized() && PyGILState_Check()) {
            without_interpreter([&] {
                watcher_.stop();
                return 0;
            });
        } else {
            watcher_.stop();
        }
    }

    void add_switch(py::handle pin, py::handle interval, py::handle debounce) {
        const unsigned p = checked_byte(pin, "pin");
        WatchOptions options;
        options.interval = interval_of(interval, "interval");
        options.debounce = debounce_of(debounce);
        // The arguments have been converted by now, so a bad one raises before the watcher has
        // been changed.
        call([&] { watcher_.add_switch(p, options); });
    }

    void add(py::handle operation, py::handle pin, py::handle interval, py::handle min_change,
             py::handle debounce) {
        if (!py::isinstance<py::str>(operation))
            throw py::type_error("operation must be a str, e.g. 'read_distance'");
        const std::string name = operation.cast<std::string>();
        const OperationInfo* op = find_operation(std::string_view(name));
        // The null test comes first, as the others follow the pointer. An unknown name, an
        // operation that reads nothing and one without a pin share one message.
        if (op == nullptr || !op->reads() || !op->takes_pin())
            throw py::value_error("operation '" + name +
                                  "' is not a Board method that reads a pin (e.g. "
                                  "'digital_read', 'analog_read', 'read_distance')");
        const Reading reading = Reading::of(op->id, checked_byte(pin, "pin"));
        WatchOptions options;
        options.interval = interval_of(interval, "interval");
        options.debounce = debounce_of(debounce);
        options.min_change = checked_uint(min_change, "min_change", 65535);
        call([&] { watcher_.add(reading, options); });
    }

    void on_event(py::object callback) {
        if (!PyCallable_Check(callback.ptr())) throw py::type_error("callback must be callable");
        std::lock_guard<std::mutex> lock(callbacks_mutex_);
        callbacks_.push_back(std::move(callback));
        // The C++ watcher gets a single handler, set with the first callback; later callbacks just
        // join the list that dispatch goes through. The handler keeps this, so the object must not
        // move.
        if (callbacks_.size() == 1) {
            watcher_.on_event([this](const Event& ev) { dispatch(ev); });
        }
    }

    // Enters the set only once the watcher has started, so a start that throws leaves nothing to
    // stop at exit. A watch that ends by itself stays in the set until stop() or the destructor.
    void start() {
        call([&] { watcher_.start(); });
        std::lock_guard<std::mutex> lock(running_mutex);
        running_watchers.insert(this);
    }

    // Lets the interpreter go while stopping, so a callback in progress on the watcher's thread
    // can finish its Python code and the thread can end.
    void stop() {
        without_interpreter([&] {
            watcher_.stop();
            return 0;
        });
        forget();
    }

    bool running() const { return watcher_.running(); }

    // The next event, or None once the timeout has passed (or at once when
    // the watch is over and nothing waits).
    py::object next(py::handle timeout) {
        const bool forever = timeout.is_none();
        const double seconds = forever ? 0 : checked_seconds(timeout, "timeout", true);
        // With timeout None this is simply the present moment and goes unused: both places that
        // look at the deadline test forever first.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
        Event ev;
        while (true) {
            milliseconds slice = kWaitSlice;
            if (!forever) {
                // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give slices of 0
                // and spin until the deadline. A timeout of 0.12 waits in slices of 50, 50 and
                // about 20 ms.
                const auto left =
                    std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
                slice = std::clamp(left, milliseconds(0), kWaitSlice);
            }
            // Without the interpreter only the C++ event is filled in; the Python tuple is made
            // after it has been taken back.
            const bool got = without_interpreter([&] { return watcher_.next(ev, slice); });
            if (got) return make_event(ev);
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (!watcher_.running()) {
                // Over: one last look, for an event that came as it ended.
                if (watcher_.next(ev, milliseconds(0))) return make_event(ev);
                return py::none();
            }
            // Tested at the end of the round, so a timeout of 0 still takes an event that is
            // already waiting.
            if (!forever && std::chrono::steady_clock::now() >= deadline) return py::none();
        }
    }

    py::object iterate() {
        // Waits with no timeout, so None can only mean the watch is over and the queue empty.
        // Events queued before the end are therefore still handed out before the loop stops.
        py::object ev = next(py::none());
        if (ev.is_none()) throw py::stop_iteration();
        return ev;
    }

    int fileno() const { return watcher_.fd(); }

    py::object stats() const {
        // Taken once into a local, so the tuples below are built from one set of figures while
        // polling goes on.
        const WatcherStats s = watcher_.stats();
        py::list readings;
        for (const ReadingStats& r : s.readings) {
            readings.append(py::reinterpret_borrow<py::object>(reading_stats_type)(
                r.reading.name(), r.reading.pin(), seconds_of(r.interval), seconds_of(r.debounce),
                seconds_of(r.achieved_period), seconds_of(r.longest_period), r.polls, r.errors));
        }
        return py::reinterpret_borrow<py::object>(watcher_stats_type)(readings, s.events,
                                                                      s.dropped);
    }

    // Shows the collector the Python references held here. Py_VISIT uses the names visit and arg
    // and returns from the function on a nonzero result, so the parameters must keep those names;
    // the lock guard lets go on that path too.
    int traverse(visitproc visit, void* arg, PyObject* self) {
        Py_VISIT(board_.ptr());
        {
            std::lock_guard<std::mutex> lock(callbacks_mutex_);
            for (const py::object& c : callbacks_) Py_VISIT(c.ptr());
        }
        // Instances of a type made at run time hold a reference to their type, which has to be
        // visited as well or the type could not be collected.
        Py_VISIT(Py_TYPE(self));
        return 0;
    }
    // Dropping the callbacks is enough to break a cycle that runs through one of them. board_ is
    // left alone, since watcher_ may use the Board until it is destroyed.
    void clear_callbacks() {
        std::lock_guard<std::mutex> lock(callbacks_mutex_);
        callbacks_.clear();
    }

    // At exit: every watcher still running stops, its thread joined while
    // the interpreter can still be taken.
    static void stop_all() {
        // Works on a copy: stop() ends in forget(), which locks running_mutex and erases from the
        // set, so calling it while holding the lock or walking the set would block or spoil the
        // iterator.
        std::vector<PyWatcher*> all;
        {
            std::lock_guard<std::mutex> lock(running_mutex);
            all.assign(running_watchers.begin(), running_watchers.end());
        }
        for (PyWatcher* w : all) w->stop();
    }

  private:
    // A call into the watcher whose C++ errors become Python's.
    template <typename F>
    void call(F&& f) {
        // pybind11 would make a plain std::logic_error a RuntimeError; here it becomes ValueError
        // with the same text. Other exceptions pass through unchanged.
        try {
            f();
        } catch (const std::logic_error& e) {
            throw py::value_error(e.what());
        }
    }

    // Erasing a watcher that is not in the set does nothing, so stop() and then the destructor may
    // both call it.
    void forget() {
        std::lock_guard<std::mutex> lock(running_mutex);
        running_watchers.erase(this);
    }

    // On the watcher's thread: every callback gets the event; one that
    // raises is reported through threading.excepthook and the watch goes on.
    void dispatch(const Event& ev) {
        // Comes first because copying the callbacks changes Python reference counts, and being
        // declared first it is released last, after the copies and the event are gone.
        py::gil_scoped_acquire held;
        std::vector<py::object> callbacks;
        {
            std::lock_guard<std::mutex> lock(callbacks_mutex_);
            // Copied so that the lock is free while the callbacks run: one that calls on_event()
            // would otherwise block on the mutex. A callback added that way gets its first call
            // with the next event.
            callbacks = callbacks_;
        }
        try {
            // Made once and handed to each callback in turn. A failure here is caught by the outer
            // handler, and that event reaches no callback.
            const py::object event = make_event(ev);
            for (const py::object& callback : callbacks) {
                // A try for each callback, so one that raises does not keep the event from those
                // after it.
                try {
                    callback(event);
                } catch (py::error_already_set& e) {
                    report(e);
                }
            }
        } catch (py::error_already_set& e) {
            report(e);
        }
    }

    static void report(py::error_already_set& e) {
        try {
            const py::module_ threading = py::module_::import("threading");
            // The hook's argument is built from type, value, traceback and thread; the thread is
            // None because the watcher's thread is not a threading.Thread. Looking excepthook up
            // at each report means a hook installed later is used.
            const py::object args = threading.attr("ExceptHookArgs")(
                py::make_tuple(e.type(), e.value(), e.trace(), py::none()));
            threading.attr("excepthook")(args);
        } catch (py::error_already_set& failed) {
            // If the hook itself raises, the error goes to sys.unraisablehook, so it does not
            // travel on into the C++ thread.
            failed.discard_as_unraisable("tarvik.Watcher callback");
        }
    }

    py::object board_;  // keeps the Board open while the watcher uses it
    // Declared after board_, so it is destroyed first and the Board it refers to is still held at
    // that time.
    Watcher watcher_;
    // Guards callbacks_. It is taken with the interpreter already held, in dispatch as in the
    // calls from Python; taking the two in the other order could leave two threads waiting for
    // each other.
    std::mutex callbacks_mutex_;
    std::vector<py::object> callbacks_;
};

// Collects the watcher's board and callbacks: a callback that refers back
// to the watcher makes a cycle the collector can break.
int traverse(PyObject* self, visitproc visit, void* arg) {
    PyWatcher& w = py::cast<PyWatcher&>(py::handle(self));
    return w.traverse(visit, arg, self);
}

int clear(PyObject* self) {
    py::cast<PyWatcher&>(py::handle(self)).clear_callbacks();
    return 0;
}

const char* const kWatcherDoc = R"(Watcher: a Board's inputs as events (made by Board.watch()).

    with board.watch() as watcher:
        watcher.add_switch(22)
        watcher.add("read_distance", 16, interval=0.1, min_change=5)
        for event in watcher:
            print(event.kind, event.operation, event.pin, event.value)

Each reading is polled at its own interval on the watcher's own thread.
Every reading first gives one "initial" event, then a "change" event for
each new level once it has been seen stable for its debounce time; a failed
reading gives an "error" event (a port that fails for good ends the watch
with one). Events wait in a bounded queue; when it is full the oldest is
dropped and the gap shows in the sequence numbers. As a context manager it
starts on entry and stops on exit. The Board may be used from other threads
meanwhile.)";

}  // namespace

// The way a Watcher comes to be: bind_watcher gives the class no constructor, so Python code
// cannot create one directly. The class must be registered before this is called, or the cast
// fails.
py::object make_watcher(py::object board, Board& cpp_board, py::handle queue_size) {
    const unsigned size = checked_uint(queue_size, "queue_size", 1u << 24);
    // Zero passes the check above, which sets the upper limit of 16,777,216, so it is refused
    // separately.
    if (size == 0) throw py::value_error("queue_size must be at least 1");
    // The cast hands ownership to the new Python object, whose deallocation runs the destructor
    // and so stops the watch.
    return py::cast(std::make_unique<PyWatcher>(std::move(board), cpp_board, size));
}

void bind_watcher(py::module_& module) {
    event_type =
        named_tuple(module, "Event", "operation pin value previous kind time seq reading_seq error",
                    "tarvik",
                    "Event(operation, pin, value, previous, kind, time, seq, reading_seq, "
                    "error): one event of a Watcher. operation: the Board method's name "
                    "('digital_read', ...); value: the raw reading (a switch gives 0 while "
                    "pressed); previous: the level before a change (None otherwise); kind: "
                    "'initial', 'change' or 'error'; time: time.monotonic() seconds as the "
                    "reply arrived; seq: the watcher's count of events, reading_seq the "
                    "reading's (a gap: events dropped); error: the exception, for 'error'.")
            .release()
            .ptr();
    reading_stats_type =
        named_tuple(module, "ReadingStats",
                    "operation pin interval debounce achieved_period longest_period polls errors",
                    "tarvik",
                    "ReadingStats: one reading of a Watcher: its interval and debounce, the "
                    "mean and the longest time between its polls (seconds), polls and errors.")
            .release()
            .ptr();
    watcher_stats_type =
        named_tuple(module, "WatcherStats", "readings events dropped", "tarvik",
                    "WatcherStats(readings, events, dropped): a ReadingStats per reading, the "
                    "events made, and those dropped from a full queue.")
            .release()
            .ptr();

    py::class_<PyWatcher> watcher(module, "Watcher", kWatcherDoc,
                                  py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                                      // Runs while the type is still being set up, so the flag and
                                      // both functions are in place when Python completes it. The
                                      // flag and tp_traverse belong together: a collected type
                                      // must be able to show its references.
                                      auto* type = &heap_type->ht_type;
                                      type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                                      type->tp_traverse = traverse;
                                      type->tp_clear = clear;
                                  }));
    watcher.attr("__module__") = "tarvik";
    watcher
        .def("add_switch", &PyWatcher::add_switch, py::arg("pin"), py::kw_only(),
             py::arg("interval") = 0.02, py::arg("debounce") = 0.02,
             "add_switch(pin: int, *, interval: float = 0.02, debounce: float = 0.02) -> None\n\n"
             "Watches the switch on pin (made an input as the watch begins; it reads 0 while "
             "pressed). Seconds. Readings are added before start().")
        .def("add", &PyWatcher::add, py::arg("operation"), py::arg("pin"), py::kw_only(),
             py::arg("interval") = 0.1, py::arg("min_change") = 0, py::arg("debounce") = 0.0,
             "add(operation: str, pin: int, *, interval: float = 0.1, min_change: int = 0, "
             "debounce: float = 0.0) -> None\n\nWatches a reading named by its Board method "
             "('digital_read', 'analog_read', 'analog_read_raw', 'servo_read', "
             "'read_distance', 'read_mode'). min_change: smallest change of a 16-bit value "
             "that is reported.")
        .def("on_event", &PyWatcher::on_event, py::arg("callback"),
             "on_event(callback: Callable[[Event], object]) -> None\n\nEvents go to "
             "callback(event) on the watcher's thread instead of the queue (every callback "
             "given gets each). A callback may call the Board; one that raises is reported "
             "through threading.excepthook and the watch goes on.")
        .def("start", &PyWatcher::start,
             "start() -> None\n\nStarts polling on the watcher's own thread.")
        .def("stop", &PyWatcher::stop,
             "stop() -> None\n\nStops polling (cutting short an exchange in progress). Events "
             "still queued stay readable.")
        .def_property_readonly("running", &PyWatcher::running,
                               "True while polling (started, not stopped, the port alive).")
        .def("next", &PyWatcher::next, py::arg("timeout") = py::none(),
             "next(timeout: float | None = None) -> Event | None\n\nThe next event, waiting "
             "up to timeout seconds (None: until one comes or the watch ends). None when the "
             "timeout passed or the watch is over. Ctrl-C raises KeyboardInterrupt.")
        .def("fileno", &PyWatcher::fileno,
             "fileno() -> int\n\nA descriptor readable while events wait or once the watch "
             "is over, for select() and loop.add_reader(). Read events with next().")
        .def_property_readonly("stats", &PyWatcher::stats,
                               "A WatcherStats: each reading's achieved period, events dropped.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PyWatcher::iterate)
        .def("__enter__",
             [](py::object self) {
                 // Takes the Python object and not the C++ one, so that "as watcher" binds the
                 // same object. If start() raises, the body and __exit__ do not run.
                 self.cast<PyWatcher&>().start();
                 return self;
             })
        .def("__exit__", [](PyWatcher& self, py::handle, py::handle, py::handle) {
            self.stop();
            // False lets an exception from the body of the with statement go on.
            return false;
        });

    module.def("_stop_watchers", &PyWatcher::stop_all);
    // Functions registered with atexit run in reverse order, so those a script registers after the
    // import still find its watchers running.
    py::module_::import("atexit").attr("register")(module.attr("_stop_watchers"));
}

}  // namespace tarvik::python
