"""The analysis of one statement: its outcomes, the statement record after
each, the trees handed back, embedded expressions, construction and the
Python forms of the analyzer."""
import pytest

from duvadera import logicalstmt, optpgen
from duvadera import treeinspect as ti
from tarvtest import assert_exit, fuzz_call, run_python

from analyzerhelp import Hints, Stmt, Stmts


def Outcome(result):
    if result is None:
        return None
    return (type(result).__name__, result.msg, result.filename, result.lineno, result.offset)


# --- outcomes ---------------------------------------------------------------

@pytest.mark.native
@pytest.mark.parametrize("src, outcome", [
    ("x = 1  # type: int", None),
    ("# a plain comment", None),
    ("x = (", ("SyntaxError", "invalid syntax", "<string>", 1, 6)),
    ("x = 1 2", ("SyntaxError", "invalid syntax", "<string>", 1, 7)),
    ("x = (1,\n     2 3)", ("SyntaxError", "invalid syntax", "<string>", 2, 8)),
    # A rule the name walker enforces once the statement parses.
    ("f(x for x in y, 1)", ("SyntaxError",
                           "Generator expression must be parenthesized if not sole argument",
                           "<string>", 1, 3)),
])
def test_outcomes(analyzer, src, outcome, reported):
    stmt = Stmt(src)
    result = analyzer.AnalyzeSingleLogical(stmt, False)
    assert Outcome(result) == outcome
    assert stmt.fParsed and not reported
    if result is not None:
        assert (stmt.fTypeEquivs, stmt.fArgTypeEquivs) == (None, None)
        assert result.text == "\n".join(src.split("\n"))


# A line of several statements that does not parse, as one being typed:
# the statements before the last ";" ahead of the error bind as on lines of
# their own (their embedded expressions too), and the line keeps its error.
@pytest.mark.native
@pytest.mark.parametrize("src, names", [
    ("import os; os.", {b"os"}),
    ("a = 1; b = ; c = 2", {b"a"}),
    ("x = 1; y = 2; 3 4", {b"x", b"y"}),
    ("h: 'int' = 1; g = f'{h.real}'; f'{h.", {b"h", b"g", b"int", b"h.real"}),
    ("if a: b = 1; c.", {b"a", b"b"}),
    # No ";" outside brackets before the error: nothing is bound.
    ("x = ; y = 1", None),
    ("x = (1; 2)", None),
    ("x = [1]; y = (2; 3)", {b"x"}),
])
def test_statements_before_the_error_of_a_line(analyzer, src, names, reported):
    stmt = Stmt(src)
    result = analyzer.AnalyzeSingleLogical(stmt, False)
    assert Outcome(result)[:2] == ("SyntaxError", "invalid syntax") and not reported
    assert (None if stmt.fTypeEquivs is None else {n for n, _ in stmt.fTypeEquivs}) == names
    assert stmt.fArgTypeEquivs is None


class FailingPieces(ti.CPGenAnalyzerImpl):
    """Fails the analysis of every embedded piece the way `fault` says."""

    def __init__(self, fault):
        super().__init__((3, 11))
        self.fault = fault

    def _InspectSingleLogical(self, logical, in_async_def, in_embedded_expression=False,
                              first_in_def=False):
        if in_embedded_expression:
            raise self.fault
        return ti.CPGenAnalyzerImpl._InspectSingleLogical(self, logical, in_async_def,
                                                          in_embedded_expression, first_in_def)


@pytest.mark.native
@pytest.mark.parametrize("fault, kind", [
    (SyntaxError("from a piece"), "dropped"),
    (optpgen.ParseError("bad", None, None, 0), "dropped"),
    (KeyError("k"), "reported"),
    (KeyboardInterrupt(), "raised"),
])
def test_failures_of_the_statements_before_the_error(fault, kind, reported):
    """When the statements before the last ";" fail too, the line binds
    nothing and keeps its syntax error; only their syntax error is dropped
    unheard, and an interruption is passed on."""
    stmt = Stmt("g = f'{h}'; f'{h.")
    if kind == "raised":
        with pytest.raises(type(fault)):
            FailingPieces(fault).AnalyzeSingleLogical(stmt, False)
    else:
        result = FailingPieces(fault).AnalyzeSingleLogical(stmt, False)
        assert Outcome(result)[:2] == ("SyntaxError", "invalid syntax")
    assert stmt.fTypeEquivs is None
    assert reported == ([fault] if kind == "reported" else [])


