"""One argument against one parameter (the decision table), argument lists
against overloads, and the choice among overloads in the looser and the
strict mode, with the type-variable bindings that specialise them."""
import pytest

import duvadera.inferencecore as ic
import duvadera.symboldata as sd
from callworld import load, resolve, summary, world  # noqa: F401
from lookupenv import fsn

pytestmark = pytest.mark.native

MOD = '''
from typing import TypeVar, Generic, overload
T = TypeVar('T')
K = TypeVar('K')
V = TypeVar('V')
class A: ...
class B(A): ...
class Other: ...
class Pair(Generic[K, V]): ...
a = A()
b = B()
@overload
def q(x: int) -> int: ...
@overload
def q(x: str, y: int = 1) -> str: ...
def z(): ...
def ident(x: T) -> T: ...
def two(x: int, y: T = None) -> int: ...
def part(x: int, y: T = 1) -> T: ...
def plain(x: int) -> int: ...
'''


@pytest.fixture
def mod(world):
    load(world, MOD)
    world.support = world.core._fCallableSupport
    world.ctx.SetWholeExpr(fsn(world.mod, "", "x"), False)
    return world


def param(env, hint, typevars=None, literals=None, slice_=False, reads=None):
    """A parameter hinted `hint`, whose hint resolves as `reads` (the hint
    itself by default: subscripted generics wait for the typing forms)."""
    info = sd.CArgTextInfo("p", 0, None, hint, None)
    hint_resolved = None if hint is None else resolve(env, reads or hint)
    return ic._CSingleOverloadArgData(info, hint_resolved, slice_, typevars, literals)


def instance(env, scope_name):
    return sd.CreateSingleResolvedForInstance(env.mod, scope_name)


def arg(text="v"):
    return sd.CArgTextInfo(None, 0, None, None, text)


def match(env, p, values=None, resolved=None, ok=True, text="v"):
    """The verdict and bindings of one argument, its caches seeded."""
    md = ic._CCallableMatchData()
    a = arg(text)
    if values is not None:
        md.value_list_for_invoke_arg[a] = values
    if resolved is not None:
        md.resolved_for_invoke_arg[a] = resolved
    bindings = {}
    verdict = env.support._MatchSingleArg(a, None, p, md, ok, bindings, env.ctx)
    return verdict, bindings, md


def test_single_argument_table(mod):
    i = lambda name: instance(mod, name)  # noqa: E731
    rows = [
        # 1: no hint; nothing is evaluated.
        (param(mod, None), {}, 0),
        # 2-4: literal hints read constant values only.
        (param(mod, "str", literals={"r", "w"}), dict(values=[]), 0),
        (param(mod, "str", literals={"r", "w"}), dict(values=["x", "r"]), 1),
        (param(mod, "str", literals={"r", "w"}), dict(values=["x"]), -1),
        # 5: a hint that resolves to nothing.
        (param(mod, "Missing"), {}, 0),
        # 6, 7: an argument that resolves to nothing.
        (param(mod, "slice", slice_=True), dict(resolved=set()), -1),
        (param(mod, "A"), dict(resolved=set()), 0),
        # 10: type variables, a fitting class without subscripts.
        (param(mod, "Pair[K, V]", typevars=["K", "V"], reads="Pair"),
         dict(resolved={i("Pair|0|")}), -1),
        # 11: a fitting class, also through a base.
        (param(mod, "A"), dict(resolved={i("B|0|")}), 1),
        # 12, 13: no fit.
        (param(mod, "A"), dict(resolved={i("Other|0|")}), 0),
        (param(mod, "slice", slice_=True), dict(resolved={i("Other|0|")}), -1),
    ]
    for p, seed, expect in rows:
        verdict, bindings, md = match(mod, p, **seed)
        assert (verdict, bindings) == (expect, {}), (p.arg_info.type_hint, seed)
    verdict, _, md = match(mod, param(mod, "A"), resolved={i("Other|0|")}, ok=False)
    assert verdict == -1
    _, _, md = match(mod, param(mod, None))
    assert (md.value_list_for_invoke_arg, md.resolved_for_invoke_arg) == ({}, {})


def test_hint_text_of_a_class_whose_subscripts_carry_their_place(mod):
    # Iterator[K] of another file, K read where it was written: the class
    # still takes its own place in front.
    from tarvbase.location import CResourceLocation
    elsewhere = CResourceLocation("file:/elsewhere/typing.pyi")
    single = sd.CreateSingleResolvedForInstance(elsewhere, "Iterator|0|[(:ux :sA K)]")
    text = mod.core._TypeHintForResolved({single}, None, None, mod.ctx).decode()
    assert text == "(:u/elsewhere/typing.pyi :s Iterator|0|[(:ux :sA K)])"


