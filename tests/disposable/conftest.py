"""Shared fixtures of the tarvbase.disposable suite."""
import os
import subprocess
import sys
import textwrap

import pytest

import disposable_probe
import tarvbase.disposable as disposable
from guiutils import qt_mainloop


@pytest.fixture(autouse=True)
def clean_module_state():
    """Class-wide handlers, the log switch and queued main-thread work are process-wide."""
    yield
    disposable.SetLogAllEmissions(False)
    disposable_probe.variables()["_gClassSignalHandlers"].clear()
    qt_mainloop._gPending.clear()


@pytest.fixture
def emission_stack():
    """Gives the process-wide emission stack (a list, innermost last)."""
    return lambda: disposable_probe.variables()["_gEmissionStack"]


@pytest.fixture
def run_py():
    return _run_py


def _run_py(code, *interp_flags, expect_ok=True):
    """Runs code in a fresh interpreter with the staged tree on its path."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    proc = subprocess.run([sys.executable, *interp_flags, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120, env=env)
    if expect_ok:
        assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc
