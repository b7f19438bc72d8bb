"""Call trailers end to end: classes, hinted and inferred returns,
generators, Type[X] hints, object.__new__ and super, the defs a call runs,
and what bad input gives."""
import pytest

import duvadera.symboldata as sd
from callworld import load, resolve, summary, world  # noqa: F401
from duvadera.manager import CPyConfig
from lookupenv import fsn

pytestmark = pytest.mark.native

MOD = '''
class A:
    def __init__(self): ...
class B:
    def __new__(cls): ...
class C(A, B):
    def __init__(self):
        pass
    def __new__(cls):
        return object.__new__(cls)
    def m(self):
        def inner():
            return super()
        return super()
class Bare: ...
class Sub(C): ...
class D(dict): ...
class U(Missing, A): ...
class Gen:
    yield 1
def hinted() -> int:
    yield 'x'
def inferred():
    return 'x'
def nothing():
    pass
def ints():
    yield 1
    yield 2
def mixed():
    yield 1
    yield 's'
def own():
    yield A()
def top():
    return super()
c = C()
def which():
    if c:
        return A
    return B
either = which()
'''


@pytest.fixture
def mod(world):
    load(world, MOD)
    return world


@pytest.mark.parametrize("expr, scope, expect", [
    ("C()", "", [("i", "C|0|", "mod.py")]),
    ("Gen()", "", [("i", "Gen|0|", "mod.py")]),
    ("hinted()", "", [("i", "int|0|", "builtins.pyi")]),
    ("inferred()", "", [("i", "str|0|", "builtins.pyi"), ("t", ":tstr|0|: 'x'", "builtins.pyi")]),
    ("nothing()", "", []),
    ("ints()", "", [("Y", ":YGenerator[int, Any, Any]", "typing.py")]),
    ("mixed()", "", [("Y", ":YGenerator[Any, Any, Any]", "typing.py")]),
    ("own()", "", [("Y", ":YGenerator[Any, Any, Any]", "typing.py")]),
    ("super()", "C|0|.m|0|", [("i", "A|0|", "mod.py"), ("i", "B|0|", "mod.py")]),
    ("c.m()", "", [("i", "A|0|", "mod.py"), ("i", "B|0|", "mod.py")]),
    ("super(C)", "", [("c", "A|0|", "mod.py"), ("c", "B|0|", "mod.py")]),
    ("super(C, c)", "", [("i", "A|0|", "mod.py"), ("i", "B|0|", "mod.py")]),
    ("super(C, c, 1)", "", []),
    ("super()", "", []),
    ("top()", "", []),
    ("super()", "C|0|.m|0|.inner|0|", []),
    ("object.__new__(C)", "", [("i", "C|0|", "mod.py")]),
    ("object.__new__(either)", "", [("i", "A|0|", "mod.py"), ("i", "B|0|", "mod.py")]),
    ("object.__new__(c)", "", []),
    ("object.__new__()", "", []),
    ("C.__new__(C)", "", [("i", "C|0|", "mod.py")]),
])
def test_call_results(mod, expr, scope, expect):
    assert summary(resolve(mod, expr, scope)) == expect


# (what is resolved, the functions of the module whose returns it read)
RETURNS_READ = [
    ("inferred()", {"inferred|0|"}),
    ("c.m()", {"C|0|.m|0|"}),
    ("either", {"which|0|"}),  # a name assigned what a call gave
    ("C()", set()),  # a class's call gives its instances, whatever its body holds
    ("c", set()),
]


@pytest.mark.parametrize("expr, returns", RETURNS_READ)
def test_a_call_notes_the_read_of_the_callee_return(mod, expr, returns):
    """What a call gives is noted as read from the callee's return, apart
    from the callee's scope: a scan that passes the value on to another call
    depends on that read of the callee alone."""
    ctx = mod.untimed_ctx()
    resolve(mod, expr, ctx=ctx)
    names = ("inferred|0|", "C|0|.m|0|", "which|0|", "C|0|", "C|0|.__init__|0|", "hinted|0|")
    noted = {(mod.mod, sd.ReturnRead(name)): name for name in names}
    assert {noted[read] for read in ctx.fScopesSeen if read in noted} == returns


