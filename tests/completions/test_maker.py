"""CCompletionsMaker: construction and its derivations, the four result
dictionaries, domain words, and whole builds over a scanned world (attribute,
plain-name and keyword completion, private names, re-entry)."""
import pytest

import duvadera.completionsmaker as cm
import duvadera.inferencecore as ic
import duvadera.symboldata as sd
from lookupenv import fsn, overloads_text

pytestmark = pytest.mark.native

BUILTINS = '''
class object:
    def __init__(self): ...
class int: ...
class str:
    def upper(self) -> str: ...
class unicode: ...
class dict: ...
class Exception: ...
class ValueError(Exception): ...
class property: ...
class staticmethod: ...
'''

MOD = '''
import os
from pkg.star import *

class Base:
    shared = 0
    def base_method(self, a, b=1, *args, c, **kw):
        return 'x'

class C(Base):
    hinted: str
    plain = 1
    def __init__(self):
        self.a = 1
        self.__p = 2
    def m(self, x, /, y, *, z):
        return self.a

class MyError(Exception): ...

def f(a, b, *args, c, **kw):
    return C()

c = C()
d = {}
s = 'text'
_semi = 1
'''


@pytest.fixture
def world(env):
    import os
    env.scan("std/builtins.pyi", BUILTINS)
    os.makedirs(env.path("proj/pkg"), exist_ok=True)
    env.scan("proj/pkg/__init__.py", "")
    env.scan("proj/pkg/star.py", "starred = 1\n_hidden = 2\n")
    env.mod = env.scan("proj/mod.py", MOD)
    env.ctx = env.untimed_ctx()
    return env


def build(env, expr, scope="", at_scope="", **kw):
    """The completion dictionary of `expr` resolved in `scope`, asked from
    `at_scope` (None: no place)."""
    resolved = env.core.Resolve(fsn(env.mod, scope, expr), env.ctx)
    visible = None if at_scope is None else fsn(env.mod, at_scope, "")
    maker = cm.CCompletionsMaker(env.core, visible_from=visible, **kw)
    maker.Build(resolved, env.ctx)
    return maker


def words(maker):
    return {name: set(w) for name, w in maker.GetCompletionsDict().items()}


# -- construction ----------------------------------------------------------

@pytest.mark.parametrize("kw, expect", [
    ({}, (True, False, False, False)),
    (dict(invocation_keyword_args_only=True), (False, True, True, True)),
    (dict(invocation_keyword_args_only=True, leaf_only=False, for_attrib=True),
     (True, False, True, False)),
    (dict(for_attrib=0), (False, False, False, True)),
    (dict(for_attrib=False, include_builtins=False), (False, False, False, False)),
    (dict(invocation_keyword_args_only=None), (True, False, False, False)),
])
def test_constructor_derives_flags(env, kw, expect):
    m = cm.CCompletionsMaker(env.core, **kw)
    assert (m._fForAttrib, m._fLeafOnly, m._fInvocationKeywordArgsOnly,
            m._fIncludeBuiltins) == expect
    assert (m._fIncludeUsed, m._fIncludePosOnlyArgs, m._fRewriteScopesIfInstanceScope) == (
        False, False, True)
    assert m._fVisibleFrom is m._fOnlyTheseNames is m._fFullyScopedDict is None
    assert m.GetCompletionsDict() == {} and m.GetCompletionsDict() is m.GetCompletionsDict()
    assert type(m._fIsDefinedSupport) is cm._CIsDefinedSupport
    assert len(m._fIsDefinedSupport._fInfoFilterList) == 32


def test_constructor_errors_and_final_class(env):
    class D(dict):
        pass

    with pytest.raises(TypeError, match="Expected dict, got D"):
        cm.CCompletionsMaker(env.core, fully_scoped_dict=D())
    with pytest.raises(TypeError, match="Cannot convert int to .*CInferenceCore"):
        cm.CCompletionsMaker(1)
    with pytest.raises(TypeError, match="Cannot convert str to .*CFullyScopedName"):
        cm.CCompletionsMaker(env.core, "x")
    with pytest.raises(AttributeError, match="_fLocCache"):
        cm.CCompletionsMaker(None)
    with pytest.raises(TypeError):
        cm.CCompletionsMaker(env.core, *[None] * 11)
    with pytest.raises(TypeError):
        cm.CCompletionsMaker(env.core, nonsense=1)

    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        cm.CCompletionsMaker(env.core, include_used=Bad())
    m = cm.CCompletionsMaker(env.core)
    with pytest.raises(AttributeError):
        m._fForAttrib = False
    with pytest.raises(TypeError):
        type("Sub", (cm.CCompletionsMaker,), {})
    assert cm.CCompletionsMaker.__doc__ == " Used to implement GetCompletionNames() "
    assert cm.CCompletionsMaker.__init__.__doc__.startswith(
        "\n    \n    If rewrite_scope_if_instance_scope is true")
    assert not hasattr(cm, "kBasicTypeNames")


