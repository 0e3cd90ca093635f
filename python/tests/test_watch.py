"""Inputs as events: Board.watch(), its iteration, async for, callbacks,
tarvik.Switch, Ctrl-C and exit with a watcher still running."""
import asyncio
import gc
import os
import signal
import subprocess
import sys
import threading
import time
import weakref

import pytest

import tarvik
from conftest import HANG, hang_guard

# Quick polls, so that the presses below are far above the detection floor.
FAST = dict(interval=0.005, debounce=0.01)


def kinds(events):
    return [(e.kind, e.operation, e.pin, e.value, e.previous) for e in events]


def test_iteration_gives_the_initial_level_then_each_change(emu, board):
    emu.set_analog(3, 500)
    with board.watch() as watcher:
        watcher.add_switch(22, **FAST)
        watcher.add("analog_read", 3, interval=0.005, min_change=10)
        events = [next(watcher), next(watcher)]
        emu.pulse(22, 0.08)
        emu.set_analog(3, 505)  # below min_change: not reported
        events += [next(watcher), next(watcher)]
        emu.set_analog(3, 520)
        events.append(next(watcher))
    assert kinds(events) == [
        ("initial", "digital_read", 22, 1, None),
        ("initial", "analog_read", 3, 500, None),
        ("change", "digital_read", 22, 0, 1),
        ("change", "digital_read", 22, 1, 0),
        ("change", "analog_read", 3, 520, 500),
    ]
    assert [e.seq for e in events] == [1, 2, 3, 4, 5]
    assert [e.reading_seq for e in events] == [1, 1, 2, 3, 2]
    assert all(e.error is None for e in events)
    times = [e.time for e in events]
    assert times == sorted(times)
    assert times[-1] <= time.monotonic()
    # Stopped: the iteration ends instead of waiting.
    assert list(watcher) == []
    assert watcher.next(timeout=HANG) is None
    stats = watcher.stats
    assert stats.events == 5 and stats.dropped == 0
    assert [(r.operation, r.pin) for r in stats.readings] == [("digital_read", 22), ("analog_read", 3)]
    assert all(r.polls > 1 and r.achieved_period > 0 for r in stats.readings)


def test_next_returns_none_when_its_timeout_passes(board):
    with board.watch() as watcher:
        watcher.add_switch(22, **FAST)
        assert watcher.next(timeout=HANG).kind == "initial"
        assert watcher.next(timeout=0.05) is None


def test_add_switch_takes_its_debounce(emu, board):
    with board.watch() as watcher:
        watcher.add_switch(22, debounce=0.05)
        watcher.add_switch(23, debounce=0)
        assert [watcher.next(HANG).kind, watcher.next(HANG).kind] == ["initial", "initial"]
        assert [r.debounce for r in watcher.stats.readings] == [pytest.approx(0.05), 0.0]
        # Above the floor of the default interval without debounce, under
        # the one with the default debounce.
        emu.pulse(23, 0.03)
        events = [watcher.next(HANG), watcher.next(HANG)]
    assert kinds(events) == [("change", "digital_read", 23, 0, 1), ("change", "digital_read", 23, 1, 0)]


def test_leaving_the_with_block_stops_a_watch_whose_next_poll_is_far_away(board):
    with board.watch() as watcher:
        watcher.add("digital_read", 22, interval=3600)
        assert watcher.next(HANG).kind == "initial"
        leaving = time.monotonic()
    assert time.monotonic() - leaving < HANG  # only a hang guard
    assert not watcher.running


def test_a_failed_reading_is_an_error_event_and_the_watch_goes_on(emu, board):
    board.timeout = 0.05
    emu.silence()
    with board.watch() as watcher:
        watcher.add("digital_read", 22, interval=0.005)
        error = watcher.next(timeout=HANG)
        assert error.kind == "error"
        assert isinstance(error.error, tarvik.TimeoutError)
        assert watcher.next(timeout=HANG).kind == "initial"


def test_a_full_queue_drops_the_oldest_events(emu, board):
    with board.watch(queue_size=2) as watcher:
        for pin in range(5):
            watcher.add("analog_read", pin, interval=0.005)
        deadline = time.monotonic() + HANG
        while watcher.stats.events < 5 and time.monotonic() < deadline:
            time.sleep(0.01)
        watcher.stop()
    assert [e.seq for e in watcher] == [4, 5]
    assert watcher.stats.dropped == 3


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda w: w.add("servo_write", 0), ValueError),
        (lambda w: w.add("no_such_thing", 0), ValueError),
        (lambda w: w.add(13, 0), TypeError),
        (lambda w: w.add_switch(256), ValueError),
        (lambda w: w.add_switch(22, interval=0), ValueError),
        (lambda w: w.next(timeout=-1), ValueError),
    ],
)
def test_wrong_arguments_are_refused(board, call, error):
    with pytest.raises(error):
        call(board.watch())


