"""Shared fixtures of the analyzer suite: one analyzer for the session, the
statements of a snippet, and the reporter's record cleared around each test."""
import pytest

from duvadera import logicalstmt
from duvadera import treeinspect as ti
from tarvutils import reflect


@pytest.fixture(scope="session")
def analyzer():
    return ti.CPGenAnalyzerImpl((3, 11))


@pytest.fixture(scope="session")
def walker(analyzer):
    return analyzer._fTypeHintWalker


@pytest.fixture(autouse=True)
def reported():
    """What the IDE's reporter received during the test."""
    del reflect.gReported[:]
    yield reflect.gReported
    del reflect.gReported[:]


def Stmts(src):
    """The statements of `src` that are not blank lines."""
    return [l for l in logicalstmt.LogicalsForText(src + "\n", 1) if l.fType != "blank line"]


def Stmt(src):
    stmt, = Stmts(src)
    return stmt


def Hints(equivs):
    """The type-hint records of a record list (None for none)."""
    return [e for e in equivs or () if e[1].startswith(b":y")]
