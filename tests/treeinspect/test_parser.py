"""The statement parser over the engine: construction and its class tables,
the completion of statement fragments, the tokens the engine never sees, and
the entries the analyzer offers to Python."""
import os
import random

import pytest

from duvadera import logicalstmt, optpgen
from duvadera import treeinspect as ti
from tarvtest import ROOT, assert_exit, fuzz_call, run_python

GRAMMARS = os.path.join(ROOT, "ide", "home", "resources", "pgen-grammars")


@pytest.fixture(scope="module")
def analyzer():
    return ti.CPGenAnalyzerImpl((3, 11, 0))


@pytest.fixture(scope="module")
def parser(analyzer):
    return ti.CPGenParserImpl((3, 11, 0))


def Leaves(node):
    """(text, context) of every leaf, in order."""
    if node.fText is not None or not node.GetChildCount():
        return [(node.fText, node.fContext)]
    return [leaf for i in range(node.GetChildCount()) for leaf in Leaves(node.GetChild(i))]


def Parse(analyzer, src, in_async_def=False):
    logical, = [l for l in logicalstmt.LogicalsForText(src + "\n", 1)]
    return analyzer.ParseToNode(logical, in_async_def)


# --- construction -----------------------------------------------------------

def test_class_table_grows_once_with_the_rule_names():
    out = assert_exit(run_python("""
        from duvadera import treeinspect as ti
        table = ti.CPGenParserImpl.kClsForState
        before = list(table.items())
        ti.CPGenParserImpl((3, 8))
        after = dict(table)
        ti.CPGenParserImpl((2, 7), "Python-Grammar-2.7", py3_grammar=False)
        print(len(before), before[0][0], before[-1][0], len(after), table == after)
        print(after["power"].__name__, after["if_stmt"].__name__, after["testlist_comp"].__name__)
    """))
    assert out.split() == ["29", "NAME", "factor", "60", "True", "CPower", "CIfStmt",
                           "CTestListStarExpr"]


def test_class_list_by_grammar_number(parser):
    classes = parser._BuildClsForStateList()
    assert None not in classes and all(issubclass(c, ti.CNode) for c in classes)
    assert classes[1:4] == [ti.CNameLiteral, ti.CNumberLiteral, ti.CStringLiteral]
    assert classes[0] is ti.CNode and classes[4] is ti.CNode
    # One entry per number through the largest grammar symbol: the leaves of
    # a parsed statement carry their class's number.
    node = ti.CPGenAnalyzerImpl((3, 11)).ParseTokenListToNode(["if", "a", "<", "b", ":"], False)
    assert type(node) is ti.CIfStmt
    comparison = node.GetChild(1)
    assert type(comparison) is ti.COperatorExpression
    assert type(comparison.GetChild(1)) is ti.CNode  # comp_op promoted to its "<" leaf


@pytest.mark.parametrize("version, always", [((3, 7, 0), True), ((4, 0), True), ((3, 11), True),
                                             ((3, 6, 15), False), ((2, 7, 18), False)])
def test_async_always_keyword_by_version(version, always):
    assert ti.CPGenParserImpl(version)._fAsyncAlwaysKeyword is always


@pytest.mark.parametrize("args, error", [
    (([3, 8],), TypeError),
    (((3, "x"),), TypeError),
    (((3, 8), os.path.join(GRAMMARS, "no-such-grammar")), OSError),
    (((3, 8), "no-such-grammar"), OSError),
    (((3, 8), None, [1]), TypeError),
    ((), TypeError),
])
def test_construction_errors(args, error):
    with pytest.raises(error):
        ti.CPGenParserImpl(*args)


def test_grammar_path_and_keywords():
    absolute = ti.CPGenParserImpl((2, 7), os.path.join(GRAMMARS, "Python-Grammar-2.7"),
                                  [b"print", "exec"], False)
    relative = ti.CPGenParserImpl((2, 7), "Python-Grammar-2.7", [])
    assert absolute._fVersionTriple == (2, 7)
    # With "print" a keyword of the Python 2 grammar it parses as a statement.
    node = ti.CPGenAnalyzerImpl((2, 7), "Python-Grammar-2.7", ["print"], False) \
        .ParseTokenListToNode(["print", "x"], False)
    assert [t for t, _ in Leaves(node)] == ["print", "x"]
    hand = relative._fMatchCaseStatementParser
    assert type(hand) is ti.CMatchCaseStatementParser and hand._fPGenParser is relative


