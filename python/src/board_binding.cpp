// tarvik.Board: tarvik::Board for Python.
//
// Every operation checks its arguments with the interpreter held, then lets
// the interpreter go (other Python threads run) while it waits for the
// board. The wait hook takes the interpreter back now and then to run
// Python's signal handlers, so that Ctrl-C ends a wait, also an unbounded
// one, with KeyboardInterrupt.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "tarvik/board.hpp"
#include "tarvik/operations.hpp"
#include "without_interpreter.hpp"

namespace tarvik::python {

namespace {

using std::chrono::milliseconds;

PyObject* reply_type = nullptr;
PyObject* stats_type = nullptr;

// What Python did while an operation ran without it.
struct Call {
    // Why the wait was cancelled: a signal handler raised (Ctrl-C), or
    // close() came from another thread.
    std::optional<py::error_already_set> interrupt;
    bool closed = false;
    // The frame observer raised; the operation raises it once it has ended.
    std::optional<py::error_already_set> observer_error;
};

class PyBoard {
  public:
    PyBoard(tarvik::Board board, milliseconds timeout, std::optional<double> seconds,
            bool reply_check)
        : board_(std::move(board)), timeout_seconds_(seconds), reply_check_(reply_check) {
        board_.set_timeout(timeout);
        board_.set_reply_check(reply_check);
        board_.set_wait_hook([this](milliseconds waited) { return keep_waiting(waited); });
    }

    // Runs operation(board) without the interpreter, one thread at a time.
    template <typename Operation>
    auto run(Operation&& operation) {
        using Result = decltype(operation(board_));
        if constexpr (std::is_void_v<Result>) {
            run([&](Board& board) {
                operation(board);
                return true;
            });
        } else {
            refuse_reentry();
            Call call;
            std::optional<Result> result;
            try {
                result.emplace(without_interpreter([&] {
                    std::lock_guard<std::mutex> lock(busy_);
                    const CurrentCall current(current_, &call, owner_);
                    return operation(board_);
                }));
            } catch (const tarvik::CancelledError&) {
                if (!call.observer_error) raise_cancelled(call);
            }
            if (call.observer_error) {
                call.observer_error->restore();
                throw py::error_already_set();
            }
            return std::move(*result);
        }
    }

    const std::string& device() const { return board_.device(); }
    // The Board itself, for a watcher polling it from its own thread.
    Board& cpp_board() { return board_; }

    std::optional<double> timeout() const { return timeout_seconds_; }
    void set_timeout(milliseconds timeout, std::optional<double> seconds) {
        run([timeout](Board& board) { board.set_timeout(timeout); });
        timeout_seconds_ = seconds;
    }

    bool reply_check() const { return reply_check_; }
    void set_reply_check(bool on) {
        run([on](Board& board) { board.set_reply_check(on); });
        reply_check_ = on;
    }

    // False from the moment close() is called, whatever other threads do.
    bool is_open() const { return !closed_; }

    const py::object& frame_observer() const { return observer_; }
    // For the garbage collector: an observer that refers back to its Board
    // makes a cycle only the collector can break.
    int visit_references(visitproc visit, void* arg) const {
        Py_VISIT(observer_.ptr());
        return 0;
    }
    void clear_references() { observer_ = py::none(); }
    void set_frame_observer(py::object observer) {
        if (!observer.is_none() && !PyCallable_Check(observer.ptr()))
            throw py::type_error("frame_observer must be callable or None");
        const bool on = !observer.is_none();
        observer_ = std::move(observer);
        run([this, on](Board& board) {
            if (on)
                board.set_frame_observer([this](const tarvik::FrameEvent& e) { show_frame(e); });
            else
                board.set_frame_observer({});
        });
    }

    void close() {
        refuse_reentry();
        closed_ = true;
        closing_ = true;
        run([](Board& board) { board.close(); });
        closing_ = false;
    }

