#!/usr/bin/python3
"""Boots the emulated Pi and runs the cross-built programs in it against the
real kernel drivers (PL011 serial, pinctrl-bcm2835 GPIO), with the board
played by tarvik-sim on this machine. Prints one line per case:
"PASS pi: NAME", "FAIL pi: NAME: why" or "SKIP pi: NAME: why", then a summary;
exits 1 if a case failed.

A case is an entry in CASES: a name, the guest programs it needs (it is
skipped, saying so, when the cross build has not got one of them) and a
function of the running machine that raises Failed to fail.

  rig.py --tree BUILD_TREE --sim HOST_TARVIK_SIM --kernel KERNEL_FOLDER --work DIR
"""

import argparse
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image  # noqa: E402
import machine  # noqa: E402

BOARD_ID = "Tarvik on the emulated Pi"
BOARD_OPTIONS = ["--id", BOARD_ID, "--press", "22", "--analog", "3=777", "--distance", "321"]
PORT = "/dev/ttyAMA0"
TRACING = "/sys/kernel/tracing"
RESET_LINE = 17
NOBODY = 1000  # the uid of a program that is not root

# Guest program -> where the cross build puts it. Optional ones may be missing.
PROGRAMS = {
    "Tarvik_servoWrite": "examples/Tarvik_servoWrite",
    "Tarvik_digitalRead": "examples/Tarvik_digitalRead",
    "Tarvik_readDistance": "examples/Tarvik_readDistance",
    "Tarvik_reset": "tools/Tarvik_reset",
    "tarvik-sim": "sim/tarvik-sim",
    "board_table": "tests/pi/tarvik_pi_board_table",
}
OPTIONAL_PROGRAMS = {"tarvik": "tools/tarvik/tarvik"}


class Failed(Exception):
    pass


def expect(condition, why):
    if not condition:
        raise Failed(why)


def shown(run):
    return "; ".join(run.out + run.err)[:400] or "no output"


class Rig:
    """What a case works with: the guest, and the board on its PL011."""

    def __init__(self, guest, sim):
        self.guest, self.sim = guest, sim
        self.board = machine.Board(sim, BOARD_OPTIONS)
        guest.relay.attach(self.board)

    def bin(self, name):
        return "/usr/bin/" + name

    def write(self, path, text):
        run = self.guest.run(["@write", path, text])
        expect(run.status == 0, "writing %s: %s" % (path, shown(run)))

    def first_lines(self, program, count, timeout=10):
        """Starts PROGRAM, takes its first COUNT lines, and stops it."""
        run = self.guest.start([self.bin(program)], timeout_ms=int(timeout * 1000) + 5000)
        got = run.wait_for_output(count, timeout)
        if run.status is None:
            run.stop()
        expect(got, "%s printed %d of %d lines in %d s: %s" % (program, len(run.out), count,
                                                               timeout, shown(run)))
        return run.out[:count]

    def hold_port(self):
        """A demonstration program that has the port open (its first line is out)."""
        holder = self.guest.start([self.bin("Tarvik_readDistance")], timeout_ms=60000)
        if not (holder.wait_for_output(1, 10) and holder.out[0] == BOARD_ID):
            if holder.status is None:
                holder.stop()
            raise Failed("the demo holding the port did not start: %s (tarvik-sim: %s)"
                         % (shown(holder), " | ".join(self.board.trace[-4:])))
        return holder


# ---- the cases ------------------------------------------------------------


def case_devices(rig):
    run = rig.guest.run(["@open", PORT])
    expect(run.status == 0, "the kernel made no usable %s: %s" % (PORT, shown(run)))
    # "gpiochip0: GPIOs 458-511, parent: platform/3f200000.gpio, pinctrl-bcm2835:"
    gpio = rig.guest.run(["@cat", "/sys/kernel/debug/gpio"])
    chips = [re.match(r"(gpiochip\d+): GPIOs (\d+)-(\d+), .*, ([^,]+):$", line)
             for line in gpio.out]
    chips = {m.group(1): (m.group(4), int(m.group(3)) - int(m.group(2)) + 1) for m in chips if m}
    expect(chips.get("gpiochip0") == ("pinctrl-bcm2835", 54),
           "GPIO chips: %s" % (chips or shown(gpio)))
    version = rig.guest.run(["@cat", "/proc/version"])
    return version.out[0].split(" (")[0] if version.out else ""


