"""The store's database reads and writes, with a record cache written in
Python on the interface and the recording database, then on an SQLite file
across a reopen."""
import pytest

pytestmark = pytest.mark.native

import duvadera.scoperecord as sr
import scoperecord_probe as probe
import singleton
from conftest import RecordCache, key, new_loc, record
from duvadera import analysisdb
from tarvutils import reflect


def srec(k, data=b"d", to_write=True, mtime=5.0):
    return sr._SerializedRecord(k, data, b"", b"", None, False, to_write, mtime)


def db_calls(db, name):
    return [c for c in db.calls if c[0] == name]


@pytest.fixture
def store(cache):
    return cache._fSerializedStore


def entry_of(cache, loc, **fields):
    e = cache._GetPerFile(loc, True)
    for name, value in fields.items():
        probe.set_entry(e, name, value)
    return e


# -- writing ----------------------------------------------------------------------

def test_a_file_to_clear_is_cleared_first_and_saved_by_the_next_write(store, cache, recording_db):
    loc = new_loc()
    e = entry_of(cache, loc, clear_db=True, fScansDone=":p")
    store.StoreSerializedRecord(srec(key(loc, "")))
    recording_db.results["ClearInfoForFiles"] = False
    store.WriteOneFileToDatabase(e)
    store.WriteOneFileToDatabase(e)
    assert [c[0] for c in recording_db.calls] == ["ReadScopeNames", "ClearInfoForFiles",
                                                  "ClearInfoForFiles"]
    assert e.clear_db and store.GetToWriteCount(loc) == 1
    del recording_db.results["ClearInfoForFiles"]
    probe.set_entry(e, "fScansDoneNeedsToBeWritten", False)
    store.WriteOneFileToDatabase(e)
    assert not e.clear_db and e.all_db_scope_names is sr.kEmptyFrozenset
    assert e.fScansDoneNeedsToBeWritten  # scans done is not empty
    assert db_calls(recording_db, "SaveDataForFile") == []
    store.WriteOneFileToDatabase(e)
    (save,) = db_calls(recording_db, "SaveDataForFile")
    assert save[1] == loc and len(save[2]) == 1 and save[3:] == (":p", 5.0)
    assert store.GetToWriteCount() == 0 and e.all_db_scope_names == {""}
    assert not e.fScansDoneNeedsToBeWritten


def test_writes_with_nothing_waiting(store, cache, recording_db):
    loc = new_loc()
    e = entry_of(cache, loc)
    store.WriteOneFileToDatabase(e)  # scans done still to be written
    assert db_calls(recording_db, "SaveDataForFile") == [("SaveDataForFile", loc, [], "", 5.0)]
    n = len(recording_db.calls)
    store.WriteOneFileToDatabase(e)
    assert len(recording_db.calls) == n


def test_a_failed_save_keeps_everything_waiting(store, cache, recording_db):
    loc = new_loc()
    e = entry_of(cache, loc)
    r = srec(key(loc, "A", scan=":s", scanned_loc=loc, scanned_scope="A"))
    store.StoreSerializedRecord(r)
    recording_db.results["SaveDataForFile"] = False
    store.WriteOneFileToDatabase(e)
    assert r.to_write and store.GetToWriteCount() == 1 and e.fScansDoneNeedsToBeWritten
    del recording_db.results["SaveDataForFile"]
    store.WriteOneFileToDatabase(e)
    assert not r.to_write and store.GetToWriteCount() == 0
    assert e.all_db_scope_names == set()  # not a primary record


def test_a_written_set_aside_record_leaves_memory(store, cache):
    loc = new_loc()
    e = entry_of(cache, loc)
    store.StoreSerializedRecord(srec(key(loc, "A")))
    store.Trim(1)
    store.WriteOneFileToDatabase(e)
    assert store.GetScopesForLoc(loc, True) == set()


# -- choosing what a read fetches --------------------------------------------------

@pytest.mark.parametrize("n_scopes, live_groups, whole", [(49, 1951, True), (49, 1952, False),
                                                          (50, 0, False)])
def test_whole_file_reads(store, cache, recording_db, n_scopes, live_groups, whole):
    other, loc = new_loc(), new_loc()
    for i in range(live_groups):
        store.StoreSerializedRecord(srec(key(other, "g%d" % i), to_write=False))
    e = entry_of(cache, loc, all_db_scope_names={"s%d" % i for i in range(n_scopes - 1)} | {""})
    recording_db.results["ReadScopeDataRecords"] = []
    store.ReadRecordsFromDb(e, ["s1"])
    (read,) = db_calls(recording_db, "ReadScopeDataRecords")
    assert read[3] == (["*"] if whole else ["s1", ""])


