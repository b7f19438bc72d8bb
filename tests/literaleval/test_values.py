"""The value finder against the test engine: node evaluation, the value
operators, names traced through lookup, the limits of a request, and the
module's string-sequence reader and tables."""
import subprocess
import sys

import pytest

import duvadera.literaleval as le
import duvadera.symboldata as sd
from conftest import ASSERTS

pytestmark = pytest.mark.native

NONE = object()


def values(env, text, ctx=None):
    return env.finder.FindValues(sd.FullyScopedName(env.mod, "", text), ctx)


def node_values(env, text):
    return env.finder.FindValuesFromNode(le.ParseTextToNode(text), env.mod, "", None)


@pytest.mark.parametrize("text, expected", [
    ("'abc'", ["abc"]), ('"abc"', ["abc"]), ("u'abc'", ["abc"]), ("b'abc'", []), ("'a' 'b'", []),
    ("42", [42]), ("1_000", [1000]), ("017", [17]), ("1.5", [1.5]), ("1e3", [1000.0]),
    (".5", [0.5]), ("0x1F", []), ("0o17", []), ("0b1", []), ("1j", []), ("1.5j", []),
    ("-1", [-1]), ("+1", [1]), ("~1", [-2]), ("-1.5", [-1.5]), ("~1.5", []), ("--1", []),
    ("-0x10", []), ("[1, 'a']", [[1, "a"]]), ("(1, 2)", [(1, 2)]), ("(1,)", [(1,)]),
    ("[]", [[]]), ("()", [()]), ("[1, 1]", [[1, 1]]), ("{1: 2}", []), ("{1, 2}", []),
    ("(5)", [5]), ("((1, 2))", [(1, 2)]), ("[x for x in y]", []), ("(x for x in y)", []),
    ("1 + 2", [3]), ("'a' + 'b'", ["ab"]), ("(1, 2) + (3,)", [(1, 2, 3)]), ("[1] + [2]", [[1, 2]]),
    ("1 + 2.0", []), ("1.5 + 2.5", []), ("1 - 2", []), ("2 * 3", []), ("1 < 2", []),
    ("1 + 2 + 'a'", []), ("-(1)", []),
])
def test_node_values(env, text, expected):
    got = values(env, text)
    assert got == expected and [type(v) for v in got] == [type(v) for v in expected]
    assert env.engine.looked_up == []


@pytest.mark.parametrize("text, expected", [
    ("not 0", [True]), ("not ''", [True]), ("not 'a'", [False]), ("not (1,)", [False]),
    ("not 1.0", []), ("x and y", []), ("x | y", []),
])
def test_prefix_operators_from_nodes(env, text, expected):
    assert node_values(env, text) == expected


def test_apply_operators(env):
    f = env.finder
    no = f._kNoValue
    assert f._ApplyBinaryOperator(True, "+", True) == 2
    for args in ((True, "+", 1), ("a", "+", b"a"), (1, "-", 1), (1.5, "+", 1.5), ({}, "+", {}),
                 (None, "+", None)):
        assert f._ApplyBinaryOperator(*args) is no
    with pytest.raises(TypeError):
        f._ApplyBinaryOperator({1}, "+", {2})
    assert f._ApplyUnaryOperator("-", 5) == -5 and f._ApplyUnaryOperator("-", True) == -1
    for args in (("-", 2.5), ("not", None), ("not", {}), ("+", 1), ("~", 1)):
        assert f._ApplyUnaryOperator(*args) is no
    assert f._ApplyUnaryOperator("not", set()) is True
    assert type(le.ValueFinder(env.engine)._kNoValue) is object
    assert le.ValueFinder(env.engine)._kNoValue is not f._kNoValue


def bind(env, name, *infos, scope=""):
    env.engine.lookups[(env.mod, scope, name)] = b";".join(infos)


def test_names_through_lookup(env):
    lit = sd.BuildLiteralInfo
    bind(env, "x", lit("str", "'abc'"))
    bind(env, "two", lit("int", "1"), lit("int", "2"))
    bind(env, "dup", lit("int", "1"), b"1.0", b"True")
    bind(env, "many", *(lit("int", str(i)) for i in range(7)))
    bind(env, "X", b"Y")
    bind(env, "Y", b"X")
    bind(env, "A", lit("int", "1"))
    bind(env, "cls", b":cFoo", b":dF(x)", b":a0")
    bind(env, "e", b":Ox + 'd'")
    assert values(env, "x") == ["abc"]
    assert values(env, "two") == [1, 2]
    assert values(env, "dup") == [1]
    assert values(env, "many") == [0, 1, 2, 3, 4]
    assert values(env, "X") == [] and values(env, "Y") == []
    assert values(env, "nothing") == [] and values(env, "cls") == []
    assert values(env, "A + A") == [] and env.engine.looked_up[-1] == "A + A"
    assert node_values(env, "A + A") == [] and node_values(env, "(A, A)") == []
    assert node_values(env, "A + 1") == [2] and node_values(env, "two + 1") == []
    assert node_values(env, "[1, two]") == [] and node_values(env, "[1, nothing]") == []
    assert values(env, "e") == ["abcd"]