def case_board_table(rig):
    before = len(rig.board.trace)
    run = rig.guest.run([rig.bin("board_table")], timeout_ms=20000)
    failed = [line for line in run.out if line.startswith("FAIL")]
    passed = [line for line in run.out if line.startswith("ok ")]
    expect(run.status == 0 and not failed and passed,
           "status %s: %s" % (run.status, "; ".join(failed) or shown(run)))
    requests = [line for line in rig.board.trace[before:] if "-> " in line]
    expect(len(requests) >= len(passed), "tarvik-sim saw %d requests for %d cases"
           % (len(requests), len(passed)))
    return "%d operations" % len(passed)


def case_demo_first_lines(rig):
    lines = rig.first_lines("Tarvik_readDistance", 3)
    expect(lines == [BOARD_ID, BOARD_ID, "Distance = 321mm"], "Tarvik_readDistance: %s" % lines)
    lines = rig.first_lines("Tarvik_digitalRead", 1)
    expect(lines == ["Left Bumper Pressed"], "Tarvik_digitalRead: %s" % lines)
    lines = rig.first_lines("Tarvik_servoWrite", 2)
    expect(re.fullmatch(r"LEFT  SERVO = \d+", lines[0]) and
           re.fullmatch(r"RIGHT SERVO = \d+", lines[1]), "Tarvik_servoWrite: %s" % lines)


def _gpio_writes(log_path, offset):
    """(host time, register, value) of every write QEMU's GPIO model took."""
    pattern = re.compile(r"@(\d+\.\d+):memory_region_ops_write .*addr 0x([0-9a-f]+) "
                         r"value 0x([0-9a-f]+)")
    writes = []
    with open(log_path) as log:
        log.seek(offset)
        for line in log:
            match = pattern.search(line)
            if match and (int(match.group(2), 16) & ~0xFFF) == machine.GPIO_BASE:
                writes.append((float(match.group(1)), int(match.group(2), 16),
                               int(match.group(3), 16)))
    return writes


def _guest_gpio_events(trace_lines):
    """(guest time, gpio, what) from the kernel's gpio tracepoints."""
    pattern = re.compile(r"(\d+\.\d+): gpio_(value|direction): (\d+) (.*)")
    events = []
    for line in trace_lines:
        match = pattern.search(line)
        if match:
            events.append((float(match.group(1)), int(match.group(3)),
                           match.group(2) + " " + match.group(4).strip()))
    return events


def _reset_pulse(rig, argv):
    """Runs ARGV, which pulses the reset line, and checks the pulse from
    outside (QEMU's GPIO model) and from inside (the kernel's tracepoints)."""
    guest, bit = rig.guest, 1 << RESET_LINE
    rig.write(TRACING + "/trace_clock", "mono")
    rig.write(TRACING + "/events/gpio/enable", "1")
    offset = os.path.getsize(guest.log_path)
    guest.trace("memory_region_ops_write", True)
    run = guest.run(argv, timeout_ms=10000)
    guest.trace("memory_region_ops_write", False)
    rig.write(TRACING + "/events/gpio/enable", "0")
    expect(run.status == 0 and not run.out and not run.err,
           "%s: status %s: %s" % (" ".join(argv), run.status, shown(run)))

    # From outside: QEMU saw line 17 made an output and cleared, then set, and
    # no other level after; at the end, the kernel's release of the line.
    writes = _gpio_writes(guest.log_path, offset)
    to_line = [(t, "low" if register == machine.GPCLR0 else "high") for t, register, value in writes
               if register in (machine.GPCLR0, machine.GPSET0) and value & bit]
    expect(to_line and to_line[-1][1] == "high" and any(w == "low" for _, w in to_line),
           "GPIO writes to line 17 seen by QEMU: %s" % [w for _, w in to_line])
    rising = to_line[-1][0]
    functions = [(t, (value >> 21) & 7) for t, register, value in writes
                 if register == machine.GPFSEL1]
    made_output = [t for t, function in functions if function == 1 and t < rising]
    expect(made_output, "line 17 was never made an output before it went high")
    low_ms = (rising - made_output[0]) * 1000
    released = [(t, function) for t, function in functions if t > rising]
    # From inside: the kernel's tracepoints, on the same clock as the exit time.
    trace = guest.run(["@cat", TRACING + "/trace"])
    events = _guest_gpio_events(trace.out)
    values = [(t, gpio, what) for t, gpio, what in events if what.startswith("value set")]
    lines = {gpio for _, gpio, _ in values}
    expect(len(lines) == 1, "gpio tracepoints: %s" % events)
    expect([what for _, _, what in values][-2:] == ["value set 0", "value set 1"],
           "gpio tracepoints: %s" % values)
    wait_ms = (run.exit_ns / 1e9 - values[-1][0]) * 1000
    expect(wait_ms >= 500, "the tool ended %.0f ms after the rising edge, not 500 ms" % wait_ms)
    expect(wait_ms < 5000, "the tool waited %.0f ms after the rising edge" % wait_ms)

    # What the kernel leaves on the line once the tool's request is released.
    function = (guest.read_word(machine.GPFSEL1) >> 21) & 7
    level = "high" if guest.read_word(machine.GPLEV0) & bit else "low"
    left = {0: "an input", 1: "an output"}.get(function, "function %d" % function)
    change = ("; the kernel made it %s %.0f ms after the rising edge"
              % ({0: "an input", 1: "an output"}.get(released[-1][1], "?"),
                 (released[-1][0] - rising) * 1000) if released else "")
    return ("driven low for %.1f ms, then high; the tool ended %.0f ms after the rising edge%s; "
            "after the tool: %s, latch %s" % (low_ms, wait_ms, change, left, level))