def test_type_variable_bindings(mod):
    # 8: a bare type variable binds the argument's hint text.
    verdict, bindings, _ = match(mod, param(mod, "T", typevars=["T"]), text="1")
    text = mod.core._TypeHintForResolved(resolve(mod, "1"), None, None, mod.ctx).decode()
    assert (verdict, bindings) == (1, {"T": text}) and text.startswith("int")
    # Given only classes, a bare type variable binds to their type.
    hint = mod.core._TypeHintForResolved({instance(mod, "A|0|")}, None, None, mod.ctx).decode()
    verdict, bindings, _ = match(mod, param(mod, "T", typevars=["T"]), text="A")
    assert (verdict, bindings) == (1, {"T": "().Type[%s]" % hint})
    # With an instance beside them the set's own hint text stands.
    mixed = {instance(mod, "B|0|"), *resolve(mod, "A")}
    text = mod.core._TypeHintForResolved(mixed, None, None, mod.ctx).decode()
    verdict, bindings, _ = match(mod, param(mod, "T", typevars=["T"]), resolved=mixed)
    assert (verdict, bindings) == (1, {"T": text}) and "Type" not in text
    short = instance(mod, "Pair|0|[str]")
    assert match(mod, param(mod, "Pair[K, V]", typevars=["K", "V"], reads="Pair"),
                 resolved={short})[:2] == (-1, {})
    # 9: a fitting specialised class binds its subscripts in order. Its class
    # is reached from the instance's own scope, so an item that is no builtin
    # name comes prefixed with the place it is read in.
    pair = instance(mod, "Pair|0|[str, Dict[int, str]]")
    (details,) = mod.core._fTypingSupportImpl.GetClassDetailsSetForInstances({pair}, mod.ctx)
    verdict, bindings, _ = match(mod, param(mod, "Pair[K, V]", typevars=["K", "V"], reads="Pair"),
                                 resolved={pair})
    assert (verdict, bindings) == (1, {"K": "str", "V": sd.NonNestedSplit(
        details.fSubscripts, ",", 1, -1, True)[1]})
    assert bindings["V"].startswith("(:u") and bindings["V"].endswith(" Dict[int, str])")


def test_arguments_are_evaluated_once(mod):
    p = param(mod, "A")
    md = ic._CCallableMatchData()
    a = arg("b")
    assert mod.support._MatchSingleArg(a, None, p, md, False, {}, mod.ctx) == 1
    assert summary(md.resolved_for_invoke_arg[a]) == [("i", "B|0|", "mod.py")]
    # Later matches read the record's cache, not the text.
    md.resolved_for_invoke_arg[a] = {instance(mod, "Other|0|")}
    assert mod.support._MatchSingleArg(a, None, p, md, False, {}, mod.ctx) == -1
    assert mod.support._GetInvokeArgValueList(a, md, mod.ctx) == []
    md.value_list_for_invoke_arg[a] = ["seeded"]
    assert mod.support._GetInvokeArgValueList(a, md, mod.ctx) == ["seeded"]
    with pytest.raises(AttributeError):
        mod.support._ResolveInvokeArg(arg("x"), ic._CCallableMatchData(), None)
    with pytest.raises(TypeError):
        mod.support._ResolveInvokeArg(arg("x"), None, mod.ctx)


def test_instance_matches_and_details(mod):
    support, typing = mod.support, mod.core._fTypingSupportImpl
    fits = support._FindIsInstanceMatches(resolve(mod, "b"), resolve(mod, "A"), mod.ctx)
    assert [d.fDefinedScopeName for d in fits] == ["A|0|"]
    assert support._FindIsInstanceMatches(resolve(mod, "b"), resolve(mod, "Other"), mod.ctx) == set()
    with pytest.raises(TypeError, match="Expected set, got list"):
        support._FindIsInstanceMatches([], set(), mod.ctx)
    [cls] = resolve(mod, "A")
    one = ic.CClassDetailsImpl(cls, {cls}, typing)
    two = ic.CClassDetailsImpl(cls, {cls}, typing)
    found = set()
    assert support._CCallableSupport__AddMatchingDetails(one, {one, two}, found) == 2
    assert found == {one}
    assert getattr(support, "__AddMatchingDetails")(one, set(), found) == 0


def overload_group(env, name):
    [group] = env.support.FindOverloadGroups(resolve(env, name), env.ctx)
    return group


def chosen(env, name, trailer, looser=True):
    defs = env.support.FindMatchingCallables(resolve(env, name), trailer, looser, env.ctx)
    return sorted(d.ibytes.decode() for d in defs)


Q0, Q1 = ":dq|0|(x: int)->int @overload", ":dq|1|(x: str,y: int=1)->str @overload"


