"""Callable helpers of the IDE."""
import functools
import logging


def log_exceptions(f):
    """Wraps f so that an exception it raises is logged and swallowed (the
    wrapper then returns None): for callbacks whose caller cannot handle it."""

    @functools.wraps(f)
    def Wrapper(*args, **kwargs):
        try:
            return f(*args, **kwargs)
        except Exception:
            logging.getLogger("tarv.callutils").exception("Exception in %r", f)
            return None

    return Wrapper
