"""Shared fixtures of the duvadera.symboldata suite."""
import os
import subprocess
import sys
import textwrap

import pytest

import duvadera.symboldata as sd
import singleton
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from tarvbase import location


def run_py(code, *interp_flags, expect_ok=True, timeout=120):
    """Runs code in a fresh interpreter with the staged tree on its path."""
    proc = subprocess.run([sys.executable, *interp_flags, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout, env=dict(os.environ))
    if expect_ok:
        assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc


@pytest.fixture(name="run_py")
def run_py_fixture():
    return run_py


@pytest.fixture(autouse=True)
def clean_registry():
    """The registry is process-wide; every test starts without an analysis manager."""
    registry = singleton.GetSingletons()
    registry.fAnalysisMgr = None
    yield
    registry.fAnalysisMgr = None


def make_tree(root, files):
    """Creates the (empty) files, given as paths relative to root."""
    for rel in files:
        path = os.path.join(str(root), rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").close()


class Env:
    """An analysis manager over a small tree: std/ (builtins, typing, types),
    site/ and proj/ (a package with two modules), with its location cache."""

    def __init__(self, root, version=(3, 11, 0), **factory_kw):
        make_tree(root, ["std/builtins.pyi", "std/typing.py", "std/typing.pyi", "std/types.py",
                         "std/os/__init__.py", "site/six.py", "proj/pkg/__init__.py",
                         "proj/pkg/mod.py", "proj/pkg/stub.pyi", "proj/pkg/sub/__init__.py",
                         "proj/app.py"])
        self.root = str(root)
        self.factory = CAnalysisFactory([self.path("proj")], [self.path("std")], [self.path("site")],
                                        version_triple=version, **factory_kw)
        self.mgr = CAnalysisManager(self.factory)
        self.cache = sd.CLocationCache(self.mgr)
        self.mgr.fLocCache = self.cache

    def path(self, rel):
        return os.path.join(self.root, rel)

    def loc(self, rel):
        return location.CreateFromName(self.path(rel))

    def register(self):
        singleton.GetSingletons().fAnalysisMgr = self.mgr
        return self


@pytest.fixture
def env(tmp_path):
    e = Env(tmp_path)
    yield e
    e.cache.destroy()
