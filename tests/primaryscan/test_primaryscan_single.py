"""The single-scope scanner: its resumable steps and clock reads, look-ups,
missing files and scopes, waiting, the edited line and saving."""
import pytest

import singleton
from duvadera import logicalstmt, scopesweeper as ss
from primaryscanhelp import FAR, ForEachItem, Run

pytestmark = pytest.mark.native

TEXT = """
class C:
    def m(self):
        def inner():
            pass
        a = 1
        b = 2
        return a
"""
P = "_CSingleScopePrimaryScanner__"


@pytest.fixture
def ana(world, tmp_path):
    return world.Open(str(tmp_path / "s.py"), TEXT)


@pytest.mark.parametrize("scope, own_steps, body", [
    ("C.m", 3, 4),      # analysis, definition and body each read the clock
    ("", 3, 2),         # the module body starts with the blank line
])
def test_past_end_time_one_step_per_call(world, ana, scope, own_steps, body):
    s = world.Single(ana.fLocation, scope)
    states = []
    while True:
        states.append(s.Scan(0.0))
        assert s.fScanState is (ss.kFinishedScanning if states[-1] is ss.kFinishedScanning
                                else ss.kReadyToScan)
        if states[-1] is not ss.kTimedOut:
            break
    assert len(states) == own_steps + body + 1
    assert s.Scan(0.0) is ss.kFinishedScanning  # and nothing more happens


def test_stack_item_scanner_asks_nobody(world, ana):
    pfi = ss._CPerFileInfo(ana.fLocation)
    seen = {}

    def Visit(item):
        if item.scope_name != "C|0|.m|0|":
            return
        cache_mgr, world.reg.fCacheMgr = world.reg.fCacheMgr, None  # a look-up fails
        ana.UpdateFromCache = ana.GetScopeDefForFullName = None
        try:
            s = ss.CSingleScopePrimaryScanner(ana.fLocation, item.scope_name, None, pfi, item)
            # n body statements: n + 1 calls with a past end time
            seen["run"] = Run(s, 0.0)
            seen["info"] = s.fInfo
            seen["saved"] = s.SaveToInfoCache(True)
        finally:
            world.reg.fCacheMgr = cache_mgr
    ForEachItem(ana.fLocation, Visit)
    assert seen["run"] == (ss.kFinishedScanning, 5)
    assert seen["info"].type_equivs["inner"] == b":dC|0|.m|0|.inner|0|();:n0"
    assert seen["saved"] is True
    assert world.cache.calls[0] == ("add", "C|0|.m|0|", True)


def test_look_ups(world, ana):
    method = world.Single(ana.fLocation, "C.m")
    assert Run(method)[0] is ss.kFinishedScanning
    assert method.fScopeDef.fToks[:2] == ("def", "m")
    assert method.fContainingClassDef.fToks[:2] == ("class", "C")
    assert method.fInfo.scope_ibytes == b":UC|0|.m|0|(self)"
    inner = world.Single(ana.fLocation, "C.m.inner")
    Run(inner)
    assert inner.fContainingClassDef is None
    assert inner.fInfo.scope_ibytes == b":dC|0|.m|0|.inner|0|()"
    module = world.Single(ana.fLocation, "")
    Run(module)
    assert (module.fScopeDef, module.fContainingClassDef, module._fNotFound) == (None, None, False)
    assert module.fInfo.type_equivs["C"] == b":cC|0|();:n1"


def test_missing_file_and_missing_scope(world, ana, tmp_path):
    missing = world.Single(type(ana.fLocation)("file:" + str(tmp_path / "gone.py")), "f")
    assert Run(missing)[0] is ss.kFinishedScanning
    assert missing.fFileDoesntExist and missing._fNotFound
    r = missing.fInfo
    assert (r.does_not_exist, r.incomplete, r.scope_ibytes, r.type_equivs, r.disk_mtime) == (
        True, False, b"", {}, None)
    absent = world.Single(ana.fLocation, "C.nothing")
    Run(absent)
    assert absent._fNotFound and not absent.fFileDoesntExist and absent.fInfo.does_not_exist
    assert absent.fInfo.disk_mtime == 7.0


