"""Handler records, the two handler tables and every way a connection ends."""
import pytest

import disposable_probe as probe
from tarvbase.disposable import CDisposable, _CHandlerRecord

pytestmark = pytest.mark.native


class Emitter(CDisposable):
    def __init__(self):
        super().__init__(("a", "b"))


class SubEmitter(Emitter):
    pass


class Other(CDisposable):
    def __init__(self):
        super().__init__(("a",))


def handler(*args):
    pass


def test_record_fields():
    r = _CHandlerRecord("s", handler, (1,), Emitter)
    assert (r.signal_name, r.proc, r.extra, r.cls, r.while_alive) == ("s", handler, (1,), Emitter, None)
    r2 = _CHandlerRecord(signal_name="t", proc=None, extra=None, cls=None)
    assert r2.signal_name == "t" and r2.extra is None
    del r.proc
    assert r.proc is None
    r.while_alive = (1, 2)
    assert r.while_alive == (1, 2)
    with pytest.raises(TypeError, match=r"^Expected tuple, got list$"):
        r.extra = [1]
    with pytest.raises(TypeError, match=r"^Expected tuple, got list$"):
        _CHandlerRecord("s", handler, [1], None)
    with pytest.raises(TypeError):
        _CHandlerRecord("s", handler, ())


def test_connect_files_records_in_order_and_disconnect_by_func_takes_the_first():
    calls = []
    e = Emitter()
    f = calls.append
    r1 = e.connect("a", f, 1)
    r2 = e.connect("a", f, 2)
    assert (r1.signal_name, r1.extra, r1.cls) == ("a", (1,), None)
    assert e.num_catchers("a") == 2 and e.num_catchers("b") == 0
    e.emit("a")
    assert calls == [1, 2]
    e.disconnect_by_func(f)
    assert e.num_catchers("a") == 1
    assert (r1.proc, r1.extra, r1.cls, r1.signal_name) == (None, (), None, "a")
    assert r2.proc == f
    e.disconnect_by_func(f)
    assert probe.handler_table(e) == {}


def test_disconnect_twice_only_clears_again():
    e = Emitter()
    rec = e.connect("a", handler)
    e.disconnect(rec)
    assert e.num_catchers("a") == 0 and rec.proc is None
    rec.proc = handler
    e.disconnect(rec)
    assert rec.proc is None


def test_disconnect_removes_class_wide_records_too():
    e = Emitter()
    rec = Emitter.class_connect("a", handler)
    e.disconnect(rec)
    assert probe.variables()["_gClassSignalHandlers"] == {} and rec.proc is None


def test_class_wide_handler_serves_subclasses_after_their_own_handlers():
    calls = []
    Emitter.class_connect("b", lambda obj: calls.append(("class", type(obj).__name__)))
    sub = SubEmitter()
    sub.connect("b", lambda obj: calls.append("own"))
    sub.emit("b", sub)
    Other.class_connect("b", lambda obj: calls.append("unrelated"))
    sub.emit("b", sub)
    assert calls == ["own", ("class", "SubEmitter")] * 2


def test_class_connect_accepts_any_name_and_class_disconnect_any_record():
    rec = Other.class_connect("never-declared", handler, 5)
    assert (rec.cls, rec.extra) == (Other, (5,))
    Emitter.class_disconnect(rec)
    assert rec.proc is None and probe.variables()["_gClassSignalHandlers"] == {}


def test_disconnect_by_func_reaches_class_wide_records_of_other_classes():
    rec = Other.class_connect("a", handler)
    e = Emitter()
    own = e.connect("b", lambda: None)
    e.disconnect_by_func(handler)
    assert rec.proc is None and own.proc is not None
    assert probe.variables()["_gClassSignalHandlers"] == {}


def test_signals_and_add_signal():
    class Sig(CDisposable):
        pass

    Sig(("x",))
    before = Sig.signals()
    Sig.add_signal("y")
    assert Sig.signals() == {"x", "y", "destroy"} and "y" not in before
    assert Sig().signals() is Sig.signals()


