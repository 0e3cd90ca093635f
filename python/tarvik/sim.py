"""The Tarvik board's emulator, for running and testing programs without a
board: it serves a fresh pseudo-terminal and answers there as a board does.

    import tarvik
    import tarvik.sim

    with tarvik.sim.Emulator(distance=300) as emu, tarvik.Board(emu.path) as board:
        emu.press(22)
        assert board.digital_read(22) == 0
        emu.silence()                    # the next request gets no answer
        try:
            board.digital_read(22)
        except tarvik.TimeoutError:
            pass
"""
import enum as _enum

from tarvik._native import Emulator, Request

__all__ = ["Emulator", "Fault", "Request"]


class Fault(str, _enum.Enum):
    """What Emulator.inject() does to the next replies."""

    NO_REPLY = "no_reply"  # the request is not answered
    NOISE = "noise"  # bytes that are not a start byte come before the reply
    BAD_CHECKSUM = "bad_checksum"  # the reply's checksum byte is wrong
    LONG_LENGTH = "long_length"  # the length field is one more than the payload
    SHORT_LENGTH = "short_length"  # the length field is one less (non-empty payload)
    SPLIT = "split"  # the reply goes out in three pieces with pauses between
    HANG_UP = "hang_up"  # no reply; the line is hung up instead
    HANG_UP_MID_FRAME = "hang_up_mid_frame"  # half the reply, then the hang-up

