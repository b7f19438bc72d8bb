"""Emission order, stopping, nesting, handler failures and the log switch."""
import asyncio
import logging
import sys

import pytest

import disposable_probe as probe
import tarvbase.disposable as disposable
from tarvbase.disposable import CDisposable, NoArgCallback, NoObjCallback, SetLogAllEmissions

pytestmark = pytest.mark.native


class Emitter(CDisposable):
    def __init__(self):
        super().__init__(("a", "b"))


class Base(CDisposable):
    def __init__(self):
        super().__init__(("a",))


class Derived(Base):
    pass


class Unrelated(CDisposable):
    pass


def test_no_handler_table_means_no_emission():
    calls = []

    class Bare(CDisposable):
        def __init__(self):
            pass

    Bare.class_connect("a", calls.append)
    assert Bare().emit("a", 1) is None
    e = Emitter()
    Emitter.class_connect("a", calls.append)
    e.destroy()
    assert e.emit("a", 1) is None
    assert calls == []


def test_no_handlers_returns_false_and_pushes_nothing(emission_stack):
    seen = []
    e = Emitter()
    e.connect("b", lambda: seen.append(list(emission_stack())))
    assert e.emit("a") is False
    assert e.emit("undeclared") is False
    assert e.emit("b") is False
    [[item]] = seen
    assert item.obj is e and item.signal_name == "b" and item.stopped is False
    assert len(item.handlers) == 1
    assert emission_stack() == []


def test_instance_handlers_run_before_class_wide_ones():
    calls = []
    Base.class_connect("a", lambda obj, x: calls.append(("base", x)))
    Unrelated.class_connect("a", lambda obj, x: calls.append("unrelated"))
    d = Derived()
    d.connect("a", lambda obj, x: calls.append(("own", x)))
    Derived.class_connect("a", lambda obj, x: calls.append(("derived", x)))
    assert d.emit("a", d, 1) is False
    assert calls == [("own", 1), ("base", 1), ("derived", 1)]


def test_extra_arguments_follow_the_emitted_ones():
    calls = []
    e = Emitter()
    e.connect("a", lambda *args: calls.append(args), 1, 2)
    e.emit("a", e)
    e.emit(signal_name="a")
    assert calls == [(e, 1, 2), (1, 2)]


def test_connections_made_during_an_emission_wait_for_the_next():
    calls = []
    e = Emitter()

    def first():
        calls.append("first")
        if len(calls) == 1:
            e.connect("a", lambda: calls.append("late"))
            Emitter.class_connect("a", lambda obj=None: calls.append("late-class"))

    e.connect("a", first)
    e.emit("a")
    assert calls == ["first"]
    e.emit("a")
    assert calls == ["first", "first", "late", "late-class"]


def test_disconnecting_a_later_handler_skips_it():
    calls = []
    e = Emitter()
    e.connect("a", lambda: (calls.append(1), e.disconnect(later)))
    later = e.connect("a", lambda: calls.append(2))
    cls_later = Emitter.class_connect("a", lambda: calls.append(3))
    e.connect("a", lambda: Emitter.class_disconnect(cls_later))
    assert e.emit("a") is False
    assert calls == [1]


def test_destroying_the_emitter_does_not_end_its_running_emission():
    calls = []
    e = Emitter()
    e.connect("a", lambda: (calls.append(1), e.destroy()))
    e.connect("a", lambda: calls.append(2))
    assert e.emit("a") is False
    assert calls == [1, 2]


def test_handler_lists_kept_by_handlers_stay_theirs(emission_stack):
    kept = []
    e = Emitter()
    rec = e.connect("a", lambda: kept.append(emission_stack()[-1].handlers))
    for _ in range(3):
        e.emit("a")
    assert [lst == [rec] for lst in kept] == [True] * 3
    assert len({id(lst) for lst in kept}) == 3


def test_handlers_released_after_an_emission_may_emit_again(emission_stack):
    calls = []
    e = Emitter()

    class Reemitting:
        def __call__(self):
            calls.append("called")

        def __del__(self):
            calls.append(e.emit("b"))

    e.connect("b", lambda: calls.append("b"))
    e.connect("a", Reemitting())
    # The handler drops the table's list, so the emission's copy of it holds the
    # last reference to the record and frees it when the emission ends.
    e.connect("a", lambda: probe.handler_table(e).pop("a"))
    assert e.emit("a") is False
    assert calls == ["called", "b", False] and emission_stack() == []
    assert e.emit("a") is False and e.num_catchers("a") == 0


