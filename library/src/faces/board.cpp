// The C++ API: a link per object (the serial session, or a board served
// elsewhere), its statuses turned into exceptions.
#include "tarvik/board.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/board_link.hpp"
#include "core/open_failure.hpp"
#include "core/port.hpp"
#include "core/protocol.hpp"
#include "core/serial_link.hpp"
#include "core/thread_cancel.hpp"
#include "core/turn_gate.hpp"
#include "tarvik/version.h"

namespace tarvik {

namespace {

using core::Status;
using protocol::Command;

constexpr std::chrono::milliseconds kDefaultTimeout{1000};
// Longer timeouts wait without a bound: their deadline would not fit the
// clock (now + bound overflows), and no program waits a century for a reply.
constexpr std::chrono::hours kLongestBound{24 * 365 * 100};

// Refuses instead of truncating: a plain cast would turn pin 256 into pin 0 and address the wrong
// pin. what names the value in the message.
std::uint8_t checked_byte(unsigned value, const char* what) {
    if (value > 0xFF) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) +
                                    " is outside 0-255");
    }
    return static_cast<std::uint8_t>(value);
}

std::string quoted(const std::string& device) {
    return "'" + device + "'";
}

const char* describe_loss(int error) {
    return error == EBADF ? "the port is closed" : core::describe_port_failure(error);
}

// The program's wait hook, behind the cancellation of a watcher's thread (a
// watcher that stops ends its exchange in progress).
struct HookBehindCancel {
    // A pointer to Impl's hook, not a copy, so a hook set later takes effect without being
    // installed in the link again. Impl lives on the heap, so the address survives a move of the
    // Board.
    const WaitHook* hook;
    bool operator()(std::chrono::milliseconds waited) const {
        // Cancellation comes first, so a cancelled thread's wait ends whatever the program's hook
        // would say. An empty hook means carry on.
        if (core::thread_cancelled()) return false;
        return !*hook || (*hook)(waited);
    }
};

// A board named by URL: through the link its scheme's library registered.
std::unique_ptr<core::BoardLink> open_url(const std::string& url, const std::string& scheme) {
    // The opener registered for the scheme makes the link. Without one the call ends in a
    // PortError, and for mqtt and mqtts its text says which library to link and what to call.
    const LinkOpener opener = link_opener(scheme);
    if (opener != nullptr) return opener(url);
    const bool remote = scheme == "mqtt" || scheme == "mqtts";
    throw PortError(quoted(url) + ": " +
                        (remote ? scheme + ":// boards need the remote boards' library: link "
                                           "the program with Tarvik::Remote and call "
                                           "tarvik::register_remote_schemes()"
                                : "no board is reached through " + scheme +
                                      ":// (a serial port is a path such as /dev/ttyAMA0)"),
                    EPROTONOSUPPORT);
}

}  // namespace

// What a Board owns, kept behind one pointer: the link, the gate that orders its users and the
// settings they share. Its methods take no turn themselves; the caller must hold one, since they
// use the link's reply and error state.
struct Board::Impl {
    Impl(std::string name, std::unique_ptr<core::BoardLink> board_link)
        : device(std::move(name)), link(std::move(board_link)) {
        // Matches the initial value of timeout, so that the limit in force and the one reported
        // agree from the start.
        link->set_bound(kDefaultTimeout);
        link->set_reply_check(true);
        link->set_wait_hook(HookBehindCancel{&wait_hook});
    }

    std::string device;
    // Every use of the link, from any thread, takes its turn here.
    mutable core::TurnGate gate;
    WaitHook wait_hook;
    // Declared after wait_hook and so destroyed before it: the link holds a HookBehindCancel that
    // points at wait_hook.
    std::unique_ptr<core::BoardLink> link;
    // The value as the caller gave it, for timeout() and the messages, even when the link was told
    // to wait without a bound.
    std::chrono::milliseconds timeout = kDefaultTimeout;

    // Turns how an exchange ended into the exception for it.
    void raise(Status status, std::size_t result_length) const {
        if (status == Status::ok) return;
        // A link that knows better (a remote server's answer) words it.
        const std::string problem = link->problem();
        const std::string what =
            quoted(device) + ": " + (problem.empty() ? words_for(status, result_length) : problem);
        // Statuses with an exception type of their own throw here. port_lost leaves the switch and
        // becomes a PortError carrying the link's error number.
        switch (status) {
            case Status::timeout:
                throw TimeoutError(what);
            case Status::bad_checksum:
                throw ChecksumError(what);
            case Status::short_reply:
            case Status::rejected:
                throw ReplyError(what);
            case Status::cancelled:
                throw CancelledError(what);
            case Status::invalid_request:
                throw std::invalid_argument(what);
            case Status::ok:
            case Status::port_lost:
                break;
        }
        throw PortError(what, link->error());
    }

