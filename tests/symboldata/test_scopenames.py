"""Scope names: parts, joins, kind tests, and the suffixes of parts (index, subscripts, instance mark)."""
import random
import sys

import pytest

import duvadera.symboldata as sd
import oracle
import symboldata_probe as probe


@pytest.mark.parametrize("first, second, joined", [
    ("a", "", "a"), ("", "b", "b"), ("", "", ""), (b"a", "b", "a.b"), ("a.b", "c", "a.b.c"), (b"", b"x", "x"),
])
def test_join_two(first, second, joined):
    assert sd.JoinTwoScopeNames(first, second) == joined


@pytest.mark.parametrize("names, joined", [
    (("", "a", "b"), "a.b"), (("a", "", "b"), "a..b"), (("a", "b"), "a.b"), (("a", "b", "c", "d"), "a.b.c.d"),
])
def test_join_many(names, joined):
    assert sd.JoinScopeNames(*names) == joined


def test_join_many_edges():
    one = b"x"
    assert sd.JoinScopeNames(one) is one
    with pytest.raises(AssertionError):
        sd.JoinScopeNames()
    with pytest.raises(TypeError):
        sd.JoinScopeNames("a", b"b", "c")
    with pytest.raises(TypeError, match="has no len"):
        sd.JoinTwoScopeNames("a", None)


@pytest.mark.parametrize("name, parts, parent, leaf", [
    ("", [""], None, ""),
    ("a", ["a"], "", "a"),
    ("a.b.c", ["a", "b", "c"], "a.b", "c"),
    ("a.List|0|[b.c].d", ["a", "List|0|[b.c]", "d"], "a.List|0|[b.c]", "d"),
    ("a.B[x.y]", ["a", "B[x.y]"], "a", "B[x.y]"),
    ("a.f('x.y')", ["a", "f('x.y')"], "a", "f('x.y')"),
    (b"m.\xc3\xa9", ["m", "é"], "m", "é"),
    ("é.ü", ["é", "ü"], "é", "ü"),
])
def test_split_parent_and_leaf(name, parts, parent, leaf):
    assert sd.SplitScopeNames(name) == parts
    assert sd.ParentScopeName(name) == parent
    assert sd.LeafScopeName(name) == leaf
    assert sd.ParentAndLeafScopeNames(name) == (parent, leaf)


def test_trailing_dot_splits_differently():
    assert sd.SplitScopeNames("a.") == ["a"] and sd.LeafScopeName("a.") == "a"
    assert sd.ParentScopeName("a.") == "a" and sd.ParentAndLeafScopeNames("a.") == ("", "a")


def test_split_follows_the_nesting_model_on_random_names():
    # Texts of one to five random pieces joined by dots reach past the
    # sixteen-byte steps of the dot scan, with brackets and quotes before,
    # inside and after a step's edge; the suffix split's last part too.
    rnd = random.Random(20261217)
    for _ in range(3000):
        text = b".".join(oracle.random_text(rnd) for _ in range(rnd.randint(1, 5)))
        want = oracle.SplitScopeNames(text)
        assert sd.SplitScopeNames(text) == want, text
        assert sd.SplitScopeNames(text.decode()) == want, text
        if text:
            assert sd.LeafScopeName(text) == want[-1], text
        name = text.decode()
        assert sd.SplitScopeNameFromSuffixes(name) == oracle.SplitScopeNameFromSuffixes(name), name


@pytest.mark.parametrize("fn", [sd.SplitScopeNames, sd.ParentScopeName, sd.LeafScopeName,
                                sd.ParentAndLeafScopeNames])
def test_part_operations_refuse_none(fn):
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len"):
        fn(None)


@pytest.mark.parametrize("name, instance, cls", [
    ("C:", True, "C"), (b"C:", True, "C"), (":iC", True, "C"), ("C", False, "C"[:0]), ("Foo", False, "Fo"),
])
def test_instance_names(name, instance, cls):
    assert sd.IsInstanceScope(name) is instance
    assert sd.GetClassForInstanceName(name) == (cls if instance else name[:-1])


def test_instance_name_of_class_and_failures():
    assert sd.GetInstanceNameForClass("C:") == "C::" and sd.GetInstanceNameForClass(b"a.B") == "a.B:"
    with pytest.raises(AttributeError, match="endswith"):
        sd.IsInstanceScope(None)
    with pytest.raises(AttributeError, match="startswith"):
        sd.GetClassForInstanceName(None)
    with pytest.raises(TypeError, match="unsupported operand"):
        sd.GetInstanceNameForClass(None)


@pytest.mark.parametrize("fn", [sd.IsDefLineScope, probe.IsDefLineScope])
def test_def_line_scope(fn):
    assert fn("f.<def>") is True and fn("<def>") is False
    with pytest.raises(AttributeError, match="endswith"):
        fn(None)
    with pytest.raises(TypeError, match="Argument 'scope' has incorrect type"):
        fn(b"f.<def>")


