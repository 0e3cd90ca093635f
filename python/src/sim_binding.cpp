// tarvik.sim.Emulator: the board emulator serving a fresh pseudo-terminal,
// for trying and testing programs without a board.
//
// The emulator answers on a thread of its own that never touches the
// interpreter, so a Board in the same process waits on it like on a real
// board.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "arguments.hpp"
#include "bindings.hpp"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"
#include "without_interpreter.hpp"

namespace tarvik::python {

namespace {

using sim::Emulator;
using sim::Fault;

// Filled by bind_sim with a reference it releases to this pointer and never drops, so the type
// stays alive as long as the process. Null until bind_sim has run; requests_of reads it and
// borrows it.
PyObject* request_type = nullptr;

// One row ties the text Python passes to the enum value the emulator takes. Both checked_fault and
// the FAULT_NAMES tuple read the rows, so a new fault added to the table is accepted and listed
// together.
struct FaultName {
    const char* name;
    Fault fault;
};
// The names tarvik.sim.Fault carries as its values.
constexpr FaultName kFaults[] = {
    {"no_reply", Fault::no_reply},         {"noise", Fault::noise},
    {"bad_checksum", Fault::bad_checksum}, {"long_length", Fault::long_length},
    {"short_length", Fault::short_length}, {"split", Fault::split},
    {"hang_up", Fault::hang_up},           {"hang_up_mid_frame", Fault::hang_up_mid_frame},
};

// Turns a Python fault into the C++ one by comparing its text with the table. A value that is not
// a str raises TypeError, and a str that matches no row raises ValueError. The comparison is
// exact: "noise" gives Fault::noise, while "Noise" is refused.
Fault checked_fault(py::handle fault) {
    // tarvik.sim.Fault members are str too.
    if (!PyUnicode_Check(fault.ptr()))
        throw py::type_error(std::string("fault must be a tarvik.sim.Fault, not ") +
                             Py_TYPE(fault.ptr())->tp_name);
    // The cast copies the characters the str itself holds and does not call str() on the object,
    // so an enum member that is also a str yields its value and not its member name.
    const std::string name = fault.cast<std::string>();
    for (const FaultName& known : kFaults)
        if (name == known.name) return known.fault;
    // repr puts the rejected text in quotes, so stray spaces or an odd letter case show in the
    // message.
    throw py::value_error("no fault named " + std::string(py::repr(fault)));
}

// Rounds to the nearest microsecond instead of cutting off, so a product that lands just below a
// whole number does not lose one. 0.0015 gives 1500; 0.0000004 is 0.4 microseconds and gives 0.
std::chrono::microseconds microseconds(double seconds) {
    return std::chrono::microseconds(static_cast<long long>(std::llround(seconds * 1e6)));
}

// How many requests `requests` keeps: every one a script looks at, while a
// long-running emulator's memory stays bounded (request_count counts them all).
constexpr std::size_t kKeptRequests = 100000;

// The Python object's C++ side: a shared Emulator plus copies of the settings Python can read
// back. emulator_ is read and replaced only while the interpreter is held, which is what guards it
// between Python threads; a null emulator_ means closed.
class PyEmulator {
  public:
    // Opens the pseudo-terminal and hands its master end to the Emulator, but does not start it.
    // The caller applies the settings and then calls start(), so no request is answered with half
    // of them in place.
    PyEmulator() {
        try {
            sim::Pty pty;
            path_ = pty.slave_path();
            emulator_ = std::make_shared<Emulator>(pty.release_master(), Emulator::Ownership::own);
            // Set before start(), so the limit already holds when the first request arrives.
            emulator_->keep_log(kKeptRequests);
        } catch (const std::system_error& e) {
            // Without this translation pybind11 would turn the C++ exception into a RuntimeError,
            // and the documented OSError would not appear.
            raise_os_error(e);
        }
    }

    // A step of its own, run once by the Python constructor after the settings are in. A failure
    // to start becomes OSError, as a failure to open the pseudo-terminal does.
    void start() {
        try {
            live().start();
        } catch (const std::system_error& e) {
            raise_os_error(e);
        }
    }

    // The running emulator; ValueError once closed, as a closed file does.
    Emulator& live() {
        // Calls that reach the emulator get it through this check, directly or by way of shared(),
        // so a closed object raises ValueError instead of following a null pointer.
        if (!emulator_) throw py::value_error("the emulator is closed");
        return *emulator_;
    }

