"""GetScopeRecord over a dictionary-backed record cache: def lines,
specialised classes, scopes seen, locations not yet inspected, missing scans
built, queued or run at once, and the scope-record iterator factory."""
import pytest

import duvadera.inferencestate as st
import duvadera.resultiterators as ri
import duvadera.symboldata as sd
from lookupenv import ASSERTS, fsn, record
from tarvbase import location

pytestmark = pytest.mark.native


def seen(ctx):
    return set(ctx.fScopesSeen or ())


def test_plain_hit_is_the_cached_object_and_is_seen(env):
    loc = env.loc("proj/mod.py")
    r = env.add(loc, "C", b":cC")
    ctx = env.core.NewContext()
    assert env.core.GetScopeRecord(loc, "C", ctx) is r
    assert (loc, "C") in seen(ctx)
    assert env.cache.calls == [(loc, "C", True)]
    assert env.core.GetScopeRecord(loc, "C", primary_only=True) is r
    assert env.cache.calls[-1] == (loc, "C", False)
    assert env.core.GetScopeRecord(loc, "D") is None
    assert env.scheduler.calls == []


@pytest.mark.parametrize("name, entries", [(":a0", True), (":a12", True), ("y", False)])
def test_an_argument_entry_looked_up_is_seen_beside_its_scope(env, name, entries):
    """An argument entry of its scope is a read of its own: a scan that did
    not look it up is not asked again when only argument entries change."""
    loc = env.loc("proj/mod.py")
    env.add(loc, "f", b":df()", y=b":ny", **{":a0": b":tint|0|:"})
    ctx = env.untimed_ctx()
    env.core.Resolve(fsn(loc, "f", name), ctx)
    assert (loc, "f") in seen(ctx)
    assert ((loc, sd.ArgEntryRead("f", name)) in seen(ctx)) == entries


def test_def_line_scope_asks_nothing(env, capfd):
    loc = env.loc("proj/mod.py")
    ctx = env.core.NewContext()
    assert env.core.GetScopeRecord(loc, "f.<def>", ctx) is None
    assert env.cache.calls == [] and (loc, "f.<def>") not in seen(ctx)
    out = capfd.readouterr().out
    assert out == ("<def> scope name passed to GetScopeRecord(): f.<def>\n" if ASSERTS else "")


@pytest.mark.parametrize("asked, fetched, specialised", [
    ("Dict|0|[str,int]:", "Dict|0|:", "Dict|0|[str,int]"),
    ("Dict|0|[str,int]", "Dict|0|", "Dict|0|[str,int]"),
    ("M.Dict|0|[str,int].f", "M.Dict|0|.f", "M.Dict|0|[str,int]"),
])
def test_specialised_class_gets_a_private_copy(env, asked, fetched, specialised):
    loc = env.loc("proj/mod.py")
    cached = env.add(loc, fetched, b":cC", x=b":nx")
    got = env.core.GetScopeRecord(loc, asked)
    assert env.cache.calls == [(loc, fetched, True)]
    assert got is not cached and got.specialized_cls_name == specialised
    assert got.key == cached.key and got.type_equivs == cached.type_equivs
    assert cached.specialized_cls_name is None


@pytest.mark.parametrize("inspect_time, found", [(None, False), (0, False), (-1.0, False),
                                                 (5.0, True)])
def test_asynchronous_location_waits_for_its_inspection(env, inspect_time, found):
    loc = location.CreateFromUrl("ssh://host/%s/x.py" % env.root)
    loc.fInspectTime = inspect_time
    r = env.add(loc, "")
    ctx = env.core.NewContext()
    assert (env.core.GetScopeRecord(loc, "", ctx) is r) == found
    assert (loc, "") in seen(ctx)
    assert bool(env.cache.calls) == found


def dont_scan_ctx(env):
    parent = env.core.NewContext(-1.0, True)
    return parent, parent.SubContext()


def test_dont_scan_builds_instance_scope_from_cached_records(env):
    loc = env.loc("proj/mod.py")
    built = record(loc, "C:")
    env.cache.missing[(loc, "C:")] = {(loc, "C:", ":p")}
    env.scheduler.built[(loc, "C:")] = built
    parent, ctx = dont_scan_ctx(env)
    assert env.core.GetScopeRecord(loc, "C:", ctx) is built
    assert env.scheduler.calls == [("build", loc, "C:")]
    assert not ctx.fIncomplete and not ctx.fNeedsScan


