"""The value finder of a real inference core over hand-built scope records:
name lookup and its iterators are the core's own."""
import importlib.util
import os

import pytest

import duvadera.literaleval as le
import duvadera.symboldata as sd

pytestmark = pytest.mark.native

_spec = importlib.util.spec_from_file_location(
    "lookupenv_for_literals",
    os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lookup",
                 "lookupenv.py"))
_lookupenv = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_lookupenv)


@pytest.fixture
def core_env(tmp_path):
    e = _lookupenv.Env(tmp_path)
    yield e
    e.core.destroy()
    e.mgr.fLocCache.destroy()


def bound(name, *infos):
    return b";".join(sorted([b":n" + name.encode(), *infos]))


def test_values_through_the_core(core_env):
    e = core_env
    mod = e.loc("proj/mod.py")
    e.add(mod, "", x=bound("x", sd.BuildLiteralInfo("str", "'abc'")), y=bound("y", b"x"),
          z=bound("z", b":Ox + 'd'"), w=bound("w", b"1", b"2"), t=bound("t", b"(x, 5)"),
          c=bound("c", b":cC"), loop=bound("loop", b"loop2"), loop2=bound("loop2", b"loop"))
    e.add(mod, "C|1|", b":cC", v=bound("v", b"x", b"7"))
    # The suite's environment gives its core a stand-in finder; this is the real one.
    finder = le.ValueFinder(e.core)

    def values(name, scope=""):
        return finder.FindValues(sd.FullyScopedName(mod, scope, name), None)

    assert values("x") == ["abc"] and values("y") == ["abc"] and values("z") == ["abcd"]
    assert values("w") == [1, 2] and values("t") == [("abc", 5)]
    assert values("c") == [] and values("loop") == [] and values("nothing") == []
    assert values("v", "C|1|") == [7, "abc"]  # in the order of the sorted infos
    assert finder.FindValuesFromNode(le.ParseTextToNode("[x, 1]"), mod, "", None) == [["abc", 1]]


def test_literal_support_of_the_core(core_env):
    e = core_env
    support = e.core._fLiteralSupport
    assert support._fEngine is e.core and support._fLocCache is e.mgr.fLocCache
    b = e.mgr.fLocCache.GetBuiltinLoc()
    r = set()
    support._AddResolvedsForLiteral(r, None, "[1]", e.loc("proj/mod.py"), "", None)
    assert r == {sd.CreateSingleResolvedForInstance(b, "list|0|"),
                 sd.SingleResolvedInfo(b":Ylist|0|[int|0|]", b, "", None)}
    lit = sd.SingleResolvedInfo(sd.BuildLiteralInfo("float", "1.5"), e.loc("proj/mod.py"), "", None)
    r = set()
    support._AddResolvedsForLiteralSingle(r, lit, None)
    assert r == {sd.SingleResolvedInfo(lit.ibytes, b, "", None),
                 sd.CreateSingleResolvedForInstance(b, "float|0|")}
