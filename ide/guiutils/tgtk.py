"""The GUI toolkit's callback helpers as the analysis modules use them.

Idle and timeout callbacks are kept in this process and run only when a
caller drives them (run_idle, run_timeouts), in priority order and then in
the order they were added, so that tests see the same order every run.
"""
import itertools
import threading

from tarvbase.disposable import NoArgCallback  # noqa: F401  (callable(*args) -> callback())

PRIORITY_HIGH_IDLE = 100
PRIORITY_DEFAULT_IDLE = 200
PRIORITY_LOW_IDLE = 300

_gLock = threading.Lock()
_gTags = itertools.count(1)
_gIdles = {}  # tag -> (priority, order, callback)
_gTimeouts = {}  # tag -> (interval_ms, callback, args, due_ms)
_gNow = [0]  # the pumped clock of the timeouts, in ms
# Every registration and removal, in order: (name, tag, detail).
calls = []


def idle_add(callback, priority=PRIORITY_DEFAULT_IDLE):
    """Registers callback to run when idle; it runs again while it returns a
    true value. Returns its tag."""
    with _gLock:
        tag = next(_gTags)
        _gIdles[tag] = (priority, tag, callback)
        calls.append(("idle_add", tag, priority))
        return tag


def idle_remove(tag):
    """Cancels an idle callback; true when it was still registered."""
    with _gLock:
        calls.append(("idle_remove", tag, None))
        return _gIdles.pop(tag, None) is not None


def timeout_add(interval_ms, callback, *args):
    """Registers callback to run after interval_ms; it runs again while it
    returns a true value. Returns its tag."""
    with _gLock:
        tag = next(_gTags)
        _gTimeouts[tag] = (interval_ms, callback, args, _gNow[0] + interval_ms)
        calls.append(("timeout_add", tag, interval_ms))
        return tag


def timeout_remove(tag):
    with _gLock:
        calls.append(("timeout_remove", tag, None))
        return _gTimeouts.pop(tag, None) is not None


def _Alive(alive):
    """Whether the bounding object lives (not destroyed)."""
    destroyed = getattr(alive, "destroyed", None)
    return not (destroyed() if callable(destroyed) else False)


def idle_add_while_alive(callback, alive):
    """idle_add, never calling `callback` once `alive` is destroyed."""
    return idle_add(lambda: _Alive(alive) and callback())


def timeout_add_while_alive(interval_ms, callback, alive):
    """timeout_add, never calling `callback` once `alive` is destroyed."""
    return timeout_add(interval_ms, lambda: _Alive(alive) and callback())


def NoObjCallback(callback):
    """A handler that drops the emitting object and passes the rest."""
    def handler(obj, *args):
        return callback(*args)
    return handler


def pending_idles():
    """The callbacks waiting to run when idle, in the order they would run."""
    with _gLock:
        return [cb for _, _, cb in sorted(_gIdles.values(), key=lambda e: e[:2])]


def pending_timeouts():
    with _gLock:
        return [(ms, cb) for ms, cb, _, _ in _gTimeouts.values()]


def run_idle(limit=10000):
    """Runs idle callbacks until none is left (at most `limit` calls); the
    number of calls made."""
    calls = 0
    while calls < limit:
        with _gLock:
            if not _gIdles:
                break
            tag = min(_gIdles, key=lambda t: _gIdles[t][:2])
            _, _, callback = _gIdles.pop(tag)
        calls += 1
        if callback():
            with _gLock:
                _gIdles[tag] = (_gIdles.get(tag, (PRIORITY_DEFAULT_IDLE, tag))[0], tag, callback)
    return calls


def run_timeouts():
    """Runs every registered timeout once, as if its interval had passed."""
    with _gLock:
        due = list(_gTimeouts.items())
        _gTimeouts.clear()
    for tag, (ms, callback, args, _) in due:
        if callback(*args):
            with _gLock:
                _gTimeouts[tag] = (ms, callback, args, _gNow[0] + ms)
    return len(due)


def advance(ms):
    """Moves the pumped clock on by `ms` and runs the timeouts that fall due
    on the way, earliest first; the number of calls made."""
    end = _gNow[0] + ms
    made = 0
    while True:
        with _gLock:
            due = [(d, tag) for tag, (_, _, _, d) in _gTimeouts.items() if d <= end]
            if not due:
                _gNow[0] = end
                return made
            d, tag = min(due)
            interval, callback, args, _ = _gTimeouts.pop(tag)
            _gNow[0] = d
        made += 1
        if callback(*args):
            with _gLock:
                _gTimeouts[tag] = (interval, callback, args, d + max(interval, 1))


def clear_all():
    """Forgets every pending callback (between tests)."""
    with _gLock:
        _gIdles.clear()
        _gTimeouts.clear()
        del calls[:]