  private:
    // Points current_ at the running operation's Call, and owner_ at its
    // thread, while it runs.
    struct CurrentCall {
        CurrentCall(Call*& slot, Call* call, std::atomic<std::thread::id>& owner)
            : slot_(slot), owner_(owner) {
            slot_ = call;
            owner_ = std::this_thread::get_id();
        }
        ~CurrentCall() {
            slot_ = nullptr;
            owner_ = std::thread::id();
        }
        CurrentCall(const CurrentCall&) = delete;
        CurrentCall& operator=(const CurrentCall&) = delete;
        Call*& slot_;
        std::atomic<std::thread::id>& owner_;
    };

    // The frame observer and signal handlers run inside an operation, on its
    // thread: an operation they start there would wait for itself.
    void refuse_reentry() const {
        if (owner_ == std::this_thread::get_id())
            throw std::runtime_error(device() +
                                     ": the Board is in the middle of an operation on this thread "
                                     "(called from its frame observer or a signal handler?)");
    }

    // The wait hook: runs on the waiting thread, without the interpreter,
    // every 100 ms of a wait (an exchange that gets its reply sooner never
    // comes here). Runs Python's signal handlers, which raise
    // KeyboardInterrupt on Ctrl-C.
    bool keep_waiting(milliseconds) {
        // Another thread's exchange (a watcher's): not a Python call's.
        if (owner_ != std::this_thread::get_id()) return true;
        if (current_ == nullptr) return true;
        if (closing_) {
            current_->closed = true;
            return false;
        }
        // The observer raised (a Ctrl-C that came while it ran raises
        // there): the wait ends, and the operation raises that.
        if (current_->observer_error) return false;
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() == 0) return true;
        current_->interrupt.emplace();  // takes the pending exception
        return false;
    }

    // The frame observer: runs on the operation's thread, without the
    // interpreter. After a first exception the rest of the operation's
    // frames are not shown, and a wait for the reply ends at the next hook.
    void show_frame(const tarvik::FrameEvent& event) {
        if (owner_ != std::this_thread::get_id()) return;  // a watcher's exchange
        py::gil_scoped_acquire held;
        if (current_ == nullptr || current_->observer_error) return;
        // Held here: another thread may replace the observer meanwhile.
        const py::object observer = observer_;
        if (observer.is_none()) return;
        const char* direction = event.direction == tarvik::Direction::sent ? "sent" : "received";
        try {
            observer(direction, py::bytes(reinterpret_cast<const char*>(event.bytes), event.size),
                     event.checksum_ok);
        } catch (py::error_already_set& e) {
            current_->observer_error.emplace(std::move(e));
        }
    }

    [[noreturn]] void raise_cancelled(Call& cancel) {
        if (cancel.interrupt) {
            cancel.interrupt->restore();
            throw py::error_already_set();
        }
        if (cancel.closed)
            raise_port_error(EBADF, device() + ": closed while waiting for the board");
        throw tarvik::Error(device() + ": the wait for the board was cancelled");
    }

