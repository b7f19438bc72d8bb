"""The type-hint walker's operations that have no Python form, called
through its method table by the test probe with the walk state set by hand:
row ranges, the comment search, dotted names, hint infos, the visitors and
target processing."""
import os
import sys

import pytest

from duvadera import treeinspect as ti

from analyzerhelp import Hints, Stmt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "treeinspect"))
from treeparse import Builder  # noqa: E402

pytestmark = pytest.mark.native

probe = pytest.importorskip("analyzer_probe")


@pytest.fixture
def walking(analyzer, walker):
    """walking(stmt, count=None): sets the walk state for `stmt`, the comment
    count as a walk would count it unless given; reset afterwards."""
    def Set(stmt, count=None):
        if count is None:
            count = sum(t == 202 and "type:" in s for t, s in zip(stmt.fTokTypes, stmt.fToks))
        probe.SetWalkState(walker, stmt, count)
        return analyzer.ParseToNode(stmt, False) if stmt is not None else None
    yield Set
    probe.SetWalkState(walker, None, 0)


_b = Builder()


def Leaf(text, context):
    return _b.leaf(text, ti.CNode, context)


def Inner(*children):
    return _b.node(ti.CNode, *children)


@pytest.mark.parametrize("node, rows", [
    (Leaf("x", 0), (0, 1)),
    (Leaf("'''a\nb\nc'''", 5), (1, 4)),
    (Leaf("\n", 7), (2, 3)),
    (Leaf("a\r\nb", 0), (0, 2)),
    (Leaf("x", 99), (3, 4)),                      # appended by the parser: the last token
    (Leaf("x", (7, 3)), (7, 8)),                  # a hand-parsed leaf names its position
    (Inner(Leaf("x", 0), Inner(Leaf("y", 5)), Leaf("'''a\nb'''", 7)), (0, 4)),
])
def test_row_range(walker, walking, node, rows):
    walking(Stmt("x = (1,\n     f(\n  '''a\nb'''))"))
    assert probe.GetRowRange(walker, node) == rows


def test_row_range_of_a_deep_tree_is_not_recursive(walker, walking):
    walking(Stmt("x = 1"))
    node = Leaf("x", 2)
    for _ in range(200000):
        node = Inner(node)
    assert probe.GetRowRange(walker, node) == (0, 1)


@pytest.mark.parametrize("node, error", [
    (Leaf("x", -9), IndexError),
    (Leaf("x", "0"), TypeError),
    (Leaf("x", ()), IndexError),
    (Leaf(None, 0), TypeError),
    (Inner(), IndexError),
    (Inner(None), AttributeError),
    (None, AttributeError),
    ("node", TypeError),
])
def test_row_range_errors(walker, walking, node, error):
    walking(Stmt("x = 1"))
    with pytest.raises(error):
        probe.GetRowRange(walker, node)


def test_row_range_needs_a_walk(walker):
    with pytest.raises(AttributeError, match="fPositions"):
        probe.GetRowRange(walker, Leaf("x", 0))
    assert probe.GetRowRange(walker, Leaf("x", (4, 0))) == (4, 5)


@pytest.mark.parametrize("name, dotted", [
    (b"", True), (b"os.path", True), (b"_a.b_1", True), (b"a.", True), (b"A", True),
    (b".a", False), (b"1a", False), (b"a..b", False), (b"a.1", False), (b"a-b", False),
    ("é".encode(), False), (b"a b", False),
])
def test_dotted_name(walker, name, dotted):
    assert probe.IsDottedName(walker, name) is dotted


def test_dotted_name_takes_bytes(walker):
    with pytest.raises(TypeError):
        probe.IsDottedName(walker, "os.path")


def test_find_comment(walker, walking):
    stmt = Stmt("x = (1,  # first\n     2,\n     3)  # last")
    assert probe.FindComment(walker, 0, stmt) == ("# first", 5)
    assert probe.FindComment(walker, 1, stmt) == (None, -1)
    assert probe.FindComment(walker, 2, stmt) == ("# last", 10)
    assert probe.FindComment(walker, 7, stmt) == (None, -1)
    assert probe.FindComment(walker, -1, stmt) == (None, -1)
    with pytest.raises(AttributeError):
        probe.FindComment(walker, 0)
    walking(Stmt("# only a comment"))
    assert probe.FindComment(walker, 0) == ("# only a comment", 0)
    with pytest.raises(TypeError):
        probe.FindComment(walker, 0, "stmt")


