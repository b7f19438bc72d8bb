"""CInfoCacheImpl: construction and connections, file times and per-file
entries, writes with the idle pass and write timeout, scans done, change
signals, clearing and discarding, and its Python surface."""
import io
import os
import random
import subprocess
import sys
import textwrap

import pytest

import duvadera.scoperecord as sr
import scoperecord_probe as probe
from conftest import ASSERTS, Buffer, assertion_check, key, new_loc, record
from duvadera.analysis import CDuVaderaAnalysis
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvutils.savable import CSavable


def listen(cache, signal):
    got = []
    cache.connect(signal, lambda c, *args: got.append(args))
    return got


def store_waiting(cache, loc, n, mtime=5.0):
    """n serialized records of loc waiting to be written."""
    cache._GetPerFile(loc, True)
    for i in range(n):
        rec = record(key(loc, "s%d" % i), {"a": b"x"}, mtime=mtime)
        cache._fSerializedStore.StoreSerializedRecord(
            cache.fInfoSerializer.SerializedRecordForInfo(rec))


def db_ops(db, *names):
    return [c for c in db.calls if c[0] in names]


# ---------------------------------------------------------------------------
# Construction and connections

def test_fields_after_construction(impl, managers):
    c = sr.CInfoCacheImpl(impl._fAnaMgr, None)
    assert c.fScanNames == [":unset"] and c.fLocCache is None
    assert c._fMaxForAllScopeRead == 50 and c._fAnaMgr is impl._fAnaMgr
    assert c.fSavableMgr is managers.fSavableMgr and c.fCacheMgr is managers.fCacheMgr
    assert c._fPerFileDict == {} and c._CInfoCacheImpl__fSecondaryFiles == {}
    assert c._fReverseSecondaryFiles["x"] == set()
    assert c._CInfoCacheImpl__fIdleCallbackTag is None and c._fTimeoutForWriteToDatabase is None
    assert c._fCrossFileData._fInfoCache is c and c._fSerializedStore._fInfoCache is c
    assert c._fMergedInfoCache.fName == "_fMergedInfoCache"
    assert c._fMergedInfoCache._fTrackIncompleteChanges
    assert isinstance(c.fInfoSerializer, sr.CScopeRecordSerializer)
    assert c.kSignals == ["scopes-modified", "needs-scan-added"]
    with pytest.raises(AttributeError):
        c.fScanNames = [":a", ":b"]
    c.destroy()


def test_class_constants_are_read_through_the_instance(impl):
    class Small(sr.CInfoCacheImpl):
        kMaxForAllScopeRead = 7
        kCrossDataScopeTrimCount = 11
        kSerializeRecordScopeTrimCount = 13
        kMergedInfoTrimCount = 17

    c = Small(impl._fAnaMgr, None)
    assert c._fMaxForAllScopeRead == 7 and c._fSerializedStore.fMaxForAllScopeRead == 7
    assert c._fCrossFileData._fActiveScopeTrimCount == 11
    assert c._fSerializedStore.fMaxRecordCount == 13
    assert c._fMergedInfoCache._fTrimCount == 17
    c.destroy()


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "__init__() takes exactly 2 positional arguments (0 given)"),
    ((1, None, 3), {}, "__init__() takes exactly 2 positional arguments (3 given)"),
    ((None,), {"loc_cache": "x"}, "Cannot convert str to CLocationCache"),
])
def test_constructor_refuses(impl, args, kwargs, message):
    if args and args[0] is None:
        args = (impl._fAnaMgr,)
    with pytest.raises(TypeError) as e:
        sr.CInfoCacheImpl(*args, **kwargs)
    assert str(e.value) == message


def test_failing_constructor_ends_the_connections_it_made(managers):
    made = []

    class Kept(sr.CInfoCacheImpl):
        def __init__(self, *args):
            made.append(self)
            super().__init__(*args)

    ana_mgr = CAnalysisManager()  # fAnalysisDb None: the last connection fails
    with pytest.raises(AttributeError):
        Kept(ana_mgr, None)
    half = made[0]
    assert managers.fSavableMgr.num_catchers("external-files-changed") == 0
    half._CInfoCacheImpl__fSecondaryFiles["p"] = ("s",)
    factory = CAnalysisFactory()
    factory.emit("import-resolution-changed")
    assert half._CInfoCacheImpl__fSecondaryFiles == {"p": ("s",)}
    factory.destroy()


def test_connections_reach_live_caches_only(impl, managers):
    other = sr.CInfoCacheImpl(impl._fAnaMgr, None)
    for c in (impl, other):
        c._fReverseSecondaryFiles["s"].add("p")
        c._CInfoCacheImpl__fSecondaryFiles["p"] = ("s",)
    other.destroy()
    factory = CAnalysisFactory()
    factory.emit("import-resolution-changed", 1, 2)  # arguments are dropped
    assert impl._CInfoCacheImpl__fSecondaryFiles == {} and dict(impl._fReverseSecondaryFiles) == {}
    assert other._CInfoCacheImpl__fSecondaryFiles == {"p": ("s",)}
    assert managers.fSavableMgr.num_catchers("external-files-changed") == 1
    factory.destroy()


def test_python_override_reaches_python_callers_only(impl):
    class Sub(sr.CInfoCacheImpl):
        def GetDiskMTime(self, loc):
            return 42.0

    c = Sub(impl._fAnaMgr, None)
    loc = new_loc()
    assert c.GetDiskMTime(loc) == 42.0
    assert probe.get_disk_mtime(c, loc) == (5.0, None)
    c.destroy()


def test_table_layout_and_failure_result(impl, managers):
    n, cls = probe.impl_table()
    assert (n, cls) == (55, sr.CInfoCacheImpl)
    managers.fCacheMgr.buffers = None  # DoesCacheBufferExist now raises
    d, exc = probe.get_disk_mtime(impl, new_loc())
    assert d == -2.0 and isinstance(exc, AttributeError)


def test_disable_add_dependents_to_changed_dict(impl):
    loc, other = new_loc(), new_loc()
    mine = {"old"}
    changed = {loc: mine}
    impl.disable_AddDependentsToChangedDict(changed, {loc: [(1, 2, "a")], other: [(1, 2, "b")]})
    assert changed == {loc: {"old", "a"}, other: {"b"}} and changed[loc] is mine
    with pytest.raises(TypeError, match="Expected tuple, got list"):
        impl.disable_AddDependentsToChangedDict({}, {loc: [[1, 2, 3]]})
    with pytest.raises(TypeError, match="Expected set, got int"):
        impl.disable_AddDependentsToChangedDict({loc: 1}, {loc: [(1, 2, 3)]})
    impl.disable_AddDependentsToChangedDict(changed, None)


# ---------------------------------------------------------------------------
# File times and per-file entries