    // What the Board says of a failed exchange, from what the link saw.
    std::string words_for(Status status, std::size_t result_length) const {
        const core::ReplyFrame& reply = link->reply();
        // Large enough for either text below: two lengths of 20 digits each still make only 87
        // characters.
        char detail[96];
        switch (status) {
            case Status::ok:
                break;
            case Status::timeout:
                // The link's error number tells two timeouts apart: with EBUSY the request never
                // went out, otherwise it was the reply that stayed away.
                if (link->error() == EBUSY) {
                    return "the line did not fall silent within " +
                           std::to_string(timeout.count()) +
                           " ms after a cancelled wait: request not sent";
                }
                return "no reply from the board within " + std::to_string(timeout.count()) + " ms";
            case Status::bad_checksum:
                return "the board's reply arrived damaged (bad checksum)";
            case Status::short_reply:
                std::snprintf(detail, sizeof detail,
                              "the board's reply holds %zu payload bytes, %zu needed", reply.length,
                              result_length);
                return detail;
            case Status::rejected:
                std::snprintf(detail, sizeof detail,
                              "only replies to another command arrived (last: command %u)",
                              static_cast<unsigned>(reply.command));
                return detail;
            case Status::cancelled:
                return "the wait for the board was cancelled";
            case Status::invalid_request:
                return "payload over 255 bytes";
            case Status::port_lost:
                return "lost the board: " + std::string(describe_loss(link->error()));
        }
        return {};
    }

    const core::ReplyFrame& run(Command command, const std::uint8_t* payload, std::size_t length,
                                std::size_t result_length) {
        // result_length goes to the link, which needs it to judge the reply, and to raise(), which
        // needs it for the message. The reference returned is the link's own reply, so it must be
        // read before the turn ends and another exchange can replace it.
        const Status status = link->exchange(protocol::kBoardAddress, protocol::code(command),
                                             payload, length, result_length);
        raise(status, result_length);
        return link->reply();
    }

    // One operation of a pin: the request laid out by the row's request
    // shape, the result taken by its result shape (0 for none).
    unsigned operate(const OperationInfo& op, unsigned pin, unsigned value) {
        // The pin is byte 0 in each shape; the other bytes start as zero. How many are sent is up
        // to request_length().
        std::uint8_t request[3] = {checked_byte(pin, "pin")};
        if (op.request == RequestShape::pin_byte) request[1] = checked_byte(value, op.argument);
        if (op.request == RequestShape::pin_word) {
            if (value > 0xFFFF) {
                throw std::invalid_argument(std::string(op.argument) + " " + std::to_string(value) +
                                            " is outside 0-65535");
            }
            // Low byte first: 1500 is 0x05DC and goes out as 0xDC, 0x05.
            request[1] = static_cast<std::uint8_t>(value & 0xFF);
            request[2] = static_cast<std::uint8_t>(value >> 8);
        }
        return op.result_value(
            run(op.id, request, op.request_length(), op.result_length()).payload);
    }
};

Board::Board(const std::string& device) {
    // The system would open the path up to the NUL: another device.
    if (device.find('\0') != std::string::npos)
        throw std::invalid_argument("device path holds a NUL byte");
    if (const std::string scheme = core::scheme_of(device); !scheme.empty()) {
        impl_ = std::make_unique<Impl>(device, open_url(device, scheme));
        return;
    }
    core::Port port;
    // open() returns an errno value, 0 for success. The port moves into a link only after that, so
    // a failed open leaves no Impl behind.
    if (const int error = core::Port::open(device, port); error != 0) {
        throw PortError(
            quoted(device) + ": cannot open: " + core::describe_open_failure(device, error), error);
    }
    impl_ = std::make_unique<Impl>(device, std::make_unique<core::SerialLink>(std::move(port)));
}

// Defaulted here, where Impl is a complete type, as unique_ptr needs for deleting it. A move
// leaves impl_ null in the source, which is why the methods below test it first.
Board::~Board() = default;
Board::Board(Board&&) noexcept = default;
Board& Board::operator=(Board&&) noexcept = default;

