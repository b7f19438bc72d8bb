"""Per-file entries: storing a file's records live and serialized, where a
scope's records are, the check of the times a record was computed from, and
the move to a new file time; table-only operations go through the probe."""
import pytest

import duvadera.scoperecord as sr
import scoperecord_probe as probe
from conftest import key, new_loc, record

pytestmark = pytest.mark.native


def entry(cache, loc, mtime=5.0):
    cache.mtimes[loc] = mtime
    return cache._GetPerFile(loc, True)


def call(e, name, *args):
    return probe.entry_call(e, name, args)


def test_new_entries():
    with pytest.raises(AttributeError):
        sr._CPerFileEntry(None, new_loc(), 3.0)  # the cache's fields are read from it
    with pytest.raises(TypeError, match="Cannot convert"):
        sr._CPerFileEntry("cache", new_loc(), 3.0)


def test_store_results(cache):
    loc = new_loc()
    e = entry(cache, loc)
    k = key(loc, "C")
    assert e.StoreScopeRecord(record(k, {"a": b"1"})) == 1
    assert e.StoreScopeRecord(record(k, {"a": b"1"})) == 0
    assert e.StoreScopeRecord(record(k, {"a": b"1"}, incomplete=True)) == 2
    assert cache._fCrossFileData._fAllInfoKeys == set()  # nobody looked at the scope
    t = key(loc, "T")
    assert e.StoreScopeRecord(record(t, mtime=-1.0)) == 1
    assert t in cache._fCrossFileData._fAllInfoKeys
    assert cache._fSerializedStore.LookupSerializedRecord(t) is None
    cross = cache._fCrossFileData
    signals = []
    cross.connect("needs-scan-keys-updated", lambda o, a, r: signals.append((a, r)))
    probe.cross_call(cross, "AddNeedsScanInfoKey", (t, False))
    assert e.StoreScopeRecord(record(t, {"x": b"2"}, mtime=-1.0)) == 1
    assert signals == [(None, {t})]
    with pytest.raises(AttributeError):
        e.StoreScopeRecord(None)
    with pytest.raises(TypeError, match="Argument 'info'"):
        e.StoreScopeRecord("record")


def test_live_scopes_compare_with_the_live_record(cache):
    loc = new_loc()
    e = entry(cache, loc)
    a, b = key(loc, "C"), key(loc, "C", scan=":s")
    probe.cross_call(cache._fCrossFileData, "AddInfoKey", (a,))
    probe.cross_call(cache._fCrossFileData, "UpdateExistingSourceInfo", (a, record(a)))
    assert e.StoreScopeRecord(record(b, {"q": b"1"})) == 1  # the group is live: b goes live
    assert b in cache._fCrossFileData._fAllInfoKeys
    assert cache._fSerializedStore.LookupSerializedRecord(b) is not None
    assert e.GetScopeCacheStatus("C") == 2


def test_scope_names_and_status(cache):
    from scoperecord_probe import set_entry
    loc = new_loc()
    e = entry(cache, loc)
    e.StoreScopeRecord(record(key(loc, "S")))
    set_entry(e, "all_db_scope_names", {"S", "D"})
    assert [e.GetScopeCacheStatus(s) for s in ("S", "D", "X")] == [1, 0, -1]
    assert e.GetScopeNamesInMemory() == {"S"} and e.GetScopeNamesNotInMemory() == {"D"}
    assert e.GetAllScopeNames() == {"S", "D"}
    set_entry(e, "all_db_scope_names", sr.kEmptyFrozenset)
    assert type(e.GetScopeNamesNotInMemory()) is frozenset
    set_entry(e, "disk_mtime", -1.0)
    set_entry(e, "all_db_scope_names", {"S", "D"})
    assert e.GetScopeNamesNotInMemory() == () and e.GetAllScopeNames() == {"S"}


def test_scans_done(cache):
    e = entry(cache, new_loc())
    assert e.fScansDoneNeedsToBeWritten and not e.IsPrimaryScanDone()
    set_flag = lambda: probe.set_entry(e, "fScansDoneNeedsToBeWritten", False)  # noqa: E731
    set_flag()
    e.SetScansDone("")
    assert not e.fScansDoneNeedsToBeWritten
    e.SetScansDone(":px,:s")  # the primary name occurs inside a longer one
    assert e.fScansDoneNeedsToBeWritten and e.IsPrimaryScanDone()
    cache.fScanNames = []
    assert not e.IsPrimaryScanDone()
    cache.fScanNames = [":p"]
    e.SetScansDone(None)
    assert e.fScansDone is None and not e.IsPrimaryScanDone()
    with pytest.raises(TypeError):
        e.SetScansDone(b":p")


