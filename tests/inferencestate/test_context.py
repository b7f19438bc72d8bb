"""Contexts: initialisation, children, the pool, the whole expression, and
the faults of handed-back contexts and looping chains."""
import sys

import pytest

import duvadera.inferencestate as st
import inferfamily_probe as probe
from conftest import ASSERTS, Chain, Logger, Term

pytestmark = pytest.mark.native

FIELDS = ["fIncomplete", "end_time", "fScopesSeen", "fTermsLookedFor", "fMaxTermsToLookFor",
          "abandoned", "fParentCtx", "fScopeStack", "fWholeExpr", "fReasonIncomplete",
          "fIgnoreCache", "fDontScan", "fNeedsScan", "fNamesMissed", "fLog", "fLoggingEnabled",
          "fLoggingPrefix", "_fCurrentSubTerm", "_fCurrentSubTermStepList", "_fResolutionStepList",
          "_fStartTime", "_fIsolatedCount", "_fIsolatedFromReasons"]
CLEARED = {name: None for name in FIELDS}
CLEARED.update(fIncomplete=False, end_time=0.0, fMaxTermsToLookFor=0, abandoned=False,
               fIgnoreCache=False, fDontScan=False, fLoggingEnabled=False, _fStartTime=0.0,
               _fIsolatedCount=0)


def Fields(ctx):
    return {name: getattr(ctx, name) for name in FIELDS}


def test_construction_sets_every_field(logged):
    log, _ = logged
    parent = st.CInferContext()
    whole = Term("w")
    ctx = st.CInferContext(5.0, [Term("a")], parent, log, 1, [0], 3, "yes", whole)
    got = Fields(ctx)
    assert got.pop("_fStartTime") > 0
    assert got == dict(fIncomplete=False, end_time=5.0, fScopesSeen=set(),
                       fTermsLookedFor={Term("a"), whole}, fMaxTermsToLookFor=3, abandoned=False,
                       fParentCtx=parent, fScopeStack=[], fWholeExpr=whole,
                       fReasonIncomplete=None, fIgnoreCache=True, fDontScan=True, fNeedsScan=None,
                       fNamesMissed=None, fLog=log, fLoggingEnabled=True, fLoggingPrefix="",
                       _fCurrentSubTerm=None, _fCurrentSubTermStepList=None,
                       _fResolutionStepList=[], _fIsolatedCount=1, _fIsolatedFromReasons=None)


def test_defaults_and_budget(registry):
    ctx = st.CInferContext()
    assert ctx.end_time == ctx._fStartTime + st.kMaxInferenceTime
    assert (ctx.fMaxTermsToLookFor, ctx.fLog, ctx.fLoggingEnabled) == (16, registry.fLog, False)
    assert st.CInferContext(end_time=0.0).end_time == 0.0
    assert st.CInferContext(end_time=0.0).OutOfTime() is True
    assert st.CInferContext._Init.__defaults__ == (-1.0, (), None, None, False, False, 16, False,
                                                   None)


def test_init_resets_a_used_context(logged):
    ctx = st.CInferContext(logger=logged[0])
    ctx.AddScopeSeen("L", "s")
    ctx.MarkAsIncomplete("r")
    ctx.StartIsolating("r")
    ctx.fScopeStack.append(1)
    old_sets = (ctx.fScopesSeen, ctx.fTermsLookedFor, ctx.fScopeStack, ctx._fResolutionStepList)
    terms = {Term("t")}
    ctx._Init(fTermsLookedFor=terms)
    assert (ctx.fIncomplete, ctx.fReasonIncomplete, ctx._fIsolatedCount,
            ctx._fIsolatedFromReasons) == (False, None, 0, None)
    assert ctx.fTermsLookedFor == terms and ctx.fTermsLookedFor is not terms
    now = (ctx.fScopesSeen, ctx.fTermsLookedFor, ctx.fScopeStack, ctx._fResolutionStepList)
    assert all(a is not b for a, b in zip(old_sets, now)) and ctx.fScopesSeen == set()


def test_whole_expr_joins_the_terms():
    whole = Term("w")
    assert st.CInferContext(whole_expr=whole).fTermsLookedFor == {whole}


