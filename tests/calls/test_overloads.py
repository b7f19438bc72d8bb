"""Overload records and groups over scanned sources: the fields of an
overload, grouping and its cache, the stub version of a def, and the type
variables and slices of hints."""
import sys

import pytest

import duvadera.inferencecore as ic
import duvadera.symboldata as sd
from callworld import load, resolve, world  # noqa: F401
from lookupenv import fsn

pytestmark = pytest.mark.native

MOD = '''
from typing import TypeVar, Generic, overload
T = TypeVar('T')
K = TypeVar('K')
V = TypeVar('V')
def f(a, b=1, *args, c, d=2, **kw): ...
def g(a, *, c): ...
def p(a, /, b): ...
def h(a: int, b) -> str: ...
def kwonly(**kw): ...
def tv(a: T, b: Dict[K, V], c: List[Dict[K, V]]) -> Mapping[K, V]: ...
def sl(s: slice) -> T: ...
class C:
    def m(self: C, x): ...
@overload
def o(x: int) -> int: ...
@overload
def o(x: str) -> str: ...
def o(x): ...
class D:
    def m(self, x): ...
    def unhinted(self): ...
class E:
    def m(self, x): ...
def sp(a, b): ...
'''

STUB = '''
class D:
    def m(self, x: int) -> int: ...
    def extra(self) -> int: ...
def sp(a: int, b: str) -> int: ...
'''


@pytest.fixture
def mod(world):
    load(world, MOD, STUB)
    world.support = world.core._fCallableSupport
    return world


def overloads(env, expr):
    return [ov for group in env.support.FindOverloadGroups(resolve(env, expr), env.ctx)
            for ov in group.overload_list]


def names(args):
    return [a.arg_info.name for a in args]


MAX = sys.maxsize


@pytest.mark.parametrize("expr, pos, kw, all_, lo, hi, star, hints", [
    ("f", ["a", "b"], ["a", "b", "c", "d"], ["a", "b", "c", "d"], 2, MAX, (True, True), 0),
    ("g", ["a"], ["a", "c"], ["a", "c"], 2, 2, (False, False), 0),
    ("p", ["a", "b"], ["b"], ["a", "b"], 2, 2, (False, False), 0),
    ("h", ["a", "b"], ["a", "b"], ["a", "b"], 2, 2, (False, False), 2),
    ("kwonly", [], [], [], 0, MAX, (False, True), 0),
    # A bound method drops its first parameter (hinted or not).
    ("C().m", ["x"], ["x"], ["x"], 1, 1, (False, False), 0),
    ("C.m", ["self", "x"], ["self", "x"], ["self", "x"], 2, 2, (False, False), 1),
])
def test_overload_fields(mod, expr, pos, kw, all_, lo, hi, star, hints):
    [ov] = overloads(mod, expr)
    assert (names(ov.pos_arg_list), list(ov.kw_arg_dict), names(ov.all_arg_list)) == (pos, kw, all_)
    assert (ov.min_arg_count, ov.max_arg_count, (ov.has_varargs_arg, ov.has_kw_arg)) == (lo, hi, star)
    assert ov.type_hint_count == hints
    assert [a.arg_info.pos_index for a in ov.pos_arg_list] == list(range(len(pos)))
    assert (ov.bound_self_arg is None) == (expr != "C().m")
    assert ov.all_arg_typevar_names is None and ov.typevar_names_in_return_hint is None
    shared = {a.arg_info.name: a for a in ov.pos_arg_list}
    assert all(ov.kw_arg_dict[n] is shared[n] for n in shared if n in ov.kw_arg_dict)


def test_type_variables_and_slices_of_hints(mod):
    [ov] = overloads(mod, "tv")
    assert [a.typevar_names for a in ov.all_arg_list] == [["T"], ["K", "V"], None]
    assert ov.all_arg_typevar_names == {"T", "K", "V"}
    assert ov.typevar_names_in_return_hint == {"K", "V"}
    assert not ov.any_slice_hint
    [ov] = overloads(mod, "sl")
    [s] = ov.all_arg_list
    assert (s.is_slice, ov.any_slice_hint, ov.all_arg_typevar_names) == (True, True, None)
    assert ov.typevar_names_in_return_hint == {"T"}
    find = mod.support._FindTypeVars
    for hint, expect in [("T", ["T"]), ("Dict[K, V]", ["K", "V"]), ("Dict[str, V]", ["V"]),
                         ("List[Dict[K, V]]", None), ("List[]", None), ("List[T].x", None),
                         ("[T]", None), ("int", None)]:
        assert find(fsn(mod.mod, "", hint), mod.ctx) == expect, hint


