"""Literal typing against the test engine: class names of literal texts,
the records added for literals, tokens and typed-literal records, and the
element hints of tuple and dict displays."""
import pytest

import duvadera.literaleval as le
import duvadera.symboldata as sd
from conftest import Env

pytestmark = pytest.mark.native

ANY = sd.kTypingModuleSymbolDotAnyStr


@pytest.mark.parametrize("text, expected", [
    ("None", "None|0|"), ("1", "int|0|"), ("0x1F", "int|0|"), ("0b1_0", "int|0|"),
    ("0xE", "int|0|"), ("1_000", "int|0|"), ("1j", "complex|0|"), ("1.5J", "complex|0|"),
    ("1.5", "float|0|"), ("1e5", "float|0|"), (".5", "float|0|"), ("1_0.5", "float|0|"),
    ("'a'", "str|0|"), ("f'a{x}'", "str|0|"), ("r'\\d'", "str|0|"), ("u'a'", "str|0|"),
    ("b'a'", "bytes|0|"), ("rb'a'", "bytes|0|"), ('Br"a"', "bytes|0|"), ("bR'''a'''", "bytes|0|"),
    ("(1)", "tuple|0|"), ("[]", "list|0|"), ("{}", "dict|0|"), ("{ }", "dict|0|"),
    ("{1: 'a'}", "dict|0|"), ("{1, 2}", "set|0|"), ("{1", None), ("True", None),
    ("...", None), ("-1", None), ("x", None), ("", None),
])
def test_class_name_for_literal(env, text, expected):
    assert env.support._ClassNameForLiteral(text) == expected


def test_bytes_literals_are_str_for_python_2(env):
    env.factory.fPyConfig.version_triple = (2, 7, 18)
    assert env.support._ClassNameForLiteral("b'a'") == "str|0|"


def test_class_name_with_a_given_token_type(env):
    assert env.support._ClassNameForLiteral("anything", 9) == "list|0|"
    assert env.support._ClassNameForLiteral("None", 9) == "None|0|"
    with pytest.raises(TypeError):
        env.support._ClassNameForLiteral(b"1")


def test_records_for_literals(env):
    s, ctx = env.support, env.ctx()

    def added(cls_name, literal):
        r = set()
        assert s._AddResolvedsForLiteral(r, cls_name, literal, env.mod, "", ctx) is None
        return {x.scope_name for x in r}

    assert added(None, "[1, 2]") == {"list|0|", ""}
    assert added(None, "(1, 'a')") == {"tuple|0|", "tuple|0|[int|0|,str|0|]"}
    assert added("tuple", "(1, 'a')") == added(None, b"(1, 'a')")
    assert added(None, "()") == {"tuple|0|"}
    assert added("bool", None) == {"bool|0|"}
    assert added("int|0|", "'not compared'") == {"int|0|"}
    assert added(None, "x") == set() and added(None, "1") == {"int|0|"}
    r = set()
    s._AddResolvedsForLiteral(r, None, "{1: 'a'}", env.mod, "", ctx)
    assert {x.ibytes for x in r} == {b":i", b":Ydict|0|[int|0|, str|0|]"}
    r = set()
    s._AddResolvedsForLiteral(r, None, "[1, 2]", env.mod, "", ctx)
    assert {x.ibytes for x in r} == {b":i", b":Ylist|0|[int|0|]"}
    assert added(None, b"'\xff'") <= {"str|0|"}  # invalid UTF-8 is no error
    with pytest.raises(TypeError):
        s._AddResolvedsForLiteral(set(), None, 5, env.mod, "", ctx)


def test_no_builtins_location_adds_nothing(tmp_path):
    env = Env(tmp_path)
    env.factory.fBuiltinsName = "nobuiltins"
    lc = sd.CLocationCache(env.mgr)
    env.engine.loc_cache = lc
    support = le.CLiteralSupport(env.engine)
    ctx = env.ctx()
    r = set()
    support._AddResolvedsForLiteral(r, None, "(1, 2)", env.mod, "", ctx)
    support._AddForSingleToken(r, "1", env.mod, "", ctx)
    support._AddResolvedsForLiteralSingle(r, sd.SingleResolvedInfo(b":tint|0|: 5", env.mod, "",
                                                                   None), ctx)
    assert r == set()
    assert support._SpecializedTupleSingle("(1,)", env.mod, "", ctx) is None
    assert support._InferredHintForDict("{1: 2}", env.mod, "", ctx) is None
    env.core.destroy()


def test_single_tokens(env):
    s, ctx = env.support, env.ctx(env.mod, "C|1|")
    env.engine.answers["x"] = {env.inst("Foo|1|", env.mod)}
    r = set()
    s._AddForSingleToken(r, "None", env.b, "other", ctx)
    assert r == set()
    s._AddForSingleToken(r, "x", env.b, "other", ctx)
    assert r == {env.inst("Foo|1|", env.mod)}
    assert env.engine.resolved == [(env.mod, "C|1|", "x")]
    s._AddForSingleToken(r, "[", env.b, "other", ctx)
    assert env.engine.resolved[-1] == (env.mod, "C|1|", "[")
    r = set()
    s._AddForSingleToken(r, "2.5", env.mod, "", ctx)
    assert r == {env.inst("float|0|")}
    with pytest.raises(AttributeError):
        s._AddForSingleToken(set(), "x", env.mod, "", None)


