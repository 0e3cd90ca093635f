"""Fixtures: the emulator on a fresh pseudo-terminal, a Board on it, and a
scripted board for exact replies the emulator would never give."""
import contextlib
import os
import queue
import signal
import subprocess
import sys
import threading
import time
import tty
from typing import IO, Callable, Iterator, List, Sequence

import pytest

import tarvik
import tarvik.sim

# Bounds that only catch a hang, with room for a loaded machine; nothing
# here is timed against them.
HANG = 30.0


@contextlib.contextmanager
def hang_guard(bound: float = HANG) -> Iterator[None]:
    """Ends the block with an AssertionError once it has run for bound
    seconds (e.g. a Board's call that only its own timeout ends, when that
    never comes), so that the test fails instead of stalling the suite. A
    signal (SIGALRM) raises it, which every wait of a Board, and every read
    of a pipe, lets through as it does Ctrl-C. In the main thread only;
    guards may nest (an outer one keeps what it had left)."""
    def expired(signum: int, frame: object) -> None:
        raise AssertionError(f"hang guard: still running after {bound} s")

    began = time.monotonic()
    previous = signal.signal(signal.SIGALRM, expired)
    outer_left, _ = signal.setitimer(signal.ITIMER_REAL, bound)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        if outer_left > 0:
            signal.setitimer(signal.ITIMER_REAL, max(outer_left - (time.monotonic() - began), 0.001))


class ChildLines:
    """The lines a child process writes to a pipe, each waited for at most a
    bound, so that a child that hangs fails the test instead of hanging it."""

    def __init__(self, stream: IO[str]) -> None:
        self._lines: "queue.Queue[str]" = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream: IO[str]) -> None:
        for line in iter(stream.readline, ""):
            self._lines.put(line)
        self._lines.put("")  # end of output

    def next(self, timeout: float = HANG) -> str:
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no line from the child within {timeout} s") from None


def _take_sigint_again() -> None:
    # A shell that starts a job in the background (as a CI runner may) hands
    # it SIGINT ignored, and Python then installs no KeyboardInterrupt handler.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def interrupt_child(code: str, *args: str, after: Sequence[str] = ()) -> float:
    """Runs code in a child Python with args, sends it SIGINT once it has
    printed "waiting", and checks that it then prints "interrupted", the
    lines of after, and ends with status 0. Returns the seconds from the
    signal to "interrupted"."""
    child = subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE,
                             text=True, env=dict(os.environ, PYTHONUNBUFFERED="1"),
                             preexec_fn=_take_sigint_again)
    lines = ChildLines(child.stdout)
    try:
        assert lines.next() == "waiting\n"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        assert lines.next() == "interrupted\n"
        latency = time.monotonic() - sent
        for line in after:
            assert lines.next() == line
        assert child.wait(HANG) == 0
    finally:
        child.kill()
        child.wait()
    return latency


@pytest.fixture
def emu() -> Iterator[tarvik.sim.Emulator]:
    with tarvik.sim.Emulator(distance=300, servo_speed=0) as emulator:
        yield emulator


@pytest.fixture
def board(emu: tarvik.sim.Emulator) -> Iterator[tarvik.Board]:
    with tarvik.Board(emu.path, timeout=0.5) as b:
        yield b


class ScriptedBoard:
    """Answers each request frame with the next reply of a script, byte for
    byte, and keeps the requests it read."""

    def __init__(self) -> None:
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        os.close(slave)
        self.requests: List[bytes] = []
        self._thread: "threading.Thread | None" = None

    def answer(self, *replies: bytes) -> None:
        self._thread = threading.Thread(target=self._serve, args=(list(replies),), daemon=True)
        self._thread.start()

    def _serve(self, replies: List[bytes]) -> None:
        for reply in replies:
            request = self._read_frame()
            if request is None:
                return
            self.requests.append(request)
            os.write(self.master, reply)

    def _read_frame(self) -> "bytes | None":
        frame = b""
        while len(frame) < 4 or len(frame) < frame[3] + 6:
            try:
                frame += os.read(self.master, 1)
            except OSError:  # the Board closed its side
                return None
            if frame[:1] != b"\x01":
                frame = b""
        return frame

    def close(self) -> None:
        if self._thread is not None:
            self._thread.join(HANG)
        os.close(self.master)


@pytest.fixture
def scripted() -> Iterator[ScriptedBoard]:
    script = ScriptedBoard()
    yield script
    script.close()


def frame(address: int, command: int, payload: bytes) -> bytes:
    """A frame as the board puts it on the line (written out here, apart
    from the library's own encoder)."""
    checksum = (address + command + len(payload) + sum(payload)) & 0xFF
    return bytes([0x01, address, command, len(payload)]) + payload + bytes([checksum, 0x04])


Frame = Callable[[int, int, bytes], bytes]


@pytest.fixture(name="frame")
def frame_fixture() -> Frame:
    return frame