def case_reset(rig):
    return _reset_pulse(rig, [rig.bin("Tarvik_reset")])


def case_tool_reset(rig):
    return _reset_pulse(rig, [rig.bin("tarvik"), "reset"])


def case_silent_board(rig):
    rig.guest.relay.attach(None)
    try:
        run = rig.guest.run([rig.bin("board_table"), "--silent"], timeout_ms=15000)
    finally:
        rig.guest.relay.attach(rig.board)
    expect(run.status == 0, "status %s: %s" % (run.status, shown(run)))
    return run.out[-1] if run.out else ""


def case_lock(rig):
    holder = rig.hold_port()
    try:
        second = rig.guest.run([rig.bin("Tarvik_readDistance")], timeout_ms=10000)
    finally:
        holder.stop()
    expect(second.status == 1 and any("Unable to open '%s'" % PORT in line for line in second.out),
           "a second program while the port is held: status %s: %s" % (second.status,
                                                                       shown(second)))


def _second_opener_refused(rig, holder, who):
    """While HOLDER has the port, a program that is not root cannot open it
    (root may: exclusive mode does not bind it)."""
    try:
        second = rig.guest.run(["@open", PORT], uid=NOBODY)
    finally:
        holder.stop()
    expect(second.status == 1 and "EBUSY" in shown(second),
           "a non-root program opening %s while %s holds it: %s" % (PORT, who, shown(second)))


def _port_open_to_all(rig):
    chmod = rig.guest.run(["@chmod", "666", PORT])
    expect(chmod.status == 0, shown(chmod))
    free = rig.guest.run(["@open", PORT], uid=NOBODY)
    expect(free.status == 0, "a non-root program cannot open the free port: " + shown(free))


def case_kernel_exclusive(rig):
    _port_open_to_all(rig)
    holder = rig.guest.start(["@hold", PORT], timeout_ms=30000)
    expect(holder.wait_for_output(1, 10) and holder.out[0].startswith("holding"), shown(holder))
    _second_opener_refused(rig, holder, "a program in exclusive mode")


def case_exclusive(rig):
    _port_open_to_all(rig)
    _second_opener_refused(rig, rig.hold_port(), "a demo")


def case_guest_sim(rig):
    run = rig.guest.run([rig.bin("tarvik-sim"), "--help"])
    expect(run.status == 0 and any(line.startswith("Usage: tarvik-sim") for line in run.out),
           "tarvik-sim --help: status %s: %s" % (run.status, shown(run)))


def tool(rig, *args, timeout_ms=10000):
    return rig.guest.run([rig.bin("tarvik"), *args], timeout_ms=timeout_ms)


def case_tool_help(rig):
    run = tool(rig, "--help")
    expect(run.status == 0 and run.out and run.out[0].startswith("Usage: tarvik"),
           "tarvik --help: status %s: %s" % (run.status, shown(run)))


