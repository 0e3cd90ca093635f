"""Wrong arguments raise TypeError or ValueError before anything is sent."""
import math

import pytest

import tarvik


class Index:
    """An int-like object that is not an int (as numpy's integers are)."""

    def __index__(self) -> int:
        return 5


@pytest.mark.parametrize(
    "call, kind",
    [
        (lambda b: b.digital_read(-1), ValueError),
        (lambda b: b.digital_read(256), ValueError),
        (lambda b: b.digital_read(2**80), ValueError),
        (lambda b: b.digital_read(1.0), TypeError),
        (lambda b: b.digital_read("1"), TypeError),
        (lambda b: b.digital_read(None), TypeError),
        (lambda b: b.pin_mode(0, 256), ValueError),
        (lambda b: b.digital_write(0, -1), ValueError),
        (lambda b: b.analog_write(0, 256), ValueError),
        (lambda b: b.servo_write(0, 499), ValueError),
        (lambda b: b.servo_write(0, 2501), ValueError),
        (lambda b: b.servo_write(0, 65536, force=True), ValueError),
        (lambda b: b.servo_write(0, -1, force=True), ValueError),
        (lambda b: b.servo_write(0, 3000, force=1), TypeError),
        (lambda b: b.servo_write(256, 1500), ValueError),
        # True is an int to Python, never a pin or a value anyone meant.
        (lambda b: b.digital_read(True), TypeError),
        (lambda b: b.digital_write(0, False), TypeError),
        (lambda b: setattr(b, "timeout", True), TypeError),
        (lambda b: setattr(b, "reply_check", None), TypeError),
        (lambda b: setattr(b, "reply_check", 1), TypeError),
        (lambda b: b.exchange(256), ValueError),
        (lambda b: b.exchange(0x30, bytes(256)), ValueError),
        (lambda b: b.exchange(0x30, "text"), TypeError),
        (lambda b: b.exchange(0x30, [1, 2]), TypeError),
        (lambda b: b.exchange(0x30, b"", address=-1), ValueError),
        (lambda b: b.digital_read(), TypeError),
    ],
)
def test_bad_arguments_send_nothing(board, emu, call, kind):
    with pytest.raises(kind):
        call(board)
    assert emu.request_count == 0


def test_int_like_arguments_are_taken(board, emu):
    board.digital_read(Index())
    assert emu.requests[0].payload == b"\x05"


@pytest.mark.parametrize(
    "timeout, kind",
    [(0, ValueError), (-1, ValueError), (math.nan, ValueError), (math.inf, ValueError),
     ("1", TypeError), (True, TypeError)],
)
def test_bad_timeouts(emu, timeout, kind):
    with pytest.raises(kind):
        tarvik.Board(emu.path, timeout=timeout)
    with tarvik.Board(emu.path) as board:
        with pytest.raises(kind):
            board.timeout = timeout
        assert board.timeout == 1.0


def test_timeout_may_be_given_positionally(emu):
    with tarvik.Board(emu.path, 0.25) as board:
        assert board.timeout == 0.25


@pytest.mark.parametrize("reply_check", [None, 0, "yes"])
def test_reply_check_is_true_or_false_only(emu, reply_check):
    with pytest.raises(TypeError):
        tarvik.Board(emu.path, reply_check=reply_check)


@pytest.mark.parametrize("device, kind", [(3, TypeError), ("", ValueError), ("a\0b", ValueError)])
def test_bad_devices(device, kind):
    with pytest.raises(kind):
        tarvik.Board(device)


def test_a_short_timeout_is_a_bound_not_for_ever(board, emu):
    # Under a millisecond still waits for a bounded time.
    board.timeout = 0.0001
    emu.silence()
    with pytest.raises(tarvik.TimeoutError):
        board.digital_read(1)