def test_file_time_zero_means_missing(world, ana):
    ana.fLogicalCache.fMatchedDiskMTime = 0.0
    s = world.Single(ana.fLocation, "C")
    Run(s)
    assert s.fFileDoesntExist and not s._fNotFound


def test_waits_for_the_statements(world, ana):
    ana.fUpToDate = False
    s = world.Single(ana.fLocation, "C")
    assert s.Scan(FAR) is ss.kWaitingForData
    assert s.Scan(FAR) is ss.kWaitingForData
    ana.fUpToDate = True
    ana.fLogicalCache.emit("modified", ana.fLogicalCache, None)
    assert s.fScanState is ss.kReadyToScan
    assert Run(s)[0] is ss.kFinishedScanning


def test_edited_line_leaves_the_scope_incomplete(world, ana):
    ana.SetActiveEditLineno(7)  # b = 2
    incomplete = set()
    s = world.Single(ana.fLocation, "C.m", incomplete_scope_set=incomplete)
    assert s.SaveToInfoCache() is False  # not finished yet
    Run(s)
    assert s.fInfo.incomplete and "b" not in s.fInfo.type_equivs
    s.SaveToInfoCache()
    assert incomplete == {"C|0|.m|0|"}
    ana.SetActiveEditLineno(-1)
    again = world.Single(ana.fLocation, "C.m", incomplete_scope_set=incomplete)
    Run(again)
    again.SaveToInfoCache()
    assert incomplete == set() and again.fInfo.type_equivs["b"] == b":tint|0|: 2;:n2"


def test_parse_errors_go_to_the_analysis_object(world, tmp_path):
    ana = world.Open(str(tmp_path / "e.py"), "x = (1 +\ny = 2\n")
    Run(world.Single(ana.fLocation, ""))
    assert [type(e) for _, e in ana.fParseErrors] == [SyntaxError]


def test_given_per_file_info_outlives_the_scanner(world, ana):
    shared = ss._CPerFileInfo(ana.fLocation)
    ss.CSingleScopePrimaryScanner(ana.fLocation, "C", ana, shared).destroy()
    assert not shared.destroyed()


@pytest.mark.parametrize("toks, name", [
    (["@", "name"], "name"), (["@", "a", ".", "b", ".", "setter"], "a.b.setter"),
    (["@", "wraps", "(", "f", ")"], None), (["@"], None), (["@", "_x"], "_x"),
    (["@", "änder"], "änder"), (["@", "1"], None),
])
def test_decorator_dotted_name(world, ana, toks, name):
    s = world.Single(ana.fLocation, "C")
    stmt = logicalstmt.CLogicalStmt(indent=0, start_line=1, line_count=1, toks=toks, ttypes=[],
                                    positions=[], spaces_in_indent=False, tabs_in_indent=False,
                                    incomplete=False, line_text="")
    assert s._FindDecoratorDottedName(stmt) == name


def test_constructor_arguments(world, ana):
    with pytest.raises(TypeError):
        ss.CSingleScopePrimaryScanner(ana.fLocation, "C", None, object())
    with pytest.raises(TypeError):
        ss.CSingleScopePrimaryScanner(ana.fLocation, "C", None, None, object())
    with pytest.raises(TypeError):
        ss.CSingleScopePrimaryScanner(ana.fLocation)
    with pytest.raises(TypeError):
        ss.CSingleScopePrimaryScanner(ana.fLocation, "C", None, None, None, set())
    s = ss.CSingleScopePrimaryScanner(ana.fLocation, "C.m", log=None, incomplete_scope_set=None)
    assert (s.fScopeName, s.fScanName) == ("C|0|.m|0|", ":p")
