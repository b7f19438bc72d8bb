"""Name lookup and resolution end to end over small sources scanned whole
into the record cache: scopes, attributes, imports, stubs, equivalences,
hints, calls, unions, properties, and the context's limits."""
import time

import pytest

import inferfamily_probe as probe
from lookupenv import fsn
from resolveworld import BUILTINS, def_single, resolve, summary, world  # noqa: F401

pytestmark = pytest.mark.native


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
    ("helper()", "", [("i", "int|0|", "builtins.pyi")]),
    ("starred", "", [("i", "int|0|", "builtins.pyi"), ("t", ":tint|0|: 1", "builtins.pyi")]),
    ("_hidden", "", []),
    ("1", "", [("i", "int|0|", "builtins.pyi")]),
    ("'s'.upper()", "", [("i", "str|0|", "builtins.pyi")]),
    ("(c)", "", [("i", "C|0|", "mod.py")]),
    ("n[0]", "", [("i", "int|0|", "builtins.pyi")]),
    ("", "", [("M", ":M", "mod.py")]),
    ("nowhere", "", []),
])
def test_resolves(world, expr, scope, expect):
    assert summary(resolve(world, expr, scope)) == expect


def test_hints_stay_hints_until_a_trailer_needs_them(world):
    # A call's return hint gives what the hint denotes.
    assert summary(resolve(world, "y")) == [("i", "str|0|", "builtins.pyi")]
    assert summary(resolve(world, "y.upper()")) == [("i", "str|0|", "builtins.pyi")]
    [hint] = resolve(world, "n")
    assert hint.ibytes == b":ylist"
    base = {hint}
    world.core._ResolveGetAttr(base, ".__iter__", world.ctx)
    assert summary(base) == [("i", "list|0|", "builtins.pyi")]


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
    assert summary(resolve(world, "n[]")) == [("i", "str|0|", "builtins.pyi")]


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
    env.ctx = env.untimed_ctx()
    getter = def_single(env, "D|0|", "p")
    assert env.core.IsSingleResolvedProperty(getter, None) is False
    assert summary(resolve(env, "d.p")) == [("m", "D|0|.p|0|", "mod.py")]


def test_property_call_arguments(env):
    # The getter is the first argument of the call, given by position or
    # by keyword; a call without one is a property with no values.
    env.scan("std/builtins.pyi", BUILTINS)
    env.mod = env.scan("proj/mod.py", "class E:\n    def g(self) -> str: ...\n"
                                      "    def s(self, v): ...\n"
                                      "    kw = property(fget=g, fset=s)\n"
                                      "    both = property(g, s)\n"
                                      "    nested = property((g), doc='a, b')\n"
                                      "    empty = property()\n"
                                      "e = E()\n")
    env.ctx = env.untimed_ctx()
    for attr in ("kw", "both", "nested"):
        assert summary(resolve(env, "e." + attr)) == [("y", ":ystr", "mod.py")], attr
    assert resolve(env, "e.empty") == set()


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
    # A cached answer comes before the time and term checks (of a context
    # the clock has not yet made give up).
    resolve(world, "c")
    late = world.core.NewContext(time.time() - 10)
    assert summary(resolve(world, "c", ctx=late)) == [("i", "C|0|", "mod.py")]
    assert resolve(world, "chain2", ctx=late) == set() and late.abandoned


def test_result_cache_hands_out_fresh_sets(world):
    first = resolve(world, "c")
    first.clear()
    assert resolve(world, "c") != set()
    count = world.core._fResolveCount
    resolve(world, "c")
    assert world.core._fResolveCount == count + 1


@pytest.mark.parametrize("expr, kind", [
    # A classmethod is bound to its class however it is reached; a
    # staticmethod is bound to nothing; other methods through instances only.
    ("D.cm", "m"), ("d.cm", "m"), ("D.sm", "U"), ("d.sm", "U"), ("D.im", "U"), ("d.im", "m"),
])
def test_decorators_decide_what_binds_the_first_parameter(env, expr, kind):
    env.scan("std/builtins.pyi", BUILTINS)
    env.mod = env.scan("proj/mod.py", "class D:\n    @classmethod\n    def cm(cls, a): ...\n"
                                      "    @staticmethod\n    def sm(a): ...\n"
                                      "    def im(self, a): ...\nd = D()\n")
    env.ctx = env.untimed_ctx()
    assert [s[0] for s in summary(resolve(env, expr))] == [kind]


TYPING_GENERICS = '''
class Generic:
    _is_protocol = False
class Protocol(Generic):
    _is_protocol = True
class TypeVar:
    def __init__(self, name): ...
'''
STUB_GENERICS = '''
from typing import Protocol, TypeVar
_T = TypeVar('_T')
class object: ...
class Sized(Protocol[_T]):
    def __len__(self) -> int: ...
class bytes(Sized[int]):
    def decode(self) -> str: ...
'''


def test_typing_generics_lend_attributes_only_to_classes_that_name_them(env):
    """The stubs name typing's Protocol as the marker of a generic: its
    runtime attributes are no attributes of the stub's classes, while a
    project class deriving from it has them."""
    env.scan("std/typing.py", TYPING_GENERICS)
    builtins = env.scan("std/builtins.pyi", STUB_GENERICS)
    mod = env.scan("proj/mod.py", "from typing import Protocol\nclass P(Protocol):\n    pass\n"
                   "class Q(bytes):\n    pass\nb = bytes()\np = P()\nq = Q()\n")
    ctx = env.untimed_ctx()

    def found(expr):
        return bool(env.core.Resolve(fsn(mod, "", expr), ctx))

    assert found("b.__len__") and found("q.__len__") and found("bytes.__len__")
    assert not found("b._is_protocol") and not found("q._is_protocol")
    assert not found("bytes._is_protocol") and not found("Q._is_protocol")
    assert found("p._is_protocol") and found("P._is_protocol")
    # The instance scope list keeps the entry's place, without its record.
    scopes = env.core._GetInstanceScopeList(builtins, "bytes|0|:", None, ctx)
    assert [r.key.for_scope if r is not None else None for r in scopes] == [
        "bytes|0|:", "Sized|0|:", None, "object|0|:"]
    # So does a base that did not resolve, however the hierarchy lends.
    typing = env.core._fTypingGenericSupport
    for cls in ("bytes", "P"):
        loc = builtins if cls == "bytes" else mod
        details = typing.GetClassDetails(env.core.Resolve(fsn(loc, "", cls), ctx), ctx)
        probe.fill_class_details(details, details.fPrimarySingle, details.fDefinedScopeName,
                                 list(details.fAllBaseDetailsList) + [None])
        scopes = env.core._BuildInstanceScopeList(loc, cls + "|0|:", None, ctx)
        assert len(scopes) == len(details.fAllBaseDetailsList) + 1 and scopes[-1] is None
