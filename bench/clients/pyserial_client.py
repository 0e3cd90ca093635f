#!/usr/bin/env python3
"""The exchange on pyserial, used as its documentation suggests: the frame
goes out with one write, the reply comes in as its header and then the rest
that the header's length announces, each a read with a timeout.

Same command line and result line as the other benchmark clients:
    pyserial_client.py DEVICE COUNT SECONDS
"""
import resource
import sys
import time

try:
    import serial
except ImportError:
    sys.stderr.write("pyserial client: pyserial is not installed "
                     "(Debian: apt-get install python3-serial)\n")
    sys.exit(3)

REQUEST = bytes([0x01, 0x00, 0x0D, 0x01, 0x05, 0x13, 0x04])
REPLY = bytes([0x01, 0x00, 0x0D, 0x02, 0x05, 0x01, 0x15, 0x04])


def exchange(port):
    port.write(REQUEST)
    header = port.read(4)
    if len(header) != 4 or header[0] != 0x01:
        return False
    rest = port.read(header[3] + 2)
    return header + rest == REPLY


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: %s DEVICE COUNT SECONDS\n" % sys.argv[0])
        return 2
    device, limit, seconds = sys.argv[1], int(float(sys.argv[2])), float(sys.argv[3])
    port = serial.Serial(device, 115200, timeout=2.0)
    if not exchange(port):
        sys.stderr.write("pyserial client: the warm-up exchange got a wrong reply\n")
        return 1

    stop_at = time.monotonic() + seconds
    before = resource.getrusage(resource.RUSAGE_SELF)
    started = now = time.monotonic()
    done = errors = 0
    while done < limit and now < stop_at:
        if not exchange(port):
            errors += 1
        done += 1
        now = time.monotonic()
    after = resource.getrusage(resource.RUSAGE_SELF)
    print("exchanges=%d errors=%d wall_us=%d user_us=%d sys_us=%d wakeups=%d" % (
        done, errors, (now - started) * 1e6,
        (after.ru_utime - before.ru_utime) * 1e6, (after.ru_stime - before.ru_stime) * 1e6,
        after.ru_nvcsw - before.ru_nvcsw))
    return 0


if __name__ == "__main__":
    sys.exit(main())
