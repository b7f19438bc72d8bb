"""Match headers, case clauses and their patterns, read through ParseToNode on
real statement records: the trees, the token every rejected pattern is
reported at, the contexts of hand-made leaves and of the driver's sub-parses,
and the hand parser's own entries."""
import os
import random

import pytest

from duvadera import logicalstmt, optpgen
from duvadera import treeinspect as ti
from tarvtest import fuzz_call

ABBREV = {"CPatternNode": "P", "CSequencePatternNode": "S", "CMappingPatternNode": "M",
          "CClassPatternNode": "C", "CClassArgumentPatternNode": "K", "CExpression": "E"}


@pytest.fixture(scope="module")
def analyzer():
    return ti.CPGenAnalyzerImpl((3, 11, 0))


@pytest.fixture(scope="module")
def hand():
    return ti.CPGenParserImpl((3, 11, 0))._fMatchCaseStatementParser


def Logical(src):
    logical, = logicalstmt.LogicalsForText(src + "\n", 1)
    return logical


def Parse(analyzer, src):
    return analyzer.ParseToNode(Logical(src), False)


def Form(node):
    """Leaves as their text, hand-made nodes as an abbreviation of their class
    around their children."""
    if node.fChildren is None:
        return node.fText
    name = ABBREV.get(type(node).__name__, type(node).__name__)
    return "%s(%s)" % (name, " ".join(Form(c) for c in node.fChildren))


def Pattern(analyzer, src):
    node = Parse(analyzer, src)
    assert type(node) is ti.CCaseStmt
    return node.GetPattern()


def Leaves(node):
    if node.fChildren is None:
        return [node]
    return [leaf for c in node.fChildren for leaf in Leaves(c)]


# --- match headers ----------------------------------------------------------------

@pytest.mark.parametrize("src, subject", [
    ("match x:", "x"),
    ("match command.split():", "command . split ( )"),
    ("match (x):", "( x )"),  # the inner parenthesised atom stays
    ("match a, b:", "a , b"),
    ("match x:  # comment", "x"),
    ("match (a,\n       b):", "( a , b )"),
    ("match x \\\n    :", "x"),
    ("match await x:", "await x"),  # always async mode
])
def test_match_header(analyzer, src, subject):
    node = Parse(analyzer, src)
    assert type(node) is ti.CMatchStmt and len(node.fChildren) == 3
    keyword, colon = node.fChildren[0], node.fChildren[2]
    assert (type(keyword), keyword.fText, keyword.fContext) == (ti.CNameLiteral, "match", (0, 0))
    assert colon.fText == ":" and isinstance(colon.fContext, tuple)
    assert " ".join(l.fText for l in Leaves(node.GetTestExpression())) == subject


def test_lines_without_a_colon_after_the_keyword_go_to_the_driver(analyzer):
    # No ":" at nesting level zero, or the ":" right after the keyword: the
    # engine's own error, at a token index.
    for src, context in [("case [:", 3), ("case {:", 1), ("case :", 2), ("case (a b:", 3)]:
        with pytest.raises(optpgen.ParseError) as info:
            Parse(analyzer, src)
        assert info.value.context == context, src


@pytest.mark.parametrize("src, cls", [
    ("match = 3", ti.CExprStmt),
    ("match(x)", ti.CAtomExpr),
    ("case = 0", ti.CExprStmt),
    ("match: int = 3", ti.CExprStmt),
    ("case.x = 1", ti.CExprStmt),
])
def test_soft_keyword_lines_parse_as_statements(analyzer, src, cls):
    assert type(Parse(analyzer, src)) is cls


# --- case clauses -----------------------------------------------------------------

