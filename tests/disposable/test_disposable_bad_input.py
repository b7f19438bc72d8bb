"""Odd arguments and corrupted tables give Python errors, never a crash."""
import gc
import itertools
import random
import threading

import pytest

import disposable_probe as probe
from tarvbase.disposable import (CDisposable, NoArgCallback, NoObjCallback, _CEmissionStackItem,
                                 _CHandlerRecord)
from tarvtest import fuzz_call

pytestmark = pytest.mark.native


class Target(CDisposable):
    def __init__(self):
        super().__init__(("a", "b"))


def odd_values():
    rec = _CHandlerRecord("a", print, (), None)
    broken = _CHandlerRecord([], 5, None, 3)
    broken.while_alive = 7
    half = _CHandlerRecord("a", print, (), None)
    half.while_alive = (1, 2, 3)
    dead = Target()
    dead.destroy()
    return [None, 0, "a", "b", [], {}, (), ("a",), object(), rec, broken, half, dead, Target(),
            Target, CDisposable, print, lambda *a: 1 / 0, _CEmissionStackItem(None, "a", [])]


METHODS = ["connect", "emit", "disconnect", "disconnect_by_func", "num_catchers",
           "emit_stop_by_name", "add_signal", "class_connect", "class_disconnect",
           "connect_while_alive", "class_connect_while_alive", "destroy", "destroyed",
           "_get_impl_list", "_CDisposable__disconnect_on_destroy",
           "_CDisposable__class_disconnect_on_destroy", "signals", "__reduce__", "__init__"]


def test_random_calls_with_odd_arguments(caplog, emission_stack):
    rng = random.Random(1234)
    values = odd_values()
    objs = [Target() for _ in range(4)]
    for _ in range(4000):
        obj = rng.choice(objs + values[-3:-1])
        name = rng.choice(METHODS)
        args = [rng.choice(values + objs) for _ in range(rng.randrange(4))]
        if rng.random() < 0.3 and name in ("connect", "connect_while_alive", "emit", "class_connect"):
            args[:1] = [rng.choice(["a", "b"])]
        method = getattr(obj, name, None)  # the plain objects have none
        if method is not None:
            # AssertionError: the consistency checks, on while assertions are.
            fuzz_call(method, *args, expect=(TypeError, ValueError, AttributeError, AssertionError))
        if rng.random() < 0.05:
            objs[rng.randrange(len(objs))] = Target()
    for obj in objs:
        assert obj.destroy() is None
    assert emission_stack() == []


@pytest.mark.parametrize("value", [5, [5], [None], (1,), None, {"x": 1}],
                         ids=["int", "list-of-int", "list-of-none", "tuple", "none", "dict"])
def test_corrupted_handler_table(value, emission_stack):
    obj = Target()
    rec = obj.connect("a", print)
    probe.handler_table(obj)["a"] = value
    for call in (lambda: obj.emit("a", 1), lambda: obj.disconnect(rec), lambda: obj.num_catchers("a"),
                 lambda: obj.disconnect_by_func(print), lambda: obj.connect("a", print), obj.destroy):
        try:
            call()
        except (TypeError, AttributeError):
            pass
    assert emission_stack() == []


class _DestroyingName(str):
    """A signal name whose hash destroys the object it is looked up on."""
    target = None

    def __hash__(self):
        self.target.destroy()
        return str.__hash__(self)


class _DroppingEmitter(CDisposable):
    """Compares unequal through the reflected test, reading what it is compared with."""

    def __init__(self):
        super().__init__(("a",))

    def __eq__(self, other):
        type(other)
        return NotImplemented

    __hash__ = CDisposable.__hash__


class _Dropper:
    """Takes itself out of the emission record that is comparing it."""

    def __eq__(self, other):
        probe.variables()["_gEmissionStack"][-1].obj = None
        return NotImplemented


