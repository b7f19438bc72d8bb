"""The module's load, attributes, constants, CriticalLog, and the record
cache interface with its override dispatch through the method table."""
import sys

import pytest

import duvadera.scoperecord as sr
import scoperecord_probe as probe
from conftest import key, new_loc, record


def test_attributes_and_constants():
    assert sr.kFileDoesNotExistMtime == 0.0 and type(sr.kFileDoesNotExistMtime) is float
    assert sr.kFileModifiedInMemoryMtime == -1.0
    assert sr.kVerifyScopesWritten is False and sr.kClassInstSuffix == ":"
    for absent in ("kFileWaitingForInspectMtime", "kFileMtimeNotSpecified", "kInfoChanged",
                   "kIncompleteChanged", "kNoChange"):
        assert not hasattr(sr, absent)
    for name in ("sys", "collections", "itertools", "singleton", "tgtk", "callutils", "location",
                 "analysisdb", "recencydict", "bytestore", "symboldata", "_quickops", "utf8text",
                 "pyutils", "reflect", "tarvutils", "tarvbase"):
        assert hasattr(sr, name), name
    assert sr.tarvbase is sys.modules["tarvbase"]
    assert probe.empty_frozenset() is sr.kEmptyFrozenset == frozenset()
    names = [n for n in vars(sr) if n in ("CreateImplicitPackageInfo", "CriticalLog")]
    assert names == ["CreateImplicitPackageInfo", "CriticalLog"]


@pytest.mark.parametrize("args, kwargs, printed, error", [
    (("n=%d", 3), {}, "n=3\n", None),
    (("plain",), {}, "plain\n", None),
    (("100%%",), {}, "100%\n", None),
    ((), {"msg": "kw"}, "kw\n", None),
    (("%d",), {}, "", TypeError),
    (("plain", 1), {}, "", TypeError),
    (("%",), {}, "", ValueError),
    ((), {}, "", TypeError),
    (("x",), {"other": 1}, "", TypeError),
])
def test_critical_log(capsys, args, kwargs, printed, error):
    if error:
        with pytest.raises(error):
            sr.CriticalLog(*args, **kwargs)
    else:
        assert sr.CriticalLog(*args, **kwargs) is None
    assert capsys.readouterr().out == printed


def test_module_attributes_are_read_at_each_use(monkeypatch):
    added = []

    class Toolkit:
        def idle_add(self, cb, priority=None):
            added.append(cb)
            return "tag"

        def idle_remove(self, tag):
            added.append(("removed", tag))

    monkeypatch.setattr(sr, "tgtk", Toolkit())
    c = sr.CScopeDependantCache("t", 1, False)
    c.AddToCache(1, 1, ())
    c.AddToCache(2, 2, ())
    c.Clear()
    assert len(added) == 2 and added[1] == ("removed", "tag")
    monkeypatch.setattr(sr.symboldata, "kPackageDirScope", "<pkg>")
    assert sr.CreateImplicitPackageInfo(new_loc(), []).key.scanned_scope == "<pkg>"


def test_assertions_follow_the_interpreter_flag(run_py):
    code = """
        import duvadera.scoperecord as sr
        try:
            sr.CScopeRecordKey("loc", "", None, None, None)
            print("unchecked")
        except AssertionError:
            print("checked")
    """
    assert run_py(code).stdout.strip() == "checked"
    assert run_py(code, "-O").stdout.strip() == "unchecked"


# -- the record cache interface ---------------------------------------------------