def test_contexts_of_requests(env):
    env.engine.contexts = 0
    values(env, "1")
    values(env, "1")
    assert env.engine.contexts == 2
    values(env, "1", env.ctx())
    assert env.engine.contexts == 2


def test_values_are_evaluated_where_recorded(env):
    env.engine.lookups[(env.mod, "C|1|", "y")] = b"5"
    bind(env, "x", b"y")
    assert values(env, "x") == []
    bind(env, "x", b":sC|1| y")
    assert values(env, "x") == [5]


def test_value_limit_and_attributes(env):
    f = env.finder
    lst = [1, 2, 3, 4, 5]
    f._AddValue(lst, 6)
    f._AddValue(lst, 1.0)
    assert lst == [1, 2, 3, 4, 5]
    assert f.kMaxValueCount == 5
    with pytest.raises(AttributeError):
        f.kMaxValueCount = 6
    full = ["a", 1, 2, 3, 4]
    f._AddValuesFromNode(full, le.ParseTextToNode("'x' + 'y'"), env.mod, "", set(), None)
    assert full == ["a", 1, 2, 3, 4]


def test_unexpected_nodes_are_printed_without_optimisation(env, capfd):
    assert node_values(env, "f()") == [] and node_values(env, "x[0]") == []
    out = capfd.readouterr().out
    assert out.count("Unexpected node: ") == (2 if ASSERTS else 0)


def test_bad_arguments_and_none_engine(env):
    f = env.finder
    with pytest.raises(TypeError):
        f.FindValues("x", None)
    with pytest.raises(TypeError):
        f._AddValuesFromNode((), le.ParseTextToNode("1"), env.mod, "", set(), None)
    with pytest.raises(TypeError):
        f._AddValuesFromTerm([], sd.FullyScopedName(env.mod, "", "x"), frozenset(), None)
    orphan = le.ValueFinder(None)
    with pytest.raises(AttributeError):
        orphan.FindValues(sd.FullyScopedName(env.mod, "", "x"), env.ctx())
    with pytest.raises(AttributeError):
        orphan.FindValues(sd.FullyScopedName(env.mod, "", "1"), None)
    assert orphan.FindValues(sd.FullyScopedName(env.mod, "", "1"), env.ctx()) == [1]
    with pytest.raises(NotImplementedError):
        le.CValueFinder().FindValues(sd.FullyScopedName(env.mod, "", "1"), None)


def test_long_name_chains_raise_recursion_error(env):
    for i in range(3000):
        bind(env, "n%d" % i, b"n%d" % (i + 1))
    with pytest.raises(RecursionError):
        values(env, "n0")
    for text in ("(" * 3000 + "1" + ")" * 3000, "[" * 100000, "'\0'", "'unterminated", "\xff"):
        values(env, text)


@pytest.mark.parametrize("text, expected", [
    ("['a', 'b']", ["a", "b"]), ("('a', 'b')", ("a", "b")), ("[]", []), ("()", ()),
    ("x", None), ("1", None), ("'a'", None), ("None", None), ("{'a'}", None), ("'a' 'b'", None),
    ("['a', 1]", None), ("['a', x]", None), ("['a' 'b']", None), ("[b'x', 'y']", [None, "y"]),
    ("('a')", ()), ("['a' for a in b]", []), ("['a']", ["a"]),
    ("[r'x\\d', 't\\tu']", ["x\\d", "t\tu"]),
])
def test_literal_string_sequences(env, text, expected):
    got = le.GetLiteralStringSeqFromParseNode(le.ParseTextToNode(text))
    assert got == expected and type(got) is type(expected)


def test_module_tables(env):
    assert le.kTypingToBuiltinDict == {"Dict": "dict", "List": "list", "Tuple": "tuple",
                                       "Set": "set"}
    assert len(le.kBasicTypeNames) == 8 and "set" not in le.kBasicTypeNames
    for name in ("operator", "sys", "singleton", "disposable", "canonicalize", "pyutils",
                 "treeinspect", "symboldata", "utf8text", "scoperecord"):
        assert hasattr(le, name), name
    assert le.ParseTextToNode("[]") is not None and le.ParseTextToNode("(") is None