@pytest.mark.parametrize("buffer, remote, saved, expected", [
    (Buffer(True, 9.0), False, 7.0, -1.0),
    (Buffer(False, 9.0), False, 7.0, 9.0),
    (None, True, 7.0, 1.0),
    (None, False, 7.0, 7.0),
    (None, False, 0, 0.0),
])
def test_get_disk_mtime(impl, managers, buffer, remote, saved, expected):
    loc = new_loc()
    if remote:
        from tarvbase import location
        loc = location.CreateFromUrl("sftp://h/m%d.py" % id(buffer))
        loc.fInspectTime = 0
    managers.fCacheMgr.buffers[loc] = buffer
    managers.fSavableMgr.times[loc] = saved
    got = impl.GetDiskMTime(loc)
    assert got == expected and type(got) is float


def test_get_per_file_creates_watches_and_reads_the_database(impl, managers, recording_db):
    loc = new_loc()
    assert impl._GetPerFile(loc, False) is None and impl.GetDiskModTimeUsed(loc, False) is None
    recording_db.results["ReadScopeNames"] = ["", "f"]
    recording_db.results["GetScansDone"] = {loc: ":p"}
    e = impl._GetPerFile(loc, 1)
    assert impl._GetPerFile(loc, False) is e and impl.GetDiskModTimeUsed(loc) == 5.0
    assert e.all_db_scope_names == {"", "f"} and e.fScansDone == ":p"
    assert not e.fScansDoneNeedsToBeWritten
    assert managers.fSavableMgr.watch == [("add", loc)]
    assert [c[0] for c in recording_db.calls] == ["ReadScopeNames", "GetScansDone"]


def test_get_per_file_without_module_scope_resets_scans_done(impl, recording_db, capsys):
    loc = new_loc()
    recording_db.results["ReadScopeNames"] = ["f"]
    recording_db.results["GetScansDone"] = {loc: ":p"}
    e = impl._GetPerFile(loc, True)
    out = capsys.readouterr().out.splitlines()
    assert out == ["_GetPerFile(%r): no top level module scope in all_db_scope_names" % loc,
                   "  all_db_scope_names = {'f'}", "  fScansDone = ':p'"]
    assert e.fScansDone == "" and not e.fScansDoneNeedsToBeWritten


@pytest.mark.parametrize("answer", [3, b"x"])
def test_get_per_file_refuses_a_scans_done_of_another_type(impl, recording_db, answer):
    loc = new_loc()
    recording_db.results["ReadScopeNames"] = [""]
    recording_db.results["GetScansDone"] = {loc: answer}
    with pytest.raises(TypeError):
        impl._GetPerFile(loc, True)
    assert impl._GetPerFile(loc, False).all_db_scope_names == {""}


def test_modified_buffer_entry_never_reads_the_database(impl, managers, recording_db):
    loc = new_loc()
    managers.fCacheMgr.buffers[loc] = Buffer(True, 9.0)
    assert impl._GetPerFile(loc, True).disk_mtime == -1.0
    assert recording_db.calls == []


def test_maybe_discard_per_file(impl, managers):
    loc = new_loc()
    e = impl._GetPerFile(loc, True)
    probe.set_entry(e, "clear_db", True)
    impl.MaybeDiscardPerFile(loc)
    assert impl._GetPerFile(loc, False) is e
    probe.set_entry(e, "clear_db", False)
    store_waiting(impl, loc, 1)
    impl.MaybeDiscardPerFile(loc)
    assert impl._GetPerFile(loc, False) is e
    impl._fSerializedStore.Clear()
    impl.MaybeDiscardPerFile(loc)
    assert impl._GetPerFile(loc, False) is None
    assert managers.fSavableMgr.watch[-1] == ("remove", [loc])
    impl.MaybeDiscardPerFile(loc)


def test_set_scan_names(impl):
    loc = new_loc()
    impl._GetPerFile(loc, True)
    got = listen(impl, "scopes-modified")
    impl.SetScanNames((":p", ":s"))
    assert got == [] and impl._GetPerFile(loc, False) is not None
    with pytest.raises(ValueError, match="scan names sequence must have 2\\+ item"):
        impl.SetScanNames([":x"])
    impl.SetScanNames([":x", ":y"])
    assert impl.fScanNames == [":x", ":y"] and got == [({loc: {"*"}}, {})]
    assert impl._DbgGetPerFileDict() == {}


def test_get_all_scope_names(impl, recording_db, managers):
    loc, sec = new_loc(), new_loc()

    class Factory:
        def GetSecondaryLocations(self, primary):
            return [sec] if primary == loc else []

    managers.fAnalysisMgr.fAnalysisFactory = Factory()
    recording_db.results["ReadScopeNames"] = ["", "A", "A:"]
    recording_db.results["GetScansDone"] = {}
    assert impl.GetAllScopeNames(loc) == {"", "A"}
    assert impl.GetAllScopeNames(loc, True) == {"", "A", "A:"}
    assert impl.GetAllScopeNames(loc, include_secondary_files=True) == {"", "A"}
    assert impl._GetSecondaryFiles(loc) == (sec,) and impl._fReverseSecondaryFiles[sec] == {loc}


# ---------------------------------------------------------------------------
# Writes, the idle pass and the write timeout

@pytest.mark.parametrize("mtime, writes", [
    (-1.0, False), (0.0, False), (1.0, False), (-100.0, False), (1.0000001, True)])
def test_write_only_times_above_one(impl, managers, recording_db, mtime, writes):
    loc = new_loc()
    managers.fSavableMgr.times[loc] = mtime
    store_waiting(impl, loc, 1, mtime=max(mtime, 5.0))
    recording_db.calls.clear()
    impl.WriteToDatabase([loc, new_loc()])
    assert bool(db_ops(recording_db, "SaveDataForFile")) == writes


@pytest.mark.parametrize("waiting, writes, timeout", [(0, False, False), (50, False, True),
                                                      (51, True, False)])
def test_idle_pass(impl, recording_db, waiting, writes, timeout):
    store_waiting(impl, new_loc(), waiting)
    impl._ScheduleIdle()
    impl._ScheduleIdle()
    assert [c[0] for c in tgtk.calls] == ["idle_add"] and tgtk.calls[0][2] == tgtk.PRIORITY_LOW_IDLE
    recording_db.calls.clear()
    tgtk.run_idle()
    assert bool(db_ops(recording_db, "SaveDataForFile")) == writes
    assert (impl._fTimeoutForWriteToDatabase is not None) == timeout
    assert impl._CInfoCacheImpl__fIdleCallbackTag is None
    if timeout:
        tgtk.advance(499)
        assert not db_ops(recording_db, "SaveDataForFile")
        tgtk.advance(1)
        assert db_ops(recording_db, "SaveDataForFile")
        assert impl._fTimeoutForWriteToDatabase is None


