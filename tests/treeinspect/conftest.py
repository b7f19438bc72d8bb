"""Shared fixtures of the duvadera.treeinspect suite: typed trees parsed with
each grammar (treeparse) and a builder of hand-made trees."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import treeparse  # noqa: E402
from treeparse import Builder, EmptyGrammar, probe, ti  # noqa: E402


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
