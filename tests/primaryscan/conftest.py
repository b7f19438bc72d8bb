"""Fixtures of the primary scanning suite."""
import pytest

import singleton
from primaryscanhelp import World


@pytest.fixture
def world():
    reg = singleton.GetSingletons()
    saved = reg.fAnalysisMgr, reg.fCacheMgr
    w = World()
    reg.fAnalysisMgr, reg.fCacheMgr = w.mgr, w.cache_mgr
    yield w
    reg.fAnalysisMgr, reg.fCacheMgr = saved
