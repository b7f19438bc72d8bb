"""Pickling: the layouts and checksums of the pickled classes, and restores
that check what they restore."""
import pickle

import pytest

import duvadera.scoperecord as sr
from conftest import key, new_loc, record

pytestmark = pytest.mark.native  # restores write native fields: rerun under the sanitizers


def test_serialized_records_round_trip():
    loc = new_loc()
    r = sr._SerializedRecord(key(loc, "C"), b"blob", b":cC", b":pos", {(loc, "C"): 2.0}, True,
                             True, 7.0)
    back = pickle.loads(pickle.dumps(r))
    for field in ("serialized_data", "class_ibytes", "import_ibytes", "scopes_seen", "incomplete",
                  "to_write", "disk_mtime"):
        assert getattr(back, field) == getattr(r, field)
    # Locations pickle as new objects, so the key is equal field by field only.
    assert [getattr(back.key, f) for f in ("for_loc", "for_scope", "scan_name", "scanned_loc",
                                           "scanned_scope")] == [loc, "C", ":p", loc, "C"]
    fn, (cls, checksum, state) = r.__reduce__()
    assert checksum == 0x84104a6 and state[0] == b":cC" and state[4] is r.key


@pytest.mark.parametrize("make, checksums, names", [
    (lambda: sr._CSerializedRecord(), (0x84104a6, 0xccf9d3f, 0x661d2f4),
     "class_ibytes, disk_mtime, import_ibytes, incomplete, key, scopes_seen, serialized_data, "
     "to_write"),
    (lambda: sr.CScopeRecordSerializer(), (0x6a7e136, 0x9c9c142, 0x1215b7d),
     "fEncodedReader, fTokens, fWriteBuffer"),
    (lambda: sr._CKeyedUsageDictByLocScope(), (0x478828d, 0x0ad2c00, 0x918f4c0),
     "_CDisposable__fAlwaysDestroyOnMainThread, _CDisposable__fDestroyed, "
     "_CDisposable__fSignalCatchers, _fScopesForLoc, _fRecencyDict"),
    (lambda: sr._CSerializedRecordStore(None, 3, 4), (0x432fe26, 0x542f00e, 0x1602430),
     "_CDisposable__fAlwaysDestroyOnMainThread, _CDisposable__fDestroyed, "
     "_CDisposable__fSignalCatchers, _fInfoCache, _fMaybeDiscardLocs, _fRecordsByForScope, "
     "_fScheduledIdleToMaybeDiscardLocs, _fToWriteByLoc, _fToWriteRecordCount, "
     "_fTrimmedToWriteRecordsForScope, _fTrimmedTransientRecordsForScope, fMaxForAllScopeRead, "
     "fMaxRecordCount"),
])
def test_checksums_and_incompatible_states(make, checksums, names):
    obj = make()
    fn, (cls, checksum, state) = obj.__reduce__()
    assert checksum == checksums[0] and len(state) >= len(names.split(", "))
    for accepted in checksums:
        assert type(fn(cls, accepted, None)) is cls
    message = "Incompatible checksums (0x%x vs (0x%x, 0x%x, 0x%x) = (%s))" % (
        (0xdead,) + checksums + (names,))
    with pytest.raises(pickle.PickleError) as info:
        fn(cls, 0xdead, state)
    assert str(info.value) == message


def test_restores_are_type_checked():
    index = sr._CKeyedUsageDictByLocScope()
    fn, (cls, checksum, state) = index.__reduce__()
    restored = fn(cls, checksum, state)
    assert restored._fRecencyDict is index._fRecencyDict
    bad = list(state)
    bad[4] = {"not": "a recency dictionary"}
    with pytest.raises(TypeError, match="Cannot convert"):
        fn(cls, checksum, tuple(bad))
    with pytest.raises(ValueError):
        fn(cls, checksum, state[:2])
    store = sr._CSerializedRecordStore(None, 3, 4)
    fn, (cls, checksum, state) = store.__reduce__()
    assert state[-2:] == (4, 3)
    bad = list(state)
    bad[3] = "not a cache"
    with pytest.raises(TypeError, match="Cannot convert"):
        fn(cls, checksum, tuple(bad))
    with pytest.raises(TypeError):
        fn(dict, checksum, state)
    rfn, (rcls, rsum, rstate) = sr._SerializedRecord(None, None, None, None, None, 0, 0, 1.0).__reduce__()
    bad = list(rstate)
    bad[0] = "text"
    with pytest.raises(TypeError):
        rfn(rcls, rsum, tuple(bad))


