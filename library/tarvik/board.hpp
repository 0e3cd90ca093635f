// tarvik::Board: the Tarvik controller board from C++.
//
//     tarvik::Board board{"/dev/ttyAMA0"};
//     board.pin_mode(0, tarvik::kServo);
//     board.servo_write(0, 1500);
//     if (board.digital_read(22) == 0) { /* left bumper pressed */ }
//
//     tarvik::Board remote{"mqtt://pi.local/robot1"};  // mqtt://[USER@]HOST[:PORT]/BOARD
//
// Every operation is one request/reply exchange on the serial line (for a
// URL: through the MQTT broker and the tarvik-mqtt bridge that serves the
// board, in a program linked with Tarvik::Remote that called
// tarvik::register_remote_schemes(), tarvik/remote.hpp) and returns once the
// board's reply has arrived. Failures throw (nothing here
// prints or exits):
//
//   tarvik::Error            base of all below (a std::runtime_error)
//   tarvik::TimeoutError     no complete reply within the timeout
//   tarvik::ChecksumError    a reply arrived whose checksum did not match
//   tarvik::ReplyError       a reply too short for the result asked for, or
//                            one rejected by the reply check (see below)
//   tarvik::PortError        the port could not be opened (missing, no
//                            permission, not a terminal, held by another
//                            program) or failed (hang-up, I/O error); errno()
//   tarvik::CancelledError   the wait hook cancelled the wait
//
// Every message names the device and the cause. Arguments out of range
// (a pin, mode or byte over 255, a payload over 255 bytes, a device path
// holding a NUL byte) throw std::invalid_argument before anything is sent.
//
// Input that arrived before a request is dropped before it is sent: it
// cannot be the reply (a board that sent a reply twice shifts nothing).
// After an exchange that did not end in a good reply, the next exchange
// first waits until one timeout has passed since the failure and discards
// what arrived meanwhile, so a reply up to one timeout late is never taken
// for a later request's. After a cancelled wait it waits instead until the
// line has been silent for 50 ms, for at most one timeout; a line that
// never falls silent fails it with TimeoutError, its request unsent. A reply
// later still is caught by the reply check only when it answers another
// command: choose a timeout longer than the board's slowest answer.
//
// A wait hook or frame observer that throws ends the operation with its
// exception. The exchange counts as far as it went (a frame shown as sent
// has been sent); unless its reply had already been taken, the next
// exchange recovers as after a timeout (as after a cancel with no timeout).
//
// Threads: a Board may be used from several threads at once (e.g. a
// tarvik::Watcher polling inputs while the program drives outputs). Its
// operations are serialised: each takes its turn in the order the calls
// arrived, so a call waits for at most the exchange in progress and the ones
// that arrived before it. Settings, stats(), close() and is_open() take a
// turn too. The wait hook and the frame observer run inside the caller's
// turn: they must not call this Board (that would wait for ever). close()
// from another thread waits for the exchange in progress to end (a wait
// hook can cancel it sooner). Moving or destroying a Board while another
// thread uses it is not allowed. Several Boards (on several ports) are
// independent.
// Processes: a Board belongs to the process that opened it. In a child
// after fork() (which shares the port and its lock with the parent) every
// operation throws PortError EBADFD and sends nothing.
#ifndef TARVIK_BOARD_HPP
#define TARVIK_BOARD_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvik/operations.hpp"
#include "tarvik/stats.hpp"

// Exported from the shared library, whose other symbols are hidden.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace tarvik {

// Asks servo_write to send a value outside the servo positions.
struct Force {};
inline constexpr Force kForce{};

// Pin modes with a meaning of their own; other values are the board's.
inline constexpr unsigned kInput = 0;
inline constexpr unsigned kServo = 32;

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class TimeoutError : public Error {
  public:
    using Error::Error;
};
class ChecksumError : public Error {
  public:
    using Error::Error;
};
class ReplyError : public Error {
  public:
    using Error::Error;
};
class CancelledError : public Error {
  public:
    using Error::Error;
};
class PortError : public Error {
  public:
    PortError(const std::string& what, int error) : Error(what), errno_(error) {}
    // The errno value of the failure (e.g. ENOENT, EACCES, EBUSY, ENOTTY,
    // ECONNRESET, EIO; EBADF closed or moved from; EBADFD after fork()).
    int error() const noexcept { return errno_; }

  private:
    int errno_;
};