def test_timeout_is_never_extended_and_writes_cancel_it(impl):
    store_waiting(impl, new_loc(), 3)
    impl._DoIdle()
    tag = impl._fTimeoutForWriteToDatabase
    impl._DoIdle()
    assert impl._fTimeoutForWriteToDatabase == tag
    assert [c[0] for c in tgtk.calls] == ["timeout_add"]
    impl.WriteToDatabase([])
    assert impl._fTimeoutForWriteToDatabase is None and tgtk.calls[-1] == ("timeout_remove", tag, None)


def test_destroy_ends_callbacks_even_when_its_write_fails(impl, recording_db, caplog):
    store_waiting(impl, new_loc(), 3)
    impl._ScheduleIdle()
    impl._ScheduleWriteToDatabaseTimeout()
    recording_db.results["SaveDataForFile"] = RuntimeError("disk full")
    with pytest.raises(RuntimeError, match="disk full"):
        impl._destroy_impl()
    impl._ScheduleIdle()
    impl.destroy()  # logs the write's error
    assert "disk full" in caplog.text
    assert tgtk.pending_idles() == [] and tgtk.pending_timeouts() == []
    assert impl._CInfoCacheImpl__fIdleCallbackTag is None
    assert impl._fTimeoutForWriteToDatabase is None


def test_callbacks_on_a_destroyed_cache_do_nothing(impl):
    store_waiting(impl, new_loc(), 3)
    impl.destroy()
    impl._CB_WriteToDatabaseTimeout()
    with assertion_check():
        impl._CB_OnIdle()


# ---------------------------------------------------------------------------
# Scans done

def test_change_scans_done(impl):
    loc = new_loc()
    steps = [(":b", True, None, ":b"), (":a", True, 5.0, ":a,:b"), (":c", True, 6.0, ":a,:b"),
             (":a", False, None, ":b"), (":b", False, None, "")]
    for scan, done, mtime, text in steps:
        impl.ChangeScansDone(loc, scan, done, mtime)
        assert impl._GetPerFile(loc, False).fScansDone == text
    e = impl._GetPerFile(loc, False)
    probe.set_entry(e, "fScansDoneNeedsToBeWritten", False)
    impl.ChangeScansDone(loc, ":z", False)
    assert not e.fScansDoneNeedsToBeWritten


def test_get_scans_done_for_multiple_files(impl, recording_db):
    mine, other = new_loc(), new_loc()
    impl._GetPerFile(mine, True)
    recording_db.calls.clear()
    assert impl.GetScansDoneForMultipleFiles({mine: 5.0}) == {mine: ""}
    assert recording_db.calls == []
    recording_db.results["GetScansDone"] = {other: ":p"}
    assert impl.GetScansDoneForMultipleFiles({mine: 6.0, other: 5.0}) == {other: ":p"}
    assert recording_db.calls[-1] == ("GetScansDone", {mine: 6.0, other: 5.0})
    recording_db.results["GetScansDone"] = [1]
    with pytest.raises(TypeError):
        impl.GetScansDoneForMultipleFiles({other: 5.0})


# ---------------------------------------------------------------------------
# Change signals and secondary files

def test_emit_needs_scan_added(impl):
    loc, other = new_loc(), new_loc()
    got = listen(impl, "needs-scan-added")
    impl._EmitNeedsScanAdded(set(), set())
    assert got == []
    k1, k2 = key(loc, "f"), key(other, "g", ":s")
    impl._EmitNeedsScanAdded({k1, k2}, {loc}, 2)
    assert got == [({(loc, "*", ":p"), (loc, "*", ":s"), (other, "g", ":s")}, 2)]


def test_changes_of_secondary_files_show_under_their_primaries(impl):
    sec, p1, p2 = new_loc(), new_loc(), new_loc()
    impl._fReverseSecondaryFiles[sec].update({p1, p2})
    got = listen(impl, "scopes-modified")
    impl._EmitScopesModified({sec: {"a"}, p1: {"b"}}, None)
    assert got == [({sec: {"a"}, p1: {"a", "b"}, p2: {"a"}}, {})]
    unknown = new_loc()
    impl._AddPrimaryFileToChangedDict({unknown: {"x"}})
    assert unknown not in impl._fReverseSecondaryFiles


# ---------------------------------------------------------------------------
# Clearing and discarding

@pytest.mark.parametrize("names, added", [
    (["A.f"], {"A.f:", "A:"}), ([""], set()), (["A"], {"A:"})])
def test_add_instance_scopes_to_discard(impl, names, added):
    out = list(names)
    impl._AddInstanceScopesToDiscard(out)
    assert out[:len(names)] == names and set(out[len(names):]) == added
    assert len(out) == len(names) + len(added)


def test_add_instance_scopes_refuses(impl):
    with pytest.raises(TypeError, match="Argument 'scope_name_list' has incorrect type "
                       r"\(expected list, got tuple\)"):
        impl._AddInstanceScopesToDiscard(("A",))
    with pytest.raises(TypeError):
        impl._AddInstanceScopesToDiscard([None])


def test_clear(impl, managers):
    impl.Clear()
    loc = new_loc()
    impl._GetPerFile(loc, True)
    got = listen(impl, "scopes-modified")
    impl.Clear()
    assert got == [({loc: {"*"}}, {})] and impl._DbgGetPerFileDict() == {}
    assert managers.fSavableMgr.watch == [("add", loc)]  # watches are left as they are


def test_report_all_scopes_modified_keeps_the_records(impl):
    """Every file held is reported as Clear reports it, and what it holds
    stays: a value derived from a record goes, the record does not."""
    loc, other = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    impl._GetPerFile(other, True)
    derived = sr.CScopeDependantCache("derived", 10)
    derived.AddToCache("k", "v", {(loc, "f")})
    assert derived.LookupInCache("k")[0] == "v"
    got = listen(impl, "scopes-modified")
    impl.ReportAllScopesModified()
    assert got == [({loc: {"*"}, other: {"*"}}, {})]
    assert derived.LookupInCache("k")[0] is None
    assert impl.GetScopeRecord(loc, "f", False).GetInfoBytes("a") == b"1"
    assert set(impl._DbgGetPerFileDict()) == {loc, other}
    derived.destroy()


def test_clear_files_without_database(impl, managers):
    kept, dropped, missing = new_loc(), new_loc(), new_loc()
    impl.ChangeScansDone(kept, ":p", True)  # a scans-done text still to be written
    impl._GetPerFile(dropped, True)
    got = listen(impl, "scopes-modified")
    impl.ClearFiles([kept, dropped, missing], False)
    assert got == [({kept: {"*"}, dropped: {"*"}}, {})]
    assert impl._GetPerFile(missing, False) is None and impl._GetPerFile(dropped, False) is None
    assert impl._GetPerFile(kept, False).fScansDone == ":p"
    assert managers.fSavableMgr.watch[-1] == ("remove", [dropped])


