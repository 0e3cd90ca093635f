"""The Tarvik controller board from Python.

    import tarvik

    with tarvik.Board("/dev/ttyAMA0", timeout=1.0) as board:
        print(board.product_id())
        board.pin_mode(0, tarvik.SERVO)
        board.servo_write(0, 1500)
        if board.digital_read(22) == 0:
            print("left bumper pressed")
        print(board.stats)

Failures raise tarvik.Error or one of its kinds: TimeoutError (also the
builtin TimeoutError), ChecksumError, ReplyError, PortError (also an
OSError, with errno). tarvik.sim has the board's emulator, for running and
testing programs without a board.

Inputs as events: board.watch() gives a tarvik.Watcher (iterate it, use
``async for``, or give it callbacks), and tarvik.Switch(board, pin) is one
switch with is_pressed, when_pressed, when_released and wait_for_press().
"""
from tarvik._errors import ChecksumError, Error, PortError, ReplyError, TimeoutError
from tarvik._native import (
    INPUT,
    SERVO,
    Board,
    Event,
    ReadingStats,
    Reply,
    Stats,
    Watcher,
    WatcherStats,
)
from tarvik._native import __version__ as __version__

from tarvik._watch import Switch

__all__ = [
    "Board",
    "Watcher",
    "Event",
    "WatcherStats",
    "ReadingStats",
    "Switch",
    "Reply",
    "Stats",
    "INPUT",
    "SERVO",
    "Error",
    "TimeoutError",
    "ChecksumError",
    "ReplyError",
    "PortError",
    "__version__",
]