def test_parsed_statement_is_left_alone(analyzer):
    stmt = Stmt("x = (")
    assert analyzer.AnalyzeSingleLogical(stmt, False) is not None
    assert analyzer.AnalyzeSingleLogical(stmt, False) is None
    done = Stmt("x = 1")
    done.SetParsed(True)
    done.AppendTypeEquiv(b"kept", b":n")
    assert analyzer.AnalyzeSingleLogical(done, False) is None
    assert done.fTypeEquivs == [(b"kept", b":n")]


def test_records_of_an_earlier_analysis_are_cleared(analyzer):
    stmt = Stmt("x = 1")
    stmt.AppendTypeEquiv(b"stale", b":n")
    stmt.AppendArgTypeEquiv(b"stale", b":n")
    analyzer.AnalyzeSingleLogical(stmt, False)
    assert (b"stale", b":n") not in stmt.fTypeEquivs and stmt.fArgTypeEquivs is None


def test_statement_without_tree(analyzer):
    stmt = Stmt("x = 1")
    # No tokens: the parser gives no tree, and nothing is walked.
    empty = logicalstmt.CLogicalStmt(0, 1, 1, (), (), (), 0, 0, 0, "", "unknown")
    assert analyzer.AnalyzeSingleLogical(empty, False) is None
    assert empty.fParsed and (empty.fTypeEquivs, empty.fArgTypeEquivs) == (None, None)
    assert analyzer.AnalyzeSingleLogical(stmt, False) is None


def test_in_async_def_reaches_the_parser(analyzer):
    src = "x = await f()"
    assert analyzer.AnalyzeSingleLogical(Stmt(src), True) is None
    assert Outcome(ti.CPGenAnalyzerImpl((3, 6)).AnalyzeSingleLogical(Stmt(src), False)) == \
        ("SyntaxError", "invalid syntax", "<string>", 1, 11)


class Failing(ti.CPGenAnalyzerImpl):
    """Fails its walk phase the way `fault` says."""

    def __init__(self, fault):
        super().__init__((3, 11))
        self.fault = fault

    def _InspectEmbeddedExpressions(self, logical, node, in_async_def, first_in_def):
        logical.AppendTypeEquiv(b"partial", b":n")
        raise self.fault


@pytest.mark.native
@pytest.mark.parametrize("fault, kind", [
    (KeyError("k"), "reported"),
    (SyntaxError("from a walker"), "returned"),
    (optpgen.ParseError("bad", None, None, 0), "reported"),
    (KeyboardInterrupt(), "raised"),
])
def test_failures_in_the_walk_phase(fault, kind, reported):
    """A failure is reported and the statement left without its records; an
    interruption is reported and then passed on (Ctrl-C stops the scan)."""
    analyzer = Failing(fault)
    stmt = Stmt("x = 1")
    if kind == "raised":
        with pytest.raises(type(fault)) as info:
            analyzer.AnalyzeSingleLogical(stmt, False)
        assert info.value is fault
        result = None
    else:
        result = analyzer.AnalyzeSingleLogical(stmt, False)
    assert stmt.fParsed and (stmt.fTypeEquivs, stmt.fArgTypeEquivs) == (None, None)
    if kind == "returned":
        assert result is fault and not reported
        return
    assert result is None
    err, = reported
    if isinstance(fault, Exception):
        assert type(err) is ValueError
        assert str(err) == ("Could not analyze logical -- inner exception is %r\n"
                            "  logical tokens: x = 1" % (fault,))
        # The traceback of the failure itself comes along.
        assert err.__traceback__ is not None
        assert "_InspectEmbeddedExpressions" in str(err.__traceback__.tb_frame.f_code.co_name) \
            or err.__traceback__.tb_next is not None
    else:
        assert err is fault
    # The analyzer and its walkers are free for the next statement.
    assert ti.CPGenAnalyzerImpl((3, 11)).AnalyzeSingleLogical(Stmt("y = 2"), False) is None
    follow = Stmt("y = 2  # type: int")
    if kind == "raised":
        # The override raises it again.
        with pytest.raises(type(fault)):
            ti.CPGenAnalyzerImpl.AnalyzeSingleLogical(analyzer, follow, False)
    else:
        assert ti.CPGenAnalyzerImpl.AnalyzeSingleLogical(analyzer, follow, False) is None


