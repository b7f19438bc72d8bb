"""Serialized records, the usage-ordered index, and the serialized-record
store with its trimming and idle discard of emptied locations."""
import pytest

pytestmark = pytest.mark.native

import duvadera.scoperecord as sr
from conftest import assertion_check, key, new_loc, record
from guiutils import tgtk


def srec(k, data=b"d", incomplete=False, to_write=True, mtime=5.0, seen=None):
    return sr._SerializedRecord(k, data, b"", b"", seen, incomplete, to_write, mtime)


# -- serialized records ---------------------------------------------------------

def test_serialized_record_equivalence():
    loc = new_loc()
    k = key(loc, "")
    a = srec(k)
    assert a.IsEquivalent(None) == 1
    assert a.IsEquivalent(srec(key(loc, ""), data=b"d", incomplete=True)) == 2
    other = sr._SerializedRecord(key(loc, ""), b"d", b":cX", b":py", {(loc, ""): 1.0}, False,
                                 False, 9.0)
    assert a.IsEquivalent(other) == 0
    assert a.IsEquivalent(srec(k, data=b"e")) == 1
    assert a.IsEquivalent(srec(key(loc, "C"))) == 1
    assert srec(k, data=None).IsEquivalent(srec(k, data=None)) == 0
    assert srec(k, data=None).IsEquivalent(srec(k, data=b"")) == 1
    with pytest.raises(TypeError):
        a.IsEquivalent("x")


@pytest.mark.parametrize("mtime, seen, transient", [
    (0.0, None, True), (1.0, None, True), (1.5, None, False), (1.5, {}, False),
    (1.5, {"a": -1.0}, True), (1.5, {"a": 2.0}, False),
])
def test_serialized_record_transience(mtime, seen, transient):
    assert srec(key(new_loc(), ""), mtime=mtime, seen=seen).IsTransient() is transient


def test_serialized_record_construction():
    r = sr._SerializedRecord(None, None, None, None, None, 0, 1, 2)
    assert (r.key, r.to_write, r.disk_mtime) == (None, True, 2.0)
    empty = sr._CSerializedRecord()
    assert (empty.key, empty.incomplete, empty.disk_mtime) == (None, False, 0.0)
    with pytest.raises(TypeError, match="Expected bytes, got str"):
        sr._SerializedRecord(None, "s", None, None, None, 0, 0, 1.0)
    with pytest.raises(TypeError, match="Cannot convert"):
        sr._SerializedRecord("k", None, None, None, None, 0, 0, 1.0)
    with pytest.raises(TypeError, match="Expected dict"):
        sr._SerializedRecord(None, None, None, None, [], 0, 0, 1.0)
    with pytest.raises(TypeError):
        sr._SerializedRecord(None, None, None, None, None, 0, 0, "t")
    with pytest.raises(TypeError):
        sr._SerializedRecord(None, None, None, None, None, 0, 0)
    with pytest.raises(TypeError):
        srec(key(new_loc(), ""), seen={"a": object()}).IsTransient()


# -- the usage-ordered index ------------------------------------------------------

class Index(sr._CKeyedUsageDictByLocScope):
    pass


@pytest.fixture
def ix():
    index = Index()
    index.events = []
    for name in ("loc-added", "loc-removed"):
        index.connect(name, lambda o, loc, name=name: index.events.append((name, loc)))
    return index


def test_groups_enter_least_recent_and_move_only_on_reads(ix):
    loc = new_loc()
    ka, kb = key(loc, "A"), key(loc, "B")
    ix.SetValue(ka, 1)
    ix.SetValue(kb, 2)
    ix.GetValueForKey(ka, False)
    ix.GetValueCount(loc, "A")
    assert ix.PopLastItem() == ((loc, "B"), {kb: 2})
    ix.SetValue(kb, 2)
    ix.GetValueDictForScope(loc, "B")
    assert ix.PopLastItem()[0] == (loc, "A")
    ix.SetValue(ka, 1)
    assert ix.GetValueForKey(key(loc, "A", scan=":x")) is None  # still a read of group A
    assert ix.PopLastItem()[0] == (loc, "B")


