"""Ctrl-C while the driver analyses, with and without -O (the IDE runs its
interpreter with -O): the run stops with a non-zero status and prints no
completions, the database stays whole, and the next run reuses it and gives
the answers of a run that was never interrupted. The interrupt comes from
outside once the analysis has begun, or from inside a callback that the
native layer makes (where it was dropped under -O)."""
import os
import signal
import sqlite3
import subprocess

import pytest

from tarvtest import PYTHON, check_no_program_error, python_path
from test_database import answers, drive, flags, messages  # noqa: F401  (a fixture)

MAIN = """import email.message
import json

message = email.message.Message()
message.get_payload()
"""
POSITION = "main.py:5:8"

# Tells, once the analysis has begun, that it is under way, and waits in its
# idle loop for the SIGINT the test then sends, as a user's Ctrl-C comes
# however fast the machine is.
SIGINT_DURING_THE_ANALYSIS = """
import sys
import time
import analysisdriver
from analysisdriver import analysis
from guiutils import tgtk

analyse, run_idle = analysis.Analyse, tgtk.run_idle
begun = []

def Analyse(*args):
    begun.append(0)
    return analyse(*args)

def RunIdle(limit=10000):
    if len(begun) == 1:
        begun.append(1)
        ran = run_idle(limit)  # one slice: the analysis is under way
        print("under way", file=sys.__stderr__, flush=True)
        time.sleep(300)
        return ran
    return run_idle(limit)

analysis.Analyse, tgtk.run_idle = Analyse, RunIdle
sys.exit(analysisdriver.main())
"""

# Raises SIGINT inside the savable manager's GetLastModTimes, which the
# record cache calls from native code, at its first call once the analysis
# has begun.
INTERRUPT_IN_A_CALLBACK = """
import signal
import sys
import analysisdriver
from analysisdriver import analysis
from tarvutils import savable

analyse, times = analysis.Analyse, savable.CSavableManager.GetLastModTimes
begun = []

def Analyse(*args):
    begun.append(0)
    return analyse(*args)

def GetLastModTimes(self, locs, flag=True):
    if len(begun) == 1:
        begun.append(1)
        print("under way", file=sys.__stderr__, flush=True)
        signal.raise_signal(signal.SIGINT)
    return times(self, locs, flag)

analysis.Analyse, savable.CSavableManager.GetLastModTimes = Analyse, GetLastModTimes
sys.exit(analysisdriver.main())
"""


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    """The project and the answers of a run that was never interrupted."""
    tmp = tmp_path_factory.mktemp("interrupt")
    root = str(tmp / "proj")
    os.makedirs(root)
    with open(os.path.join(root, "main.py"), "w") as f:
        f.write(MAIN)
    out, _ = drive(("-O",), "--db", str(tmp / "whole.db"), root, POSITION)
    expected = answers(out)
    assert "get_payload" in expected[POSITION][2]
    return root, expected


def interrupted_run(flags, code, args):
    """Runs the driver; with SIGINT_DURING_THE_ANALYSIS, sends SIGINT once it
    says the analysis is under way. (status, stdout, stderr)."""
    child = subprocess.Popen([PYTHON, *flags, "-c", code, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONPATH=python_path()))
    try:
        seen = []
        if code == SIGINT_DURING_THE_ANALYSIS:
            for line in child.stderr:
                seen.append(line)
                if line == "under way\n":
                    child.send_signal(signal.SIGINT)
                    break
        out, err = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    check_no_program_error(err)
    return child.returncode, out, "".join(seen) + err


@pytest.mark.parametrize("code", [SIGINT_DURING_THE_ANALYSIS, INTERRUPT_IN_A_CALLBACK],
                         ids=["SIGINT", "in a callback"])
def test_ctrl_c_stops_the_run_and_keeps_the_database(project, tmp_path, flags, code):  # noqa: F811
    root, expected = project
    db = str(tmp_path / "analysis.db")
    status, out, err = interrupted_run(flags, code, ["--db", db, root, POSITION])
    # What the user sees: the run ends at once with the interrupt's
    # traceback, a non-zero status, no answers and no last progress line.
    assert "under way\n" in err and status != 0, (out, err)
    assert "KeyboardInterrupt" in err and "complete " not in out
    assert "analysing: done" not in err
    conn = sqlite3.connect(db)
    assert conn.execute("PRAGMA quick_check").fetchall() == [("ok",)]
    conn.close()
    out, err = drive(flags, "--db", db, root, POSITION)
    assert "(reused)" in out.splitlines()[0] and messages(err) == []
    assert answers(out) == expected