@pytest.mark.parametrize("position", [0, 1])
def test_stop_ends_the_emission_and_returns_true(position, emission_stack):
    calls = []
    e = Emitter()
    handlers = [lambda: calls.append("h"), lambda: calls.append("h")]
    handlers[position] = lambda: (calls.append("stop"), e.emit_stop_by_name("a"))
    for h in handlers:
        e.connect("a", h)
    assert e.emit("a") is True
    assert calls == (["h", "stop"] if position else ["stop"])
    assert emission_stack() == []


def test_stop_in_a_nested_emission_stops_only_the_innermost(emission_stack):
    calls = []
    e = Emitter()
    results = []

    def outer_first():
        calls.append("outer1")
        if len(calls) == 1:
            results.append(e.emit("a"))

    def stopper():
        calls.append("stopper")
        if len(emission_stack()) == 2:
            e.emit_stop_by_name("a")

    e.connect("a", outer_first)
    e.connect("a", stopper)
    e.connect("a", lambda: calls.append("last"))
    assert e.emit("a") is False
    assert results == [True]
    assert calls == ["outer1", "outer1", "stopper", "stopper", "last"]


def test_stop_of_an_outer_emission_from_another_signal_takes_effect_on_return():
    calls = []
    e, other = Emitter(), Emitter()
    other.connect("b", lambda: (e.emit_stop_by_name("a"), calls.append("inner")))
    other.connect("b", lambda: calls.append("inner2"))
    e.connect("a", lambda: (other.emit("b"), calls.append("after")))
    e.connect("a", lambda: calls.append("never"))
    assert e.emit("a") is True
    assert calls == ["inner", "inner2", "after"]


def test_stop_without_a_running_emission_does_nothing():
    assert Emitter().emit_stop_by_name("a") is None


def test_stop_requested_before_a_handler_fails_still_stops(caplog):
    calls = []
    e = Emitter()

    def stop_then_fail():
        e.emit_stop_by_name("a")
        raise ValueError("x")

    e.connect("a", stop_then_fail)
    e.connect("a", lambda: calls.append("never"))
    assert e.emit("a") is True and calls == []
    assert len(caplog.records) == 1


@pytest.mark.parametrize("exc", [ValueError("v"), KeyboardInterrupt(), SystemExit(2), GeneratorExit(),
                                 asyncio.CancelledError()], ids=lambda e: type(e).__name__)
def test_handler_failure_is_logged_and_nothing_stays_pending(caplog, exc, emission_stack):
    """A failure (GeneratorExit and CancelledError too) is logged and dropped;
    an interruption (Ctrl-C, an exit request) is logged too, and emit passes
    it on once the later handlers ran."""
    calls = []
    e = Emitter()

    def failing(*args):
        raise exc

    e.connect("a", failing)
    e.connect("a", lambda *a: calls.append(sys.exc_info()))
    if not isinstance(exc, (KeyboardInterrupt, SystemExit)):
        assert e.emit("a", 1) is False
    else:
        with pytest.raises(type(exc)) as info:
            e.emit("a", 1)
        assert info.value is exc
    assert calls == [(None, None, None)]
    [rec] = caplog.records
    assert rec.levelname == "ERROR" and rec.name == "root"
    assert rec.getMessage() == "Error during emit(): %r" % repr(failing)
    assert rec.exc_info[1] is exc and rec.exc_info[2] is not None
    assert sys.exc_info() == (None, None, None)
    assert emission_stack() == []


def test_non_callable_handler_is_reported_at_emission(caplog):
    e = Emitter()
    e.connect("a", 5)
    assert e.emit("a") is False
    [rec] = caplog.records
    assert rec.getMessage() == "Error during emit(): '5'"
    assert isinstance(rec.exc_info[1], TypeError)


def test_errors_outside_handlers_leave_emit(monkeypatch, emission_stack):
    calls = []
    e = Emitter()
    bad = Emitter.class_connect("a", calls.append)
    bad.cls = 3
    with pytest.raises(TypeError):
        e.emit("a", 1)
    assert emission_stack() == [] and calls == []
    Emitter.class_disconnect(bad)

    def broken_logging(*args, **kwargs):
        raise RuntimeError("logging is down")

    monkeypatch.setattr(logging, "exception", broken_logging)
    e.connect("a", lambda: 1 / 0)
    e.connect("a", lambda: calls.append("never"))
    with pytest.raises(RuntimeError, match="logging is down"):
        e.emit("a")
    assert emission_stack() == [] and calls == []


