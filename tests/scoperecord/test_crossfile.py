"""The record cache's cross-file data: live keys and their needs-scan marks
in both indexes, the live and trimmed record stores, dependencies and
trimming; operations the cache calls through the table go through the probe."""
import pytest

import duvadera.scoperecord as sr
import scoperecord_probe as probe
from conftest import assertion_check, key, new_loc, record

pytestmark = pytest.mark.native


class Cross:
    """A cross-file data of the fixture cache, with its signals logged."""

    def __init__(self, cache, limit=2000):
        self.obj = sr._CCrossFileData(cache, limit)
        self.signals = []
        self.obj.connect("needs-scan-keys-updated",
                         lambda o, added, removed: self.signals.append((added, removed)))

    def __getattr__(self, name):
        return lambda *args: probe.cross_call(self.obj, name, args)


@pytest.fixture
def cross(cache):
    c = Cross(cache)
    yield c
    c.obj.destroy()


def test_keys_are_filed_in_both_indexes_and_unfiled_to_the_last(cross):
    loc, other = new_loc(), new_loc()
    k = key(loc, "C", scan=":s", scanned_loc=other, scanned_scope="D", primary=False)
    cross.AddInfoKey(k)
    cross.AddInfoKey(k)
    o = cross.obj
    assert o._fAllInfoKeys == {k} and o._fInfoKeysByForLoc == {loc: {"C": {k}}}
    assert o._fInfoKeysByScannedLoc == {other: {"D": {k}}}
    assert cross.AddNeedsScanInfoKey(key(loc, "X"), False) is False
    cross.RemoveInfoKey(k)
    assert o._fAllInfoKeys == set() and o._fInfoKeysByForLoc == {} and o._fInfoKeysByScannedLoc == {}


def test_marks_and_their_signals(cross):
    loc = new_loc()
    a, b = key(loc, "A"), key(loc, "B")
    cross.AddInfoKey(a)
    cross.AddInfoKey(b)
    assert cross.AddNeedsScanInfoKey(a, False) is True and cross.signals == []
    assert cross.AddNeedsScanInfoKey(a, True) is False
    cross.AddNeedsScanInfoKeySet({a, b})
    cross.AddNeedsScanInfoKeySet({a, b})
    assert cross.signals == [({b}, None), (set(), None)]
    assert cross.obj._fNeedsScanInfoKeyByForLoc == {loc: {"A": {a}, "B": {b}}}
    cross.RemoveNeedsScanInfoKeySet({key(loc, "Z")})
    assert len(cross.signals) == 2
    seen = []
    cross.obj.connect("needs-scan-keys-updated",
                      lambda o, added, removed: seen.append(a in o._fAllInfoKeys))
    cross.RemoveInfoKey(a)
    assert cross.signals[-1] == (None, {a}) and seen == [True]
    cross.RemoveNeedsScanInfoKeySet({b, a})
    assert cross.signals[-1] == (None, {b}) and cross.obj._fNeedsScanInfoKeyByForLoc == {}


def test_key_queries(cross):
    loc, other = new_loc(), new_loc()
    keys = {key(loc, "a"), key(loc, "b", scan=":s"), key(other, "c", scan=":s", scanned_loc=loc,
                                                        scanned_scope="a", primary=False)}
    for k in keys:
        cross.AddInfoKey(k)
    assert cross.GetScannedLocInfoKeys(loc, {"*", "a"}, None) == keys
    assert cross.GetScannedLocInfoKeys(loc, {"a"}, {":s"}) == {k for k in keys if k.for_loc is other}
    assert cross.GetInfoKeysByForLoc(loc, None, {"*"}) == {k for k in keys if k.for_loc is loc}
    assert cross._GetInfoKeyCount(cross.obj._fInfoKeysByForLoc, loc, None, {":p"}) == 1
    assert cross.GetForLocDict(other) == {"c": {k for k in keys if k.for_loc is other}}
    assert cross.GetForLocDict(new_loc()) is None
    cross.InvalidateForScannedLoc(loc, {"a"})
    assert cross.obj._fAllNeedsScanInfoKeys == {k for k in keys if k.scanned_scope == "a"}
    assert cross.GetForLocNeedsScanInfoKeys(other, None, None) == {k for k in keys if k.for_loc is other}
    with assertion_check():
        cross.GetInfoKeysByForLoc("not a location", None, None)


def test_records_dependencies_and_transients(cross):
    loc, dep = new_loc(), new_loc()
    k = key(loc, "C")
    cross.AddInfoKey(k)
    r = record(k)
    r.scope_seen_dict = {(dep, "f"): 3.0}
    assert cross.UpdateExistingSourceInfo(k, r) is None
    assert cross.GetDependentScanKeys(dep, {"f"}) == {k}
    assert cross.UpdateExistingSourceInfo(k, record(k)) is r
    assert cross.GetDependentScanKeys(dep, {"*"}) == set()
    assert cross.LookupExistingSourceInfo(k).IsEquivalent(r) == 0
    with assertion_check():
        cross.UpdateExistingSourceInfo(key(loc, "not live"), r)
    with pytest.raises(TypeError):
        cross.UpdateExistingSourceInfo(k, "record")


