"""A board served by the bridge, for the remote Board's tests: a Mosquitto of
the test's own on a free loopback port, tarvik-mqtt (the program
$TARVIK_MQTT_PROGRAM names, which scripts/test-python.sh builds) and an
emulated board behind it.

Outside CI a missing piece (the broker, the bridge, a module built without
remote boards) skips the test with the reason; in CI (CI=true) it fails it."""
import errno
import os
import shutil
import socket
import subprocess
import tempfile
import time
from typing import List, Optional

import pytest

import tarvik
import tarvik.sim

from conftest import HANG

BOARD = "robot1"


def missing(reason: str) -> None:
    """Skips the test, or fails it in CI, where every part must be there."""
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (in CI every part must be built)")
    pytest.skip(reason)


def bridge_program() -> str:
    program = os.environ.get("TARVIK_MQTT_PROGRAM", "")
    if not program or not os.access(program, os.X_OK):
        missing("no tarvik-mqtt to serve the board: set TARVIK_MQTT_PROGRAM "
                "(scripts/test-python.sh builds it)")
    return program


def broker_program() -> str:
    found = shutil.which("mosquitto", path="/usr/sbin:/usr/local/sbin:" + os.environ.get("PATH", ""))
    if found is None:
        missing("no mosquitto broker (Debian: apt-get install mosquitto)")
    return found or ""


def require_remote_boards() -> None:
    """The module was built with the remote boards' library."""
    try:
        tarvik.Board("mqtt://127.0.0.1:1/" + BOARD, timeout=0.1).close()
    except tarvik.PortError as e:
        if e.errno == errno.EPROTONOSUPPORT:
            missing("the module was built without remote boards: " + str(e))


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


def wait_until(condition, what: str, bound: float = HANG) -> None:
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} within {bound} s")
        time.sleep(0.02)


class Program:
    """A program the rig runs, with its output in a file; stop() ends it."""

    def __init__(self, name: str, argv: List[str], log_path: str) -> None:
        self.name = name
        self.log_path = log_path
        self._log = open(log_path, "w", encoding="utf-8")
        self._process = subprocess.Popen(argv, stdout=self._log, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)

    def log(self) -> str:
        with open(self.log_path, encoding="utf-8") as f:
            return f.read()

    def check_running(self) -> None:
        if self._process.poll() is not None:
            raise AssertionError(f"{self.name} ended: {self.log()}")

    def stop(self) -> None:
        if self._process.poll() is None:
            self._process.terminate()
            self._process.wait(HANG)
        self._log.close()


class Broker(Program):
    """Mosquitto on a free loopback port; `extra` goes into its listener's
    configuration (password_file, acl_file, ...)."""

    def __init__(self, directory: str, extra: str = "allow_anonymous true\n") -> None:
        self.port = free_port()
        config = os.path.join(directory, "mosquitto.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"listener {self.port} 127.0.0.1\n{extra}persistence false\n"
                    f"log_dest file {directory}/broker.log\n"
                    "log_type all\n")
            if os.geteuid() == 0:
                f.write("user root\n")  # else it becomes mosquitto, who cannot read these files
        super().__init__("mosquitto", [broker_program(), "-c", config],
                         os.path.join(directory, "broker.out"))
        wait_until(self._accepts, "mosquitto did not take connections")

    def _accepts(self) -> bool:
        self.check_running()
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def url(self, board: str = BOARD) -> str:
        return f"mqtt://127.0.0.1:{self.port}/{board}"


class Bridge(Program):
    """tarvik-mqtt serving `device` as robot1 through the broker on `port`."""

    def __init__(self, directory: str, port: int, device: str, board_extra: str = "remote = true\n",
                 mqtt_extra: str = "") -> None:
        config = os.path.join(directory, "mqtt.toml")
        with open(config, "w", encoding="utf-8") as f:
            # No entities: the bridge polls nothing of its own, so that the
            # board sees only the remote Board's requests.
            f.write(f'[mqtt]\nbroker = "mqtt://127.0.0.1:{port}"\n{mqtt_extra}\n'
                    f'[[board]]\nname = "{BOARD}"\ndevice = "{device}"\n{board_extra}\n')
        super().__init__("tarvik-mqtt", [bridge_program(), "-c", config],
                         os.path.join(directory, "bridge.log"))

    def wait_online(self) -> None:
        """Until the bridge says the board is online (once it has
        identified it, and after its availability topic says so)."""
        def online() -> bool:
            self.check_running()
            return f"{BOARD}: online (" in self.log()

        wait_until(online, "the bridge did not bring the board online")


class Rig:
    """The broker, the emulated board and, once started, the bridge."""

    def __init__(self, broker_extra: str = "allow_anonymous true\n") -> None:
        require_remote_boards()
        self.dir = tempfile.mkdtemp(prefix="tarvik-remote-")
        self.emulator = tarvik.sim.Emulator(distance=300, servo_speed=0)
        self.broker = Broker(self.dir, broker_extra)
        self.bridge: Optional[Bridge] = None
        # Requests the bridge made of its own before the test's (identification).
        self.startup_requests = 0

    def url(self, board: str = BOARD) -> str:
        return self.broker.url(board)

    def start_bridge(self, board_extra: str = "remote = true\n", mqtt_extra: str = "") -> Bridge:
        """The bridge, once it has the board online."""
        self.bridge = Bridge(self.dir, self.broker.port, self.emulator.path, board_extra,
                             mqtt_extra)
        self.bridge.wait_online()
        self.startup_requests = self.emulator.request_count
        return self.bridge

    def write(self, name: str, text: str, mode: int = 0o600) -> str:
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def requests(self) -> List[tarvik.sim.Request]:
        """The test's requests, as the board received them."""
        return self.emulator.requests[self.startup_requests:]

    def close(self) -> None:
        try:
            if self.bridge is not None:
                self.bridge.stop()
            self.broker.stop()
            self.emulator.close()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)