@pytest.mark.parametrize("mtime, cleared", [(5.0, True), (5.0, False), (1.0, None)])
def test_clear_files_keeps_an_entry_whose_clear_did_not_happen(impl, managers, recording_db,
                                                               mtime, cleared):
    loc = new_loc()
    managers.fSavableMgr.times[loc] = mtime
    if cleared is not None:
        recording_db.results["ClearInfoForFiles"] = cleared
    impl.ClearFiles([loc], True)
    e = impl._GetPerFile(loc, False)
    assert (e is None) == bool(cleared)
    if e is not None:
        assert e.clear_db and managers.fSavableMgr.watch[-1] == ("add", loc)


def test_clear_files_with_database_keeps_an_entry_not_yet_cleared(impl, managers, recording_db):
    on_disk, modified = new_loc(), new_loc()
    managers.fCacheMgr.buffers[modified] = Buffer(True, 9.0)
    impl.ClearFiles([on_disk, modified], True)
    assert db_ops(recording_db, "ClearInfoForFiles") == [("ClearInfoForFiles", [on_disk])]
    e = impl._GetPerFile(modified, False)
    assert e is not None and e.clear_db and e.disk_mtime == -1.0
    # Without an editor buffer the modified time becomes "missing".
    managers.fCacheMgr.buffers.clear()
    impl.ClearFiles([modified], True)
    assert impl._GetPerFile(modified, False).disk_mtime == 0.0
    impl.MaybeDiscardPerFile(modified)
    assert impl._GetPerFile(modified, False) is not None


def test_discard_scope_record(impl, managers):
    loc = new_loc()
    e = impl._GetPerFile(loc, True)
    impl._CInfoCacheImpl__DiscardScopeRecord(e, ["*"], False, False)
    assert impl._GetPerFile(loc, False) is e
    probe.set_entry(e, "fScansDoneNeedsToBeWritten", False)
    impl._CInfoCacheImpl__DiscardScopeRecord(e, ["*"], False, True)
    assert impl._GetPerFile(loc, False) is None
    assert managers.fSavableMgr.watch[-1] == ("remove", [loc])
    with pytest.raises(TypeError, match="Argument 'per_file' has incorrect type"):
        impl._CInfoCacheImpl__DiscardScopeRecord(1, ["*"], False, True)
    with pytest.raises(AttributeError):
        impl._CInfoCacheImpl__DiscardScopeRecord(None, ["*"], False, True)


def test_print_cache_use_and_debug_access(impl, capsys):
    impl._fMergedInfoCache.AddToCache("k", 1, {})
    impl._PrintCacheUse()
    out = io.StringIO()
    impl._PrintCacheUse(out)
    assert capsys.readouterr().out == out.getvalue() == " _fMergedInfoCache size: 1\n"
    assert impl._DbgGetCrossFileData() is impl._fCrossFileData


# ---------------------------------------------------------------------------
# The Python surface

@pytest.mark.parametrize("call, message", [
    (lambda c: c.GetScansDoneForMultipleFiles([]),
     "Argument 'loc_mtime_dict' has incorrect type (expected dict, got list)"),
    (lambda c: c._EmitNeedsScanAdded(frozenset(), set()),
     "Argument 'scan_key_set' has incorrect type (expected set, got frozenset)"),
    (lambda c: c._WritePerFileToDatabase(1),
     "Argument 'per_file' has incorrect type (expected "
     "duvadera.scoperecord._CPerFileEntry, got int)"),
    (lambda c: c._IsPrimaryKey("k"),
     "Argument 'key' has incorrect type (expected duvadera.scoperecord.CScopeRecordKey, got str)"),
    (lambda c: c.ChangeScansDone(1), "ChangeScansDone() takes at least 3 positional arguments "
     "(1 given)"),
    (lambda c: c._GetPerFile(1, 2, 3), "_GetPerFile() takes exactly 2 positional arguments "
     "(3 given)"),
])
def test_argument_checks(impl, call, message):
    with pytest.raises(TypeError) as e:
        call(impl)
    assert str(e.value) == message


def test_flags_are_truth_tested_before_type_tests(impl):
    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        impl._CInfoCacheImpl__DiscardScopeRecord(1, [], Bad(), False)


def test_is_primary_key(impl):
    loc = new_loc()
    assert impl._IsPrimaryKey(key(loc, "f"))
    assert not impl._IsPrimaryKey(key(loc, "f", ":s"))
    assert not impl._IsPrimaryKey(key(loc, "f", scanned_loc=new_loc(), scanned_scope="f"))
    with pytest.raises(AttributeError):
        impl._IsPrimaryKey(None)


def test_exit_with_daemon_threads_in_cache_calls(exits_cleanly):
    exits_cleanly(r"""
import threading, singleton
import duvadera.scoperecord as sr
from duvadera.manager import CAnalysisManager
from tarvbase.location import CreateFromUrl
from tarvbase.disposable import CDisposable

class SMgr(CDisposable):
    kSignals = ["external-files-changed"]
    def __init__(self): super().__init__(self.kSignals)
    def GetLastModTimes(self, locs, flag): return [sum(range(500)) * 0 + 5.0 for l in locs]
    def AddFileLocToWatch(self, loc): pass
    def RemoveFileLocsToWatch(self, locs): pass
class CMgr:
    def DoesCacheBufferExist(self, loc, flag): return None

reg = singleton.GetSingletons(); reg.fSavableMgr = SMgr(); reg.fCacheMgr = CMgr()
class Db(CDisposable):
    kSignals = ["external-db-contents-changed"]
    def __init__(self): super().__init__(self.kSignals)
    def ReadScopeNames(self, loc, scan, t): return [""] if sum(range(300)) else []
    def GetScansDone(self, d): return {}
am = CAnalysisManager(); am.fAnalysisDb = Db()
c = sr.CInfoCacheImpl(am, None); c.SetScanNames([":p", ":s"])

def work(n):
    i = 0
    while True:
        loc = CreateFromUrl("file:/t/%d_%d.py" % (n, i % 50))
        c.ChangeScansDone(loc, ":p", i % 2)
        c.GetDiskMTime(loc)
        i += 1

for n in range(4):
    threading.Thread(target=work, args=(n,), daemon=True).start()
""")


# ---------------------------------------------------------------------------
# Needs-scan marks and the handlers of outside changes