def test_every_tree_goes_back():
    """Each analysis hands its tree (and the hint trees) back: the factory
    serves the next statement from its free lists, so repeated analyses of
    the same statements allocate no new nodes."""
    import gc
    # An analyzer of its own: the shared one may still hold a node of an
    # earlier test's statement and let it go during the passes counted here.
    analyzer = ti.CPGenAnalyzerImpl((3, 11))
    srcs = ["x = 1  # type: int", "def f(a, b):  # type: (int, str) -> None",
            "x = f'{a}{b}'", "x = (", "for a, b in c:  # type: int, str",
            "with a as x:  # type: List[int]", "def f(x: 'List[int]') -> 'X': pass",
            "x = 1  # type: in t"]

    def Nodes():
        gc.collect()
        return sum(isinstance(o, ti.CNode) for o in gc.get_objects())

    for src in srcs:
        for stmt in Stmts(src):
            analyzer.AnalyzeSingleLogical(stmt, False)
    before = Nodes()
    for _ in range(5):
        for src in srcs:
            for stmt in Stmts(src):
                analyzer.AnalyzeSingleLogical(stmt, False)
    assert before > 0 and Nodes() == before


# --- embedded expressions ---------------------------------------------------

@pytest.mark.parametrize("src, outcome", [
    ("x = f'{a+}'", ("SyntaxError", "invalid syntax", "<string>", 1, 10)),
    ("x = (1,\n     f'{a b}')", ("SyntaxError", "invalid syntax", "<string>", 2, 11)),
    ("def f(a: 'x y'): pass",
     ("SyntaxError", "invalid syntax in stringified type hint", "<string>", 1, 13)),
    ("x = 1  # type: in t", ("SyntaxError", "invalid syntax", "<string>", 1, 16)),
])
def test_embedded_errors_are_placed_in_the_outer_statement(analyzer, src, outcome):
    stmt = Stmt(src)
    assert Outcome(analyzer.AnalyzeSingleLogical(stmt, False)) == outcome
    assert (stmt.fTypeEquivs, stmt.fArgTypeEquivs) == (None, None)


def test_embedded_records_follow_the_outer_ones(analyzer):
    stmt = Stmt("x = f'{a}' + f'{b.c}'")
    analyzer.AnalyzeSingleLogical(stmt, False)
    names = [n for n, _ in stmt.fTypeEquivs]
    assert names.index(b"x") < names.index(b"a") < names.index(b"b")
    stmt = Stmt("def f(x: 'List[int]') -> 'X': pass")
    analyzer.AnalyzeSingleLogical(stmt, False)
    # The pieces' own argument records are not copied.
    assert Hints(stmt.fArgTypeEquivs) == [(b"x", b":yList[int]"), (b"return", b":yX")]
    assert (b"List", b":g") in stmt.fTypeEquivs and (b"X", b":g") in stmt.fTypeEquivs


class Outer:
    """Only what the embedded analysis reads of the outer statement."""

    def __init__(self, first_line, pieces):
        self.fFirstLine, self.pieces, self.added, self.cleared = first_line, pieces, [], 0

    def GetExpLogicals(self):
        return self.pieces

    def AppendTypeEquiv(self, name, info):
        self.added.append((name, info))

    def ClearDerivedInfo(self):
        self.cleared += 1


def Embedded(kind, first_line, src):
    """A statement record of the given piece type starting on `first_line`."""
    l = Stmt(src)
    return logicalstmt.CLogicalStmt(0, first_line, 1, l.fToks, l.fTokTypes, l.fPositions, 0, 0, 0,
                                    src, kind)