def test_sub_context(logged):
    top = st.CInferContext(end_time=123.0, fTermsLookedFor=[Term("a")], logger=logged[0],
                           ignore_cache=True, dont_scan=True, max_terms_to_look_for=5,
                           whole_expr=Term("w"))
    top.fLoggingPrefix = "  "
    child = top.SubContext()
    assert (child.end_time, child.fParentCtx, child.fLog, child.fIgnoreCache, child.fDontScan,
            child.fMaxTermsToLookFor, child.fWholeExpr) == (123.0, top, top.fLog, True, True, 5,
                                                            None)
    assert child.fTermsLookedFor == top.fTermsLookedFor
    child.fTermsLookedFor.add(Term("b"))
    assert Term("b") not in top.fTermsLookedFor
    assert child.fLoggingPrefix == "    " and child._fStartTime >= top._fStartTime
    isolated = top.SubContext(isolated=True)
    assert (isolated.fTermsLookedFor, isolated._fIsolatedCount,
            isolated._fIsolatedFromReasons) == (set(), 1, None)
    quiet = st.CInferContext()
    quiet.fLoggingPrefix = "  "
    assert quiet.SubContext().fLoggingPrefix == ""


def test_pool_is_last_in_first_out():
    pool = probe.variables()["_gUnusedInferContextImpl"]
    del pool[:]
    top = st.CInferContext()
    a, b = top.SubContext(), top.SubContext()
    a.Done()
    b.Done()
    assert pool == [a, b] and Fields(a) == CLEARED
    assert top.SubContext() is b and top.SubContext() is a and pool == []
    fresh = top.SubContext()
    assert fresh is not a and fresh is not b and fresh.fParentCtx is top


def test_second_give_back_is_ignored():
    pool = probe.variables()["_gUnusedInferContextImpl"]
    del pool[:]
    top = st.CInferContext()
    a, b = top.SubContext(), top.SubContext()
    a.Done()
    a.Done()                                    # at the tail
    b.Done()
    a.Done()                                    # inside the pool
    assert pool == [a, b]
    assert top.SubContext() is b and top.SubContext() is a
    c = top.SubContext()
    assert c is not a and c is not b
    a.Done()                                    # taken back and initialised: a real give-back
    assert pool == [a]
    a._Init()                                   # initialised in the pool: it leaves the pool
    assert pool == []
    a.Done()
    a.Done()
    assert pool == [a]


def test_set_whole_expr():
    ctx = st.CInferContext()
    ctx.SetWholeExpr(Term("w"), True)
    assert ctx.fWholeExpr == Term("w") and ctx.fTermsLookedFor == {Term("w")}
    other = st.CInferContext()
    if ASSERTS:
        with pytest.raises(AssertionError):
            ctx.SetWholeExpr(Term("v"), False)
        with pytest.raises(AssertionError):
            other.SetWholeExpr(None, True)
    else:
        ctx.SetWholeExpr(Term("v"), False)      # replaces it
        assert ctx.fWholeExpr == Term("v") and ctx.fTermsLookedFor == {Term("w")}
    with pytest.raises(TypeError, match="incorrect type"):
        other.SetWholeExpr("w", True)
    other.SetWholeExpr(Term("v"), 0)
    assert other.fTermsLookedFor == set()


@pytest.mark.parametrize("call, error", [
    (lambda: st.CInferContext(parent_ctx=1), "Argument 'parent_ctx' has incorrect type"),
    (lambda: st.CInferContext(logger="log"), "Argument 'logger' has incorrect type"),
    (lambda: st.CInferContext(whole_expr=("L", "s", "x")), "Argument 'whole_expr' has incorrect"),
    (lambda: st.CInferContext(end_time="1"), "must be real number"),
    (lambda: st.CInferContext(max_terms_to_look_for=2.0), "cannot be interpreted as an integer"),
    (lambda: st.CInferContext(fTermsLookedFor=5), "not iterable"),
    (lambda: st.CInferContext(1, (), None, None, 0, 0, 16, 0, None, 1), "takes at most 9"),
    (lambda: st.CInferContext().SubContext(1, 2), "takes at most 1 positional argument"),
    (lambda: st.CInferContext().SetWholeExpr(Term("w")), "takes exactly 2 positional"),
])
def test_argument_errors(call, error):
    with pytest.raises(TypeError, match=error):
        call()


def test_registry_failures_propagate(registry):
    del registry.fLog
    with pytest.raises(AttributeError):
        st.CInferContext()
    registry.fLog = None                         # no logger anywhere: nothing is logged
    ctx = st.CInferContext()
    assert (ctx.fLog, ctx.fLoggingEnabled) == (None, False)
    ctx.Log("x")
    registry.fLog = "not a logger"
    with pytest.raises(TypeError, match="Cannot convert str to duvadera._quickops.CLogger"):
        st.CInferContext()
    # A context with a logger makes children without asking the registry.
    assert st.CInferContext(logger=Logger()).SubContext().fParentCtx is not None


