// A Raspberry Pi's serial set-up: the UART enabled, no login console or
// getty on it, where serial0 points, and whether Bluetooth holds the PL011.
#include <cstring>
#include <sstream>

#include "core/numbers.hpp"
#include "core/port_advice.hpp"

#include "pi_setup.h"
#include "scene.h"

namespace tarvik::tool::doctor {
namespace {

// Judges from config.txt whether the header UART is on. The unreadable and the missing file must
// be dealt with first, because the branches after them use config without testing it again.
Check uart_check(const PiModel& pi, const std::optional<BootConfig>& config, bool pl011_primary) {
    Check check{"uart", Status::ok, "", ""};
    if (config && config->read_error != 0) {
        check.status = Status::problem;
        check.detail = config->path + " could not be read (" + std::strerror(config->read_error) +
                       "), so the UART set-up is unknown";
        check.fix = "run doctor as root: sudo tarvik doctor";
        return check;
    }
    if (!config) {
        check.status = Status::problem;
        check.detail = "no config.txt in /boot/firmware or /boot";
        check.fix = "sudo raspi-config (Interface Options, Serial Port, hardware enabled: Yes)";
        return check;
    }
    if (pi.pi5) {
        if (config->param_on("uart0")) {
            check.detail = "uart0 is enabled in " + config->path + " (dtparam=uart0=on)";
        } else {
            check.status = Status::problem;
            check.detail = "the header UART (uart0) is not enabled in " + config->path;
            check.fix = "add dtparam=uart0=on to " + config->path + ", then reboot";
        }
        return check;
    }
    // Only the exact value 1 counts as on. Without the setting, pl011_primary decides: true
    // passes, false is a problem. enable_uart=0 is a problem either way.
    if (config->enable_uart == std::string("1")) {
        check.detail = "the UART is enabled in " + config->path + " (enable_uart=1)";
    } else if (!config->enable_uart && pl011_primary) {
        check.detail = "the PL011 is the primary UART, which is on unless " + config->path +
                       " says enable_uart=0";
    } else {
        check.status = Status::problem;
        check.detail = "the UART is not enabled in " + config->path +
                       (config->enable_uart ? " (enable_uart=" + *config->enable_uart + ")" : "");
        check.fix = "set enable_uart=1 in " + config->path + ", then reboot";
    }
    return check;
}

// Answers first for the models where config.txt makes no difference, so an unreadable file leads
// to "skipped" only where Bluetooth could be on the PL011. After that the overlays decide, and
// last the port in use.
Check bluetooth_check(const PiModel& pi, const std::optional<BootConfig>& config,
                      const std::string& port_name) {
    Check check{"bluetooth", Status::ok, "", ""};
    if (pi.pi5) {
        check.detail = "Bluetooth has a UART of its own on a " + pi.text;
        return check;
    }
    if (!pi.bluetooth_on_pl011) {
        check.detail = "no Bluetooth on the PL011 of a " + pi.text;
        return check;
    }
    if (config && config->read_error != 0) {
        check.status = Status::skipped;
        check.detail =
            "whether Bluetooth holds the PL011 is unknown: " + config->path + " could not be read";
        return check;
    }
    // Each overlay counts under two names, so disable-bt also matches pi3-disable-bt. Without a
    // config.txt neither is found, and Bluetooth is taken to be still on the PL011.
    const auto moved = [&](const char* overlay) {
        return config &&
               (config->has_overlay(overlay) || config->has_overlay(std::string("pi3-") + overlay));
    };
    if (moved("disable-bt")) {
        check.detail = "Bluetooth is off the PL011 (dtoverlay=disable-bt)";
    } else if (moved("miniuart-bt")) {
        check.detail = "Bluetooth is on the mini UART (dtoverlay=miniuart-bt); the PL011 is free";
    } else if (port_name == "ttyAMA0") {
        check.status = Status::problem;
        check.detail = "Bluetooth holds the PL011 (ttyAMA0) on this " + pi.text +
                       "; the header pins carry the mini UART (ttyS0)";
        // config may still be empty here, since only an unreadable file returned above; the plain
        // file name then replaces the path.
        check.fix = "add dtoverlay=disable-bt to " + (config ? config->path : "config.txt") +
                    ", run sudo systemctl disable hciuart, then reboot";
    } else {
        // The port in use is not the one Bluetooth holds, so this is a fact to report and needs no
        // fix.
        check.status = Status::info;
        check.detail = "Bluetooth holds the PL011; " + port_name +
                       " is the mini UART, whose speed follows the core clock";
    }
    return check;
}

// Stays at info with or without the link: what it shows helps to read the other checks but fails
// nothing by itself.
Check serial0_check(const Scene& scene) {
    Check check{"serial0", Status::info, "", ""};
    const auto target = scene.root.read_link("/dev/serial0");
    check.detail = target ? "/dev/serial0 points to " + *target
                          : "there is no /dev/serial0 (the header UART is not enabled)";
    return check;
}

// Whether console=NAME is the port in use.
bool console_on_port(const Scene& scene, const std::string& console, bool pl011_primary) {
    if (console == scene.device_name) return true;
    // Other names are compared literally above; only these two are aliases whose link must be
    // followed to learn the port.
    if (console != "serial0" && console != "serial1") return false;
    const auto target = scene.root.read_link("/dev/" + console);
    // Works for relative and absolute links: "ttyS0" has no slash, so rfind gives npos, npos + 1
    // wraps to 0 and the whole name is kept; "/dev/ttyS0" is cut to the same name.
    if (target) return target->substr(target->rfind('/') + 1) == scene.device_name;
    // Without the link, serial0 is the primary UART.
    return console == "serial0" &&
           (pl011_primary ? scene.device_name == "ttyAMA0" : scene.device_name == "ttyS0");
}

Check console_check(const Scene& scene, const std::optional<BootConfig>& config,
                    bool pl011_primary) {
    Check check{"console", Status::ok, "", ""};
    // The kernel command line is looked for beside the config.txt that was found, or in
    // /boot/firmware when there was none.
    const std::string cmdline = (config ? config->dir : "/boot/firmware") + "/cmdline.txt";
    const auto consoles = read_consoles(scene.root, cmdline);
    if (!consoles) {
        check.status = Status::skipped;
        check.detail = "no " + cmdline + " to check";
        return check;
    }
    // The first console on this port settles the result; consoles on other terminals, such as
    // tty1, are passed over.
    for (const std::string& console : *consoles) {
        if (!console_on_port(scene, console, pl011_primary)) continue;
        check.status = Status::problem;
        check.detail = "a login console is on " + scene.device + " (console=" + console + " in " +
                       cmdline + ")";
        check.fix = "remove console=" + console + ",... from " + cmdline +
                    " (or: sudo raspi-config, Interface Options, Serial Port, login shell: No), "
                    "then reboot";
        return check;
    }
    check.detail = "no login console on " + scene.device + " in " + cmdline;
    return check;
}

// A getty's command line names its terminal as an argument.
bool runs_getty_on(const std::string& cmdline, const std::string& name) {
    std::vector<std::string> args;
    std::istringstream in(cmdline);
    // /proc ends each argument with a NUL byte, so "agetty", NUL, "ttyAMA0", NUL splits into two
    // arguments with no empty one at the end.
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    // Kernel threads have an empty command line, and args[0] below needs at least one argument.
    if (args.empty()) return false;
    const std::string program = args[0].substr(args[0].rfind('/') + 1);
    if (program.find("getty") == std::string::npos) return false;
    // Whole arguments are compared, not parts of them, so a getty on ttyAMA10 is not taken for one
    // on ttyAMA1.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == name || args[i] == "/dev/" + name) return true;
    return false;
}

// Looks for a getty in two places, because either alone can be missed: a process running now,
// found through /proc, and a unit enabled for the next boot, found by its link under
// getty.target.wants.
Check getty_check(const Scene& scene) {
    Check check{"getty", Status::ok, "", ""};
    const std::string unit = "serial-getty@" + scene.device_name + ".service";
    std::string running;
    for (const std::string& entry : scene.root.list("/proc")) {
        // Only the numeric entries of /proc are processes; names such as "self" or "meminfo" are
        // passed over.
        if (!core::parse_decimal(entry)) continue;
        const auto cmdline = scene.root.read("/proc/" + entry + "/cmdline");
        // A process can end between the listing and this read, so a missing command line just
        // means going on to the next entry.
        if (cmdline && runs_getty_on(*cmdline, scene.device_name)) {
            running = entry;
            break;
        }
    }
    // lstat asks about the link itself, so the unit counts as enabled even if the link's target
    // cannot be resolved under this root.
    const bool enabled =
        scene.root.lstat("/etc/systemd/system/getty.target.wants/" + unit).has_value();
    if (running.empty() && !enabled) {
        check.detail = "no serial getty on " + scene.device_name;
        return check;
    }
    check.status = Status::problem;
    check.detail = running.empty()
                       ? unit + " is enabled and starts a login prompt at boot"
                       : "a serial getty (pid " + running + ") runs on " + scene.device_name;
    // One command covers both findings: disable removes the boot link and --now stops the running
    // unit.
    check.fix = "sudo systemctl disable --now " + unit;
    return check;
}

}  // namespace

// Runs the Pi checks in report order and tells the caller through is_pi whether this is a Pi.
// is_pi is set before the first return, so it holds a valid answer on every path.
std::vector<Check> check_pi(const Scene& scene, bool& is_pi) {
    const auto pi = read_pi_model(scene.root);
    is_pi = pi.has_value();
    if (!pi) {
        return {{"pi", Status::skipped,
                 "not a Raspberry Pi (no Raspberry Pi model in /proc/device-tree/model); the Pi "
                 "serial checks do not apply",
                 ""}};
    }
    std::vector<Check> checks{{"pi", Status::info, "this is a " + pi->text, ""}};
    // On a Pi with another kind of port, such as a USB adapter, the header UART's settings say
    // nothing about it, so one skipped entry replaces the checks below.
    if (core::port_kind(scene.device) != core::PortKind::pi_uart) {
        checks.push_back({"uart", Status::skipped,
                          scene.device + " is not one of the Pi's UARTs; its set-up does not apply",
                          ""});
        return checks;
    }
    const auto config = read_boot_config(scene.root, *pi);
    const bool bt_moved =
        config && (config->has_overlay("disable-bt") || config->has_overlay("pi3-disable-bt") ||
                   config->has_overlay("miniuart-bt") || config->has_overlay("pi3-miniuart-bt"));
    // Whether the PL011 is the primary UART: on a Pi 5, where Bluetooth does not use it, or where
    // an overlay moved Bluetooth away. A Pi with Bluetooth on the PL011 and no overlay gives
    // false, so uart_check then wants enable_uart=1 and console_on_port, lacking a link, takes
    // serial0 for ttyS0.
    const bool pl011_primary = pi->pi5 || !pi->bluetooth_on_pl011 || bt_moved;
    checks.push_back(uart_check(*pi, config, pl011_primary));
    checks.push_back(console_check(scene, config, pl011_primary));
    checks.push_back(getty_check(scene));
    checks.push_back(serial0_check(scene));
    checks.push_back(bluetooth_check(*pi, config, scene.device_name));
    return checks;
}

}  // namespace tarvik::tool::doctor
