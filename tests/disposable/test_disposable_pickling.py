"""Pickled state of the three classes and refusal of foreign layouts."""
import pickle

import pytest

import tarvbase.disposable as disposable
from tarvbase.disposable import CDisposable, _CEmissionStackItem, _CHandlerRecord

pytestmark = pytest.mark.native


def handler(*args):
    pass


class Picklable(CDisposable):
    def __init__(self):
        super().__init__(("a",))
        self.name = "p"


def test_disposable_round_trip_keeps_state_and_connections():
    obj = Picklable()
    rec = obj.connect("a", handler, 1)
    fn, (cls, checksum, state) = obj.__reduce__()
    assert fn is disposable._unpickle_CDisposable and cls is Picklable
    assert state[:2] == (True, False) and state[2]["a"] == [rec] and state[3] == {"name": "p"}
    copy = pickle.loads(pickle.dumps(obj))
    assert type(copy) is Picklable and copy.name == "p" and not copy.destroyed()
    assert copy.num_catchers("a") == 1
    copy.destroy()
    assert pickle.loads(pickle.dumps(copy)).destroyed() is True


def test_handler_record_and_emission_item_round_trip():
    rec = _CHandlerRecord("a", handler, (1, 2), Picklable)
    rec.while_alive = ("x", "y")
    copy = pickle.loads(pickle.dumps(rec))
    assert (copy.signal_name, copy.proc, copy.extra, copy.cls, copy.while_alive) == \
        ("a", handler, (1, 2), Picklable, ("x", "y"))
    assert rec.__reduce__()[1][2] == (Picklable, (1, 2), handler, "a", ("x", "y"))
    item = _CEmissionStackItem("o", "a", [rec])
    item.stopped = "yes"
    assert item.stopped is True
    copy = pickle.loads(pickle.dumps(item))
    assert (copy.obj, copy.signal_name, copy.stopped) == ("o", "a", True)
    assert copy.handlers[0].proc is handler
    assert item.__reduce__()[1][2][1:] == ("o", "a", True)


@pytest.mark.parametrize("obj, names", [
    (CDisposable(), "_CDisposable__fAlwaysDestroyOnMainThread, _CDisposable__fDestroyed, "
                    "_CDisposable__fSignalCatchers"),
    (_CHandlerRecord("a", None, (), None), "cls, extra, proc, signal_name, while_alive"),
    (_CEmissionStackItem(None, "a", None), "handlers, obj, signal_name, stopped"),
], ids=["CDisposable", "_CHandlerRecord", "_CEmissionStackItem"])
def test_foreign_layout_is_refused(obj, names):
    fn, (cls, checksum, state) = obj.__reduce__()
    with pytest.raises(pickle.PickleError, match=r"^Incompatible checksums") as err:
        fn(cls, checksum ^ 1, state)
    assert names in str(err.value)


def test_bad_state_items():
    fn, (cls, checksum, state) = CDisposable().__reduce__()
    with pytest.raises(TypeError, match="^Expected dict, got list$"):
        fn(cls, checksum, (False, False, []))
    fn, (cls, checksum, state) = _CHandlerRecord("a", None, (), None).__reduce__()
    with pytest.raises(TypeError, match="^Expected tuple, got list$"):
        fn(cls, checksum, (None, [], None, "a", None))


def test_emission_item_construction_and_fields():
    with pytest.raises(TypeError, match="handlers"):
        _CEmissionStackItem(None, "a", (1,))
    with pytest.raises(TypeError):
        _CEmissionStackItem(None, "a")
    item = _CEmissionStackItem(obj=1, signal_name="a", handlers=None)
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        item.handlers = ()
    del item.obj
    assert item.obj is None
    with pytest.raises((AttributeError, TypeError)):
        del item.stopped


@pytest.mark.parametrize("obj, state", [
    (CDisposable(), (False, False, None)),
    (_CHandlerRecord("a", None, (), None), (None, (), None, "a", None)),
    (_CEmissionStackItem(None, "a", None), (None, None, "a", False)),
], ids=["CDisposable", "_CHandlerRecord", "_CEmissionStackItem"])
def test_reconstructor_refuses_other_classes(obj, state):
    fn, (cls, checksum, _) = obj.__reduce__()
    for other in (int, dict, CDisposable if cls is not CDisposable else _CHandlerRecord):
        with pytest.raises(TypeError, match="^Expected "):
            fn(other, checksum, state)
