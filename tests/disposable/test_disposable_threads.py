"""Emissions on several threads keep their own emission records; exit with emitting daemon threads."""
import sys
import threading

import pytest

from tarvbase.disposable import CDisposable

pytestmark = pytest.mark.native


class Emitter(CDisposable):
    def __init__(self):
        super().__init__(("a", "b"))


def test_an_emission_that_ends_first_takes_only_its_own_record(emission_stack):
    a, b = Emitter(), Emitter()
    a_running, b_running = threading.Event(), threading.Event()
    results, calls = {}, []
    a.connect("a", lambda: (a_running.set(), b_running.wait(10)))
    worker = threading.Thread(target=lambda: results.setdefault("a", a.emit("a")))

    def first_b_handler():
        b_running.set()
        worker.join(10)  # the emission on the other thread ends in between
        assert [item.obj for item in emission_stack()] == [b]
        b.emit_stop_by_name("b")

    b.connect("b", first_b_handler)
    b.connect("b", lambda: calls.append("after stop"))
    worker.start()
    assert a_running.wait(10)
    results["b"] = b.emit("b")
    assert results == {"a": False, "b": True}
    assert calls == [] and emission_stack() == []


def test_concurrent_nested_emissions_leave_an_empty_stack(emission_stack):
    errors = []

    def run():
        obj = Emitter()
        obj.connect("b", lambda: obj.emit_stop_by_name("b"))
        obj.connect("a", lambda: obj.emit("b") or errors.append("not stopped"))
        for _ in range(2000):
            if obj.emit("a") is not False:
                errors.append("outer stopped")

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=run) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert errors == [] and emission_stack() == []


_EXIT_WHILE_EMITTING = """
import threading, time
from tarvbase.disposable import CDisposable, NoArgCallback

class Emitter(CDisposable):
    def __init__(self):
        super().__init__(("a", "b"))

def handler(*args):
    pass

def loop():
    obj = Emitter()
    obj.connect("a", handler)
    obj.connect("a", handler, "extra")
    obj.connect("a", NoArgCallback(handler))      # through the adapter's guard
    obj.connect("a", lambda *args: obj.emit("b"))  # a nested emission, where most time goes
    obj.connect("b", lambda: sum(range(100)))
    while True:
        obj.emit("a", 1, 2)

for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.3)
"""


def test_exit_while_daemon_threads_emit(run_py):
    # Shutdown ends the threads wherever they wait for the interpreter lock,
    # inside emissions too; the process still ends with the main thread's status.
    for _ in range(12):
        proc = run_py(_EXIT_WHILE_EMITTING, expect_ok=False)
        assert proc.returncode == 0, (proc.returncode, proc.stderr[-2000:])
