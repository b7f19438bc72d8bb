"""The typing forms against jedi's Script.infer and typing.get_type_hints,
run once (corpus): the reduced answers for annotated names agree, but where
our rules prescribe otherwise: no None member for Optional, nothing for
Callable, the attribute's type for ClassVar, Tuple kept as the typing
module's specialised class."""
import types
import typing

import pytest

from conftest import resolve, user

pytestmark = pytest.mark.corpus

SRC = '''
from typing import Optional, Union, Callable, ClassVar, Type, Tuple, List, TypeVar
class Foo: ...
T = TypeVar('T')
a: Optional[int]
b: Union[int, str]
c: Callable[[int], str]
d: ClassVar[int]
e: Type[Foo]
f: Tuple[int, str]
g: Union[Foo, None]
h: Optional[Union[int, Foo]]
k: Union[Tuple[int, str], Foo]
'''
NAMES = "abcdefghk"
# Where our rules differ from the peer: what we answer instead.
PRESCRIBED = {"c": set(), "d": {"int"}}


def ours(w, name):
    out = set()
    for s in w.core.ReduceResolved(resolve(w, name)):
        cls = s.GetClassNameOfInstance() if not s.IsClass() else s.GetDefinedScopeName()
        bare = cls.split("|")[0]
        out.add(("class " if s.IsClass() else "") + {"Tuple": "tuple", "List": "list"}.get(bare,
                                                                                           bare))
    return out


def test_against_jedi_and_type_hints(world):
    jedi = pytest.importorskip("jedi")
    text = SRC + "".join(n + "\n" for n in NAMES)
    user(world, text)
    script = jedi.Script(text, path=world.path("proj/mod.py"))
    lines = text.splitlines()
    module = types.ModuleType("fixture")
    exec(compile(SRC, "fixture", "exec"), module.__dict__)
    hints = typing.get_type_hints(module)
    for name in NAMES:
        line = lines.index(name) + 1
        theirs = {("class " if d.type == "class" else "") + d.name
                  for d in script.infer(line, 0)} - {"NoneType"}
        got = ours(world, name)
        assert got == PRESCRIBED.get(name, theirs), name
        if name in PRESCRIBED or name not in hints:
            continue
        hint = hints[name]
        args = typing.get_args(hint) if typing.get_origin(hint) is typing.Union else (hint,)
        expected = set()
        for arg in args:
            if arg is type(None):
                continue
            origin = typing.get_origin(arg)
            if origin is type:
                expected.add("class " + typing.get_args(arg)[0].__name__)
            else:
                expected.add((origin or arg).__name__)
        assert got == expected, name


SPECIAL = '''
import enum
import collections
from typing import NamedTuple, TypeVar, Tuple
class Color(enum.Enum):
    RED = 1
class Point(NamedTuple):
    x: int
    y: str
P = NamedTuple('P', [('x', int), ('y', str)])
Q = collections.namedtuple('Q', 'a b')
T = TypeVar('T')
pair: Tuple[int, str]
'''
P_ARGS, Q_ARGS = "('P', [('x', int), ('y', str)])", "('Q', 'a b')"
# (base expression, trailers applied through the dispatcher, the expression
# as jedi and the interpreter see it). P and Q start at their factories.
CHAINS = [
    ("Color", [".RED"], "Color.RED"),
    ("Point", ["(1, 'a')", ".y"], "Point(1, 'a').y"),
    ("NamedTuple", [P_ARGS, "(1, 'a')", ".x"], "P(1, 'a').x"),
    ("NamedTuple", [P_ARGS, "(1, 'a')", "[1]"], "P(1, 'a')[1]"),
    ("pair", ["[0]"], "pair[0]"),
    ("pair", ["[-1]"], "pair[-1]"),
    ("TypeVar", ["('T')"], "TypeVar('T')"),
    ("collections.namedtuple", [Q_ARGS, "(1, 2)", ".a"], "Q(1, 2).a"),
]
# Where our rules prescribe otherwise: collections fields carry no hints,
# and a TypeVar call gives its own record (compared before reduction, which
# takes type variables out).
SPECIAL_PRESCRIBED = {"Q(1, 2).a": set()}
UNREDUCED = {"TypeVar('T')"}
# Where jedi answers otherwise or not at all: it names the enum member
# itself, and reads no fields of a NamedTuple made by a call.
JEDI_DIFFERS = {"Color.RED", "P(1, 'a').x", "P(1, 'a')[1]"}
# Open: the field hints of a class made by a NamedTuple call are read in the
# class's scope, which has no record, and name lookup finds nothing there.
OPEN = {"P(1, 'a').x": {"int"}, "P(1, 'a')[1]": {"str"}}


def test_special_cases_against_jedi(world):
    """Each chain as the core applies a trailer: the dispatcher first, with
    the reduced records of the base; a class the dispatcher does not take
    is called the ordinary way (its instance). Agreement with jedi's answer
    at the end of the expression and with the type the interpreter gives."""
    jedi = pytest.importorskip("jedi")
    import duvadera.literaleval as le
    import duvadera.symboldata as sd
    import inferfamily_probe as probe
    text = SPECIAL + "".join(chain[2] + "\n" for chain in CHAINS)
    user(world, text)
    script = jedi.Script(text)
    lines = text.splitlines()
    runtime = {}
    exec(compile(SPECIAL, "fixture", "exec"), runtime)
    core, d = world.core, world.core._fSpecialCasedTypesSupport
    probe.set_core_fields(core, core._fLocCache, core._fSimpleConditionEvaluator,
                          core._fTypingGenericSupport, le.ValueFinder(core))
    for base, trailers, expr in CHAINS:
        ctx = core.NewContext()
        ctx.SetWholeExpr(sd.FullyScopedName(world.mod, "", expr), False)
        left = set(core.ReduceResolved(resolve(world, base), False, False, ctx))
        for trailer in trailers:
            question = {".": "attr", "(": "call", "[": "item"}[trailer[0]]
            got = probe.dispatch(d, question, left, trailer, ctx) or set()
            if question == "call":
                got |= {sd.CreateSingleResolvedForInstance(s.loc, s.GetDefinedScopeName())
                        for s in left if s.IsClass()}
            left = got if expr in UNREDUCED else set(core.ReduceResolved(got, False, False, ctx))
        ours = {(s.GetClassNameOfInstance() or "").split("|")[0] for s in left}
        if expr in SPECIAL_PRESCRIBED:
            assert ours == SPECIAL_PRESCRIBED[expr], expr
            continue
        if expr in OPEN:
            assert ours in (set(), OPEN[expr]), expr
            continue
        if not expr.startswith("pair"):
            assert ours == {type(eval(expr, runtime)).__name__}, expr
        if expr not in JEDI_DIFFERS:
            theirs = {x.name for x in script.infer(lines.index(expr) + 1, len(expr))}
            assert ours == theirs, expr
