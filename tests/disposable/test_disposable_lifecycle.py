"""destroy(), clean-up hooks, signal-name registration and construction."""
import sys

import pytest

import disposable_probe as probe
from tarvbase.disposable import CDisposable, _GetSignalsForCls

pytestmark = pytest.mark.native


class A(CDisposable):
    def __init__(self, log):
        self.log = log
        super().__init__(("changed",))

    def _destroy_impl(self):
        self.log.append(("A", self.destroyed(), "log" in self.__dict__))


class B(A):
    def _destroy_impl(self):
        self.log.append(("B", self.destroyed(), "log" in self.__dict__))


class C(B):
    pass


def test_hooks_run_once_most_derived_first():
    log = []
    c = C(log)
    assert c._get_impl_list() == [B.__dict__["_destroy_impl"], A.__dict__["_destroy_impl"]]
    assert c.destroy() is None
    assert log == [("B", True, True), ("A", True, True)]
    assert c.destroy() is None
    assert log == [("B", True, True), ("A", True, True)]


def test_hook_list_is_walked_on_every_call():
    class Late(CDisposable):
        pass

    obj = Late()
    assert obj._get_impl_list() == []
    Late._destroy_impl = lambda self: None
    assert obj._get_impl_list() == [Late.__dict__["_destroy_impl"]]


def test_destroy_emits_before_hooks_then_clears_everything():
    events = []

    class D(CDisposable):
        def __init__(self):
            super().__init__()
            self.name = "d"

        def _destroy_impl(self):
            events.append(("hook", self.destroyed(), self.name))

    d = D()
    d.connect("destroy", lambda obj, tag: events.append(("own", obj is d, obj.destroyed(), obj.name, tag)), "x")
    D.class_connect("destroy", lambda obj: events.append(("class", obj is d)))
    d.destroy()
    assert events == [("own", True, True, "d", "x"), ("class", True), ("hook", True, "d")]
    assert d.__dict__ == {}
    assert d.destroyed() is True
    assert probe.handler_table(d) is None
    assert d.num_catchers("destroy") == 0
    assert d.emit("destroy", d) is None
    d.destroy()
    assert len(events) == 3


@pytest.mark.parametrize("exc", [ValueError("bad"), KeyboardInterrupt(), SystemExit(3)],
                         ids=lambda e: type(e).__name__)
def test_failing_hook_is_logged_and_later_hooks_run(caplog, exc):
    ran = []

    class Base(CDisposable):
        def _destroy_impl(self):
            ran.append(sys.exc_info()[1])

    class Failing(Base):
        def _destroy_impl(self):
            raise exc

    obj = Failing()
    if isinstance(exc, Exception):
        assert obj.destroy() is None
    else:
        # Logged, and passed on once the other hooks ran: Ctrl-C stops.
        with pytest.raises(type(exc)) as info:
            obj.destroy()
        assert info.value is exc
    assert ran == [None]
    [rec] = caplog.records
    assert rec.levelname == "ERROR"
    assert rec.getMessage() == "Exception raised while calling: " + repr(Failing.__dict__["_destroy_impl"])
    assert rec.exc_info[1] is exc
    assert sys.exc_info() == (None, None, None)


class _Namespace:
    """What `__dict__` gives instead of a dictionary: anything with clear()."""

    def __init__(self, log):
        self.log = log

    def clear(self):
        self.log.append("clear")


def _dict_attr(kind, log):
    if kind == "missing":
        def get(self):
            raise AttributeError("__dict__")
    elif kind == "failing":
        def get(self):
            raise LookupError("no namespace")
    else:
        def get(self):
            return _Namespace(log)
    return property(get)


@pytest.mark.parametrize("kind, outcome", [
    ("native", None),  # no instance dictionary: nothing to clear
    ("missing", None),  # a __dict__ that raises AttributeError counts as none
    ("failing", LookupError),  # any other error ends destroy() with it
    ("namespace", ["clear"]),  # not a dict: its clear() is called
])
def test_destroy_clears_what_dict_gives(kind, outcome):
    log = []
    if kind == "native":
        obj = CDisposable()
    else:
        obj = type("Odd", (CDisposable,), {"__dict__": _dict_attr(kind, log)})()
    if outcome is LookupError:
        with pytest.raises(LookupError, match="no namespace"):
            obj.destroy()
    else:
        assert obj.destroy() is None
        assert log == (outcome or [])
    assert obj.destroyed() and sys.exc_info() == (None, None, None)


def test_error_from_the_emission_leaves_object_marked_but_intact():
    hooks = []

    class E(CDisposable):
        def emit(self, *args):
            raise RuntimeError("boom")

        def _destroy_impl(self):
            hooks.append(1)

    e = E()
    e.x = 1
    with pytest.raises(RuntimeError, match="boom"):
        e.destroy()
    assert e.destroyed() and hooks == [] and e.__dict__ == {"x": 1}
    assert isinstance(probe.handler_table(e), dict)
    assert e.destroy() is None


