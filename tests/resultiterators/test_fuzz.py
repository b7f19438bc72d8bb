"""Every Python form of the iterators and the factories with random
arguments, on a live core: wrong types and counts give Python errors, never a
crash or an error left unset."""
import os
import random

import pytest

import duvadera.resultiterators as ri
import duvadera.symboldata as sd
from conftest import record
from tarvbase import location
from tarvtest import fuzz_call

pytestmark = pytest.mark.native

EXPECT = (TypeError, ValueError, AttributeError, AssertionError, UnicodeDecodeError)


def values(env):
    loc = env.loc("proj/app.py")
    return [None, 0, 1, -1, "", "C", "C.f", "C:", "<builtins>", "C.<def>", b"", b":fm *",
            b":sC x;:Bx;:I(c) y", b"\xff", (), [], [(None, None, b"a")], {}, object(), loc,
            location.CreateFromUrl("file:/x/__init__.py"), record(loc, ""), record(loc, "C"),
            env.core, env.ctx, sd.CKindFilter(sd.kClassPrefix), 10**30]


def test_fuzz_python_forms(env):
    rng = random.Random(int(os.environ.get("RESULTITERATORS_FUZZ_SEED", "22")))
    loc = env.loc("proj/app.py")
    env.add(loc, "", star=b":fother *;:fgone *")
    env.add(loc, "C", b":cC")
    env.core.modules["other"] = env.loc("proj/other.py")
    pool = values(env)
    for _ in range(int(os.environ.get("RESULTITERATORS_FUZZ_ROUNDS", "5000"))):
        target = rng.choice([
            ri.InfoBytesIter, ri.SingleResolvedIter, ri.SingleResolvedIterForLookupResults,
            ri.ScopeRecordIter, ri.ClearedSingleResolvedIter, ri.CInfoBytesIter,
            ri.CSingleResolvedIter, "single", "scope"])
        if target == "single":
            it = ri.SingleResolvedIter(b"a;:cC", loc, "C[int]", env.core, env.ctx)
            target = getattr(it, rng.choice([n for n in dir(it) if n[0] in "_G" and
                                             callable(getattr(it, n)) and not n.startswith("__")]))
        elif target == "scope":
            it = ri.ScopeRecordIter(loc, "C", env.core, env.ctx, True, False)
            target = getattr(it, rng.choice([n for n in dir(it) if n[0] in "_GD" and
                                             callable(getattr(it, n)) and not n.startswith("__")]))
        code = getattr(target, "__code__", None)
        count = rng.randrange(11)
        if rng.random() < 0.85:    # mostly the right count, so the calls get past parsing
            count = code.co_argcount - hasattr(target, "__self__") if code else rng.choice((5, 6))
        args = [rng.choice(pool) for _ in range(count)]
        result = fuzz_call(target, *args, expect=EXPECT)
        if isinstance(result, (ri.CInfoBytesIter, ri.CSingleResolvedIter, ri.CScopeRecordIter)):
            fuzz_call(list, result, expect=EXPECT)



def test_iterators_handed_back_by_the_core_mid_walk(env):
    """The core's Python code gives the iterator back, or starts it anew, in
    the middle of a step: the step ends in a Python error or a result, and
    the iterator stays usable."""
    rng = random.Random(int(os.environ.get("RESULTITERATORS_FUZZ_SEED", "22")))
    loc = env.loc("proj/app.py")
    other = env.loc("proj/other.py")
    env.add(loc, "", star=b":fother *;:fgone *")
    env.add(loc, "C", b":cC")
    env.add(loc, "C.f", b":dF")
    env.add(other, "", star=b":fapp *")
    env.core.modules.update(other=other, app=loc)
    env.core.instance_lists[(loc, "C:")] = [env.core.records[(loc, "C")], None]
    env.core.typing.details[(loc, "C")] = env.details_for(loc, "C")
    holder = {"acted": 0}
    actions = [
        lambda it: it.Done(),
        lambda it: it._Init(None, "x", None, None, 1, 1, 1, 1, None),
        lambda it: it._Init(loc, "C", env.core, env.ctx, 0, 1, 0, 0, None),
        lambda it: it._AddToPendingList(None, 0),
        lambda it: list(it),
    ]
    single_actions = [
        lambda it: it.Done(),
        lambda it: it._Init(b"x;y", loc, "C[int]", env.core, env.ctx, None),
        lambda it: it._Clear(),
        lambda it: list(it),
    ]
    plain = type(env.core)

    def hook(kind, answer):
        state = holder["state"]
        state["calls"] += 1
        if state["calls"] == state["when"]:
            target = holder.get(kind)
            if target is not None:
                holder["acted"] += 1
                fuzz_call(rng.choice(actions if kind == "scope" else single_actions), target,
                          expect=EXPECT)
        return answer

    env.core.GetScopeRecord = lambda l, s, ctx=None, p=False: hook(
        "scope", plain.GetScopeRecord(env.core, l, s, ctx, p))
    env.core._GetInstanceScopeList = lambda *a: hook(
        "scope", plain._GetInstanceScopeList(env.core, *a))
    env.core._SingleResolvedInfo = lambda *a: hook(
        "single", plain._SingleResolvedInfo(env.core, *a))
    env.evaluator.evaluate = lambda *a: hook("single", True)
    for _ in range(400):
        holder["state"] = {"calls": 0, "when": rng.randrange(1, 12)}
        leaf, attrib = rng.choice([("C.f", False), ("C", True), ("C:", True), ("", True),
                                   ("C.f.<def>", False), ("", False)])
        holder["scope"] = holder["single"] = None
        it = fuzz_call(ri.ScopeRecordIter, loc, leaf, env.core, env.ctx, True, attrib,
                       expect=EXPECT)
        if isinstance(it, ri.CScopeRecordIter):
            holder["scope"] = it
            fuzz_call(list, it, expect=EXPECT)
            it.Done()
        holder["state"] = {"calls": 0, "when": rng.randrange(1, 6)}
        single = holder["single"] = ri.SingleResolvedIter(b":I(x) a;:I(y) b;c", loc, "C[int]",
                                                          env.core, env.ctx)
        fuzz_call(list, single, expect=EXPECT)
        single.Done()
    assert holder["acted"] > 200
