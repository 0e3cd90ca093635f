"""A board served by tarvik-mqtt, through the broker: tarvik.Board("mqtt://...")
gives the same results, sends the same requests and raises the same
exceptions as a Board on the port itself."""
import errno
import socket
import subprocess
import threading
from typing import Iterator

import pytest

import tarvik
import tarvik.sim

from conftest import HANG, hang_guard, interrupt_child
from remote_rig import Rig


@pytest.fixture(autouse=True)
def guarded() -> Iterator[None]:
    """Every test here waits on the broker and the bridge: one that hangs
    fails by itself (its set-up and clean-up included)."""
    with hang_guard(4 * HANG):
        yield


@pytest.fixture
def rig(monkeypatch, tmp_path) -> Iterator[Rig]:
    # The client's settings come from the test alone, never from the user's
    # own ~/.config/tarvik/mqtt.toml.
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.delenv("TARVIK_MQTT_USERNAME", raising=False)
    monkeypatch.delenv("TARVIK_MQTT_PASSWORD_FILE", raising=False)
    made = Rig()
    try:
        yield made
    finally:
        made.close()


@pytest.fixture
def served(rig) -> Rig:
    rig.start_bridge()
    return rig


# Every operation of the board, once, with what it changes read back.
SCRIPT = [
    lambda b: b.product_id(),
    lambda b: b.pin_mode(0, tarvik.SERVO),
    lambda b: b.read_mode(0),
    lambda b: b.pin_mode(22, tarvik.INPUT),
    lambda b: b.read_mode(22),
    lambda b: b.digital_write(7, 1),
    lambda b: b.digital_read(22),
    lambda b: b.digital_read(23),
    lambda b: b.analog_write(3, 200),
    lambda b: b.analog_read(4),
    lambda b: b.analog_read_raw(4),
    lambda b: b.servo_write(0, 2000),
    lambda b: b.servo_read(0),
    lambda b: b.servo_write(1, 65535, force=True),
    lambda b: b.read_distance(16),
    lambda b: b.exchange(0x30, b"\x01\x02", address=1),
    lambda b: b.exchange(0x31, bytes(255)),
    lambda b: b.exchange(0x32),
]


def prepare(emulator: tarvik.sim.Emulator) -> None:
    emulator.press(22)
    emulator.set_analog(4, 256)
    emulator.set_analog_raw(4, 65535)
    emulator.distance = 1234


def test_every_operation_gives_what_a_direct_board_gives(served):
    with tarvik.sim.Emulator(distance=300, servo_speed=0) as direct_emulator:
        prepare(direct_emulator)
        prepare(served.emulator)
        with tarvik.Board(direct_emulator.path, timeout=2.0) as direct:
            expected = [call(direct) for call in SCRIPT]
            direct_requests = [(r.address, r.command, r.payload) for r in direct_emulator.requests]
            direct_stats = direct.stats
        with tarvik.Board(served.url(), timeout=5.0) as remote:
            assert [call(remote) for call in SCRIPT] == expected
            assert remote.stats.exchanges == direct_stats.exchanges == len(SCRIPT)
            assert remote.stats == direct_stats
    assert [(r.address, r.command, r.payload) for r in served.requests()] == direct_requests
    assert all(r.checksum_ok for r in served.requests())
    assert (served.emulator.mode(0), served.emulator.output(7), served.emulator.analog_output(3),
            served.emulator.servo_target(0)) == (tarvik.SERVO, 1, 200, 2000)


def test_a_remote_board_keeps_the_boards_settings(served):
    url = served.url()
    with tarvik.Board(url, timeout=2.5, reply_check=False) as board:
        assert board.device == url
        assert board.timeout == 2.5
        assert board.reply_check is False
        board.timeout = None
        board.reply_check = True
        assert (board.timeout, board.reply_check) == (None, True)
        assert board.digital_read(23) == 1
        assert url in repr(board)
    assert not board.is_open
    with pytest.raises(tarvik.PortError) as raised:
        board.digital_read(22)
    assert raised.value.errno == errno.EBADF


def test_a_watcher_polls_a_remote_board(served):
    with tarvik.Board(served.url(), timeout=5.0) as board:
        with board.watch() as watcher:
            watcher.add_switch(22, interval=0.02, debounce=0.0)
            first = watcher.next(HANG)
            assert first is not None and (first.kind, first.value) == ("initial", 1)
            served.emulator.press(22)
            change = watcher.next(HANG)
            assert change is not None and (change.kind, change.value) == ("change", 0)


@pytest.mark.parametrize("fault", [tarvik.sim.Fault.BAD_CHECKSUM, tarvik.sim.Fault.NOISE,
                                   tarvik.sim.Fault.SPLIT, tarvik.sim.Fault.LONG_LENGTH,
                                   tarvik.sim.Fault.SHORT_LENGTH])
def test_a_fault_ends_as_it_does_on_a_direct_board(served, fault):
    def outcome(board: tarvik.Board, emulator: tarvik.sim.Emulator) -> object:
        emulator.inject(fault)
        try:
            return board.analog_read(4)
        except tarvik.Error as e:
            return type(e)

    with tarvik.sim.Emulator() as direct_emulator, tarvik.Board(direct_emulator.path) as direct:
        expected = outcome(direct, direct_emulator)
    with tarvik.Board(served.url(), timeout=5.0) as remote:
        assert outcome(remote, served.emulator) == expected
        # And the next exchange is fine again (after a timeout the bridge
        # takes the board offline until it answers again).
        if expected is not tarvik.TimeoutError:
            assert remote.digital_read(23) == 1


