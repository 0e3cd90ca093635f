"""Waiting for the board lets other Python threads run, and a Board shared
between threads takes one call at a time."""
import errno
import gc
import subprocess
import sys
import threading
import time

import pytest

import tarvik
from conftest import HANG


def test_other_threads_run_while_a_board_waits(board, emu):
    emu.delay = 0.3
    count = 0
    stop = threading.Event()

    def counter() -> None:
        nonlocal count
        while not stop.is_set():
            count += 1

    thread = threading.Thread(target=counter)
    thread.start()
    try:
        before = count
        assert board.digital_read(22) == 1
        during = count - before
    finally:
        stop.set()
        thread.join(HANG)
    # A held interpreter would have let the counter take a few steps at most.
    assert during > 10_000


def test_threads_sharing_a_board_take_turns(board, emu):
    emu.set_analog(1, 111)
    emu.set_analog(2, 222)
    results = {1: [], 2: []}

    def reader(pin: int) -> None:
        for _ in range(200):
            results[pin].append(board.analog_read(pin))

    threads = [threading.Thread(target=reader, args=(pin,)) for pin in (1, 2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(HANG * 4)
    assert results == {1: [111] * 200, 2: [222] * 200}


def test_close_from_another_thread_ends_an_unbounded_wait(board, emu):
    board.timeout = None
    emu.silence()
    raised = []

    def waiter() -> None:
        try:
            board.digital_read(22)
        except tarvik.PortError as e:
            raised.append(e)

    thread = threading.Thread(target=waiter)
    thread.start()
    assert emu.wait_for_requests(1, HANG)
    board.close()
    thread.join(HANG)
    assert not thread.is_alive()
    assert [e.errno for e in raised] == [errno.EBADF]


def test_a_board_called_from_inside_its_own_operation_refuses(board, emu):
    # The frame observer runs inside the operation; waiting there for the
    # operation to end would never end.
    board.frame_observer = lambda *event: board.digital_read(1)
    with pytest.raises(RuntimeError, match="middle of an operation"):
        board.digital_read(2)
    board.frame_observer = None
    assert board.digital_read(2) == 1


def test_is_open_is_false_after_close_while_another_thread_calls(board):
    board.close()
    stop = threading.Event()

    def caller() -> None:
        while not stop.is_set():
            try:
                board.digital_read(22)
            except tarvik.PortError:
                pass

    thread = threading.Thread(target=caller)
    thread.start()
    try:
        seen = {board.is_open for _ in range(20_000)}
    finally:
        stop.set()
        thread.join(HANG)
    assert seen == {False}


# A daemon thread still inside a Board (or emulator) call when the main
# thread ends: the interpreter ends it at exit, and the exit is clean.
DAEMON_AT_EXIT = r"""
import sys, threading
import tarvik, tarvik.sim

emu = tarvik.sim.Emulator(distance=300, delay=float(sys.argv[1]))
board = tarvik.Board(emu.path, timeout=None)
def poll():
    while True:
        board.read_distance(16)
def wait():
    emu.wait_for_requests(10**6, 1e6)
threading.Thread(target=wait if sys.argv[2] == "wait" else poll, daemon=True).start()
threading.Thread(target=poll, daemon=True).start()
emu.wait_for_requests(3, 5.0)
print("running", flush=True)
"""


@pytest.mark.parametrize(
    "delay, second",
    [("0", "poll"), ("0.15", "poll"), ("0", "wait")],
    ids=["quick_replies", "waits_that_report_to_the_hook", "emulator_wait"],
)
def test_exit_with_a_daemon_thread_inside_a_call_is_clean(delay, second):
    result = subprocess.run([sys.executable, "-c", DAEMON_AT_EXIT, delay, second],
                            capture_output=True, text=True, timeout=HANG * 4)
    assert (result.returncode, result.stdout) == (0, "running\n"), result.stderr


class FrameLog:
    """An observer that keeps its Board, as a logger object would."""

    def __init__(self, board: tarvik.Board) -> None:
        self.board = board
        self.frames: list = []

    def __call__(self, direction: str, frame: bytes, checksum_ok: bool) -> None:
        self.frames.append((self.board.device, direction))


def test_a_board_whose_observer_refers_to_it_is_collected(emu):
    board = tarvik.Board(emu.path)
    board.frame_observer = FrameLog(board)
    board.digital_read(22)
    del board
    gc.collect()
    # The port was given up: it opens again.
    with tarvik.Board(emu.path) as again:
        assert again.digital_read(22) == 1


def test_an_observer_that_raised_is_not_called_again_in_that_operation(board, emu):
    calls = []

    def observer(direction: str, frame: bytes, checksum_ok: bool) -> None:
        calls.append(direction)
        raise ValueError("observer")

    board.frame_observer = observer
    with pytest.raises(ValueError, match="observer"):
        board.digital_read(22)
    assert calls == ["sent"]
    board.frame_observer = None
    assert board.digital_read(22) == 1


def test_closing_the_emulator_ends_a_wait_for_requests():
    emu = tarvik.sim.Emulator()
    results = []
    thread = threading.Thread(target=lambda: results.append(emu.wait_for_requests(1, 1e6)),
                              daemon=True)
    thread.start()
    time.sleep(0.05)
    emu.close()
    thread.join(HANG)
    assert not thread.is_alive()
    assert results == [False]
