"""Name lookup and resolution end to end over small sources scanned whole
into the record cache: scopes, attributes, imports, stubs, equivalences,
hints, calls, unions, properties, and the context's limits."""
import os
import time

import pytest

from lookupenv import fsn

pytestmark = pytest.mark.native

BUILTINS = '''
class object: ...
class int:
    def __add__(self, other: int) -> int: ...
    real: int
class float: ...
class str:
    def upper(self) -> str: ...
class bytes: ...
class list:
    def __getitem__(self, i) -> int: ...
    def __iter__(self) -> listiter: ...
class listiter:
    def __next__(self) -> str: ...
class tuple: ...
class dict: ...
class set: ...
class property: ...
def len(x) -> int: ...
'''

MOD = '''
import os.path
from pkg import sub
from pkg.sub import Thing
from .sibling import helper
from pkg.star import *

class Base:
    shared: int = 0
    def base_method(self) -> str:
        return 'x'

class C(Base):
    hinted: str
    counter: ClassVar[int]
    def __init__(self):
        self.a = 1
        self.hinted = None
        self.counter = 3
    def m(self) -> str:
        return self.a
    def me(self):
        return self
    @property
    def prop(self) -> float:
        return 1.5
    @property
    def plain_prop(self):
        return 1.5
    alias = property(m)
    def nested(self):
        def inner():
            return self
        return inner

def f():
    return C()

def g(x):
    return x

c = C()
y = c.m()
chain1 = chain2
chain2 = chain3
chain3 = c
loop1 = loop2
loop2 = loop1
t = type(c)
u: int | str
n: list
'''


@pytest.fixture
def world(env):
    env.scan("std/builtins.pyi", BUILTINS)
    os.makedirs(env.path("proj/pkg"), exist_ok=True)
    env.scan("proj/pkg/__init__.py", "from .sub import Thing\n")
    env.scan("proj/pkg/sub.py", "class Thing:\n    size = 1\n")
    env.scan("proj/pkg/star.py", "starred = 1\n_hidden = 2\n")
    env.scan("proj/sibling.py", "def helper() -> int:\n    return 1\n")
    env.mod = env.scan("proj/mod.py", MOD)
    env.ctx = env.core.NewContext()
    return env


def resolve(env, expr, scope="", ctx=None):
    return env.core.Resolve(fsn(env.mod, scope, expr), ctx or env.ctx)


def def_single(env, scope, name):
    """The def record that name lookup finds for `name` in `scope`."""
    results = env.core.LookupName(fsn(env.mod, scope, name), env.ctx)
    it = env.core.SingleIterFromLookupResults(results, [b":U", b":d", b":m"], env.ctx)
    single = it.GetNext()
    it.Done()
    return single


def summary(singles):
    """(kind, scope or class name, file) of each single, sorted."""
    out = []
    for s in singles:
        name = s.GetClassNameOfInstance() if s.IsInstance() else (
            s.GetDefinedScopeName() if s.IsClass() or s.IsDef() else s.ibytes.decode())
        out.append((chr(s.kind) if isinstance(s.kind, int) else s.kind, name,
                    os.path.basename(s.loc.GetLocalPath())))
    return sorted(out)


@pytest.mark.parametrize("expr, scope, expect", [
    ("c", "", [("i", "C|0|", "mod.py")]),
    ("C", "", [("c", "C|0|", "mod.py")]),
    ("f()", "", [("i", "C|0|", "mod.py")]),
    ("c.a", "", [("i", "int|0|", "builtins.pyi"), ("t", ":tint|0|: 1", "builtins.pyi")]),
    ("chain1", "", [("i", "C|0|", "mod.py")]),
    ("self", "C|0|.m|0|", [("i", "C|0|", "mod.py")]),
    ("self.me()", "C|0|.m|0|", [("i", "C|0|", "mod.py")]),
    ("self", "C|0|.nested|0|.inner|0|", [("i", "C|0|", "mod.py")]),
    ("sub", "", [("M", ":M", "sub.py")]),
    ("Thing", "", [("c", "Thing|0|", "sub.py")]),
    ("Thing.size", "", [("i", "int|0|", "builtins.pyi"), ("t", ":tint|0|: 1", "builtins.pyi")]),
    ("helper()", "", [("y", ":yint", "sibling.py")]),
    ("starred", "", [("i", "int|0|", "builtins.pyi"), ("t", ":tint|0|: 1", "builtins.pyi")]),
    ("_hidden", "", []),
    ("1", "", [("i", "int|0|", "builtins.pyi")]),
    ("'s'.upper()", "", [("y", ":ystr", "builtins.pyi")]),
    ("(c)", "", [("i", "C|0|", "mod.py")]),
    ("n[0]", "", [("y", ":yint", "builtins.pyi")]),
    ("", "", [("M", ":M", "mod.py")]),
    ("nowhere", "", []),
])
def test_resolves(world, expr, scope, expect):
    assert summary(resolve(world, expr, scope)) == expect