def test_typed_literal_records(env):
    s = env.support
    lit = sd.SingleResolvedInfo(sd.BuildLiteralInfo("int", "5"), env.mod, "C|1|", None)
    r = set()
    s._AddResolvedsForLiteralSingle(r, lit, None)
    assert r == {sd.SingleResolvedInfo(lit.ibytes, env.b, "", None), env.inst("int|0|")}
    r = set()
    s._AddResolvedsForLiteralSingle(r, sd.SingleResolvedInfo(sd.BuildLiteralInfo("None", None),
                                                             env.mod, "", None), None)
    assert r == set()


def test_specialized_tuples(env):
    s, ctx = env.support, env.ctx()
    calls = env.engine.typing.calls

    def scope(text):
        rec = s._SpecializedTupleSingle(text, env.mod, "", ctx)
        return None if rec is None else rec.scope_name

    for none in ("()", "(,)", "(1,,2)", "1, 2", "(1, 2", "", "[1]"):
        assert scope(none) is None, none
    assert scope("(1,)") == "tuple|0|[int|0|]" and calls[-1] == ("[int|0|]", env.b, "")
    assert scope("(1)") == "tuple|0|[int|0|]"
    assert scope("(1 + 2.5, 'a' * 2)") == "tuple|0|[int|0|,str|0|]"
    assert scope("(None, [1], 1)") == "tuple|0|[None|0|,list|0|,int|0|]"
    assert scope("((1, 2), 3)").startswith("tuple|0|[tuple|0|[int|0|")
    env.engine.answers["x"] = {env.inst("str|0|")}
    assert scope("(x, 1)") == "tuple|0|[str|0|,int|0|]"
    assert (env.mod, "", "x") in env.engine.resolved
    scope("(-1, 2)")
    scope("({1: 2}, 3)")
    assert env.engine.resolved[-2:] == [(env.mod, "", "- 1"), (env.mod, "", "{ 1 : 2 }")]
    assert scope("(y, 1)") == "tuple|0|[().Any,int|0|]"


def test_hint_for_tokens(env):
    s, ctx = env.support, env.ctx()
    toks, types = ["(", ")", "1"], [7, 8, 2]
    assert s._HintForToks(toks, types, 0, 2, env.mod, "", ctx) == "tuple|0|"
    assert s._HintForToks(toks, types, 2, 3, env.mod, "", ctx) == "int|0|"
    with pytest.raises(IndexError):
        s._HintForToks(toks, types, 5, 6, env.mod, "", ctx)
    with pytest.raises(TypeError):
        s._HintForToks(tuple(toks), types, 0, 1, env.mod, "", ctx)


@pytest.mark.parametrize("text, hint", [
    ("{}", None), ("{1: 'a'}", "dict|0|[int|0|, str|0|]"),
    ("{1: 'a', 'b': 2}", "dict|0|[int|0| | str|0|, int|0| | str|0|]"),
    ("{1: x}", "dict|0|[int|0|, %s]" % ANY), ("{x: y}", None), ("{x: -1}", None),
    ("{1, 2}", None), ("{1: 2, **d}", None), ("{**d, 1: 2}", "dict|0|[%s, int|0|]" % ANY),
    ("{(1, 2): [3]}", None), ("{1: 2,}", "dict|0|[int|0|, int|0|]"), ("[1]", None), ("{:1}", None),
])
def test_inferred_dict_hints(env, text, hint):
    rec = env.support._InferredHintForDict(text, env.mod, "", None)
    if hint is None:
        assert rec is None
    else:
        assert rec == sd.SingleResolvedInfo(b":Y" + hint.encode(), env.b, "", None)


def test_hint_sets(env):
    s = env.support
    assert s._HintSetToSingleHint(set()) == ANY
    assert s._HintSetToSingleHint({"str|0|", "int|0|"}) == "int|0| | str|0|"
    assert s._HintSetToSingleHint({ANY, "int|0|"}) == ANY
    with pytest.raises(TypeError):
        s._HintSetToSingleHint(["int|0|"])


def test_bad_literal_texts(env):
    s, ctx = env.support, env.ctx()
    big = "(" + ", ".join(["1"] * 20000) + ")"
    assert s._SpecializedTupleSingle(big, env.mod, "", ctx).scope_name.count("int|0|") == 20000
    for text in ("'unterminated", "(\0)", "{'a\0': 1}", "\0", "[" * 100000, "{" * 100000):
        r = set()
        s._AddResolvedsForLiteral(r, None, text, env.mod, "", ctx)
    with pytest.raises(RecursionError):
        s._SpecializedTupleSingle("(" * 3000 + ")" * 3000, env.mod, "", ctx)


def test_constructor(env):
    with pytest.raises(AttributeError):
        le.CLiteralSupport(None)
    with pytest.raises(TypeError):
        le.CLiteralSupport(1)
    assert (env.support._fEngine, env.support._fLocCache) == (env.engine, env.lc)