def test_default_grammar_captured_at_import():
    out = assert_exit(run_python("""
        from duvadera import treeinspect as ti
        ti.kPy3DefaultGrammar = "no-such-grammar"
        ti.CPGenParserImpl((3, 8))
        ti.CPGenAnalyzerImpl((3, 8))
        print("ok")
    """))
    assert out.split() == ["ok"]


def test_analyze_single_logical_interface(analyzer):
    parser = ti.CPGenParserImpl((3, 8))
    with pytest.raises(NotImplementedError):
        parser.AnalyzeSingleLogical(None, False)

    class Recording(ti.CPGenAnalyzer):
        def AnalyzeSingleLogical(self, logical, in_async_def, first_in_def=False):
            return (logical, in_async_def, first_in_def)

    assert ti.CPGenAnalyzer.AnalyzeSingleLogical(Recording(), 1, 0) == (1, False, False)
    assert ti.CPGenAnalyzer.AnalyzeSingleLogical.__defaults__ == (False,)
    assert ti.CPGenAnalyzer.AnalyzeSingleLogical.__qualname__ == "CPGenAnalyzer.AnalyzeSingleLogical"


# --- completion and feeding -------------------------------------------------

@pytest.mark.parametrize("src, cls, texts", [
    ("x = 1  # note", "CExprStmt", ["x", "=", "1"]),
    ("else:", "CIfStmt", ["if", "0", ":", "pass", "else", ":", "pass"]),
    ("elif x:", "CIfStmt", ["if", "x", ":", "pass"]),
    ("except ValueError as e:", "CNode",
     ["try", ":", "pass", "except", "ValueError", "as", "e", ":", "pass"]),
    ("finally:", "CNode", ["try", ":", "pass", "finally", ":", "pass"]),
    ("try:", "CNode", ["try", ":", "pass", "finally", ":", "pass"]),
    ("try: x = 1", "CNode", ["try", ":", "x", "=", "1", "finally", ":", "pass"]),
    ("@property", "CSingleDecorator", ["@", "property", "\n"]),
    ("@a.b(1)", "CSingleDecorator", ["@", "a", ".", "b", "(", "1", ")", "\n"]),
    ("def f(a):", "CFuncdefStmt", ["def", "f", "(", "a", ")", ":", "pass"]),
    ("class C(B):", "CClassdefStmt", ["class", "C", "(", "B", ")", ":", "pass"]),
    ("while x:", "CNode", ["while", "x", ":", "pass"]),
    ("x = (1 +\n     2)", "CExprStmt", ["x", "=", "(", "1", "+", "2", ")"]),
    ("x = 1 + \\\n  2", "CExprStmt", ["x", "=", "1", "+", "2"]),
])
def test_completed_statements(analyzer, src, cls, texts):
    node = Parse(analyzer, src)
    assert type(node).__name__ == cls
    assert [t for t, _ in Leaves(node)] == texts


def test_completion_contexts(analyzer):
    node = analyzer.ParseTokenListToNode(["except", ":"], False)
    assert Leaves(node) == [("try", 0), (":", 0), ("pass", 0), ("except", 0), (":", 1),
                            ("pass", 2)]
    node = analyzer.ParseTokenListToNode(["else", ":"], False)
    assert [c for _, c in Leaves(node)] == [0, 0, 0, 0, 0, 1, 2]
    node = analyzer.ParseTokenListToNode(["try", ":", "x"], False)
    assert Leaves(node)[-3:] == [("finally", 3), (":", 3), ("pass", 3)]


def test_empty_token_list_and_comment_only(analyzer):
    assert analyzer.ParseTokenListToNode([], False) is None
    assert Leaves(analyzer.ParseTokenListToNode(["# only"], False)) == [("\n", 1)]