def test_dep_keys_are_marked_and_merged_records_dropped(impl):
    loc = new_loc()
    k = key(loc, "f", scanned_loc=new_loc(), scanned_scope="g")
    probe.cross_call(impl._fCrossFileData, "AddInfoKey", (k,))
    impl._fMergedInfoCache.AddToCache("merged", 1, {(loc, "f"): 1})
    got = listen(impl, "needs-scan-added")
    needs = set()
    impl._AddDepKeysToNeedsScan({k}, needs, 3)
    triple = (k.scanned_loc, "g", ":p")
    assert needs == {triple} and got == [({triple}, 3)]
    assert k in impl._fCrossFileData._fAllNeedsScanInfoKeys
    assert impl._fMergedInfoCache.LookupInCache("merged") == (None, frozenset())


def test_maybe_invalidate_dependant_scans_keeps_the_scans_that_made_the_record(impl):
    loc, seen_loc = new_loc(), new_loc()
    rec = record(key(loc, "f"), scope_seen_dict={(seen_loc, "g"): 5.0})
    same_scan_seen = key(loc, "f", ":p", seen_loc, "g")
    sibling = key(new_loc(), "h", ":p", loc, "f")
    dependant = key(new_loc(), "x", ":s", loc, "x")
    for k in (same_scan_seen, sibling, dependant):
        probe.cross_call(impl._fCrossFileData, "AddInfoKey", (k,))
    deps = {same_scan_seen, sibling, dependant, rec.key}
    needs = set()
    impl._MaybeInvalidateDependantScans(rec, deps, needs)
    assert deps == {dependant} and needs == {(dependant.scanned_loc, "x", ":s")}


@pytest.mark.parametrize("mtime, dropped", [(5.0, True), (0.0, True), (-1.0, False),
                                            (1.0, False)])
def test_external_database_change(impl, managers, recording_db, mtime, dropped):
    loc = new_loc()
    managers.fSavableMgr.times[loc] = mtime
    e = impl._GetPerFile(loc, True)
    got = listen(impl, "scopes-modified")
    recording_db.emit("external-db-contents-changed", recording_db, {loc, new_loc()})
    assert e.fDatabaseChanged == dropped
    assert got == ([({loc: {"*"}}, {})] if dropped else [])
    if dropped:
        recording_db.calls.clear()
        impl._GetPerFile(loc, False)
        assert not e.fDatabaseChanged and recording_db.calls[0][0] == "ReadScopeNames"


def test_scope_logicals_modified(impl):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    ana = CDuVaderaAnalysis(loc)
    got = listen(impl, "needs-scan-added")
    ana.fLogicalCache.fMatchedDiskMTime = 5.0
    ana.NotifyScopeLogicalsModified({"f"})
    assert impl._GetPerFile(loc, False).fScansDone == ":p" and got == []
    ana.fLogicalCache.fMatchedDiskMTime = 6.0
    ana.NotifyScopeLogicalsModified({"f", "*"})
    assert impl._GetPerFile(loc, False).fScansDone == ""
    assert got == [({(loc, "*", ":p"), (loc, "*", ":s")}, 1)]
    CDuVaderaAnalysis(new_loc()).NotifyScopeLogicalsModified({"*"})  # unknown file
    assert len(got) == 1
    ana.destroy()


def test_save_point(impl, managers):
    loc = new_loc()
    e = impl._GetPerFile(loc, True)
    s = CSavable(loc)
    s.fInitialReadCompleted = False
    s.NotifySavePoint(False)
    assert e.disk_mtime == 5.0
    s.fInitialReadCompleted = True
    s.NotifySavePoint(False)
    assert e.disk_mtime == -1.0
    s.fLastKnownModTime = 8
    s.NotifySavePoint(True)
    assert e.disk_mtime == 8.0
    CSavable(new_loc()).NotifySavePoint(True)
    assert len(impl._DbgGetPerFileDict()) == 1
    s.destroy()


def test_external_file_changes(impl, managers):
    on_disk, in_memory, unknown = new_loc(), new_loc(), new_loc()
    managers.fCacheMgr.buffers[in_memory] = Buffer(True, 9.0)
    e = impl._GetPerFile(on_disk, True)
    impl._GetPerFile(in_memory, True)
    got = listen(impl, "needs-scan-added")
    managers.fSavableMgr.emit("external-files-changed", managers.fSavableMgr, {unknown: (0, 7)})
    assert got == []
    managers.fSavableMgr.emit("external-files-changed", managers.fSavableMgr,
                              {on_disk: (0, -5), in_memory: (0, 7), unknown: (0, 7)})
    assert e.disk_mtime == 0.0 and impl._GetPerFile(in_memory, False).disk_mtime == -1.0
    assert got == [({(loc, "*", scan) for loc in (on_disk, in_memory) for scan in (":p", ":s")},
                    2)]


# ---------------------------------------------------------------------------
# Lookups

def stored(cache, rec):
    """Stores a scan result through its file's entry, as adding does."""
    cache._GetPerFile(rec.loc, True).StoreScopeRecord(rec)
    return rec


def test_lookup_merges_and_caches(impl):
    loc, other = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    stored(impl, record(key(loc, "f", ":s", other, "g"), {"b": b"2"}))
    needs = set()
    merged = impl.GetScopeRecord(loc, "f", True, needs)
    assert merged.GetInfoBytes("a") == b"1" and merged.GetInfoBytes("b") == b"2"
    assert merged.key.scan_name is None and needs == set()
    assert impl.GetScopeRecord(loc, "f") is merged
    assert probe.call_cache(impl, "GetScopeRecord", (loc, "f", True, None)) is merged


