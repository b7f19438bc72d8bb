"""Stand-in for the IDE's debug logging module, as the debugger modules use it.

`Log` writes one line to standard error; `LogException` writes the exception
being handled (or the given one) with its traceback.  Both return None.
"""
import sys
import traceback


def Log(*args, **kwargs):
    sys.stderr.write(" ".join(str(a) for a in args) + "\n")


def LogException(msg=None, show_traceback=True, *args, **kwargs):
    exc_type, exc_value, exc_tb = sys.exc_info()
    if msg is not None:
        sys.stderr.write(str(msg) + "\n")
    if exc_type is None:
        return None
    if show_traceback:
        traceback.print_exception(exc_type, exc_value, exc_tb, file=sys.stderr)
    else:
        sys.stderr.write("".join(traceback.format_exception_only(exc_type, exc_value)))
    return None