@pytest.mark.parametrize("piece_line, src, line", [(10, "a b", 1), (12, "a b", 3),
                                                   (12, "(a,\n b c)", 4)])
def test_embedded_error_line_counts_from_the_outer_statement(analyzer, piece_line, src, line):
    outer = Outer(10, (Embedded("f-string field", piece_line, src),))
    with pytest.raises(SyntaxError) as info:
        analyzer._InspectEmbeddedExpressions(outer, None, False, False)
    assert (info.value.msg, info.value.lineno, outer.cleared) == ("invalid syntax", line, 1)


def test_embedded_pieces_duck_typed(analyzer):
    pieces = (Embedded("commented type hint", 1, "a b c"),
              Embedded("f-string field", 1, "a"), Embedded("stringified type hint", 1, "b.c"))
    outer = Outer(1, pieces)
    assert analyzer._InspectEmbeddedExpressions(outer, "any node", False, False) is None
    assert outer.added == pieces[1].fTypeEquivs + pieces[2].fTypeEquivs and outer.cleared == 0
    assert [n for n, _ in outer.added][:2] == [b"a", b"b"]
    assert not any(p.fParsed for p in pieces)  # inspected, not analysed
    assert analyzer._InspectEmbeddedExpressions(Outer(1, ()), None, 0, 0) is None


@pytest.mark.parametrize("pieces, error", [
    ([], TypeError),
    ((None,), AttributeError),
    ((object(),), AttributeError),
])
def test_embedded_pieces_of_the_wrong_kind(analyzer, pieces, error):
    with pytest.raises(error):
        analyzer._InspectEmbeddedExpressions(Outer(1, pieces), None, False, False)


# --- construction and Python forms ------------------------------------------

def test_construction(analyzer):
    walker = analyzer._fTypeHintWalker
    assert type(walker) is ti.CTypeHintWalker and type(analyzer._fNodeWalker) is ti.CNodeWalker
    assert walker._fGeneralNodeWalker is analyzer._fNodeWalker
    for name in ("_fNodeWalker", "_fTypeHintWalker"):
        with pytest.raises(AttributeError):
            setattr(analyzer, name, None)
    assert ti.CPGenAnalyzerImpl((3, 11), hint_grammar_file="Python-Grammar-2.7")
    assert issubclass(ti.CTypeHintWalker, ti.CDispatchWalker)
    with pytest.raises(OSError):
        ti.CPGenAnalyzerImpl((3, 11), hint_grammar_file="no-such-grammar")


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    (((3, 11),) * 6, {}),
    (((3, 11),), {"hint_grammar": "x"}),
])
def test_constructor_counts(args, kwargs):
    with pytest.raises(TypeError):
        ti.CPGenAnalyzerImpl(*args, **kwargs)


@pytest.mark.parametrize("call, error", [
    (lambda a: a.AnalyzeSingleLogical("x = 1", False), TypeError),
    (lambda a: a.AnalyzeSingleLogical(None, False), AttributeError),
    (lambda a: a.AnalyzeSingleLogical(Stmt("x = 1")), TypeError),
    (lambda a: a._InspectSingleLogical(1, False), TypeError),
    (lambda a: a._InspectSingleLogical(Stmt("x = 1")), TypeError),
    (lambda a: a._InspectEmbeddedExpressions(Stmt("x = 1"), None, False), TypeError),
    (lambda a: a._InspectSingleLogical(Stmt("x = ("), False), optpgen.ParseError),
])
def test_python_forms_refuse(analyzer, call, error):
    with pytest.raises(error):
        call(analyzer)


def test_python_forms_by_keyword(analyzer):
    stmt = Stmt("# type: (int) -> None")
    assert analyzer.AnalyzeSingleLogical(logical=stmt, in_async_def=False, first_in_def=True) \
        is None
    assert Hints(stmt.fTypeEquivs) == [(b":a0", b":yint"), (b"return", b":yNone")]
    stmt = Stmt("x = 1  # type: int")
    assert analyzer._InspectSingleLogical(stmt, False, in_embedded_expression=True) is True
    assert Hints(stmt.fTypeEquivs) == [(b"x", b":yint")] and not stmt.fParsed