def test_check_scopes_seen(cache):
    loc, other = new_loc(), new_loc()
    e = entry(cache, loc)
    entry(cache, other, 9.0)
    assert e._CheckScopesSeen({}) and e._CheckScopesSeen({(loc, "x"): 5.0})
    assert not e._CheckScopesSeen({(loc, "x"): 5.0}, 4.0) and e._CheckScopesSeen({(loc, "x"): 4.0}, 4.0)
    assert not e._CheckScopesSeen({(loc, "x"): 6.0}) and cache.logged == []
    assert not e._CheckScopesSeen({(other, "y"): 8.0})
    assert cache.logged == ["mtimes mismatch for %r: 8.0 != 9.0" % other]
    fresh = new_loc()
    cache.mtimes[fresh] = 2.0
    assert e._CheckScopesSeen({(fresh, ""): 2.0}) and fresh in cache._fPerFileDict
    with pytest.raises(TypeError):
        e._CheckScopesSeen({"x": 1.0})
    with pytest.raises(AttributeError):
        e._CheckScopesSeen(None)
    assert call(e, "_GetOtherPerFile", loc, False) is e
    assert call(e, "_GetOtherPerFile", new_loc(), False) is None


def test_discard_scanned_scopes_marks_dependants(cache):
    loc, dep = new_loc(), new_loc()
    e = entry(cache, loc)
    cross = cache._fCrossFileData
    k = key(loc, "C")
    d = key(dep, "D")
    for kk, seen in ((k, None), (d, {(loc, "C"): 5.0})):
        probe.cross_call(cross, "AddInfoKey", (kk,))
        r = record(kk)
        r.scope_seen_dict = seen
        probe.cross_call(cross, "UpdateExistingSourceInfo", (kk, r))
    call(e, "DiscardInfoForScannedScopes", ["C"], True)
    assert cross._fAllInfoKeys == {d} and cross._fAllNeedsScanInfoKeys == {d}


def test_move_into_memory_keeps_records_live_with_their_scopes_seen(cache):
    loc, dep, moved = new_loc(), new_loc(), new_loc()
    e = entry(cache, loc, 5.0)
    entry(cache, dep, 3.0)
    entry(cache, moved, 3.0)
    store, cross = cache._fSerializedStore, cache._fCrossFileData
    keys = [key(loc, s) for s in ("A", "B", "C")]
    for k in keys:
        r = record(k, {"x": b"1"})
        r.scope_seen_dict = {(moved if k.for_scope == "B" else dep, "f"): 3.0}
        e.StoreScopeRecord(r)
    stale = record(key(loc, "Z"), mtime=4.0)
    store.StoreSerializedRecord(cache.fInfoSerializer.SerializedRecordForInfo(stale))
    probe.set_entry(cache._fPerFileDict[moved], "disk_mtime", 3.5)  # B's source changed
    changed = set()
    call(e, "UpdateDiskMtime", changed, -1.0)
    assert changed == set() and not e.clear_db and e.all_db_scope_names is sr.kEmptyFrozenset
    assert store.GetScopesForLoc(loc, True) == set() and cross._fAllInfoKeys == set(keys)
    assert cross._fAllNeedsScanInfoKeys == {keys[1]}
    rebuilt = probe.cross_call(cross, "LookupExistingSourceInfo", (keys[0],))
    assert rebuilt.disk_mtime == -1.0 and rebuilt.scope_seen_dict == {(dep, "f"): 3.0}
    assert probe.cross_call(cross, "LookupExistingSourceInfo", (keys[1],)) is None
    # The rebuilt records still depend on what they were computed from.
    assert probe.cross_call(cross, "GetDependentScanKeys", (dep, {"f"})) == {keys[0], keys[2]}
    call(e, "UpdateDiskMtime", changed, -1.0)
    assert changed == set()


def test_a_new_time_on_disk_drops_everything(cache):
    loc, dep = new_loc(), new_loc()
    e = entry(cache, loc, 5.0)
    cross = cache._fCrossFileData
    k = key(loc, "A")
    d = key(dep, "D", scan=":s", scanned_loc=dep, scanned_scope="D", primary=False)
    probe.cross_call(cross, "AddInfoKey", (k,))
    probe.cross_call(cross, "UpdateExistingSourceInfo", (k, record(k, mtime=-1.0)))
    probe.cross_call(cross, "AddInfoKey", (d,))
    r = record(d)
    r.scope_seen_dict = {(loc, "A"): 5.0}
    probe.cross_call(cross, "UpdateExistingSourceInfo", (d, r))
    e.StoreScopeRecord(record(key(loc, "B")))
    e.SetScansDone(":p")
    changed = set()
    call(e, "UpdateDiskMtime", changed, 8.0)
    assert changed == {k, d} and d in cross._fAllNeedsScanInfoKeys
    assert cross._fAllInfoKeys == {d} and cache._fSerializedStore.GetScopesForLoc(loc, True) == set()
    assert e.clear_db and e.fScansDone == "" and e.disk_mtime == 8.0
