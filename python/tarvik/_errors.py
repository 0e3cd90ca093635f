"""The exceptions the board raises. All of them derive from tarvik.Error."""
import builtins
import errno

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
    ECONNRESET, EIO, EBADF after close(), EBADFD in a child after fork()),
    ``strerror`` is the message and, when the port could not be opened,
    ``filename`` the device. As OSError does, it comes as the matching
    builtin kind too: a missing device is also a FileNotFoundError, one
    without permission also a PermissionError."""

    def __new__(cls, *args: object) -> "PortError":
        if cls is PortError and len(args) >= 2 and isinstance(args[0], int):
            cls = _KINDS.get(args[0], cls)
        return super().__new__(cls, *args)

    def __str__(self) -> str:
        # The message names the device already.
        if self.filename is not None and self.strerror:
            return "[Errno %s] %s" % (self.errno, self.strerror)
        return super().__str__()


class _MissingPortError(PortError, builtins.FileNotFoundError):
    __doc__ = PortError.__doc__


class _PortPermissionError(PortError, builtins.PermissionError):
    __doc__ = PortError.__doc__


_KINDS = {
    errno.ENOENT: _MissingPortError,
    errno.EACCES: _PortPermissionError,
    errno.EPERM: _PortPermissionError,
}

# Shown as tarvik.Error and so on, where users find them; the builtin kinds
# of PortError show as PortError.
for _kind in (Error, TimeoutError, ChecksumError, ReplyError, PortError):
    _kind.__module__ = "tarvik"
for _kind in (_MissingPortError, _PortPermissionError):
    _kind.__module__ = "tarvik"
    _kind.__name__ = _kind.__qualname__ = "PortError"
del _kind
