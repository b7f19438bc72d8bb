"""Cost of routing sys.monitoring events through the execution monitor.

Run with Python 3.12 and the staged tree on the path, e.g.
    PYTHONPATH=build/stage/lib /root/.pyenv/versions/3.12.1/bin/python3 bench/runmonitor/bench_runmonitor.py

A CPU-bound workload (calls of a small function and a generator) runs
untraced, with PY_START/PY_RESUME/PY_RETURN/PY_YIELD routed through the
monitor's native callback, and with the same filtering written as a
pure-Python sys.monitoring callback.  Prints each time and the ratio of the
monitor's overhead to the Python callback's overhead (target: at most 0.2).
"""
import sys
import threading
import time

import runmonitor as rm

M = sys.monitoring
EV = M.events
EVENTS = (EV.PY_START, EV.PY_RESUME, EV.PY_RETURN, EV.PY_YIELD)
TOOL = 4
REPEAT = 7


def small(x):
    return x + 1


def gen(n):
    for i in range(n):
        yield i


def workload():
    total = 0
    for i in range(200000):
        total = small(total)
    total += sum(gen(100000))
    return total


def best_of(fn):
    best = None
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        fn()
        t = time.perf_counter() - t0
        best = t if best is None or t < best else best
    return best


def second_callback(*args):
    raise AssertionError("no event of this workload should reach the debugger")


def install(callbacks):
    M.use_tool_id(TOOL, "bench")
    mask = 0
    for event, cb in callbacks.items():
        M.register_callback(TOOL, event, cb)
        mask |= event
    M.set_events(TOOL, mask)


def uninstall():
    M.set_events(TOOL, 0)
    for event in EVENTS:
        M.register_callback(TOOL, event, None)
    M.free_tool_id(TOOL)


def run_native():
    # Set up as a debugger does: code without breakpoints is marked as such
    # when its record is made, and threads get their names.
    rm.CPerCodeObject.SetNewPerCodeObjectCreatedCallback(lambda rec: setattr(rec, "fAnyBp", False))
    rm.CPerThread.SetGetThreadNameCallback(lambda rec: threading.current_thread().name)
    callbacks = {e: rm.CInitialCallback(e, second_callback, 0).Callback for e in EVENTS}
    install(callbacks)
    try:
        return best_of(workload)
    finally:
        uninstall()


class PyCodeRecord(object):
    __slots__ = ("any_bp", "stop_every_line", "returns_needed", "internal")

    def __init__(self, code):
        self.any_bp = False
        self.stop_every_line = 0
        self.returns_needed = 0
        self.internal = code.co_filename in INTERNAL


class PyThreadRecord(object):
    __slots__ = ("policy", "every_line", "check_suspend", "name")

    def __init__(self):
        self.name = None
        self.policy = 1
        self.every_line = False
        self.check_suspend = 0


INTERNAL = {}


def run_python():
    import os
    code_records = {}
    thread_records = {}
    pid = os.getpid()
    # The cheapest process check Python has: a pid refreshed after fork.
    current = [pid]
    os.register_at_fork(after_in_child=lambda: current.__setitem__(0, os.getpid()))
    start_like = (EV.PY_START, EV.PY_RESUME)

    def make(event):
        is_start = event in start_like

        def callback(code, *rest):
            # The same decisions the native callback makes, in Python.
            if current[0] != pid:
                return None
            rec = code_records.get(code)
            if rec is None:
                rec = code_records[code] = PyCodeRecord(code)
            if rec.internal:
                return None
            ident = threading.get_ident()
            th = thread_records.get(ident)
            if th is None:
                th = thread_records[ident] = PyThreadRecord()
            if th.name is None:
                th.name = threading.current_thread().name
            if th.policy == 0:
                return None
            if rec.stop_every_line or rec.any_bp is not False or th.every_line:
                return second_callback(code, *rest)
            if is_start or rec.returns_needed == 0:
                return None
            return second_callback(code, *rest)
        return callback

    install({e: make(e) for e in EVENTS})
    try:
        return best_of(workload)
    finally:
        uninstall()


def main():
    base = best_of(workload)
    native = run_native()
    python = run_python()
    base_again = best_of(workload)
    base = min(base, base_again)
    ratio = (native - base) / (python - base)
    print("untraced            %.3f s" % base)
    print("runmonitor callback %.3f s  (%.2fx untraced)" % (native, native / base))
    print("pure-Python callback %.3f s  (%.2fx untraced)" % (python, python / base))
    print("overhead ratio monitor/python: %.3f (target <= 0.200)" % ratio)


if __name__ == "__main__":
    main()
