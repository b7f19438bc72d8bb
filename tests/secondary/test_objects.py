"""The shared-services record and the construction and destruction of the
two secondary scanners."""
import gc

import pytest

import singleton
import tarvtest
from duvadera import prefs
from duvadera import scopesweeper as ss
from fakes import kept

Shared = ss._CSharedObjectsForSecondaryScanners


def test_shared_objects_read_the_manager_once(world):
    by_registry, by_pos, by_kw = Shared(), Shared(world.mgr), Shared(ana_mgr=world.mgr)
    for rec in (by_registry, by_pos, by_kw):
        assert rec.fAnalysisMgr is world.mgr
        assert rec.fLocCache is world.loc_cache and rec.fTypingSupport is world.typing
        assert rec.fScanFunctionCalls is True and rec.fDerivedScanName == ":d"
    world.mgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = False
    assert by_pos.fScanFunctionCalls is True and Shared().fScanFunctionCalls is False
    for attr in ("fAnalysisMgr", "fTypingSupport", "fLocCache", "fScanFunctionCalls",
                 "fDerivedScanName"):
        with pytest.raises(AttributeError):
            setattr(by_pos, attr, None)
    for attr in ("fInfoCache", "fInferenceCore"):
        with pytest.raises(AttributeError):
            getattr(by_pos, attr)
    with pytest.raises(TypeError):
        class Sub(Shared):
            pass


@pytest.mark.parametrize("value, flag", [(True, True), (1, True), ("x", True), (False, False),
                                         (0, False), ("", False), (None, False)])
def test_shared_objects_take_the_preference_by_truth(world, value, flag):
    assert kept(value) is flag


def test_shared_objects_errors(world):
    mgr = world.mgr
    with pytest.raises(TypeError, match=r"^__init__\(\) takes at most 1 positional argument "
                                        r"\(2 given\)$"):
        Shared(mgr, mgr)
    with pytest.raises(TypeError, match="multiple values for keyword argument 'ana_mgr'"):
        Shared(mgr, ana_mgr=mgr)
    with pytest.raises(TypeError, match="unexpected keyword argument 'mgr'"):
        Shared(mgr=mgr)
    mgr.fInfoCache = object()
    with pytest.raises(TypeError, match="^Cannot convert object to "):
        Shared(mgr)
    mgr.fInfoCache = None
    assert Shared(mgr).fAnalysisMgr is mgr  # a missing record cache fails on first use
    mgr.fInferenceCore._fNativeEngine = None
    with pytest.raises(AttributeError, match="has no attribute '_fTypingGenericSupport'"):
        Shared(mgr)
    mgr.fInferenceCore._fNativeEngine = world.core
    mgr.fPrefMgr = None
    with pytest.raises(TypeError, match="'NoneType' object is not subscriptable"):
        Shared(mgr)
    mgr.fPrefMgr = {}
    with pytest.raises(KeyError):
        Shared(mgr)


def test_preferences_module_loaded_with_the_sweeper():
    # Building shared objects must not depend on another module having
    # loaded the preferences first.
    out = tarvtest.run_python("""
        import sys
        import duvadera.scopesweeper
        print('duvadera.prefs' in sys.modules)
        """)
    assert (out.returncode, out.stdout) == (0, "True\n"), out.stderr


def test_single_scope_scanner_construction(world):
    rec = world.record("f|0|", a=b":tint|0|:;:n1", b=b":C(x[1;2]);:g2", c=b"x")
    s = ss.CSingleScopeSecondaryScanner(rec, None, None, None, 1)
    assert (s.fLocation, s.fScopeName, s.fScanName) == (world.mod, "f|0|", ":d")
    assert s.fDerivedInfoDict == {} and s._fScanningWholeFile is True
    assert s.fScanState is ss.kReadyToScan
    # The pairs of the record, compound ones split in order, ";" in brackets kept.
    assert world.core.contexts == []
    shared = s._fSharedObjects
    s2 = ss.CSingleScopeSecondaryScanner(rec, None, shared_objects=shared, ana_mgr=object())
    assert s2._fSharedObjects is shared and s2._fScanningWholeFile is False
    with pytest.raises(AttributeError):
        s.fDerivedInfoDict = {}
    with pytest.raises(TypeError):
        class Sub(ss.CSingleScopeSecondaryScanner):
            pass


