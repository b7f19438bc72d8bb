"""Type hints read by the analysis: annotations, type comments of targets,
parameters and signatures, the rewriting of signature comments, the hint of a
comment, where a hint that does not parse is placed, and the walker's Python
forms inside and outside a walk."""
import pytest

from duvadera import treeinspect as ti
from tarvtest import fuzz_call

from analyzerhelp import Hints, Stmt, Stmts


def Analyze(analyzer, src, first_in_def=False):
    """(type-hint records, argument type-hint records) of each statement, or
    (msg, line, offset) of its syntax-error record."""
    out = []
    for stmt in Stmts(src):
        err = analyzer.AnalyzeSingleLogical(stmt, False, first_in_def)
        out.append((err.msg, err.lineno, err.offset) if err is not None
                   else (Hints(stmt.fTypeEquivs), Hints(stmt.fArgTypeEquivs)))
    return out


def Y(*pairs):
    return [(n.encode(), b":y" + h.encode()) for n, h in pairs]


# Source, and the hint records of its statement (assignment records, then
# argument records).
RECORDS = [
    # Targets of assignments, for and with statements.
    ("x = 1  # type: int", Y(("x", "int")), []),
    ("a, b = f()  # type: int, str", Y(("a", "int"), ("b", "str")), []),
    ("(a, (b, c)) = g()  # type: int, (str, bytes)",
     Y(("a", "int"), ("b", "str"), ("c", "bytes")), []),
    ("a, b, c = h()  # type: int, str", Y(("a", "int"), ("b", "str")), []),
    ("a, b = h()  # type: int, str, bytes", Y(("a", "int"), ("b", "str")), []),
    ("a, b = f()  # type: Tuple[int, str]", [], []),
    ("x = f()  # type: int, str", Y(("x", "int,str")), []),
    ("a[0] = x  # type: int", [], []),
    ("f().x = 1  # type: int", [], []),
    ("self.count = 0  # type: int", Y(("self.count", "int")), []),
    ("a = b = f()  # type: int", Y(("a", "int")), []),
    ("x: int = 1  # type: str", Y(("x", "int")), []),
    ("x: int", Y(("x", "int")), []),
    ("y: 'Foo' = f()", Y(("y", "Foo")), []),
    ("x += 1  # type: int", [], []),
    ("f(x)  # type: int", [], []),
    ("x = y = z  # type: 'int'", Y(("x", "int")), []),
    ("for i, s in pairs:  # type: int, str", Y(("i", "int"), ("s", "str")), []),
    ("async for i in f():  # type: int", Y(("i", "int")), []),
    ("with open(p) as fh, lock:  # type: IO", Y(("fh", "IO")), []),
    ("with a as x, b as y:  # type: int", Y(("x", "int"), ("y", "int")), []),
    ("class A: pass  # type: int", [], []),
    # The comment and its hint.
    ("x = 1  # type: ignore", [], []),
    ("x = 1  # type: ignore # reason", [], []),
    # An ignore comment with error codes is no hint either.
    ("x = 1  # type: ignore[misc]", [], []),
    ("x = 1  # type: ignore[misc, override]  # why", [], []),
    ("x = 1  # type: ignored", Y(("x", "ignored")), []),
    ("x = []  # type: List[int]  # a note", Y(("x", "List[int]")), []),
    ("x = 1  #type:int", Y(("x", "int")), []),
    ("x = 1  # a note # type: int", Y(("x", "int")), []),
    ("x = 1  # Type: int", [], []),
    ("x = 1  # type : int", [], []),
    ("x = 1  # mytype: int", [], []),
    ("x = 1  # type:", [], []),
    ("x = (1,  # type: int\n     2)", [], []),
    ("x = (1,\n     2)  # type: int", Y(("x", "int")), []),
    ("x = '''a\nb'''  # type: str", Y(("x", "str")), []),
    # def statements: annotations, per-parameter and signature comments.
    ("def f(a: int, b=1, c: List[int] = None) -> bool: pass", [],
     Y(("a", "int"), ("c", "List[int]"), ("return", "bool"))),
    ("def f(x: 'List[int]') -> 'X': pass", [], Y(("x", "List[int]"), ("return", "X"))),
    # A star parameter's annotation types each value it gathers.
    ("def f(a, *args: int, b: str, **kw: 'Dict[str, int]'): pass", [],
     Y(("args", "tuple[int,...]"), ("b", "str"), ("kw", "dict[str,Dict[str, int]]"))),
    ("def f(x, y):  # type: (int, str) -> bool", [],
     Y(("x", "int"), ("y", "str"), ("return", "bool"))),
    ("def m(self, x):  # type: (int, str) -> None", [],
     Y(("self", "int"), ("x", "str"), ("return", "None"))),
    # A method's signature leaves out self or cls.
    ("def m(self, x):  # type: (int) -> None", [], Y(("x", "int"), ("return", "None"))),
    ("def m(cls, x, y):  # type: (int, str) -> None", [],
     Y(("x", "int"), ("y", "str"), ("return", "None"))),
    ("def m(this, x):  # type: (int) -> None", [], Y(("this", "int"), ("return", "None"))),
    ("def f(x):  # type: (int, str, bytes) -> None", [],
     Y(("x", "int"), (":a1", "str"), (":a2", "bytes"), ("return", "None"))),
    ("def f():  # type: (int) -> None", [], Y((":a0", "int"), ("return", "None"))),
    ("def f(a, b):  # type: (...) -> int", [], Y(("return", "int"))),
    # An ignore comment on a def line leaves the annotations as they are.
    ("def m(self, size: int = -1) -> bytes:  # type: ignore[override]", [],
     Y(("size", "int"), ("return", "bytes"))),
    ("def f(a, b):  # type: (int, ...) -> int", [],
     Y(("a", "int"), ("b", "..."), ("return", "int"))),
    ("def f(a, b):  # type: (Dict[str, int], str) -> None", [],
     Y(("a", "Dict[str,int]"), ("b", "str"), ("return", "None"))),
    ("def f(a, b):  # type: ignore", [], []),
    ("async def f(x):  # type: (int) -> None", [], Y(("x", "int"), ("return", "None"))),
    ("def f(a: int, b):  # type: (str, bytes) -> None", [],
     Y(("a", "int"), ("a", "str"), ("b", "bytes"), ("return", "None"))),
    ("def f(a,  # type: int\n      b=1,  # type: str\n      c  # type: bytes\n      ): pass", [],
     Y(("a", "int"), ("b", "str"), ("c", "bytes"))),
    ("def f(a: int,  # type: str\n      b): pass", [], Y(("a", "int"))),
    ("def f(a, b,  # type: int\n      c): pass", [], Y(("b", "int"))),
    ("def f(*args,  # type: int\n      **kw  # type: str\n      ): pass", [],
     Y(("args", "int"), ("kw", "str"))),
    ("def f(a,  # a note\n      b): pass", [], []),
    ("lambda_ = lambda a: a  # type: Callable", Y(("lambda_", "Callable")), []),
]