def test_lookup_with_secondary_files_hits_the_merged_record(impl):
    """A hit works out the merged-record key's hash from the location's own:
    it must find the entry that the miss stored under the tuple's hash."""
    loc, sec = new_loc(), new_loc()
    impl._CInfoCacheImpl__fSecondaryFiles[loc] = (sec,)
    for f in (loc, sec):
        impl.ChangeScansDone(f, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    stored(impl, record(key(sec, "f"), {"b": b"2"}))
    merged = impl.GetScopeRecord(loc, "f")
    assert merged.GetInfoBytes("b") is not None
    assert impl.GetScopeRecord(loc, "f") is merged
    assert probe.call_cache(impl, "GetScopeRecord", (loc, "f", True, None)) is merged
    (held, needs), seen = impl._fMergedInfoCache._fCache.get((loc, "f", (sec,)))
    assert held is merged and needs is sr.kEmptyFrozenset  # shared when no scan is needed
    alone = impl.GetScopeRecord(loc, "f", False)
    assert alone is not merged and alone.GetInfoBytes("b") is None
    assert impl.GetScopeRecord(loc, "f", False) is alone


def test_lookup_of_unscanned_scope_asks_for_its_scan(impl, tmp_path):
    from tarvbase import location
    path = tmp_path / "m.py"
    path.write_text("")
    loc = location.CreateFromName(str(path))
    needs = set()
    assert impl.GetScopeRecord(loc, "f", False, needs) is None
    assert needs == {(loc, "f", ":p")}
    again = set()
    assert impl.GetScopeRecord(loc, "f", False, again) is None and again == needs
    gone = new_loc()  # no such file: nothing can scan it
    none = set()
    assert impl.GetScopeRecord(gone, "f", False, none) is None and none == set()


def test_lookup_reports_marked_keys_and_uses_their_records_as_they_stand(impl):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    dep = stored(impl, record(key(loc, "f", ":s", loc, "g"), {"b": b"2"}))
    assert impl.GetScopeRecord(loc, "f", False).GetInfoBytes("b") == b"2"
    impl._AddDepKeysToNeedsScan({dep.key}, None, None, False)
    needs = set()
    merged = impl.GetScopeRecord(loc, "f", False, needs)
    assert merged.GetInfoBytes("b") == b"2" and needs == {(loc, "g", ":s")}


def test_marked_scans_are_told_and_taken_as_they_stand(impl):
    loc, other = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    dep = stored(impl, record(key(loc, "f", ":s", loc, "g"), {"b": b"2"}))
    elsewhere = stored(impl, record(key(loc, "f", ":s", other, "h"), {"c": b"3"}))
    assert impl.GetScopeRecord(loc, "f", False).GetInfoBytes("b") == b"2"
    assert impl.GetNeedsScanTriples(loc) == set()
    impl._AddDepKeysToNeedsScan({dep.key, elsewhere.key}, None, None, False)
    # By the file whose scan made the records, not the one they are for.
    assert impl.GetNeedsScanTriples(loc) == {(loc, "g", ":s")}
    assert impl.GetNeedsScanTriples(other) == {(other, "h", ":s")}
    assert impl.GetScopeRecord(loc, "f", False).GetInfoBytes("b") == b"2"
    impl.ClearNeedsScanMarks()
    assert impl.GetNeedsScanTriples(loc) == set() == impl._fCrossFileData._fAllNeedsScanInfoKeys
    merged = impl.GetScopeRecord(loc, "f", False)
    assert merged.GetInfoBytes("b") == b"2" and merged.GetInfoBytes("c") == b"3"
    impl.ClearNeedsScanMarks()  # nothing marked


def test_lookup_checks(impl):
    with assertion_check():
        impl.GetScopeRecord(None, "f")
    if not ASSERTS:
        assert impl.GetScopeRecord(None, "f") is None
    with assertion_check():
        impl.GetScopeRecord(new_loc(), "f", True, {("x",)})


def test_rebuilt_record_keeps_its_scopes_seen(impl, managers):
    """A record read back from its serialized form still depends on the
    scopes it saw: a change of one of them marks it for a rescan."""
    loc, seen_loc = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl._GetPerFile(seen_loc, True)
    rec = record(key(loc, "f"), {"a": b"1"}, scope_seen_dict={(seen_loc, "g"): 5.0})
    stored(impl, rec)
    impl._fCrossFileData.Clear()  # only the serialized form is left
    assert impl.GetScopeRecord(loc, "f", False) is not None
    live = impl._fCrossFileData.GetInfoDictForScope(loc, "f")
    assert live[rec.key].scope_seen_dict == {(seen_loc, "g"): 5.0}
    assert probe.cross_call(impl._fCrossFileData, "GetDependentScanKeys",
                            (seen_loc, {"g"})) == {rec.key}


def test_get_multiple_scope_records(impl):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    got = impl.GetMultipleScopeRecords(loc, ["f", "g"])
    assert got[0].GetInfoBytes("a") == b"1" and got[1] is None


# ---------------------------------------------------------------------------
# Adding records

def test_add_scope_record_signals_in_order(impl):
    loc = new_loc()
    order = []
    impl.connect("needs-scan-added", lambda c, s, p: order.append(("needs", s, p)))
    impl.connect("scopes-modified", lambda c, i, n: order.append(("modified", i, n)))
    rec = record(key(loc, "f"), {"a": b"1"})
    assert impl.AddScopeRecord(rec) is True
    assert order == [("modified", {loc: {"f"}}, {})]
    assert impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"})) is False
    incomplete = record(key(loc, "f"), {"a": b"1"}, incomplete=True)
    assert probe.call_cache(impl, "AddScopeRecord", (incomplete, False)) is True
    assert order[-1] == ("modified", {}, {loc: {"f"}})
    assert len(tgtk.pending_idles()) == 1  # one idle pass for all the stores


def test_add_scope_record_refuses_a_stale_time(impl, managers):
    loc = new_loc()
    impl._GetPerFile(loc, True)
    got = listen(impl, "scopes-modified")
    assert impl.AddScopeRecord(record(key(loc, "f"), mtime=4.0)) is False and got == []
    # The file moved on to the record's time: the entry follows and rescans.
    managers.fSavableMgr.times[loc] = 6.0
    needs = listen(impl, "needs-scan-added")
    assert impl.AddScopeRecord(record(key(loc, "f"), mtime=6.0), True) is True
    assert impl._GetPerFile(loc, False).disk_mtime == 6.0
    assert got and impl._CInfoCacheImpl__fIdleCallbackTag is None
    assert needs == [] or needs[0][1] == 2


def test_add_marks_scans_that_saw_the_changed_scope(impl):
    loc, user = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.ChangeScansDone(user, ":p", True)
    impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}))
    dep = record(key(user, "g"), {"x": b"1"}, scope_seen_dict={(loc, "f"): 5.0})
    impl.AddScopeRecord(dep)
    assert impl.GetScopeRecord(user, "g", False) is not None
    got = listen(impl, "needs-scan-added")
    impl.AddScopeRecord(record(key(loc, "f"), {"a": b"2"}))
    assert got == [({(user, "g", ":p")}, None)]


def test_add_list_for_single_scan_replaces_the_scan(impl):
    loc = new_loc()
    a = record(key(loc, "a", ":s", loc, "m"), {"x": b"1"})
    b = record(key(loc, "b", ":s", loc, "m"), {"x": b"1"})
    got = listen(impl, "scopes-modified")
    assert impl.AddScopeRecordListForSingleScan(loc, "m", ":s", [a, b]) is True
    assert got[-1] == ({loc: {"a", "b"}}, {})
    impl.GetScopeRecord(loc, "a", False)
    impl.GetScopeRecord(loc, "b", False)
    a2 = record(key(loc, "a", ":s", loc, "m"), {"x": b"1"})
    impl.AddScopeRecordListForSingleScan(loc, "m", ":s", [a2])
    assert got[-1] == ({loc: {"b"}}, {})
    with pytest.raises(TypeError, match="Argument 'scope_record_list' has incorrect type"):
        impl.AddScopeRecordListForSingleScan(loc, "m", ":s", (a2,))


