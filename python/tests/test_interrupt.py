"""Ctrl-C ends a wait for the board, also one without a bound, with
KeyboardInterrupt, and the board stays usable."""
import os
import signal
import subprocess
import sys
import time

from conftest import HANG, ChildLines

# The child waits for ever for a reply that does not come, says so once the
# request is out, and reports what the interrupt did.
CHILD = r"""
import sys, threading, time
import tarvik, tarvik.sim

with tarvik.sim.Emulator() as emu, tarvik.Board(emu.path, timeout=None) as board:
    emu.silence()
    def announce():
        emu.wait_for_requests(1, 5.0)
        print("waiting", flush=True)
    threading.Thread(target=announce, daemon=True).start()
    try:
        board.digital_read(22)
        print("no interrupt")
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    board.timeout = 2.0
    emu.press(22)
    print("after:", board.digital_read(22), flush=True)
"""


def _take_sigint_again():
    # A shell that starts a job in the background (as a CI runner may) hands
    # it SIGINT ignored, and Python then installs no KeyboardInterrupt handler.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_ctrl_c_ends_an_unbounded_wait():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONUNBUFFERED="1"),
                             preexec_fn=_take_sigint_again)
    lines = ChildLines(child.stdout)
    try:
        assert lines.next() == "waiting\n"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        assert lines.next() == "interrupted\n"
        latency = time.monotonic() - sent
        assert lines.next() == "after: 0\n"
        assert child.wait(HANG) == 0
    finally:
        child.kill()
        child.wait()
    # Only a bound that catches a wait that noticed the signal far too late,
    # with room for a loaded machine; the figure itself is measured by
    # bench/python_bench.py.
    assert latency < 5.0


WAITING_EMULATOR = r"""
import tarvik.sim

with tarvik.sim.Emulator() as emu:
    try:
        print("waiting", flush=True)
        emu.wait_for_requests(1, 1e9)
        print("no interrupt")
    except KeyboardInterrupt:
        print("interrupted", flush=True)
"""


def test_ctrl_c_ends_an_emulator_wait_for_requests():
    child = subprocess.Popen([sys.executable, "-c", WAITING_EMULATOR], stdout=subprocess.PIPE,
                             text=True, preexec_fn=_take_sigint_again)
    lines = ChildLines(child.stdout)
    try:
        assert lines.next() == "waiting\n"
        time.sleep(0.05)
        child.send_signal(signal.SIGINT)
        assert lines.next() == "interrupted\n"
        assert child.wait(HANG) == 0
    finally:
        child.kill()
        child.wait()