# The record cache and its parts: states of every field in name order (the
# disposable base's first), in the set-state form, as they reach one another.
def _sha_checksums(names):
    import hashlib
    text = " ".join(names).encode()
    return tuple(int(getattr(hashlib, algo)(text).hexdigest()[:7], 16)
                 for algo in ("sha256", "sha1", "md5"))


DISPOSABLE = ["_CDisposable__fAlwaysDestroyOnMainThread", "_CDisposable__fDestroyed",
              "_CDisposable__fSignalCatchers"]
CACHE_LAYOUTS = {
    "CInfoCacheImpl": DISPOSABLE + [
        "_CInfoCacheImpl__fIdleCallbackTag", "_CInfoCacheImpl__fSecondaryFiles", "_fAnaMgr",
        "_fCrossFileData", "_fMaxForAllScopeRead", "_fMergedInfoCache", "_fPerFileDict",
        "_fReverseSecondaryFiles", "_fSerializedStore", "_fTimeoutForWriteToDatabase",
        "fCacheMgr", "fInfoSerializer", "fLocCache", "fLog", "fSavableMgr", "fScanNames"],
    "_CCrossFileData": DISPOSABLE + [
        "_fActiveScopeTrimCount", "_fAllInfoKeys", "_fAllNeedsScanInfoKeys", "_fDependentScans",
        "_fInfoCache", "_fInfoDictByScope", "_fInfoKeysByForLoc", "_fInfoKeysByScannedLoc",
        "_fNeedsScanInfoKeyByForLoc", "_fNeedsScanInfoKeyByScannedLoc",
        "_fTrimmedTransientInfoDict"],
    "_CPerFileEntry": [
        "_fCrossFileData", "_fSerializedStore", "all_db_scope_names", "clear_db", "disk_mtime",
        "fDatabaseChanged", "fInfoCache", "fScansDone", "fScansDoneNeedsToBeWritten", "loc",
        "serialized_data_dict"],
}


def _cache_part(impl, name):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}))
    impl.GetScopeRecord(loc, "f")
    return {"CInfoCacheImpl": impl, "_CCrossFileData": impl._fCrossFileData,
            "_CPerFileEntry": impl._GetPerFile(loc, False)}[name]


@pytest.mark.parametrize("name", sorted(CACHE_LAYOUTS))
def test_record_cache_states_and_checksums(impl, name):
    obj = _cache_part(impl, name)
    names = CACHE_LAYOUTS[name]
    sums = _sha_checksums(names)
    fn, (cls, checksum, none), state = obj.__reduce__()
    assert (cls, checksum, none, len(state)) == (type(obj), sums[0], None, len(names))
    for field, value in zip(names, state):
        if not field.startswith("_CDisposable__"):
            got = getattr(obj, field)
            assert value is got or (type(got) in (int, float) and value == got), field
    # A fresh object (no initialiser) takes the state; the three checksums pass.
    for accepted in sums:
        fresh = fn(cls, accepted, None)
        fresh.__setstate__(state)
        assert fresh.__reduce__()[2] == state
    message = "Incompatible checksums (0x%x vs (0x%x, 0x%x, 0x%x) = (%s))" % (
        (0xdead,) + sums + (", ".join(names),))
    with pytest.raises(pickle.PickleError) as info:
        fn(cls, 0xdead, state)
    assert str(info.value) == message