def test_finished_with_scans_drops_records_not_produced_again(impl):
    loc, user = new_loc(), new_loc()
    impl.ChangeScansDone(user, ":p", True)
    dep = record(key(user, "g"), {"x": b"1"})
    impl.AddScopeRecord(dep)
    impl.GetScopeRecord(user, "g", False)
    impl._AddDepKeysToNeedsScan({dep.key}, None, None, False)
    got = listen(impl, "scopes-modified")
    impl.FinishedWithScans(new_loc(), "*", "*")
    assert got == []
    impl.FinishedWithScans(user, "*", ":p")
    assert got == [({user: {"g"}}, {})]
    assert dep.key not in impl._fCrossFileData._fAllInfoKeys


@pytest.mark.parametrize("drop", ["replaced list", "finished with scans"])
def test_a_record_a_scan_no_longer_makes_leaves_the_database_too(impl, managers, recording_db,
                                                                 drop):
    """A record the scan made once and then no longer made (its item cut off
    twice) is gone from a cache that reads the database afterwards, as it is
    from the cache that dropped it."""
    loc = new_loc()
    managers.fSavableMgr.times[loc] = 5.0
    impl.ChangeScansDone(loc, ":p", True)
    impl.AddScopeRecord(record(key(loc, "")))
    impl.AddScopeRecord(record(key(loc, "a"), {"own": b"1"}))

    def derived(x):
        return record(key(loc, "a", ":s", loc, "m"), {"x": x})

    impl.AddScopeRecordListForSingleScan(loc, "m", ":s", [derived(b"1")])
    impl.WriteToDatabase([loc])
    assert impl.GetScopeRecord(loc, "a").GetInfoBytes("x") == b"1"
    if drop == "replaced list":
        impl.AddScopeRecordListForSingleScan(
            loc, "m", ":s", [record(key(loc, "", ":s", loc, "m"), {"y": b"1"})])
    else:
        impl._AddDepKeysToNeedsScan({derived(b"1").key}, None, None, False)
        impl.FinishedWithScans(loc, "m", ":s")
    impl.WriteToDatabase([loc])
    assert impl.GetScopeRecord(loc, "a").GetInfoBytes("x") is None
    again = sr.CInfoCacheImpl(impl._fAnaMgr, None)
    again.SetScanNames([":p", ":s"])
    try:
        merged = again.GetScopeRecord(loc, "a")
        assert merged.GetInfoBytes("own") == b"1" and merged.GetInfoBytes("x") is None
    finally:
        again.destroy()


# ---------------------------------------------------------------------------
# Classes and imports across files

def test_get_all_imports(impl, recording_db):
    loc, far = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.AddScopeRecord(record(key(loc, ""), {"os": b":pos", "n": b":Mn"}))
    impl.AddScopeRecord(record(key(loc, "f"), {"x": b":Mx"}))
    recording_db.results["GetAllImports"] = [(far, "", b"x")]
    got = impl.GetAllImports([loc, far])
    assert got == [(loc, "", b":pos"), (far, "", b"x")]
    assert recording_db.calls[-1] == ("GetAllImports", [far], ":p")
    impl.GetScopeRecord(loc, "", False)
    impl._fSerializedStore.Clear()  # the live record's own imports answer
    assert impl.GetAllImports([loc]) == [(loc, "", b":pos")]
    assert impl._GetPerFile(far, False) is None
    recording_db.calls.clear()
    assert impl.GetAllImports([]) == [] and recording_db.calls == []


def test_get_all_classes_from_records_and_parent_bindings(impl, recording_db):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.AddScopeRecord(record(key(loc, "A"), scope_ibytes=b":cA"))
    impl.AddScopeRecord(record(key(loc, ""), {"B": b":cB;:cC", "A": b":cA"}))
    impl.AddScopeRecord(record(key(loc, "A:"), scope_ibytes=b":cA"))
    impl.AddScopeRecord(record(key(loc, "B", ":s", loc, "z"), scope_ibytes=b":cB"))
    got = impl.GetAllClasses([loc])
    assert sorted(got) == [(loc, b":cA"), (loc, b":cB"), (loc, b":cC")]
    assert not db_ops(recording_db, "GetAllClasses")


# ---------------------------------------------------------------------------
# A seeded random run over the cache's layers

ROUNDS = int(os.environ.get("SCOPERECORD_FUZZ_ROUNDS", "40"))


def check_cross_invariants(cross):
    live, marked = cross._fAllInfoKeys, cross._fAllNeedsScanInfoKeys
    assert marked <= live

    def filed(by_dict):
        return {k for scopes in by_dict.values() for keys in scopes.values() for k in keys}

    assert filed(cross._fInfoKeysByForLoc) == live == filed(cross._fInfoKeysByScannedLoc)
    assert filed(cross._fNeedsScanInfoKeyByForLoc) == marked
    assert filed(cross._fNeedsScanInfoKeyByScannedLoc) == marked
    for by_dict in (cross._fInfoKeysByForLoc, cross._fNeedsScanInfoKeyByForLoc):
        assert all(scopes and all(scopes.values()) for scopes in by_dict.values())


@pytest.mark.native
@pytest.mark.parametrize("seed", range(3))
def test_random_stores_lookups_trims_and_clears(managers, recording_db, seed):
    rnd = random.Random(seed)

    class Small(sr.CInfoCacheImpl):
        kCrossDataScopeTrimCount = 6
        kSerializeRecordScopeTrimCount = 6
        kMergedInfoTrimCount = 6

    factory = CAnalysisFactory()
    ana_mgr = CAnalysisManager(factory)
    ana_mgr.fAnalysisDb = recording_db
    managers.fAnalysisMgr = ana_mgr
    c = Small(ana_mgr, None)
    ana_mgr.fInfoCache = c
    c.SetScanNames([":p", ":s"])
    locs = [new_loc() for _ in range(4)]
    scopes = ["", "A", "A.f", "B"]
    for step in range(ROUNDS * 5):
        op = rnd.randrange(9)
        loc, scope = rnd.choice(locs), rnd.choice(scopes)
        if op <= 2:
            scan = rnd.choice([":p", ":s"])
            src = loc if scan == ":p" else rnd.choice(locs)
            src_scope = scope if scan == ":p" else rnd.choice(scopes)
            seen = {(rnd.choice(locs), rnd.choice(scopes)): 5.0} if rnd.random() < 0.5 else None
            mtime = c._GetPerFile(loc, True).disk_mtime
            rec = record(sr.CScopeRecordKey(loc, scope, scan, src, src_scope),
                         {"n%d" % rnd.randrange(3): b":c%d" % step}, mtime=mtime,
                         incomplete=rnd.random() < 0.2, scope_seen_dict=seen)
            c.AddScopeRecord(rec, rnd.random() < 0.3)
            c.ChangeScansDone(loc, scan, True, mtime)
        elif op <= 4:
            needs = set()
            c.GetScopeRecord(loc, scope, rnd.random() < 0.5, needs)
            assert all((t[0], t[1]) for t in needs)
        elif op == 5:
            c.Trim()
            tgtk.run_idle()
        elif op == 6:
            managers.fSavableMgr.times[loc] = rnd.choice([5.0, 6.0, 0.0])
            managers.fSavableMgr.emit("external-files-changed", managers.fSavableMgr,
                                      {loc: (0, managers.fSavableMgr.times[loc])})
        elif op == 7:
            c.ClearFiles([loc], rnd.random() < 0.3)
        else:
            c.FinishedWithScans(loc, "*", rnd.choice([":p", ":s", "*"]))
        check_cross_invariants(c._fCrossFileData)
        for e_loc, e in c._DbgGetPerFileDict().items():
            assert e.loc == e_loc
    c.Clear()
    check_cross_invariants(c._fCrossFileData)
    assert c._DbgGetPerFileDict() == {}
    c.destroy()
    factory.destroy()


