"""Main-loop services: which thread is the GUI thread, and work handed to it.

Work handed over from other threads waits in a queue until the main thread
drains it with ProcessPending(); the real main loop does that from its event
loop, tests do it explicitly.
"""
import collections
import threading

_gPending = collections.deque()


def OnMainThread():
    return threading.current_thread() is threading.main_thread()


def RunLaterOnMainThread(func, *args):
    """Queues func(*args) to run on the main thread; keeps func referenced until then."""
    _gPending.append((func, args))


def NumPending():
    return len(_gPending)


def ProcessPending():
    """Runs every queued call on the calling (main) thread, oldest first.

    Returns the number of calls made.  Each call is dropped from the queue
    before it runs, so the callable's last reference goes with it.
    """
    if not OnMainThread():
        raise RuntimeError("ProcessPending() must run on the main thread")
    count = 0
    while True:
        try:
            func, args = _gPending.popleft()
        except IndexError:
            return count
        try:
            func(*args)
        finally:
            del func, args
        count += 1
