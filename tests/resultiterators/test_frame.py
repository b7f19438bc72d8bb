"""The frame the three iterators share: pools (last in, first out, at most
100, a second give-back ignored), the factories from Python, the iteration
protocol with `next`, and exit while daemon threads iterate."""
import pytest

import duvadera.resultiterators as ri
import inferfamily_probe as probe

# Every case runs the native iterators; the sanitizer rerun takes them all.
pytestmark = pytest.mark.native

INFO_QUAL = "resultiterators.CInfoBytesIter"


def info_done(it):
    return probe.call_slot(it, INFO_QUAL, "Done")


# (make from the factory, give back)
KINDS = {
    "info": (lambda: ri.InfoBytesIter(b"a", None, "S", None, None), info_done),
    "single": (lambda: ri.SingleResolvedIter(b"a", None, "S", None, None), lambda it: it.Done()),
    "scope": (lambda: ri.ScopeRecordIter(None, "S", None, None, False, False),
              lambda it: it.Done()),
}


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_pool_is_last_in_first_out_and_holds_each_iterator_once(kind):
    make, done = KINDS[kind]
    a, b = make(), make()
    assert done(a) is None and done(b) is None
    assert done(b) is None                   # ignored: b is in the pool already
    assert make() is b and make() is a
    c = make()
    assert c is not a and c is not b


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_pool_holds_at_most_100(kind):
    make, done = KINDS[kind]
    taken = [make() for _ in range(101)]     # empties the pool, whatever it held
    for it in taken[:100]:
        done(it)
    done(taken[100])                         # the pool is full: let go
    again = [make() for _ in range(101)]
    assert [x is y for x, y in zip(again[:100], reversed(taken[:100]))] == [True] * 100
    assert all(again[100] is not t for t in taken)


def test_cleared_and_reused_single_iterators_carry_nothing(env):
    import duvadera.scoperecord as sr
    import duvadera.symboldata as sd
    loc = env.loc("proj/app.py")
    result = (sd.CFullyScopedName(loc, "", "x"), sr.CScopeRecordKey(loc, "", ":p", None, None),
              b"a;b")
    it = ri.SingleResolvedIterForLookupResults([result, result], env.core, env.ctx)
    next(it)
    assert it._fInfoBytesIter is not None and it._fRemainingLookupResults == [result]
    it.Done()
    again = ri.ClearedSingleResolvedIter()
    assert again is it and list(again) == []
    fields = ["_fInfoBytesIter", "_fSpecializedClsDetails", "_fPendingSingleList",
              "_fRemainingLookupResults", "_fEngine", "_fCtx", "_fPrefixFilter"]
    assert [getattr(again, f) for f in fields] == [None] * 7
    again.Done()
    assert ri.SingleResolvedIter(b"x", None, "S", None, None) is it


def test_protocol_and_next_alias(env):
    it = ri.InfoBytesIter(b"a;b", None, "S", None, None)
    assert iter(it) is it and it.next() == (None, "S", b"a") and next(it) == (None, "S", b"b")
    with pytest.raises(StopIteration):
        it.next()
    with pytest.raises(StopIteration):
        it.__next__()
    for cls in (ri.CInfoBytesIter, ri.CSingleResolvedIter, ri.CScopeRecordIter):
        assert cls.next is cls.__dict__["__next__"]
    # Reaching the end does not give the iterator back.
    assert ri.InfoBytesIter(b"", None, None, None, None) is not it


def test_constructors():
    with pytest.raises(NotImplementedError, match=r"^Use _ScopeRecordIter\(\) function$"):
        ri.CScopeRecordIter()
    own = ri.CInfoBytesIter(b"a", None, "S", None, None)
    assert list(own) == [(None, "S", b"a")]
    info_done(own)
    assert ri.InfoBytesIter(b"", None, None, None, None) is own
    single = ri.CSingleResolvedIter(None, None, None, None, None)
    assert list(single) == []
    single.Done()
    assert ri.ClearedSingleResolvedIter() is single


@pytest.mark.parametrize("call, error", [
    (lambda: ri.InfoBytesIter(b"", None, None, None), TypeError),
    (lambda: ri.SingleResolvedIter(b"", None, None, None, None, None, None), TypeError),
    (lambda: ri.SingleResolvedIterForLookupResults([], None), TypeError),
    (lambda: ri.ClearedSingleResolvedIter(1), TypeError),
    (lambda: ri.ScopeRecordIter(None, None, None, None, 0), TypeError),
    (lambda: ri.ScopeRecordIter(None, "x", None, None, 0, 0, leaf_only=1, leaf=1), TypeError),
    (lambda: ri.SingleResolvedIterForLookupResults(None, None, None), TypeError),
])
def test_factory_argument_errors(call, error):
    with pytest.raises(error):
        call()


def test_scope_record_factory_flags_by_truth(env):
    it = ri.ScopeRecordIter(None, "", None, None, None, [], leaf_only="yes",
                            skip_import_star=0, fallback_leaf_loc="F")
    assert (it._fIncludeBuiltins, it._fAttribResolution, it._fLeafOnly, it._fSkipImportStar,
            it.fFallbackLeafLoc) == (0, 0, 1, 0, "F")


EXIT_SCRIPT = """
import threading, sys
sys.path.insert(0, %r)
from conftest import Env
import duvadera.resultiterators as ri

env = Env(%r)
loc = env.loc("proj/app.py")
env.add(loc, "", star=b":fother *")
env.add(loc, "C", b":cC")
env.add(loc, "C.f", b":dF")
env.add(env.loc("proj/other.py"), "")
env.core.modules["other"] = env.loc("proj/other.py")
env.evaluator.evaluate = lambda *a: sum(range(20)) > 0

def Loop():
    while True:
        it = ri.ScopeRecordIter(loc, "C.f", env.core, None, True, False)
        list(it)
        it.Done()
        s = ri.SingleResolvedIter(b":I(x) a;:I(y) b", loc, "C", env.core, None)
        list(s)
        s.Done()

for _ in range(4):
    threading.Thread(target=Loop, daemon=True).start()
"""


def test_exit_with_daemon_threads_in_iterators(exits_cleanly, tmp_path):
    import os
    exits_cleanly(EXIT_SCRIPT % (os.path.dirname(os.path.abspath(__file__)), str(tmp_path)))


def test_factories_driven_natively(env):
    loc = env.loc("proj/app.py")
    env.add(loc, "")
    env.add(loc, "C", b":cC")
    env.add(env.builtins_loc, "")
    python = list(ri.ScopeRecordIter(loc, "C", env.core, env.ctx, True, False))
    assert probe.walk_scope_records(loc, "C", env.core, env.ctx, True, False, 3) == python
    data = b"a;:sC b;'x;y';(;)"
    assert probe.walk_info_bytes(data, loc, "S", env.core, env.ctx, None, 3) == 4