# -- recording -------------------------------------------------------------

def test_recording_merges_by_the_rules(env):
    fs_d, res_d, inc_d = {}, {}, {}
    m = cm.CCompletionsMaker(env.core, fully_scoped_dict=fs_d, resolved_dict=res_d,
                             incomplete_dict=inc_d)
    loc = env.loc("proj/mod.py")
    first, second = fsn(loc, "", "x"), fsn(loc, "C|0|", "x")
    r1, r2 = {sd.SingleResolvedInfo(sd.kInstancePrefix, loc, "C|0|", None)}, {sd.SingleResolvedInfo(sd.kModulePrefix, loc, "", None)}
    keep = set(r1)
    m._AddFullyScopedToDicts(first, ("function",), r1, "out-of-time")
    m._AddFullyScopedToDicts(second, ["method", "function"], r2, None)
    m._AddFullyScopedToDicts(fsn(loc, "", b"y"), (), None, None)
    m._AddFullyScopedToDicts(fsn(loc, "", "y"), {"class"}, None, "too-many-terms")
    d = m.GetCompletionsDict()
    assert sorted(d["x"]) == ["function", "method"] and d["y"] == ("class",)
    assert fs_d["x"] is first
    assert res_d["x"] is r1 and r1 == keep | r2 and "y" not in res_d
    assert inc_d == {"x": "out-of-time", "y": "too-many-terms"}
    # A non-empty old value that is no tuple: nothing changes.
    d["z"] = ["odd"]
    with pytest.raises(TypeError):
        m._AddFullyScopedToDicts(fsn(loc, "", "z"), ("class",), r2, "x")
    assert d["z"] == ["odd"] and "z" not in res_d and "z" not in inc_d
    # Side dictionaries None: only the completion dictionary changes.
    bare = cm.CCompletionsMaker(env.core)
    bare._AddFullyScopedToDicts(first, ("a",), r1, "out-of-time")
    assert bare.GetCompletionsDict() == {"x": ("a",)}


def test_domain_words(world):
    env = world
    b, mod = env.loc("std/builtins.pyi"), env.mod
    pkg = env.loc("proj/pkg/__init__.py")
    cases = [
        (sd.kInstancePrefix, b, "dict|0|", {"instance", "dict"}),
        (b":cstr|0|", b, "", {"class", "string"}),
        (sd.kInstancePrefix, b, "unicode|0|", {"instance", "string"}),
        (b":cValueError|0|(Exception)", b, "", {"class", "exception"}),
        (b":cException|0|", b, "", {"class"}),
        (b":cMyError|0|(Exception)", mod, "", {"class"}),
        (sd.kModulePrefix, mod, "", {"module"}),
        (sd.kModulePrefix, pkg, "", {"module", "package"}),
        (b":mC|0|.m|0|(self)", mod, "C|0|", {"method"}),
        (b":UC|0|.m|0|(self)", mod, "C|0|", {"method"}),
        (b":df|0|(a)", mod, "", {"function"}),
        (b":tint|0|: 1", b, "", set()),
    ]
    m = cm.CCompletionsMaker(env.core)
    for ibytes, loc, scope, expect in cases:
        got = set()
        m._AddToDomainsFromSingleNameResolved(got, {sd.SingleResolvedInfo(ibytes, loc, scope, None)})
        assert got == expect, ibytes
    got = set()
    m._AddToDomainsFromSingleNameResolved(got, set())
    assert got == set()


# -- builds ----------------------------------------------------------------

def test_attribute_completion_of_an_instance(world):
    got = words(build(world, "c"))
    assert {"a", "m", "plain", "hinted", "shared", "base_method", "__init__"} <= set(got)
    assert got["a"] >= {"attrib", "instance", "int"} and "class" not in got["a"]
    assert got["plain"] >= {"attrib", "class"}
    assert got["hinted"] == {"attrib"}
    assert got["m"] >= {"attrib", "class", "method"}
    assert got["base_method"] >= {"inherited", "method"}
    assert "__p" not in got  # private, asked from module level


def test_class_attributes_leave_hint_only_names_out(world):
    got = words(build(world, "C"))
    assert {"plain", "m", "shared"} <= set(got) and "hinted" not in got and "a" not in got