def test_dont_scan_another_instance_scope_built_fetches_again(env):
    loc = env.loc("proj/mod.py")
    env.cache.missing[(loc, "C:")] = {(loc, "B:", ":p")}
    env.scheduler.built[(loc, "B:")] = record(loc, "B:")
    parent, ctx = dont_scan_ctx(env)
    later = record(loc, "C:")
    env.scheduler.BuildInstanceScopeNoScanning = lambda l, s, t: (
        env.cache.records.__setitem__((loc, "C:"), later) or record(loc, "B:"))
    assert env.core.GetScopeRecord(loc, "C:", ctx) is later
    assert [c[1] for c in env.cache.calls] == ["C:", "C:"]


@pytest.mark.parametrize("scans, incomplete", [
    ([":p"], True),
    (["secondary"], False),
    (["secondary", ":p"], True),
])
def test_dont_scan_queues_what_is_left(env, scans, incomplete, capfd):
    loc = env.loc("proj/mod.py")
    needs = {(loc, "C", s) for s in scans}
    env.cache.missing[(loc, "C")] = needs
    env.core._fDbgLogCacheMisses = True
    parent, ctx = dont_scan_ctx(env)
    assert env.core.GetScopeRecord(loc, "C", ctx) is None
    assert env.scheduler.calls == [("queue", needs)]
    assert set(ctx.fNeedsScan) == needs and set(parent.fNeedsScan) == needs
    assert bool(ctx.fIncomplete) == incomplete
    if incomplete:
        assert ctx.fReasonIncomplete == "cannot-scan"
    assert capfd.readouterr().out.count("\n") == 1


def test_dont_scan_leaves_an_incomplete_context_as_it_was(env):
    loc = env.loc("proj/mod.py")
    env.cache.missing[(loc, "C")] = {(loc, "C", ":p")}
    parent, ctx = dont_scan_ctx(env)
    ctx.MarkAsIncomplete("other")
    env.core.GetScopeRecord(loc, "C", ctx)
    assert ctx.fReasonIncomplete == "other"


@pytest.mark.parametrize("ran, refetched_gone, expect", [
    (True, False, "new"),
    (True, True, None),
    (False, True, "old"),
])
def test_scan_now_and_fetch_again(env, ran, refetched_gone, expect):
    loc = env.loc("proj/mod.py")
    old = env.add(loc, "C", gone=True)
    new = record(loc, "C", gone=refetched_gone)
    needs = {(loc, "C", ":p")}
    env.cache.missing[(loc, "C")] = needs

    def scan(l, s, n):
        env.cache.missing.clear()
        env.cache.records[(loc, "C")] = new
        return ran
    env.scheduler.scan_now = scan
    got = env.core.GetScopeRecord(loc, "C", env.core.NewContext())
    assert got is {"new": new, "old": old, None: None}[expect]
    assert env.scheduler.calls == [("scan", loc, "C", needs)]


def test_scheduler_is_read_at_each_use(env):
    loc = env.loc("proj/mod.py")
    env.cache.missing[(loc, "C")] = {(loc, "C", ":p")}
    env.mgr.fScanScheduler = None
    with pytest.raises(AttributeError):
        env.core.GetScopeRecord(loc, "C")
    env.mgr.fScanScheduler = env.scheduler
    assert env.core.GetScopeRecord(loc, "C") is None


def test_wrong_types(env):
    loc = env.loc("proj/mod.py")
    with pytest.raises(TypeError):
        env.core.GetScopeRecord(loc, None)
    with pytest.raises(TypeError):
        env.core.GetScopeRecord(loc, "", ctx=3)
    env.cache.GetScopeRecord = lambda *a: "not a record"
    with pytest.raises(TypeError):
        env.core.GetScopeRecord(loc, "")


def test_scope_record_iter_factory(env):
    loc = env.loc("proj/mod.py")
    it = env.core.ScopeRecordIter(loc, "C.f", True, leaf_only=1, include_builtins=[])
    assert type(it) is ri.CScopeRecordIter
    assert (it.fLeafLoc, it.fLeafScope, it._fLeafOnly) == (loc, "C.f", True)
    it.Done()
    ctx = env.core.NewContext()
    it = env.core.ScopeRecordIter(loc, "", False, ctx=ctx)
    assert it._fCtx is ctx and it._fIncludeBuiltins and not it._fLeafOnly
    it.Done()
    with pytest.raises(TypeError):
        env.core.ScopeRecordIter(loc, "", False, ctx="ctx")
    assert isinstance(ctx, st.CInferContext)