def test_a_board_that_does_not_answer_is_a_timeout(served):
    with tarvik.Board(served.url(), timeout=5.0) as board:
        served.emulator.silence()
        with pytest.raises(tarvik.TimeoutError) as raised:
            board.digital_read(22)
        assert isinstance(raised.value, TimeoutError)
        assert board.stats.timeouts == 1


def test_a_port_failure_behind_the_bridge_is_a_port_error(served):
    with tarvik.Board(served.url(), timeout=5.0) as board:
        served.emulator.inject(tarvik.sim.Fault.HANG_UP)
        with pytest.raises(tarvik.PortError):
            board.digital_read(22)


def test_without_a_bridge_the_board_is_a_port_error(rig):
    # The broker is there, the bridge is not: nobody serves the board.
    with pytest.raises(tarvik.PortError) as raised:
        with tarvik.Board(rig.url(), timeout=2.0) as board:
            board.digital_read(22)
    assert "robot1" in str(raised.value)


def test_without_a_broker_the_board_is_a_port_error(rig):
    url = rig.url()
    rig.broker.stop()
    with pytest.raises(tarvik.PortError) as raised:
        with tarvik.Board(url, timeout=2.0) as board:
            board.digital_read(22)
    assert raised.value.errno != errno.EPROTONOSUPPORT


def test_a_server_that_is_no_broker_is_a_protocol_error(monkeypatch, tmp_path):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    # A server that greets as SSH does and hangs up.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(10)

    def greet():
        try:
            client, _ = server.accept()
        except OSError:
            return
        with client:
            client.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
            client.shutdown(socket.SHUT_WR)
            client.settimeout(2)
            try:
                while client.recv(256):
                    pass
            except OSError:
                pass

    thread = threading.Thread(target=greet)
    thread.start()
    try:
        with pytest.raises(tarvik.PortError) as raised:
            tarvik.Board(f"mqtt://127.0.0.1:{server.getsockname()[1]}/robot1", timeout=2.0)
    finally:
        thread.join(20)
        server.close()
    assert raised.value.errno == errno.EPROTO
    assert "not an MQTT broker" in str(raised.value)


def test_a_bridge_without_remote_exchanges_answers_nothing(rig):
    rig.start_bridge(board_extra="remote = false\n" + LEFT_BUMPER)
    with tarvik.Board(rig.url(), timeout=0.5) as board:
        with hang_guard(), pytest.raises(tarvik.TimeoutError):
            board.digital_read(22)


LEFT_BUMPER = '\n[[board.entity]]\nname = "left_bumper"\nkind = "switch"\npin = 22\n'


def test_a_wrong_password_is_a_port_error_that_keeps_the_password(monkeypatch, tmp_path):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    users = tmp_path / "users"
    users.write_text("")
    subprocess.run(["mosquitto_passwd", "-b", str(users), "robot", "robot-secret-1"], check=True, timeout=HANG)
    subprocess.run(["mosquitto_passwd", "-b", str(users), "me", "right-secret-2"], check=True, timeout=HANG)
    rig = Rig(broker_extra=f"allow_anonymous false\npassword_file {users}\n")
    try:
        bridge_password = rig.write("robot.password", "robot-secret-1\n")
        rig.start_bridge(mqtt_extra=f'username = "robot"\npassword_file = "{bridge_password}"\n')
        monkeypatch.setenv("TARVIK_MQTT_USERNAME", "me")
        monkeypatch.setenv("TARVIK_MQTT_PASSWORD_FILE", rig.write("mine", "right-secret-2\n"))
        with tarvik.Board(rig.url(), timeout=5.0) as board:
            assert board.digital_read(23) == 1
        monkeypatch.setenv("TARVIK_MQTT_PASSWORD_FILE", rig.write("wrong", "wrong-secret-3\n"))
        with pytest.raises(tarvik.PortError) as raised:
            with tarvik.Board(rig.url(), timeout=5.0) as board:
                board.digital_read(23)
        assert "wrong-secret-3" not in str(raised.value)
    finally:
        rig.close()


def test_a_password_in_the_url_is_refused():
    with pytest.raises((ValueError, tarvik.PortError)) as raised:
        tarvik.Board("mqtt://me:secret-4@127.0.0.1:1/robot1")
    assert "secret-4" not in str(raised.value)
    assert "password" in str(raised.value)


# Waits for a reply the bridge never sends (remote = false), says so as the
# request goes out (the frame observer sees it), and reports what Ctrl-C did.
CHILD = r"""
import sys
import tarvik

with tarvik.Board(sys.argv[1], timeout=600) as board:
    board.frame_observer = lambda direction, frame, ok: print("waiting", flush=True)
    try:
        board.digital_read(22)
        print("no interrupt")
    except KeyboardInterrupt:
        print("interrupted", flush=True)
"""


def test_ctrl_c_ends_a_remote_wait(rig):
    rig.start_bridge(board_extra="remote = false\n" + LEFT_BUMPER)
    latency = interrupt_child(CHILD, rig.url())
    # A guard against a wait that noticed far too late, with room for a
    # loaded machine; nothing is timed against it.
    assert latency < 5.0