    tarvik::Board board_;
    std::mutex busy_;
    Call* current_ = nullptr;  // guarded by busy_
    std::atomic<std::thread::id> owner_{};
    py::object observer_ = py::none();
    std::atomic<bool> closing_{false};
    std::atomic<bool> closed_{false};
    // What Python was given, read back as given (the board keeps milliseconds).
    std::optional<double> timeout_seconds_;
    bool reply_check_;
};

// A device path as Python shows paths (undecodable bytes as surrogates).
py::str path_text(const std::string& path) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

std::string device_path(py::handle device) {
    // str, bytes or os.PathLike, as open() takes them.
    py::bytes encoded = py::module_::import("os").attr("fsencode")(device);
    std::string path = encoded;
    if (path.find('\0') != std::string::npos)
        throw py::value_error("device must not contain a null byte");
    if (path.empty()) throw py::value_error("device must not be empty");
    return path;
}

#ifdef TARVIK_PYTHON_WITHOUT_REMOTE
// A module built without the remote boards' library says so in its own
// words: there is no program to link for a Python user.
[[noreturn]] void raise_without_remote(const std::string& url) {
    raise_port_error(EPROTONOSUPPORT,
                     url + ": this tarvik module was built without remote boards (" +
                         TARVIK_PYTHON_WITHOUT_REMOTE + ")",
                     path_text(url));
}

bool is_remote_url(const std::string& device) {
    return device.rfind("mqtt://", 0) == 0 || device.rfind("mqtts://", 0) == 0;
}
#endif

std::optional<double> timeout_seconds(py::handle timeout) {
    if (timeout.is_none()) return std::nullopt;
    return PyFloat_AsDouble(timeout.ptr());
}

py::object make_reply(const tarvik::Reply& reply) {
    const auto* bytes = reinterpret_cast<const char*>(reply.payload.data());
    return py::reinterpret_borrow<py::object>(reply_type)(reply.address, reply.command,
                                                          py::bytes(bytes, reply.payload.size()));
}

py::object make_stats(const tarvik::Stats& stats) {
    py::tuple values(std::size(tarvik::kStatsFields));
    std::size_t at = 0;
    for (const tarvik::StatsField& field : tarvik::kStatsFields)
        values[at++] = py::int_(stats.*field.member);
    return py::reinterpret_borrow<py::object>(stats_type)(*values);
}

// "exchanges timeouts ...", and the type's docstring naming what each counts.
std::string stats_names() {
    std::string names;
    for (const tarvik::StatsField& field : tarvik::kStatsFields)
        names += (names.empty() ? "" : " ") + std::string(field.name);
    return names;
}

std::string stats_doc() {
    std::string doc = "Link-health counters since the Board was opened:";
    const char* separator = " ";
    for (const tarvik::StatsField& field : tarvik::kStatsFields) {
        doc += separator + std::string(field.name) + " (" + field.meaning + ")";
        separator = ", ";
    }
    return doc + ".";
}

// "servo_write(pin: int, value: int) -> None\n\nSends a servo pin to ..."
std::string operation_doc(const tarvik::OperationInfo& op) {
    std::string params = op.takes_pin() ? "pin: int" : "";
    if (*op.argument != '\0') params += std::string(", ") + op.argument + ": int";
    if (op.has_usual_range()) params += ", *, force: bool = False";
    const char* result = op.result == tarvik::ResultShape::text   ? "str"
                         : op.result == tarvik::ResultShape::none ? "None"
                                                                  : "int";
    return std::string(op.name) + "(" + params + ") -> " + result + "\n\n" + op.description;
}

// One method per row of the operations table.
void bind_operations(py::class_<PyBoard>& board) {
    for (const tarvik::OperationInfo& op : tarvik::operations()) {
        const std::string doc = operation_doc(op);
        const tarvik::Operation id = op.id;
        if (op.result == tarvik::ResultShape::text) {
            board.def(
                op.name,
                [](PyBoard& self) {
                    const std::string text = self.run([](Board& b) { return b.product_id(); });
                    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
                        text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
                },
                doc.c_str());
        } else if (op.reads()) {
            board.def(
                op.name,
                [id](PyBoard& self, py::handle pin) {
                    const unsigned p = checked_byte(pin, "pin");
                    return self.run([id, p](Board& b) { return b.read(id, p); });
                },
                py::arg("pin"), doc.c_str());
        } else if (op.has_usual_range()) {
            // Values outside the usual range (the servo positions) only
            // when forced.
            const char* argument = op.argument;
            const unsigned low = op.argument_low();
            const unsigned high = op.argument_high();
            const unsigned max = op.argument_max();
            board.def(
                op.name,
                [id, argument, low, high, max](PyBoard& self, py::handle pin, py::handle value,
                                               py::handle force) {
                    const unsigned p = checked_byte(pin, "pin");
                    const bool forced = checked_flag(force, "force");
                    const unsigned v = forced ? checked_uint(value, argument, max)
                                              : checked_uint(value, argument, high, low);
                    self.run([id, p, v](Board& b) { b.write(id, p, v, tarvik::kForce); });
                },
                py::arg("pin"), py::arg(op.argument), py::kw_only(), py::arg("force") = false,
                doc.c_str());
        } else {
            const char* argument = op.argument;
            const unsigned max = op.argument_max();
            board.def(
                op.name,
                [id, argument, max](PyBoard& self, py::handle pin, py::handle value) {
                    const unsigned p = checked_byte(pin, "pin");
                    const unsigned v = checked_uint(value, argument, max);
                    self.run([id, p, v](Board& b) { b.write(id, p, v); });
                },
                py::arg("pin"), py::arg(op.argument), doc.c_str());
        }
    }
}

// A Board under the garbage collector: it visits and clears the Python
// objects it holds (T::visit_references, T::clear_references).
template <typename T>
T* constructed(PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    py::detail::value_and_holder held = instance->get_value_and_holder();
    return held.holder_constructed() ? held.template value_ptr<T>() : nullptr;
}

template <typename T>
void collectable(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));  // a heap type is referred to by its instances
        const T* object = constructed<T>(self);
        return object != nullptr ? object->visit_references(visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) {
        if (T* object = constructed<T>(self)) object->clear_references();
        return 0;
    };
}