def test_python_overrides_of_the_slots():
    calls = []

    class Recording(ti.CPGenAnalyzerImpl):
        def _InspectSingleLogical(self, logical, in_async_def, in_embedded_expression=False,
                                  first_in_def=False):
            calls.append((logical.fToks, in_async_def, in_embedded_expression, first_in_def))
            return True

    stmt = Stmt("x = 1")
    assert Recording((3, 11)).AnalyzeSingleLogical(stmt, 1, 1) is None
    assert calls == [(("x", "=", "1"), True, False, True)] and stmt.fParsed
    with pytest.raises(NotImplementedError):
        ti.CPGenParserImpl((3, 11)).AnalyzeSingleLogical(Stmt("x = 1"), False)


# --- bad input --------------------------------------------------------------

@pytest.mark.parametrize("src", [
    "x = 1  # type: " + "[" * 100000,
    "x = 1  # type: " + "(" * 5000 + ")" * 5000,
    "def f(a):  # type: (" + "int, " * 20000 + ") -> None",
    "def f(a,  # type: " + "[" * 50000 + "\n  b): pass",
    "x = [" + "1, " * 50000 + "]  # type: List[int]",
    "x = " + "(" * 1000 + ")" * 1000 + "  # type: int",
    "a, b = f()  # type: " + "(" * 300 + "int, str" + ")" * 300,
])
def test_hostile_statements_end_in_a_record(analyzer, src, reported, capsys):
    stmt = Stmt(src)
    result = analyzer.AnalyzeSingleLogical(stmt, False)
    assert result is None or type(result) is SyntaxError
    assert not reported
    # Nothing is left busy: the next statement analyses as usual.
    follow = Stmt("y = 2  # type: int")
    assert analyzer.AnalyzeSingleLogical(follow, False) is None
    assert Hints(follow.fTypeEquivs) == [(b"y", b":yint")]


@pytest.mark.native
def test_fuzz_of_the_python_forms(analyzer):
    import random
    rng = random.Random(18)
    values = [None, 0, -1, 10 ** 30, "", "x", b"x", (), (1, 2), [], Stmt("x = 1  # type: int"),
              Stmt("# type: (int) -> str"), object(), ti.CNode(), 1.5]
    forms = [(analyzer.AnalyzeSingleLogical, 3), (analyzer._InspectSingleLogical, 4),
             (analyzer._InspectEmbeddedExpressions, 4), (analyzer.ParseToNode, 2),
             (analyzer.ParseTokenListToNode, 2), (analyzer.GetTypeParameterNodes, 1)]
    for _ in range(3000):
        func, n = rng.choice(forms)
        args = [rng.choice(values) for _ in range(rng.randint(0, n + 1))]
        fuzz_call(func, *args, expect=(TypeError, ValueError, AttributeError, IndexError,
                                       OverflowError, optpgen.ParseError, SyntaxError))
    assert analyzer.AnalyzeSingleLogical(Stmt("x = 1"), False) is None


def test_exit_with_daemon_threads_analysing(exits_cleanly):
    exits_cleanly("""
import threading
from duvadera import logicalstmt, treeinspect as ti

SRC = '''x = 1  # type: int
def f(a, b):  # type: (int, str) -> None
    y = f'{a}'
'''

class Reporting(ti.CPGenAnalyzerImpl):
    def _InspectEmbeddedExpressions(self, logical, node, in_async_def, first_in_def):
        sum(range(100))
        return ti.CPGenAnalyzerImpl._InspectEmbeddedExpressions(self, logical, node,
                                                                in_async_def, first_in_def)

def Work():
    analyzer = Reporting((3, 11))
    while True:
        for stmt in logicalstmt.LogicalsForText(SRC, 1):
            analyzer.AnalyzeSingleLogical(stmt, False, True)

for _ in range(4):
    threading.Thread(target=Work, daemon=True).start()
import time
time.sleep(0.05)
""")