def test_trim_keeps_transient_records_findable(cross):
    loc = new_loc()
    o = cross.obj
    keys = [key(loc, "s%d" % i) for i in range(2000)]
    for i, k in enumerate(keys):
        cross.AddInfoKey(k)
        cross.UpdateExistingSourceInfo(k, record(k, mtime=-1.0 if i == 1998 else 5.0))
    # Stored groups enter at the least recently used end; a read moves one to the other.
    o.GetInfoDictForScope(loc, "s1999")
    assert o.GetInfoCountForScope(loc, "*") == 2000
    o.Trim(2001)
    assert o._fInfoDictByScope.Length() == 2000
    o.Trim()
    assert o._fInfoDictByScope.Length() == 1500
    assert keys[1998] in o._fAllInfoKeys and keys[1997] not in o._fAllInfoKeys
    assert keys[1999] in o._fAllInfoKeys and keys[0] in o._fAllInfoKeys
    assert o.GetInfoCountForScope(loc, "s1998") == 1
    assert o.GetInfoCountForScope(loc, "s1998", False) == 0
    assert o.GetScopesWithExistingInfo(loc) - o.GetScopesWithExistingInfo(loc, False) == {"s1998"}
    transient = cross.LookupExistingSourceInfo(keys[1998])
    assert transient.disk_mtime == -1.0
    assert cross.UpdateExistingSourceInfo(keys[1998], record(keys[1998])) is transient
    assert o.PopTrimmedTransientInfoDictForScope(loc, "s1998") is None
    o.Trim(0)
    assert o._fInfoDictByScope.Length() == 0 and o._fAllInfoKeys == set()


def test_transient_group_is_taken_once(cross):
    loc = new_loc()
    k = key(loc, "T")
    cross.AddInfoKey(k)
    cross.UpdateExistingSourceInfo(k, record(k, mtime=1.0))
    cross.obj.Trim(1)
    group = cross.obj.PopTrimmedTransientInfoDictForScope(loc, "T")
    assert list(group) == [k] and cross.obj.PopTrimmedTransientInfoDictForScope(loc, "T") is None
    assert cross.obj.GetInfoDictForScope(loc, "T") is None
    assert cross.obj.GetScopesWithExistingInfo(new_loc()) == set()


def test_a_handler_changing_the_set_being_removed(cross):
    loc = new_loc()
    keys = {key(loc, "s%d" % i) for i in range(5)}
    for k in keys:
        cross.AddInfoKey(k)
    cross.AddNeedsScanInfoKeySet(set(keys))
    victim = set(keys)
    cross.obj.connect("needs-scan-keys-updated", lambda o, added, removed: victim.clear())
    cross.RemoveInfoKeySet(victim)
    assert cross.obj._fAllInfoKeys == set() and cross.obj._fInfoKeysByForLoc == {}


def test_emptied_locations_ask_the_cache_and_clear_empties(cross, cache):
    loc = new_loc()
    k = key(loc, "")
    cross.AddInfoKey(k)
    cross.UpdateExistingSourceInfo(k, record(k))
    cross.RemoveInfoKey(k)
    assert cache.discard_calls == [loc]
    cross.AddInfoKey(k)
    cross.UpdateExistingSourceInfo(k, record(k))
    cross.AddNeedsScanInfoKey(k, False)
    cross.obj.Clear()
    o = cross.obj
    assert (o._fAllInfoKeys, o._fAllNeedsScanInfoKeys, o._fInfoKeysByForLoc,
            o._fNeedsScanInfoKeyByScannedLoc) == (set(), set(), {}, {})
    assert o._fInfoDictByScope.Length() == 0 and len(o._fDependentScans._fCache) == 0
    assert cache.discard_calls == [loc]  # clearing emits nothing


def test_construction():
    c = sr._CCrossFileData(None, "7" if False else 7)
    assert c._fActiveScopeTrimCount == 7 and c._fDependentScans.fName == "_CCrossFileData._fDependentScans"
    assert c._fDependentScans._fTrimCount == -1 and sr._CCrossFileData.kSignals == [
        "needs-scan-keys-updated"]
    with pytest.raises(TypeError, match="Cannot convert"):
        sr._CCrossFileData("cache", 1)
    with pytest.raises(TypeError):
        sr._CCrossFileData(None, "x")
    with pytest.raises(AttributeError):
        c._fAllInfoKeys = set()


def test_accumulators():
    needs, seen, changed = set(), set(), {}
    loc = new_loc()
    assert sr._AddToNeedsScan(needs, loc, "C", ":p", seen) is None
    assert needs == {(loc, "C", ":p")} and seen == {(loc, "C")}
    sr._AddToChangedDict(changed, loc, "C")
    sr._AddToChangedDict(changed, loc, "*")
    assert changed == {loc: {"C", "*"}}
    with pytest.raises(TypeError, match="Expected set"):
        sr._AddToChangedDict({loc: ["C"]}, loc, "D")
    with pytest.raises(AttributeError):
        sr._AddToNeedsScan(None, loc, "C", ":p", seen)