const char* const kBoardDoc = R"(Board(device, timeout=1.0, *, reply_check=True)

The Tarvik controller board on a serial port, or one served by tarvik-mqtt.

    with tarvik.Board("/dev/ttyAMA0") as board:
        board.pin_mode(0, tarvik.SERVO)
        board.servo_write(0, 1500)
        if board.digital_read(22) == 0:
            print("left bumper pressed")

Opens device (a path: str, bytes or os.PathLike) as raw 115200 baud 8N1 and
locks it, so that no other program takes the board's replies. Every
operation is one request/reply exchange and returns once the reply has
arrived; while it waits, other Python threads run and Ctrl-C raises
KeyboardInterrupt (the board stays usable).

A device "mqtt://HOST[:PORT]/BOARD" (or "mqtts://" for TLS) is a board that
tarvik-mqtt serves with remote = true, on this machine or another: every
operation goes through the broker as an exchange the bridge runs in its
turn, with the same methods, results, exceptions, timeout and stats. The
broker login comes from $TARVIK_MQTT_USERNAME and $TARVIK_MQTT_PASSWORD_FILE,
else from the [mqtt] table of ~/.config/tarvik/mqtt.toml; a password in the
URL is refused. A broker or bridge that cannot be reached, or a board the
bridge has offline, raises PortError.

timeout: seconds an exchange may take (more than 0), or None to wait for
ever. reply_check: skip replies whose command byte is not the request's
(True or False).

Pins, modes and byte values are ints from 0 to 255; a wrong type raises
TypeError and a value out of range ValueError, before anything is sent.
Failures raise tarvik.TimeoutError, ChecksumError, ReplyError or PortError
(all tarvik.Error). One thread uses a Board at a time; calls from several
threads take turns.)";

}  // namespace