def test_while_alive_ends_when_the_alive_object_dies():
    obj, alive = Emitter(), Other()
    rec = obj.connect_while_alive("a", handler, alive, 1)
    assert rec.extra == (1,)
    link_alive, link = rec.while_alive
    assert link_alive is alive and isinstance(link, _CHandlerRecord)
    assert link.extra == (rec,) and alive.num_catchers("destroy") == 1
    alive.destroy()
    assert obj.num_catchers("a") == 0
    assert rec.proc is None and rec.while_alive is None


def test_while_alive_link_is_removed_when_the_connecting_object_dies():
    obj, alive = Emitter(), Other()
    rec = obj.connect_while_alive("a", handler, alive)
    link = rec.while_alive[1]
    obj.destroy()
    assert alive.num_catchers("destroy") == 0 and link.proc is None
    assert rec.while_alive is None and rec.proc is handler


def test_disconnecting_a_while_alive_record_ends_its_link():
    obj, alive = Emitter(), Other()
    rec = obj.connect_while_alive("a", handler, alive)
    obj.disconnect_by_func(handler)
    assert alive.num_catchers("destroy") == 0 and obj.num_catchers("a") == 0


def test_class_while_alive_link_outlives_class_disconnect():
    alive = Other()
    rec = Emitter.class_connect_while_alive("a", handler, alive)
    assert rec.while_alive is None and alive.num_catchers("destroy") == 1
    Emitter.class_disconnect(rec)
    assert alive.num_catchers("destroy") == 1
    alive.destroy()
    assert rec.proc is None


def test_class_while_alive_ends_with_the_alive_object():
    calls = []
    alive = Other()
    Emitter.class_connect_while_alive("a", calls.append, alive)
    alive.destroy()
    Emitter().emit("a", 1)
    assert calls == [] and probe.variables()["_gClassSignalHandlers"] == {}


def test_while_alive_on_a_destroyed_alive_object_keeps_the_connection():
    obj, alive = Emitter(), Other()
    alive.destroy()
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'get'"):
        obj.connect_while_alive("a", handler, alive)
    assert obj.num_catchers("a") == 1


def test_disconnect_after_destroy_only_clears_the_record():
    obj, alive = Emitter(), Other()
    rec = obj.connect_while_alive("a", handler, alive)
    obj.destroy()
    obj.disconnect(rec)
    assert rec.proc is None and rec.extra == ()
    obj.disconnect_by_func(handler)


def test_disconnect_through_a_destroyed_object_also_leaves_the_class_wide_table():
    calls = []
    rec = Emitter.class_connect("a", print)
    kept = Other.class_connect("a", calls.append)
    obj = Emitter()
    obj.destroy()
    obj.disconnect(rec)
    assert rec.proc is None and rec.cls is None
    assert probe.variables()["_gClassSignalHandlers"] == {"a": [kept]}
    # Later emissions of the name, on any class, still work.
    assert Other().emit("a", 1) is False and calls == [1]
    assert SubEmitter().emit("a") is False


