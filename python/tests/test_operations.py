"""Every board operation against the emulator: the request that went out
and the result that came back."""
import time

import pytest

import tarvik
import tarvik.sim
from conftest import HANG


@pytest.mark.parametrize(
    "call, request_bytes",
    [
        (lambda b: b.pin_mode(0, tarvik.SERVO), (12, b"\x00\x20")),
        (lambda b: b.pin_mode(22, tarvik.INPUT), (12, b"\x16\x00")),
        (lambda b: b.digital_write(7, 1), (14, b"\x07\x01")),
        (lambda b: b.analog_write(3, 200), (17, b"\x03\xc8")),
        (lambda b: b.servo_write(1, 2500), (18, b"\x01\xc4\x09")),
        (lambda b: b.servo_write(1, 500), (18, b"\x01\xf4\x01")),
        (lambda b: b.servo_write(1, 65535, force=True), (18, b"\x01\xff\xff")),
        (lambda b: b.servo_write(1, 0, force=True), (18, b"\x01\x00\x00")),
        (lambda b: b.digital_read(22), (13, b"\x16")),
        (lambda b: b.read_distance(16), (20, b"\x10")),
        (lambda b: b.product_id(), (0, b"\x00")),
    ],
)
def test_each_operation_sends_its_request(board, emu, call, request_bytes):
    call(board)
    (request,) = emu.requests
    assert (request.address, request.command, request.payload) == (0, *request_bytes)
    assert request.checksum_ok


def test_settings_reach_the_board(board, emu):
    board.pin_mode(0, tarvik.SERVO)
    board.digital_write(7, 1)
    board.analog_write(3, 200)
    board.servo_write(0, 2000)
    assert (emu.mode(0), emu.output(7), emu.analog_output(3), emu.servo_target(0)) == (
        32, 1, 200, 2000)
    assert board.read_mode(0) == tarvik.SERVO
    assert board.servo_read(0) == 2000


def test_readings_come_from_the_board(board, emu):
    emu.set_analog(4, 256)
    emu.set_analog_raw(4, 65535)
    emu.set_input(9, 2)
    emu.press(22)
    assert board.analog_read(4) == 256
    assert board.analog_read_raw(4) == 65535
    assert board.digital_read(9) == 2
    assert board.digital_read(22) == 0
    assert board.digital_read(23) == 1
    emu.release(22)
    assert board.digital_read(22) == 1
    assert board.read_distance(16) == 300
    emu.distance = 1234
    assert board.read_distance(16) == 1234


def test_product_id_is_the_boards_text(board, emu):
    assert board.product_id() == emu.product_id
    emu.product_id = "Robot 7"
    assert board.product_id() == "Robot 7"


def test_exchange_sends_any_command_and_returns_the_reply(board, emu):
    # The emulator echoes the payload of codes it does not know.
    reply = board.exchange(0x30, b"\x01\x02", address=1)
    assert reply == tarvik.Reply(address=1, command=0x30, payload=b"\x01\x02")
    address, command, payload = board.exchange(0x31, bytearray(255))
    assert (address, command, payload) == (0, 0x31, bytes(255))
    assert board.exchange(0x32).payload == b""
    assert emu.requests[1].payload == bytes(255)


def test_stats_count_the_exchanges(board, emu):
    assert board.stats == tarvik.Stats(0, 0, 0, 0, 0)
    board.digital_read(1)
    emu.silence()
    with pytest.raises(tarvik.TimeoutError):
        board.digital_read(1)
    emu.damage_checksum()
    with pytest.raises(tarvik.ChecksumError):
        board.digital_read(1)
    emu.inject(tarvik.sim.Fault.NOISE)
    assert board.digital_read(1) == 1
    stats = board.stats
    assert (stats.exchanges, stats.timeouts, stats.bad_checksums) == (4, 1, 1)
    assert stats.skipped_bytes > 0


def test_properties(board, emu):
    assert board.device == emu.path
    assert board.timeout == 0.5
    board.timeout = 2
    assert board.timeout == 2
    board.timeout = None
    assert board.timeout is None
    assert board.reply_check is True
    board.reply_check = False
    assert board.reply_check is False
    assert board.is_open
    assert emu.path in repr(board)


def test_context_manager_and_close(emu):
    with tarvik.Board(emu.path) as board:
        assert board.digital_read(1) == 1
    assert not board.is_open
    assert "closed" in repr(board)
    board.close()  # twice is fine
    # The port is free again for another Board.
    with tarvik.Board(emu.path) as again:
        assert again.digital_read(1) == 1


def test_frame_observer_sees_both_frames(board, emu):
    frames = []
    board.frame_observer = lambda *event: frames.append(event)
    emu.press(22)
    assert board.digital_read(22) == 0
    assert frames == [("sent", bytes.fromhex("01000d01162404"), True),
                      ("received", bytes.fromhex("01000d0216002504"), True)]
    board.frame_observer = None
    board.digital_read(22)
    assert len(frames) == 2
    with pytest.raises(TypeError):
        board.frame_observer = 5


def test_frame_observer_exception_comes_after_the_exchange(board, emu):
    def fail(*event):
        raise RuntimeError("observer")

    board.frame_observer = fail
    with pytest.raises(RuntimeError, match="observer"):
        board.pin_mode(3, tarvik.INPUT)
    assert emu.mode(3) == tarvik.INPUT
    board.frame_observer = None
    assert board.digital_read(3) == 1


def test_frame_observer_exception_ends_a_wait_for_a_reply(board, emu):
    # As a Ctrl-C does that comes while the observer runs.
    def fail(*event):
        raise KeyboardInterrupt

    emu.silence()
    board.timeout = 2 * HANG
    board.frame_observer = fail
    began = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        board.digital_read(22)
    # Only a hang guard: left waiting, it would raise after the timeout.
    assert time.monotonic() - began < HANG
    board.frame_observer = None
    board.timeout = HANG
    assert board.digital_read(22) == 1