def test_private_names_only_from_inside_the_class(world):
    inside = build(world, "self", scope="C|0|.m|0|", at_scope="C|0|.m|0|")
    assert "__p" in inside.GetCompletionsDict()
    anywhere = build(world, "c", at_scope=None)
    assert "__p" in anywhere.GetCompletionsDict()
    outside = build(world, "c", at_scope="f|0|")
    assert "__p" not in outside.GetCompletionsDict()


def test_literal_and_dict_instances_complete_from_builtins(world):
    assert "upper" in build(world, "s").GetCompletionsDict()
    maker = build(world, "d")
    assert maker.GetCompletionsDict().get("__init__") is not None


def test_plain_names_at_module_level(world):
    fs_d = {}
    resolved = {sd.SingleResolvedInfo(sd.kModulePrefix, world.mod, "", None)}
    maker = cm.CCompletionsMaker(world.core, visible_from=fsn(world.mod, "", ""), for_attrib=False,
                                 fully_scoped_dict=fs_d)
    maker.Build(resolved, world.ctx)
    got = words(maker)
    assert {"C", "Base", "f", "c", "os", "starred", "_semi"} <= set(got)
    assert "_hidden" not in got
    assert got["starred"] >= {"imported"}
    assert got["C"] >= {"class"} and got["f"] >= {"function"}
    assert fs_d["C"].loc is world.mod


def test_plain_names_in_a_class_body(world):
    # Only what the class body binds is a class attribute; the module's
    # names and the built-ins read the same as at module level, a name
    # declared there by hint alone included.
    mod = world.scan("proj/body.py", "declared: int\nx = []\nclass K:\n    a = 1\n")
    resolved = world.core.Resolve(fsn(mod, "", "K"), world.ctx)
    maker = cm.CCompletionsMaker(world.core, visible_from=fsn(mod, "K|0|", ""), for_attrib=False)
    maker.Build(resolved, world.ctx)
    got = words(maker)
    expect = {"a": {"attrib", "class", "instance", "int"}, "x": {"instance", "list"},
              "K": {"class"}, "declared": set(), "int": {"class", "int"},
              "ValueError": {"class", "exception"}}
    assert {name: got.get(name) for name in expect} == expect


@pytest.mark.parametrize("expr, expect", [
    ("f", {"a", "b", "c"}),
    ("c.m", {"y", "z"}),
    ("C.m", {"y", "z"}),
    ("C.base_method", {"self", "a", "b", "c"}),
    ("c.base_method", {"a", "b", "c"}),
    ("C", set()),
])
def test_keyword_mode(world, expr, expect):
    maker = build(world, expr, invocation_keyword_args_only=True)
    assert set(maker.GetCompletionsDict()) == expect
    assert maker._fOnlyTheseNames == expect


@pytest.mark.parametrize("expr, positional, keywords, expect", [
    ("f", 0, None, {"a", "b", "c"}),
    ("f", 1, {"c"}, {"b"}),
    # Positions end at the star: only a keyword fills c.
    ("f", 5, (), {"c"}),
    ("c.m", 0, (), {"y", "z"}),
    ("c.m", 2, (), {"z"}),
    # Through the class the instance takes the first position, never a keyword.
    ("C.base_method", 0, (), {"a", "b", "c"}),
    ("C.base_method", 2, (), {"b", "c"}),
    ("c.base_method", 1, {"b"}, {"c"}),
    # A constructor's first parameter is bound: C() runs C.__init__(self).
    ("C", 0, (), set()),
    ("c", 0, (), set()),
    ("os", 0, (), set()),
])
def test_keyword_parameters_still_open(world, expr, positional, keywords, expect):
    callee = world.core.Resolve(fsn(world.mod, "", expr), world.ctx)
    maker = cm.CCompletionsMaker(world.core, for_attrib=False)
    assert maker.KeywordParameters(callee, positional, keywords, world.ctx) == expect
    # The maker's names and its keyword restriction stay as they were.
    assert maker.GetCompletionsDict() == {} and maker._fOnlyTheseNames is None


DECORATED = '''
import deco
sm = staticmethod

class D:
    @staticmethod
    def plain(a, b): ...
    @sm
    def alias(a, b): ...
    @deco.staticmethod
    def fake(self, x): ...
'''


@pytest.mark.parametrize("expr, positional, expect", [
    ("D.plain", 0, {"a", "b"}),
    # A static method is known by what its decorator resolves to, however
    # it is spelt: an alias of the builtin is one, a project function named
    # staticmethod leaves an ordinary method, whose instance comes first.
    ("D.alias", 0, {"a", "b"}),
    ("D.alias", 1, {"b"}),
    ("D().alias", 0, {"a", "b"}),
    ("D.fake", 0, {"x"}),
    ("D().fake", 0, {"x"}),
])
def test_keyword_parameters_of_static_methods(world, expr, positional, expect):
    world.scan("proj/deco.py", "def staticmethod(f):\n    return f\n")
    mod = world.scan("proj/decorated.py", DECORATED)
    callee = world.core.Resolve(fsn(mod, "", expr), world.ctx)
    maker = cm.CCompletionsMaker(world.core, for_attrib=False)
    assert maker.KeywordParameters(callee, positional, (), world.ctx) == expect