@pytest.mark.parametrize("src, records, arg_records", RECORDS)
def test_records(analyzer, src, records, arg_records):
    assert Analyze(analyzer, src) == [(records, arg_records)]


@pytest.mark.parametrize("src, first_in_def, records", [
    ("# type: (int, str) -> None", True, Y((":a0", "int"), (":a1", "str"), ("return", "None"))),
    ("# type: (int, str) -> None", False, []),
    ("# type: int", False, []),
    ("# a plain comment", True, []),
    ("# type: ignore", True, []),
    # A comment's own rows: only the first is read.
    ("# a note\n# type: (int) -> None", True, []),
])
def test_signature_comment_as_first_line_of_a_body(analyzer, src, first_in_def, records):
    stmt = Stmts(src)[0]
    assert analyzer.AnalyzeSingleLogical(stmt, False, first_in_def) is None
    assert (Hints(stmt.fTypeEquivs), stmt.fArgTypeEquivs) == (records, None)


def test_names_the_hint_uses_come_before_its_record(analyzer):
    stmt = Stmt("def f(x, y):  # type: (int, str) -> bool")
    analyzer.AnalyzeSingleLogical(stmt, False)
    gets = [e for e in stmt.fTypeEquivs if e[1] == b":g"]
    assert gets[-3:] == [(b"int", b":g"), (b"str", b":g"), (b"bool", b":g")]
    stmt = Stmt("x = 1  # type: Dict[str, Foo]")
    analyzer.AnalyzeSingleLogical(stmt, False)
    tail = stmt.fTypeEquivs[-4:]
    assert tail == [(b"Dict", b":g"), (b"str", b":g"), (b"Foo", b":g"), (b"x", b":yDict[str,Foo]")]
    # Each with item parses and walks the hint again.
    stmt = Stmt("with a as x, b as y:  # type: T")
    analyzer.AnalyzeSingleLogical(stmt, False)
    assert stmt.fTypeEquivs.count((b"T", b":g")) == 2


