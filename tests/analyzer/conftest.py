"""Shared fixtures of the analyzer suite: one analyzer for the session and
the reporter's record cleared around each test."""
import os
import sys

import pytest

from duvadera import treeinspect as ti
from tarvutils import reflect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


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
