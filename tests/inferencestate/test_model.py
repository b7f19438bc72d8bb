"""Random chains of contexts and random operations on them, natively and on
the Python model side by side: the same results, errors, printed lines, log
lines and pool, and the same fields, field for field."""
import contextlib
import io
import os
import random

import pytest

import duvadera._quickops as qo
import duvadera.inferencestate as st
import inferfamily_probe as probe
from conftest import Term
import model

pytestmark = pytest.mark.native

TERMS = [Term(n) for n in "TUVW"]
REASONS = ["R1", "R2", None] + model.REASONS
PAIRS = [("L", s) for s in "abcdef"]


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class Twin:
    """One native context and its model, or one native cache and its model."""

    def __init__(self):
        self.n2m = {}
        self.keep = []

    def Add(self, native, modelled):
        known = self.n2m.get(id(native))
        if known is not None:
            assert known is modelled, "the pools handed out different contexts"
        self.n2m[id(native)] = modelled
        self.keep.append(native)

    def Map(self, native):
        return None if native is None else self.n2m[id(native)]


def Same(twin, loggers, n, m):
    for name in model.Ctx.FIELDS:
        nv, mv = getattr(n, name), getattr(m, name)
        if name == "fParentCtx":
            assert twin.Map(nv) is mv, name
        elif name == "fLog":
            assert loggers.get(id(nv)) is mv, name
        else:
            assert (nv, type(nv) if nv is not None else None) == (
                mv, type(mv) if mv is not None else None), name


def Run(fn):
    """The result, or the type of the error, and what was printed."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
        try:
            r = ("ok", fn())
        except (TypeError, ValueError, AssertionError, NotImplementedError) as exc:
            r = ("error", type(exc))
    return r, out.getvalue()


def OneSeed(seed, rounds):
    rng = random.Random(seed)
    clock = Clock()
    old_clock = probe.set_time_func(clock)
    pool = probe.variables()["_gUnusedInferContextImpl"]
    del pool[:]
    try:
        mod = model.Module(clock, probe.variables()["kMaxInferenceTime"])
        n_out, m_out = io.StringIO(), io.StringIO()
        logging = rng.random() < 0.5
        n_log, m_log = qo.CLogger("c"), qo.CLogger("c")
        if logging:
            n_log.SetOutputFile(n_out)
            m_log.SetOutputFile(m_out)
        loggers = {id(n_log): m_log}
        twin = Twin()
        top = st.CInferContext(end_time=rng.choice([-1.0, 1000.3, 5000.0]), logger=n_log,
                               max_terms_to_look_for=rng.randrange(20))
        mtop = model.Ctx(mod)
        mtop._Init(top.end_time, (), None, m_log, False, False, top.fMaxTermsToLookFor)
        twin.Add(top, mtop)
        live = [top]
        n_cache, m_cache = st.CContextAwareCache("c", 0), model.Cache(mod)
        for _ in range(rounds):
            ctx = rng.choice(live)
            mctx = twin.Map(ctx)
            op = rng.randrange(26)
            term, reason = rng.choice(TERMS), rng.choice(REASONS)
            flag = rng.random() < 0.5
            if op == 0 and len(live) < 40:
                iso = rng.random() < 0.3
                (kind, child), n_text = Run(lambda: ctx.SubContext(isolated=iso))
                (mkind, mchild), m_text = Run(lambda: mctx.SubContext(iso))
                assert (kind, n_text) == (mkind, m_text)
                if kind == "ok":
                    twin.Add(child, mchild)
                    live.append(child)
                continue
            if op == 1:
                parents = {id(c.fParentCtx) for c in live}
                leaves = [c for c in live if id(c) not in parents and c is not top]
                if leaves:
                    leaf = rng.choice(leaves)
                    leaf.Done()
                    twin.Map(leaf).Done()
                    live.remove(leaf)
                    if rng.random() < 0.3:
                        leaf.Done()
                        twin.Map(leaf).Done()
                    assert [twin.Map(c) for c in pool] == mod.pool
                continue
            sub = rng.choice([(), ((term, "r", ()),), ((term, "r", ()), (term, "r", ()))])
            scopes = set(rng.sample(PAIRS, rng.randrange(3)))
            key, find_key = rng.randrange(4), rng.randrange(4)
            resolved, pair = rng.choice(["r", "other"]), rng.choice(PAIRS)
            calls = [
                lambda c: c.AddScopeSeen(*pair),
                lambda c: c.UpdateScopesSeen(frozenset(scopes)),
                lambda c: c.AddToNeedsScan(set(scopes)),
                lambda c: c.MarkAsIncomplete(reason, flag),
                lambda c: c.MarkIncompleteForRecursiveInference(term),
                lambda c: c.MarkIncompleteForTooManyTerms(),
                lambda c: c.MarkIncompleteForUnresolvedBaseClass(),
                lambda c: c.ClearIncomplete(),
                lambda c: c.StartIsolating(reason),
                lambda c: c.EndIsolating(reason, flag),
                lambda c: c.SetWholeExpr(term, flag),
                lambda c: c.OutOfTime(),
                lambda c: c._Abandon(),
                lambda c: c._FindTopExpr(flag),
                lambda c: c.IsolatedIgnoringTermLookedFor(term),
                lambda c: c.AddResolutionStep(term, "r", sub),
                lambda c: c.BeginSubStep(term),
                lambda c: c.EndSubStep(resolved),
                lambda c: c.IncreaseLogIndent() if flag else c.DecreaseLogIndent(),
                lambda c: c.Log("line %r", (term,)),
                lambda c: (c.GetLastResolutionStep(), c.GetResolutionStepList()),
                lambda c: c._PrintCtxStack(),
                lambda c: c._DbgDisableTimeChecks(),
            ]
            if op < 2 + len(calls):
                call = calls[op - 2] if op >= 2 else calls[0]
                if call is calls[11] and rng.random() < 0.3:
                    clock.now += rng.choice([0.1, 0.2, 0.3])
                n_res, m_res = Run(lambda: call(ctx)), Run(lambda: call(mctx))
            else:
                store_ctx = rng.choice(live)
                n_res = Run(lambda: (n_cache.StoreCachedResult(key, ("v", key), store_ctx, flag),
                                     n_cache.FindCachedResult(find_key, ctx)))
                m_res = Run(lambda: (m_cache.StoreCachedResult(key, ("v", key),
                                                               twin.Map(store_ctx), flag),
                                     m_cache.FindCachedResult(find_key, mctx)))
            assert n_res == m_res, (op, n_res, m_res)
            for c in list(ctx_chain(ctx)):
                Same(twin, loggers, c, twin.Map(c))
        for c in twin.keep:
            Same(twin, loggers, c, twin.Map(c))
        assert n_out.getvalue() == m_out.getvalue()
        n_cache.destroy()
    finally:
        probe.set_time_func(old_clock)
        del pool[:]


def ctx_chain(ctx):
    while ctx is not None:
        yield ctx
        ctx = ctx.fParentCtx


@pytest.mark.parametrize("seed", range(int(os.environ.get("INFERENCESTATE_MODEL_SEEDS", "60"))))
def test_random_chains_match_the_model(seed):
    OneSeed(seed, 400)