    // For a wait without the interpreter: keeps the emulator alive should
    // another thread close it meanwhile.
    std::shared_ptr<Emulator> shared() {
        // Called for its check alone: it throws when closed, so the pointer returned below is not
        // null.
        live();
        return emulator_;
    }

    // Answers from the stored copy and not from the emulator, so it still works after close().
    const std::string& path() const { return path_; }
    bool closed() const { return !emulator_; }

    void close() {
        // Taken out first, so that other threads see it closed at once.
        std::shared_ptr<Emulator> closing = std::move(emulator_);
        // The move above leaves emulator_ null, so a second close() finds nothing here and
        // returns.
        if (!closing) return;
        // Stopped here, not when the last holder lets go, so that a
        // wait_for_requests in another thread ends now.
        without_interpreter([&] {
            // Runs with the interpreter let go, so other Python threads carry on while the
            // emulator stops. A thread inside wait_for_requests needs the interpreter back to
            // notice the close and return.
            closing->stop();
            // Dropped while the interpreter is still let go: if this is the last holder, the
            // Emulator is destroyed here. If a waiting thread holds a pointer from shared(),
            // destruction is put off until that thread lets go.
            closing.reset();
        });
    }

    // Waits as Emulator::wait_for_requests does, in slices, so that Python's
    // signal handlers run (Ctrl-C raises KeyboardInterrupt) and close()
    // from another thread ends the wait.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
        // A holder of its own for the length of the wait, since close() in another thread empties
        // emulator_ while this one runs without the interpreter. Raises ValueError if already
        // closed.
        const std::shared_ptr<Emulator> live = shared();
        // The end is fixed once, so the time spent between slices counts against the timeout and
        // does not stretch it.
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // A wait of 250 ms goes as slices of 100, 100 and about 50. Once the end has passed,
            // left is zero or negative and the clamp makes it 0, so a timeout of 0 still gets one
            // look at the count.
            const auto slice = std::clamp(left, std::chrono::milliseconds(0), kSignalCheck);
            if (without_interpreter([&] { return live->wait_for_requests(count, slice); }))
                return true;
            // left was measured before the slice, so left <= slice means the slice covered the
            // rest of the time. emulator_ is read after the interpreter is back; null means
            // another thread has closed the object, which also ends the wait with false.
            if (!emulator_ || left <= slice) return false;
            // A nonzero result means a signal handler raised and the Python exception is already
            // set; error_already_set picks it up and carries it through the C++ frames.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }

    // Knobs whose values the emulator does not report back.
    std::optional<unsigned> distance;
    // In seconds as Python gave them. This and the fields beside it are read without live(), so
    // they can still be read after close(); the constructor overwrites their defaults with its
    // arguments.
    double delay = 0;
    double servo_speed = 0.1;
    bool pacing = false;

  private:
    // Also the longest a waiting thread goes without looking for signals or for a close().
    static constexpr std::chrono::milliseconds kSignalCheck{100};

    // Passing a pair makes Python build OSError(number, message), which picks the subclass for the
    // number: ENOENT, for instance, arrives as FileNotFoundError. Does not return, so callers need
    // no code after it.
    [[noreturn]] static void raise_os_error(const std::system_error& e) {
        PyErr_SetObject(PyExc_OSError, py::make_tuple(e.code().value(), e.what()).ptr());
        throw py::error_already_set();
    }

