"""Scopes seen and scans needed up the chain, resolution steps and their
collapse, sub-steps, and the indented log."""
import pytest

import duvadera.inferencestate as st
from conftest import ASSERTS, Chain, Term

pytestmark = pytest.mark.native


def test_add_scope_seen_stops_early():
    a, b, c = Chain(3)
    b.fScopesSeen.add(("L", "b"))               # only B has it
    c.AddScopeSeen("L", "b")
    assert (a.fScopesSeen, c.fScopesSeen) == (set(), {("L", "b")})
    c.AddScopeSeen(loc="L", scope_name="new")
    assert all(("L", "new") in x.fScopesSeen for x in (a, b, c))
    c.AddScopeSeen("L", "new")
    assert len(c.fScopesSeen) == 2


def test_update_scopes_seen():
    a, b, c = Chain(3)
    b.fScopesSeen.add(("L", "1"))
    c.UpdateScopesSeen(frozenset({("L", "1")}))  # B did not grow: A gets nothing
    assert a.fScopesSeen == set() and c.fScopesSeen == {("L", "1")}
    c.UpdateScopesSeen({("L", "1"), ("L", "2")})
    assert a.fScopesSeen == {("L", "1"), ("L", "2")}
    c.UpdateScopesSeen(iter([("L", "3")]))      # a one-time iterator reaches C only
    assert ("L", "3") in c.fScopesSeen and ("L", "3") not in b.fScopesSeen


def test_add_to_needs_scan():
    a, b, c = Chain(3)
    c.AddToNeedsScan(set())
    assert [x.fNeedsScan for x in (a, b, c)] == [set()] * 3
    b.fNeedsScan.add("old")
    c.AddToNeedsScan({("L", "s", "scan")})
    assert a.fNeedsScan == {("L", "s", "scan")} and b.fNeedsScan == {"old", ("L", "s", "scan")}
    for bad in (frozenset(), [1], None):
        with pytest.raises(TypeError):
            c.AddToNeedsScan(bad)
    assert a.fNeedsScan == {("L", "s", "scan")}


T, R, R2 = Term("T"), frozenset({"r"}), frozenset({"r2"})


@pytest.mark.parametrize("whole, args, expected", [
    (T, (T, R, ((T, R, ()),)), [(T, R, ())]),                       # collapsed
    (None, (T, R, [(T, R, ())]), [(T, R, ())]),                     # no whole expression
    (T, (T, R, ((T, R, ()), (T, R, ()))), [(T, R, ((T, R, ()), (T, R, ())))]),
    (T, (T, R2, ((T, R, ()),)), [(T, R2, ((T, R, ()),))]),
    (Term("W"), (T, R, ((T, R, ()),)), [(T, R, ((T, R, ()),))]),    # not the whole expression
    (T, (T, R), [(T, R, ())]),
])
def test_add_resolution_step(whole, args, expected):
    ctx = st.CInferContext(whole_expr=whole)
    ctx.AddResolutionStep(*args)
    assert ctx.GetResolutionStepList() == expected
    ctx.AddResolutionStep(T, R, ((T, R, ()),))  # the main list holds a step: no collapse
    assert ctx.GetResolutionStepList()[-1] == (T, R, ((T, R, ()),))


def test_sub_steps():
    S = Term("S")
    ctx = st.CInferContext()
    ctx.AddResolutionStep(T, R)
    ctx.BeginSubStep(S)
    assert ctx.GetLastResolutionStep() == (T, R, ())
    assert ctx.GetCurrentPartStepList() == []
    with pytest.raises(NotImplementedError):
        ctx.GetResolutionStepList()
    ctx.AddResolutionStep(S, R)
    assert ctx.GetLastResolutionStep() == (S, R, ())
    ctx.EndSubStep(R)
    assert ctx.GetResolutionStepList() == [(T, R, ()), (S, R, ())]
    ctx.BeginSubStep(S)
    ctx.AddResolutionStep(S, R)
    ctx.EndSubStep(resolved=R2)
    assert ctx.GetResolutionStepList()[-1] == (S, R2, [(S, R, ())])
    assert (ctx._fCurrentSubTerm, ctx.GetCurrentPartStepList()) == (None, None)
    with pytest.raises(TypeError, match="has no len"):
        ctx.EndSubStep(R)
    assert st.CInferContext().GetLastResolutionStep() is None


def test_begin_sub_step_while_open():
    ctx = st.CInferContext()
    ctx.BeginSubStep(Term("S"))
    ctx.AddResolutionStep(T, R)
    if ASSERTS:
        with pytest.raises(AssertionError):
            ctx.BeginSubStep(Term("U"))
    else:
        ctx.BeginSubStep(Term("U"))             # replaces the open sub-term and its steps
        assert (ctx._fCurrentSubTerm, ctx.GetCurrentPartStepList()) == (Term("U"), [])
    with pytest.raises(TypeError):
        st.CInferContext().BeginSubStep("S")


def test_log_indentation(logged):
    log, out = logged
    ctx = st.CInferContext(logger=log)
    ctx.BeginSubStep(Term("S"))
    ctx.Log("inside %s %s", [1, "x"])
    ctx.EndSubStep(R)
    ctx.Log(text="plain")
    assert out.getvalue().splitlines() == [
        "ctx: Begin sub step: %r" % Term("S"), "ctx:   inside 1 x",
        "ctx: End sub step: %r" % R, "ctx: plain"]
    with pytest.raises(TypeError):
        ctx.Log(b"bytes")


def test_log_prefix_steps(logged):
    ctx = st.CInferContext(logger=logged[0])
    ctx.DecreaseLogIndent()
    assert ctx.fLoggingPrefix == ""
    ctx.fLoggingPrefix = "abc"
    ctx.DecreaseLogIndent()
    assert ctx.fLoggingPrefix == "a"
    ctx.DecreaseLogIndent()
    ctx.IncreaseLogIndent()
    assert ctx.fLoggingPrefix == "  " and ctx.SubContext().fLoggingPrefix == "    "


def test_logging_disabled_builds_nothing(registry):
    ctx = st.CInferContext()
    ctx.fLog = None                             # disabled: the logger is never reached
    ctx.Log("%s", object())
    ctx.BeginSubStep(None)
    ctx.EndSubStep(R)
    assert ctx.GetResolutionStepList() == [(None, R, [])]