RESTART = r"""
import sys, singleton
import duvadera.scoperecord as sr
from duvadera import analysisdb
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvbase import location
from tarvbase.disposable import CDisposable

class SMgr(CDisposable):
    kSignals = ["external-files-changed"]
    def __init__(self): super().__init__(self.kSignals)
    def GetLastModTimes(self, locs, flag): return [7.0 for l in locs]
    def AddFileLocToWatch(self, loc): pass
    def RemoveFileLocsToWatch(self, locs): pass
class CMgr:
    def DoesCacheBufferExist(self, loc, flag): return None

reg = singleton.GetSingletons(); reg.fSavableMgr = SMgr(); reg.fCacheMgr = CMgr()
am = CAnalysisManager(CAnalysisFactory()); am.fAnalysisDb = analysisdb.CAnalysisDb(sys.argv[1])
reg.fAnalysisMgr = am
c = sr.CInfoCacheImpl(am, None); am.fInfoCache = c
c.SetScanNames([":p", ":s"])
loc = location.CreateFromUrl("file:/r/m.py")
if sys.argv[2] == "store":
    for scope in ("", "A"):
        k = sr.CScopeRecordKey(loc, scope, ":p", loc, scope)
        r = sr.CScopeRecord(k, b"", 7.0, False)
        r._SetInfoBytes("n", b":c" + scope.encode())
        c.AddScopeRecord(r)
    c.ChangeScansDone(loc, ":p", True, 7.0)
    c.destroy()
elif sys.argv[2] == "spoil":
    # Rows whose checks hold over data the reader refuses.
    db = am.fAnalysisDb
    done = db.GetScansDone({loc: 7.0})[loc]
    rows = db.ReadScopeDataRecords(loc, [":p", ":s"], ["*"], 7.0)
    rows = [r[:8] + (bytes(b ^ 0xA5 if i % 5 == 0 else b for i, b in enumerate(r[8])),) + r[9:]
            for r in rows]
    db.SaveDataForFile(loc, rows, done, 7.0)
    print(c.GetScopeRecord(loc, "A", False, set()), db.fDamage)
else:
    needs = set()
    r = c.GetScopeRecord(loc, "A", False, needs)
    print(r.GetInfoBytes("n"), sorted(needs), c._GetPerFile(loc, False).fScansDone)
"""


def test_restart_serves_records_from_the_database(tmp_path):
    """Records a process wrote serve a new process without a rescan."""
    db = str(tmp_path / "a.db")
    for mode in ("store", "read"):
        proc = subprocess.run([sys.executable, "-c", textwrap.dedent(RESTART), db, mode],
                              capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["b':cA'", "[]", ":p"]


def test_a_record_that_does_not_read_is_told_to_the_database(tmp_path):
    """A stored record whose blob the reader refuses reaches the database of
    the cache's analysis manager as damage, not as a record never stored."""
    db = str(tmp_path / "a.db")
    for mode in ("store", "spoil"):
        proc = subprocess.run([sys.executable, "-c", textwrap.dedent(RESTART), db, mode],
                              capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "None a record that does not read ('A' of file:/r/m.py)\n"


# ---------------------------------------------------------------------------
# Handlers that change the cache, and locations that fail

@pytest.mark.parametrize("action", ["Clear", "destroy", "ClearFiles"])
def test_handlers_that_clear_or_destroy_inside_an_emission(impl, action):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)

    def handler(c, *args):
        c.disconnect(record_)  # once: clearing emits again
        if action == "ClearFiles":
            c.ClearFiles([loc], True)
        else:
            getattr(c, action)()

    record_ = impl.connect("scopes-modified", handler)
    try:
        impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}))
        impl.GetScopeRecord(loc, "f")
    except (TypeError, AttributeError):
        pass  # a destroyed cache's parts are gone
    check_cross_invariants(impl._fCrossFileData)
    if action == "destroy":
        with assertion_check():
            tgtk.run_idle()
    else:
        tgtk.run_idle()
        assert impl._fCrossFileData._fAllInfoKeys == set()


class BadLoc:
    def __init__(self, fail_hash):
        self.fail_hash = fail_hash

    def __hash__(self):
        if self.fail_hash:
            raise ZeroDivisionError
        return 1

    def __eq__(self, other):
        raise ZeroDivisionError

    def DoesResourceExist(self):
        return True

    def IsLocalFile(self):
        return True


@pytest.mark.parametrize("fail_hash", [True, False])
def test_locations_whose_hash_or_eq_raise(impl, fail_hash):
    good = new_loc()
    impl._GetPerFile(good, True)
    bad = BadLoc(fail_hash)
    for call in (lambda: impl.GetScopeRecord(bad, "f"), lambda: impl.ChangeScansDone(bad, ":p", 1),
                 lambda: impl.ClearFiles([bad], True), lambda: impl.MaybeDiscardPerFile(bad)):
        try:
            call()
        except (ZeroDivisionError, TypeError, AssertionError):  # the database and store refuse it
            pass
    check_cross_invariants(impl._fCrossFileData)
    assert impl._GetPerFile(good, False) is not None
    impl._DbgGetPerFileDict().pop(bad, None) if not fail_hash else None


def test_a_destroyed_cache_and_its_parts_are_collected(impl):
    import gc

    def Caches():
        return {id(o) for o in gc.get_objects() if type(o) is sr.CInfoCacheImpl}

    # Caches other tests of this process left for the collector are not this one.
    gc.collect()
    before = Caches()
    c = sr.CInfoCacheImpl(impl._fAnaMgr, None)
    c.SetScanNames([":p", ":s"])
    loc = new_loc()
    c.ChangeScansDone(loc, ":p", True)
    c.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}))
    c.GetScopeRecord(loc, "f")  # live records: the cross-file data's handler cycle
    c.destroy()
    del c
    gc.collect()
    assert Caches() <= before
