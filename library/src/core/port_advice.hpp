// What to say about a port that cannot be used: one rule for the library's
// open error and for doctor, so both give the same cause and the same fix.
#ifndef TARVIK_CORE_PORT_ADVICE_HPP
#define TARVIK_CORE_PORT_ADVICE_HPP

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "core/port_holders.hpp"
#include "core/root_fs.hpp"

namespace tarvik::core {

// A Pi's own UART (ttyAMA*, ttyS*, serial0/1), a USB serial adapter
// (ttyUSB*, ttyACM*, /dev/serial/by-id/...), or anything else (a
// pseudo-terminal, a port of some other board).
enum class PortKind { pi_uart, usb_adapter, other };
PortKind port_kind(const std::string& device);

// Whether a device may be a serial port: a character device that is none of
// the memory devices (/dev/null, /dev/zero, ...). Told by its kind, not by
// asking the driver (isatty), which test beds that stand a pseudo-terminal in
// for a UART refuse.
bool is_serial_candidate(const struct stat& st);

// The model from the device tree ("Raspberry Pi 4 Model B Rev 1.4"), or
// nullopt when the machine is not a Raspberry Pi.
std::optional<std::string> raspberry_pi_model(const RootFs& root);

struct PortAdvice {
    std::string cause;  // why, in the machine's terms; may be empty
    std::string fix;    // what to do about it; may be empty
};

// The device is not there (or is a link to nothing).
PortAdvice advise_missing_port(const std::string& device, bool on_pi);

// Who may open the device, and who wants to.
struct PortAccess {
    std::string user;   // who wants to open it
    std::string owner;  // its owner's name (or "uid N")
    std::string group;  // its group's name (or "gid N")
    mode_t mode = 0;
    bool user_in_group = false;  // as /etc/group says, whatever this login has
};
// The user may not open the device.
PortAdvice advise_port_access(const std::string& device, const PortAccess& access);

// Other processes (or this one) hold the device.
PortAdvice advise_busy_port(const std::string& device, const HolderScan& scan, bool on_pi);

// The device is no terminal.
PortAdvice advise_not_a_port(const std::string& device);

}  // namespace tarvik::core

#endif
