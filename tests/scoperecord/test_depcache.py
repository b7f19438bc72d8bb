"""The scope-dependent cache: storing, trimming in idle time, invalidation by
scope, and the three signals a watching cache follows."""
import pytest

pytestmark = pytest.mark.native

import duvadera.scoperecord as sr
from conftest import assertion_check, new_loc
from tarvtest import python_ok
from duvadera.analysis import CDuVaderaAnalysis
from duvadera.manager import CAnalysisFactory
from guiutils import tgtk


@pytest.fixture
def make_cache():
    made = []

    def Make(name="c", size=10, watch=False, track=False):
        c = sr.CScopeDependantCache(name, size, watch, track)
        c._fEnableValidityChecks = True
        made.append(c)
        return c

    yield Make
    for c in made:
        c.destroy()


def index(c):
    """The index as location -> scope -> keys of the values depending on it."""
    return {loc: {s: set().union(*(c._fSharedScopes[f][1] for f in sets)) for s, sets in d.items()}
            for loc, d in c._IndexView().items()}


def test_store_lookup_and_replace(make_cache, capsys):
    c = make_cache()
    a, b = new_loc(), new_loc()
    assert c.LookupInCache("k") == (None, frozenset()) and c.LookupInCache("k")[1] is sr.kEmptyFrozenset
    assert not c.fModified
    c.AddToCache("k", 1, {(a, "f"): 1, (b, "g"): 2})  # a dict gives its keys
    assert c.fModified and c.LookupInCache("k") == (1, frozenset({(a, "f"), (b, "g")}))
    c.AddToCache("k", 1, [(a, "f"), (b, "g")])
    c.AddToCache("k", None, {(a, "h")})
    assert c.LookupInCache("k") == (None, frozenset({(a, "h")}))
    assert index(c) == {a: {"h": {"k"}}}
    c.fLogIfInKeyRepr = "k"
    c.AddToCache("k", None, {(a, "h")})  # equal: nothing logged
    c.AddToCache("kk", 2, ())
    c.AddToCache("zz", 2, ())
    assert capsys.readouterr().out == "Setting key in c cache: 'kk'\n"
    c.RemoveFromCache("k")
    c.RemoveFromCache("missing")
    assert index(c) == {}


def test_trim_counts(make_cache):
    c = make_cache(size=2000)
    for i in range(1999):
        c.AddToCache(i, i, ())
    c.Trim()
    assert len(c._fCache) == 1999
    c.AddToCache(1999, 0, ())
    c.LookupInCache(0)
    c.Trim()
    assert len(c._fCache) == 1500 and c.LookupInCache(0)[0] == 0 and c.LookupInCache(1)[0] is None
    small = make_cache(size=0)
    for i in range(5):
        small.AddToCache(i, i, ())
    assert tgtk.pending_idles() == []
    small.Trim(-5)  # the trim count, 0: everything goes
    assert len(small._fCache) == 0
    never = make_cache(size=-1)
    never.AddToCache(1, 1, ())
    never.Trim()
    assert len(never._fCache) == 0  # a negative limit empties


def test_default_trim_leaves_room_for_the_largest_file(make_cache):
    # Values computed from the scopes of one file with more scopes than the
    # limit: trimming them to the limit made the file's scans compute them
    # again and again.
    logged = []
    sr.CriticalLog, saved = (lambda msg, *args: logged.append(msg % args)), sr.CriticalLog
    try:
        c = make_cache(size=4)
        big, other = new_loc(), new_loc()
        for i in range(10):
            c.AddToCache(("big", i), i, {(big, "s%d" % i)})
        tgtk.run_idle()
        assert len(c._fCache) == 10 and logged == []
        for i in range(4):
            c.AddToCache(("other", i), i, {(other, "t%d" % i)})
        # 14 values: the limit 4 plus room for the 10 scopes of the largest file.
        tgtk.run_idle()
        assert len(c._fCache) == 3 + 10
        # A count given is the limit, as it stands.
        c.Trim(4)
        assert len(c._fCache) == 3
        assert logged == []
    finally:
        sr.CriticalLog = saved