def test_resolve_call_trailers(mod):
    core, ctx = mod.core, mod.ctx
    ctx.SetWholeExpr(fsn(mod.mod, "", "x"), False)
    base = resolve(mod, "C") | resolve(mod, "inferred")
    for trailer in ("", "(", "x", "[0]", "(a"):
        before = set(base)
        assert core._ResolveCall(base, trailer, ctx) == set() and base == before
    assert summary(core._ResolveCall(base, "()", ctx)) == [
        ("i", "C|0|", "mod.py"), ("i", "str|0|", "builtins.pyi"),
        ("t", ":tstr|0|: 'x'", "builtins.pyi")]
    assert core._ResolveCall(set(), "()", ctx) == set()
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        core._ResolveCall(base, None, ctx)
    with pytest.raises(TypeError, match="Argument 'base_resolved' has incorrect type"):
        core._ResolveCall([], "()", ctx)


def test_single_callable_answers(mod):
    core, ctx = mod.core, mod.ctx
    ctx.SetWholeExpr(fsn(mod.mod, "", "x"), False)

    def hint(text):
        return sd.SingleResolvedInfo(b":y" + text, mod.mod, "", None)
    assert core._ResolveSingleCallable(hint(b"Type[Foo]"), "()", ctx) == [hint(b"Foo")]
    assert core._ResolveSingleCallable(hint(b"typing.Type[A].Type[B]"), "()", ctx) == [hint(b"B")]
    assert core._ResolveSingleCallable(hint(b"typing.Type"), "()", ctx) == ()
    [inst] = resolve(mod, "c")
    assert core._ResolveSingleCallable(inst, "()", ctx) == ()
    [new] = resolve(mod, "object.__new__")
    assert core._ResolveSingleCallable(new, "()", ctx) == ()
    assert type(core._ResolveSingleCallable(new, "(C)", ctx)) is set
    with pytest.raises(TypeError, match="Argument 'call_info' has incorrect type"):
        core._ResolveSingleCallable("C", "()", ctx)
    with pytest.raises(TypeError, match="Argument 'trailer' has incorrect type"):
        core._ResolveSingleCallable(inst, b"()", ctx)


def test_super_marks_unresolved_bases_and_old_pythons(mod):
    ctx = mod.core.NewContext()
    assert summary(resolve(mod, "super(U)", ctx=ctx)) == [("c", "A|0|", "mod.py")]
    assert (ctx.fIncomplete, ctx.fReasonIncomplete) == (True, "unresolved-base-class")
    mod.factory.fPyConfig = mod.mgr.fPyConfig = CPyConfig((2, 7, 18))
    mod.core._fLocCache.Clear()
    assert mod.core._fLocCache.GetPythonMajorVersion() == 2
    assert resolve(mod, "super()", "C|0|.m|0|", ctx=mod.core.NewContext()) == set()
    assert summary(resolve(mod, "super(C)", ctx=mod.core.NewContext())) == [
        ("c", "A|0|", "mod.py"), ("c", "B|0|", "mod.py")]


def invoked(env, expr, include=False):
    got = env.core.GetDefsInvokedWhenCalled(resolve(env, expr), include)
    return [(d.GetDefinedScopeName(), obj.GetDefinedScopeName()) for d, obj in got.items()]