@pytest.mark.parametrize("call, exc, message", [
    (lambda e: e.connect("nope", handler), TypeError, "Bad signal nope passed to connect"),
    (lambda e: e.connect(("t",), handler), TypeError, r"Bad signal \('t',\) passed to connect"),
    (lambda e: e.disconnect(None), AssertionError, ""),
    (lambda e: e.disconnect(5), TypeError, "Cannot convert int to disposable._CHandlerRecord"),
    (lambda e: Emitter.class_disconnect(None), AttributeError,
     "'NoneType' object has no attribute 'signal_name'"),
    (lambda e: Emitter.class_disconnect("r"), TypeError,
     "Cannot convert str to disposable._CHandlerRecord"),
    (lambda e: e.connect("a"), TypeError, "missing 1 required positional argument: 'proc'"),
    (lambda e: e.connect(proc=handler), TypeError, "missing 1 required positional argument: 'signal_name'"),
    (lambda e: e.connect("a", handler, signal_name="a"), TypeError, "multiple values for argument 'signal_name'"),
    (lambda e: e.connect("a", handler, bogus=1), TypeError, "unexpected keyword argument 'bogus'"),
    (lambda e: e.connect_while_alive("a", handler), TypeError, "'alive_obj'"),
    (lambda e: e.num_catchers(), TypeError, r"num_catchers\(\)"),
    (lambda e: e.disconnect_by_func(), TypeError, r"disconnect_by_func\(\)"),
    (lambda e: Emitter.add_signal(), TypeError, "signal_name"),
    (lambda e: Emitter.class_connect("a"), TypeError, "'proc'"),
    (lambda e: e.destroyed(1), TypeError, ""),
], ids=lambda v: None)
def test_bad_arguments(call, exc, message):
    e = Emitter()
    with pytest.raises(exc, match=message) as err:
        call(e)
    if exc is AssertionError:
        assert str(err.value) == ""


def test_disconnect_of_none_is_ignored_without_assertions(run_py):
    out = run_py("""
        from tarvbase.disposable import CDisposable
        print(repr(CDisposable().disconnect(None)))
    """, "-O").stdout
    assert out.strip() == "None"


def test_removal_from_a_list_that_is_not_a_list():
    e = Emitter()
    rec = e.connect("a", handler)
    probe.handler_table(e)["a"] = (rec,)
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        e.disconnect(rec)


def test_unhashable_signal_name_is_refused():
    with pytest.raises(TypeError, match="unhashable"):
        Emitter().connect([], handler)


def test_connections_end_with_a_toolkit_object(run_py):
    run_py("""
        from PyQt6.QtCore import QCoreApplication, QEvent, QObject
        from PyQt6 import sip
        from tarvbase.disposable import CDisposable
        app = QCoreApplication([])

        class S(CDisposable):
            def __init__(self):
                super().__init__(("a",))

        calls = []
        s, q = S(), QObject()
        rec = s.connect_while_alive("a", calls.append, q)
        assert rec.while_alive[0] is q and callable(rec.while_alive[1])
        sip.delete(q)
        assert s.num_catchers("a") == 0 and rec.proc is None and rec.while_alive is None

        # The connecting object dies first: the toolkit link is cut.
        s2, q2 = S(), QObject()
        rec2 = s2.connect_while_alive("a", calls.append, q2)
        cb = rec2.while_alive[1]
        s2.destroy()
        try:
            q2.destroyed.disconnect(cb)
        except TypeError:
            pass
        else:
            raise AssertionError("callback still connected")
        sip.delete(q2)
        assert rec2.proc is not None

        # Disconnecting after the toolkit object is gone is not an error.
        s3, q3 = S(), QObject()
        rec3 = s3.connect_while_alive("a", calls.append, q3)
        pair = rec3.while_alive
        rec3.while_alive = None
        sip.delete(q3)
        rec3.while_alive = pair
        s3.disconnect(rec3)
        assert rec3.proc is None and s3.num_catchers("a") == 0

        # Objects that die with their parent or through the event loop.
        parent = QObject()
        child, later = QObject(parent), QObject()
        rec4 = s.connect_while_alive("a", calls.append, child)
        rec5 = s.connect_while_alive("a", calls.append, later)
        sip.delete(parent)
        later.deleteLater()
        QCoreApplication.sendPostedEvents(None, QEvent.Type.DeferredDelete.value)
        assert rec4.proc is None and rec5.proc is None and s.num_catchers("a") == 0

        # Class-wide connections end with the toolkit object as well.
        q4 = QObject()
        S.class_connect_while_alive("a", calls.append, q4)
        sip.delete(q4)
        S().emit("a", 1)
        assert calls == []
        print("ok")
    """)