def settle_line(rig):
    """Lets the line fall quiet after a demo was stopped in mid-exchange.

    While nothing has the port open, QEMU's PL011 holds back what the board
    sends (a real UART drops it), so the stopped demo's last reply reaches
    whoever opens the port next, after its own flush. A few short exchanges
    take it off the line before a case that counts exchanges."""
    for _ in range(5):
        if tool(rig, "-t", "300", "read", "22").status == 0:
            return
    raise Failed("the line did not fall quiet: tarvik-sim: %s" % " | ".join(rig.board.trace[-4:]))


def case_tool_board(rig):
    settle_line(rig)
    before = len(rig.board.trace)
    for args, printed in ((["read", "22"], "0"), (["id"], BOARD_ID)):
        run = tool(rig, *args)
        expect(run.status == 0 and run.out == [printed] and not run.err,
               "tarvik %s: status %s: %s" % (" ".join(args), run.status, shown(run)))
    requests = [line for line in rig.board.trace[before:] if "-> " in line]
    expect(len(requests) == 2, "tarvik-sim saw %d requests, not 2: %s" % (len(requests), requests))


def doctor(rig):
    """tarvik --json doctor: its exit status and its checks by name."""
    run = tool(rig, "--json", "doctor", timeout_ms=20000)
    checks = {}
    for line in run.out:
        try:
            record = json.loads(line)
        except ValueError:
            raise Failed("doctor printed a line that is not JSON: %r" % line)
        checks[record.get("check")] = record
    return run, checks


# What doctor must find fine on the emulated Pi: the port, the GPIO line, the board.
DOCTOR_ESSENTIAL = ["device", "access", "holders", "gpio_chip", "gpio_line", "board"]


def case_doctor(rig):
    run, checks = doctor(rig)
    missing = [name for name in DOCTOR_ESSENTIAL if name not in checks]
    expect(not missing, "doctor made no %s check: %s" % (", ".join(missing), shown(run)))
    not_ok = ["%s: %s %s" % (name, checks[name]["status"], checks[name].get("detail"))
              for name in DOCTOR_ESSENTIAL if checks[name]["status"] != "ok"]
    expect(not not_ok, "; ".join(not_ok))
    problems = ["%s: %s" % (name, check.get("detail")) for name, check in checks.items()
                if check.get("status") == "problem" and name != "summary"]
    expect(run.status == 0 and not problems,
           "status %s, problems: %s" % (run.status, "; ".join(problems) or shown(run)))
    expect(BOARD_ID in checks["board"]["detail"], "board: %s" % checks["board"]["detail"])
    others = ["%s %s" % (name, check["status"]) for name, check in checks.items()
              if name not in DOCTOR_ESSENTIAL + ["summary"]]
    return "; ".join(others)


def case_doctor_held_port(rig):
    holder = rig.hold_port()
    try:
        run, checks = doctor(rig)
    finally:
        holder.stop()
    holders = checks.get("holders", {})
    expect(run.status == 1 and holders.get("status") == "problem" and
           "Tarvik_readDistance" in holders.get("detail", ""),
           "doctor while a demo holds the port: status %s: holders: %s" % (run.status, holders))
    expect(checks.get("board", {}).get("status") == "problem",
           "board: %s" % checks.get("board"))
    return holders["detail"]


# (name, guest programs needed, function). A function may return a detail for
# its PASS line.
CASES = [
    ("the kernel's devices: %s, and gpiochip0 labelled pinctrl-bcm2835 with 54 lines" % PORT, [],
     case_devices),
    ("library operations over the PL011 against tarvik-sim", ["board_table"], case_board_table),
    ("the three demos' first lines",
     ["Tarvik_readDistance", "Tarvik_digitalRead", "Tarvik_servoWrite"], case_demo_first_lines),
    ("Tarvik_reset pulses GPIO 17 low then high and waits 500 ms", ["Tarvik_reset"], case_reset),
    ("a silent board with a bound", ["board_table"], case_silent_board),
    ("the lock refuses a second program", ["Tarvik_readDistance"], case_lock),
    ("the PL011 driver's exclusive mode refuses a non-root opener", [], case_kernel_exclusive),
    ("a demo's port refuses a second non-root opener (exclusive mode)", ["Tarvik_readDistance"],
     case_exclusive),
    ("tarvik-sim runs on the Pi", ["tarvik-sim"], case_guest_sim),
    ("tarvik --help", ["tarvik"], case_tool_help),
    ("tarvik read 22 and tarvik id over the PL011 against tarvik-sim", ["tarvik"], case_tool_board),
    ("tarvik doctor finds the port, GPIO 17 and the board fine", ["tarvik"], case_doctor),
    ("tarvik doctor names the demo that holds the port", ["tarvik", "Tarvik_readDistance"],
     case_doctor_held_port),
    ("tarvik reset pulses GPIO 17 low then high and waits 500 ms", ["tarvik"], case_tool_reset),
]


