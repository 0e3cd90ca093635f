"""Each failure raises its own exception, which is also the builtin one a
Python user would catch."""
import builtins
import errno

import pytest

import tarvik
import tarvik.sim


def test_kinds_derive_from_error_and_the_builtins():
    for kind in (tarvik.TimeoutError, tarvik.ChecksumError, tarvik.ReplyError, tarvik.PortError):
        assert issubclass(kind, tarvik.Error)
    assert issubclass(tarvik.TimeoutError, builtins.TimeoutError)
    assert issubclass(tarvik.PortError, OSError)
    assert tarvik.TimeoutError.__module__ == "tarvik"


@pytest.mark.parametrize(
    "fault, kind",
    [
        (tarvik.sim.Fault.NO_REPLY, tarvik.TimeoutError),
        (tarvik.sim.Fault.BAD_CHECKSUM, tarvik.ChecksumError),
        (tarvik.sim.Fault.HANG_UP, tarvik.PortError),
        (tarvik.sim.Fault.HANG_UP_MID_FRAME, tarvik.PortError),
    ],
)
def test_faults_raise_their_exception_naming_the_device(board, emu, fault, kind):
    emu.inject(fault)
    with pytest.raises(kind) as raised:
        board.digital_read(22)
    assert emu.path in str(raised.value)


def test_timeout_is_the_builtin_timeout_error(board, emu):
    emu.silence()
    with pytest.raises(TimeoutError):
        board.read_distance(16)


def test_board_is_usable_after_a_failed_exchange(board, emu):
    emu.silence()
    with pytest.raises(tarvik.TimeoutError):
        board.digital_read(22)
    emu.press(22)
    assert board.digital_read(22) == 0


def test_hang_up_is_a_port_error_with_errno(board, emu):
    emu.hang_up()
    with pytest.raises(tarvik.PortError) as raised:
        board.digital_read(22)
    assert raised.value.errno in (errno.ECONNRESET, errno.EIO)


def test_reply_too_short_for_the_result(scripted, frame):
    with tarvik.Board(scripted.path, timeout=0.5) as board:
        scripted.answer(frame(0, 13, b"\x16"), frame(0, 19, b"\x00\x01"))
        with pytest.raises(tarvik.ReplyError):
            board.digital_read(22)
        with pytest.raises(tarvik.ReplyError):
            board.servo_read(0)


def test_reply_check_skips_a_reply_for_another_command(scripted, frame):
    with tarvik.Board(scripted.path, timeout=0.5) as board:
        # A late reply to something else, then the right one.
        scripted.answer(frame(0, 20, b"\x10\x2c\x01") + frame(0, 13, b"\x16\x00"))
        assert board.digital_read(22) == 0
        assert board.stats.rejected_replies == 1


def test_reply_check_off_takes_any_reply(scripted, frame):
    with tarvik.Board(scripted.path, timeout=0.5, reply_check=False) as board:
        scripted.answer(frame(0, 20, b"\x16\x00"))
        assert board.digital_read(22) == 0


@pytest.mark.parametrize(
    "device, error",
    [
        ("/nonexistent/ttyX", errno.ENOENT),
        ("/dev/null", errno.ENOTTY),
    ],
)
def test_a_port_that_cannot_be_opened(device, error):
    with pytest.raises(tarvik.PortError) as raised:
        tarvik.Board(device)
    assert raised.value.errno == error
    assert device in str(raised.value)


def test_a_missing_device_is_a_file_not_found_error_naming_it(tmp_path):
    missing = str(tmp_path / "ttyNone")
    with pytest.raises(FileNotFoundError) as raised:
        tarvik.Board(missing)
    assert isinstance(raised.value, tarvik.PortError)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == missing
    assert str(raised.value).count(missing) == 1, str(raised.value)


def test_a_port_held_by_another_board_is_busy(board, emu):
    with pytest.raises(tarvik.PortError) as raised:
        tarvik.Board(emu.path)
    assert raised.value.errno in (errno.EBUSY, errno.EWOULDBLOCK)


def test_use_after_close_raises(board):
    board.close()
    for use in (lambda: board.digital_read(1), lambda: board.product_id(),
                lambda: board.exchange(0x30)):
        with pytest.raises(tarvik.PortError) as raised:
            use()
        assert raised.value.errno == errno.EBADF