@pytest.mark.parametrize("src, form", [
    ("case x:", "x"),
    ("case _:", "_"),
    ("case 1:", "1"),
    ('case "s":', '"s"'),
    ("case None:", "None"),
    ("case a.b.c:", "E(a . b . c)"),
    ("case -1:", "P(- 1)"),
    ("case 1 + 2j:", "P(1 + 2j)"),
    ("case +1:", "P(+ 1)"),
    ("case -1 - 2j:", "P(- 1 - 2j)"),
    ("case a | b | c:", "P(a | b | c)"),
    ("case a |:", "P(a |)"),
    ("case [a, *rest]:", "S([ a , P(* rest) ])"),
    ("case [a,]:", "S([ a , ])"),
    ("case []:", "S([ ])"),
    ("case *rest:", "P(* rest)"),
    ("case (a, b):", "S(( a , b ))"),
    ("case (a,):", "S(( a , ))"),
    ("case (a):", "P(( a ))"),
    ("case ((a)):", "P(( P(( a )) ))"),
    ("case (a | b) as c:", "P(P(( P(a | b) )) as c)"),
    ("case a | b as c:", "P(P(a | b) as c)"),
    ("case [a as b]:", "S([ P(a as b) ])"),
    ('case {"k": v, **rest}:', 'M({ "k" : v ** rest })'),
    ("case {}:", "M({ })"),
    ("case {1: [a, {b: c}]}:", "M({ 1 : S([ a , M({ b : c }) ]) })"),
    ("case {**r, **s}:", "M({ ** r ** s })"),
    ("case Point(x, y=0):", "C(E(Point) ( x , K(y = 0))"),
    ("case mod.Point():", "C(E(mod . Point) ()"),
    ("case Point(x,):", "C(E(Point) ( x ,)"),
    ("case Point(y=[a, b]):", "C(E(Point) ( K(y = S([ a , b ])))"),
    ("case str() | bytes():", "P(C(E(str) () | C(E(bytes) ())"),
])
def test_pattern_forms(analyzer, src, form):
    assert Form(Pattern(analyzer, src)) == form


@pytest.mark.parametrize("src, leaf_cls", [
    ("case x:", ti.CNameLiteral), ("case 1:", ti.CNumberLiteral), ('case "s":', ti.CStringLiteral),
    ("case None:", ti.CKeywordLiteral), ("case True:", ti.CKeywordLiteral),
])
def test_single_token_patterns_are_bare_leaves(analyzer, src, leaf_cls):
    assert type(Pattern(analyzer, src)) is leaf_cls


def test_keyword_leaves_follow_the_parser_keyword_list():
    bare = ti.CPGenAnalyzerImpl((3, 11, 0), keyword_seq=["if", "as"])
    assert type(Pattern(bare, "case None:")) is ti.CNameLiteral


@pytest.mark.parametrize("src, text, col", [
    ("case a.:", ".", 6),
    ("case a b:", "b", 7),
    ("case 1 2:", "2", 7),
    ("case - x:", "x", 7),
    ("case 1 + x:", "x", 9),
    ("case | a:", "|", 5),
    ("case a | | b:", "|", 9),
    ("case *a.b:", "*", 5),
    ("case a, b:", ",", 6),
    ("case ():", ")", 6),
    ("case ([)]:", ")", 7),
    ("case a as b as c:", "as", 7),
    ("case a as 1:", "1", 10),
    ("case {k}:", "k", 6),
    ("case {1: a} x:", "}", 10),
    ("case [a] x:", "]", 7),
    ("case [a, , b]:", ",", 9),
    ("case Point(x y=0):", "=", 14),
    ("case 1(x):", "(", 6),
    ("case Point(x) y:", ")", 12),  # the last argument runs up to the "y"
    ("case a.b.1:", ".1", 8),
    ("case if x:", "case", 0),
    ("case ** x:", "**", 5),
])
def test_rejected_patterns_name_their_token(analyzer, src, text, col):
    with pytest.raises(optpgen.ParseError) as info:
        Parse(analyzer, src)
    e = info.value
    assert (e.msg, e.type, e.value, e.context) == ("Invalid syntax", 0, text, (0, col))


