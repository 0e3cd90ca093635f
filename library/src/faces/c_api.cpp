// The C API: one process-wide board behind the global variables. It alone
// turns the core's results into the library's messages and exit statuses.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "TarvikLib.h"
#include "core/board_session.hpp"
#include "core/open_failure.hpp"
#include "core/port.hpp"
#include "core/protocol.hpp"
#include "tarvik/version.h"

extern "C" {
int serial = -1;
struct termios options;
unsigned char buffer[256];
int myaddr = 0;
int adr = 0;
int cm = 0;
int ln = 0;
}

namespace {

using tarvik::core::BoardSession;
using tarvik::core::Deadline;
using tarvik::core::Port;
using tarvik::core::Status;
using tarvik::core::WaitContext;
using tarvik::core::WaitHook;
using tarvik::protocol::Command;

// A board that stays silent this long without a bound set is named once.
constexpr std::chrono::milliseconds kSilenceNotice{3000};

int timeout_ms = 0;  // <= 0: no bound
int last_status = TARVIK_OK;
std::string device_name;
std::optional<Port> opened;           // the port TarvikInit opened
std::optional<BoardSession> session;  // the board on `serial`
bool silence_named = false;

const char* describe_port(int port) {
    static char described[32];
    if (port == serial && !device_name.empty()) return device_name.c_str();
    std::snprintf(described, sizeof described, "descriptor %d", port);
    return described;
}

// Without a bound, a silent board is named once per wait, and the wait goes on.
WaitHook silence_notice(int port) {
    silence_named = false;
    if (timeout_ms > 0) return WaitHook{};
    return [port](std::chrono::milliseconds waited) {
        if (!silence_named && waited >= kSilenceNotice) {
            std::fprintf(stderr, "TarvikLib: still waiting for the board on '%s'\n",
                         describe_port(port));
            silence_named = true;
        }
        return true;
    };
}

std::chrono::microseconds bound() {
    return std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
}

unsigned char low_byte(int value) {
    return static_cast<unsigned char>(value & 0xFF);
}

int status_code(Status status) {
    switch (status) {
        case Status::ok:
            return TARVIK_OK;
        case Status::bad_checksum:
            return TARVIK_BAD_CHECKSUM;
        case Status::short_reply:
            return TARVIK_SHORT_REPLY;
        case Status::port_lost:
            return TARVIK_PORT_LOST;
        case Status::invalid_request:
            return TARVIK_INVALID_REQUEST;
        default:
            return TARVIK_TIMEOUT;
    }
}

[[noreturn]] void open_failed(const char* device, int error) {
    std::printf("Error - Unable to open '%s'.  Ensure it is not in use by another application\n",
                device);
    std::fflush(stdout);
    std::fprintf(stderr, "TarvikLib: '%s': %s\n", device,
                 tarvik::core::describe_open_failure(device, error).c_str());
    std::exit(1);
}

// A port that failed for good ends the process: board operations have no
// error result to report it through.
[[noreturn]] void port_lost(int error) {
    if (serial < 0) {
        std::fprintf(stderr, "Error - No port is open for the board: call TarvikInit first\n");
    } else {
        std::fprintf(stderr, "Error - Lost the board on '%s': %s\n", describe_port(serial),
                     tarvik::core::describe_port_failure(error));
    }
    std::exit(1);
}

// A descriptor as a port; the one TarvikInit opened stays the opening
// process's, so that a child after fork() is refused it (EBADFD).
Port borrowed(int port) {
    if (opened && opened->fd() == port) return opened->view();
    return Port::borrow(port);
}

// The session on `serial`, made anew if the program put another descriptor
// there; none while no port is open.
BoardSession* board() {
    if (serial < 0) {
        session.reset();
        return nullptr;
    }
    if (!session || session->port().fd() != serial) session.emplace(borrowed(serial));
    session->set_bound(bound());
    session->set_wait_hook(silence_notice(serial));
    return &*session;
}

// Copies what arrived of the reply into adr, cm, ln and into.
void store_reply(const BoardSession& link, unsigned char* into) {
    const tarvik::core::ReplyFrame& reply = link.reply();
    if (reply.has_header) {
        adr = reply.address;
        cm = reply.command;
        ln = static_cast<int>(reply.length);
    }
    if (reply.has_payload && into != nullptr) std::memcpy(into, reply.payload, reply.length);
}

// One exchange of a board operation: request payload from `from`, reply
// payload into `into`. Returns how it ended; a lost port ends the process.
Status run(Command code, const unsigned char* from, std::size_t length, std::size_t result_length,
           unsigned char* into) {
    BoardSession* link = board();
    if (link == nullptr) {
        last_status = TARVIK_PORT_LOST;
        port_lost(EBADF);
    }
    const Status status =
        link->exchange(low_byte(myaddr), tarvik::protocol::code(code), from, length, result_length);
    store_reply(*link, into);
    last_status = status_code(status);
    if (status == Status::port_lost) port_lost(link->error());
    return status;
}

// A reading of a pin, its result where the operations table says it sits.
unsigned int reading(Command code, int pin) {
    const tarvik::OperationInfo& op = tarvik::operation_info(code);
    buffer[0] = low_byte(pin);
    run(code, buffer, 1, op.result_length(), buffer);
    return op.result_value(buffer);
}

void set_pin(Command code, int pin, int value) {
    buffer[0] = low_byte(pin);
    buffer[1] = low_byte(value);
    run(code, buffer, 2, 0, buffer);
}

// The byte and frame functions work on any descriptor and keep no state.
int failed(int negative_errno) {
    errno = -negative_errno;
    return -1;
}

// A length the length field cannot carry would leave the board reading the
// next requests as this one's payload: such a frame is not sent at all.
bool fits_a_frame(const unsigned char* data, int length) {
    if (length >= 0 && length <= static_cast<int>(tarvik::protocol::kMaxPayload) &&
        (data != nullptr || length == 0)) {
        return true;
    }
    last_status = TARVIK_INVALID_REQUEST;
    errno = EINVAL;
    return false;
}

// A session of its own for a frame function on any descriptor.
BoardSession link_on(int port) {
    BoardSession link(borrowed(port));
    link.set_bound(bound());
    link.set_wait_hook(silence_notice(port));
    return link;
}

// What arrived of the reply into the cells given (each may be null), and the
// frame functions' result: TARVIK_OK, TARVIK_BAD_CHECKSUM, or -1 with errno.
int frame_result(const BoardSession& link, Status status, int* address, unsigned char* command,
                 unsigned char* data, int* length) {
    const tarvik::core::ReplyFrame& reply = link.reply();
    if (reply.has_header) {
        if (address != nullptr) *address = reply.address;
        if (command != nullptr) *command = reply.command;
        if (length != nullptr) *length = static_cast<int>(reply.length);
    }
    if (reply.has_payload && data != nullptr) std::memcpy(data, reply.payload, reply.length);
    if (status == Status::ok) return TARVIK_OK;
    if (status == Status::bad_checksum) return TARVIK_BAD_CHECKSUM;
    errno = link.error();
    return -1;
}

}  // namespace