def test_async_for_waits_on_the_loop_and_honours_a_timeout(emu, board):
    async def main():
        watcher = board.watch()
        watcher.add_switch(22, **FAST)
        watcher.start()
        seen = []
        loop = asyncio.get_running_loop()
        async for event in watcher:
            seen.append((event.kind, event.value))
            if len(seen) == 1:
                # Nothing happens: the wait ends with the timeout.
                with pytest.raises(asyncio.TimeoutError):
                    await asyncio.wait_for(watcher.__anext__(), 0.05)
                emu.pulse(22, 0.08)
            if len(seen) == 3:
                loop.call_soon(watcher.stop)
        return seen

    assert asyncio.run(asyncio.wait_for(main(), HANG)) == [("initial", 1), ("change", 0), ("change", 1)]


def test_switch_callbacks_and_waits(emu, board):
    calls = []
    done = threading.Event()
    with tarvik.Switch(board, 22, **FAST) as sw:
        assert sw.is_pressed is False
        assert sw.wait_for_press(timeout=0.05) is False

        def pressed():
            calls.append("pressed")
            board.digital_write(5, 1)  # a callback may drive the board

        sw.when_pressed = pressed
        sw.when_released = lambda: (calls.append("released"), done.set())
        emu.pulse(22, 0.08)
        assert sw.wait_for_press(timeout=HANG) is True
        assert done.wait(HANG)
    assert calls == ["pressed", "released"]
    assert emu.output(5) == 1


def test_a_callback_that_raises_is_reported_and_the_watch_goes_on(emu, board, monkeypatch):
    reported = []
    monkeypatch.setattr(threading, "excepthook", lambda args: reported.append(args.exc_value))
    releases = threading.Semaphore(0)
    with tarvik.Switch(board, 22, **FAST) as sw:
        def fail():
            raise RuntimeError("callback failed")

        sw.when_pressed = fail
        sw.when_released = releases.release
        assert sw.is_pressed is False
        emu.pulse(22, 0.06, count=2, gap=0.06)
        assert releases.acquire(timeout=HANG) and releases.acquire(timeout=HANG)
    assert [str(e) for e in reported] == ["callback failed", "callback failed"]


def test_a_watcher_in_a_cycle_with_its_callback_is_collected(board):
    watcher = board.watch()
    watcher.add_switch(22, **FAST)
    watcher.on_event(lambda event, cycle=watcher: cycle)  # the callback holds the watcher
    watcher.start()
    gone = weakref.ref(watcher)
    del watcher
    gc.collect()
    assert gone() is None


CHILD_PREAMBLE = r"""
import signal, sys, threading
import tarvik, tarvik.sim
# A shell's background job may hand SIGINT over ignored: take it back.
signal.signal(signal.SIGINT, signal.default_int_handler)
emu = tarvik.sim.Emulator()
board = tarvik.Board(emu.path, timeout=None)
"""

# Ctrl-C in each kind of wait: the child says where it waits, then reports
# the KeyboardInterrupt.
WAITS = {
    "iteration": "w = board.watch(); w.add_switch(22); w.start()\nprint('waiting', flush=True)\nfor e in w: pass",
    "next": "w = board.watch(); w.add_switch(22); w.start()\nprint('waiting', flush=True)\nwhile True: w.next()",
    "wait_for_press": "sw = tarvik.Switch(board, 22)\nsw.is_pressed\nprint('waiting', flush=True)\nsw.wait_for_press()",
}


@pytest.mark.parametrize("wait", sorted(WAITS))
def test_ctrl_c_interrupts_every_wait(wait):
    code = CHILD_PREAMBLE + "try:\n    " + WAITS[wait].replace("\n", "\n    ") + (
        "\nexcept KeyboardInterrupt:\n    print('interrupted', flush=True)\n")
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONUNBUFFERED="1"))
    try:
        with hang_guard():
            assert child.stdout.readline() == "waiting\n"
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=HANG)
        assert out == "interrupted\n"
        assert child.returncode == 0
    finally:
        child.kill()


# The main thread ends while watchers run: one polling with a callback that
# reads the board, one iterated by a daemon thread, a Switch.
EXIT_CHILD = CHILD_PREAMBLE + r"""
emu.distance = None
w = board.watch()
w.add("read_distance", 16, interval=0.001)
w.on_event(lambda e: board.digital_read(22))
w.start()
w2 = board.watch()
w2.add_switch(23, interval=0.001)
w2.start()
threading.Thread(target=lambda: [e for e in w2], daemon=True).start()
sw = tarvik.Switch(board, 24, interval=0.001)
sw.when_pressed = lambda: board.read_distance(16)
emu.pulse(24, 0.01, count=100, gap=0.01)
emu.wait_for_requests(200, 5.0)
print("leaving", flush=True)
"""


def test_exit_with_watchers_running_is_clean():
    for _ in range(3):
        run = subprocess.run([sys.executable, "-c", EXIT_CHILD], capture_output=True, text=True,
                             timeout=HANG * 4)
        assert (run.returncode, run.stdout, run.stderr) == (0, "leaving\n", "")