def test_defs_invoked_when_called(mod):
    assert invoked(mod, "C") == [("C|0|.__init__|0|", "C|0|"), ("C|0|.__new__|0|", "C|0|")]
    assert invoked(mod, "Sub") == [("C|0|.__init__|0|", "Sub|0|"), ("C|0|.__new__|0|", "Sub|0|")]
    assert invoked(mod, "Bare") == []
    assert invoked(mod, "Bare", True) == [("object|0|.__init__|0|", "Bare|0|"),
                                          ("object|0|.__new__|0|", "Bare|0|")]
    assert invoked(mod, "D") == [("dict|0|.__init__|0|", "D|0|")]
    assert invoked(mod, "inferred") == [("inferred|0|", "inferred|0|")]
    [new] = resolve(mod, "object.__new__")
    assert [d.GetDefinedScopeName() for d in mod.core.GetDefsInvokedWhenCalled({new})] == [
        "object|0|.__new__|0|"]
    assert mod.core.GetDefsInvokedWhenCalled(resolve(mod, "c") | resolve(mod, "")) == {}
    assert mod.core.GetDefsInvokedWhenCalled([]) == {}
    # Reached from a class and its subclass: mapped to the one met last.
    both = sorted(resolve(mod, "C") | resolve(mod, "Sub"), key=lambda s: s.ibytes)
    got = mod.core.GetDefsInvokedWhenCalled(both, False, mod.ctx)
    assert {obj.GetDefinedScopeName() for obj in got.values()} == {both[-1].GetDefinedScopeName()}
    with pytest.raises(TypeError):
        mod.core.GetDefsInvokedWhenCalled(None)
    with pytest.raises(AttributeError, match="IsDef"):
        mod.core.GetDefsInvokedWhenCalled([1])


@pytest.mark.parametrize("source", [
    "def f(x: int) -> int: ...\n",
    # Two overloads: every level resolves its argument to choose.
    "from typing import overload\n@overload\ndef f(x: int) -> int: ...\n"
    "@overload\ndef f(x: str) -> str: ...\n",
])
def test_deep_nesting_never_crashes(world, source):
    load(world, source)
    deep = "f(" * 5000 + "1" + ")" * 5000
    incomplete = world.core._fIncompleteResolveCount
    got = world.core.Resolve(fsn(world.mod, "", deep), world.core.NewContext())
    names = {n for _, n, _ in summary(got)}
    # Past the term limit the inner calls are incomplete (the limit marks
    # the contexts below the top one) and leave both overloads.
    assert names <= {"int|0|", "str|0|"}
    assert names == {"int|0|"} or world.core._fIncompleteResolveCount > incomplete


def test_type_variable_bound_across_modules(world):
    # The bound text is read where the generic def's hints are: a class of
    # the calling module keeps its location there.
    world.scan("proj/other.py", "from typing import TypeVar\nT = TypeVar('T')\n"
                                "def ident(x: T) -> T: ...\n")
    load(world, "from other import ident\nclass K: ...\n")
    assert summary(resolve(world, "ident(K())")) == [("i", "K|0|", "mod.py")]
    assert summary(resolve(world, "ident(1)")) == [("i", "int|0|", "builtins.pyi")]


def test_large_signatures_and_argument_lists(world):
    params = ", ".join("p%d: int" % i for i in range(10000))
    load(world, "def big(%s) -> str: ...\n" % params)
    [group] = world.core._fCallableSupport.FindOverloadGroups(resolve(world, "big"), world.ctx)
    [ov] = group.overload_list
    assert (ov.min_arg_count, ov.max_arg_count, ov.type_hint_count) == (10000, 10000, 10001)
    call = "big(%s)" % ", ".join(["1"] * 10000)
    assert summary(resolve(world, call, ctx=world.core.NewContext())) == [
        ("i", "str|0|", "builtins.pyi")]


def test_repeated_hint_step_answers_the_return_values(world):
    # Within a part whose last step resolved the return term to explicit
    # hints, those hints are the answer, generator or not; outside any part
    # the generator's iterator is.
    load(world, "def f():\n    x: int = 1\n    yield 's'\n    return x\n")
    [f] = resolve(world, "f")
    outside = world.core.NewContext()
    outside.SetWholeExpr(fsn(world.mod, "", "f()"), False)
    assert summary(world.core._ResolveSingleCallable(f, "()", outside)) == [
        ("Y", ":YGenerator[str, Any, Any]", "typing.py")]
    world.core.ClearAllCaches()
    ctx = world.core.NewContext()
    ctx.SetWholeExpr(fsn(world.mod, "", "f()"), False)
    ctx.BeginSubStep(fsn(world.mod, "", "f()"))
    assert summary(world.core._ResolveSingleCallable(f, "()", ctx)) == [
        ("i", "int|0|", "builtins.pyi")]
