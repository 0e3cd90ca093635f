"""The emulated Pi: QEMU's raspi3b running Debian's arm64 kernel, its PL011
relayed to a board emulator on this machine, its console spoken to by the
guest's agent (guest/agent.cpp), and QEMU's monitor (QMP) for looking at the
GPIO registers from outside."""

import json
import os
import queue
import select
import socket
import subprocess
import termios
import threading
import time
import tty

GPIO_BASE = 0x3F200000
GPFSEL1 = GPIO_BASE + 0x04
GPSET0 = GPIO_BASE + 0x1C
GPCLR0 = GPIO_BASE + 0x28
GPLEV0 = GPIO_BASE + 0x34


class Board:
    """A host tarvik-sim serving a pseudo-terminal; its trace is kept."""

    def __init__(self, sim, options):
        self.process = subprocess.Popen(
            [sim, "--pty", "--trace", "--no-commands", *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        path = self.process.stdout.readline().strip()
        if not path:
            raise RuntimeError("tarvik-sim printed no pseudo-terminal: "
                               + self.process.stderr.read())
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.trace = []
        threading.Thread(target=self._keep_trace, daemon=True).start()

    def _keep_trace(self):
        for line in self.process.stderr:
            self.trace.append(line.rstrip("\n"))

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        os.close(self.fd)


class Relay(threading.Thread):
    """Carries bytes between the guest's PL011 and the board, if there is one.

    QEMU's PL011 stops the whole machine while its host end is not read, so
    the guest's side is read all the time; with no board attached the bytes
    are dropped, which is a silent board."""

    def __init__(self, uart):
        super().__init__(daemon=True)
        self.uart = uart
        self.board = None
        self.wanted = None
        self.switched = threading.Event()
        self.lock = threading.Lock()

    def attach(self, board):
        """Returns once the relay carries bytes for BOARD (None: for nobody)
        only, so that nothing sent before reaches the board after."""
        with self.lock:
            self.wanted = board
            self.switched.clear()
        self.switched.wait()

    def run(self):
        while True:
            with self.lock:
                if self.wanted is not self.board or not self.switched.is_set():
                    self.board = self.wanted
                    if self.board:
                        # Replies to requests of an earlier case are not this one's.
                        termios.tcflush(self.board.fd, termios.TCIFLUSH)
                    self.switched.set()
            board = self.board
            fds = [self.uart] + ([board.fd] if board else [])
            ready, _, _ = select.select(fds, [], [], 0.05)
            try:
                if self.uart in ready:
                    data = self.uart.recv(4096)
                    if not data:
                        return
                    if board:
                        os.write(board.fd, data)
                if board and board.fd in ready:
                    self.uart.sendall(os.read(board.fd, 4096))
            except OSError:
                return  # the machine or the board is gone


class Guest:
    """The running machine: commands to the agent, its replies as events."""

    def __init__(self, qemu_command, work):
        self.work = work
        os.makedirs(work, exist_ok=True)
        listeners = {}
        for name in ("uart0", "console"):
            path = os.path.join(work, name + ".sock")
            if os.path.exists(path):
                os.unlink(path)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            listener.listen(1)
            listeners[name] = (listener, path)
        self.qmp_path = os.path.join(work, "qmp.sock")
        self.log_path = os.path.join(work, "qemu.log")
        command = qemu_command + [
            "-serial", "unix:" + listeners["uart0"][1],
            "-serial", "unix:" + listeners["console"][1],
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
            "-D", self.log_path, "-msg", "timestamp=on"]
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(work, "qemu.out"), "w"),
                                     stderr=subprocess.STDOUT)
        for listener, _ in listeners.values():
            listener.settimeout(30)
        try:
            self.uart, _ = listeners["uart0"][0].accept()
            self.console, _ = listeners["console"][0].accept()
        except socket.timeout:
            self.qemu.kill()
            with open(os.path.join(work, "qemu.out")) as out:
                raise RuntimeError("QEMU did not connect its serial ports: " + out.read())
        self.relay = Relay(self.uart)
        self.relay.start()
        self.events = {}
        self.events_lock = threading.Lock()
        self.console_log = open(os.path.join(work, "console.log"), "w")
        threading.Thread(target=self._read_console, daemon=True).start()
        self.qmp = None
        self._next_id = 0

    # ---- the agent -------------------------------------------------------

    def _queue(self, key):
        with self.events_lock:
            return self.events.setdefault(key, queue.Queue())

    def _read_console(self):
        pending = b""
        while True:
            data = self.console.recv(4096)
            if not data:
                self._queue("ready").put(None)
                return
            pending += data
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode("utf-8", "replace").rstrip("\r")
                self.console_log.write(line + "\n")
                self.console_log.flush()
                at = line.find("@@ ")
                if at < 0:
                    continue  # a kernel message
                words = line[at + 3:].split(" ", 2)
                if words[0] in ("ready", "error"):
                    self._queue(words[0]).put(line[at + 3:])
                elif len(words) >= 2:
                    self._queue(words[0]).put((words[1], words[2] if len(words) > 2 else "",
                                               time.monotonic()))

    def wait_ready(self, timeout):
        try:
            return self._queue("ready").get(timeout=timeout) is not None
        except queue.Empty:
            return False

    def send(self, line):
        self.console.sendall((line + "\n").encode())

    def start(self, argv, timeout_ms=10000, uid=0):
        self._next_id += 1
        key = "c%d" % self._next_id
        self._queue(key)
        self.send("start %s %d %d %s" % (key, timeout_ms, uid, " ".join(argv)))
        return Run(self, key, timeout_ms)

    def run(self, argv, timeout_ms=10000, uid=0):
        process = self.start(argv, timeout_ms, uid)
        process.wait()
        return process

    # ---- QEMU's monitor ------------------------------------------------------

    def monitor(self, command, **arguments):
        if self.qmp is None:
            self.qmp = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.qmp.connect(self.qmp_path)
            self.qmp_file = self.qmp.makefile("rw")
            self.qmp_file.readline()  # greeting
            self.monitor("qmp_capabilities")
        self.qmp_file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.qmp_file.flush()
        while True:
            reply = json.loads(self.qmp_file.readline())
            if "return" in reply or "error" in reply:
                return reply

    def read_word(self, address):
        """A 32-bit register as QEMU's model of the SoC holds it."""
        reply = self.monitor("human-monitor-command", **{"command-line": "xp /1wx 0x%x" % address})
        return int(reply["return"].split(":")[1].split()[0], 16)

    def trace(self, event, enable):
        self.monitor("trace-event-set-state", name=event, enable=enable)

    def power_off(self, timeout=20):
        try:
            self.send("poweroff")
        except OSError:
            pass
        try:
            self.qemu.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.qemu.kill()
            self.qemu.wait()
            return False
        return True


