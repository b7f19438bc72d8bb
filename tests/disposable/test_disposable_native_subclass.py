"""A native module binds CDisposable, extends its method table and reads its variables."""
import warnings

import pytest

import disposable_probe as probe
from disposable_probe import CProbe
from tarvbase.disposable import CDisposable, _GetSignalsForCls

pytestmark = pytest.mark.native


def test_method_table_starts_with_the_three_slots():
    assert probe.base_slots_match() is True
    obj = CProbe()
    assert probe.call_slot(obj, 1) is False
    assert probe.call_slot(obj, 2) == [CProbe.__dict__["_destroy_impl"]]
    assert probe.call_slot(obj, 3) == "probe 7"


def test_native_hook_runs_and_missing_instance_dict_is_fine():
    obj = CProbe()
    connected = obj.connect("destroy", lambda o: probe.hook_log.append("handler"))
    assert not hasattr(obj, "__dict__")
    del probe.hook_log[:]
    assert probe.call_slot(obj, 0) is None
    assert probe.hook_log == ["handler", ("CProbe", True, 7)]
    assert obj.destroyed() and connected.proc is not None


def test_python_subclasses_of_the_native_class():
    class Sub(CProbe):
        def describe(self):
            return "override"

        def destroyed(self):
            return self.forced

        def _destroy_impl(self):
            probe.hook_log.append("Sub")

    obj = Sub()
    obj.forced = False
    assert probe.call_slot(obj, 3) == "override" and CProbe.describe(obj) == "probe 7"
    assert probe.call_slot(obj, 2) == [Sub.__dict__["_destroy_impl"], CProbe.__dict__["_destroy_impl"]]
    del probe.hook_log[:]
    obj.forced = True
    obj.destroy()
    assert probe.hook_log == []
    obj.forced = False
    obj.destroy()
    assert probe.hook_log == ["Sub", ("CProbe", True, 7)] and obj.__dict__ == {}


def test_slots_honour_overrides_of_python_subclasses():
    class Answer(CDisposable):
        def destroyed(self):
            return "overridden"

        def _get_impl_list(self):
            return ["hooks"]

    obj = Answer()
    assert probe.call_slot(obj, 1) == "overridden" and probe.call_slot(obj, 2) == ["hooks"]
    assert CDisposable.destroyed(obj) is False and CDisposable._get_impl_list(obj) == []


def test_instance_attributes_override_slots_of_native_classes_with_a_dictionary():
    obj = probe.CDictProbe()
    obj.x = 1
    assert probe.call_slot(obj, 1) is False
    obj.destroyed = lambda: True
    obj.destroy()
    assert obj.x == 1 and obj.emit("destroy", obj) is False
    del obj.destroyed
    obj.destroy()
    assert obj.__dict__ == {} and obj.destroyed() is True


def test_binding_checks_the_instance_size():
    assert probe.bind_with_size(0) is CDisposable
    with pytest.raises(ImportError, match="smaller"):
        probe.bind_with_size(8)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert probe.bind_with_size(-8) is CDisposable
    assert [w.category for w in caught] == [RuntimeWarning]


def test_exported_variables():
    v = probe.variables()
    assert v["_gSignalsForCls"] is _GetSignalsForCls()
    assert v["_kEmptyFrozenset"] == frozenset()

    class Fresh(CDisposable):
        pass

    assert Fresh.signals() is v["_kEmptyFrozenset"]
    assert isinstance(v["_gClassSignalHandlers"], dict) and v["_gEmissionStack"] == []
    assert v["_gTriedToImportQtMainloopMod"] == 1 and v["_gQtMainloopMod"].__name__ == "guiutils.qt_mainloop"


def test_finalizer_of_a_native_subclass_sees_its_fields_intact():
    del probe.hook_log[:]
    CProbe()
    assert probe.hook_log == [("CProbe", True, 7)]
