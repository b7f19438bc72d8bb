"""Emissions running on two threads at once keep their own emission records."""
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
