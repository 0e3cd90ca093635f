// The serial port: opening and setting it up, and reads and writes that
// sleep in the kernel until they can go on or their deadline passes.
//
// Errors are values: every call that can fail returns a negative errno
// value (and never prints or exits):
//   -ETIMEDOUT   the deadline passed
//   -ECANCELED   the wait hook cancelled the wait
//   -ECONNRESET  a terminal hung up
//   -EIO         an I/O error (a pseudo-terminal whose other side closed)
//   -ENODATA     end of file on something that is not a terminal
//   -EBADF       no port (a descriptor that is not open, or -1)
//   -EBADFD      a port opened before fork(), used in the child: the parent
//                still reads it, so the two would take each other's replies
#ifndef TARVIK_CORE_PORT_HPP
#define TARVIK_CORE_PORT_HPP

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/wait.hpp"

namespace tarvik::core {

class Port {
  public:
    // One byte on the line: start bit, 8 data bits, stop bit at 115200 baud.
    static constexpr std::chrono::nanoseconds kByteTime{10 * 1000000000LL / 115200};

    Port() = default;
    ~Port() { close(); }
    Port(Port&& other) noexcept;
    Port& operator=(Port&& other) noexcept;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Opens device read/write, non-blocking, close-on-exec, not as the
    // controlling terminal and never as descriptor 0-2; refuses what is not a
    // terminal (ENOTTY); takes an exclusive advisory lock (EBUSY when another
    // program holds it) and, on a real serial device, the terminal's
    // exclusive mode; sets raw 115200 8N1. Returns 0, or an errno value.
    static int open(const std::string& device, Port& out);
    // Uses a descriptor that someone else opened and will close.
    static Port borrow(int fd);
    // The same descriptor, not owned, belonging to this port's process.
    Port view() const;

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Opened (or borrowed) in a process that has forked since, and used in
    // the child.
    bool forked() const;
    // The terminal settings read from the device and applied to it by open().
    const termios& settings() const { return settings_; }
    void close();

    // Reads up to count bytes that are there now: > 0 bytes read, 0 none yet,
    // or a negative errno.
    long read_now(std::uint8_t* into, std::size_t count);
    // Reads between 1 and count bytes, sleeping until the first arrives.
    long read_some(std::uint8_t* into, std::size_t count, WaitContext& wait);
    // Sleeps until input is there: 0, or a negative errno.
    int wait_readable(WaitContext& wait);
    // Writes all count bytes, sleeping while the output is full: 0, or a
    // negative errno. *written says how many went out either way.
    int write_all(const std::uint8_t* from, std::size_t count, WaitContext& wait,
                  std::size_t* written);
    // Sleeps until bytes on their way can be there at `when`, but not past
    // the deadline: 0, or a negative errno. A sleeping thread runs again
    // some time after its timer ends; the pause ends that much early, as
    // learnt from the pauses before it.
    int pause_until(Clock::time_point when, WaitContext& wait);
    // Sleeps until when (or the deadline): 0, or a negative errno.
    int sleep_until(Clock::time_point when, WaitContext& wait);

    // Drops input received and not read yet / output not sent yet.
    void discard_input();
    void discard_output();
    // Drops input until the line has been silent for quiet: 0, or a negative
    // errno (-ETIMEDOUT when the deadline came first).
    int discard_until_silent(std::chrono::milliseconds quiet, WaitContext& wait);

  private:
    explicit Port(int fd, bool owned);
    int wait_for(short events, WaitContext& wait);
    int failure_from(short revents) const;
    // 0 when the port can be used here, else -EBADF or -EBADFD.
    int unusable() const;
    // Asked only when it matters (a failure, a discard): a borrowed
    // descriptor costs no system call per use for it.
    bool terminal() const;

    int fd_ = -1;
    bool owned_ = false;
    unsigned forks_ = 0;         // the process's fork count when the port was had
    mutable int terminal_ = -1;  // -1: not asked yet
    bool exclusive_ = false;
    termios settings_{};
    Clock::duration wake_delay_{};  // how late a pause's thread ran, on average
};

}  // namespace tarvik::core

#endif