def test_one_scope_reads(store, cache, recording_db):
    loc = new_loc()
    e = entry_of(cache, loc, all_db_scope_names={"", "A", "B", "C"})
    store.StoreSerializedRecord(srec(key(loc, "C"), to_write=False))
    name = "_CSerializedRecordStore__GetScopeNamesToReadFromDb"
    assert getattr(store, name)(e, "A") == ["A", ""]
    assert getattr(store, name)(e, "") == [""]
    assert getattr(store, name)(e, "Z") == []
    store.StoreSerializedRecord(srec(key(loc, ""), to_write=False))
    assert getattr(store, name)(e, "A") == ["A"]
    probe.set_entry(e, "all_db_scope_names", sr.kEmptyFrozenset)
    assert getattr(store, name)(e, "A") == []
    n = len(recording_db.calls)
    store.ReadRecordsFromDb(e, ["A"])
    store.ReadUnreadRecordsFromDb(loc)
    assert len(recording_db.calls) == n


def test_read_keeps_scopes_that_were_in_memory(store, cache, recording_db):
    loc = new_loc()
    e = entry_of(cache, loc, all_db_scope_names={"", "A"})
    live = srec(key(loc, ""), data=b"live", to_write=False)
    store.StoreSerializedRecord(live)
    rows = [(loc, "", ":s", loc, "", None, b"", b"", b"db", -1),
            (loc, "A", ":p", loc, "A", None, b"", b"", b"a1", -1),
            (loc, "A", ":s", loc, "A", None, b"", b"", b"a2", -1)]
    recording_db.results["ReadScopeDataRecords"] = rows
    store.ReadRecordsFromDb(e, ["A", ""])
    assert [r.serialized_data for r in store.GetRecordsForScope(loc, "")] == [b"live"]
    assert sorted(r.serialized_data for r in store.GetRecordsForScope(loc, "A")) == [b"a1", b"a2"]
    n = len(recording_db.calls)
    store.ReadUnreadRecordsFromDb(loc)
    assert len(recording_db.calls) == n


def test_set_aside_waiting_records_come_back_and_win(store, cache, recording_db):
    loc = new_loc()
    e = entry_of(cache, loc, all_db_scope_names={"", "A"})
    k = key(loc, "A")
    store.StoreSerializedRecord(srec(k, data=b"mine"))
    store.StoreSerializedRecord(srec(key(loc, ""), to_write=False))
    store.Trim(1)
    assert store.GetDatabaseReadNeeded(loc, "A")
    recording_db.results["ReadScopeDataRecords"] = [
        (loc, "A", ":p", loc, "A", None, b"", b"", b"db", -1)]
    store.ReadRecordsFromDb(e, ["A"])
    assert [r.serialized_data for r in store.GetRecordsForScope(loc, "A")] == [b"mine"]
    # The database record of a key that waits was not stored: the write is not lost.
    assert store.GetToWriteCount(loc) == 1 and store.LookupSerializedRecord(k).to_write


def test_a_whole_file_read_puts_back_every_set_aside_scope(store, cache, recording_db):
    loc = new_loc()
    e = entry_of(cache, loc, all_db_scope_names={"", "A", "B"})
    store.StoreSerializedRecord(srec(key(loc, "A"), data=b"a"))
    store.StoreSerializedRecord(srec(key(loc, "B"), data=b"b"))
    store.Trim(1)
    recording_db.results["ReadScopeDataRecords"] = []
    store.ReadRecordsFromDb(e, ["A"])
    assert db_calls(recording_db, "ReadScopeDataRecords")[0][3] == ["*"]
    assert store.GetScopesForLoc(loc) == {"A", "B"}
    assert store._fTrimmedToWriteRecordsForScope.Length() == 0 and store.GetToWriteCount() == 2


def test_a_set_aside_record_never_replaces_a_newer_live_one(store, cache, recording_db):
    loc = new_loc()
    e = entry_of(cache, loc, all_db_scope_names={"", "A"})
    k = key(loc, "A")
    store.StoreSerializedRecord(srec(k, data=b"old"))
    store.Trim(1)
    store.StoreSerializedRecord(srec(k, data=b"new"))
    recording_db.results["ReadScopeDataRecords"] = []
    store.ReadRecordsFromDb(e, ["A", ""])
    assert store.LookupSerializedRecord(k).serialized_data == b"new"
    assert store._fToWriteByLoc[loc][k].serialized_data == b"new"


@pytest.mark.parametrize("rows, error, match", [
    (None, TypeError, "not iterable"),
    ((), TypeError, "Expected list"),
    (["row"], TypeError, "Expected tuple"),
])
def test_bad_database_results(store, cache, recording_db, rows, error, match):
    loc = new_loc()
    e = entry_of(cache, loc, all_db_scope_names={""})
    recording_db.results["ReadScopeDataRecords"] = rows
    with pytest.raises(error, match=match):
        store.ReadRecordsFromDb(e, [""])