class Run:
    """One program started in the guest."""

    def __init__(self, guest, key, timeout_ms):
        self.guest, self.key = guest, key
        self.out, self.err = [], []
        self.status = None
        self.exit_ns = None
        self.exit_host_time = None
        self.timed_out = False
        self.deadline = time.monotonic() + timeout_ms / 1000 + 30

    def _take(self, block_until):
        events = self.guest._queue(self.key)
        while self.status is None:
            timeout = block_until - time.monotonic()
            if timeout <= 0:
                return
            try:
                kind, text, at = events.get(timeout=timeout)
            except queue.Empty:
                return
            if kind == "out":
                self.out.append(text)
            elif kind == "err":
                self.err.append(text)
            elif kind == "timeout":
                self.timed_out = True
            elif kind == "exit":
                status, ns = text.split()
                self.status, self.exit_ns, self.exit_host_time = int(status), int(ns), at

    def wait(self):
        self._take(self.deadline)
        if self.status is None:
            raise TimeoutError("the guest did not report the end of %s" % self.key)
        return self.status

    def wait_for_output(self, lines, timeout):
        until = time.monotonic() + timeout
        while len(self.out) < lines and self.status is None and time.monotonic() < until:
            self._take(min(until, time.monotonic() + 0.05))
        return len(self.out) >= lines

    def stop(self):
        self.guest.send("stop " + self.key)
        return self.wait()