@pytest.mark.parametrize("name, field, bad, error", [
    ("CInfoCacheImpl", "_fCrossFileData", {}, "Cannot convert dict to .*_CCrossFileData"),
    ("CInfoCacheImpl", "fLog", "log", "Cannot convert str to .*CLogger"),
    ("CInfoCacheImpl", "fLocCache", 1, "Cannot convert int to .*CLocationCache"),
    ("CInfoCacheImpl", "fScanNames", (":p",), "Expected list, got tuple"),
    ("CInfoCacheImpl", "_fReverseSecondaryFiles", [], "Expected dict, got list"),
    ("CInfoCacheImpl", "_fMaxForAllScopeRead", 2.5, "integer"),
    ("_CCrossFileData", "_fAllInfoKeys", frozenset(), "Expected set, got frozenset"),
    ("_CCrossFileData", "_fInfoDictByScope", {}, "Cannot convert dict"),
    ("_CCrossFileData", "_fInfoCache", object(), "Cannot convert object to .*CInfoCache"),
    ("_CPerFileEntry", "disk_mtime", "5.0", "must be real number"),
    ("_CPerFileEntry", "fScansDone", b":p", "Expected str, got bytes"),
    ("_CPerFileEntry", "all_db_scope_names", ["f"], "Expected set, got list"),
    ("_CPerFileEntry", "_fSerializedStore", set(), "Cannot convert set"),
])
def test_record_cache_restores_check_every_field_first(impl, name, field, bad, error):
    obj = _cache_part(impl, name)
    fn, (cls, checksum, _), state = obj.__reduce__()
    names = CACHE_LAYOUTS[name]
    forged = list(state)
    forged[names.index(field)] = bad
    fresh = fn(cls, checksum, None)
    before = fresh.__reduce__()[2]
    with pytest.raises(TypeError, match=error):
        fresh.__setstate__(tuple(forged))
    with pytest.raises(TypeError, match=error):
        fn(cls, checksum, tuple(forged))
    assert fresh.__reduce__()[2] == before  # nothing was stored
    with pytest.raises(ValueError, match="pickled state has"):
        fresh.__setstate__(state[:-1])
    with pytest.raises(TypeError, match="Expected tuple"):
        fresh.__setstate__(list(state))


class PicklableCache(sr.CInfoCache):
    """A record cache whose parts all pickle, holding its entry in a cycle."""

    def __init__(self):
        super().__init__()
        self._fCrossFileData = self._fSerializedStore = None
        self._fPerFileDict = {}


class EntrySub(sr._CPerFileEntry):
    pass


def test_an_entry_and_its_cache_round_trip_through_their_cycle():
    cache = PicklableCache()
    loc = new_loc()
    entry = EntrySub(cache, loc, 7.0)
    entry.note = "kept"
    cache._fPerFileDict[loc] = entry
    back = pickle.loads(pickle.dumps(entry))
    assert type(back) is EntrySub and back.note == "kept" and back.disk_mtime == 7.0
    assert back.fScansDone == "" and back.fScansDoneNeedsToBeWritten and not back.clear_db
    assert back.all_db_scope_names is sr.kEmptyFrozenset or back.all_db_scope_names == frozenset()
    (only,) = back.fInfoCache._fPerFileDict.values()
    assert only is back and back.loc.fUrl == loc.fUrl


def test_restored_cross_file_data_holds_scopes(impl):
    # The held scopes are not pickled: a restored cache starts with none held.
    cross = _cache_part(impl, "_CCrossFileData")
    fn, (cls, checksum, _), state = cross.__reduce__()
    restored = fn(cls, checksum, state)
    fn, (cls, checksum, _), impl_state = impl.__reduce__()
    impl_state = list(impl_state)
    impl_state[CACHE_LAYOUTS["CInfoCacheImpl"].index("_fCrossFileData")] = restored
    fresh = fn(cls, checksum, tuple(impl_state))
    loc = new_loc()
    assert fresh.HoldScopes([(loc, "f")]) is None
    with pytest.raises(TypeError, match="tuple of"):
        fresh.HoldScopes([loc])
    assert fresh.HoldScopes(None) is None
