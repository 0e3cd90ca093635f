"""What the three demonstration programs share: choosing the device, and
turning board failures and Ctrl-C into a message and an exit status."""
import argparse
import io
import os
import sys
from typing import Callable

import tarvik

DEFAULT_DEVICE = "/dev/ttyAMA0"


def run(description: str, demo: Callable[[tarvik.Board], None]) -> int:
    """Opens the board on the chosen device (-d/--device, then
    $TARVIK_DEVICE, then /dev/ttyAMA0), runs demo on it until it is
    interrupted, and returns the exit status."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("-d", "--device",
                        default=os.environ.get("TARVIK_DEVICE") or DEFAULT_DEVICE,
                        help="the board's serial port (default: $TARVIK_DEVICE, else %s)"
                        % DEFAULT_DEVICE)
    options = parser.parse_args()
    # Each line is shown as soon as it is complete, also through a pipe.
    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(line_buffering=True)
    try:
        with tarvik.Board(options.device) as board:
            demo(board)
    except tarvik.Error as e:
        print("%s: %s" % (parser.prog, e), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader went away (`| head`): end quietly, as command-line
        # tools do, and keep the interpreter's final flush from failing too.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0
