"""Wrong types and half-made objects through the Python forms of call
matching: an exception of the documented kind, never a crash."""
import pytest

import duvadera.inferencecore as ic
import duvadera.symboldata as sd
from callworld import load, resolve, world  # noqa: F401

pytestmark = pytest.mark.native


def test_wrong_arguments(world):
    load(world, "def f(x: int) -> int: ...\nclass C: ...\n")
    s, ctx, core = world.core._fCallableSupport, world.ctx, world.core
    f, c = resolve(world, "f"), resolve(world, "C")
    [f_rec], [c_rec] = f, c
    bare = ic._CCallableSupport.__new__(ic._CCallableSupport)
    cases = [
        (lambda: s.FindMatchingCallables(f, "(1)", True, None), TypeError),
        (lambda: s.FindMatchingCallables({1}, "(1)", True, ctx), TypeError),
        (lambda: s._GetOverloadGroup([1, 2], ctx), TypeError),
        (lambda: s._GetOverloadGroup(None, ctx), TypeError),
        (lambda: s._OverloadForPerFileDef(c_rec, ctx), TypeError),
        (lambda: s._FindTypeVars(sd.FullyScopedName(world.mod, "", None), ctx), AttributeError),
        (lambda: s._MatchSingleArg(1, None, 2, ic._CCallableMatchData(), True, {}, ctx),
         AttributeError),
        (lambda: s._FindMatchingTwoPlusOverloads(1, "()", True, ctx), AttributeError),
        (lambda: s._FindMatchingFromOverloadGroup(ic._COverloadGroup([1]), "()", True, ctx),
         AttributeError),
        (lambda: s._SpecializeDefsIfNeeded(None, "()", None, ctx), TypeError),
        (lambda: getattr(s, "__AddMatchingDetails")(None, {1}, set()), TypeError),
        (lambda: s._FindIsInstanceMatches({1}, set(), ctx), TypeError),
        (lambda: s._ResolveInvokeArg(sd.CArgTextInfo(None, 0, None, None, "x"),
                                     ic._CCallableMatchData(), None), AttributeError),
        (lambda: core._ResolveCall(f, "(1)", None), TypeError),
        (lambda: core._ResolveSingleCallable(f_rec, "(1)", None), TypeError),
        (lambda: core._ResolveSingleCallable(None, "(1)", ctx), TypeError),
        (lambda: ic._CCallableSupport(None, None), AttributeError),
        (lambda: ic._CCallableSupport(core, core), TypeError),
        (lambda: bare.FindOverloadGroups(f, ctx), TypeError),
        (lambda: bare.GetUnpackedDefInfo(f_rec), TypeError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()
    # Arguments never parsed decide nothing; a stripped support still parses.
    assert s._ArgListMatchOverload(1, ic._CCallableMatchData(), True, {}, ctx) == 0
    assert s.FindMatchingCallables(f, None, False, ctx) == set()
    assert s._GetOverloadGroup([], ctx) is None
    assert bare._ParseInvokeArgs("(a, b=1)", None, None).invoke_kw_dict.keys() == {"b"}
