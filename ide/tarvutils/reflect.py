"""Reporting of exceptions caught by the IDE's own code."""
import sys
import traceback


def ReportCurrentException(msg=None, file=None):
  """Writes the exception being handled, with its traceback, to `file`
  (stderr by default), after `msg` when one is given."""
  out = sys.stderr if file is None else file
  if msg:
    out.write(msg + "\n")
  traceback.print_exc(file=out)


def RaiseWithTraceback(exc, tb):
  """Raises `exc` with `tb` as its traceback."""
  raise exc.with_traceback(tb)