# Where a hint that does not parse is placed: (msg, line, offset), the
# offset inside the comment token.
@pytest.mark.parametrize("src, first_in_def, where", [
    ("x = 1  # type: in t", False, ("invalid syntax", 1, 16)),
    ("x = 1  #    type: in t", False, ("invalid syntax", 1, 19)),
    ("for x in y:  # type: [", False, ("invalid syntax", 1, 22)),
    ("x = (1,\n     2)  # type: )", False, ("invalid syntax", 2, 18)),
    ("x = 'é'  # type: in t", False, ("invalid syntax", 1, 19)),
    ("def f(x):  # type: int -> str", False, ("invalid syntax", 1, 20)),
    ("def f(x):  # type: (int, ) -> )", False, ("invalid syntax", 1, 31)),
    ("def f(x):  # type: (..., int) -> None", False, ("invalid syntax", 1, 24)),
    ("def f(x):  # type: (int) -> None junk", False, ("invalid syntax", 1, 34)),
    # The rewriting passes a starred type on; this grammar refuses it.
    ("def f(*a):  # type: (*str) -> None", False, ("invalid syntax", 1, 22)),
    ("def f(a,  # type: in t\n      b): pass", False, ("invalid syntax", 1, 19)),
    ("# type: (int -> None", True, ("invalid syntax", 1, 14)),
    # A hint the match/case parser reads places its error by column.
    ("x = 1  # type: case [1, 2 3]:", False, ("invalid syntax", 1, 27)),
    ("x = 1  # type: case {1 2}:", False, ("invalid syntax", 1, 22)),
])
def test_unparsable_hints_are_placed_inside_the_comment(analyzer, src, first_in_def, where,
                                                         reported):
    assert Analyze(analyzer, src, first_in_def) == [where]
    assert not reported


def test_records_before_an_unparsable_hint_are_dropped(analyzer):
    stmt = Stmt("def f(a: int,  # type: str\n      b,  # type: [\n      ): pass")
    err = analyzer.AnalyzeSingleLogical(stmt, False)
    assert (err.msg, err.lineno) == ("invalid syntax", 2)
    assert (stmt.fTypeEquivs, stmt.fArgTypeEquivs) == (None, None)


def test_hint_that_parses_to_a_statement_is_reported(analyzer, reported):
    # Such a tree is handed on as an expression, which it is not.
    stmt = Stmt("x = 1  # type: import os")
    assert analyzer.AnalyzeSingleLogical(stmt, False) is None
    err, = reported
    assert type(err) is ValueError and "Cannot convert" in str(err)
    assert (stmt.fTypeEquivs, stmt.fArgTypeEquivs) == (None, None)


# --- signature rewriting ----------------------------------------------------

