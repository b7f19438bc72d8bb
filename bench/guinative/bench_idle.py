"""The cost of one idle pass of TGuiIdleCallbackSupport against a pure-Python
scheduler on zero-interval QTimers doing the same work.

Run headless with the staged tree on the path, e.g.
    QT_QPA_PLATFORM=offscreen PYTHONPATH=build/stage/lib \\
        /usr/bin/python3 -O bench/guinative/bench_idle.py
For 1, 10 and 100 idles of one priority, each returning True, both schedulers
run the same number of passes, one per turn of the event loop.

Prints, per callback, the total cost of each scheduler and its scheduling
overhead: the total less the share of a turn of the event loop with no
scheduler at all and less the idle's own call, measured as a call from a C
loop (neither is the scheduler's work). The target is an overhead ratio
Python / native of at least 3.
"""
import bisect
import collections
import functools
import itertools
import sys
import time
import traceback

from PyQt6.QtCore import QObject, QTimer
from PyQt6.QtWidgets import QApplication

import TGuiCppImpl

PASSES = 5000
REPEATS = 9


class PyIdleScheduler(QObject):
    """The same scheduling in Python: one zero-interval timer per depth of
    nested event loops, lists by priority with running marks, one priority
    per pass, idles added during a pass left for the next, removal on a false
    result or an exception with the remove callback told."""

    def __init__(self, remove_callback):
        super().__init__()
        self._remove_callback = remove_callback
        self._depth = 0
        self._timers = []
        self._priorities = []
        self._lists = {}      # priority -> [running passes, entries]
        self._ids = {}        # id -> priority
        self._next_id = 1

    def _resize_timers(self, n):
        timers = self._timers
        while len(timers) > n:
            timers.pop().stop()
        while len(timers) < n:
            timer = QTimer(self)
            timer.setInterval(0)
            timer.timeout.connect(functools.partial(self._pass, len(timers)))
            timer.start()
            timers.append(timer)

    def AddCallback(self, callback, priority):
        idle_id = self._next_id
        self._next_id += 1
        if priority not in self._lists:
            bisect.insort(self._priorities, priority)
            self._lists[priority] = [0, []]
        self._lists[priority][1].append([idle_id, False, callback])
        self._ids[idle_id] = priority
        self._resize_timers(self._depth + 1)
        return idle_id

    def _remove(self, priority, plist, entry):
        plist[1].remove(entry)
        self._ids.pop(entry[0], None)
        try:
            self._remove_callback(entry[0])
        except Exception:
            traceback.print_exc()
        if not plist[1] and not plist[0]:
            self._priorities.remove(priority)
            del self._lists[priority]
            if not self._priorities:
                self._resize_timers(0)

    def _pass(self, depth):
        if depth != self._depth or depth >= len(self._timers):
            return
        self._depth += 1
        self._resize_timers(self._depth + 1)
        for priority in list(self._priorities):
            plist = self._lists.get(priority)
            if plist is None or not plist[1]:
                continue
            plist[0] += 1
            last_id = plist[1][-1][0]
            called = 0
            for entry in list(plist[1]):
                if entry[0] > last_id:
                    break
                if entry[1]:
                    continue
                entry[1] = True
                called += 1
                try:
                    keep = bool(entry[2]())
                except Exception:
                    traceback.print_exc()
                    keep = False
                entry[1] = False
                if not keep and entry in plist[1]:
                    self._remove(priority, plist, entry)
            plist[0] -= 1
            if not plist[1] and not plist[0] and priority in self._lists:
                self._priorities.remove(priority)
                del self._lists[priority]
                if not self._priorities:
                    self._resize_timers(0)
            if called:
                break
        self._depth -= 1

    def close(self):
        self._resize_timers(0)
        self._lists.clear()
        self._priorities.clear()


# The idles' own work is kept as small as a call can be, so that what is
# measured is the scheduling around it.
idle = True.__bool__


def turns(n):
    process = QApplication.processEvents
    start = time.perf_counter()
    for _ in range(n):
        process()
    return time.perf_counter() - start


def measure(make, count):
    """Seconds per pass of a scheduler with count idles, less a turn of the
    event loop without it measured right after (the machine's noise moves
    both alike): the median of REPEATS runs, with the total of that run."""
    runs = []
    for _ in range(REPEATS):
        scheduler = make()
        for _ in range(count):
            scheduler.AddCallback(idle, 5)
        turns(10)
        elapsed = turns(PASSES) / PASSES
        if isinstance(scheduler, PyIdleScheduler):
            scheduler.close()
        del scheduler
        turns(10)
        runs.append((elapsed - turns(PASSES) / PASSES, elapsed))
    runs.sort()
    return runs[len(runs) // 2]


def call_cost():
    """Seconds per call of the idle from a C loop."""
    n = 1000000
    best = None
    for _ in range(REPEATS):
        start = time.perf_counter()
        collections.deque(itertools.starmap(idle, itertools.repeat((), n)), maxlen=0)
        elapsed = (time.perf_counter() - start) / n
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    app = TGuiCppImpl.TGuiApplication.CreateInstance(sys.argv)
    call = call_cost()
    print(f"the idle's own call: {call * 1e9:.1f} ns")
    print(f"{'idles':>5} | {'total ns per callback':^27} | {'overhead ns per callback':^27}")
    print(f"{'':>5} | {'native':>8} {'python':>8} {'ratio':>8} | {'native':>8} {'python':>8} {'ratio':>8}")
    worst = None
    for count in (1, 10, 100):
        native_net, native = measure(lambda: TGuiCppImpl.TGuiIdleCallbackSupport(print), count)
        python_net, python = measure(lambda: PyIdleScheduler(print), count)
        native_over = native_net / count - call
        python_over = python_net / count - call
        ratio = python_over / max(native_over, 1e-12)
        worst = ratio if worst is None else min(worst, ratio)
        print(f"{count:>5} | {native / count * 1e9:>8.1f} {python / count * 1e9:>8.1f} "
              f"{python / native:>8.2f} | {native_over * 1e9:>8.1f} {python_over * 1e9:>8.1f} "
              f"{ratio:>8.2f}")
    print(f"worst overhead ratio: {worst:.2f} (target >= 3)")
    del app


if __name__ == "__main__":
    main()
