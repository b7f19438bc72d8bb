"""Incompleteness and its reason along a chain, isolation, the time budget,
abandonment and the printed chain."""
import pytest

import duvadera.inferencestate as st
from conftest import ASSERTS, Chain, Term

pytestmark = pytest.mark.native

Ctx = st.CInferContext


def State(chain):
    return [(c.fIncomplete, c.fReasonIncomplete) for c in chain]


def Clean(chain):
    return [(False, None)] * len(chain)


# (set-up on the chain A, B, C, call on C, the resulting (incomplete, reason) of A, B, C)
MARKING = [
    (None, lambda c: c.MarkAsIncomplete("R1"), [(True, "R1")] * 3),
    (lambda a, b, c: c.MarkAsIncomplete("R1"), lambda c: c.MarkAsIncomplete("R2"),
     [(True, "R1")] * 3),
    (lambda a, b, c: a.MarkAsIncomplete("R3"), lambda c: c.MarkAsIncomplete("R1"),
     [(True, "R3"), (True, "R1"), (True, "R1")]),
    (lambda a, b, c: b.StartIsolating("R1"), lambda c: c.MarkAsIncomplete("R1"),
     [(False, None), (True, "R1"), (True, "R1")]),
    (lambda a, b, c: b.StartIsolating("R1"), lambda c: c.MarkAsIncomplete("R2"),
     [(True, "R2")] * 3),
    (lambda a, b, c: b.StartIsolating("R1"), lambda c: c.MarkAsIncomplete(None),
     [(False, None), (True, None), (True, None)]),
    (lambda a, b, c: b.StartIsolating("R1"), lambda c: c.MarkAsIncomplete("R1", False),
     [(True, "R1")] * 3),
    (lambda a, b, c: b.StartIsolating("R1"), lambda c: c.MarkIncompleteForUnresolvedBaseClass(),
     [(True, "unresolved-base-class")] * 3),
    # Without stopping, an incomplete context keeps its reason and the walk goes on.
    (lambda a, b, c: b.MarkAsIncomplete("R3", False), lambda c: c.MarkAsIncomplete("R1", False),
     [(True, "R3"), (True, "R3"), (True, "R1")]),
]


@pytest.mark.parametrize("setup, call, expected", MARKING)
def test_mark_as_incomplete(setup, call, expected):
    chain = Chain(3)
    if setup:
        setup(*chain)
    call(chain[2])
    assert State(chain) == expected


def test_end_isolating_propagates():
    for propagate, top in ((True, (True, "R1")), (False, (False, None))):
        a, b, c = Chain(3)
        b.StartIsolating("R1")
        c.MarkAsIncomplete("R1")
        b.EndIsolating("R1", propagate_incomplete_up=propagate)
        assert State([a]) == [top] and (b._fIsolatedCount, b._fIsolatedFromReasons) == (0, None)


def test_isolation_counts():
    top = Ctx()
    child = top.SubContext(isolated=True)
    isolated = child._CInferContext__Isolated
    assert isolated("any") and isolated(None)
    child.StartIsolating("R1")
    child.StartIsolating("R1")
    assert (child._fIsolatedCount, child._fIsolatedFromReasons) == (3, {"R1": 2})
    assert isolated("R1") and isolated(None) and not isolated("R2")
    child.EndIsolating("R1")
    assert child._fIsolatedFromReasons == {"R1": 1}
    child.EndIsolating("R1")
    assert (child._fIsolatedCount, child._fIsolatedFromReasons) == (1, None)
    assert isolated("R2")
    child.EndIsolating("other")                 # not in the table: the count alone
    child.EndIsolating("other")
    assert child._fIsolatedCount == -1 and isolated("x")
    with pytest.raises(TypeError, match="unhashable"):
        child.StartIsolating([])


def test_recursive_inference(capsys):
    a, b, c = Chain(3)
    b.fWholeExpr = Term("T")
    a.MarkAsIncomplete("R0", False)
    c.MarkIncompleteForRecursiveInference(Term("T"))
    assert State([a, b, c]) == [(True, "R0"), (False, None), (True, "recursive-inference")]
    assert capsys.readouterr().out == ""
    c.fReasonIncomplete = "old"                 # overwritten all the way up
    c.MarkIncompleteForRecursiveInference(Term("U"))
    assert State([a, b, c]) == [(True, "recursive-inference")] * 3
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Unable to find whole expression" and len(out) == 4
    assert out[2].startswith("  1: start time = ") and out[2].endswith(
        "; whole expr: %r" % Term("T"))


def test_recursive_inference_stops_at_isolation(capsys):
    a, b, c = Chain(3)
    b.StartIsolating("recursive-inference")
    c.MarkIncompleteForRecursiveInference(Term("T"))
    assert State([a, b, c]) == [(False, None)] + [(True, "recursive-inference")] * 2
    assert capsys.readouterr().out.startswith("Unable to find whole expression\n")


