"""What the emulated Pi boots: the initramfs (the agent as /init, the
cross-built programs and the libraries they need) and the Pi 3 B device tree
fixed up the way a Pi user sets up the header UART."""

import os
import shutil
import stat
import subprocess

# The libraries a program of the cross build loads, from the cross compiler's
# sysroot. The guest has nothing else.
LIBRARIES = ["ld-linux-aarch64.so.1", "libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"]
# Where the other libraries a program needs are found (e.g. libmosquitto for
# the tool's remote boards): Debian's multiarch packages for the Pi's
# architecture.
MULTIARCH_DIRS = ["/usr/lib/aarch64-linux-gnu", "/lib/aarch64-linux-gnu"]

UART0 = "/soc/serial@7e201000"  # the PL011
UART1 = "/soc/serial@7e215040"  # the mini UART, the guest's console
GPIO = "/soc/gpio@7e200000"


def _entry(name, mode, data=b"", rdev=(0, 0)):
    """One member of a cpio archive in the "newc" format the kernel unpacks."""
    name_bytes = name.encode() + b"\0"
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08X" % value for value in fields)
    out = header + name_bytes
    out += b"\0" * (-len(out) % 4)
    out += data
    out += b"\0" * (-len(out) % 4)
    return out


def write_initramfs(path, files):
    """FILES maps a guest path to a host file, or to the file's text (bytes);
    folders are made on the way."""
    folders = set()
    for guest_path in files:
        parent = os.path.dirname(guest_path.strip("/"))
        while parent:
            folders.add(parent)
            parent = os.path.dirname(parent)
    with open(path, "wb") as out:
        for folder in sorted(folders):
            out.write(_entry(folder, stat.S_IFDIR | 0o755))
        # The kernel opens /dev/console for /init before anything is mounted.
        out.write(_entry("dev", stat.S_IFDIR | 0o755))
        out.write(_entry("dev/console", stat.S_IFCHR | 0o600, rdev=(5, 1)))
        for guest_path, source in sorted(files.items()):
            if isinstance(source, bytes):
                out.write(_entry(guest_path.strip("/"), stat.S_IFREG | 0o644, source))
                continue
            with open(source, "rb") as program:
                out.write(_entry(guest_path.strip("/"), stat.S_IFREG | 0o755, program.read()))
        out.write(_entry("TRAILER!!!", 0))


def boot_files(kernel_command_line):
    """The Pi's boot partition as it would read for this machine: config.txt
    says what fix_device_tree does to the device tree, cmdline.txt is the
    kernel's command line. tarvik doctor reads them."""
    return {"/boot/firmware/config.txt": b"enable_uart=1\ndtoverlay=miniuart-bt\n",
            "/boot/firmware/cmdline.txt": kernel_command_line.strip().encode() + b"\n"}


def _needed(path):
    """The libraries an ELF file names as needed (its DT_NEEDED entries)."""
    dynamic = subprocess.run(["readelf", "-d", path], check=True, capture_output=True,
                             text=True).stdout
    return [line.split("[", 1)[1].split("]", 1)[0] for line in dynamic.splitlines()
            if "(NEEDED)" in line]


def _libraries_for(programs, sysroot):
    """Every library the programs load, directly or through another library:
    the C and C++ runtime from the sysroot, anything else from the multiarch
    folders. A library found nowhere fails the image, naming it."""
    found = {name: os.path.realpath(os.path.join(sysroot, "lib", name)) for name in LIBRARIES}
    waiting = list(programs)
    while waiting:
        for name in _needed(waiting.pop()):
            if name in found:
                continue
            places = [os.path.join(folder, name) for folder in MULTIARCH_DIRS]
            place = next((p for p in places if os.path.exists(p)), None)
            if place is None:
                raise FileNotFoundError("the emulated Pi needs %s, found in none of %s"
                                        % (name, ", ".join(MULTIARCH_DIRS)))
            found[name] = os.path.realpath(place)
            waiting.append(found[name])
    return found


def guest_files(agent, programs, sysroot, watchdog_module, kernel_command_line):
    files = {"/init": agent, "/lib/modules/bcm2835_wdt.ko": watchdog_module}
    files.update(boot_files(kernel_command_line))
    for name, host_path in programs.items():
        files["/usr/bin/" + name] = host_path
    for name, host_path in _libraries_for([agent, *programs.values()], sysroot).items():
        files["/lib/" + name] = host_path
    return files


def _fdt(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()


def _pins(target, used, name):
    """The phandle of the pin group NAME, given one if it has none."""
    pins = GPIO + "/" + name
    try:
        return int(_fdt("fdtget", "-t", "x", target, pins, "phandle"), 16)
    except subprocess.CalledProcessError:
        handle = max(used) + 1
        used.append(handle)
        _fdt("fdtput", "-t", "x", target, pins, "phandle", "%x" % handle)
        return handle


def fix_device_tree(source, target):
    """The Pi 3 B's tree hangs Bluetooth under the PL011, and the serial device
    bus then claims the port, so no /dev/ttyAMA0 appears: the Bluetooth node
    goes, and, as the miniuart-bt overlay does, the PL011 moves to the header's
    GPIO 14/15 and the mini UART to GPIO 32/33."""
    shutil.copyfile(source, target)
    _fdt("fdtput", "-r", target, UART0 + "/bluetooth")
    dts = _fdt("dtc", "-I", "dtb", "-O", "dts", target)
    used = [int(line.split("<")[1].rstrip(">;"), 16) for line in dts.splitlines()
            if line.strip().startswith("phandle = <")]
    for uart, pins in ((UART0, "uart0_gpio14"), (UART1, "uart1_gpio32")):
        _fdt("fdtput", "-t", "x", target, uart, "pinctrl-0", "%x" % _pins(target, used, pins))
