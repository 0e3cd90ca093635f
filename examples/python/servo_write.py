#!/usr/bin/env python3
"""Sweeps two servos on pins 0 and 1 in opposite directions, a step a
second, and prints the position each servo reports after every step."""
import sys
import time

import tarvik
from demo import run


def sweep(board: tarvik.Board) -> None:
    board.pin_mode(0, tarvik.SERVO)
    board.pin_mode(1, tarvik.SERVO)
    while True:
        for position in range(500, 2501, 100):
            board.servo_write(0, position)
            board.servo_write(1, 3000 - position)
            print("LEFT  SERVO = %d" % board.servo_read(0))
            print("RIGHT SERVO = %d" % board.servo_read(1))
            time.sleep(1)


if __name__ == "__main__":
    sys.exit(run(__doc__, sweep))
