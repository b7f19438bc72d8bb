"""Specialisation of a generic class's records: substitution dictionaries,
scope names, hints, def signatures, class bases, the choice of the class of
the hierarchy that specialises a member, and def signature rewrites."""
import pytest

import duvadera.inferencecore as ic
import duvadera.symboldata as sd
from conftest import cls_single

pytestmark = pytest.mark.native


@pytest.fixture
def mod(env):
    return env.loc("proj/mod.py")


def generic(details, loc, name, tvars=("K", "V"), pyi_tvars=None, bases="()"):
    d = details(loc, name, bases)
    d._SetOrderedTypeVars(list(tvars), list(pyi_tvars if pyi_tvars is not None else tvars))
    d._SetIsGenericClass(False, True)
    return d


def method(loc, cls, sig="(self, k: K) -> V", name="get"):
    return sd.SingleResolvedInfo(("%s:m%s.%s|0|%s" % ("", cls, name, sig)).encode(), loc, cls,
                                 None)


@pytest.mark.parametrize("subscripts, expect", [
    ("[int, str]", {"K": "int", "V": "str"}),
    ("[int]", {}),
    ("[,str]", {"V": "str"}),
    ("[K, str]", {"V": "str"}),
    ("[Dict[str, int], str]", {"K": "Dict[str, int]", "V": "str"}),
    ("['a,b', (1, 2)]", {"K": "'a,b'", "V": "(1, 2)"}),
    (None, {}),
])
def test_substitution_dict(env, details, mod, subscripts, expect):
    d = generic(details, mod, "Box|0|")
    assert d._BuildTypeVarSubstitionDict(False, subscripts) == expect


def test_own_dicts_are_stored_and_independent(env, details, mod):
    d = generic(details, mod, "Box|0|[int, str]", ("K", "V"), ("KT", "VT"))
    own = d._GetTypeVarSubstitionDict(False)
    assert own == {"K": "int", "V": "str"} and d._fTypeVarSubstitutionDict is own
    assert d._GetTypeVarSubstitionDict(False, "[int, str]") is own
    assert d._fPyiTypeVarSubstitutionDict is None
    assert d._GetTypeVarSubstitionDict(True) == {"KT": "int", "VT": "str"}
    other = d._GetTypeVarSubstitionDict(False, "[bytes, str]")
    assert other == {"K": "bytes", "V": "str"} and d._fTypeVarSubstitutionDict is own
    # An unspecialised class given no subscripts: nothing to substitute.
    assert generic(details, mod, "Box|0|")._GetTypeVarSubstitionDict(False) == {}


def test_scope_names(env, details, mod):
    other = env.loc("proj/other.py")
    base = generic(details, mod, "Base|0|[str]", ("T",))
    d = generic(details, mod, "Box|0|")
    d._SetAllBaseDetailsList([None, base])
    cases = [
        (mod, "", "[int]", ""),
        (mod, "Box|0|.m", "[int]", "Box|0|[int].m"),
        (mod, "Box|0|.m.x", "[int]", "Box|0|[int].m.x"),
        (mod, "Box|0|[str].m", "[int]", "Box|0|[str].m"),
        (other, "Box|0|.m", "[int]", "Box|0|.m"),
        (mod, "Base|0|.f", "[int]", "Base|0|[str].f"),
        (mod, "Else|0|.f", "[int]", "Else|0|.f"),
        (mod, "Box|0|.m", None, "Box|0|.m"),
    ]
    for loc, name, subs, expect in cases:
        assert d._SpecializeScopeName(loc, name, subs) == expect, (name, subs)
    unchanged = "Box|0|.m"
    assert d._SpecializeScopeName(other, unchanged, "[int]") is unchanged
    own = generic(details, mod, "Box|0|[int]")
    assert own._SpecializeScopeName(mod, "Box|0|.m") == "Box|0|[int].m"
    # The stub of the module is primary-equivalent to its source file.
    assert own._SpecializeScopeName(env.loc("proj/mod.pyi"), "Box|0|.m") == "Box|0|[int].m"
    nested = generic(details, mod, "Outer|0|.Box|0|[int]")
    assert nested._SpecializeScopeName(mod, "Outer|0|.Box|0|.m") == "Outer|0|.Box|0|.m"


def test_records_by_kind(env, details, mod):
    d = generic(details, mod, "Box|0|[int, str]")
    hint = sd.SingleResolvedInfo(b":yDict[K, List[V]]", mod, "Box|0|.m", None)
    got = d._SpecializeWithGivenSubscripts(hint)
    assert (got.ibytes, got.scope_name) == (b":yDict[int, List[str]]", "Box|0|[int, str].m")
    plain = sd.SingleResolvedInfo(b":yint", mod, "Else|0|", None)
    assert d._SpecializeWithGivenSubscripts(plain) is plain
    m = method(mod, "Box|0|")
    got = d._SpecializeWithGivenSubscripts(m)
    assert got.ibytes == b":mBox|0|[int, str].get|0|(self, k: int) -> str"
    assert got.scope_name == "Box|0|[int, str]"
    cls = cls_single(mod, "Box|0|", "(Base[K], Other[V])")
    got = d._SpecializeWithGivenSubscripts(cls)
    assert sd.UnpackClassInfo(got.ibytes) == ("Box", 0, "[int, str]", "(Base[int], Other[str])")
    inst = sd.CreateSingleResolvedForInstance(mod, "Box|0|")
    assert d._SpecializeWithGivenSubscripts(inst).scope_name == "Box|0|[int, str]"
    other = generic(details, mod, "Other|0|")
    unrelated = cls_single(env.loc("proj/other.py"), "Box|0|")
    assert other._SpecializeWithGivenSubscripts(unrelated, "[int]") is unrelated
    # Other subscripts than the class's own: not stored.
    got = d._SpecializeWithGivenSubscripts(hint, "[bytes, bytes]")
    assert got.ibytes == b":yDict[bytes, List[bytes]]"
    assert d._fTypeVarSubstitutionDict == {"K": "int", "V": "str"}