namespace {

// EBADF is also the code for a Board that was moved from; only the message tells the two apart.
[[noreturn]] void closed(const std::string& device) {
    throw PortError(quoted(device) + ": the board is closed", EBADF);
}

[[noreturn]] void moved_from() {
    throw PortError("this Board was moved from: its port went with it", EBADF);
}

}  // namespace

// The session's turn for one operation, on an open port.
class Board::Turn {
  public:
    // The turn is taken in the initialiser and given back when this object dies. In
    // live()->operate(...) the temporary lasts to the end of the full expression, so the whole
    // exchange is covered.
    explicit Turn(Impl& impl) : turn_(impl.gate.take()), impl_(impl) {}
    Impl* operator->() const { return &impl_; }

  private:
    core::TurnGate::Turn turn_;
    Impl& impl_;
};

Board::Turn Board::live() {
    if (!impl_) moved_from();
    Turn turn(*impl_);
    // Asked only once the turn is held, since another thread could close the port while this one
    // waits. If closed() throws, the destructor of turn lets the next caller in.
    if (!impl_->link->is_open()) closed(impl_->device);
    return turn;
}

const std::string& Board::device() const {
    // Gives a moved-from Board something to return a reference to. No turn is needed here: device
    // is not changed after construction.
    static const std::string none;
    return impl_ ? impl_->device : none;
}

void Board::set_timeout(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) throw std::invalid_argument("timeout below zero");
    if (!impl_) moved_from();
    auto turn = impl_->gate.take();
    impl_->timeout = timeout;
    // The limit is compared before the conversion, because the count in microseconds is a thousand
    // times larger and could overflow. Zero stands for no bound, so a timeout of 0 also waits
    // without end.
    impl_->link->set_bound(timeout > kLongestBound ? std::chrono::microseconds(0)
                                                   : std::chrono::microseconds(timeout));
}

std::chrono::milliseconds Board::timeout() const {
    if (!impl_) return kDefaultTimeout;
    auto turn = impl_->gate.take();
    return impl_->timeout;
}

void Board::set_reply_check(bool on) {
    if (!impl_) moved_from();
    auto turn = impl_->gate.take();
    impl_->link->set_reply_check(on);
}

bool Board::reply_check() const {
    if (!impl_) return false;
    auto turn = impl_->gate.take();
    return impl_->link->reply_check();
}

void Board::set_frame_observer(FrameObserver observer) {
    if (!impl_) moved_from();
    auto turn = impl_->gate.take();
    // An empty observer removes the tap. Wrapped in the lambda below, it would throw
    // std::bad_function_call at the first frame.
    if (!observer) {
        impl_->link->set_frame_tap(nullptr);
        return;
    }
    impl_->link->set_frame_tap(
        [observer = std::move(observer)](bool sent, const std::uint8_t* bytes, std::size_t size,
                                         bool checksum_ok) {
            observer(
                FrameEvent{sent ? Direction::sent : Direction::received, bytes, size, checksum_ok});
        });
}

void Board::set_wait_hook(WaitHook hook) {
    if (!impl_) moved_from();
    auto turn = impl_->gate.take();
    // Storing it is enough, as the link's hook points at this member. The turn keeps the
    // assignment away from an exchange that is calling the old hook. A hook runs during an
    // exchange, with the turn held, so it must not call this Board's methods that take a turn: it
    // would wait for itself.
    impl_->wait_hook = std::move(hook);
}

std::string Board::product_id() {
    const std::uint8_t request[] = {0};
    const Turn turn = live();
    // A needed length of 0 accepts a reply of any size; an empty one gives an empty string. turn
    // is a named variable so that the reply stays put until the text is copied.
    const core::ReplyFrame& reply = turn->run(Command::product_id, request, 1, 0);
    // The text ends at its first zero byte, if the board sends one.
    const char* text = reinterpret_cast<const char*>(reply.payload);
    return std::string(text, strnlen(text, reply.length));
}

namespace {

// An Operation can be cast from any number, so a code without a row in the table is refused here,
// before anything is sent.
const OperationInfo& row_of(Operation operation) {
    const OperationInfo* op = find_operation(static_cast<std::uint8_t>(operation));
    if (op == nullptr) {
        throw std::invalid_argument("no operation has command code " +
                                    std::to_string(static_cast<unsigned>(operation)));
    }
    return *op;
}

}  // namespace

unsigned Board::read(Operation operation, unsigned pin) {
    const OperationInfo& op = row_of(operation);
    // Only operations that name a pin and return a number pass. Text has its own call,
    // product_id().
    if (!op.takes_pin() || op.result == ResultShape::text || op.result == ResultShape::none)
        throw std::invalid_argument(std::string(op.name) + " is not a reading of a pin");
    // The 0 only fills the value parameter, which a reading does not use.
    return live()->operate(op, pin, 0);
}