// ---- Port and bytes -------------------------------------------------------

extern "C" int TarvikInit(const char* device, int /*speed: the line always runs at 115200*/) {
    if (device == nullptr) device = "";
    TarvikExit();
    opened.reset();  // a port the program swapped out of `serial`
    Port port;
    if (const int error = Port::open(device, port); error != 0) open_failed(device, error);
    serial = port.fd();
    options = port.settings();
    opened.emplace(std::move(port));
    device_name = device;
    session.reset();
    return serial;
}

extern "C" void TarvikExit(void) {
    if (serial == -1) return;
    if (opened && opened->fd() == serial) {
        opened.reset();
    } else {
        close(serial);
    }
    serial = -1;
    session.reset();
    device_name.clear();
}

extern "C" int com_put_byte(int port, int byte) {
    const unsigned char cell = low_byte(byte);
    const WaitHook hook = silence_notice(port);
    WaitContext wait(Deadline::after(bound()), &hook);
    Port link = borrowed(port);
    const int result = link.write_all(&cell, 1, wait, nullptr);
    return result < 0 ? failed(result) : 1;
}

extern "C" int com_get_byte(int port) {
    unsigned char cell = 0;
    const WaitHook hook = silence_notice(port);
    WaitContext wait(Deadline::after(bound()), &hook);
    Port link = borrowed(port);
    const long got = link.read_some(&cell, 1, wait);
    return got < 0 ? failed(static_cast<int>(got)) : cell;
}