def test_idle_trim_is_scheduled_once_and_warns_past_twice_the_limit(make_cache):
    logged = []
    sr.CriticalLog, saved = (lambda msg, *args: logged.append(msg % args)), sr.CriticalLog
    try:
        c = make_cache(name="50%", size=3)
        for i in range(4):
            c.AddToCache(i, i, ())
        assert len(tgtk.pending_idles()) == 1 and logged == []
        c.AddToCache(4, 4, ())
        c.AddToCache(5, 5, ())
        assert logged == ["CScopeDependantCache(50% has > 2 * trim count items"]
        assert len(tgtk.pending_idles()) == 1
        tgtk.run_idle()
        assert len(c._fCache) == 2 and c._CScopeDependantCache__fIdleTrimTag is None
        c.AddToCache(6, 6, ())
        c.AddToCache(7, 7, ())
        c.Clear()
        assert tgtk.pending_idles() == [] and c.fModified and len(c._fCache) == 0
    finally:
        sr.CriticalLog = saved


def test_invalidation_by_scope(make_cache):
    c = make_cache()
    a, b = new_loc(), new_loc()
    c.AddToCache("fg", 1, {(a, "f"), (b, "g")})
    c.AddToCache("whole", 2, {(a, "*")})
    c.AddToCache("two", 3, {(a, "f"), (a, "h")})
    assert c.GetDependentKeys(a, {"f"}) == {"fg", "whole", "two"}
    assert c.GetDependentKeys(a, {"*"}) == {"fg", "whole", "two"}
    assert c.GetDependentKeys(new_loc(), None) == set()
    dropped = set()
    c.InvalidateScopes(a, {"f", "h"}, dropped)
    assert dropped == {"fg", "two"} and c.LookupInCache("whole")[0] == 2
    assert index(c) == {a: {"*": {"whole"}}}
    c.InvalidateScopes(a, {"*"}, dropped)
    assert dropped == {"fg", "two", "whole"} and c._fCacheKeysForLoc == {}
    c.AddToCache("x", 1, {(a, "f")})
    c.InvalidateScopes(a, {"f"}, None)
    assert c._fCacheKeysForLoc == {a: {}} and c.GetDependentKeys(a, {"f"}) == set()
    with pytest.raises(TypeError):
        c.GetDependentKeys(a, None)
    with pytest.raises(TypeError):
        c.InvalidateScopes(a, ["f"], None)
    with pytest.raises(TypeError):
        c.InvalidateScopesInChangedDict({a: ["f"]}, None)
    with pytest.raises(TypeError):
        c.InvalidateScopesInChangedDict([], None)


def test_equal_scopes_are_held_once_and_freed_with_their_values(make_cache):
    c = make_cache(size=100000)
    a = new_loc()
    c.AddToCache("x", 1, {(a, "f"), (a, "g")})
    c.AddToCache("y", 2, [(a, "g"), (a, "f")])
    assert c.LookupInCache("x")[1] is c.LookupInCache("y")[1]
    assert c.LookupInCache("x")[1] == {(a, "f"), (a, "g")}
    # The index files the shared set once under each pair, and it leaves
    # with the last value that holds it.
    assert {s: len(sets) for s, sets in c._IndexView()[a].items()} == {"f": 1, "g": 1}
    assert index(c) == {a: {"f": {"x", "y"}, "g": {"x", "y"}}}
    c.RemoveFromCache("x")
    assert index(c) == {a: {"f": {"y"}, "g": {"y"}}}
    c.AddToCache("y", 2, {(a, "h")})
    assert index(c) == {a: {"h": {"y"}}} and len(c._fSharedScopes) == 1
    c.AddToCache("x", 1, {(a, "f"), (a, "g")})
    # Large sets stored and invalidated over and over: the table keeps no
    # more of them than the values still hold.
    for i in range(300):
        c.AddToCache(("big", i), i, {(a, "s%d" % j) for j in range(i, i + 500)})
        c.InvalidateScopes(a, {"s%d" % i}, None)
    held = {id(c.LookupInCache(k)[1]) for k in c._fCache.keys()}
    assert len(c._fCache) == 2 and len(held) == 2 and len(c._fSharedScopes) == 2
    assert sum(len(s) for s in c._fSharedScopes) < 30000
    c.Clear()
    assert c._fSharedScopes == {}