void Board::write(Operation operation, unsigned pin, unsigned value) {
    const OperationInfo& op = row_of(operation);
    // Checks the usual range alone; whether the operation sets a pin at all is left to the
    // overload called below.
    if (op.has_usual_range() && (value < op.argument_low() || value > op.argument_high())) {
        throw std::invalid_argument(
            std::string(op.name) + ": " + op.argument + " " + std::to_string(value) +
            " is outside " + std::to_string(op.argument_low()) + "-" +
            std::to_string(op.argument_high()) + " (forced with tarvik::kForce: 0-" +
            std::to_string(op.argument_max()) + ")");
    }
    // The kForce argument selects the other overload, so this is no recursion.
    write(operation, pin, value, kForce);
}

void Board::write(Operation operation, unsigned pin, unsigned value, Force) {
    const OperationInfo& op = row_of(operation);
    // Force lifts the usual range only. This check still applies, and operate() still holds the
    // value to what its one or two bytes can carry.
    if (!op.takes_pin() || op.reads())
        throw std::invalid_argument(std::string(op.name) + " does not set a pin");
    live()->operate(op, pin, value);
}

// This and the named calls below only choose the operation; the checks, the turn and the exchange
// all come from read() and write().
unsigned Board::read_mode(unsigned pin) {
    return read(Operation::read_mode, pin);
}

void Board::pin_mode(unsigned pin, unsigned mode) {
    write(Operation::pin_mode, pin, mode);
}

unsigned Board::digital_read(unsigned pin) {
    return read(Operation::digital_read, pin);
}

void Board::digital_write(unsigned pin, unsigned value) {
    write(Operation::digital_write, pin, value);
}

unsigned Board::analog_read(unsigned pin) {
    return read(Operation::analog_read, pin);
}

unsigned Board::analog_read_raw(unsigned pin) {
    return read(Operation::analog_read_raw, pin);
}

void Board::analog_write(unsigned pin, unsigned value) {
    write(Operation::analog_write, pin, value);
}

void Board::servo_write(unsigned pin, unsigned value) {
    write(Operation::servo_write, pin, value);
}

// Skips the usual range that the overload above enforces through write().
void Board::servo_write(unsigned pin, unsigned value, Force) {
    write(Operation::servo_write, pin, value, kForce);
}

unsigned Board::servo_read(unsigned pin) {
    return read(Operation::servo_read, pin);
}

unsigned Board::read_distance(unsigned pin) {
    return read(Operation::read_distance, pin);
}

Reply Board::exchange(std::uint8_t command, const std::vector<std::uint8_t>& payload,
                      std::uint8_t address) {
    // The frame's length field is one byte, so 256 would go out as 0. Checked before taking a
    // turn, so that a bad call does not queue.
    if (payload.size() > protocol::kMaxPayload) {
        throw std::invalid_argument("payload of " + std::to_string(payload.size()) +
                                    " bytes; at most 255 fit in a frame");
    }
    const Turn turn = live();
    // With 0 as the needed length no reply is too short; judging the payload is left to the
    // caller.
    const Status status = turn->link->exchange(address, command, payload.data(), payload.size(), 0);
    turn->raise(status, 0);
    const core::ReplyFrame& frame = turn->link->reply();
    // Copies the payload while the turn is still held, so the Reply does not depend on the link's
    // buffer.
    return Reply{frame.address, frame.command,
                 std::vector<std::uint8_t>(frame.payload, frame.payload + frame.length)};
}

Stats Board::stats() const {
    if (!impl_) return Stats{};
    auto turn = impl_->gate.take();
    // Returned by value, copied under the turn. A closed Board still answers, as this does not go
    // through live().
    return impl_->link->stats();
}

void Board::close() noexcept {
    if (!impl_) return;
    // Waits for the exchange in progress instead of closing the port under it. Impl stays, so
    // later operations report a closed board, not a moved-from one.
    auto turn = impl_->gate.take();
    impl_->link->close();
}

bool Board::is_open() const noexcept {
    if (!impl_) return false;
    // Waits its turn too, so the call can last as long as the exchanges ahead of it; another
    // thread may close the board right after the answer.
    auto turn = impl_->gate.take();
    return impl_->link->is_open();
}

const char* version() noexcept {
    return TARVIK_VERSION_STRING;
}

}  // namespace tarvik