def test_items_are_expanded_and_taken_from_the_end(world):
    rec = world.record("f|0|", first=b":C(1);:C(2)", second=b":C(x[1;2])")
    s = ss.CSingleScopeSecondaryScanner(rec, None)
    items = [("first", b":C(1);:C(2)"), ("second", b":C(x[1;2])"), ("third", b"a;'b;c'")]
    s.ExpandInfoPairList(items)
    assert items == [("first", b":C(1)"), ("first", b":C(2)"), ("second", b":C(x[1;2])"),
                     ("third", b"a"), ("third", b"'b;c'")]
    assert s.Scan(1e18) is ss.kFinishedScanning
    assert [n for _, n in world.core.asked] == ["second", "first", "first"]


@pytest.mark.parametrize("args, kw, error, match", [
    ((), {}, TypeError, r"^__init__\(\) takes at least 2 positional arguments \(0 given\)$"),
    ((None,) * 6, {}, TypeError, r"^__init__\(\) takes at most 5 positional arguments \(6 given\)$"),
    ((1, None), {}, TypeError, "^Argument 'primary_info' has incorrect type"),
    ((None, None, 1), {}, TypeError, "^Argument 'shared_objects' has incorrect type"),
    ((None, None), {}, AttributeError, "has no attribute 'key'"),
    ((None, None), {"x": 1}, TypeError, "unexpected keyword argument 'x'"),
])
def test_single_scope_scanner_errors(world, args, kw, error, match):
    with pytest.raises(error, match=match):
        ss.CSingleScopeSecondaryScanner(*args, **kw)


def test_single_scope_scanner_bad_records(world):
    rec = world.record("f|0|")
    rec.type_equivs = None
    with pytest.raises(AttributeError, match="has no attribute 'items'"):
        ss.CSingleScopeSecondaryScanner(rec, None)
    rec.type_equivs = {"a": "text"}
    with pytest.raises(TypeError, match="^Expected bytes, got str$"):
        ss.CSingleScopeSecondaryScanner(rec, None)


def test_whole_file_scanner_construction_and_destroy(world):
    w = ss.CWholeFileSecondaryScanner(world.mod, ":d", None)
    assert (w.fScopeName, w.fScanName, w.fScanState) == ("*", ":d", ss.kReadyToScan)
    assert w._fSharedObjects is not ss.CWholeFileSecondaryScanner(world.mod, ":d", None)._fSharedObjects
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 3 positional arguments "
                                        r"\(2 given\)$"):
        ss.CWholeFileSecondaryScanner(world.mod, ":d")
    # A scan cut off inside a scope leaves its scanner active; destroy ends both.
    world.record("", x=b":C()")
    assert w.Scan(0.0) is ss.kTimedOut
    active, = [o for o in gc.get_referents(w) if isinstance(o, ss.CSingleScopeSecondaryScanner)]
    w.destroy()
    assert w.destroyed() and active.destroyed()
    with pytest.raises(TypeError, match=r"takes exactly 0 positional arguments \(1 given\)"):
        w._destroy_impl(1)


def test_registry_looked_up_at_each_call(world, monkeypatch):
    class Registry:
        fAnalysisMgr = world.mgr
    other = type("Mgr", (), dict(vars(world.mgr), fDerivedScanName=":other"))()
    Registry.fAnalysisMgr = other
    monkeypatch.setattr(singleton, "GetSingletons", lambda: Registry)
    assert Shared().fAnalysisMgr is other
    # FilterNeedsScan reads the derived scan name there at each call.
    w = ss.CWholeFileSecondaryScanner(world.mod, ":d", None)
    assert w.FilterNeedsScan({(world.mod, "g|0|", ":d")}) == {(world.mod, "g|0|", ":d")}
    assert w.FilterNeedsScan({(world.mod, "g|0|", ":other")}) == set()
    w.destroy()