def test_bad_arguments(store, cache):
    loc = new_loc()
    e = entry_of(cache, loc, all_db_scope_names={""})
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'loc'"):
        store.WriteOneFileToDatabase(None)
    with pytest.raises(TypeError, match="Argument 'per_file'"):
        store.WriteOneFileToDatabase("entry")
    with pytest.raises(TypeError):
        store.ReadRecordsFromDb(e, None)
    with pytest.raises(TypeError, match="Argument 'scope_name_list'"):
        store.ReadRecordsFromDb(e, ("",))
    cache._GetPerFile = lambda loc, create: "junk"
    with pytest.raises(TypeError, match="Cannot convert"):
        store._GetPerFile(loc, True)


def test_the_self_check_reports_instead_of_raising(store, cache, recording_db, monkeypatch):
    loc = new_loc()
    e = entry_of(cache, loc, all_db_scope_names={"never-written"})
    monkeypatch.setattr(sr, "kVerifyScopesWritten", True)
    reflect.gReported.clear()
    store.StoreSerializedRecord(srec(key(loc, "")))
    store.WriteOneFileToDatabase(e)
    assert reflect.gReported and "Scope name mismatch for" in str(reflect.gReported[0])
    assert store.GetToWriteCount() == 0  # the write went on


# -- on an SQLite file, across a reopen -----------------------------------------------

def test_records_survive_a_reopen(tmp_path):
    path = str(tmp_path / "analysis.db")
    loc, dep = new_loc(), new_loc()
    db = analysisdb.CAnalysisDb(path)
    cache = RecordCache(db)
    singleton.GetSingletons().fAnalysisMgr = cache._fAnaMgr
    cache.mtimes[loc] = 12.5
    records = []
    for scope, scan in (("", ":p"), ("C", ":p"), ("C", ":s")):
        r = record(key(loc, scope, scan=scan), {"x": b":cX", "os": b":pos", "q'%*\0": b"v.w"},
                   mtime=12.5, _domains={"x": b"a;b"})
        r.scope_seen_dict = {(dep, "f"): 3.0, (loc, scope): 12.5}
        records.append(r)
        cache.store_scan(r)
    e = cache._GetPerFile(loc, False)
    probe.set_entry(e, "fScansDone", ":p,:s")
    cache._fSerializedStore.WriteOneFileToDatabase(e)
    db.destroy()

    db2 = analysisdb.CAnalysisDb(path)
    fresh = RecordCache(db2)
    fresh.mtimes[loc] = 12.5
    singleton.GetSingletons().fAnalysisMgr = fresh._fAnaMgr
    entry = fresh._GetPerFile(loc, True)
    assert entry.all_db_scope_names == {"", "C"}
    fresh._fSerializedStore.ReadUnreadRecordsFromDb(loc)
    got = {(r.key.for_scope, r.key.scan_name): r for r in fresh._fSerializedStore.GetRecordsForLoc(loc)}
    assert set(got) == {("", ":p"), ("C", ":p"), ("C", ":s")}
    for r in records:
        s = got[(r.for_scope, r.key.scan_name)]
        assert s.key == r.key and s.scopes_seen == {(dep, "*"): 3.0, (loc, "*"): 12.5}
        back = probe.read_scope_record(fresh.fInfoSerializer, s.key, 12.5, False, s.serialized_data)
        assert back.IsEquivalent(r) == 0 and back._domains == {"x": b"a;b"}
    assert db2.GetScansDone({loc: 12.5}) == {loc: ":p,:s"}
    db2.destroy()


def test_a_stored_name_that_is_not_utf8_reads_as_no_record(tmp_path, managers):
    """A blob in an SQLite file whose name is not UTF-8 gives no record
    through the record cache's lookup, while its neighbour reads back."""
    import oracle
    from duvadera.manager import CAnalysisFactory, CAnalysisManager
    path, loc = str(tmp_path / "a.db"), new_loc()
    db = analysisdb.CAnalysisDb(path)
    blobs = {"": oracle.record_blob(b"", {"a": b":cA"}), "C": oracle.record_blob(b"", {b"n\xff": b":cB"})}
    db.SaveDataForFile(loc, [(loc, scope, ":p", loc, scope, None, b"", b"", blob, -1)
                             for scope, blob in blobs.items()], ":p", 5.0)
    db.destroy()
    factory = CAnalysisFactory()
    ana_mgr = CAnalysisManager(factory)
    ana_mgr.fAnalysisDb = analysisdb.CAnalysisDb(path)
    managers.fAnalysisMgr = ana_mgr
    c = sr.CInfoCacheImpl(ana_mgr, None)
    ana_mgr.fInfoCache = c
    c.SetScanNames([":p", ":s"])
    try:
        assert c.GetScopeRecord(loc, "").GetInfoBytes("a") == b":cA"
        assert c.GetScopeRecord(loc, "C") is None
    finally:
        c.destroy()
        ana_mgr.fAnalysisDb.destroy()
        factory.destroy()