# The grammar takes "async def" and "await x" only from the keyword ids, and
# "async = 1" only from a name.
@pytest.mark.parametrize("version, in_async, toks, parses", [
    ((3, 6), False, ["async", "def", "f", "(", ")", ":"], True),
    ((3, 6), False, ["async", "# c", "def", "f", "(", ")", ":"], True),
    ((3, 6), False, ["async", "\\", "def", "f", "(", ")", ":"], True),
    ((3, 6), False, ["async", "=", "1"], True),
    ((3, 6), False, ["await", "x"], False),
    ((3, 6), True, ["await", "x"], True),
    ((3, 6), True, ["async", "=", "1"], False),
    ((3, 7), False, ["await", "x"], True),
    ((3, 7), False, ["async", "=", "1"], False),
])
def test_async_and_await(version, in_async, toks, parses):
    analyzer = ti.CPGenAnalyzerImpl(version)
    if parses:
        assert [t for t, _ in Leaves(analyzer.ParseTokenListToNode(toks, in_async))
                if t is not None and t[0] not in "#\\"] == [t for t in toks if t[0] not in "#\\"] + \
            (["pass"] if toks[-1] == ":" else [])
    else:
        with pytest.raises(optpgen.ParseError):
            analyzer.ParseTokenListToNode(toks, in_async)


def test_async_name_at_end_stays_a_name():
    analyzer = ti.CPGenAnalyzerImpl((3, 6))
    assert Leaves(analyzer.ParseTokenListToNode(["async"], False)) == [("async", 0)]


def test_ellipsis_without_the_token_becomes_three_dots():
    py2 = ti.CPGenAnalyzerImpl((2, 7), "Python-Grammar-2.7", None, False)
    node = py2.ParseTokenListToNode(["x", "[", "...", "]"], False)
    assert Leaves(node) == [("x", 0), ("[", 1), (".", 2), (".", 2), (".", 2), ("]", 3)]


def test_continuation_on_the_same_row_is_handed_over(analyzer):
    parser = ti.CPGenParserImpl((3, 11))
    positions = ((0, 0), (0, 2), (0, 4), (0, 6), (1, 2))
    # Dropped when the next token is on a later row or there are no positions.
    assert [parser._ShouldSkipSlash(i, p) for i, p in [
        (3, positions), (3, None), (4, positions), (5, positions), (2, positions)]] == \
        [True, True, True, False, False]
    with pytest.raises(TypeError):
        parser._ShouldSkipSlash(0, ((0, 0), [1, 2]))
    with pytest.raises(TypeError):
        parser._ShouldSkipSlash(0, ((0, 0), 5))
    with pytest.raises(optpgen.ParseError) as info:
        Parse(analyzer, "x = 1 \\ + 2")
    assert info.value.context == 3


# --- errors -----------------------------------------------------------------

def test_parse_error_names_the_failing_token(analyzer):
    with pytest.raises(optpgen.ParseError) as info:
        Parse(analyzer, "x = = 1")
    assert info.value.context == 2
    with pytest.raises(optpgen.ParseError) as info:
        analyzer.ParseTokenListToNode(["x", "+"], False)
    assert info.value.context == 2


@pytest.mark.parametrize("call", [
    lambda a: a.ParseTokenListToNode(("x",), False),
    lambda a: a.ParseTokenListToNode(["x", 1], False),
    lambda a: a.ParseTokenListToNode(["x", b"y"], False),
    lambda a: a.ParseToNode(["x"], False),
    lambda a: a.ParseToNode(None, False),
])
def test_bad_arguments_raise_type_error(analyzer, call):
    with pytest.raises(TypeError):
        call(analyzer)


def test_parse_after_an_error_starts_afresh(analyzer):
    with pytest.raises(optpgen.ParseError):
        analyzer.ParseTokenListToNode(["(", "x"], False)
    assert [t for t, _ in Leaves(analyzer.ParseTokenListToNode(["y"], False))] == ["y"]