def test_case_children_guard_and_body(analyzer):
    node = Parse(analyzer, "case [x, y] if x > y: return x")
    assert [type(c).__name__ for c in node.fChildren] == \
        ["CNameLiteral", "CSequencePatternNode", "CIfStmt", "CNode", "CReturnStmt"]
    assert Form(node.GetGuard().GetTestExpression()) == "COperatorExpression(x > y)"
    assert type(node.GetBody()) is ti.CReturnStmt
    bare = Parse(analyzer, "case _:")
    assert [c.fText for c in bare.fChildren] == ["case", "_", ":"]
    assert (bare.GetGuard(), bare.GetBody()) == (None, None)
    mapping = Parse(analyzer, "case {1: v}:")  # split at the colon outside the braces
    assert Form(mapping.GetPattern()) == "M({ 1 : v })" and mapping.GetBody() is None


def test_leaves_carry_positions_and_sub_parses_statement_indices(analyzer):
    # A comment inside the pattern is no token of the hand parser, yet the
    # guard's and body's contexts are indices of the statement's own tokens.
    src = "case (1, # one\n      2) if x: y = x"
    logical = Logical(src)
    toks = logical.fToks
    node = analyzer.ParseToNode(logical, False)
    hand_made = Leaves(node.fChildren[0]) + Leaves(node.GetPattern()) + [node.fChildren[3]]
    assert [l.fContext for l in hand_made] == \
        [logical.fPositions[toks.index(l.fText, i)] for i, l in
         zip([0, 1, 2, 3, 5, 6, 8], hand_made)]
    assert node.GetPattern().fContext is None
    for leaf in Leaves(node.GetGuard()) + Leaves(node.GetBody()):
        if leaf.fText != "pass":
            assert toks[leaf.fContext] == leaf.fText
    assert [l.fText for l in Leaves(node.GetBody())] == ["y", "=", "x"]


@pytest.mark.parametrize("src, context", [
    ("case 1: x y", 4),
    ("case 1 if x y: pass", 4),
    ("case (1, # c\n      2): x y", 9),
    ("match x y:", 2),
])
def test_sub_parse_errors_name_the_statement_token(analyzer, src, context):
    logical = Logical(src)
    with pytest.raises(optpgen.ParseError) as info:
        analyzer.ParseToNode(logical, False)
    assert info.value.context == context and logical.fToks[context] == "y"


def test_trees_hand_back_and_parser_goes_idle(hand):
    toks = ("case", "Point", "(", "x", ",", "y", "=", "[", "a", "]", ")", ":", "z")
    node = hand.ParseCaseStmt(toks, tuple((0, i) for i in range(len(toks))))
    assert (hand._fToks, hand._fPositions) == (None, None)
    hand._fPGenParser.DiscardNode(node)
    with pytest.raises(optpgen.ParseError):
        hand.ParseCaseStmt(("case", "[", "x", "]", "y", ":"), tuple((0, i) for i in range(6)))
    assert (hand._fToks, hand._fPositions) == (None, None)
    again = hand.ParseCaseStmt(("case", "x", ":"), ((1, 0), (1, 5), (1, 6)))
    assert [l.fContext for l in Leaves(again)] == [(1, 0), (1, 5), (1, 6)]


# --- the hand parser's entries ------------------------------------------------------

X = (0, 0)


@pytest.mark.parametrize("toks, positions, kept", [
    (("a", "b"), (X, (0, 2)), None),  # nothing removed: the very arguments
    (("a", "#c", "b"), ((0, 0), (0, 2), (1, 0)), ((0, 0), (1, 0))),
    (("a", "\\", "b"), ((0, 0), (0, 2), (1, 0)), ((0, 0), (1, 0))),
    (("a", "\\", "b"), ((0, 0), (0, 2), (0, 3)), ((0, 0), (0, 2), (0, 3))),
    (("a", "\\"), ((0, 0), (0, 2)), ((0, 0),)),
    ((None, None, "case", "#"), ((0, 0), (0, 1), (0, 2), (0, 3)), ((0, 2),)),
])
def test_remove_skip_tokens(hand, toks, positions, kept):
    out_toks, out_positions = hand._RemoveSkipToks(toks, positions)
    if kept is None:
        assert out_toks is toks and out_positions is positions
    else:
        assert out_positions == kept
        assert out_toks == tuple(toks[positions.index(p)] for p in kept)