class PyCache(sr.CInfoCache):
    def __init__(self):
        super().__init__()
        self.calls = []

    def GetDiskMTime(self, loc):
        self.calls.append(("GetDiskMTime", loc))
        if loc == "fail":
            raise KeyError(loc)
        return 7

    def AddScopeRecord(self, scope_record, allow_write=False):
        self.calls.append(("AddScopeRecord", scope_record, allow_write))
        return True

    def GetScopeRecord(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
        self.calls.append(("GetScopeRecord", loc, scope_name, merge_secondary, needs_scan_set))
        needs_scan_set.add((loc, scope_name, ":p"))
        return None

    def Trim(self):
        self.calls.append(("Trim",))

    def NoteScanReads(self, loc, scope_name, scan_name, scopes_read):
        self.calls.append(("NoteScanReads", loc, scope_name, scan_name, scopes_read))


OPERATIONS = [
    ("GetDiskMTime", ("L",)), ("AddScopeRecord", (None,)),
    ("AddScopeRecordListForSingleScan", ("L", "", ":p", [])), ("GetDiskModTimeUsed", ("L",)),
    ("GetScopeRecord", ("L", "")), ("WriteToDatabase", ()), ("FinishedWithScans", ("L", "", ":p")),
    ("Trim", ()), ("ScanStarted", ("L", "f", ":d")), ("NoteScanReads", ("L", "f", ":d", set())),
    ("NoteScanMisses", ("L", "f", ":d", set())), ("NoteReturnReads", ("L", "f", ":d", set())),
]


@pytest.mark.parametrize("name, args", OPERATIONS)
def test_the_interface_itself_raises_not_implemented(name, args):
    cache = sr.CInfoCache()
    with pytest.raises(NotImplementedError):
        getattr(cache, name)(*args)
    if name == "GetDiskMTime":
        value, exc = probe.get_disk_mtime(cache, "L")
        assert value == -2.0 and isinstance(exc, NotImplementedError)
    else:
        with pytest.raises(NotImplementedError):
            probe.call_cache(cache, name, args)


def test_signals_of_the_interface():
    cache = sr.CInfoCache()
    assert sr.CInfoCache.kSignals == ["scopes-modified", "needs-scan-added"]
    for name in ("scopes-modified", "needs-scan-added", "destroy"):
        cache.connect(name, lambda *a: None)
    with pytest.raises(TypeError, match="Bad signal"):
        cache.connect("loc-removed", lambda *a: None)

    class Own(sr.CInfoCache):
        kSignals = ["mine"]

    own = Own()
    own.connect("mine", lambda *a: None)
    with pytest.raises(TypeError, match="Bad signal"):
        own.connect("scopes-modified", lambda *a: None)
    with pytest.raises(TypeError, match="takes exactly 0 positional arguments"):
        sr.CInfoCache(1)


def test_override_dispatch_through_the_table():
    cache = PyCache()
    loc = new_loc()
    assert probe.get_disk_mtime(cache, loc) == (7.0, None)
    value, exc = probe.get_disk_mtime(cache, "fail")
    assert value == -2.0 and isinstance(exc, KeyError)
    cache.GetDiskMTime = lambda loc: -2
    value, exc = probe.get_disk_mtime(cache, loc)  # never -2.0 without an exception
    assert value == -2.0 and isinstance(exc, ValueError)
    del cache.GetDiskMTime
    r = record(key(loc, ""))
    assert probe.call_cache(cache, "AddScopeRecord", (r, 1)) is True
    needs = set()
    assert probe.call_cache(cache, "GetScopeRecord", (loc, "C", 0, needs)) is None
    assert needs == {(loc, "C", ":p")}
    probe.call_cache(cache, "Trim", ())
    assert cache.calls[2:] == [("AddScopeRecord", r, True), ("GetScopeRecord", loc, "C", False, needs),
                               ("Trim",)]
    with pytest.raises(NotImplementedError):  # not overridden
        probe.call_cache(cache, "WriteToDatabase", (None,))
    # The Python-visible method of the interface runs its own operation.
    with pytest.raises(NotImplementedError):
        sr.CInfoCache.GetDiskMTime(cache, loc)


def test_what_a_scan_read_reaches_the_cache_through_the_table():
    # A derived scan tells its cache what it read through the interface's
    # table: a cache that keeps no reads says so, it is not passed over.
    cache = PyCache()
    assert probe.call_cache(cache, "NoteScanReads", ("L", "f", ":d", {("L", "g")})) is None
    assert cache.calls == [("NoteScanReads", "L", "f", ":d", {("L", "g")})]
    with pytest.raises(NotImplementedError):
        probe.call_cache(cache, "ScanStarted", ("L", "f", ":d"))


@pytest.mark.parametrize("name, args, match", [
    ("GetScopeRecord", ("L", "", True, []), "needs_scan_set"),
    ("AddScopeRecordListForSingleScan", ("L", "", ":p", ()), "scope_record_list"),
    ("FinishedWithScans", ("L", b"", ":p"), "scope_name"),
    ("FinishedWithScans", ("L", "", 3), "scan_name"),
    ("AddScopeRecord", ("record",), "scope_record"),
])
def test_interface_argument_types(name, args, match):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % match):
        getattr(sr.CInfoCache(), name)(*args)


@pytest.mark.parametrize("name, args", OPERATIONS)
def test_an_override_called_through_the_table_is_released_once(name, args):
    class Override:
        def __call__(self, *a):
            return 1.0 if name == "GetDiskMTime" else None
    cache = PyCache()
    override = Override()
    setattr(cache, name, override)
    before = sys.getrefcount(override)
    for _ in range(3):
        if name == "GetDiskMTime":
            probe.get_disk_mtime(cache, "L")
        else:
            probe.call_cache(cache, name, args)
    assert sys.getrefcount(override) == before