def test_builtin_slice_in_resolved(mod):
    any_slice = mod.support._AnyBuiltinSliceInResolved
    cls = resolve(mod, "slice")
    inst = resolve(mod, "slice()")
    assert (any_slice(cls, True, False), any_slice(cls, False, True)) == (True, False)
    assert (any_slice(inst, False, True), any_slice(inst, True, False)) == (True, False)
    other = mod.scan("proj/other.py", "class slice: ...\n")
    assert any_slice(mod.core.Resolve(fsn(other, "", "slice"), mod.ctx), True, True) is False
    with pytest.raises(TypeError):
        any_slice([], True, True)


def test_groups(mod):
    support = mod.support
    variants = resolve(mod, "o")
    [group] = support.FindOverloadGroups(variants, mod.ctx)
    assert [ov.def_single.GetDefinedScopeName() for ov in group.overload_list] == [
        "o|0|", "o|1|", "o|2|"]
    # Cached: the same records in any order give the identical group.
    again = support._GetOverloadGroup(tuple(reversed(sorted(variants))), mod.core.NewContext())
    assert again is group
    assert support._GetIndexFromDefSingle(next(iter(resolve(mod, "C")))) == -1
    # A class and a def: one group, from the def alone.
    both = resolve(mod, "C") | resolve(mod, "g")
    assert [names(g.overload_list[0].all_arg_list) for g in
            support.FindOverloadGroups(both, mod.ctx)] == [["a", "c"]]
    # Methods of one name in two classes: two groups.
    two = resolve(mod, "D().m") | resolve(mod, "E().m")
    assert len(support.FindOverloadGroups(two, mod.ctx)) == 2
    assert support.FindOverloadGroups(resolve(mod, "C"), mod.ctx) == []
    for bad in (frozenset(variants), list(variants)):
        with pytest.raises(TypeError):
            support.FindOverloadGroups(bad, mod.ctx)


@pytest.mark.parametrize("owner", ["", "C"])
def test_group_of_many_variants_is_built_in_linear_time(world, owner):
    # Every variant's versions come from one lookup of the name per build,
    # and a source method adds its stub's methods only when none of its own
    # versions has hints. A lookup per variant walked all the variants each
    # time, and every stub variant was built once per variant: the build grew
    # with the square of the variants.
    head, indent, self_ = ("class C:\n", "    ", "self, ") if owner else ("", "", "")
    fetches = []
    for n in (10, 40):
        name = "proj/many%s%d" % (owner, n)
        mod = world.scan(name + ".py", head + "".join(
            "%sdef f(%sx%d): ...\n" % (indent, self_, i) for i in range(n)))
        # The stub lacks the last variant.
        pyi = world.scan(name + ".pyi", head + "".join(
            "%sdef f(%sy%d: int) -> int: ...\n" % (indent, self_, i) for i in range(n - 1)))
        ctx = world.core.NewContext()
        support = world.core._fCallableSupport
        variants = world.core.Resolve(fsn(mod, "", owner + "().f" if owner else "f"), ctx)
        before = len(world.cache.calls)
        [group] = support.FindOverloadGroups(variants, ctx)
        fetches.append(len(world.cache.calls) - before)
        # Each variant's own stub version; without one, a method takes the
        # stub's first method, a function its own version.
        last = (pyi, ["y0"]) if owner else (mod, ["x%d" % (n - 1)])
        got = group.overload_list
        assert [(ov.def_single.loc, names(ov.all_arg_list)) for ov in got] == [
            (pyi, ["y%d" % i]) for i in range(n - 1)] + [last]
        alone = [support._OverloadForPrimaryDef(r, ctx).def_single
                 for r in sorted(variants, key=support._GetIndexFromDefSingle)]
        assert [ov.def_single for ov in got] == alone
    assert fetches[0] == fetches[1]

