"""The whole-file scanner: order of saving, the owned statement cache,
waiting, abandonment (also from inside a call) and resumption."""
import os

import pytest

from duvadera import llinecache, scopesweeper as ss
from primaryscanhelp import Named, Run

pytestmark = pytest.mark.native

TEXT = "class C:\n    def m(self):\n        self.a = 1\n    x = 1\ndef f():\n    pass\n"


class Cache(llinecache.CLogicalStmtCache):
    made = []
    logs = []  # each cache's calls (destroy empties the cache's own attributes)
    hold = False

    def __init__(self, *args):
        super().__init__(*args)
        self.calls = []
        Cache.made.append(self)
        Cache.logs.append(self.calls)
        if Cache.hold:
            self.HoldContent()

    def SaveWordsToDb(self):
        self.calls.append("save")

    def _destroy_impl(self):
        self.calls.append("destroy")


@pytest.fixture
def owned(monkeypatch):
    """Statement caches the scanner makes are recorded; the class state is
    fresh for each test (xdist may run any earlier test on this worker)."""
    monkeypatch.setattr(llinecache, "CLogicalStmtCache", Cache)
    Cache.made, Cache.logs, Cache.hold = [], [], False


@pytest.fixture
def disk(owned, tmp_path):
    """A closed file: the scanner makes and owns its statement cache."""
    path = tmp_path / "w.py"
    path.write_text(TEXT)
    from tarvbase import location
    return location.CreateFromName(str(path))


def test_file_without_scopes(world, tmp_path):
    ana = world.Open(str(tmp_path / "p.py"), "x = 1\ny = x\n")
    s = world.WholeFile(ana.fLocation)
    assert Run(s) == (ss.kFinishedScanning, 1)
    assert world.cache.calls == [("add", "", True), ("done", ":p", True, 7.0),
                                 ("write", [ana.fLocation])]
    assert s._fAllScopeNames == {""}
    assert s.GetMatchedDiskMTime() == 7.0
    calls = list(world.cache.calls)
    assert s.Scan(1e18) is ss.kFinishedScanning and world.cache.calls == calls


def test_owned_cache_is_saved_then_destroyed(world, disk):
    s = world.WholeFile(disk)
    assert Run(s)[0] is ss.kFinishedScanning
    [cache] = Cache.made
    assert Cache.logs == [["save", "destroy"]] and cache.destroyed()
    mtime = os.stat(disk.GetLocalPath()).st_mtime
    assert world.cache.calls[-2:] == [("done", ":p", True, mtime), ("write", [disk])]
    assert [c[1] for c in world.cache.calls if c[0] == "add"] == [
        "C|0|.m|0|", "C|0|", "C|0|:", "f|0|", ""]
    assert s._fAllScopeNames == {"C|0|.m|0|", "C|0|", "C|0|:", "f|0|", ""}


def test_open_analysis_cache_is_not_owned(world, tmp_path, monkeypatch):
    monkeypatch.setattr(llinecache, "CLogicalStmtCache", None)  # never made
    ana = world.Open(str(tmp_path / "o.py"), TEXT)
    assert Run(world.WholeFile(ana.fLocation))[0] is ss.kFinishedScanning


def test_ethereal_analysis_object_is_not_used(world, disk):
    ana = world.Open(disk.GetLocalPath(), "y = 1\n")
    ana.fEthereal = True
    s = world.WholeFile(disk)
    Run(s)
    assert len(Cache.made) == 1 and "C|0|" in s._fAllScopeNames


def test_waits_then_scans(world, disk):
    Cache.hold = True
    s = world.WholeFile(disk)
    assert s.Scan(1e18) is ss.kWaitingForData
    assert s.Scan(1e18) is ss.kWaitingForData
    [cache] = Cache.made
    cache.Release()
    assert s.fScanState is ss.kReadyToScan
    assert Run(s)[0] is ss.kFinishedScanning


@pytest.mark.parametrize("change", [dict(mtime=123.0), dict(added=["x"]), dict(removed=["x"])])
def test_changed_content_abandons(world, disk, change):
    s = world.WholeFile(disk)
    assert s.Scan(0.0) is ss.kTimedOut  # the cache is made, the content not asked for
    s.Scan(0.0)
    [cache] = Cache.made
    cache.Release(**change)
    assert s.fScanState is ss.kScanAbandoned
    assert s.Scan(1e18) is ss.kScanAbandoned
    assert all(c[0] == "add" for c in world.cache.calls) and cache.calls == []


def test_same_content_does_not_abandon(world, disk):
    s = world.WholeFile(disk)
    s.Scan(0.0)
    s.Scan(0.0)
    [cache] = Cache.made
    cache.Release()
    assert Run(s)[0] is ss.kFinishedScanning


def test_etherealized_between_calls(world, tmp_path):
    ana = world.Open(str(tmp_path / "e.py"), TEXT)
    s = world.WholeFile(ana.fLocation)
    assert s.Scan(0.0) is ss.kTimedOut
    ana.Etherealize()
    assert s.Scan(1e18) is ss.kScanAbandoned
    assert "done" not in world.cache.Kinds() and "write" not in world.cache.Kinds()