@pytest.mark.parametrize("src, info", [
    ("x: int", b":yint"),
    ("x: 'List[int]'", b":yList[int]"),
    ("x: 'é'", ":yé".encode()),
    ("x: Dict[str, 'Foo']", b":yDict[str,'Foo']"),
    ("x: (int)", b":yint"),
    ("x: a.b.c", b":ya.b.c"),
])
def test_hint_info(analyzer, walker, src, info):
    node = analyzer.ParseToNode(Stmt(src), False)
    hint = node.GetAnnotatedAssignNode().GetTypeHintNode()
    assert probe.GetHintInfoStr(walker, hint) == info
    assert probe.GetHintInfoStr(walker, None) is None


@pytest.mark.parametrize("src, visitor, records", [
    ("x = 1  # type: int", "_VisitExprStmt", [(b"x", b":yint")]),
    ("x: int = 1", "_VisitExprStmt", [(b"x", b":yint")]),
    ("for a, b in c:  # type: int, str", "_VisitForStmt", [(b"a", b":yint"), (b"b", b":ystr")]),
    ("with a as x:  # type: int", "_VisitWithStmt", [(b"x", b":yint")]),
    ("def f(a: int): pass", "_VisitFuncdefStmt", []),
])
def test_visitors_do_not_descend(walker, walking, src, visitor, records):
    stmt = Stmt(src)
    node = walking(stmt)
    assert probe.Visit(walker, visitor, node) is False
    assert Hints(stmt.fTypeEquivs) == records


def test_visitors_without_a_comment_count_look_for_no_comment(walker, walking):
    stmt = Stmt("for a in c:  # type: int")
    node = walking(stmt, count=0)
    probe.Visit(walker, "_VisitForStmt", node)
    assert stmt.fTypeEquivs is None


@pytest.mark.parametrize("visitor", ["_VisitExprStmt", "_VisitForStmt", "_VisitWithStmt",
                                     "_VisitFuncdefStmt"])
def test_visitors_refuse_other_nodes(walker, walking, visitor):
    walking(Stmt("pass"))
    for node in (None, ti.CNode(), "node"):
        with pytest.raises(TypeError):
            probe.Visit(walker, visitor, node)


def test_process_target(analyzer, walker, walking):
    stmt = Stmt("x, y = f()  # type: int, str")
    node = walking(stmt)
    probe.ProcessTarget(walker, node, node.GetInitialTestExpr())
    assert Hints(stmt.fTypeEquivs) == [(b"x", b":yint"), (b"y", b":ystr")]
    probe.ProcessTarget(walker, node, None)
    with pytest.raises(TypeError):
        probe.ProcessTarget(walker, node, ti.CNode())
    bad = Stmt("x = 1  # type: in t")
    node = walking(bad)
    with pytest.raises(SyntaxError):
        probe.ProcessTarget(walker, node, node.GetInitialTestExpr())


def test_ending_type_comment(analyzer, walker, walking):
    node = walking(Stmt("x = 1  # a note"), count=1)
    assert walker._FindEndingTypeComment(node) == (None, 3)
    node = walking(Stmt("x = 1  # type: int"), count=0)
    assert walker._FindEndingTypeComment(node) == (None, -1)
    # Only the node's last row is read.
    node = walking(Stmt("x = (1,  # type: int\n     2,\n     3)  # type: str"))
    assert walker._FindEndingTypeComment(node) == (" " * 8 + "str", 10)
    # The target alone ends on the first row, with the first comment.
    assert walker._FindEndingTypeComment(node.GetInitialTestExpr()) == (" " * 8 + "int", 5)


def test_python_visible_operations(walker):
    visible = {"Walk", "_RewriteFuncdefCommentHint", "_ProcessFuncdefComment",
               "_ProcessArgSpecificComment", "_ProcessNameAndHintNodes",
               "_FindEndingTypeComment", "_GetHintFromComment", "_AddSymInfo", "_ParseHint",
               "_RaiseHintSyntaxError", "_ParseFuncdefCommentHint"}
    hidden = {"_VisitFuncdefStmt", "_VisitForStmt", "_VisitWithStmt", "_VisitExprStmt",
              "_ProcessTarget", "_GetRowRange", "_IsDottedName", "_FindComment",
              "_GetHintInfoStr", "_fCommentHintCount", "_fHintParser", "_fNameConv",
              "_fHintConv"}
    assert all(callable(getattr(walker, n)) for n in visible)
    assert not any(hasattr(walker, n) for n in hidden)
