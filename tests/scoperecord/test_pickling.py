"""Pickling: the layouts and checksums of the pickled classes, and restores
that check what they restore."""
import pickle

import pytest

import duvadera.scoperecord as sr
from conftest import key, new_loc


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