@pytest.mark.parametrize("hint, tokens, offsets", [
    ("(int, str) -> bool", "def function ( a : int , a : str ) -> bool :",
     [-13, -9, 0, 1, 1, 1, 4, 6, 6, 6, 9, 11, 14, 18]),
    ("(...) -> int", "def function ( ) -> int :", [-13, -9, 0, 4, 6, 9, 12]),
    ("(int, ...) -> int", "def function ( a : int , a : ... ) -> int :", None),
    ("(Dict[str, int]) -> None", "def function ( a : Dict [ str , int ] ) -> None :", None),
    ("((int, str), bool)", "def function ( ( int , str ) , a : bool ) :", None),
    ("(*str, **int) -> None", "def function ( a : * str , a : ** int ) -> None :", None),
    ("() -> None", "def function ( ) -> None :", None),
    ("    (int) -> str", "def function ( a : int ) -> str :", [-13, -9, 4, 5, 5, 5, 8, 10, 13, 16]),
    ("int -> str", "def function int -> str :", None),
    ("(..., int) -> None", "def function ( , a : int ) -> None :", None),
    ("(int) -> (str)", "def function ( a : int ) -> ( a : str ) :", None),
    ("(Callable[[int], str], {1: 2})", "def function ( a : Callable [ [ int ] , str ] , "
     "a : { 1 : 2 } ) :", None),
    ("(é) -> ü", "def function ( a : é ) -> ü :", [-13, -9, 0, 1, 1, 1, 3, 5, 8, 10]),
    ("('abc", "def function ( a : 'abc: ", [-13, -9, 0, 1, 1, 1]),
    ("", "def function :", [-13, -9, 0]),
])
def test_rewriting_of_signature_comments(walker, hint, tokens, offsets):
    rewritten, offs = walker._RewriteFuncdefCommentHint(hint)
    assert " ".join(rewritten) == tokens.rstrip() and len(offs) == len(rewritten)
    if offsets is not None:
        assert offs == offsets


# --- comments ---------------------------------------------------------------

@pytest.mark.parametrize("comment, hint", [
    ("#type:int", " " * 6 + "int"),
    ("# type: List[int]  # a note", " " * 8 + "List[int]"),
    ("# type: ignore", None),
    ("# type: ignore # reason", None),
    ("# type:  ignore  ", None),
    ("# type: ignore[misc]", None),
    ("# type: ignore[override, misc] ", None),
    ("# type:ignore[a]# b", None),
    ("# type: ignore_me", " " * 8 + "ignore_me"),
    ("# type: ignoreé", " " * 8 + "ignoreé"),
    ("# type:", ""),
    ("# type:   ", ""),
    ("# Type: int", None),
    ("# type : int", None),
    ("# mytype: int", None),
    ("# a note # type: int", " " * 17 + "int"),
    ("# a type: note # type: int", None),
    ("#\ttype:\tint\t", " " * 7 + "\tint"),
    ("# é # type: int", " " * 12 + "int"),
    ("type: int", None),
    ("", None),
])
def test_hint_of_a_comment(walker, comment, hint):
    assert walker._GetHintFromComment(comment) == hint


# --- the walker's Python forms ----------------------------------------------

def test_walk_resets_its_state(analyzer, walker):
    import analyzer_probe as probe
    stmt = Stmt("x = 1  # type: int  # type: str")
    analyzer._fNodeWalker.Walk(None, stmt)
    walker.Walk(analyzer.ParseToNode(stmt, False), stmt, False)
    assert Hints(stmt.fTypeEquivs) == [(b"x", b":yint")]
    assert probe.WalkState(walker) == (None, 0, [], 0)
    stmt = Stmt("x = 1  # type: in t")
    with pytest.raises(SyntaxError):
        walker.Walk(analyzer.ParseToNode(stmt, False), stmt, False)
    assert probe.WalkState(walker) == (None, 0, [], 0)
    stmt = Stmt("# type: (in t) -> None")
    with pytest.raises(SyntaxError):
        walker.Walk(None, stmt, True)
    assert probe.WalkState(walker) == (None, 0, [], 0)