def test_emit_argument_errors():
    e = Emitter()
    with pytest.raises(TypeError, match="signal_name"):
        e.emit()
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        e.emit("a", x=1)
    with pytest.raises(TypeError, match="multiple values"):
        e.emit("a", signal_name="a")
    with pytest.raises(TypeError):
        e.emit_stop_by_name()
    with pytest.raises(TypeError):
        e.emit_stop_by_name("a", "b")


def test_log_switch_prints_each_handler_call(capsys):
    e = Emitter()

    def h(*args):
        pass

    e.connect("a", h)
    assert disposable.GetLogAllEmissions() is False
    SetLogAllEmissions(1)
    assert disposable.GetLogAllEmissions() is True and probe.variables()["_gLogAllEmissions"] == 1
    e.emit("a")
    SetLogAllEmissions([])
    e.emit("a")
    e2 = Emitter()
    e2.connect("a", lambda: SetLogAllEmissions(True))
    e2.emit("a")

    def switch_on_and_fail(tag):
        SetLogAllEmissions(True)
        raise ValueError(tag)

    SetLogAllEmissions(False)
    e3 = Emitter()
    e3.connect("a", switch_on_and_fail, "extra")
    e3.emit("a")
    assert capsys.readouterr().out.splitlines() == [
        "Calling handler for signal a: %r" % h,
        "Handler finished: %r" % h,
        "Handler finished: None",
        "Handler finished: None",
    ]


@pytest.mark.parametrize("before", [True, False], ids=["switched on before", "switched on by the handler"])
def test_log_switch_closes_an_interrupted_handler_too(capsys, before):
    e = Emitter()

    def interrupted(*args):
        SetLogAllEmissions(True)
        raise KeyboardInterrupt

    e.connect("a", interrupted)
    SetLogAllEmissions(before)
    try:
        with pytest.raises(KeyboardInterrupt):
            e.emit("a")
    finally:
        SetLogAllEmissions(False)
    assert capsys.readouterr().out.splitlines()[-1] == (
        "Handler finished: %r" % interrupted if before else "Handler finished: None")


def test_callback_adapters():
    calls = []

    def f(*args):
        calls.append(args)
        return "r"

    no_obj = NoObjCallback(f)
    assert no_obj(1, 2, 3) == "r" and no_obj(_obj=1) == "r"
    with pytest.raises(TypeError, match="_obj"):
        no_obj()
    with pytest.raises(TypeError, match="unexpected keyword argument 'k'"):
        no_obj(1, k=2)
    no_arg = NoArgCallback(f)
    assert no_arg(1, 2) == "r" and no_arg() == "r"
    with pytest.raises(TypeError, match="keyword"):
        no_arg(k=1)
    assert calls == [(2, 3), (), (), ()]


def test_adapters_as_handlers():
    calls = []
    e = Emitter()
    e.connect("a", NoObjCallback(lambda *a: calls.append(a)), "x")
    e.connect("a", NoArgCallback(lambda: calls.append("none")), "x")
    e.emit("a", e, 1)
    assert calls == [(1, "x"), "none"]


def test_typed_emit_entry():
    calls = []
    e = Emitter()
    assert probe.typed_emit(e, "a", (1,)) == 0
    e.connect("a", lambda x: (calls.append(x), e.emit_stop_by_name("a")))
    assert probe.typed_emit(e, "a", (1,)) == 1
    Emitter.class_connect("a", calls.append)
    e.destroy()
    assert probe.typed_emit(e, "a", (2,)) == 0
    assert calls == [1, 2]


def test_a_real_interrupt_inside_a_handler_is_logged_and_passed_on(run_py):
    run_py("""
        import logging, signal, sys
        from tarvbase.disposable import CDisposable
        logged = []
        logging.exception = lambda msg: logged.append((msg, sys.exc_info()[0]))
        class E(CDisposable):
            def __init__(self):
                super().__init__(("a",))
        def interrupted():
            # Raised in this thread and handled before the call returns; a
            # kill() of the process leaves the delivery to the scheduler.
            signal.raise_signal(signal.SIGINT)
            raise AssertionError("no interrupt arrived")
        calls = []
        e = E()
        e.connect("a", interrupted)
        e.connect("a", lambda: calls.append("next"))
        try:
            e.emit("a")
        except KeyboardInterrupt:
            pass
        else:
            raise AssertionError("the interrupt was dropped")
        assert calls == ["next"] and [t for m, t in logged] == [KeyboardInterrupt], logged
        assert sys.exc_info() == (None, None, None)
        print("ok")
    """)