def test_counts_and_signals(ix):
    loc = new_loc()
    k1, k2 = key(loc, "A"), key(loc, "A", scan=":s")
    assert ix.SetValue(k1, 1) is None and ix.SetValue(k2, 2) is None
    assert ix.SetValue(k1, 3) == 1
    assert (ix.Length(), ix.GetValueCount(loc, "A"), ix.GetScopeDictForLoc(loc)) == (1, 2, {"A": 2})
    assert ix.events == [("loc-added", loc)]
    assert ix.DiscardValueForKey(key(loc, "A", scan=":z")) is None
    assert ix.GetValueCount(loc) == 2
    ix.DiscardValueForKey(k1)
    assert ix.DiscardValueForKey(k2) == 2
    assert ix.events == [("loc-added", loc), ("loc-removed", loc)] and ix.Length() == 0
    ix.SetValue(k1, 1)
    assert ix.events[-1] == ("loc-added", loc)
    scopes = ix.GetScopesForLoc(loc)
    scopes.add("X")
    assert ix.GetScopesForLoc(loc) == {"A"} and ix.GetValueDictForScope(loc, "A") == {k1: 1}
    assert ix.PopValueDictForScope(loc, "A") == {k1: 1}
    assert ix.GetScopeDictForLoc(loc) is None and ix.events[-1] == ("loc-added", loc)


def test_remove_values_for_loc_and_clear(ix):
    a, b = new_loc(), new_loc()
    ix.SetValue(key(a, "A"), 1)
    ix.SetValue(key(a, "B"), 2)
    ix.SetValue(key(b, "A"), 3)
    ix.RemoveValuesForLoc(new_loc())
    ix.RemoveValuesForLoc(a)
    assert ix.events.count(("loc-removed", a)) == 1 and ix.Length() == 1
    ix.Clear()
    assert ix.Length() == 0 and ix.GetScopeDictForLoc(b) is None
    assert ("loc-removed", b) not in ix.events
    with pytest.raises(TypeError, match="not subscriptable"):
        ix.PopLastItem()
    with assertion_check():
        ix.SetValue(key(a, "A"), None)
    with pytest.raises(AttributeError):
        ix.DiscardValueForKey(None)
    with pytest.raises(TypeError):
        ix.DiscardValueForKey("key")


def test_set_in_loc_scope_keyed_dict_on_any_mapping():
    class Plain(dict):
        def get(self, k, default=None, move_to_first=True):
            return dict.get(self, k, default)

        def Set(self, k, v, first=True):
            self[k] = v

    d = Plain()
    k = key(new_loc(), "A")
    assert sr._SetInLocScopeKeyedDict(d, k, 1) is None
    assert sr._SetInLocScopeKeyedDict(d, k, 2) == 1
    assert sr._SetInLocScopeKeyedDict(d, k, None) == 2 and d == {}


# -- the store --------------------------------------------------------------------

@pytest.fixture
def store(cache):
    return cache._fSerializedStore


def test_store_results_and_pending_counts(store, cache):
    loc = new_loc()
    k = key(loc, "A")
    assert store.StoreSerializedRecord(srec(k)) == 1
    assert store.StoreSerializedRecord(srec(key(loc, "A"))) == 0
    assert store.StoreSerializedRecord(srec(k, incomplete=True)) == 2
    assert store.GetToWriteCount(loc) == 1 == store.GetToWriteCount()
    newest = srec(k, data=b"new")
    store.StoreSerializedRecord(newest)
    assert store._fToWriteByLoc[loc][k] is newest and store.GetToWriteCount() == 1
    store.StoreSerializedRecord(srec(k, to_write=False))
    assert store.GetToWriteCount(loc) == 0 and loc not in store._fToWriteByLoc
    assert store.GetToWriteCount(new_loc()) == 0
    with assertion_check():
        store.StoreSerializedRecord(None)
    with pytest.raises(TypeError):
        store.StoreSerializedRecord("record")