def test_keyword_parameters_refuse_bad_arguments(world):
    maker = cm.CCompletionsMaker(world.core, for_attrib=False)
    with pytest.raises(TypeError, match="callee"):
        maker.KeywordParameters([], 0, None, world.ctx)
    with pytest.raises(TypeError, match="ctx"):
        maker.KeywordParameters(set(), 0, None, None)
    with pytest.raises(TypeError):
        maker.KeywordParameters(set(), "1", None, world.ctx)
    # A maker without an engine has no core to ask.
    empty = cm.CCompletionsMaker.__new__(cm.CCompletionsMaker)
    with pytest.raises(TypeError, match="Cannot convert NoneType to .*CInferenceCoreImpl"):
        empty.KeywordParameters(set(), 0, None, world.ctx)


def test_keyword_mode_narrows_over_builds(world):
    env = world
    maker = cm.CCompletionsMaker(env.core, invocation_keyword_args_only=True)
    maker.Build(env.core.Resolve(fsn(env.mod, "", "f"), env.ctx), env.ctx)
    maker.Build(env.core.Resolve(fsn(env.mod, "", "c.base_method"), env.ctx), None)
    assert maker._fOnlyTheseNames == {"a", "b", "c"}
    maker.Build(env.core.Resolve(fsn(env.mod, "", "c.m"), env.ctx), env.ctx)
    assert maker._fOnlyTheseNames == set()
    assert set(maker.GetCompletionsDict()) == {"a", "b", "c"}
    # A call back at depth 1 leaves the restriction alone.
    maker._AddAllNamesFromResolved(env.core.Resolve(fsn(env.mod, "", "f"), env.ctx), 1.0,
                                   env.ctx)
    assert maker._fOnlyTheseNames == set()


@pytest.mark.parametrize("owner", ["", "C"])
def test_keywords_of_many_overloads_in_linear_time(world, owner):
    # Every overload's versions come from one lookup of the name per search:
    # a lookup per overload walked every overload each time, so the search
    # grew with the square of the overloads.
    fetches = []
    for n in (10, 40):
        text, expr = overloads_text(n, owner)
        mod = world.scan("proj/kw%s%d.py" % (owner, n), text)
        ctx = world.core.NewContext()
        variants = world.core.Resolve(fsn(mod, "", expr), ctx)
        maker = cm.CCompletionsMaker(world.core, invocation_keyword_args_only=True)
        before = len(world.cache.calls)
        got = maker._FindInvocationKeywordArgs(variants, ctx)
        fetches.append(len(world.cache.calls) - before)
        assert got == {"x%d" % i for i in range(n)}
    assert fetches[0] == fetches[1]


def test_empty_and_bad_resolved_sets(world):
    maker = cm.CCompletionsMaker(world.core, invocation_keyword_args_only=True,
                                 fully_scoped_dict={})
    maker.Build(set(), None)
    assert maker.GetCompletionsDict() == {} and maker._fOnlyTheseNames is None
    with pytest.raises(TypeError, match="resolved"):
        maker.Build([], world.ctx)
    with pytest.raises(TypeError, match="ctx"):
        maker._AddAllNamesFromResolved(set(), 0, "ctx")
    with pytest.raises(TypeError, match="reduced"):
        maker._FindInvocationKeywordArgs([], None)
    assert maker._FindInvocationKeywordArgs(None, None) == set()
    single = sd.SingleResolvedInfo(b":yList[int]", world.mod, "", None)
    assert maker._GetScopeIter(single, world.ctx) is None


def test_reentry_cycle_ends_in_recursion_error(world):
    """A core whose reduction hands the set back to the maker at depth 1, as
    the special-cased types may: the recursion guard ends the cycle."""

    class Core(ic.CInferenceCore):
        def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=None):
            return world.core.NewContext()

        def ReduceResolved(self, resolved, keep_hints=False, keep_any=False, ctx=None):
            maker._AddAllNamesFromResolved(resolved, 1, ctx)
            return set()

    core = Core()
    maker = cm.CCompletionsMaker(core)
    with pytest.raises(RecursionError):
        maker.Build({sd.SingleResolvedInfo(sd.kModulePrefix, world.mod, "", None)}, None)