def test_stub_records_use_the_stub_names(env, details, mod):
    d = generic(details, mod, "Box|0|[int]", ("T",), ("_T",))
    stub_hint = sd.SingleResolvedInfo(b":yList[_T]", env.loc("proj/mod.pyi"), "", None)
    src_hint = sd.SingleResolvedInfo(b":yList[_T]", mod, "", None)
    assert d._SpecializeWithGivenSubscripts(stub_hint).ibytes == b":yList[int]"
    assert d._SpecializeWithGivenSubscripts(src_hint) is src_hint


def test_specialize(env, details, mod, capfd):
    assert details(mod, "Plain|0|").Specialize("[int]") is None
    d = generic(details, mod, "Box|0|", bases="(Base[K])")
    got = d.Specialize("[int, str]")
    assert sd.UnpackClassInfo(got.ibytes) == ("Box", 0, "[int, str]", "(Base[int])")
    assert capfd.readouterr().out == ""
    again = generic(details, mod, "Box|0|[int, str]").Specialize("[bytes, str]")
    assert sd.UnpackClassInfo(again.ibytes)[2] == "[bytes, str]"
    assert capfd.readouterr().out == (
        "Problem?: trying to specialize an already specialized class\n")


def test_specialize_single_finds_the_defining_class(env, details, mod):
    base = generic(details, mod, "Base|0|[str]", ("T",))
    raw_base = generic(details, mod, "Raw|0|", ("T",))
    d = generic(details, mod, "Box|0|[int]", ("T",))
    d._SetAllBaseDetailsList([base, raw_base])
    inherited = method(mod, "Base|0|", "(self) -> T")
    assert d.SpecializeSingle(inherited).ibytes == b":mBase|0|[str].get|0|(self) -> str"
    unspecialised_base = method(mod, "Raw|0|", "(self) -> T")
    assert d.SpecializeSingle(unspecialised_base) is unspecialised_base
    own = method(mod, "Box|0|", "(self) -> T")
    assert d.SpecializeSingle(own).ibytes == b":mBox|0|[int].get|0|(self) -> int"
    stranger = method(env.loc("proj/other.py"), "Box|0|", "(self) -> T")
    assert d.SpecializeSingle(stranger) is stranger
    assert d._FindMatchingDetails(mod, "Base|0|", True) is base
    assert d._FindMatchingDetails(mod, "Base|0|[str]", False) is base
    assert d._FindMatchingDetails(mod, "Nope|0|", True) is None
    assert d._NameMatches(env.loc("proj/mod.pyi"), "Box|0|", True) is True
    assert d._NameMatches(mod, "Box|0|", False) is False
    module = sd.SingleResolvedInfo(b":Mmod", mod, "", None)
    assert d.SpecializeSingle(module) is module
    assert d.SpecializeSingle(None) is None
    unspecialised = generic(details, mod, "Box|0|", ("T",))
    assert unspecialised.SpecializeSingle(own) is own
    with pytest.raises(TypeError, match="Argument 'single' has incorrect type"):
        d.SpecializeSingle("Box")


def test_first_base_of_a_name_wins(env, details, mod):
    first = generic(details, mod, "Base|0|[str]", ("T",))
    second = generic(details, mod, "Base|0|[bytes]", ("T",))
    d = generic(details, mod, "Box|0|[int]", ("T",))
    d._SetAllBaseDetailsList([first, second])
    assert d.SpecializeSingle(method(mod, "Base|0|", "() -> T")).ibytes.endswith(b"-> str")


def test_def_signature(env, support, mod):
    m = method(mod, "Box|0|", "(self, T: T, s: 'T') -> List[T]")
    assert support.SpecializeDefSingle(m, {}) is m
    info = sd.UnpackDefInfoStr(m.ibytes)
    assert support.SpecializeDefSingle(m, {"X": "int"}, info) is m
    got = support.SpecializeDefSingle(m, {"T": "int"})
    assert got.ibytes == b":mBox|0|.get|0|(self, int: int, s: 'T') -> List[int]"
    assert (got.loc, got.scope_name, got.conditional) == (m.loc, m.scope_name, m.conditional)
    renamed = support.SpecializeDefSingle(m, {}, info, "Box|0|[int].get|0|")
    assert renamed.ibytes.startswith(b":mBox|0|[int].get|0|(")
    decorated = sd.SingleResolvedInfo(sd.BuildDefInfoStr(b":d", "f|0|", "(x: T)", ["staticmethod"]),
                                      mod, "", b"cond")
    got = support.SpecializeDefSingle(decorated, {"T": "int"})
    assert sd.UnpackDefInfoStr(got.ibytes).decorators == sd.UnpackDefInfoStr(
        decorated.ibytes).decorators
    assert got.conditional == b"cond" and got.kind == decorated.kind
    with pytest.raises(TypeError):
        support.SpecializeDefSingle(m, {}, "not a def info")
