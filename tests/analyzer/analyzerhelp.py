"""Statements of snippets and the type-hint records of a statement, for the
analyzer suite."""
from duvadera import logicalstmt


def Stmts(src):
    """The statements of `src` that are not blank lines."""
    return [l for l in logicalstmt.LogicalsForText(src + "\n", 1) if l.fType != "blank line"]


def Stmt(src):
    stmt, = Stmts(src)
    return stmt


def Hints(equivs):
    """The type-hint records of a record list (None for none)."""
    return [e for e in equivs or () if e[1].startswith(b":y")]
