"""The Python demonstration programs under the emulator: the same lines as
the C programs, on the device they are told to use."""
import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Optional

import pytest

import tarvik.sim
from conftest import HANG, ChildLines, hang_guard

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"


def first_lines(program: str, count: int, args: List[str],
                env: Optional[Dict[str, str]] = None) -> List[str]:
    child = subprocess.Popen([sys.executable, str(EXAMPLES / program), *args],
                             stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, **(env or {})))
    lines = ChildLines(child.stdout)
    try:
        return [lines.next() for _ in range(count)]
    finally:
        child.kill()
        child.wait(HANG)


@pytest.fixture
def emu():
    with tarvik.sim.Emulator(distance=300, servo_speed=0, product_id="XYZ") as emulator:
        yield emulator


def test_servo_sweep(emu):
    lines = first_lines("servo_write.py", 4, ["-d", emu.path])
    assert lines == ["LEFT  SERVO = 500\n", "RIGHT SERVO = 2500\n",
                     "LEFT  SERVO = 600\n", "RIGHT SERVO = 2400\n"]
    assert [r.payload for r in emu.requests[:2]] == [b"\x00\x20", b"\x01\x20"]


def test_bumpers(emu):
    emu.press(22)
    emu.press(23)
    lines = first_lines("digital_read.py", 2, ["--device", emu.path])
    assert lines == ["Left Bumper Pressed\n", "Right Bumper Pressed\n"]


def test_distance_from_the_environments_device(emu):
    lines = first_lines("read_distance.py", 3, [], env={"TARVIK_DEVICE": emu.path})
    assert lines == ["XYZ\n", "XYZ\n", "Distance = 300mm\n"]


def test_a_reader_that_goes_away_ends_the_program_quietly(emu):
    # As `read_distance.py | head -3`: the reader takes three lines and leaves.
    child = subprocess.Popen([sys.executable, str(EXAMPLES / "read_distance.py"), "-d", emu.path],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        with hang_guard():
            lines = [child.stdout.readline() for _ in range(3)]
        child.stdout.close()
        status = child.wait(HANG)
        err = child.stderr.read()
    finally:
        child.kill()
        child.wait(HANG)
    assert lines == ["XYZ\n", "XYZ\n", "Distance = 300mm\n"]
    assert err == ""
    assert status == 1


def test_a_missing_device_is_named_with_status_1(tmp_path):
    missing = str(tmp_path / "ttyNone")
    result = subprocess.run([sys.executable, str(EXAMPLES / "digital_read.py"), "-d", missing],
                            capture_output=True, text=True, timeout=HANG)
    assert result.returncode == 1
    assert result.stdout == ""
    assert missing in result.stderr