def kernel_command_line():
    return "console=ttyS1,115200 loglevel=1 " + os.environ.get("TARVIK_PI_APPEND", "")


def qemu_command(kernel, dtb, initramfs):
    return ["qemu-system-aarch64", "-M", "raspi3b",
            # One emulation thread: with several, a 2-core host spends a minute
            # patching the kernel at boot.
            "-accel", "tcg,thread=single",
            "-kernel", kernel, "-dtb", dtb, "-initrd", initramfs,
            "-append", kernel_command_line(),
            "-display", "none", "-monitor", "none", "-no-reboot", "-nodefaults"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", required=True, help="the aarch64 cross build tree")
    parser.add_argument("--sim", required=True, help="tarvik-sim built for this machine")
    parser.add_argument("--kernel", required=True, help="Debian's arm64 kernel package, unpacked")
    parser.add_argument("--sysroot", default="/usr/aarch64-linux-gnu")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    programs = {name: os.path.join(args.tree, path) for name, path in PROGRAMS.items()}
    for name, path in OPTIONAL_PROGRAMS.items():
        if os.path.exists(os.path.join(args.tree, path)):
            programs[name] = os.path.join(args.tree, path)
    missing = [path for path in programs.values() if not os.path.exists(path)]
    if missing:
        print("FAIL pi: the cross build lacks %s" % ", ".join(missing))
        return 1

    kernel_dir = args.kernel
    vmlinuz = next(os.path.join(kernel_dir, "boot", f)
                   for f in os.listdir(os.path.join(kernel_dir, "boot")) if f.startswith("vmlinuz"))
    version = os.path.basename(vmlinuz)[len("vmlinuz-"):]
    dtb_source = os.path.join(kernel_dir, "usr/lib/linux-image-" + version,
                              "broadcom/bcm2837-rpi-3-b.dtb")
    watchdog = os.path.join(kernel_dir, "lib/modules", version,
                            "kernel/drivers/watchdog/bcm2835_wdt.ko")
    os.makedirs(args.work, exist_ok=True)
    dtb = os.path.join(args.work, "bcm2837-rpi-3-b.dtb")
    image.fix_device_tree(dtb_source, dtb)
    initramfs = os.path.join(args.work, "initramfs.cpio")
    image.write_initramfs(initramfs, image.guest_files(
        os.path.join(args.tree, "tests/pi/tarvik_pi_agent"), programs, args.sysroot, watchdog,
        kernel_command_line()))

    started = time.monotonic()
    guest = machine.Guest(qemu_command(vmlinuz, dtb, initramfs), args.work)
    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}

    def say(verdict, name, detail=""):
        counts[verdict] += 1
        print("%s pi: %s%s" % (verdict, name, ": " + detail if detail else ""), flush=True)

    if not guest.wait_ready(90):
        say("FAIL", "boot", "the guest's agent did not start; see %s/console.log" % args.work)
        guest.power_off(5)
        return 1
    print("emulated Pi booted in %.1f s (Debian kernel %s)" % (time.monotonic() - started,
                                                              version), flush=True)
    rig = Rig(guest, args.sim)
    try:
        for name, needs, function in CASES:
            absent = [program for program in needs if program not in programs]
            if absent:
                say("SKIP", name, "not in the cross build: " + ", ".join(absent))
                continue
            try:
                detail = function(rig)
                say("PASS", name, detail or "")
            except (Failed, TimeoutError) as failure:
                say("FAIL", name, str(failure))
    finally:
        off = guest.power_off()
        rig.board.close()
    if not off:
        say("FAIL", "power-off", "the guest did not power off")
    print("emulated Pi: %d cases passed, %d failed, %d skipped in %.1f s" % (
        counts["PASS"], counts["FAIL"], counts["SKIP"], time.monotonic() - started))
    return 1 if counts["FAIL"] else 0


if __name__ == "__main__":
    sys.exit(main())