    std::string path_;
    // Shared so that a wait in progress can outlive close(); null once closed.
    std::shared_ptr<Emulator> emulator_;
};

// A str, as UTF-8 (bytes are refused: the board's text is characters).
std::string checked_text(py::handle text, const char* name) {
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error(std::string(name) + " must be a str, not " +
                             Py_TYPE(text.ptr())->tp_name);
    // A copy in UTF-8, so the result does not depend on the Python object staying alive. One
    // character may take several bytes, which matters where a length limit counts bytes.
    return text.cast<std::string>();
}

// The check has to come before the narrowing: the cast alone would silently turn 256 into pin 0.
std::uint8_t pin_of(py::handle pin) {
    return static_cast<std::uint8_t>(checked_byte(pin, "pin"));
}

// Builds a new list on each call, so a script may change what it gets without touching the
// emulator's log. The cost grows with the number of requests kept; polling for progress is cheaper
// through request_count or wait_for_requests.
py::list requests_of(Emulator& emulator) {
    py::list requests;
    for (const sim::Exchange& exchange : emulator.exchanges()) {
        const sim::Frame& frame = exchange.request;
        // py::bytes takes a char pointer. The size goes with it, so zero bytes inside a payload
        // are kept and do not end it early.
        const auto* payload = reinterpret_cast<const char*>(frame.payload.data());
        // Borrowing takes an extra reference for the call and gives it back afterwards, leaving
        // the one held by request_type in place. The arguments follow the field order given to
        // named_tuple in bind_sim.
        requests.append(py::reinterpret_borrow<py::object>(request_type)(
            frame.address, frame.command, py::bytes(payload, frame.payload.size()),
            frame.checksum_ok));
    }
    return requests;
}

// A read-back of the emulated board's state for one pin.
template <typename Result, Result (sim::Board::*get)(std::uint8_t) const>
Result board_state(PyEmulator& self, py::handle pin) {
    // The pin is checked before live(), so a bad pin is reported as such even on a closed
    // emulator.
    const std::uint8_t p = pin_of(pin);
    // The getter is a template argument, so each instantiation is a plain function that .def can
    // bind. The value is returned by copy, and no reference to the board leaves the call.
    return self.live().with_board([p](sim::Board& board) { return (board.*get)(p); });
}

const char* const kEmulatorDoc =
    R"(Emulator(*, distance=None, product_id=None, delay=0.0, servo_speed=0.1, pacing=False)

The board's emulator, serving a fresh pseudo-terminal at path: a board for
programs to talk to when there is none.

    with tarvik.sim.Emulator(distance=300) as emu:
        with tarvik.Board(emu.path) as board:
            emu.press(22)
            assert board.digital_read(22) == 0
            assert board.read_distance(16) == 300

It answers every request frame with one reply, on a thread of its own, as a
plausible board does: inputs read 1 until pressed, servos move towards their
target at servo_speed (seconds per 60 degrees; 0 moves them at once), the
distance is fixed (distance, mm) or varies between 200 and 1200 mm (None).
delay: seconds added before every reply. pacing: send replies at the real
line's rate (115200 baud) instead of at once. Faults: silence(),
damage_checksum(), hang_up(), inject().

Methods raise ValueError once the emulator is closed.)";

}  // namespace

