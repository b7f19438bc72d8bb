"""Shared fixtures of the duvadera.treeinspect suite: typed trees parsed with
each grammar (treeparse) and a builder of hand-made trees."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import treeparse  # noqa: E402
from treeparse import probe, ti  # noqa: E402


class EmptyGrammar:
    number2symbol = {}


class Builder:
    """Hand-made trees of any node classes, Python subclasses included, made
    through the factory's NewNode slot (which takes any child list)."""

    def __init__(self):
        self.factory = ti.CNodeFactory(EmptyGrammar(), [], {}, {}, {})
        self.infos = {}

    def info(self, cls):
        if cls not in self.infos:
            self.infos[cls] = ti.CNodeClassInfo(cls, 300 + len(self.infos), cls.__name__)
        return self.infos[cls]

    def leaf(self, text, cls=None, context=0):
        cls = cls or ti.CNameLiteral
        return probe.NewNode(self.factory, self.info(cls), 1, text, context, None)

    def node(self, cls, *children, text=None, context=0):
        """Children given as nodes, None, other objects, or texts (leaves of
        plain CNode)."""
        kids = [self.leaf(c, ti.CNode) if isinstance(c, str) else c for c in children]
        return probe.NewNode(self.factory, self.info(cls), 0, text, context, kids)


@pytest.fixture(name="ti", scope="session")
def ti_fixture():
    return ti


@pytest.fixture(name="probe", scope="session")
def probe_fixture():
    return probe


@pytest.fixture
def b():
    return Builder()


@pytest.fixture(scope="session")
def trees():
    """One parser per grammar, by version text."""
    return {v: treeparse.Tree(v) for v in ("3.8", "2.7")}


@pytest.fixture(scope="session")
def t3(trees):
    return trees["3.8"]


@pytest.fixture(scope="session")
def t2(trees):
    return trees["2.7"]


@pytest.fixture(scope="session")
def empty_grammar():
    return EmptyGrammar()
