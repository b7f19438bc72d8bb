"""Small helpers shared by the IDE's base modules."""
import logging
import sys


def LogException():
    """Logs the exception being handled, with its traceback, on the root logger."""
    exc = sys.exc_info()[1]
    if exc is None:
        return
    logging.error("Unhandled exception", exc_info=exc)
