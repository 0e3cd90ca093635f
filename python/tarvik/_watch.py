"""What the Watcher does in Python itself: ``async for`` over its events,
and Switch, one switch with callbacks and waits."""
from __future__ import annotations

import asyncio
import threading
import time
from typing import Callable, Optional

from tarvik._native import Board, Event, Watcher


def _aiter(self: Watcher) -> Watcher:
    return self


async def _anext(self: Watcher) -> Event:
    """The next event, awaited on the loop through the watcher's descriptor
    (no thread per await and no busy loop); StopAsyncIteration once the
    watch is over."""
    loop = asyncio.get_running_loop()
    fd = self.fileno()
    while True:
        event = self.next(0)
        if event is not None:
            return event
        if not self.running:
            raise StopAsyncIteration
        ready: asyncio.Future[None] = loop.create_future()

        def wake() -> None:
            if not ready.done():
                ready.set_result(None)

        loop.add_reader(fd, wake)
        try:
            await ready
        finally:
            loop.remove_reader(fd)


# The native class takes them as its own methods (the stubs declare them there).
setattr(Watcher, "__aiter__", _aiter)
setattr(Watcher, "__anext__", _anext)


class Switch:
    """A switch on a board pin, in the manner of the usual button helpers.

        sw = tarvik.Switch(board, 22)
        sw.when_pressed = lambda: print("pressed")
        if sw.wait_for_press(timeout=5):
            ...

    It watches the pin on a Watcher of its own (interval and debounce in
    seconds). The switch reads 0 while pressed. Callbacks run on the
    watcher's thread and may call the board; one that raises is reported
    through threading.excepthook. close() (or the end of a with statement)
    stops the watch.
    """

    def __init__(
        self, board: Board, pin: int, *, interval: float = 0.02, debounce: float = 0.02
    ) -> None:
        self.pin = pin
        self.when_pressed: Optional[Callable[[], object]] = None
        self.when_released: Optional[Callable[[], object]] = None
        self._changed = threading.Condition()
        self._pressed: Optional[bool] = None
        self._presses = 0
        self._error: Optional[BaseException] = None
        self._watcher = board.watch()
        self._watcher.add_switch(pin, interval=interval, debounce=debounce)
        self._watcher.on_event(self._on_event)
        self._watcher.start()

    def _on_event(self, event: Event) -> None:
        if event.kind == "error":
            with self._changed:
                self._error = event.error
                self._changed.notify_all()
            return
        pressed = event.value == 0
        with self._changed:
            self._pressed = pressed
            self._error = None
            if pressed and event.kind == "change":
                self._presses += 1
            self._changed.notify_all()
        if event.kind != "change":
            return
        callback = self.when_pressed if pressed else self.when_released
        if callback is not None:
            callback()

    @property
    def is_pressed(self) -> bool:
        """Whether the switch is pressed (waits for the first reading)."""
        with self._changed:
            while self._pressed is None:
                if self._error is not None:
                    raise self._error
                if not self._watcher.running:
                    raise RuntimeError("the switch's watch has ended")
                self._changed.wait(0.1)
            return self._pressed

    def wait_for_press(self, timeout: Optional[float] = None) -> bool:
        """Waits until the switch is pressed (at once if it is); False when
        timeout seconds passed first. Ctrl-C raises KeyboardInterrupt."""
        return self._wait(True, timeout)

    def wait_for_release(self, timeout: Optional[float] = None) -> bool:
        """Waits until the switch is released; False when timeout passed first."""
        return self._wait(False, timeout)

    def _wait(self, pressed: bool, timeout: Optional[float]) -> bool:
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._changed:
            presses = self._presses
            while True:
                if self._pressed is pressed or (pressed and self._presses != presses):
                    return True
                if not self._watcher.running:
                    return False
                left = 0.1 if deadline is None else min(0.1, deadline - time.monotonic())
                if left <= 0:
                    return False
                self._changed.wait(left)

    def close(self) -> None:
        """Stops watching the switch."""
        self._watcher.stop()

    def __enter__(self) -> "Switch":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