void bind_board(py::module_& module) {
    module.attr("INPUT") = tarvik::kInput;
    module.attr("SERVO") = tarvik::kServo;
    reply_type = named_tuple(module, "Reply", "address command payload", "tarvik",
                             "Reply(address, command, payload): one frame from the board.")
                     .release()
                     .ptr();
    stats_type = named_tuple(module, "Stats", stats_names().c_str(), "tarvik", stats_doc().c_str())
                     .release()
                     .ptr();

    py::class_<PyBoard> board(module, "Board", kBoardDoc,
                              py::custom_type_setup(collectable<PyBoard>));
    board.attr("__module__") = "tarvik";
    board
        .def(py::init([](py::handle device, py::handle timeout, py::handle reply_check) {
                 const std::string path = device_path(device);
                 const milliseconds bound = checked_timeout(timeout);
                 const bool check = checked_flag(reply_check, "reply_check");
                 try {
                     // A port that cannot be opened is diagnosed, which may
                     // read /proc for its holders: other threads run meanwhile.
                     tarvik::Board opened =
                         without_interpreter([&] { return tarvik::Board(path); });
                     return std::make_unique<PyBoard>(std::move(opened), bound,
                                                      timeout_seconds(timeout), check);
                 } catch (const tarvik::PortError& e) {
#ifdef TARVIK_PYTHON_WITHOUT_REMOTE
                     if (e.error() == EPROTONOSUPPORT && is_remote_url(path))
                         raise_without_remote(path);
#endif
                     raise_port_error(e.error(), e.what(), path_text(path));
                 }
             }),
             py::arg("device"), py::arg("timeout") = 1.0, py::kw_only(),
             py::arg("reply_check") = true,
             "__init__(device, timeout=1.0, *, reply_check=True)\n\nOpens device; raises "
             "PortError (with filename set; for a missing device also a FileNotFoundError) "
             "when it cannot be opened.")
        .def_property_readonly(
            "device", [](const PyBoard& self) { return path_text(self.device()); },
            "The device path (or board URL) the Board was opened on.")
        .def_property(
            "timeout", [](const PyBoard& self) { return self.timeout(); },
            [](PyBoard& self, py::handle timeout) {
                const milliseconds bound = checked_timeout(timeout);
                self.set_timeout(bound, timeout_seconds(timeout));
            },
            "Seconds an exchange may take, from the request's first byte to the reply's last, "
            "or None: no bound. Setting 0 or a negative value raises ValueError.")
        .def_property(
            "reply_check", [](const PyBoard& self) { return self.reply_check(); },
            [](PyBoard& self, py::handle on) {
                self.set_reply_check(checked_flag(on, "reply_check"));
            },
            "True (the default): a reply whose command byte is not the request's is skipped "
            "(and counted) and the wait goes on. False for a board whose replies do not echo "
            "the command.")
        .def_property(
            "frame_observer", [](const PyBoard& self) { return self.frame_observer(); },
            [](PyBoard& self, py::object observer) {
                self.set_frame_observer(std::move(observer));
            },
            "None, or a callable shown every frame that crosses the line: "
            "observer(direction, frame, checksum_ok), direction 'sent' or 'received', frame the "
            "bytes from start to end. It runs on the operation's thread; an exception it raises "
            "is raised by the operation once its exchange has ended (unless the exchange failed "
            "itself).")
        .def_property_readonly(
            "is_open", [](PyBoard& self) { return self.is_open(); },
            "False once close() has been called.")
        .def_property_readonly(
            "stats",
            [](PyBoard& self) { return make_stats(self.run([](Board& b) { return b.stats(); })); },
            "Link-health counters since the Board was opened (a tarvik.Stats).")
        .def(
            "exchange",
            [](PyBoard& self, py::handle command, py::handle payload, py::handle address) {
                const auto code = static_cast<std::uint8_t>(checked_byte(command, "command"));
                const std::vector<std::uint8_t> bytes = checked_bytes(payload, "payload", 255);
                const auto to = static_cast<std::uint8_t>(checked_byte(address, "address"));
                const tarvik::Reply reply =
                    self.run([&](Board& board) { return board.exchange(code, bytes, to); });
                return make_reply(reply);
            },
            py::arg("command"), py::arg("payload") = py::bytes(), py::arg("address") = 0,
            "exchange(command: int, payload: bytes = b'', address: int = 0) -> Reply\n\n"
            "Sends any command code (0-255) with a payload of at most 255 bytes and returns "
            "the reply frame as received: Reply(address, command, payload).")
        .def(
            "watch",
            [](py::object self, py::handle queue_size) {
                return make_watcher(self, self.cast<PyBoard&>().cpp_board(), queue_size);
            },
            py::arg("queue_size") = 1024,
            "watch(queue_size: int = 1024) -> Watcher\n\nA Watcher of this Board's inputs "
            "(add readings, then start it, or use it in a with statement). It polls on a "
            "thread of its own; the Board stays usable from other threads meanwhile. On a board "
            "named by URL each poll is an exchange through the broker, as any other call.")
        .def("close", &PyBoard::close,
             "close() -> None\n\nCloses the port. Any later operation raises PortError "
             "(errno EBADF); a wait in another thread ends with it. Closing twice is fine.")
        .def(
            "__enter__", [](py::object self) { return self; },
            "__enter__() -> Board\n\nReturns the Board itself.")
        .def(
            "__exit__", [](PyBoard& self, py::handle, py::handle, py::handle) { self.close(); },
            "__exit__(*exc_info) -> None\n\nCloses the Board.")
        .def(
            "__repr__",
            [](PyBoard& self) {
                const std::optional<double> timeout = self.timeout();
                return "<tarvik.Board device=" + std::string(py::repr(path_text(self.device()))) +
                       " timeout=" +
                       (timeout ? std::string(py::repr(py::float_(*timeout))) : "None") +
                       (self.is_open() ? "" : " closed") + ">";
            },
            "__repr__() -> str");
    bind_operations(board);
}

}  // namespace tarvik::python
