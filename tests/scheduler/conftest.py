"""The fixtures of the scheduler suite (helpers in scheduler_env)."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from guiutils import tgtk  # noqa: E402
from scheduler_env import Env  # noqa: E402
from tarvutils import reflect  # noqa: E402


@pytest.fixture(autouse=True)
def clean_state():
    tgtk.clear_all()
    del reflect.gReported[:]
    yield
    tgtk.clear_all()


@pytest.fixture
def env(tmp_path, monkeypatch):
    e = Env(tmp_path, monkeypatch)
    yield e
    e.close()
