"""Emission and connection speed of CDisposable against a plain-Python dispatcher.

Run with the staged tree on the path (the bench_disposable target does it):
    PYTHONPATH=build/stage/lib /usr/bin/python3 bench/disposable/bench_disposable.py
"""
import collections
import sys
import time
import timeit

from tarvbase.disposable import CDisposable


class PyDispatcher:
    """What the native class replaces: per-name lists of callables called in order."""

    def __init__(self):
        self._handlers = {}

    def connect(self, name, proc):
        self._handlers.setdefault(name, []).append(proc)
        return proc

    def disconnect(self, name, proc):
        lst = self._handlers[name]
        lst.remove(proc)
        if not lst:
            del self._handlers[name]

    def emit(self, name, *args):
        # A copy, so that handlers may connect and disconnect while it runs.
        for proc in list(self._handlers.get(name, ())):
            proc(*args)


class PyRecord:
    __slots__ = ("signal_name", "proc", "extra", "cls", "while_alive")

    def __init__(self, signal_name, proc, extra, cls):
        self.signal_name, self.proc, self.extra, self.cls = signal_name, proc, extra, cls
        self.while_alive = None


class PyFullDispatcher:
    """The same rules in Python: declared names, records with extra arguments,
    class-wide records, an emission stack that handlers can stop."""

    names = frozenset(["changed", "destroy"])
    class_handlers = {}
    stack = []

    def __init__(self):
        self._handlers = {}

    def connect(self, name, proc, *extra):
        if name not in self.names:
            raise TypeError("Bad signal %s passed to connect" % name)
        rec = PyRecord(name, proc, extra, None)
        self._handlers.setdefault(name, []).append(rec)
        return rec

    def disconnect(self, rec):
        lst = self._handlers.get(rec.signal_name)
        if lst is not None:
            for i, r in enumerate(lst):
                if r is rec:
                    del lst[i]
                    if not lst:
                        del self._handlers[rec.signal_name]
                    break
        rec.proc, rec.extra, rec.cls = None, (), None

    def emit(self, name, *args):
        handlers = list(self._handlers.get(name, ()))
        for rec in self.class_handlers.get(name, ()):
            if isinstance(self, rec.cls):
                handlers.append(rec)
        if not handlers:
            return False
        item = [self, name, handlers, False]
        self.stack.append(item)
        try:
            for rec in handlers:
                if rec.proc is None:
                    continue
                try:
                    rec.proc(*(args + rec.extra))
                except BaseException:
                    pass
                if item[3]:
                    return True
            return False
        finally:
            self.stack.remove(item)


def handler(*args):
    pass


def best(stmt, number, repeat=7, **names):
    """Seconds per run of a statement, best of `repeat` (no wrapper call in the loop)."""
    return min(timeit.repeat(stmt, globals=names, number=number, repeat=repeat)) / number


def bench_emit(count, proc):
    native, plain, full = CDisposable(("changed",)), PyDispatcher(), PyFullDispatcher()
    for _ in range(count):
        for obj in (native, plain, full):
            obj.connect("changed", proc)
    number = max(2000, 200000 // count)
    times = tuple(best("obj.emit('changed', obj)", number, obj=obj) for obj in (native, plain, full))
    # The handler calls alone, made from native code, plus one call of a
    # native function from Python: what any dispatcher spends, however lean.
    run = collections.deque(maxlen=0).extend
    calls = (best("run(map(proc, objs))", number, run=run, proc=proc, objs=[native] * count)
             - best("run(map(proc, objs))", number, run=run, proc=proc, objs=[])
             + best("ident(obj)", number, ident=id, obj=native))
    return times + (calls,)


def bench_connect_cycle():
    native, plain, full = CDisposable(("changed",)), PyDispatcher(), PyFullDispatcher()

    by_record = "obj.disconnect(obj.connect('changed', handler))"
    by_name = "obj.disconnect('changed', obj.connect('changed', handler))"
    return (best(by_record, 100000, obj=native, handler=handler),
            best(by_name, 100000, obj=plain, handler=handler),
            best(by_record, 100000, obj=full, handler=handler),
            None)


class Hooked(CDisposable):
    def _destroy_impl(self):
        pass


class HookedTwice(Hooked):
    def _destroy_impl(self):
        pass


def bench_destroy(count=20000, repeat=7):
    """Seconds per destroy() of a live object: a native instance (no
    instance dictionary) and Python classes with one and two hooks."""
    rows = []
    for label, cls in (("native", CDisposable), ("one hook", Hooked),
                       ("two hooks", HookedTwice)):
        times = []
        for _ in range(repeat):
            objs = [cls(("changed",)) for _ in range(count)]
            start = time.perf_counter()
            collections.deque(map(CDisposable.destroy, objs), maxlen=0)
            times.append(time.perf_counter() - start)
            del objs
        rows.append((label, min(times) / count))
    return rows


def main():
    rows = []
    for label, proc in (("python handler", handler), ("builtin handler", id)):
        for count in (1, 10, 100):
            rows.append(("emit to %3d, %s" % (count, label),) + bench_emit(count, proc))
    rows.append(("connect + disconnect",) + bench_connect_cycle())
    # "list": a dict of callable lists; "same rules": the Python port above.
    # "calls": the handler calls alone; "ceiling": the list's time over it, the
    # ratio a dispatcher without any cost of its own would reach.
    print("%-30s %10s %10s %7s %10s %7s %10s %8s" % (
        "case", "native ns", "list ns", "ratio", "rules ns", "ratio", "calls ns", "ceiling"))
    worst = [None, None]
    for name, t_native, t_plain, t_full, t_calls in rows:
        ratios = (t_plain / t_native, t_full / t_native)
        worst = [r if w is None else min(w, r) for w, r in zip(worst, ratios)]
        floor = "%10.1f %7.2fx" % (t_calls * 1e9, t_plain / t_calls) if t_calls else ""
        print("%-30s %10.1f %10.1f %6.2fx %10.1f %6.2fx %s" % (
            name, t_native * 1e9, t_plain * 1e9, ratios[0], t_full * 1e9, ratios[1], floor))
    print("lowest ratio: %.2fx against the callable list, %.2fx against the same rules in Python"
          " (target 3x)" % tuple(worst))
    print()
    print("%-30s %10s" % ("destroy() of a live object", "ns"))
    for label, t in bench_destroy():
        print("%-30s %10.1f" % (label, t * 1e9))


if __name__ == "__main__":
    sys.exit(main())
