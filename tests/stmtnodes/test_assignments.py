"""Assignment statements, return statements and yield operands."""
import pytest

from harness import Src

NOT_ENOUGH = "Not enough ='s"

# statement, equal count, aug op, annotated tail (type hint, value) or None,
# initial expression, GetPostEqualsTestExpr(i) for i = 0, 1 (NOT_ENOUGH: raises)
CASES = [
    ("a = b", 1, None, None, "a", ["b", NOT_ENOUGH]),
    ("a = b = c", 2, None, None, "a", ["b", "c"]),
    ("x = f(y=1)", 1, None, None, "x", ["f ( y = 1 )", NOT_ENOUGH]),
    ("x = lambda a=1: a", 1, None, None, "x", ["lambda a = 1 : a", NOT_ENOUGH]),
    ("x += 1", 0, "+=", None, "x", ["1", NOT_ENOUGH]),
    ("x |= y", 0, "|=", None, "x", ["y", NOT_ENOUGH]),
    ("x //= y", 0, "//=", None, "x", ["y", NOT_ENOUGH]),
    ("x **= y", 0, "**=", None, "x", ["y", NOT_ENOUGH]),
    ("x: int", 0, None, ("int", None), "x", [NOT_ENOUGH, NOT_ENOUGH]),
    ("x: int = 5", 0, None, ("int", "5"), "x", [NOT_ENOUGH, NOT_ENOUGH]),
    ("x = yield", 1, None, None, "x", ["yield", NOT_ENOUGH]),
    ("x += yield y", 0, "+=", None, "x", ["yield y", NOT_ENOUGH]),
    ("a, b = c", 1, None, None, "a , b", ["c", NOT_ENOUGH]),
    ("type X = int", 1, None, None, "X", ["int", NOT_ENOUGH]),
]


def Post(node, i):
    try:
        return Src(node.GetPostEqualsTestExpr(i))
    except ValueError as e:
        assert str(e) == NOT_ENOUGH
        return NOT_ENOUGH


@pytest.mark.parametrize("text, equals, aug, tail, initial, posts", CASES, ids=[c[0] for c in CASES])
def test_assignments(ti, sp, p38, text, equals, aug, tail, initial, posts):
    node = p38.parse(text)
    assert isinstance(node, ti.CExprStmt)
    assert node.GetEqualCount() == equals == sp.Slot("CExprStmt", "GetEqualCount", node)
    assert node.GetAugAssignOp() == aug
    ann = node.GetAnnotatedAssignNode()
    if tail is None:
        assert ann is None
    else:
        assert isinstance(ann, ti.CAnnotatedAssignNode)
        assert (Src(ann.GetTypeHintNode()), Src(ann.GetPostEqualsTestExpr())) == tail
        assert sp.Slot("CAnnotatedAssignNode", "GetPostEqualsTestExpr", ann) is \
            ann.GetPostEqualsTestExpr()
    assert Src(node.GetInitialTestExpr()) == initial
    assert [Post(node, i) for i in (0, 1)] == posts
    if posts[0] != NOT_ENOUGH:
        assert Src(sp.Slot("CExprStmt", "GetPostEqualsTestExpr", node, 0)) == posts[0]


@pytest.mark.native
def test_post_equals_positions_are_integer_objects(ti, p38):
    node = p38.parse("a = b = c")  # five children
    assert Src(node.GetPostEqualsTestExpr(-1)) == "a"
    assert Src(node.GetPostEqualsTestExpr(equal_num=-2)) == "="  # position -2
    with pytest.raises(IndexError):
        node.GetPostEqualsTestExpr(-5)
    with pytest.raises(IndexError):
        node.GetPostEqualsTestExpr(-10 ** 30)
    with pytest.raises(ValueError, match=NOT_ENOUGH):
        node.GetPostEqualsTestExpr(10 ** 30)
    with pytest.raises(TypeError):
        node.GetPostEqualsTestExpr()
    with pytest.raises(TypeError):
        node.GetPostEqualsTestExpr("0")


def test_no_expr_stmt_and_no_matmul_assign(ti, p38):
    assert not isinstance(p38.parse("f(x)"), ti.CExprStmt)
    with pytest.raises(p38.o.ParseError):
        p38.parse("a @= b")


# statement, node class, value, IsYieldFrom of the yield expression
RETURNS = [
    ("return x", "CReturnStmt", "x", None),
    ("return x, y", "CReturnStmt", "x , y", None),
    ("x = yield from gen()", "CYieldExpr", "gen ( )", True),
    ("x = yield x", "CYieldExpr", "x", False),
]


@pytest.mark.parametrize("text, cls, value, yield_from", RETURNS, ids=[r[0] for r in RETURNS])
def test_return_and_yield(ti, sp, p38, text, cls, value, yield_from):
    node = p38.parse(text)
    if cls == "CYieldExpr":
        node = node.GetPostEqualsTestExpr(0)
        assert node.IsYieldFrom() is yield_from
        operand = node.GetChild(1)
        assert isinstance(operand, ti.CYieldArg) is yield_from
        if yield_from:
            assert (Src(operand.GetValue()), operand.IsYieldFrom()) == (value, True)
    else:
        assert isinstance(node, ti.CReturnStmt)
        assert sp.Slot("CReturnStmt", "GetValue", node) is node.GetValue()
    assert type(node).__name__ == cls and Src(node.GetValue()) == value
    if text == "return x, y":
        assert isinstance(node.GetValue(), ti.CTestListStarExpr)


@pytest.mark.native
def test_hand_built_assignment_and_return_nodes(ti, node, leaf):
    assert node(ti.CReturnStmt, [leaf("return")]).GetValue() is None
    odd = node(ti.CExprStmt, [leaf("a"), leaf("="), None])
    with pytest.raises(AttributeError, match="'fText'"):
        odd.GetEqualCount()
    assert node(ti.CExprStmt, [leaf("a"), leaf("@=")]).GetAugAssignOp() is None
    assert node(ti.CExprStmt, [leaf("a")]).GetAugAssignOp() is None
    with pytest.raises(IndexError):
        node(ti.CExprStmt, [leaf("a")]).GetAnnotatedAssignNode()
    with pytest.raises(IndexError):
        node(ti.CAnnotatedAssignNode, [leaf(":")]).GetTypeHintNode()


@pytest.mark.parametrize("cls, op, doc", [
    ("CExprStmt", "GetEqualCount", " Returns number of ='s not in arg lists "),
    ("CExprStmt", "GetAugAssignOp",
     " Return text literal of the augassignment op or None if no\n"
     "        augassignment is part of the expression.  Note that equal count will\n"
     "        be 0 if augmented assignment op is not None "),
    ("CExprStmt", "GetAnnotatedAssignNode", " Get the annassign node or None if no annassign "),
    ("CExprStmt", "GetInitialTestExpr",
     " Get the test expression that starts the statement (on the left\n"
     "        hand side of any equal or augmented assignment operator). "),
    ("CExprStmt", "GetPostEqualsTestExpr",
     " Get the test expression that comes after the equal_num's = sign\n"
     "        (the right hand side of any equal or augmented assignment operator).\n"
     "        Will raise ValueError if not enough = signs. "),
    ("CAnnotatedAssignNode", "GetPostEqualsTestExpr",
     " Get the test expression that comes after the type annotation and\n"
     "        the = sign.  Returns None if no = and no rhs. "),
    ("CAnnotatedAssignNode", "GetTypeHintNode", None),
])
def test_docstrings(ti, cls, op, doc):
    assert getattr(getattr(ti, cls), op).__doc__ == doc