def test_numbers_freed_by_removal_and_invalidation_are_reused_apart(make_cache):
    # The index numbers its pairs and shared sets; those freed are taken
    # again, and a number reused must lead to its new pair's sets alone.
    c = make_cache(size=100000)
    a, b = new_loc(), new_loc()
    c.AddToCache("A", 1, {(a, "f"), (a, "g")})
    c.AddToCache("B", 2, {(a, "g"), (b, "h")})
    c.RemoveFromCache("A")
    c.AddToCache("C", 3, {(b, "h"), (b, "k")})
    assert index(c) == {a: {"g": {"B"}}, b: {"h": {"B", "C"}, "k": {"C"}}}
    dropped = set()
    c.InvalidateScopes(a, {"f"}, dropped)
    assert dropped == set()
    c.InvalidateScopes(b, {"k"}, dropped)
    assert dropped == {"C"} and index(c) == {a: {"g": {"B"}}, b: {"h": {"B"}}}
    c.InvalidateScopes(b, {"*"}, dropped)
    assert dropped == {"B", "C"} and index(c) == {}
    for i in range(50):
        c.AddToCache(("n", i), i, {(a, "s%d" % (i % 7)), (b, "t%d" % i)})
        if i % 3:
            c.RemoveFromCache(("n", i - 1))
        if i % 10 == 9:
            c.InvalidateScopes(a, {"s%d" % (i % 7)}, None)
    expected = {}
    for k in c._fCache.keys():
        for loc, scope in c.LookupInCache(k)[1]:
            expected.setdefault(loc, {}).setdefault(scope, set()).add(k)
    assert index(c) == expected and len(expected[b]) == len(c._fCache)
    c.Clear()
    c.AddToCache("D", 4, {(a, "f")})
    assert index(c) == {a: {"f": {"D"}}}


@pytest.mark.parametrize("nlocs", [1, 16, 17, 40])
def test_a_set_over_many_locations_is_filed_under_each_pair(make_cache, nlocs):
    c = make_cache(size=100000)
    locs = [new_loc() for _ in range(nlocs)]
    # An equal location that is another object is the same key of the index.
    twin = type(locs[0])(locs[0].fUrl)
    pairs = {(loc, s) for loc in locs for s in ("f", "g")} | {(twin, "h")}
    c.AddToCache("k", 1, pairs)
    c.AddToCache("j", 2, {(locs[-1], "f")})
    assert index(c) == {loc: {"f": {"k"} | ({"j"} if loc is locs[-1] else set()), "g": {"k"},
                              **({"h": {"k"}} if loc is locs[0] else {})} for loc in locs}
    c.InvalidateScopes(locs[0], {"h"}, None)
    assert c.LookupInCache("k")[0] is None and index(c) == {locs[-1]: {"f": {"j"}}}
    c.RemoveFromCache("j")
    assert c._fCacheKeysForLoc == {}


def test_validity_checks_find_a_broken_index(make_cache):
    c = make_cache(name="v")
    a = new_loc()
    c.AddToCache("k", 1, {(a, "f")})
    c._fCacheKeysForLoc.clear()
    with assertion_check():
        c.AddToCache("j", 1, ())


def test_signals_of_a_watching_cache(make_cache):
    a, b = new_loc(), new_loc()
    watching = make_cache(watch=True, track=True)
    plain = make_cache(watch=True, track=False)
    deaf = make_cache(watch=False)
    for c in (watching, plain, deaf):
        c.AddToCache("a", 1, {(a, "f")})
        c.AddToCache("b", 2, {(b, "g")})
    info_cache = sr.CInfoCache()
    info_cache.emit("scopes-modified", info_cache, {}, {a: {"f"}})
    assert watching.LookupInCache("a")[0] is None and plain.LookupInCache("a")[0] == 1
    ana = CDuVaderaAnalysis(b)
    ana.NotifyScopeLogicalsModified({"g"})
    assert plain.LookupInCache("b")[0] is None and deaf.LookupInCache("b")[0] == 2
    plain.AddToCache("c", 3, ())
    CAnalysisFactory().NotifyImportResolutionChanged()
    assert len(plain._fCache) == 0 and len(deaf._fCache) == 2
    plain.destroy()
    plain.AddToCache("d", 4, {(a, "f")})
    info_cache.emit("scopes-modified", info_cache, {a: {"f"}}, {})
    assert plain.LookupInCache("d")[0] == 4


def test_edited_logicals_without_scope_names_mean_the_whole_file(make_cache, caplog):
    """"scope-logicals-modified" may carry None for its scope names: every
    value depending on any scope of that file goes, and nothing is logged."""
    a, b = new_loc(), new_loc()
    c = make_cache(watch=True)
    for key, seen in (("f", {(a, "f")}), ("whole", {(a, "*")}), ("other", {(b, "f")})):
        c.AddToCache(key, 1, seen)
    ana = CDuVaderaAnalysis(a)
    ana.NotifyScopeLogicalsModified(None)
    assert [c.LookupInCache(k)[0] for k in ("f", "whole", "other")] == [None, None, 1]
    assert caplog.records == []
    ana.destroy()
    c.destroy()


def test_constructor_checks():
    with pytest.raises(TypeError):
        sr.CScopeDependantCache(3, 10)
    with pytest.raises(OverflowError):
        sr.CScopeDependantCache("x", 2 ** 40)
    with pytest.raises(TypeError):
        sr.CScopeDependantCache("x", "10")
    c = sr.CScopeDependantCache("x", 1, False)
    with pytest.raises(NotImplementedError, match="__del__"):
        del c._fEnableValidityChecks
    del c.fLogIfInKeyRepr
    assert c.fLogIfInKeyRepr is None


CLEAR_DURING_A_STEP = """
import sys
import duvadera.scoperecord as sr

class Key:
    '''Clears the cache from inside its own hash, at its `at`-th one.'''
    def __init__(self, cache, at):
        self.cache, self.at, self.calls = cache, at, 0
    def __hash__(self):
        self.calls += 1
        if self.calls == self.at:
            self.cache.Clear()
        return 7
    def __eq__(self, other):
        return self is other

for at in range(1, 12):
    c = sr.CScopeDependantCache("c", 10, False)
    k = Key(c, at)
    c.AddToCache(k, "v", {("a", "f"), ("b", "g")})
    value = c.LookupInCache(k)[0]
    c.AddToCache(k, "w", {("a", "f")})
    c.RemoveFromCache(k)
    c.AddToCache("plain", 1, {("a", "f")})
    print(at, value in ("v", None), c.LookupInCache("plain")[0], c.LookupInCache(k)[0])
"""


def test_a_clear_during_a_step_leaves_a_working_cache():
    """A key's hash or comparison runs Python code, which may clear the cache
    (as ClearAllCaches from another thread does) in the middle of a store, a
    look-up or a removal: what the step holds stays alive, and the cache
    goes on working."""
    out = python_ok(CLEAR_DURING_A_STEP, env={"PYTHONMALLOC": "malloc"})
    assert out.splitlines() == ["%d True 1 None" % at for at in range(1, 12)]
