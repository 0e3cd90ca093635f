"""Ctrl-C ends a wait for the board, also one without a bound, with
KeyboardInterrupt, and the board stays usable."""
from conftest import interrupt_child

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


def test_ctrl_c_ends_an_unbounded_wait():
    latency = interrupt_child(CHILD, after=["after: 0\n"])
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
    interrupt_child(WAITING_EMULATOR)
