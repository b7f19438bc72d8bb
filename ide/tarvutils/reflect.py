"""Introspection helpers of the IDE."""
import sys
import traceback

# What ReportCurrentException reported, newest last (tests read it).
gReported = []


def ReportCurrentException(suppress_gui=False, msg=None):
    """Reports the exception being handled: records it and prints its
    traceback on standard error. The IDE would also show it unless
    suppress_gui is true."""
    exc = sys.exc_info()[1]
    gReported.append(exc)
    text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__)) if exc else ""
    sys.stderr.write((msg + "\n" if msg else "") + text)