@pytest.mark.parametrize("call, error", [
    (lambda h: h._RemoveSkipToks(("a", "\\", "b"), None), TypeError),
    (lambda h: h._RemoveSkipToks(("a", 1), None), TypeError),
    (lambda h: h._RemoveSkipToks(None, None), TypeError),
    (lambda h: h._NodeForDottedNameValue(0, 1), TypeError),
    (lambda h: h._NodeForClassPattern(0, 1), TypeError),
    (lambda h: h._NodeForNumberPattern(0, 1), TypeError),
    (lambda h: h._TokNode(0), TypeError),
    (lambda h: h._ParseExceptionAt(0), TypeError),
    (lambda h: h._NodeForNumberPattern("0", 1), TypeError),
    (lambda h: h._TokNode(), TypeError),
    (lambda h: h.ParseCaseStmt(("case", "x", ":"), [(0, 0)] * 3), TypeError),
    (lambda h: ti.CMatchCaseStatementParser(1), TypeError),
    (lambda h: ti.CMatchCaseStatementParser(None), AttributeError),
])
def test_entries_refuse_bad_arguments_and_idle_state(hand, call, error):
    with pytest.raises(error):
        call(hand)


def test_match_and_case_entries_answer_none_for_other_lines(hand):
    assert hand.ParseMatchStmt(("match", "=", "3"), None) is None
    assert hand.ParseCaseStmt(("case", ":", "x"), None) is None
    node = hand.ParseCaseStmt(("case", "x", ":"), None)  # no positions: leaves without one
    assert [l.fContext for l in Leaves(node)] == [None, None, None]


@pytest.mark.native
@pytest.mark.parametrize("src, error", [
    ("case " + "(" * 20000 + "x" + ")" * 20000 + ":", RecursionError),
    ("case " + "[" * 20000 + "x" + "]" * 20000 + ":", RecursionError),
    ("case {" + "1: {" * 7000 + "x" + "}" * 7001 + ":", RecursionError),
    ("case C(" + "a=C(" * 7000 + ")" * 7001 + ":", RecursionError),
    ("case " + "-" * 20000 + "1:", optpgen.ParseError),
    ("match " + "(" * 20000 + "x" + ")" * 20000 + ":", optpgen.ParseError),
    ("case x if " + "-" * 20000 + "x:", optpgen.ParseError),
], ids=["groups", "sequences", "mappings", "classes", "signs", "subject", "guard"])
def test_deep_nesting_fails_cleanly(analyzer, src, error):
    with pytest.raises(error):
        Parse(analyzer, src)
    assert type(Parse(analyzer, "case x:")) is ti.CCaseStmt


VOCAB = ["x", "_", "a", ".", "1", "2j", "'s'", "None", "(", ")", "[", "]", "{", "}", ":", ",",
         "|", "as", "if", "*", "**", "=", "+", "-", "case", "match", "#c", "\\", "", "\u00e9"]
BAD = [None, 1, b"x", "", "#", "\\"]
POSITIONS = [None, (), ((0, 0),), ("a", "b"), ((0,), (1,)), (("r", 0), ("r", 1)), ((0, 0), 5)]


def RandomPattern(rnd, depth):
    """The tokens of a random pattern, mostly well formed."""
    kind = rnd.randrange(9 if depth else 3)
    if kind == 0:
        return [rnd.choice(["x", "_", "1", "'s'", "None"])]
    if kind == 1:
        return ["-", "1", "+", "2j"][rnd.randrange(2):]
    if kind == 2:
        return ["a", ".", "b"]
    inner = [RandomPattern(rnd, depth - 1) for _ in range(rnd.randrange(0, 3))]
    joined = [t for i, p in enumerate(inner) for t in ([","] if i else []) + p]
    if kind == 3:
        return ["["] + joined + ["]"]
    if kind == 4:
        return ["("] + joined + [")"]
    if kind == 5:
        return ["{"] + [t for i, p in enumerate(inner)
                        for t in ([","] if i else []) + ["'k'", ":"] + p] + ["}"]
    if kind == 6:
        return ["P", "("] + joined + ([",", "k", "="] + inner[0] if inner else []) + [")"]
    if kind == 7:
        return RandomPattern(rnd, depth - 1) + ["|"] + RandomPattern(rnd, depth - 1)
    return RandomPattern(rnd, depth - 1) + ["as", "n"]