def test_abandoned_inside_a_call(world, disk):
    # The record cache's handler abandons while the scan stores a record:
    # the call answers so, and nothing marks the scan done or writes.
    def Abandon(record):
        Cache.made[0].Release(added=["x"])
    world.cache.on_add = Abandon
    s = world.WholeFile(disk)
    assert s.Scan(1e18) is ss.kScanAbandoned
    assert world.cache.Kinds() == ["add"]
    assert Cache.made[0].calls == []


def test_past_end_time_still_finishes(world, tmp_path):
    ana = world.Open(str(tmp_path / "t.py"), TEXT)
    s = world.WholeFile(ana.fLocation)
    state, calls = Run(s, 0.0)
    assert state is ss.kFinishedScanning and calls > 5
    assert world.cache.Kinds()[-2:] == ["done", "write"]


def test_incomplete_scope_is_not_marked_done(world, tmp_path):
    ana = world.Open(str(tmp_path / "i.py"), TEXT)
    ana.SetActiveEditLineno(3)
    incomplete = set()
    s = world.WholeFile(ana.fLocation, incomplete)
    Run(s)
    assert incomplete == {"C|0|.m|0|"}
    assert world.cache.records["C|0|:"].incomplete
    assert "done" not in world.cache.Kinds() and world.cache.Kinds()[-1] == "write"


def test_class_of_a_method(world, tmp_path):
    ana = world.Open(str(tmp_path / "k.py"), TEXT)
    s = world.WholeFile(ana.fLocation)
    stmts = Named(TEXT)
    cls, m = stmts[0], stmts[1]
    assert s._IsScopeDefForClsName(cls, "C|0|") is True
    assert s._IsScopeDefForClsName(cls, "XC|0|") is False
    assert s._IsScopeDefForClsName(m, "C|0|") is False
    assert s._IsScopeDefForClsName(None, "C|0|") is False
    assert s._CWholeFilePrimaryScanner__GetClsItemOfLeafMethod(stmts[4]) is None
    assert s._CWholeFilePrimaryScanner__GetClsItemOfLeafMethod(None) is None


def test_nested_function_in_method_is_no_method(world, tmp_path):
    text = "class C:\n    def m(self):\n        def g(s):\n            s.x = 1\n"
    ana = world.Open(str(tmp_path / "n.py"), text)
    Run(world.WholeFile(ana.fLocation))
    assert world.cache.records["C|0|.m|0|.g|0|"].scope_ibytes == b":dC|0|.m|0|.g|0|(s)"
    assert world.cache.records["C|0|.m|0|.g|0|"].inst_type_equivs == {}
    assert "x" not in world.cache.records["C|0|:"].inst_type_equivs


def test_constructor(world, tmp_path):
    ana = world.Open(str(tmp_path / "c.py"), TEXT)
    s = ss.CWholeFilePrimaryScanner(loc=ana.fLocation, scan_name=":p", log=None)
    assert (s.fScopeName, s.fScanName, s.fScanState) == ("*", ":p", ss.kReadyToScan)
    with pytest.raises(TypeError):
        ss.CWholeFilePrimaryScanner(ana.fLocation)
    s.destroy()


@pytest.mark.parametrize("modified, mtime", [(True, -1.0), (False, 42.0)])
def test_owned_cache_reads_the_editor_buffer(world, disk, modified, mtime):
    from cache.textcache import CEditorBuffer
    world.cache_mgr.fBuffers[disk] = CEditorBuffer("def g():\n    pass\n", modified, 42.0)
    s = world.WholeFile(disk)
    Run(s)
    assert s._fAllScopeNames == {"g|0|", ""}
    assert world.cache.calls[-2] == ("done", ":p", True, mtime)


def test_missing_file_is_scanned_empty(world, tmp_path, owned):
    from tarvbase import location
    s = world.WholeFile(location.CreateFromName(str(tmp_path / "gone.py")))
    assert Run(s)[0] is ss.kFinishedScanning
    assert s.GetMatchedDiskMTime() == 0.0 and s._fAllScopeNames == {""}


def test_statement_cache_follows_the_file(tmp_path):
    """An unchanged file keeps its statements and takes the new file time;
    a rewritten one is split again."""
    from tarvbase import location
    path = tmp_path / "m.py"
    path.write_text(TEXT)
    cache = llinecache.CLogicalStmtCache(None, location.CreateFromName(str(path)), 0)
    assert cache.Update()
    first = cache._fLogicalList
    os.utime(path, (1000.0, 1000.0))
    assert cache.Update() and cache._fLogicalList is first
    assert cache.fMatchedDiskMTime == 1000.0
    path.write_text(TEXT + "def g():\n    pass\n")
    assert cache.Update() and cache._fLogicalList is not first
    assert len(cache._fLogicalList) > len(first)