def test_walk_refuses_a_second_statement(analyzer, walker):
    import analyzer_probe as probe
    busy = Stmt("y = 2")
    probe.SetWalkState(walker, busy, 3)
    try:
        for node in (None, analyzer.ParseToNode(Stmt("x = 1"), False)):
            with pytest.raises(ValueError, match="Only one logical may be walked at a time"):
                walker.Walk(node, Stmt("# type: (int) -> None"), True)
            assert probe.WalkState(walker)[:2] == (busy, 3)
    finally:
        probe.SetWalkState(walker, None, 0)


def test_walk_limits_are_the_dispatch_walkers(analyzer, walker, capsys):
    import analyzer_probe as probe
    # A statement kind without a visitor is descended into, node by node.
    stmt = Stmt("if " + "(" * 45 + "x" + ")" * 45 + ": pass")
    assert walker.Walk(analyzer.ParseToNode(stmt, False), stmt, False) is None
    assert capsys.readouterr().out == ("RuntimeError raised in CNodeWalker.Walk: "
                                       "RuntimeError('Maximum recurse count in _VisitNode "
                                       "exceeded')\n")
    assert probe.WalkState(walker) == (None, 0, [], 0)
    stmt = Stmt("if " + "(" * 10 + "x" + ")" * 10 + ": pass")
    walker.Walk(analyzer.ParseToNode(stmt, False), stmt, False)
    assert capsys.readouterr().out == ""


def test_dispatch_table(walker):
    table = probe_dispatch(walker)
    assert set(table) == {ti.CFuncdefStmt, ti.CExprStmt, ti.CForStmt, ti.CWithStmt,
                          ti.CNameLiteral}
    assert table[ti.CNameLiteral] is False


def probe_dispatch(walker):
    # The dictionary is private; its pickled state shows it.
    reconstruct, (cls, checksum, state) = walker.__reduce__()[:2]
    return next(s for s in state if isinstance(s, dict))


def test_visitors_in_the_dispatch_table_take_walker_and_node(walker):
    table = probe_dispatch(walker)
    entry = table[ti.CForStmt]
    with pytest.raises(TypeError):
        entry(object(), ti.CNode())
    with pytest.raises(TypeError):
        entry(walker, None)


def test_constructor(analyzer):
    names = analyzer._fNodeWalker
    walker = ti.CTypeHintWalker((3, 11), "Python-Grammar-3.8", names)
    assert walker._fGeneralNodeWalker is names
    assert ti.CTypeHintWalker(version_triple=(3, 8), grammar_file="Python-Grammar-3.8",
                              general_node_walker=None)._fGeneralNodeWalker is None
    for args in [((3, 11), "Python-Grammar-3.8"), ((3, 11), "Python-Grammar-3.8", "walker"),
                 ((3, 11), "Python-Grammar-3.8", names, 1)]:
        with pytest.raises(TypeError):
            ti.CTypeHintWalker(*args)
    with pytest.raises(OSError):
        ti.CTypeHintWalker((3, 11), "no-such-grammar", names)
    with pytest.raises(AttributeError):
        walker._fGeneralNodeWalker = None


def test_walker_without_a_general_walker(analyzer):
    walker = ti.CTypeHintWalker((3, 11), "Python-Grammar-3.8", None)
    analyzer._fNodeWalker.Walk(None, Stmt("x = 1"))
    stmt = Stmt("x: int = 1")
    walker.Walk(analyzer.ParseToNode(stmt, False), stmt, False)
    assert Hints(stmt.fTypeEquivs) == [(b"x", b":yint")]
    stmt = Stmt("x = 1  # type: int")
    with pytest.raises(AttributeError, match="Walk"):
        walker.Walk(analyzer.ParseToNode(stmt, False), stmt, False)