@pytest.mark.native
def test_fuzz_token_tuples(hand):
    rnd = random.Random(23)
    rounds = int(os.environ.get("TREEINSPECT_FUZZ_ROUNDS", "2000"))
    expect = (TypeError, IndexError, optpgen.ParseError, RecursionError)
    for _ in range(rounds):
        # A keyword, a pattern or subject, a colon, maybe a body; now and
        # then a token of the wrong kind, blanked or skipped.
        toks = [rnd.choice(["case", "match"])] + RandomPattern(rnd, 3) + [":"] + [
            rnd.choice(VOCAB) for _ in range(rnd.choice([0, 0, 2]))]
        if rnd.random() < 0.5:
            toks[rnd.randrange(1, len(toks))] = rnd.choice(VOCAB)
        if rnd.random() < 0.2:
            toks[rnd.randrange(len(toks))] = rnd.choice(BAD)
        toks = tuple(toks)
        positions = tuple((rnd.randrange(0, 3), i) for i in range(len(toks)))
        if rnd.random() < 0.15:
            positions = rnd.choice(POSITIONS)
        for entry in (hand.ParseCaseStmt, hand.ParseMatchStmt, hand._RemoveSkipToks):
            r = fuzz_call(entry, toks, positions, expect=expect)
            if isinstance(r, ti.CNode):
                hand._fPGenParser.DiscardNode(r)
        assert (hand._fToks, hand._fPositions) == (None, None)
        i = rnd.randrange(-3, 5)
        for entry in (hand._TokNode, hand._ParseExceptionAt):
            fuzz_call(entry, i, expect=expect)
        fuzz_call(hand._NodeForClassPattern, i, i + 2, expect=expect)



def test_parse_started_by_an_override_inside_a_sub_parse():
    # The inner parse leaves the hand parser idle; the outer one then fails
    # with a TypeError instead of reading tokens that are gone.
    class Reentering(ti.CPGenParserImpl):
        def _ShouldSkipSlash(self, tok_i, positions):
            inner = self._fMatchCaseStatementParser.ParseCaseStmt(("case", "y", ":"), None)
            assert type(inner) is ti.CCaseStmt
            return True

    hand = Reentering((3, 11))._fMatchCaseStatementParser
    toks = ("case", "x", "if", "a", "\\", "+", "b", ":", "c")
    with pytest.raises(TypeError, match="not subscriptable"):
        hand.ParseCaseStmt(toks, tuple((0, i) for i in range(len(toks))))
    assert (hand._fToks, hand._fPositions) == (None, None)


def test_class_and_its_python_entries():
    cls = ti.CMatchCaseStatementParser
    assert cls.__bases__ == (object,) and cls.__module__ == "duvadera.treeinspect"
    assert {n for n in vars(cls) if not n.startswith("__")} == {
        "ParseMatchStmt", "ParseCaseStmt", "_RemoveSkipToks", "_ParseMatchStmtImpl",
        "_ParseCaseStmtImpl", "_ParseExceptionAt", "_NodeForClassPattern",
        "_NodeForDottedNameValue", "_NodeForNumberPattern", "_TokNode",
        "_fPGenParser", "_fNodeFactory", "_fToks", "_fPositions"}
    assert cls._NodeForNumberPattern.__qualname__ == "CMatchCaseStatementParser._NodeForNumberPattern"
    hand = ti.CPGenParserImpl((3, 11))._fMatchCaseStatementParser
    with pytest.raises(AttributeError):
        hand._fToks = ("x",)
