"""Puts the staged tree (and the test-only extensions) on sys.path and makes
the shared helper module, tarvtest, importable from every suite."""
import os
import signal
import subprocess
import sys

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

import tarvtest  # noqa: E402

tarvtest.use_staged_tree()

# A run started in the background of a non-interactive shell inherits SIGINT
# ignored, and so does every interpreter the tests start: Python installs its
# handler only when the signal is not ignored at start-up, so the tests of
# interrupts would see none arrive. Children of a handled signal start with it
# at its default and install their handler.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
from tarvtest import BUILD, ROOT, STAGE_LIB, TESTMODS  # noqa: E402,F401


@pytest.fixture
def exits_cleanly():
    """Runs a script in fresh interpreters, four at a time, twelve times in
    all: each must exit with status 0 and nothing on stderr. For the standing
    test of exit while daemon threads are in native code that calls back into
    Python; shutdown ends those threads with a forced unwind."""

    def Run(script, runs=12, at_once=4):
        for _ in range(runs // at_once):
            procs = [subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True) for _ in range(at_once)]
            for proc in procs:
                _, err = proc.communicate(timeout=120)
                assert (proc.returncode, err) == (0, "")
    return Run