# Python forms used outside a walk: the statement is None.
@pytest.mark.parametrize("call, error", [
    (lambda w: w._AddSymInfo("x", ":yint", False), AttributeError),
    (lambda w: w._AddSymInfo("x", ":yint", True), AttributeError),
    (lambda w: w._RaiseHintSyntaxError(0, 3), AttributeError),
    (lambda w: w._ParseHint("int", 0, True), AttributeError),
    (lambda w: w._ParseHint("in t", 0, False), AttributeError),
    (lambda w: w._ParseFuncdefCommentHint("int -> str", 0), AttributeError),
    (lambda w: w._ProcessFuncdefComment("(int) -> str", 0, None, False), AttributeError),
    (lambda w: w._ProcessNameAndHintNodes(_Names("x"), _Names("int"), False), AttributeError),
])
def test_operations_outside_a_walk(walker, call, error):
    with pytest.raises(error):
        call(walker)


_parser = ti.CPGenAnalyzerImpl((3, 11))


def _Names(text):
    """The expression node of one name."""
    return _parser.ParseTokenListToNode([text], False)


class Arg:
    name = _Names("a")
    value = None
    type_expr = None


def test_operations_outside_a_walk_with_nothing_to_do(walker):
    # No comment to read: the comment count is 0 between walks.
    assert walker._ProcessArgSpecificComment(Arg()) is None
    assert walker._FindEndingTypeComment(_Names("x")) == (None, -1)
    assert walker._FindEndingTypeComment(None) == (None, -1)
    assert walker._ParseHint("", 0, True) is None
    assert walker._ParseHint("int\nstr", 0, True) is None
    assert walker._ProcessNameAndHintNodes(None, _Names("x"), False) is None
    assert isinstance(walker._ParseHint("List[int]", 0, False), ti.CExpression)


@pytest.mark.parametrize("call, error", [
    (lambda w: w.Walk("node", Stmt("x = 1"), False), TypeError),
    (lambda w: w.Walk(None, "logical", False), TypeError),
    (lambda w: w.Walk(None, None, False), AttributeError),
    (lambda w: w._GetHintFromComment(b"# type: int"), TypeError),
    (lambda w: w._GetHintFromComment(None), TypeError),
    (lambda w: w._RewriteFuncdefCommentHint(None), TypeError),
    (lambda w: w._ParseHint(b"int", 0, True), TypeError),
    (lambda w: w._ParseFuncdefCommentHint(None, 0), TypeError),
    (lambda w: w._ProcessFuncdefComment(1, 0, None, True), TypeError),
    (lambda w: w._ProcessFuncdefComment("(int) -> str", 0, "def", True), TypeError),
    (lambda w: w._ProcessNameAndHintNodes(ti.CNode(), None, False), TypeError),
    (lambda w: w._ProcessNameAndHintNodes(None, 1, False), TypeError),
    (lambda w: w._FindEndingTypeComment("node"), TypeError),
    (lambda w: w._ProcessArgSpecificComment(None), AttributeError),
    (lambda w: w._AddSymInfo(1, b":y", False), ValueError),
])
def test_python_forms_refuse(walker, call, error):
    with pytest.raises(error):
        call(walker)


