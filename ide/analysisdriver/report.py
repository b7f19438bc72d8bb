"""What the driver tells the user besides its results: usage errors, which
end the run with status 2, and warnings, on standard error."""
import os
import sys


class UsageError(Exception):
    """A bad directory or position: the message, and exit status 2."""


def Warn(text):
    print("warning: %s" % text, file=sys.stderr)


def Shown(path):
    """The path as printable text, bytes that are not UTF-8 escaped."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")