def test_too_many_terms(capsys):
    a, b, c = Chain(3)
    c.MarkIncompleteForTooManyTerms()           # no whole expression anywhere: nothing
    assert State([a, b, c]) == Clean("abc")
    a.fWholeExpr = Term("A")
    b.fWholeExpr = Term("B")
    c.fReasonIncomplete = "old"
    c.fIncomplete = True
    c.MarkIncompleteForTooManyTerms()
    assert State([a, b, c]) == [(False, None)] + [(True, "too-many-terms")] * 2
    assert capsys.readouterr().out == ""
    b.StartIsolating("x")                       # the top expression is now B's
    c.ClearIncomplete()
    c.MarkIncompleteForTooManyTerms()
    assert State([a, b, c]) == [(False, None), (False, None), (True, "too-many-terms")]


def test_find_top_expr():
    a, b, c = Chain(3)
    assert c._FindTopExpr(True) is None
    a.fWholeExpr, b.fWholeExpr = Term("A"), Term("B")
    assert c._FindTopExpr(False) == Term("A") and c._FindTopExpr(True) == Term("A")
    b._fIsolatedCount = 2
    assert c._FindTopExpr(True) == Term("B") and c._FindTopExpr(isolated_only=0) == Term("A")


def test_clear_incomplete():
    a, b, c = Chain(3)
    b.StartIsolating("R1")
    a.MarkAsIncomplete("R0")
    c.MarkAsIncomplete("R1")
    c.ClearIncomplete()                         # clears C and B, stops at B
    assert State([a, b, c]) == [(True, "R0"), (False, None), (False, None)]
    c.ClearIncomplete()                         # no reason: nothing
    c._Abandon()
    if ASSERTS:
        with pytest.raises(AssertionError):
            c.ClearIncomplete()
        assert c.fIncomplete
    else:
        c.ClearIncomplete()
        assert State([b, c]) == Clean("bc")


def test_isolated_ignoring_term_looked_for():
    top = Ctx(fTermsLookedFor=[Term("T")])
    child = top.SubContext(isolated=True).SubContext()
    assert child.fTermsLookedFor == set()
    assert child.IsolatedIgnoringTermLookedFor(Term("T")) is True
    assert child.IsolatedIgnoringTermLookedFor(term=Term("U")) is False
    top.fTermsLookedFor = None
    with pytest.raises(TypeError, match="^'NoneType' object is not iterable$"):
        child.IsolatedIgnoringTermLookedFor(Term("U"))


class Clock:
    """A time function the contexts read through _quickops' saved clock."""

    def __init__(self, now):
        self.now, self.reads = now, 0

    def __call__(self):
        self.reads += 1
        return self.now


@pytest.fixture
def clock():
    import inferfamily_probe as probe
    c = Clock(1000.0)
    old = probe.set_time_func(c)
    yield c
    probe.set_time_func(old)


def test_out_of_time(clock, logged, capsys):
    log, out = logged
    a = Ctx(end_time=1000.5, logger=log)
    a.MarkAsIncomplete("R0", False)
    b = a.SubContext(isolated=True)
    c = b.SubContext()
    clock.now = 1000.5                          # equal is not out of time
    assert c.OutOfTime() is False and clock.reads == 4
    clock.now = 1000.75
    assert c.OutOfTime() is True
    assert [x.abandoned for x in (a, b, c)] == [True] * 3
    assert State([a, b, c]) == [(True, "R0")] + [(True, "out-of-time")] * 2
    reads = clock.reads
    assert all(x.OutOfTime() for x in (a, b, c)) and clock.reads == reads
    assert out.getvalue() == ("ctx: Abandoning inference, out of time: end time = 1000.500; "
                              "now = 1000.750\n")
    printed = capsys.readouterr()
    assert printed.out == "  stack is:\n" and "test_out_of_time" in printed.err


def test_out_of_time_quiet_and_failing_clock(clock, capsys):
    ctx = Ctx(end_time=999.0)
    assert ctx.OutOfTime() is True and capsys.readouterr() == ("", "")
    fresh = Ctx(end_time=999.0)
    clock.now = "later"
    with pytest.raises(TypeError):
        fresh.OutOfTime()
    assert not fresh.fIncomplete and not fresh.abandoned


def test_print_ctx_stack(capsys):
    a, b, c = Chain(3)
    b.fWholeExpr = Term("B")
    a._fStartTime = 12.34567
    assert c._PrintCtxStack() == 2 and a._PrintCtxStack() == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[:3] == ["  0: start time = 12.346; whole expr: None",
                         "  1: start time = %.3f; whole expr: %r" % (b._fStartTime, Term("B")),
                         "  2: start time = %.3f; whole expr: None" % c._fStartTime]
    assert lines[3] == lines[0]


def test_disable_time_checks():
    a, b = Chain(2, end_time=0.0)
    earlier = b.SubContext()
    b._DbgDisableTimeChecks()
    assert a.end_time == b.end_time == float(2 ** 63 - 1)
    assert not a.OutOfTime() and not b.OutOfTime() and earlier.OutOfTime()