// Creates the Request type, the list of fault names and the Emulator class. Request comes first
// because requests_of needs request_type to be set by the time an Emulator can be used.
void bind_sim(py::module_& module) {
    request_type =
        named_tuple(module, "Request", "address command payload checksum_ok", "tarvik.sim",
                    "Request(address, command, payload, checksum_ok): one request "
                    "frame the emulator received.")
            .release()
            .ptr();
    // Built from the table checked_fault searches, in the same order, so what Python is told and
    // what inject() accepts agree.
    py::list names;
    for (const FaultName& known : kFaults) names.append(known.name);
    module.attr("FAULT_NAMES") = py::tuple(names);

    py::class_<PyEmulator> emulator(module, "Emulator", kEmulatorDoc);
    // Makes the class present itself under its public module in reprs and help, and not under the
    // module it is bound in.
    emulator.attr("__module__") = "tarvik.sim";
    // The methods take bare handles, so conversion and the wording of errors lie with the checking
    // functions and not with pybind11's own argument conversion.
    emulator
        .def(py::init([](py::handle distance, py::handle product_id, py::handle delay,
                         py::handle servo_speed, py::handle pacing_flag) {
                 const bool pacing = checked_flag(pacing_flag, "pacing");
                 // Every argument is checked before the pty is opened.
                 std::optional<unsigned> mm;
                 // None leaves mm empty, which is different from 0: empty selects the varying
                 // distance, 0 a fixed reading of 0 mm.
                 if (!distance.is_none()) mm = checked_uint(distance, "distance", 65535);
                 // Empty when product_id is None, and then set_id is not called and the board
                 // keeps the identification it starts with.
                 std::optional<std::string> id;
                 if (!product_id.is_none()) id = checked_text(product_id, "product_id");
                 const double wait = checked_seconds(delay, "delay", true);
                 const double speed = checked_seconds(servo_speed, "servo_speed", true);

                 // Owned here until the return, so if a setter or start() throws, the half-made
                 // object and its emulator are destroyed and Python gets only the exception.
                 auto self = std::make_unique<PyEmulator>();
                 Emulator& live = self->live();
                 // The check above capped the value at 65535, the largest a uint16_t holds, so the
                 // narrowing loses nothing.
                 live.set_distance(mm ? std::optional<std::uint16_t>(*mm) : std::nullopt);
                 live.with_board([&](sim::Board& board) {
                     if (id) board.set_id(*id);
                     board.set_servo_seconds_per_60_degrees(speed);
                 });
                 live.set_reply_delay(microseconds(wait));
                 live.set_pacing(pacing);
                 self->distance = mm;
                 self->delay = wait;
                 self->servo_speed = speed;
                 self->pacing = pacing;
                 // Last, so that the very first reply already follows the distance,
                 // identification, speed, delay and pacing set above.
                 self->start();
                 return self;
             }),
             py::kw_only(), py::arg("distance") = py::none(), py::arg("product_id") = py::none(),
             py::arg("delay") = 0.0, py::arg("servo_speed") = 0.1, py::arg("pacing") = false,
             "__init__(*, distance=None, product_id=None, delay=0.0, servo_speed=0.1, "
             "pacing=False)\n\nOpens a fresh pseudo-terminal and starts serving it; raises "
             "OSError when no pseudo-terminal can be had.")
        .def_property_readonly(
            "path", [](const PyEmulator& self) { return self.path(); },
            "The pseudo-terminal's path (e.g. /dev/pts/3), to pass to tarvik.Board.")
        .def_property_readonly(
            "closed", [](const PyEmulator& self) { return self.closed(); },
            "True once close() has been called.")
        .def(
            "press", [](PyEmulator& self, py::handle pin) { self.live().press(pin_of(pin)); },
            py::arg("pin"), "press(pin: int) -> None\n\nPresses the switch on pin: it reads 0.")
        .def(
            "release", [](PyEmulator& self, py::handle pin) { self.live().release(pin_of(pin)); },
            py::arg("pin"), "release(pin: int) -> None\n\nReleases the switch on pin: it reads 1.")
        .def(
            "pulse",
            [](PyEmulator& self, py::handle pin, py::handle seconds, py::handle count,
               py::handle gap) {
                // The pin and the three numbers are checked before the emulator is reached, so a
                // bad argument leaves presses already planned as they are.
                const std::uint8_t p = pin_of(pin);
                sim::PressTrain train;
                // The cast cuts to whole nanoseconds: 0.05 seconds becomes 50,000,000, and
                // anything below one nanosecond becomes 0.
                train.width = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::duration<double>(checked_seconds(seconds, "seconds", false)));
                train.count = checked_uint(count, "count", 1000000);
                train.gap = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::duration<double>(checked_seconds(gap, "gap", true)));
                self.live().pulse(p, train);
            },
            py::arg("pin"), py::arg("seconds"), py::arg("count") = 1, py::arg("gap") = 0.0,
            "pulse(pin: int, seconds: float, count: int = 1, gap: float = 0.0) -> None\n\n"
            "Presses the switch on pin for seconds, beginning now; with count, that many "
            "presses gap seconds apart. It reads 1 again after the last. A press(), "
            "release() or set_input() on the pin replaces the presses to come.")
        .def(
            "set_input",
            [](PyEmulator& self, py::handle pin, py::handle level) {
                const std::uint8_t p = pin_of(pin);
                const auto v = static_cast<std::uint8_t>(checked_byte(level, "level"));
                // The lambda borrows p and v by reference, which works because with_board runs it
                // before returning.
                self.live().with_board([&](sim::Board& board) { board.set_input(p, v); });
            },
            py::arg("pin"), py::arg("level"),
            "set_input(pin: int, level: int) -> None\n\nThe level (0-255) digital_read gives "
            "for pin.")
        .def(
            "set_analog",
            [](PyEmulator& self, py::handle pin, py::handle value) {
                const std::uint8_t p = pin_of(pin);
                // 65535 is the top of uint16_t, so the cast after the check keeps the value
                // unchanged.
                const auto v = static_cast<std::uint16_t>(checked_uint(value, "value", 65535));
                self.live().with_board([&](sim::Board& board) { board.set_analog(p, v); });
            },
            py::arg("pin"), py::arg("value"),
            "set_analog(pin: int, value: int) -> None\n\nThe value (0-65535) analog_read "
            "gives for pin.")
        .def(
            "set_analog_raw",
            [](PyEmulator& self, py::handle pin, py::handle value) {
                const std::uint8_t p = pin_of(pin);
                const auto v = static_cast<std::uint16_t>(checked_uint(value, "value", 65535));
                self.live().with_board([&](sim::Board& board) { board.set_analog_raw(p, v); });
            },
            py::arg("pin"), py::arg("value"),
            "set_analog_raw(pin: int, value: int) -> None\n\nThe value (0-65535) "
            "analog_read_raw gives for pin.")
        .def_property(
            "distance", [](const PyEmulator& self) { return self.distance; },
            [](PyEmulator& self, py::handle distance) {
                std::optional<unsigned> mm;
                if (!distance.is_none()) mm = checked_uint(distance, "distance", 65535);
                self.live().set_distance(mm ? std::optional<std::uint16_t>(*mm) : std::nullopt);
                // Stored after the emulator has taken it. On a closed emulator live() throws first
                // and the property goes on showing the last distance that took effect; the setters
                // for delay, servo_speed and pacing keep the same order.
                self.distance = mm;
            },
            "The distance read_distance gives (mm, 0-65535), or None: one that varies between "
            "200 and 1200 mm, a full swing every 6 s.")
        .def_property(
            "product_id",
            [](PyEmulator& self) {
                // Asked of the board and not kept as a copy here, because a long text is cut when
                // set and the property should show what is served. Unlike the settings kept in
                // fields, it therefore raises ValueError after close().
                return self.live().with_board([](sim::Board& board) { return board.id(); });
            },
            [](PyEmulator& self, py::handle text) {
                const std::string id = checked_text(text, "product_id");
                self.live().with_board([&](sim::Board& board) { board.set_id(id); });
            },
            "The identification text product_id gives (a str, cut to 254 bytes of UTF-8 "
            "between two characters).")
        .def_property(
            "delay", [](const PyEmulator& self) { return self.delay; },
            [](PyEmulator& self, py::handle delay) {
                const double wait = checked_seconds(delay, "delay", true);
                self.live().set_reply_delay(microseconds(wait));
                // Keeps the seconds as given, not as rounded: a delay of 0.0000004 reads back
                // unchanged although the emulator was told 0 microseconds.
                self.delay = wait;
            },
            "Seconds the emulator waits before every reply (0 or more).")
        .def_property(
            "servo_speed", [](const PyEmulator& self) { return self.servo_speed; },
            [](PyEmulator& self, py::handle speed) {
                const double seconds = checked_seconds(speed, "servo_speed", true);
                self.live().with_board(
                    [&](sim::Board& board) { board.set_servo_seconds_per_60_degrees(seconds); });
                self.servo_speed = seconds;
            },
            "Seconds a servo takes per 60 degrees (500-2500 spans 180); 0 moves servos at once.")
        .def_property(
            "pacing", [](const PyEmulator& self) { return self.pacing; },
            [](PyEmulator& self, py::handle flag) {
                const bool on = checked_flag(flag, "pacing");
                self.live().set_pacing(on);
                self.pacing = on;
            },
            "Whether replies leave at the real line's rate (115200 baud, 10 bits a byte).")
        .def(
            "silence",
            [](PyEmulator& self, py::handle replies) {
                // The same as inject() with "no_reply"; the limit of 1 << 30 fits an unsigned int
                // with room to spare.
                self.live().inject(Fault::no_reply, checked_uint(replies, "replies", 1u << 30));
            },
            py::arg("replies") = 1,
            "silence(replies: int = 1) -> None\n\nThe next replies requests get no answer.")
        .def(
            "damage_checksum",
            [](PyEmulator& self, py::handle replies) {
                self.live().inject(Fault::bad_checksum, checked_uint(replies, "replies", 1u << 30));
            },
            py::arg("replies") = 1,
            "damage_checksum(replies: int = 1) -> None\n\nThe next replies replies carry a "
            "wrong checksum.")
        .def(
            "inject",
            [](PyEmulator& self, py::handle fault, py::handle replies) {
                const Fault kind = checked_fault(fault);
                // The fault has been checked by now, then live() checks for a closed emulator, and
                // the number of replies comes last, so of several mistakes the first in that order
                // is the one reported.
                self.live().inject(kind, checked_uint(replies, "replies", 1u << 30));
            },
            py::arg("fault"), py::arg("replies") = 1,
            "inject(fault: Fault, replies: int = 1) -> None\n\nThe next replies replies get "
            "the fault (a tarvik.sim.Fault); faults injected one after another apply in turn.")
        .def(
            "clear_faults", [](PyEmulator& self) { self.live().clear_faults(); },
            "clear_faults() -> None\n\nDrops the faults not yet applied.")
        .def(
            "hang_up", [](PyEmulator& self) { self.live().hang_up(); },
            "hang_up() -> None\n\nHangs the line up now: the Board's next operation raises "
            "PortError.")
        .def_property_readonly(
            "hung_up", [](PyEmulator& self) { return self.live().hung_up(); },
            "Whether the line has been hung up.")
        .def_property_readonly(
            "requests", [](PyEmulator& self) { return requests_of(self.live()); },
            "Every request received so far, oldest first (a list of tarvik.sim.Request); "
            "past the first 100000 the rest are counted in request_count, not kept.")
        .def_property_readonly(
            "request_count", [](PyEmulator& self) { return self.live().request_count(); },
            "How many requests have been received.")
        .def(
            "wait_for_requests",
            [](PyEmulator& self, py::handle count, py::handle timeout) {
                // The count is a total since the emulator started, not a number still to come:
                // after 5 requests, waiting for 5 returns at once and the next one is waited for
                // with 6, that is request_count + 1.
                const std::size_t wanted = checked_uint(count, "count", 1u << 30);
                const double seconds = checked_seconds(timeout, "timeout", true);
                // Rounded to whole milliseconds: 1.5 gives 1500, and 0.0004 gives 0, which looks
                // once without waiting.
                return self.wait_for_requests(
                    wanted, std::chrono::milliseconds(std::llround(seconds * 1000)));
            },
            py::arg("count"), py::arg("timeout") = 1.0,
            "wait_for_requests(count: int, timeout: float = 1.0) -> bool\n\nWaits until count "
            "requests have been received in all, timeout seconds have passed or close() is "
            "called; returns whether they were received. Ctrl-C ends the wait with "
            "KeyboardInterrupt.")
        .def("mode", board_state<std::uint8_t, &sim::Board::mode>, py::arg("pin"),
             "mode(pin: int) -> int\n\nThe mode the host set pin to.")
        .def("output", board_state<std::uint8_t, &sim::Board::output>, py::arg("pin"),
             "output(pin: int) -> int\n\nThe level the host's digital_write set on pin.")
        .def("analog_output", board_state<std::uint8_t, &sim::Board::analog_output>, py::arg("pin"),
             "analog_output(pin: int) -> int\n\nThe value the host's analog_write set on pin.")
        .def("servo_target", board_state<unsigned, &sim::Board::servo_target>, py::arg("pin"),
             "servo_target(pin: int) -> int\n\nThe position the host's servo_write sent the "
             "servo on pin to.")
        .def(
            "servo_position",
            [](PyEmulator& self, py::handle pin) {
                const std::uint8_t p = pin_of(pin);
                // Taken before the board is asked, so the position belongs to the moment of the
                // call. The extra time argument is why this getter does not go through
                // board_state.
                const auto now = std::chrono::steady_clock::now();
                return self.live().with_board(
                    [&](sim::Board& board) { return board.servo_position(p, now); });
            },
            py::arg("pin"),
            "servo_position(pin: int) -> int\n\nWhere the servo on pin is now, on its way to "
            "its target.")
        .def("close", &PyEmulator::close,
             "close() -> None\n\nStops the emulator and closes the pseudo-terminal: a Board on "
             "it sees a hang-up. Closing twice is fine.")
        .def(
            "__enter__", [](py::object self) { return self; },
            "__enter__() -> Emulator\n\nReturns the emulator itself.")
        .def(
            "__exit__", [](PyEmulator& self, py::handle, py::handle, py::handle) { self.close(); },
            "__exit__(*exc_info) -> None\n\nCloses the emulator.")
        .def(
            "__repr__",
            [](const PyEmulator& self) {
                // Uses only the stored path and the closed state, so a closed emulator can still
                // be printed. Python's repr supplies the quotes around the path.
                return "<tarvik.sim.Emulator path=" + std::string(py::repr(py::str(self.path()))) +
                       (self.closed() ? " closed" : "") + ">";
            },
            "__repr__() -> str");
}

}  // namespace tarvik::python
