"""Contexts and the cache driven through their method tables, as the other
inference modules drive them: optional arguments left out, the pool popped
as the core's new-context operation pops it, and the benchmark's churn."""
import pytest

import duvadera.inferencestate as st
import inferfamily_probe as probe
from conftest import Logger, Term

pytestmark = pytest.mark.native


def test_context_from_pool_like_the_core(registry):
    pool = probe.variables()["_gUnusedInferContextImpl"]
    del pool[:]
    parent = st.CInferContext()
    made = probe.context_from_pool(7.5, [Term("a")], parent, None)
    assert (made.end_time, made.fTermsLookedFor, made.fParentCtx, made.fLog) == (
        7.5, {Term("a")}, parent, registry.fLog)
    assert made.fMaxTermsToLookFor == 16 and made.fWholeExpr is None
    made.Done()
    again = probe.context_from_pool(-1.0, (), None, Logger())
    assert again is made and again.end_time == again._fStartTime + 0.5
    again.Done()                                # taken by the core and given back: counted
    again.Done()
    assert pool == [again]


def test_slots_with_default_arguments(logged):
    log, out = logged
    a = st.CInferContext(logger=log)
    b = probe.ctx_native(a, "SubContext", False)
    c = probe.ctx_native(b, "SubContext", True)
    assert c._fIsolatedCount == 1 and c.fLoggingPrefix == "    "
    probe.ctx_native(c, "MarkAsIncomplete", "R")   # stop_at_isolated defaults to true
    assert (a.fIncomplete, b.fIncomplete, c.fReasonIncomplete) == (False, False, "R")
    probe.ctx_native(c, "Log", "no args")
    assert out.getvalue() == "ctx:     no args\n"
    assert probe.ctx_native(c, "Isolated", "x") is True
    probe.ctx_native(c, "UpdateScopesSeen", {("L", "s")})
    assert b.fScopesSeen == {("L", "s")}
    with pytest.raises(TypeError):
        probe.ctx_native(c, "AddToNeedsScan", None)
    assert probe.ctx_native(c, "OutOfTime") is False
    assert probe.ctx_native(c, "Done") is None and probe.ctx_native(c, "Done") is None
    assert probe.variables()["_gUnusedInferContextImpl"].count(c) == 1


def test_foreign_objects_in_the_pool():
    pool = probe.variables()["_gUnusedInferContextImpl"]
    del pool[:]
    pool.append("not a context")
    with pytest.raises(TypeError, match="Expected CInferContext in the pool, got str"):
        st.CInferContext().SubContext()
    assert pool == []


@pytest.mark.parametrize("depth", [1, 8])
def test_churn(depth):
    pool = probe.variables()["_gUnusedInferContextImpl"]
    del pool[:]
    top = st.CInferContext(logger=Logger())
    assert probe.ctx_churn(top, depth, 5, "R", "L") >= 0.0
    assert len(pool) == depth
    # Each round starts from empty scopes seen at the top: the last round's are there.
    assert top.fScopesSeen == {("L", "s%d" % i) for i in range(depth * 4, depth * 5)}
    assert (top.fIncomplete, top.fReasonIncomplete) == (True, "R")
