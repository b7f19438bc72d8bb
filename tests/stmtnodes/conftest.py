import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import StatementParser  # noqa: E402,F401


@pytest.fixture(scope="session")
def ti():
    from duvadera import treeinspect
    return treeinspect


@pytest.fixture(scope="session")
def sp():
    import stmtnodes_probe
    return stmtnodes_probe


@pytest.fixture(scope="session")
def p38():
    return StatementParser("3.8")


@pytest.fixture(scope="session")
def p27():
    return StatementParser("2.7")


@pytest.fixture(scope="session")
def parsers(p38, p27):
    return {"3.8": p38, "2.7": p27}


@pytest.fixture
def node(sp, ti):
    """node(cls, children=None, text=None): a node built by hand, as the hand
    parser builds them."""
    def Make(cls=None, children=None, text=None, context=None):
        n = (cls or ti.CNode)()
        sp.SetFields(n, children, text, context)
        return n
    return Make


@pytest.fixture
def leaf(node):
    return lambda text, cls=None: node(cls, None, text)