// One frame from the board.
struct Reply {
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

// A frame crossing the line, as seen by a frame observer.
enum class Direction { sent, received };
struct FrameEvent {
    Direction direction = Direction::sent;
    // Every byte of the frame, start to end, as it crossed the line.
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    // For a received frame: whether its checksum matched.
    bool checksum_ok = true;
};
// Shown a sent frame once it has been written, a received one once it has
// been counted (see above for one that throws).
using FrameObserver = std::function<void(const FrameEvent&)>;

// Called at least every 100 ms while the Board waits for the board (or for
// room to send); `waited` is the time since the exchange began. Return false
// to cancel the wait: the operation then throws CancelledError.
using WaitHook = std::function<bool(std::chrono::milliseconds waited)>;

class Board {
  public:
    // Opens device (e.g. "/dev/ttyAMA0", "/dev/serial0", "/dev/ttyUSB0") as
    // raw 115200 baud 8N1, with an exclusive lock so that no other program
    // using the board takes its replies. Throws PortError.
    //
    // A URL names a board served by tarvik-mqtt elsewhere, through an MQTT
    // broker: "mqtt://host:1883/robot1" (or mqtts:// for TLS), in a program
    // linked with Tarvik::Remote once it has called
    // tarvik::register_remote_schemes() (before: PortError EPROTONOSUPPORT,
    // saying so; tarvik/link_schemes.hpp). Everything here holds for it
    // too; the broker, the bridge and the board's availability fail as
    // PortError.
    explicit Board(const std::string& device);
    ~Board();
    Board(Board&&) noexcept;
    Board& operator=(Board&&) noexcept;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const std::string& device() const;

    // How long an exchange may take, from the request's first byte to the
    // reply's last. Default 1 s; zero (or over a century) waits for ever.
    // Negative values throw std::invalid_argument.
    void set_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;

    // On by default: a reply whose command byte is not the request's is
    // skipped (and counted) and the wait goes on. Turn it off for a board
    // whose replies do not echo the command.
    void set_reply_check(bool on);
    bool reply_check() const;

    void set_frame_observer(FrameObserver observer);
    void set_wait_hook(WaitHook hook);

    // ---- Board operations. Pins, modes and values are 0-255. ----
    std::string product_id();
    unsigned read_mode(unsigned pin);
    void pin_mode(unsigned pin, unsigned mode);
    unsigned digital_read(unsigned pin);
    void digital_write(unsigned pin, unsigned value);
    unsigned analog_read(unsigned pin);
    unsigned analog_read_raw(unsigned pin);
    void analog_write(unsigned pin, unsigned value);
    // value kServoMin-kServoMax (500-2500), else std::invalid_argument;
    // forced (tarvik::kForce), any value 0-65535 goes out as it is.
    void servo_write(unsigned pin, unsigned value);
    void servo_write(unsigned pin, unsigned value, Force);
    unsigned servo_read(unsigned pin);
    // Millimetres.
    unsigned read_distance(unsigned pin);

    // ---- An operation by its row in tarvik/operations.hpp ----
    // A reading of a pin with a number result (a byte or 16-bit one), e.g.
    // read(Operation::read_distance, 16). Throws std::invalid_argument for
    // an operation that is not one.
    unsigned read(Operation operation, unsigned pin);
    // An operation that sets a pin: its mode or value (0-255, or 0-65535 for
    // a 16-bit one; within the row's usual range, such as the servo
    // positions, unless forced). Throws std::invalid_argument for one that
    // does not.
    void write(Operation operation, unsigned pin, unsigned value);
    void write(Operation operation, unsigned pin, unsigned value, Force);

    // Any command code with a payload of at most 255 bytes; returns the
    // reply frame as received.
    Reply exchange(std::uint8_t command, const std::vector<std::uint8_t>& payload,
                   std::uint8_t address = 0);

    Stats stats() const;

    // Closes the port; any later operation throws PortError (EBADF), as
    // does every operation of a Board that was moved from.
    void close() noexcept;
    bool is_open() const noexcept;

  private:
    struct Impl;
    class Turn;
    Turn live();  // the open session's turn, or PortError
    std::unique_ptr<Impl> impl_;
};

// The library's version, "MAJOR.MINOR.PATCH" (tarvik/version.h has the
// headers' as TARVIK_VERSION_STRING).
const char* version() noexcept;

}  // namespace tarvik

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif
