"""The context-aware result cache: what is stored with a result, what a hit
replays into the finding context, which incomplete results are refused, and
the wrapped cache's life."""
import pytest

import duvadera.inferencestate as st
import duvadera.scoperecord as sr
import inferfamily_probe as probe
from conftest import Chain
from tarvtest import run_python

pytestmark = pytest.mark.native

Ctx = st.CInferContext


@pytest.fixture
def cache():
    made = st.CContextAwareCache("results", 100)
    yield made
    made.destroy()


class Clock:
    def __init__(self, now):
        self.now = now

    def __call__(self):
        return self.now


@pytest.fixture
def clock():
    c = Clock(1000.0)
    old = probe.set_time_func(c)
    yield c
    probe.set_time_func(old)


def Scopes(ctx):
    return [set(c.fScopesSeen) for c in ctx]


def test_complete_result_replays_its_scopes(cache):
    store = Ctx()
    store.AddScopeSeen("L", "A")
    result = ["r"]
    cache.StoreCachedResult("k", result, store)
    a, b = Chain(2)
    assert cache.FindCachedResult("k", b) is result
    assert Scopes([a, b]) == [{("L", "A")}] * 2 and not b.fIncomplete
    assert cache.FindCachedResult("missing", b) is None
    assert cache.FindCachedResult(key="k", parent_ctx=None) is result
    entry, scopes = cache._fScopeDependentCache.LookupInCache("k")
    assert entry == (result, (), None) and scopes == frozenset({("L", "A")})


def test_a_hit_replays_what_the_result_missed(cache):
    # A scan that takes a cached result depends on what its resolution looked
    # for and did not find as much as the scan that stored it.
    store = Ctx()
    store.AddNameMissed(("L", "", "f"))
    cache.StoreCachedResult("k", set(), store)
    cache.StoreCachedResult("found", {"r"}, Ctx())
    a, b = Chain(2)
    assert cache.FindCachedResult("found", b) == {"r"} and a.fNamesMissed is None
    assert cache.FindCachedResult("k", b) == set()
    assert a.fNamesMissed == b.fNamesMissed == {("L", "", "f")}
    entry, _ = cache._fScopeDependentCache.LookupInCache("k")
    assert entry == (set(), (), None, frozenset({("L", "", "f")}))


@pytest.mark.parametrize("reason, stored", [
    ("missing-import-star", True), ("too-many-terms", False), ("unresolved-base-class", True),
    ("my own reason", True), (None, True), ("recursive-inference", False),
    ("cannot-scan", False), ("hierarchy-too-deep", True)])
def test_incomplete_results_by_reason(cache, reason, stored):
    cache.StoreCachedResult("k", "older", Ctx())
    ctx = Ctx()
    ctx.fIncomplete, ctx.fReasonIncomplete = True, reason
    cache.StoreCachedResult("k", "new", ctx)
    found = Ctx()
    assert cache.FindCachedResult("k", found) == ("new" if stored else None)
    assert found.fReasonIncomplete == (reason if stored else None)
    assert found.fIncomplete == (stored and reason is not None)


def test_reason_replayed_up_to_isolation(cache):
    ctx = Ctx()
    ctx.MarkAsIncomplete("missing-import-star")
    cache.StoreCachedResult("k", 1, ctx)
    a, b, c = Chain(3)
    b.StartIsolating("missing-import-star")
    cache.FindCachedResult("k", c)
    assert [x.fReasonIncomplete for x in (a, b, c)] == [None] + ["missing-import-star"] * 2
    other = Ctx()
    other.MarkAsIncomplete("too-many-terms")
    cache.FindCachedResult("k", other)
    assert other.fReasonIncomplete == "too-many-terms"


@pytest.mark.parametrize("elapsed", [0.2, 0.25, 3.0])
def test_out_of_time_results_are_not_kept(cache, clock, elapsed):
    """However much of the budget it spent, a result cut short by the clock
    would make a later request answer less than it answers alone."""
    cache.StoreCachedResult("k", "older", Ctx())
    ctx = Ctx()                                 # started at 1000.0
    ctx._Abandon()
    clock.now = 1000.0 + elapsed
    cache.StoreCachedResult("k", "partial", ctx)
    found = Ctx(end_time=5000.0)
    assert cache.FindCachedResult("k", found) is None
    assert (found.fReasonIncomplete, found.abandoned, found.end_time) == (None, False, 5000.0)


def test_ignore_scopes_seen(cache):
    ctx = Ctx()
    ctx.AddScopeSeen("L", "A")
    cache.StoreCachedResult("k", 1, ctx, ignore_scopes_seen=[1])
    cache.StoreCachedResult("k2", 2, ctx)
    info = sr.CInfoCache()
    info.emit("scopes-modified", info, {"L": {"A"}}, {})
    found = Ctx()
    assert cache.FindCachedResult("k", found) == 1 and found.fScopesSeen == set()
    assert cache.FindCachedResult("k2", found) is None


def test_steps_are_a_snapshot(cache):
    ctx = Ctx()
    ctx.AddResolutionStep("t", 1)
    cache.StoreCachedResult("k", 1, ctx)
    ctx.AddResolutionStep("u", 2)
    assert cache._fScopeDependentCache.LookupInCache("k")[0][1] == (("t", 1, ()),)


def test_stored_none_still_replays(cache):
    ctx = Ctx()
    ctx.AddScopeSeen("L", "A")
    ctx.MarkAsIncomplete("missing-import-star")
    cache.StoreCachedResult("k", None, ctx)
    found = Ctx()
    assert cache.FindCachedResult("k", found) is None
    assert found.fScopesSeen == {("L", "A")} and found.fReasonIncomplete == "missing-import-star"


def test_replace_clear_and_destroy(cache):
    cache.StoreCachedResult("k", 1, Ctx())
    cache.StoreCachedResult("k", 2, Ctx())
    assert cache.FindCachedResult("k", None) == 2
    cache.Clear()
    assert cache.FindCachedResult("k", None) is None
    ctx = Ctx()
    ctx.AddScopeSeen("L", "A")
    cache.StoreCachedResult("k", 3, ctx)
    wrapped = cache._fScopeDependentCache
    cache.destroy()
    assert cache._fScopeDependentCache is wrapped and cache.FindCachedResult("k", None) is None
    cache.StoreCachedResult("k", 4, ctx)        # still answers, no longer follows changes
    info = sr.CInfoCache()
    info.emit("scopes-modified", info, {"L": {"A"}}, {})
    assert cache.FindCachedResult("k", None) == 4


def test_errors(cache):
    done = Ctx()
    done.Done()
    with pytest.raises(TypeError, match="^'NoneType' object is not iterable$"):
        cache.StoreCachedResult("k", 1, done)
    with pytest.raises(TypeError, match="Argument 'sub_ctx' has incorrect type"):
        cache.StoreCachedResult("k", 1, None)
    with pytest.raises(TypeError, match="Argument 'parent_ctx' has incorrect type"):
        cache.FindCachedResult("k", "ctx")
    with pytest.raises(TypeError, match="unhashable"):
        cache.FindCachedResult([], None)
    cache._fScopeDependentCache.AddToCache("bad", (1, 2), ())
    ctx = Ctx()
    with pytest.raises(ValueError, match="not enough values to unpack"):
        cache.FindCachedResult("bad", ctx)
    with pytest.raises(TypeError):
        st.CContextAwareCache("only a name")
    with pytest.raises(TypeError):
        st.CContextAwareCache("c", "ten")
    with pytest.raises(AttributeError):
        st.CContextAwareCache.__new__(st.CContextAwareCache).FindCachedResult("k", None)
    with pytest.raises(AttributeError):
        cache._fScopeDependentCache = None


def test_native_table_calls(cache):
    ctx = Ctx()
    ctx.AddScopeSeen("L", "A")
    assert probe.cache_native(cache, "k", "r", ctx, store=False) is None
    found = Ctx()
    assert probe.cache_native(cache, "k", None, found) == "r"
    assert found.fScopesSeen == {("L", "A")}
    with pytest.raises(TypeError, match="incorrect type"):
        probe.cache_native(cache, "k", "r", None, store=True)
