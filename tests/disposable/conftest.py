"""Shared fixtures of the tarvbase.disposable suite."""
import pytest

import tarvtest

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
    proc = tarvtest.run_python(code, *interp_flags, env={"QT_QPA_PLATFORM": "offscreen"})
    if expect_ok:
        tarvtest.assert_exit(proc)
    return proc
