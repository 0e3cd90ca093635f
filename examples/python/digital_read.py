#!/usr/bin/env python3
"""Watches the bumper switches on pins 22 (left) and 23 (right) and reports,
once a second, each one that is pressed. A pressed bumper reads 0."""
import sys
import time

import tarvik
from demo import run


def watch(board: tarvik.Board) -> None:
    board.pin_mode(22, tarvik.INPUT)
    board.pin_mode(23, tarvik.INPUT)
    while True:
        if board.digital_read(22) == 0:
            print("Left Bumper Pressed")
        if board.digital_read(23) == 0:
            print("Right Bumper Pressed")
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(run(__doc__, watch))
