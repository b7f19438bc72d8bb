"""CSingleScopeNameFinder: the names a record defines, reads and imports
from __future__, the names by kind, its filters, and Python overrides of the
slots its own calls go through."""
import pytest

import duvadera.completionsmaker as cm
import duvadera.symboldata as sd

pytestmark = pytest.mark.native


def rec(env, scope="", **names):
    return env.add("proj/mod.py", scope, **names)


def finder(env):
    return cm.CSingleScopeNameFinder(env.core)


def test_names_by_kind_and_use(env):
    f = finder(env)
    r = rec(env, x=b":n1;:g2", C=b":cC|0|();:n3", g=b":dg|0|();:n4", alias=b"other;:n5",
            division=b":f__future__ division;:n1", fut=b":f__future__x y;:n1",
            read=b":g7")
    f.Find(r, False, None)
    assert f.fNamesUsed == {"x", "division", "read"}
    assert f.fFromFutureNames == {"division"}
    assert {"x", "C", "g", "alias", "division", "fut"} <= f.fDefinedNames
    assert "read" not in f.fDefinedNames
    kinds = {chr(k): f.GetNamesForKind(k) for k in range(256) if f.GetNamesForKind(k)}
    assert kinds == {"c": {"C"}, "d": {"g"}, "!": {"alias"}, "f": {"division", "fut"}}
    assert f.GetNamesForKind(ord("z")) is None and f.GetNamesForKind(300) is None
    single = f.GetNamesForKinds(ord("c"), ord("z"))
    assert single is f.GetNamesForKind(ord("c"))
    merged = f.GetNamesForKinds(ord("c"), ord("d"), ord("!"))
    assert merged == {"C", "g", "alias"} and f.GetNamesForKind(ord("c")) == {"C"}
    assert f.GetNamesForKinds(ord("z"), ord("y")) is None
    # A second record accumulates into the same sets.
    f.Find(rec(env, "C|0|", y=b":n1"), False, None)
    assert "y" in f.fDefinedNames and "x" in f.fDefinedNames


def test_skipped_names_and_tables(env):
    f = finder(env)
    f._fNamesToSkip.add("skipped")
    r = rec(env, **{"return": b":n1", "skipped": b":n1", "a.b": b":n1", "a[0]": b":n1",
                    "__priv": b":n1"})
    f.Find(r, False, None)
    assert f.fDefinedNames == {"a.b", "a[0]", "__priv"}
    before = set(f.fDefinedNames)
    f.Find(r, True, None)  # no instance table
    assert f.fDefinedNames == before
    assert f._IsFromFutureImportName(b":f__future__ x")
    assert not f._IsFromFutureImportName(b":f__future__x y")
    with pytest.raises(TypeError, match="ibytes"):
        f._IsFromFutureImportName("text")
    with pytest.raises(TypeError, match="info"):
        f.Find(1, False, None)
    with pytest.raises(AttributeError):
        f.Find(None, False, None)
    with pytest.raises(AttributeError):
        cm.CSingleScopeNameFinder()
    with pytest.raises(AttributeError):
        f.fNamesUsed = set()
    assert cm.CSingleScopeNameFinder.__doc__.endswith("them elsewhere\n  ")


def test_instance_scope_names_read_under_the_class(env):
    seen = []

    class Finder(cm.CSingleScopeNameFinder):
        def _MaybeAddSingleName(self, info, name, compound_ibytes, scope, ctx):
            seen.append((name, scope))
            return super()._MaybeAddSingleName(info, name, compound_ibytes, scope, ctx)

    f = Finder(env.core)
    r = rec(env, "C|0|:", a=b":n1")
    r.inst_type_equivs = {"b": b":n2"}
    f.Find(r, False, None)
    f.Find(r, True, None)
    assert seen == [("a", "C|0|"), ("b", "C|0|:")]
    assert f.fDefinedNames == {"a", "b"}


def test_overrides_reach_the_table_calls(env):
    class Finder(cm.CSingleScopeNameFinder):
        def _IsFromFutureImportName(self, ibytes):
            return True

    f = Finder(env.core)
    f.Find(rec(env, x=b":fos path;:n1"), False, None)
    assert f.fFromFutureNames == {"x"}

    class Failing(cm.CSingleScopeNameFinder):
        def _MaybeAddSingleName(self, *args):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        Failing(env.core).Find(rec(env, x=b":n1"), False, None)