@pytest.mark.parametrize("change, written_again", [
    ({}, False),
    ({"seen": "the same files, other scopes"}, False),
    ({"data": b"other"}, True),
    ({"incomplete": True}, True),
    ({"mtime": 6.0}, True),
    ({"seen": "another file time"}, True),
    ({"seen": "another file"}, True),
], ids=["same", "same-files", "content", "incomplete", "file-time", "seen-time", "seen-file"])
def test_a_rescan_that_gives_back_the_stored_record_is_not_written_again(store, change,
                                                                         written_again):
    loc, other = new_loc(), new_loc()
    k = key(loc, "A:")
    stored = srec(k, to_write=False, seen={(loc, "*"): 5.0, (other, "*"): 3.0})
    store.StoreSerializedRecord(stored)
    seen = {
        None: {(loc, "A"): 5.0, (other, "B"): 3.0, (other, "C"): 3.0},
        "the same files, other scopes": {(loc, "A.f"): 5.0, (other, "B"): 3.0},
        "another file time": {(loc, "A"): 5.0, (other, "B"): 4.0},
        "another file": {(loc, "A"): 5.0, (other, "B"): 3.0, (new_loc(), ""): 3.0},
    }[change.pop("seen", None)]
    again = srec(key(loc, "A:"), seen=seen, **change)
    # The change code is the record's content as before: times are not content.
    assert store.StoreSerializedRecord(again) == (1 if "data" in change
                                                  else 2 if "incomplete" in change else 0)
    assert store.GetToWriteCount(loc) == int(written_again)
    assert store.LookupSerializedRecord(k) is (again if written_again else stored)
    # A record still waiting to be written is replaced as before.
    newest = srec(key(loc, "A:"), seen=seen, **change)
    store.StoreSerializedRecord(newest)
    assert store.GetToWriteCount(loc) == int(written_again)
    assert store.LookupSerializedRecord(k) is (newest if written_again else stored)


def test_a_rescan_is_compared_with_its_redo_sources_as_stored(store, cache):
    """The database keeps a record's redo sources among its scopes seen; a
    rescan that gives back the same record is not written again, and one
    made from a newer third file is."""
    loc, third = new_loc(), new_loc("third")
    k = key(loc, "A:")
    r = record(k, {"A": b":cA"}, mtime=5.0)
    r.scope_seen_dict = {(loc, "A"): 5.0}
    r.redo_sources = {(third, "C"): 3.0}
    ser = cache.fInfoSerializer
    back = ser.SerializedRecordForDatabaseTuple(ser.DatabaseRecordForInfo(r)[:9], 5.0)
    assert (back.scopes_seen, back.redo_sources) == ({(loc, "A"): 5.0, (third, "C"): 3.0}, None)
    store.StoreSerializedRecord(back)
    assert store.StoreSerializedRecord(ser.SerializedRecordForInfo(r)) == 0
    assert store.GetToWriteCount(loc) == 0 and store.LookupSerializedRecord(k) is back
    r.redo_sources = {(third, "C"): 4.0}
    newer = ser.SerializedRecordForInfo(r)
    store.StoreSerializedRecord(newer)
    assert store.GetToWriteCount(loc) == 1 and store.LookupSerializedRecord(k) is newer
    r.redo_sources = {(third, "C"): -1.0}  # read from an unsaved buffer
    assert ser.SerializedRecordForInfo(r).IsTransient()


def test_set_aside_records(store):
    loc = new_loc()
    pending, written, transient = key(loc, "A"), key(loc, "B"), key(loc, "C")
    store.StoreSerializedRecord(srec(pending))
    store.StoreSerializedRecord(srec(written, to_write=False))
    store.StoreSerializedRecord(srec(transient, mtime=-1.0))
    store.Trim(1)
    assert store._fRecordsByForScope.Length() == 0
    assert store.LookupSerializedRecord(pending) is None
    assert store.LookupSerializedRecord(pending, include_trimmed=True).key is pending
    assert store.LookupSerializedRecord(written, include_trimmed=True) is None
    assert store.GetToWriteCount() == 2  # set aside, still pending
    assert store.GetScopesForLoc(loc) == set() and store.GetScopesForLoc(loc, True) == {"A", "C"}
    store.StoreSerializedRecord(srec(pending, data=b"live"))
    assert [r.serialized_data for r in store.GetRecordsForScope(loc, "A", False)] == [b"live", b"d"]
    assert store.GetRecordCountForScope(loc, "A", False) == 2
    assert len(store.GetRecordsForLoc(loc, False)) == 2 and len(store.GetRecordsForLoc(loc)) == 3
    assert store.LookupSerializedRecord(pending, include_trimmed=True).serialized_data == b"live"
    assert store.RemoveRecordForKey(transient) is False
    assert store.GetScopesForLoc(loc, True) == {"A"} and store.GetToWriteCount() == 1
    store.RemoveRecordsForLoc(loc)
    assert store.GetToWriteCount() == 0 and store.GetScopesForLoc(loc, True) == set()
    store.RemoveRecordsForLoc(new_loc())