def test_overrides_are_honoured_by_destroy():
    calls = []

    class Immortal(CDisposable):
        def destroyed(self):
            return True

        def _destroy_impl(self):
            calls.append("hook")

    class Custom(CDisposable):
        def _get_impl_list(self):
            return [lambda obj: calls.append(("custom", obj is c))]

    Immortal().destroy()
    c = Custom()
    c.destroy()
    assert calls == [("custom", True)]


class Named(CDisposable):
    def __init__(self, names):
        super().__init__(names)


def test_signal_names_are_registered_by_first_construction():
    # Classes of its own: the registry keeps a class's names for the whole
    # process, so a shared class constructed by an earlier test starts full.
    class Named(CDisposable):
        def __init__(self, names):
            super().__init__(names)

    class NamedChild(Named):
        pass

    assert Named.signals() == frozenset()
    Named(("a", "b"))
    stored = Named.signals()
    assert stored == {"a", "b", "destroy"} and stored is _GetSignalsForCls()[Named]
    Named(("a",))
    with pytest.raises(AssertionError) as err:
        Named(("c",))
    assert str(err.value) == ""
    assert Named.signals() is stored
    assert NamedChild.signals() == frozenset()
    NamedChild(["x"])
    assert NamedChild.signals() == {"x", "destroy"} and Named.signals() is stored


def test_consistency_checks_are_off_without_assertions(run_py):
    out = run_py("""
        from tarvbase.disposable import CDisposable
        class S(CDisposable):
            def __init__(self, names):
                super().__init__(names)
        S(("a",))
        before = S.signals()
        S(("c",))
        print(S.signals() is before, sorted(before))
        class Early(CDisposable):
            pass
        Early.add_signal("x")
        Early()
        print(sorted(Early.signals()))
        try:
            Early().connect("destroy", print)
        except TypeError as e:
            print(e)
    """, "-O").stdout
    assert out.splitlines() == ["True ['a', 'destroy']", "['x']",
                                "Bad signal destroy passed to connect"]


def test_add_signal_before_first_construction_fails_it():
    class Early(CDisposable):
        pass

    Early.add_signal("x")
    assert Early.signals() == {"x"}
    with pytest.raises(AssertionError):
        Early()


@pytest.mark.parametrize("args, kwargs, message", [
    ((1, 2), {}, "at most 1 argument"),
    ((), {"names": ()}, "names"),
    ((5,), {}, "'int' object is not iterable"),
])
def test_constructor_argument_errors(args, kwargs, message):
    class Fresh(CDisposable):
        pass

    with pytest.raises(TypeError, match=message):
        Fresh(*args, **kwargs)


def test_constructor_takes_signals_by_keyword():
    class K(CDisposable):
        pass

    K(signals=("k",))
    assert K.signals() == {"k", "destroy"}


def test_constructing_again_returns_to_live_state():
    calls = []
    obj = Named(("a",))
    rec = obj.connect("a", calls.append)
    obj.destroy()
    obj.__init__(("a",))
    assert obj.destroyed() is False
    assert obj.num_catchers("a") == 0 and rec.proc == calls.append
    assert obj.emit("a", 1) is False and calls == []


def test_object_whose_initialiser_never_ran():
    log = []

    class Bare(CDisposable):
        def __init__(self):
            pass

        def _destroy_impl(self):
            log.append("hook")

    Bare.add_signal("a")
    obj = Bare()
    assert obj.emit("a") is None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'get'"):
        obj.connect("a", print)
    assert probe.flags(obj) == (0, 0)
    obj.destroy()
    assert log == ["hook"] and obj.destroyed()


class _NoTruth:
    def __bool__(self):
        raise ValueError("no truth")


@pytest.mark.parametrize("answer, exc", [
    (lambda: 1 / 0, ZeroDivisionError),
    (_NoTruth, ValueError),
], ids=["raises", "truth-raises"])
def test_main_thread_test_failing_in_the_constructor(monkeypatch, answer, exc):
    from guiutils import qt_mainloop

    monkeypatch.setattr(qt_mainloop, "OnMainThread", answer)
    with pytest.raises(exc):
        CDisposable()


def test_main_thread_flag_follows_the_main_loop_module(run_py):
    assert probe.flags(Named(("a",))) == (0, 1)
    run_py("""
        import sys
        sys.modules["guiutils"] = None
        import disposable_probe as probe
        from tarvbase.disposable import CDisposable
        assert probe.flags(CDisposable()) == (0, 0)
    """)