@pytest.mark.native
def test_operations_inside_a_walk(analyzer, walker):
    """A Python subclass's visitor calls the operations while a statement is
    walked: records land on it, hostile token indexes end in exceptions."""
    import analyzer_probe as probe
    stmt = Stmt("x = 1  # type: int")
    probe.SetWalkState(walker, stmt, 1)
    try:
        walker._AddSymInfo("n", "i", False)
        walker._AddSymInfo(b"m", b"j", True)
        assert stmt.fTypeEquivs == [(b"n", b"i")] and stmt.fArgTypeEquivs == [(b"m", b"j")]
        err = fuzz_call(walker._RaiseHintSyntaxError, 3, 8.9, expect=SyntaxError)
        assert (err.lineno, err.offset) == (1, 7 + 8 + 1)
        for context, error in [(4, None), (10 ** 6, None), (-1, None), (-5, IndexError),
                               ("3", TypeError), ((0, 1, 2), ValueError), (None, TypeError)]:
            got = fuzz_call(walker._RaiseHintSyntaxError, context, 0,
                            expect=(SyntaxError, IndexError, TypeError, ValueError))
            assert type(got) is (error or SyntaxError)
        assert fuzz_call(walker._ParseHint, "in t", -5, False, expect=IndexError)
        assert fuzz_call(walker._ParseFuncdefCommentHint, "int -> str", 10 ** 30,
                         expect=(SyntaxError, OverflowError))
        tree = walker._ParseHint("   Dict[str, int]", 3, True)
        assert type(tree) is ti.CPower or isinstance(tree, ti.CExpression)
        walker._ProcessNameAndHintNodes(_Names("y"), tree, False)
        assert stmt.fTypeEquivs[-1] == (b"y", b":yDict[str,int]")
        walker._ProcessFuncdefComment("  (int) -> str", 3, None, False)
        assert Hints(stmt.fTypeEquivs)[-2:] == [(b":a0", b":yint"), (b"return", b":ystr")]
        with pytest.raises(TypeError):
            walker._ProcessFuncdefComment(None, 3, None, False)
    finally:
        probe.SetWalkState(walker, None, 0)


@pytest.mark.native
@pytest.mark.parametrize("fresh", [False, True])
def test_fuzz_of_the_walker_forms(analyzer, walker, fresh):
    """Every Python form with random arguments, on the analyzer's walker and
    on one made without its constructor (every field None), inside and
    outside a walk: exceptions, never a crash, and the walker usable after."""
    import random
    import analyzer_probe as probe
    rng = random.Random(1800 + fresh)
    w = ti.CTypeHintWalker.__new__(ti.CTypeHintWalker) if fresh else walker
    tree = analyzer.ParseToNode(Stmt("x, y = 1, 2"), False)
    values = [None, 0, 3, -1, 10 ** 30, True, "", "# type: int", "(int) -> str", "in t",
              "    (" + "[" * 60, b"x", (), (0, 1), [], Stmt("x = 1  # type: int"),
              Stmt("# type: (int) -> str"), tree, tree.GetChild(0), ti.CNode(), object(),
              _Names("a"), Arg()]
    forms = [("Walk", 3), ("_RewriteFuncdefCommentHint", 1), ("_ProcessFuncdefComment", 4),
             ("_ProcessArgSpecificComment", 1), ("_ProcessNameAndHintNodes", 3),
             ("_FindEndingTypeComment", 1), ("_GetHintFromComment", 1), ("_AddSymInfo", 3),
             ("_ParseHint", 3), ("_RaiseHintSyntaxError", 2), ("_ParseFuncdefCommentHint", 2)]
    expect = (TypeError, ValueError, AttributeError, IndexError, OverflowError, SyntaxError,
              RecursionError)
    try:
        for i in range(1500):
            if i % 100 == 0:
                logical = rng.choice([None, Stmt("x = (1,  # type: int\n  2)  # type: str")])
                probe.SetWalkState(w, logical, rng.randint(0, 2))
            name, n = rng.choice(forms)
            args = [rng.choice(values) for _ in range(rng.randint(n - 1, n + 1))]
            fuzz_call(getattr(w, name), *args, expect=expect)
            for table_only in (probe.GetRowRange, probe.FindComment, probe.GetHintInfoStr):
                fuzz_call(table_only, w, *args[:1] or [None], expect=expect)
    finally:
        probe.SetWalkState(w, None, 0)
    stmt = Stmt("y = 2  # type: int")
    assert analyzer.AnalyzeSingleLogical(stmt, False) is None
    assert Hints(stmt.fTypeEquivs) == [(b"y", b":yint")]
