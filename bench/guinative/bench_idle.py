"""The cost of one idle pass of TGuiIdleCallbackSupport against a pure-Python
scheduler on a zero-interval QTimer doing the same work.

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
    """The same scheduling in Python: lists by priority, one priority per
    pass, removal on a false result or an exception."""

    def __init__(self):
        super().__init__()
        self._priorities = []
        self._lists = {}
        self._next_id = 1
        self._timer = QTimer(self)
        self._timer.setInterval(0)
        self._timer.timeout.connect(self._pass)

    def AddCallback(self, callback, priority):
        idle_id = self._next_id
        self._next_id += 1
        if priority not in self._lists:
            bisect.insort(self._priorities, priority)
            self._lists[priority] = []
        self._lists[priority].append([idle_id, callback])
        self._timer.start()
        return idle_id

    def _pass(self):
        for priority in list(self._priorities):
            entries = self._lists[priority]
            called = 0
            for entry in list(entries):
                called += 1
                try:
                    keep = bool(entry[1]())
                except Exception:
                    traceback.print_exc()
                    keep = False
                if not keep:
                    entries.remove(entry)
            if not entries:
                self._priorities.remove(priority)
                del self._lists[priority]
            if called:
                break
        if not self._priorities:
            self._timer.stop()

    def close(self):
        self._timer.stop()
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
        python_net, python = measure(PyIdleScheduler, count)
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
