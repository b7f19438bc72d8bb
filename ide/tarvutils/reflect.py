"""Stand-in for the IDE's reflection helpers."""
import sys
import traceback


def ReportCurrentException(msg=None):
    if msg:
        sys.stderr.write(msg + '\n')
    traceback.print_exc()
