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

