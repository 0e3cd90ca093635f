#!/usr/bin/env python3
"""Prints the board's identification text, then distance readings from the
sensor on pin 16 as fast as the board answers."""
import sys

import tarvik
from demo import run


def read(board: tarvik.Board) -> None:
    product = board.product_id()
    # Twice, as the C demonstration program shows it.
    print(product)
    print(product)
    while True:
        print("Distance = %dmm" % board.read_distance(16))


if __name__ == "__main__":
    sys.exit(run(__doc__, read))
