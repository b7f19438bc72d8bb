"""The registry fixture of the duvadera.scopesweeper suite: its analysis
manager is a test's own (sweeperhelp.World) while the test runs."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import singleton  # noqa: E402
from sweeperhelp import World  # noqa: E402


@pytest.fixture
def world():
    singletons = singleton.GetSingletons()
    old = singletons.fAnalysisMgr
    w = World()
    singletons.fAnalysisMgr = w.mgr
    yield w
    singletons.fAnalysisMgr = old