def test_field_assignment_types():
    ctx = st.CInferContext()
    ctx.fIncomplete = [1]
    ctx.fMaxTermsToLookFor = 7
    ctx.fReasonIncomplete = 5
    assert (ctx.fIncomplete, ctx.fMaxTermsToLookFor, ctx.fReasonIncomplete) == (True, 7, 5)
    for name, value in [("fScopesSeen", frozenset()), ("fScopeStack", ()), ("fLog", 1),
                        ("_fIsolatedFromReasons", []), ("fWholeExpr", "x"), ("fParentCtx", 1)]:
        with pytest.raises(TypeError):
            setattr(ctx, name, value)
    for name in FIELDS:
        with pytest.raises(NotImplementedError):
            delattr(ctx, name)
    assert ctx.fScopesSeen == set() and ctx.fParentCtx is None


@pytest.mark.parametrize("make_loop", [
    lambda a, b, c: setattr(a, "fParentCtx", c),
    lambda a, b, c: setattr(b, "fParentCtx", b),
    lambda a, b, c: a._Init(parent_ctx=c),
    lambda a, b, c: b._Init(parent_ctx=b),
])
def test_a_looping_chain_is_refused(make_loop):
    a, b, c = Chain(3)
    with pytest.raises(ValueError, match="would make the context chain a loop"):
        make_loop(a, b, c)
    assert c.fParentCtx is b and b.fParentCtx is a and a.fParentCtx is None
    c.AddScopeSeen("L", "s")                    # every walk still ends
    assert a.fScopesSeen == {("L", "s")}


def test_sub_context_of_a_handed_back_context():
    pool = probe.variables()["_gUnusedInferContextImpl"]
    del pool[:]
    a, b, c = Chain(3)
    b.Done()                                    # too early: c still points to it
    with pytest.raises(ValueError, match="loop"):
        c.SubContext()                          # would take b from the pool, under c
    assert pool == [] and c.fParentCtx is b


@pytest.mark.parametrize("walk", [
    lambda c: c.AddScopeSeen("L", "new"),
    lambda c: c.UpdateScopesSeen({("L", "new")}),
    lambda c: c.IsolatedIgnoringTermLookedFor(Term("x")),
])
def test_walks_reaching_a_handed_back_context(walk):
    a, b, c = Chain(3)
    b.Done()
    c.fParentCtx = b                             # still pointing there
    b.fParentCtx = a
    with pytest.raises(TypeError):
        walk(c)
    for marking in (lambda: c.MarkAsIncomplete("r"), c._Abandon, c.MarkIncompleteForTooManyTerms,
                    c._DbgDisableTimeChecks, lambda: c.AddToNeedsScan({1})):
        marking()                               # walks that need no set of b do not fail
    assert b.fNeedsScan == {1} and b.abandoned


def test_long_chain_from_python(capsys):
    top = st.CInferContext()
    ctx = top
    for _ in range(100000):
        ctx = ctx.SubContext()
    ctx.AddScopeSeen("L", "s")
    assert top.fScopesSeen == {("L", "s")}
    ctx.MarkAsIncomplete("deep")
    assert top.fReasonIncomplete == "deep"
    assert ctx._PrintCtxStack() == 100000
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 100001 and lines[0].startswith("  0: ") and lines[-1].startswith(
        "  100000: ")
    del ctx                                     # a long chain goes without deep recursion
    assert sys.getrefcount(top) >= 2


class Cutter:
    """A location whose hash or comparison cuts the chain under a walk and
    drops the last references to the contexts above."""

    def __init__(self, chain):
        self.chain = chain

    def Cut(self):
        for ctx in self.chain[1:]:
            ctx.fParentCtx = None
        for ctx in self.chain:
            ctx.fScopesSeen = ctx.fTermsLookedFor = ctx._fIsolatedFromReasons = None
        del self.chain[:]

    def __hash__(self):
        self.Cut()
        return 1

    def __eq__(self, other):
        self.Cut()
        return False


@pytest.mark.parametrize("walk", [
    lambda c, cut: c.AddScopeSeen(cut, "s"),
    lambda c, cut: c.UpdateScopesSeen({(1, "s"), (cut, "s")}),
    lambda c, cut: c.AddToNeedsScan({cut}),
    lambda c, cut: c.MarkAsIncomplete(cut),
    lambda c, cut: c.MarkIncompleteForRecursiveInference(cut),
    lambda c, cut: c.IsolatedIgnoringTermLookedFor(cut),
    lambda c, cut: c.EndIsolating(cut),
])
def test_python_code_cutting_the_chain_under_a_walk(walk, capsys):
    chain = Chain(4)
    for ctx in chain:
        ctx.StartIsolating("other")
        ctx.fTermsLookedFor.add(Term("x"))
        ctx.fWholeExpr = Term("w")
    leaf = chain[-1]
    cut = Cutter(chain)
    del chain
    try:
        walk(leaf, cut)
    except TypeError:
        pass
