#!/usr/bin/env python3
"""The Python package against the C library's own client and a pure-Python
pyserial client, side by side in one run, each a process of its own doing
the same digitalRead exchange with the board emulator (tarvik.sim, answering
at once, on a thread of this process). Also how soon Ctrl-C ends an
unbounded wait. Prints the figures as Markdown.

    python_bench.py --c-client build/.../tarvik-bench-lib [--rounds N] [--seconds S]

Run it with scripts/bench-python.sh, which builds what it needs.
"""
import argparse
import os
import platform
import re
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Dict, List, NamedTuple

import tarvik.sim

HERE = Path(__file__).resolve().parent
RESULT = re.compile(r"exchanges=(\d+) errors=(\d+) wall_us=(\d+) user_us=(\d+) sys_us=(\d+)")
# Goals for the package against the C client.
RATE_GOAL = 0.9
CPU_GOAL = 1.25


class Run(NamedTuple):
    rate: float  # exchanges per second
    cpu_us: float  # the client's CPU per exchange, user and system


def run_client(command: List[str], seconds: float) -> Run:
    with tarvik.sim.Emulator(servo_speed=0) as emu:
        result = subprocess.run(command + [emu.path, "100000000", str(seconds)],
                                capture_output=True, text=True, timeout=seconds + 30)
    found = RESULT.search(result.stdout)
    if result.returncode != 0 or not found:
        raise RuntimeError("%s failed (status %d): %s" % (command[-1], result.returncode,
                                                         result.stderr.strip()))
    done, errors, wall, user, system = (int(x) for x in found.groups())
    if errors:
        raise RuntimeError("%s: %d of %d exchanges went wrong" % (command[-1], errors, done))
    return Run(done / (wall / 1e6), (user + system) / done)


# How soon KeyboardInterrupt ends a wait without a bound, seen from the
# process that sends SIGINT.
INTERRUPTED = r"""
import threading, tarvik, tarvik.sim
with tarvik.sim.Emulator() as emu, tarvik.Board(emu.path, timeout=None) as board:
    emu.silence()
    threading.Thread(target=lambda: (emu.wait_for_requests(1, 5.0), print("waiting", flush=True)),
                     daemon=True).start()
    try:
        board.digital_read(22)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
"""


def interrupt_latency(wait_before: float) -> float:
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout is not None
        if child.stdout.readline() != "waiting\n":
            raise RuntimeError("the interrupt child did not start its wait")
        time.sleep(wait_before)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        if child.stdout.readline() != "interrupted\n":
            raise RuntimeError("the wait did not end with KeyboardInterrupt")
        return time.monotonic() - sent
    finally:
        child.kill()
        child.wait()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--c-client", required=True, help="the C library's client program")
    parser.add_argument("--python", default=sys.executable,
                        help="interpreter for the Python clients (default: this one)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=2.0, help="length of one round")
    options = parser.parse_args()

    clients = {
        "C library (TarvikLib)": [options.c_client],
        "Python package tarvik": [options.python, str(HERE / "clients/tarvik_python_client.py")],
        "pyserial": [options.python, str(HERE / "clients/pyserial_client.py")],
    }
    runs: Dict[str, List[Run]] = {name: [] for name in clients}
    # Rounds take turns, so that a slow spell of the machine hits every client.
    for _ in range(options.rounds):
        for name, command in clients.items():
            runs[name].append(run_client(command, options.seconds))

    def median(name: str, field: str) -> float:
        return statistics.median(getattr(r, field) for r in runs[name])

    c_name, package = "C library (TarvikLib)", "Python package tarvik"
    c_rate, c_cpu = median(c_name, "rate"), median(c_name, "cpu_us")
    print("## The Python package against the C library and pyserial\n")
    print("Taken on %s: %s, %d cores online, Python %s. Reproduce with "
          "`bash scripts/bench-python.sh`.\n" % (time.strftime("%Y-%m-%d"), platform.machine(),
                                                os.cpu_count() or 0, platform.python_version()))
    print("Every client is a process of its own doing digitalRead exchanges (7-byte request, "
          "8-byte reply) with the board emulator, which answers at once over a pseudo-terminal. "
          "%d rounds of %g s, taking turns; medians.\n" % (options.rounds, options.seconds))
    print("| client | exchanges/s | rounds' range | vs C | CPU per exchange | vs C |")
    print("| --- | --- | --- | --- | --- | --- |")
    for name in clients:
        rate, cpu = median(name, "rate"), median(name, "cpu_us")
        rates = [r.rate for r in runs[name]]
        print("| %s | %s | %s - %s | %.2f × | %.1f µs | %.2f × |" % (
            name, f"{rate:,.0f}", f"{min(rates):,.0f}", f"{max(rates):,.0f}", rate / c_rate, cpu,
            cpu / c_cpu))
    rate_ratio = median(package, "rate") / c_rate
    cpu_ratio = median(package, "cpu_us") / c_cpu
    met = rate_ratio >= RATE_GOAL and cpu_ratio <= CPU_GOAL
    print("\nGoal: the package at least %.2f × the C client's exchanges per second and at most "
          "%.2f × its CPU per exchange: **%s** (%.2f × and %.2f ×)." % (
              RATE_GOAL, CPU_GOAL, "met" if met else "not met", rate_ratio, cpu_ratio))

    latencies = [interrupt_latency(0.05 + 0.037 * i) for i in range(8)]
    print("\nCtrl-C during a wait without a bound: KeyboardInterrupt %.0f ms after SIGINT at "
          "the median, %.0f ms at most (%d tries; goal: within 200 ms)." % (
              statistics.median(latencies) * 1e3, max(latencies) * 1e3, len(latencies)))
    return 0 if met and max(latencies) < 0.2 else 1


if __name__ == "__main__":
    sys.exit(main())
