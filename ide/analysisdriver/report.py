"""What the driver tells the user besides its results: usage errors, which
end the run with status 2, and warnings and progress, on standard error
also while the engine's diagnostics go to the --log file."""
import contextlib
import os
import sys

# The user's standard error while the engine's is the log.
_gUserErr = None


class UsageError(Exception):
    """A bad directory or position: the message, and exit status 2."""


def UserErr():
    return sys.stderr if _gUserErr is None else _gUserErr


@contextlib.contextmanager
def DiagnosticsTo(log):
    """Sends what the engine writes to standard error (reported exceptions,
    `logging`, unraisable errors) to `log`; the driver's own lines still
    reach the user's standard error."""
    global _gUserErr
    saved = _gUserErr
    _gUserErr = UserErr()
    try:
        with contextlib.redirect_stderr(log):
            yield
    finally:
        _gUserErr = saved


def Warn(text):
    print("warning: %s" % text, file=UserErr())


def Shown(path):
    """The path as printable text, bytes that are not UTF-8 escaped."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")