@pytest.mark.parametrize("trailer, looser, expect", [
    ("(1)", True, [Q0]),
    ("(1)", False, [Q0]),
    ("('s', 2)", True, [Q1]),
    ("(y=2, x='s')", False, [Q1]),
    # Two type mismatches: every overload (looser), none (strict).
    ("(a)", True, [Q0, Q1]),
    ("(a)", False, []),
    # No overload takes three arguments.
    ("(1, 2, 3)", True, [Q0, Q1]),
    ("(1, 2, 3)", False, []),
    # Unknown arguments (an unresolvable name): undetermined.
    ("(nowhere)", True, [Q0, Q1]),
    ("(nowhere)", False, []),
])
def test_overload_selection(mod, trailer, looser, expect):
    assert chosen(mod, "q", trailer, looser) == expect


def test_unparsable_arguments_decide_nothing(mod):
    group = overload_group(mod, "q")
    assert [ov.def_single for ov in group.overload_list] == sorted(
        resolve(mod, "q"), key=lambda s: s.GetDefinedScopeName())
    looser = mod.support._FindMatchingFromOverloadGroup(group, None, True, mod.ctx)
    assert len(looser) == 2
    assert mod.support._FindMatchingFromOverloadGroup(group, None, False, mod.ctx) == []
    md = mod.support._ParseInvokeArgs(None, None, mod.ctx)
    bindings = {}
    assert mod.support._ArgListMatchOverload(group.overload_list[0], md, True, bindings,
                                             mod.ctx) == 0
    assert bindings == {}


def test_argument_lists(mod):
    support = mod.support
    [z] = overload_group(mod, "z").overload_list
    for trailer, expect in [("()", 1), ("(k=1)", 1), ("(1)", -1)]:
        md = support._ParseInvokeArgs(trailer, None, mod.ctx)
        assert support._ArgListMatchOverload(z, md, True, {}, mod.ctx) == expect
    [q0, q1] = overload_group(mod, "q").overload_list
    for ov, trailer, expect in [(q1, "('s')", 1), (q0, "()", 0), (q0, "(1, 2)", 1),
                                (q0, "(x=1)", 1), (q0, "(k=1)", 0)]:
        md = support._ParseInvokeArgs(trailer, None, mod.ctx)
        assert support._ArgListMatchOverload(ov, md, True, {}, mod.ctx) == expect, trailer
    # Looser, one overload: taken without parsing the arguments.
    [plain] = support._FindMatchingFromOverloadGroup(overload_group(mod, "plain"), None, True,
                                                     mod.ctx)
    assert plain.ibytes == b":dplain|0|(x: int)->int"


def test_specialisation_by_bindings(mod):
    # A TypeVar call gives a type variable of its own: its name and
    # constraints are in the class scope name.
    assert summary(resolve(mod, "TypeVar('X')")) == [("i", "TypeVar|0|['X',]", "typing.py")]
    assert summary(resolve(mod, "T")) == [("i", "TypeVar|0|['T',]", "typing.py")]
    assert mod.core._fTypingSupportImpl.IsTypeVar(fsn(mod.mod, "", "T"), mod.ctx)
    assert summary(resolve(mod, "ident(1)")) == [("i", "int|0|", "builtins.pyi")]
    assert summary(resolve(mod, "ident(b)")) == [("i", "B|0|", "mod.py")]
    [special] = mod.support.FindMatchingCallables(resolve(mod, "ident"), "(b)", True, mod.ctx)
    assert special.ibytes != next(iter(resolve(mod, "ident"))).ibytes
    # Strict: a parameter type variable left unbound drops the overload.
    assert chosen(mod, "two", "(1)", False) == []
    assert chosen(mod, "two", "(1)", True) == [":dtwo|0|(x: int,y: T=None)->int"]
    # Looser: partial bindings specialise all the same.
    assert len(chosen(mod, "part", "(1)", True)) == 1
    support = mod.support
    overloads = [overload_group(mod, n).overload_list[0] for n in ("plain", "ident", "part")]
    defs = support._SpecializeDefsIfNeeded(overloads, "(1)", None, mod.ctx)
    assert [d.GetDefinedScopeName().split("|")[0] for d in defs] == ["plain", "ident"]
    assert defs[0] is overloads[0].def_single
    assert support._SpecializeDefsIfNeeded(overloads, None, None, mod.ctx) == [defs[0]]


def test_subscripted_hints_bind_through_calls(world):
    """A parameter hinted with a subscripted generic binds its type
    variables from a specialised argument, end to end."""
    load(world, MOD + "def second(p: Pair[K, V]) -> V: ...\n"
                      "def first(p: Pair[K, V]) -> K: ...\n"
                      "pb = Pair[A, B]()\n")
    world.ctx.SetWholeExpr(fsn(world.mod, "", "x"), False)
    assert summary(resolve(world, "second(Pair[A, B]())")) == [("i", "B|0|", "mod.py")]
    assert summary(resolve(world, "first(pb)")) == [("i", "A|0|", "mod.py")]
    # An argument without subscripts binds nothing: the hint's variable is
    # left unresolved.
    assert resolve(world, "second(Pair())") == set()