def test_objects_changed_by_the_code_a_call_runs(emission_stack):
    obj = Target()
    obj.connect("a", print)
    _DestroyingName.target = obj
    # The lookup goes on in the table it started with.
    assert obj.num_catchers(_DestroyingName("a")) == 1
    assert obj.destroyed() and obj.num_catchers("a") == 0

    emission_stack().append(_CEmissionStackItem(_Dropper(), "a", None))
    try:
        assert _DroppingEmitter().emit_stop_by_name("a") is None
        assert emission_stack()[-1].obj is None and not emission_stack()[-1].stopped
    finally:
        emission_stack().clear()


def test_handler_list_changed_during_emission(emission_stack):
    calls = []
    obj = Target()

    def meddle():
        handlers = emission_stack()[-1].handlers
        handlers.append(_CHandlerRecord("a", lambda: calls.append("appended"), (), None))
        handlers.append(5)

    obj.connect("a", meddle)
    obj.connect("a", lambda: calls.append("second"))
    with pytest.raises(TypeError, match="Cannot convert int"):
        obj.emit("a")
    assert calls == ["second", "appended"] and emission_stack() == []


@pytest.fixture
def no_collection():
    """No finalizer of older garbage may run at the deepest level of a test."""
    gc.collect()
    gc.disable()
    yield
    gc.enable()


def test_deep_nesting_is_bounded(emission_stack, no_collection):
    obj = Target()
    obj.connect("a", lambda: obj.emit("a"))
    obj.emit("a")
    assert emission_stack() == []


@pytest.mark.parametrize("n", [1, 2])
def test_many_objects_linked_in_a_ring_die_cleanly(n):
    ring = [Target() for _ in range(200)]
    for a, b in itertools.pairwise(ring + ring[:1]):
        for _ in range(n):
            a.connect_while_alive("a", print, b)
    for obj in ring[::2]:
        obj.destroy()
    for obj in ring:
        obj.destroy()
        assert obj.num_catchers("a") == 0 and obj.num_catchers("destroy") == 0


@pytest.mark.parametrize("make", [
    lambda prev: _CHandlerRecord("a", prev, (), None),
    lambda prev: _CEmissionStackItem(prev, "a", None),
    lambda prev: NoArgCallback(prev),
    lambda prev: NoObjCallback(prev),
    "disposable",
], ids=["record", "emission-item", "no-arg-adapter", "no-obj-adapter", "disposable"])
def test_long_chains_are_freed_without_deep_recursion(make):
    if make == "disposable":
        make = _chain_holder
    # A small stack makes unbounded recursion in a deallocator fail at once.
    def build_and_drop():
        head = None
        for _ in range(20000 if make is _chain_holder else 200000):
            head = make(head)
        del head
        done.append(True)

    done = []
    old = threading.stack_size(1 << 20)
    try:
        t = threading.Thread(target=build_and_drop)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert done == [True]


def _chain_holder(prev):
    obj = Target()
    obj.connect("a", print, prev)
    return obj


def test_recursion_through_native_handlers_is_bounded(caplog, no_collection):
    obj = Target()
    obj.connect("a", obj.emit, "a")  # every emission emits again, natively
    assert obj.emit("a") is False
    assert [type(r.exc_info[1]) for r in caplog.records] == [RecursionError]

    chain = [Target() for _ in range(5000)]
    for a, b in zip(chain, chain[1:]):
        a.connect("destroy", NoArgCallback(b.destroy))
    chain[0].destroy()
    assert chain[1].destroyed() and not chain[-1].destroyed()

    adapter = print
    for _ in range(200000):
        adapter = NoArgCallback(adapter)
    with pytest.raises(RecursionError):
        adapter()


def test_hand_made_chain_of_while_alive_links_is_bounded(no_collection):
    objs = [Target() for _ in range(100000)]
    links = [obj.connect("a", print) for obj in objs]
    for rec, alive, link in zip(links, objs[1:], links[1:]):
        rec.while_alive = (alive, link)
    with pytest.raises(RecursionError):
        objs[0].disconnect(links[0])
    assert links[0].while_alive is None
    for rec in links:  # the objects' finalizers would follow the chain again
        rec.while_alive = None
