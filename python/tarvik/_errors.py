"""The exceptions the board raises. All of them derive from tarvik.Error."""
import builtins

__all__ = ["Error", "TimeoutError", "ChecksumError", "ReplyError", "PortError"]


class Error(Exception):
    """Base of every error the board raises. The message names the device
    and the cause."""


class TimeoutError(Error, builtins.TimeoutError):
    """No complete reply arrived within the board's timeout.

    Also a builtin TimeoutError, so ``except TimeoutError`` catches it."""


class ChecksumError(Error):
    """A reply arrived whose checksum did not match its bytes."""


class ReplyError(Error):
    """A reply too short for the result asked for, or one whose command byte
    was not the request's (see Board.reply_check)."""


class PortError(Error, OSError):
    """The port could not be opened (missing device, no permission, not a
    terminal, held by another program) or failed (hang-up, I/O error), or the
    Board was closed.

    Also an OSError: ``errno`` says which (ENOENT, EACCES, EBUSY, ENOTTY,
    ECONNRESET, EIO, EBADF after close()), ``strerror`` is the message."""


# Shown as tarvik.Error and so on, where users find them.
for _kind in (Error, TimeoutError, ChecksumError, ReplyError, PortError):
    _kind.__module__ = "tarvik"
del _kind
