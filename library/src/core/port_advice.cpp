/*
 * Turns the facts about a port that would not open into a cause and a remedy, both as plain text.
 * The path alone sorts a device into a kind, and that kind together with the on_pi flag picks the
 * wording for a missing or busy port. Access advice instead compares the wanting user with the
 * device's owner, group and mode, and busy advice works from a finished holder scan. Only the
 * model lookup reads files, through the root it is given; no state is kept between calls.
 */
#include "core/port_advice.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>

namespace tarvik::core {
namespace {

std::string base_name(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    return path.substr(path.rfind('/') + 1);
}

bool starts_with(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

std::string octal_mode(mode_t mode) {
    // The mask leaves at most four octal digits, so the text and its NUL fit in 8 bytes: 0100660
    // is shown as "0660".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

const char* const kLoginConsoleFix =
    "if it is a login console, take it off the port (sudo raspi-config, Interface Options, "
    "Serial Port: no login shell)";
const char* const kByIdHint = "ls /dev/serial/by-id lists USB adapters";

}  // namespace

PortKind port_kind(const std::string& device) {
    // This needs the full path: the last part of a by-id link is the adapter's own name and
    // matches none of the prefixes below.
    if (device.find("/serial/by-id/") != std::string::npos) return PortKind::usb_adapter;
    const std::string name = base_name(device);
    if (starts_with(name, "ttyUSB") || starts_with(name, "ttyACM")) return PortKind::usb_adapter;
    if (starts_with(name, "ttyAMA") || starts_with(name, "ttyS") || name == "serial0" ||
        name == "serial1")
        return PortKind::pi_uart;
    return PortKind::other;
}

bool is_serial_candidate(const struct stat& st) {
    // st_rdev is the device the node stands for; st_dev would be the filesystem that holds the
    // node.
    return S_ISCHR(st.st_mode) && major(st.st_rdev) != 1;
}

std::optional<std::string> raspberry_pi_model(const RootFs& root) {
    auto text = root.read("/proc/device-tree/model", 4096);
    if (!text) text = root.read("/sys/firmware/devicetree/base/model", 4096);
    if (!text) return std::nullopt;
    // Device tree strings end in a NUL, which is cut off here; if there is none, find gives npos
    // and the whole text stays.
    const std::string model = trimmed(text->substr(0, text->find('\0')));
    if (model.find("Raspberry Pi") == std::string::npos) return std::nullopt;
    return model;
}

PortAdvice advise_missing_port(const std::string& device, bool on_pi) {
    switch (port_kind(device)) {
        case PortKind::pi_uart:
            if (on_pi) {
                return {
                    "the UART is not enabled (/dev/serial0 names the header UART, which is "
                    "ttyAMA0 or ttyS0)",
                    "enable it: sudo raspi-config (Interface Options, Serial Port, hardware "
                    "enabled: Yes) or enable_uart=1 in config.txt, then reboot"};
            }
            return {"this machine is not a Raspberry Pi, so it has no Pi UART",
                    "connect the board through a USB serial adapter and name its port with -d "
                    "PATH (" +
                        std::string(kByIdHint) + ")"};
        case PortKind::usb_adapter:
            return {"no USB serial adapter is there under that name",
                    "plug the adapter in, or name its port with -d PATH (" +
                        std::string(kByIdHint) + ")"};
        case PortKind::other:
            break;
    }
    return {"", "name the board's serial port with -d PATH"};
}

PortAdvice advise_port_access(const std::string& device, const PortAccess& access) {
    // Both bits must be set, since the port is opened read/write: mode 0640 does not count as
    // group access.
    const bool group_may = (access.mode & S_IRGRP) != 0 && (access.mode & S_IWGRP) != 0;
    const std::string belongs = device + " belongs to " + access.owner + " and the group " +
                                access.group + " (mode " + octal_mode(access.mode) + ")";
    // The owner comes first because the kernel checks only the owner bits for an owner: with mode
    // 0060 the owner is refused even as a member of the group.
    if (access.user == access.owner)
        return {belongs + ": its owner may not read and write it", "sudo chmod u+rw " + device};
    // Joining root's group is no fix to suggest.
    const bool joinable = access.group != "root";
    if (joinable && group_may && !access.user_in_group) {
        return {access.user + " is not in the group " + access.group + ", which may open " + device,
                "sudo usermod -aG " + access.group + " " + access.user + ", then log in again"};
    }
    // Here the user is already listed in the group and the group bits suffice. A login gets its
    // groups when it begins, so a later change does not reach it.
    if (joinable && group_may) {
        return {access.user + " was added to the group " + access.group +
                    " after this login began, which does not have it yet",
                "log out and in again (or run: newgrp " + access.group + ")"};
    }
    if (joinable && access.user_in_group)
        return {belongs + ": the group may not read and write it", "sudo chmod g+rw " + device};
    // What is left is a device of root's group, or one whose group lacks a bit and does not
    // include the user.
    return {belongs + ": only " + access.owner + " may open it",
            "give it to " + access.user + ": sudo chown " + access.user + " " + device +
                " (or run the program as " + access.owner + ")"};
}

PortAdvice advise_busy_port(const std::string& device, const HolderScan& scan, bool on_pi) {
    std::vector<PortHolder> others;
    bool self = false;
    for (const PortHolder& h : scan.holders) {
        if (h.this_process)
            self = true;
        else
            others.push_back(h);
    }
    const bool console_possible = on_pi && port_kind(device) == PortKind::pi_uart;
    // This process is reported before the others, as ending another holder would still leave the
    // port held here.
    if (self) {
        return {"this process already holds it" +
                    (others.empty() ? "" : " (and so does " + holder_names(others) + ")"),
                "use the Board this process has open on it, or close that one first"};
    }
    if (others.empty()) {
        std::string cause = "in use by another program";
        // A search that stopped early takes precedence over unreadable descriptors when both are
        // true.
        if (scan.cut_short)
            cause += " (not found in the processes read before the search stopped)";
        else if (scan.partial)
            cause += " (one this user may not see)";
        return {cause, console_possible ? kLoginConsoleFix : ""};
    }
    std::string pids;
    // Each pid brings its own leading space, so holders 12 and 34 give "kill 12 34" below.
    for (const PortHolder& h : others) pids += " " + std::to_string(h.pid);
    return {"in use by another program: " + holder_names(others),
            "end it: kill" + pids + (console_possible ? std::string("; ") + kLoginConsoleFix : "")};
}

PortAdvice advise_not_a_port(const std::string& device) {
    return {device + " is not a terminal (serial port)",
            "name the board's serial device with -d PATH (e.g. /dev/ttyAMA0, /dev/serial0, "
            "/dev/ttyUSB0)"};
}

}  // namespace tarvik::core