@pytest.mark.parametrize("fn", [sd.IsParentOfDefLineScope, probe.IsParentOfDefLineScope])
def test_parent_of_def_line_scope_compares_lengths(fn):
    assert fn("f", "f.<def>") is True and fn("g", "f.<def>") is True and fn("C", "C.f.<def>") is False
    with pytest.raises(TypeError, match="Argument 'maybe_parent'"):
        fn(b"f", "f.<def>")
    with pytest.raises(TypeError, match="has no len"):
        fn(None, "x")


def test_top_level_and_plain_python_forms():
    assert sd.IsTopLevelModuleScope("") and not sd.IsTopLevelModuleScope("a") and sd.IsTopLevelModuleScope(b"")
    with pytest.raises(TypeError, match="has no len"):
        sd.IsTopLevelModuleScope(None)
    assert sd._ByteCode_IsTopLevelModuleScope([]) is True
    assert sd._ByteCode_IsDefLineScope(b"x.<def>".decode()) is True
    with pytest.raises(TypeError):
        sd._ByteCode_IsDefLineScope(b"x")
    assert sd._ByteCode_IsParentOfDefLineScope([1], "abcdefg") is True


@pytest.mark.parametrize("text", ["f", "f|2|", "List[int]", "List|0|[Dict[str, int]]", "", " f ", b"f|0|"])
def test_single_scope_name_passes(text):
    assert sd.IsSingleScopeName(text) is True


@pytest.mark.parametrize("text", ["a.b", "C:", "<def>", "*", "f|x|", "f |0|", "f|0|x", "List[int]x",
                                  "List[int", "f|", "f|1", "f|0|[a]b", "1"])
def test_single_scope_name_fails(text):
    assert sd.IsSingleScopeName(text) is False


def test_is_pyi_fileloc():
    from tarvbase.location import CResourceLocation
    assert sd.IsPyiFileloc(CResourceLocation("file:/a/b.pyi")) and not sd.IsPyiFileloc(CResourceLocation("x.PYI"))


# ---------------------------------------------------------------------------
# Suffixes

@pytest.mark.parametrize("name, triple", [
    ("", ("", 0, None)), ("f|2|", ("f", 2, None)), ("f|12|", ("f", 12, None)),
    ("m|0|.C|3|[int]:", ("m|0|.C:", 3, "[int]")), ("List[int]", ("List", 0, "[int]")),
    ("x[a.b]", ("x", 0, "[a.b]")), ("a|0|.b", ("a|0|.b", 0, None)), ("a|1.5|", ("a|1.5|", 0, None)),
    ("|", ("|", 0, None)), (b"f|3|", ("f", 3, None)), ("f|-1|", ("f", -1, None)), ("a.b[c]", ("a.b", 0, "[c]")),
    ("a]", ("a]", 0, None)), ("é|4|[ü]:", ("é:", 4, "[ü]")),
])
def test_split_from_suffixes(name, triple):
    got = sd.SplitScopeNameFromSuffixes(name)
    assert got == triple and got[0] is sys.intern(got[0])
    assert oracle.SplitScopeNameFromSuffixes(name) == triple


@pytest.mark.parametrize("name", ["f||", "f|x|", b"f| |"])
def test_split_from_suffixes_reports_bad_index(name, capsys):
    assert sd.SplitScopeNameFromSuffixes(name) == ("f", 0, None)
    assert capsys.readouterr().out == "Invalid name passed to SplitScopeNameFromSuffixes: {}\n".format(name)


def test_split_from_suffixes_none():
    with pytest.raises(AttributeError, match="endswith"):
        sd.SplitScopeNameFromSuffixes(None)


@pytest.mark.parametrize("name, index, result", [
    ("m.f", 2, "m|0|.f|2|"), ("m.List[int]", 1, "m|0|.List|1|[int]"), ("C:", 2, "C:|2|"), ("", 1, ""),
])
def test_append_scope_index(name, index, result):
    assert sd.AppendScopeIndex(name, index) == result


@pytest.mark.parametrize("name, index, subs, result, interned", [
    ("m.List:", 0, "[int]", "m|0|.List|0|[int]:", True), ("f", 3, None, "f|3|", False), ("", 3, "[x]", "", False),
    (b"a.b", "7", b"[c]", "a|0|.b|7|[c]", True),
])
def test_append_scope_suffixes(name, index, subs, result, interned):
    got = sd.AppendScopeSuffixes(name, index, subs)
    assert got == result
    if interned:
        assert got is sys.intern(result)


def test_appending_to_an_indexed_leaf_is_an_assertion():
    with pytest.raises(AssertionError):
        sd.AppendScopeIndex("a.f|0|", 1)
    with pytest.raises(AssertionError, match=r"^a\.f\|0\|$"):
        sd.AppendScopeSuffixes("a.f|0|", 1, None)