extern "C" int com_wait_byte(int port, int byte) {
    const unsigned char wanted = low_byte(byte);
    const WaitHook hook = silence_notice(port);
    WaitContext wait(Deadline::after(bound()), &hook);
    Port link = borrowed(port);
    unsigned char cell = 0;
    do {
        const long got = link.read_some(&cell, 1, wait);
        if (got < 0) return failed(static_cast<int>(got));
    } while (cell != wanted);
    return cell;
}

// ---- Frames ---------------------------------------------------------------

extern "C" void com_put_packet(int port, int address, unsigned char command,
                               const unsigned char* data, int length) {
    if (!fits_a_frame(data, length)) return;
    BoardSession link = link_on(port);
    if (link.send(low_byte(address), command, data, static_cast<std::size_t>(length)) !=
        Status::ok) {
        errno = link.error();
    }
}

extern "C" int com_get_packet(int port, int* address, unsigned char* command, unsigned char* data,
                              int* length) {
    BoardSession link = link_on(port);
    const Status status = link.receive();
    return frame_result(link, status, address, command, data, length);
}

extern "C" void putPacket(int command, const unsigned char* data, int length) {
    if (!fits_a_frame(data, length)) return;
    BoardSession* link = board();
    if (link == nullptr) {
        last_status = TARVIK_PORT_LOST;
        errno = EBADF;
        return;
    }
    const Status status = link->send(tarvik::protocol::kRawAddress, low_byte(command), data,
                                     static_cast<std::size_t>(length));
    if (status != Status::ok) {
        last_status = status_code(status);
        errno = link->error();
    }
}

extern "C" int getPacket(unsigned char* command, unsigned char* data, int* length) {
    BoardSession* link = board();
    if (link == nullptr) {
        last_status = TARVIK_PORT_LOST;
        errno = EBADF;
        return -1;
    }
    const Status status = link->receive();
    last_status = status_code(status);
    return frame_result(*link, status, nullptr, command, data, length);
}

// ---- Board operations -----------------------------------------------------

extern "C" unsigned char* getProductID(unsigned char* text) {
    const Status status = run(Command::product_id, text, 1, 0, text);
    // The reply ends the text, so bytes of earlier traffic are never shown.
    const bool whole = status == Status::ok || status == Status::bad_checksum;
    text[whole ? ln : 0] = '\0';
    std::puts(reinterpret_cast<const char*>(text));
    std::fflush(stdout);
    return text;
}

extern "C" unsigned int readMode(int pin) {
    return reading(Command::read_mode, pin);
}

extern "C" void pinMode(int pin, int mode) {
    set_pin(Command::pin_mode, pin, mode);
}

extern "C" unsigned int digitalRead(int pin) {
    return reading(Command::digital_read, pin);
}

extern "C" void digitalWrite(int pin, int value) {
    set_pin(Command::digital_write, pin, value);
}

extern "C" unsigned int analogRead(int pin) {
    return reading(Command::analog_read, pin);
}

extern "C" unsigned int analogReadRaw(int pin) {
    return reading(Command::analog_read_raw, pin);
}

extern "C" void analogWrite(int pin, int value) {
    set_pin(Command::analog_write, pin, value);
}

extern "C" void servoWrite(int pin, int value) {
    // The value's two's-complement bits, low byte first.
    const unsigned int bits = static_cast<unsigned int>(value);
    buffer[0] = low_byte(pin);
    buffer[1] = static_cast<unsigned char>(bits & 0xFFu);
    buffer[2] = static_cast<unsigned char>((bits >> 8) & 0xFFu);
    run(Command::servo_write, buffer, 3, 0, buffer);
}

extern "C" unsigned int servoRead(int pin) {
    return reading(Command::servo_read, pin);
}

extern "C" unsigned int readDistance(int pin) {
    return reading(Command::read_distance, pin);
}

// ---- Waiting and status ---------------------------------------------------

extern "C" void TarvikTimeout(int bound_ms) {
    timeout_ms = bound_ms > 0 ? bound_ms : 0;
}

extern "C" int TarvikStatus(void) {
    return last_status;
}

extern "C" const char* TarvikVersion(void) {
    return TARVIK_VERSION_STRING;
}