def test_hints_stay_hints_until_a_trailer_needs_them(world):
    [hint] = resolve(world, "y")
    assert hint.ibytes == b":ystr"
    assert summary(resolve(world, "y.upper()")) == [("y", ":ystr", "builtins.pyi")]
    base = {hint}
    world.core._ResolveGetAttr(base, ".upper", world.ctx)
    assert summary(base) == [("i", "str|0|", "builtins.pyi")]


def test_union_hint_is_split(world):
    assert summary(resolve(world, "u")) == [("y", ":yint|str", "mod.py")]
    assert summary(resolve(world, "int | str")) == [("c", "int|0|", "builtins.pyi"),
                                                    ("c", "str|0|", "builtins.pyi")]
    assert summary(resolve(world, "int|0|")) == [("c", "int|0|", "builtins.pyi")]


def test_instance_attribute_with_class_hint_but_not_classvar(world):
    [(d, key, b)] = world.core.LookupName(fsn(world.mod, "C|0|:", "hinted"), world.ctx)
    assert b":yint" not in b and b":ystr" in b
    [(d, key, b)] = world.core.LookupName(fsn(world.mod, "C|0|:", "counter"), world.ctx)
    assert b"ClassVar[" not in b


def test_iteration_of_a_list(world):
    assert summary(resolve(world, "n[]")) == [("y", ":ystr", "builtins.pyi")]


def test_equivalences_that_need_themselves_end(world):
    ctx = world.core.NewContext()
    assert resolve(world, "loop1", ctx=ctx) == set()
    assert resolve(world, "loop2", ctx=ctx) == set()


def test_property_reads_the_getter(world):
    # An attribute that is a property gives what the getter returns.
    assert summary(resolve(world, "c.plain_prop")) == [("i", "float|0|", "builtins.pyi"),
                                                       ("t", ":tfloat|0|: 1.5", "builtins.pyi")]
    # property() of a def: that def's return values.
    assert summary(resolve(world, "c.alias")) == [("y", ":ystr", "mod.py")]
    getter = def_single(world, "C|0|", "plain_prop")
    assert world.core.IsSingleResolvedProperty(getter, None) is True
    assert world.core.IsSingleResolvedProperty(def_single(world, "C|0|", "m"), None) is False
    with pytest.raises(TypeError):
        world.core._AddResolvedsForProperty(None, getter, None)


def test_rebound_property_is_not_the_builtin(env):
    env.scan("std/builtins.pyi", BUILTINS)
    env.mod = env.scan("proj/mod.py", "def property(f):\n    return f\n"
                                      "class D:\n    @property\n    def p(self):\n        return 1\n"
                                      "d = D()\n")
    env.ctx = env.core.NewContext()
    getter = def_single(env, "D|0|", "p")
    assert env.core.IsSingleResolvedProperty(getter, None) is False
    assert summary(resolve(env, "d.p")) == [("m", "D|0|.p|0|", "mod.py")]


def test_term_limit_and_time(world):
    ctx = world.core.NewContext()
    ctx.fMaxTermsToLookFor = 0
    assert resolve(world, "chain1", ctx=ctx) == set()
    # chain1 -> chain2 -> chain3 -> c needs more terms than two.
    ctx = world.core.NewContext()
    ctx.fMaxTermsToLookFor = 2
    assert resolve(world, "chain1", ctx=ctx) == set()
    late = world.core.NewContext(time.time() - 10)
    assert resolve(world, "chain2", ctx=late) == set()
    # A cached answer comes before the time and term checks.
    resolve(world, "c")
    assert summary(resolve(world, "c", ctx=late)) == [("i", "C|0|", "mod.py")]


def test_result_cache_hands_out_fresh_sets(world):
    first = resolve(world, "c")
    first.clear()
    assert resolve(world, "c") != set()
    count = world.core._fResolveCount
    resolve(world, "c")
    assert world.core._fResolveCount == count + 1
