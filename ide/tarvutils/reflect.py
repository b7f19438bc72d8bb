"""Introspection helpers of the IDE."""
import sys
import traceback

# What ReportCurrentException reported, newest last (tests read it).
gReported = []


def ReportCurrentException(suppress_gui=False, msg=None, file=None):
    """Reports the exception being handled: records it and writes its
    traceback to `file` (stderr by default), after `msg` when one is given.
    The IDE would also show it unless suppress_gui is true."""
    exc = sys.exc_info()[1]
    gReported.append(exc)
    out = sys.stderr if file is None else file
    text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__)) if exc else ""
    out.write((msg + "\n" if msg else "") + text)


def RaiseWithTraceback(exc, tb):
    """Raises `exc` with `tb` as its traceback."""
    raise exc.with_traceback(tb)
