"""Waiting for the board lets other Python threads run, and a Board shared
between threads takes one call at a time."""
import errno
import threading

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