def test_stub_versions(mod):
    # The first version with hints stands for the def: here the stub's.
    [ov] = overloads(mod, "sp")
    assert ov.def_single.loc == mod.pyi and ov.type_hint_count == 3
    [ov] = overloads(mod, "D().m")
    assert ov.def_single.loc == mod.pyi and ov.def_single.IsBoundMethod()
    # A source method gains the stub's declaration as a bound method, once.
    [source] = resolve(mod, "D().m")
    found = [source]
    mod.support._AddPyiDefinedMethods(source, found, mod.ctx)
    mod.support._AddPyiDefinedMethods(source, found, mod.ctx)
    assert [(s.ibytes, s.loc == mod.pyi) for s in found] == [
        (b":mD|0|.m|0|(self,x)", False), (b":mD|0|.m|0|(self,x: int)->int", True)]
    # No stub version: the source overload, without hints.
    [ov] = overloads(mod, "D().unhinted")
    assert (ov.def_single.loc, ov.type_hint_count) == (mod.mod, 0)


def test_unpacked_def_info(mod):
    [f] = resolve(mod, "h")
    info = mod.support.GetUnpackedDefInfo(f)
    assert (info.return_hint, [a.name for a in info.arg_info_list]) == ("str", ["a", "b"])
    assert mod.support.GetUnpackedDefInfo(next(iter(resolve(mod, "C")))) is None
    assert mod.support.GetUnpackedDefInfo(next(iter(resolve(mod, "C()")))) is None


def test_plain_records():
    arg = ic._CSingleOverloadArgData("a", None, False, None, None)
    assert (arg.arg_info, arg.is_slice) == ("a", False)
    with pytest.raises(TypeError):
        ic._CSingleOverloadArgData("a", None, False, None)
    with pytest.raises(TypeError):
        ic._COverloadGroup()
    assert ic._COverloadGroup([1]).overload_list == [1]


def test_support_object(mod):
    support = mod.support
    assert (support._fEngine, support._fTypingSupportImpl, support._fLocCache) == (
        mod.core, mod.core._fTypingSupportImpl, mod.core._fLocCache)
    cache = support._fOverloadGroupCache._fScopeDependentCache
    assert cache.fName == "OverloadGroupCache"
    with pytest.raises(AttributeError):
        support._fEngine = None
    assert hasattr(support, "_CCallableSupport__AddMatchingDetails")
    assert "_destroy_impl" not in type(support).__dict__
    other = ic._CCallableSupport(mod.core, mod.core._fTypingSupportImpl)
    assert other._fOverloadGroupCache is not support._fOverloadGroupCache
    with pytest.raises(TypeError):
        ic._CCallableSupport(mod.core)
    with pytest.raises(TypeError):
        ic._CCallableSupport(mod.core, None, 1)
    other.destroy()
    assert other._fEngine is mod.core and other._fOverloadGroupCache is not None
    rebuild, args = support.__reduce__()
    assert args[2] == (mod.core, mod.core._fLocCache, support._fOverloadGroupCache,
                       mod.core._fTypingSupportImpl)
    assert rebuild(*args)._fOverloadGroupCache is support._fOverloadGroupCache


def test_stub_methods_of_a_subscripted_owner_are_specialised(world):
    generic = "from typing import Generic, TypeVar\nT = TypeVar('T')\nclass Box(Generic[T]):\n"
    load(world, generic + "    def m(self): ...\n", generic + "    def m(self) -> T: ...\n")
    source = sd.SingleResolvedInfo(b":mBox|0|[int].m|0|(self)", world.mod, "Box|0|[int]", None)
    found = [source]
    world.core._fCallableSupport._AddPyiDefinedMethods(source, found, world.ctx)
    assert [(s.ibytes, s.loc == world.pyi) for s in found] == [
        (b":mBox|0|[int].m|0|(self)", False), (b":mBox|0|[int].m|0|(self)->int", True)]
