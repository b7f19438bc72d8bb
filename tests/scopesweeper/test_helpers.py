"""The statement helpers for scopes: async definitions, decorators, line
containment, scope definitions and plain dotted parents."""
import pytest

import duvadera.scopesweeper as ss
from sweeperhelp import Named, Stmt

DEF, CLS = "function definition", "class definition"


class Duck:
    """Any object with the members serves IsAsyncDef and IsScopeDef."""

    def __init__(self, ftype, toks):
        self.fType, self._toks = ftype, list(toks)
        self.fTokenCount = len(toks)

    def GetTokenString(self, i):
        return self._toks[i]


@pytest.mark.parametrize("stmt, expected", [
    (None, False),
    (Stmt(DEF, 0, ["async", "def", "f", "(", ")", ":"]), True),
    (Stmt(DEF, 0, ["def", "f", "(", ")", ":"]), False),
    (Stmt(DEF, 0, ["f", "(", ")"]), False),                       # neither token
    (Stmt(CLS, 0, ["async", "class", "C", ":"]), False),          # not a function
    (Duck(DEF, ["async", "def", "g"]), True),
    (Duck(DEF, ["def", "async"]), False),
    (Duck("assignment", ["async"]), False),
])
def test_is_async_def(stmt, expected):
    assert ss.IsAsyncDef(stmt) is expected


def test_is_scope_def_by_type():
    for ltype in (CLS, DEF):
        assert ss.IsScopeDef(Stmt(ltype, 0)) is True
        assert ss.IsScopeDef(Duck(ltype, [])) is True
    for ltype in ("assignment", "unknown", "comment", "blank line", "decorator", ""):
        assert ss.IsScopeDef(Stmt(ltype, 0, ["@", "d"])) is False
    with pytest.raises(AttributeError):
        ss.IsScopeDef(5)


TEXT = """\
x = 1
@first
# between
@second(1)
def f():
    pass
"""


@pytest.mark.parametrize("index, expected", [
    (4, [1, 3]),      # decorators in source order, the comment skipped
    (2, [1]),
    (1, []),          # the search stops at the assignment
    (0, []),
])
def test_find_decorator_logicals(index, expected):
    stmts = Named(TEXT)
    assert [stmts.index(s) for s in ss.FindDecoratorLogicals(index, stmts)] == expected


def test_find_decorator_logicals_edges():
    assert ss.FindDecoratorLogicals(0, None) == []
    assert ss.FindDecoratorLogicals(-5, None) == []
    with pytest.raises(TypeError, match="^'NoneType' object is not subscriptable$"):
        ss.FindDecoratorLogicals(3, None)
    with pytest.raises(IndexError):
        ss.FindDecoratorLogicals(3, [Stmt("unknown", 0, ["@", "d"])])
    # Statements without tokens are passed over like comments.
    dec = Stmt("unknown", 0, ["@", "d"])
    assert ss.FindDecoratorLogicals(3, [dec, Stmt("blank line", 0), Stmt("x", 0, ["# c"])]) == [dec]
    with pytest.raises(TypeError, match="logical_list"):
        ss.FindDecoratorLogicals(1, (dec,))


def test_logical_contains_lineno():
    stmt = Stmt("assignment", 0, line=10, count=3)
    assert [n for n in range(8, 15) if ss.LogicalContainsLineno(stmt, n)] == [10, 11, 12]
    assert not any(ss.LogicalContainsLineno(Stmt("pass", 0, line=10, count=0), n)
                   for n in range(8, 15))
    with pytest.raises(AttributeError, match="^'NoneType' object has no attribute 'fFirstLine'$"):
        ss.LogicalContainsLineno(None, 1)
    with pytest.raises(TypeError, match="logical"):
        ss.LogicalContainsLineno(Duck(DEF, []), 1)
    # The end is formed in 32 bits: a line range that wraps contains nothing above it.
    assert not ss.LogicalContainsLineno(Stmt("pass", 0, line=2**31 - 2, count=5), 2**31)


@pytest.mark.parametrize("name, parent", [
    ("", None), ("a", ""), ("a.b.c", "a.b"), ("a|0|.b|1|", "a|0|"),
    ("a.f(x.y)", "a.f(x"),                   # a plain split, not bracket-aware
])
def test_parent_scope(name, parent):
    assert ss.ParentScope(name) == parent


def test_argument_counts_and_types():
    with pytest.raises(TypeError):
        ss.IsScopeDef()
    with pytest.raises(TypeError):
        ss.ParentScope(b"a.b")
    with pytest.raises(TypeError):
        ss.FindDecoratorLogicals("1", [])
    assert ss.IsAsyncDef(scope_def=None) is False