def test_trim_limits_and_order(store):
    # A count given trims every location alike, the least recently used first.
    loc = new_loc()
    for i in range(1999):
        store.StoreSerializedRecord(srec(key(loc, "s%d" % i), to_write=False))
    store.Trim(2000)
    assert store._fRecordsByForScope.Length() == 1999
    store.StoreSerializedRecord(srec(key(loc, "last"), to_write=False))
    store.GetRecordsForScope(loc, "s0")  # read: the most recently used
    store.Trim(2000)
    assert store._fRecordsByForScope.Length() == 1500
    assert store.GetScopesForLoc(loc) >= {"s0"} and "last" not in store.GetScopesForLoc(loc)
    empty = sr._CSerializedRecordStore(None, 10, 5)
    empty.Trim(0)


def test_default_trim_keeps_the_largest_file_whole(store):
    # The default limit (2000) leaves room for the file with the most scopes:
    # a file larger than the limit evicting its own records while its scans
    # read them made its analysis grow with the square of its size.
    big = new_loc()
    for i in range(3000):
        store.StoreSerializedRecord(srec(key(big, "b%d" % i), to_write=False))
    store.Trim()
    assert store._fRecordsByForScope.Length() == 3000
    others = [new_loc() for _ in range(1999)]
    for loc in others:
        store.StoreSerializedRecord(srec(key(loc, "o"), to_write=False))
    store.Trim()
    assert store._fRecordsByForScope.Length() == 4999
    store.StoreSerializedRecord(srec(key(others[0], "p"), to_write=False))
    # Stored first and never read, the large file's groups are the least
    # recently used; the others are trimmed instead, to 1500 beside it.
    store.Trim()
    assert len(store.GetScopesForLoc(big)) == 3000
    assert store._fRecordsByForScope.Length() == 4500


def test_read_needed(store, cache):
    from scoperecord_probe import set_entry
    loc = new_loc()
    entry = cache._GetPerFile(loc, True)
    set_entry(entry, "all_db_scope_names", {"A", "B"})
    assert store.GetDatabaseReadNeeded(loc, "A")  # nothing live
    assert not store.GetDatabaseReadNeeded(loc, "Z")  # not in the database
    store.StoreSerializedRecord(srec(key(loc, "A"), to_write=False))
    assert not store.GetDatabaseReadNeeded(loc, "A") and store.GetDatabaseReadNeeded(loc, "B")
    store.StoreSerializedRecord(srec(key(loc, "Z")))
    store.Trim(1)
    assert store.GetDatabaseReadNeeded(loc, "Z")  # pending and set aside


def test_idle_discard_of_emptied_locations(store, cache, recording_db):
    locs = [new_loc() for _ in range(3)]
    for loc in locs:
        cache._GetPerFile(loc, True)
        store.StoreSerializedRecord(srec(key(loc, ""), to_write=False))
    keep = locs[0]
    store.Trim(1)
    assert store._fMaybeDiscardLocs == set(locs) and len(tgtk.pending_idles()) == 1
    store.StoreSerializedRecord(srec(key(keep, ""), to_write=False))
    tgtk.run_idle()
    assert set(cache.discard_calls) == set(locs) and set(cache._fPerFileDict) == {keep}
    saved = [c[1] for c in recording_db.calls if c[0] == "SaveDataForFile"]
    assert set(saved) == set(locs)  # each file is written before it is discarded
    assert store._fScheduledIdleToMaybeDiscardLocs is None
    store.RemoveRecordForKey(key(keep, ""))
    assert len(tgtk.pending_idles()) == 1
    store.Clear()
    assert tgtk.pending_idles() == [] and store._fMaybeDiscardLocs == set()


def test_store_constructor_checks(cache):
    with pytest.raises(TypeError, match="Cannot convert"):
        sr._CSerializedRecordStore("cache", 1, 1)
    with pytest.raises(TypeError):
        sr._CSerializedRecordStore(None, "1", 1)
    with pytest.raises(TypeError, match="takes exactly 3"):
        sr._CSerializedRecordStore(None, 1)
    s = sr._CSerializedRecordStore(cache, 7, 3)
    assert (s.fMaxRecordCount, s.fMaxForAllScopeRead, s._fInfoCache) == (7, 3, cache)
    assert sr._CSerializedRecordStore.kSignals == ["loc-added", "loc-removed"]
