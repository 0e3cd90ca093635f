#!/usr/bin/env python3
"""The exchange through the Python package tarvik: Board.digital_read, as a
Python program would do it.

Same command line and result line as the other benchmark clients:
    tarvik_python_client.py DEVICE COUNT SECONDS
"""
import resource
import sys
import time

try:
    import tarvik
except ImportError:
    sys.stderr.write("tarvik client: the package tarvik is not installed (pip install ./python)\n")
    sys.exit(3)

PIN = 5  # the pin every client reads; the emulator's inputs read 1


def main() -> int:
    if len(sys.argv) != 4:
        sys.stderr.write("usage: %s DEVICE COUNT SECONDS\n" % sys.argv[0])
        return 2
    device, limit, seconds = sys.argv[1], int(float(sys.argv[2])), float(sys.argv[3])
    with tarvik.Board(device, timeout=2.0) as board:
        if board.digital_read(PIN) != 1:
            sys.stderr.write("tarvik client: the warm-up exchange got a wrong reply\n")
            return 1

        stop_at = time.monotonic() + seconds
        before = resource.getrusage(resource.RUSAGE_SELF)
        started = now = time.monotonic()
        done = errors = 0
        while done < limit and now < stop_at:
            try:
                if board.digital_read(PIN) != 1:
                    errors += 1
            except tarvik.Error:
                errors += 1
            done += 1
            now = time.monotonic()
        after = resource.getrusage(resource.RUSAGE_SELF)
    print("exchanges=%d errors=%d wall_us=%d user_us=%d sys_us=%d" % (
        done, errors, (now - started) * 1e6,
        (after.ru_utime - before.ru_utime) * 1e6, (after.ru_stime - before.ru_stime) * 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