def test_discarded_trees_are_reused(analyzer, parser):
    node = Parse(analyzer, "x = f(a, b)")
    parser.DiscardNode(node)
    parser.DiscardNode(None)
    with pytest.raises(TypeError):
        parser.DiscardNode(1)
    node = Parse(analyzer, "y = g(c)")
    assert [t for t, _ in Leaves(node)] == ["y", "=", "g", "(", "c", ")"]


# --- bad input ----------------------------------------------------------------

@pytest.mark.native
@pytest.mark.parametrize("toks", [
    ["x", "="] + ["("] * 20000 + ["1"] + [")"] * 20000,
    ["x", "="] + ["-"] * 20000 + ["1"],
    ["x", "="] + ["[", "1", ","] * 3000 + ["]"] * 3000,
    ["match", "x", ":"] + ["("] * 20000,
], ids=["brackets", "unary", "lists", "match-brackets"])
def test_deep_nesting_is_a_parse_error(analyzer, toks):
    with pytest.raises(optpgen.ParseError):
        analyzer.ParseTokenListToNode(toks, False)


@pytest.mark.native
def test_long_lines_and_deep_trees_parse_and_hand_back(analyzer, parser, capsys):
    node = analyzer.ParseTokenListToNode(["x", "=", "'" + "a" * 100000 + "'"], False)
    assert len(node.GetChild(2).fText) == 100002
    parser.DiscardNode(node)
    node = analyzer.ParseTokenListToNode(["x", "="] + ["-"] * 5000 + ["1"], False)
    parser.DiscardNode(node)  # past the hand-back's depth limit: reported, not a crash
    assert [t for t, _ in Leaves(analyzer.ParseTokenListToNode(["y"], False))] == ["y"]


VOCAB = ["x", "y", "=", "(", ")", "[", "]", ":", ",", "+", "-", "1", "'s'", "...", "async",
         "await", "def", "else", "elif", "except", "finally", "try", "@", "#c", "\\", "lambda",
         "if", "for", "in", "not", "", "\n", None, 1, b"x", "é", "match", "case", "*", "**"]


@pytest.mark.native
def test_fuzz_token_lists(analyzer, parser):
    rnd = random.Random(17)
    rounds = int(os.environ.get("TREEINSPECT_FUZZ_ROUNDS", "2000"))
    for _ in range(rounds):
        toks = [rnd.choice(VOCAB) for _ in range(rnd.randrange(0, 12))]
        r = fuzz_call(analyzer.ParseTokenListToNode, toks, rnd.random() < 0.5,
                      expect=(TypeError, optpgen.ParseError))
        if isinstance(r, ti.CNode):
            parser.DiscardNode(r)
        positions = tuple(rnd.choice([(0, 1), (1, 0), (2, 2), [0, 1], None, (0,), 3, ("a", 1)])
                          for _ in range(rnd.randrange(0, 5)))
        fuzz_call(parser._ShouldSkipSlash, rnd.randrange(-2, 6),
                  rnd.choice([positions, None, 5, "ab"]), expect=(TypeError, IndexError))


def test_exit_with_daemon_threads_parsing(exits_cleanly):
    exits_cleanly("""
import threading
from duvadera import treeinspect as ti

class Counting(ti.CPGenParserImpl):
    def _ShouldSkipSlash(self, tok_i, positions):
        sum(range(100))
        return True

def Work():
    parser = Counting((3, 11))
    analyzer = ti.CPGenAnalyzerImpl((3, 11))
    # A case body's continuation reaches the override from inside the hand parser.
    hand = parser._fMatchCaseStatementParser
    case = ("case", "[", "x", "]", ":", "y", "\\\\", "+", "1")
    positions = tuple((0, i) for i in range(len(case)))
    while True:
        parser.DiscardNode(analyzer.ParseTokenListToNode(["x", "=", "f", "(", "1", ")"], False))
        parser._ShouldSkipSlash(0, None)
        parser.DiscardNode(hand.ParseCaseStmt(case, positions))

for _ in range(4):
    threading.Thread(target=Work, daemon=True).start()
import time
time.sleep(0.05)
""")