@pytest.mark.parametrize("name, result", [
    ("a.b", "a|0|.b|0|"), ("a|1|.b:", "a|1|.b|0|:"), ("List[int]", "List|0|[int]"), ("a.:iC", "a|0|.C|0|:"),
])
def test_ensure_indices(name, result):
    got = sd.EnsureScopeNameIndicies(name)
    assert got == result and got is sys.intern(result)


@pytest.mark.parametrize("name", ["", "List[T|0|]", "a|0|.b|1|", b"x|0|"])
def test_ensure_indices_returns_the_argument(name):
    assert sd.EnsureScopeNameIndicies(name) is name


@pytest.mark.parametrize("name, validate, suffixes, indices", [
    ("m|0|.C|2|[int]:", False, "m.C:", "m.C:[int]"),
    ("m|0|.C|2|[int]:", True, "m|0|.C|2|[int]:", "m|0|.C|2|[int]:"),
    ("m|0|.List|0|[int]", False, "m.List", "m.List[int]"),
    ("C|0|[int]:", False, "C:", "C:[int]"),
    ("f|1|", True, "f", "f"),
    ("", True, "", ""),
])
def test_remove_suffixes_and_indices(name, validate, suffixes, indices):
    assert sd.RemoveAllScopeSuffixes(name, validate) == suffixes
    assert sd.RemoveAllScopeIndicies(name, validate) == indices


def test_remove_indices_joins_through_the_module_attribute(monkeypatch):
    monkeypatch.setattr(sd, "JoinScopeNames", lambda *names: "|".join(names))
    assert sd.RemoveAllScopeIndicies("a|0|.b|1|.c") == "a|b|c"


@pytest.mark.parametrize("name, result", [
    ("m.List|0|[int].pop", "m.List|0|.pop"), ("List|0|[int]:", "List|0|"), ("a.x[1].y[2]", "a.x.y"),
])
def test_remove_subscripts(name, result):
    assert sd.RemoveAllScopeNameSubscripts(name) == result


def test_remove_subscripts_edges():
    name = "a.b"
    assert sd.RemoveAllScopeNameSubscripts(name) is name
    assert sd.RemoveAllScopeNameSubscripts(b"") == b""
    with pytest.raises(TypeError):
        sd.RemoveAllScopeNameSubscripts(b"a[b]")


@pytest.mark.parametrize("name, result", [
    ("a.b", None), ("", None), ("m|0|.List|0|[int]:", "m|0|.List|0|[int]"),
    ("m|0|.List|0|[int].pop|0|", "m|0|.List|0|[int]"), (b"x[1]", "x[1]"),
])
def test_specialized_class_name(name, result):
    assert sd.GetSpecializedClassName(name) == result


@pytest.mark.parametrize("name, cls, result", [
    ("m|0|.List|0|.pop|0|", "m|0|.List|0|[int]", "m|0|.List|0|[int].pop|0|"),
    ("m|0|.List|0|", "m|0|.List|0|[int]", "m|0|.List|0|[int]"),
    ("m|0|.Dict|0|.get|0|", "m|0|.List|0|[int]", "m|0|.Dict|0|.get|0|"),
    ("m.x", "f(a[1])", "m.x"),
])
def test_specialize_scope_name(name, cls, result):
    assert sd.SpecializeScopeName(name, cls) == result


def test_specialize_scope_name_assertions():
    with pytest.raises(AssertionError):
        sd.SpecializeScopeName("a", None)
    with pytest.raises(AssertionError):
        sd.SpecializeScopeName("a[x]", "a[y]")


@pytest.mark.parametrize("maybe, answer", [
    ("m.List", True), ("m.List|3|", True), ("m.List||", True), ("m.List|3|.x", False), ("m.Lister", False),
    ("m.List|3", False), ("m.List|x|", False), ("m|0|.List", False),
])
def test_scope_name_matches(maybe, answer):
    assert sd.ScopeNameMatches(maybe, "m.List") is answer


def test_scope_name_matches_failures():
    with pytest.raises(AssertionError):
        sd.ScopeNameMatches("a|0|", "a|0|")
    with pytest.raises(TypeError, match="Argument 'maybe' has incorrect type"):
        sd.ScopeNameMatches(b"a", "a")
    with pytest.raises(AttributeError, match="startswith"):
        sd.ScopeNameMatches(None, "a")


@pytest.mark.parametrize("name, has", [("a.f|0|", True), ("a|0|.f", False), ("List[a|0|]", False),
                                       ("a.g('|')", False)])
def test_leaf_has_index(name, has):
    assert sd.LeafScopeNameHasIndex(name) is has


def test_is_specialized_scope():
    assert sd.IsSpecializedScope("a[1]") and not sd.IsSpecializedScope("a")
    with pytest.raises(TypeError):
        sd.IsSpecializedScope(b"a[1]")
