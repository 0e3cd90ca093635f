"""tarvik.sim.Emulator as users drive it: knobs, faults, what it saw."""
import time

import pytest

import tarvik
import tarvik.sim
from tarvik import _native


def test_fault_names_are_the_emulators():
    assert sorted(f.value for f in tarvik.sim.Fault) == sorted(_native.FAULT_NAMES)


def test_constructor_knobs():
    with tarvik.sim.Emulator(distance=42, product_id="Bot", delay=0.01, servo_speed=0,
                             pacing=True) as emu:
        assert (emu.distance, emu.product_id, emu.delay, emu.servo_speed, emu.pacing) == (
            42, "Bot", 0.01, 0, True)
        with tarvik.Board(emu.path) as board:
            assert board.product_id() == "Bot"
            assert board.read_distance(16) == 42


def test_varying_distance_stays_in_its_range(board, emu):
    emu.distance = None
    readings = {board.read_distance(16) for _ in range(5)}
    assert all(200 <= mm <= 1200 for mm in readings)


def test_servos_move_at_their_speed(board, emu):
    emu.servo_speed = 0.1  # 500 -> 2500 (180 degrees) takes 0.3 s
    board.servo_write(0, 2500)
    assert emu.servo_target(0) == 2500
    assert emu.servo_position(0) < 2500
    deadline = time.monotonic() + 5
    while emu.servo_position(0) != 2500 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert board.servo_read(0) == 2500


@pytest.mark.parametrize("fault", [tarvik.sim.Fault.SPLIT, tarvik.sim.Fault.NOISE, "split"])
def test_faults_the_board_rides_out(board, emu, fault):
    emu.inject(fault, replies=2)
    assert [board.digital_read(5) for _ in range(3)] == [1, 1, 1]


def test_faults_apply_in_turn_and_can_be_cleared(board, emu):
    emu.silence(replies=1)
    emu.damage_checksum(replies=1)
    with pytest.raises(tarvik.TimeoutError):
        board.digital_read(1)
    with pytest.raises(tarvik.ChecksumError):
        board.digital_read(1)
    emu.silence(replies=5)
    emu.clear_faults()
    assert board.digital_read(1) == 1


def test_requests_are_recorded(board, emu):
    board.pin_mode(22, tarvik.INPUT)
    board.digital_read(22)
    assert emu.request_count == 2
    assert [(r.command, r.payload) for r in emu.requests] == [(12, b"\x16\x00"), (13, b"\x16")]
    assert emu.wait_for_requests(2, timeout=0)
    assert not emu.wait_for_requests(3, timeout=0.01)


def test_hang_up(board, emu):
    assert not emu.hung_up
    emu.hang_up()
    with pytest.raises(tarvik.PortError):
        board.digital_read(1)
    assert emu.hung_up


@pytest.mark.parametrize(
    "call, kind",
    [
        (lambda e: e.press(256), ValueError),
        (lambda e: e.set_input(1, "0"), TypeError),
        (lambda e: e.set_analog(1, 65536), ValueError),
        (lambda e: e.inject("lightning"), ValueError),
        (lambda e: e.inject(3), TypeError),
        (lambda e: setattr(e, "delay", -1), ValueError),
        (lambda e: setattr(e, "distance", 70000), ValueError),
        (lambda e: setattr(e, "product_id", b"Bot"), TypeError),
        (lambda e: setattr(e, "pacing", None), TypeError),
        (lambda e: e.press(True), TypeError),
    ],
)
def test_bad_knob_values(emu, call, kind):
    with pytest.raises(kind):
        call(emu)


@pytest.mark.parametrize("kwargs", [{"distance": -1}, {"delay": "1"}, {"product_id": 5},
                                    {"product_id": b"Bot"}, {"pacing": 1}])
def test_bad_constructor_arguments(kwargs):
    with pytest.raises((TypeError, ValueError)):
        tarvik.sim.Emulator(**kwargs)


def test_a_long_product_id_is_cut_between_characters():
    # 2-byte characters: 254 bytes hold 127 of them.
    with tarvik.sim.Emulator(product_id="é" * 200) as emu:
        assert emu.product_id == "é" * 127
        emu.product_id = "x" + "€" * 100  # 3-byte characters: 1 + 3 * 84 bytes fit
        assert emu.product_id == "x" + "€" * 84
        with tarvik.Board(emu.path) as board:
            assert board.product_id() == "x" + "€" * 84


def test_the_module_exports_only_its_own_names():
    assert not hasattr(tarvik.sim, "enum")
    assert sorted(name for name in vars(tarvik.sim) if not name.startswith("_")) == sorted(
        tarvik.sim.__all__)


def test_closing_ends_the_line_and_the_emulator():
    emu = tarvik.sim.Emulator()
    board = tarvik.Board(emu.path)
    emu.close()
    assert emu.closed
    emu.close()
    with pytest.raises(ValueError):
        emu.press(1)
    with pytest.raises(tarvik.PortError):
        board.digital_read(1)
    board.close()
