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

from tarvtest import PYTHON, python_path
from test_database import DRIVER, answers, drive, flags, messages  # noqa: F401  (a fixture)

MAIN = """import email.message
import json

message = email.message.Message()
message.get_payload()
"""
POSITION = "main.py:5:8"

# Raises SIGINT inside the savable manager's GetLastModTimes, which the
# record cache calls from native code, once the analysis has begun.
INTERRUPT_IN_A_CALLBACK = """
import signal
import sys
import analysisdriver
from analysisdriver import analysis
from tarvutils import savable

analyse, times = analysis.Analyse, savable.CSavableManager.GetLastModTimes
calls = []

def Analyse(*args):
    calls.append(0)
    return analyse(*args)

def GetLastModTimes(self, locs, flag=True):
    if calls:
        calls.append(1)
        if len(calls) == 40:
            print("interrupting", file=sys.stderr, flush=True)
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
    """Runs the driver; with DRIVER, sends SIGINT once the first progress line
    shows the analysis under way. (status, stdout, stderr)."""
    child = subprocess.Popen([PYTHON, *flags, "-c", code, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONPATH=python_path()))
    try:
        seen = []
        if code == DRIVER:
            for line in child.stderr:
                seen.append(line)
                if line.startswith("analysing:"):
                    assert " 0 queued" not in line, "the analysis ended within a second"
                    child.send_signal(signal.SIGINT)
                    break
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return child.returncode, out, "".join(seen) + err


@pytest.mark.parametrize("code", [DRIVER, INTERRUPT_IN_A_CALLBACK], ids=["SIGINT", "in a callback"])
def test_ctrl_c_stops_the_run_and_keeps_the_database(project, tmp_path, flags, code):  # noqa: F811
    root, expected = project
    db = str(tmp_path / "analysis.db")
    status, out, err = interrupted_run(flags, code, ["--db", db, root, POSITION])
    assert status != 0, (out, err)
    assert "KeyboardInterrupt" in err and "complete " not in out
    conn = sqlite3.connect(db)
    assert conn.execute("PRAGMA quick_check").fetchall() == [("ok",)]
    conn.close()
    out, err = drive(flags, "--db", db, root, POSITION)
    assert "(reused)" in out.splitlines()[0] and messages(err) == []
    assert answers(out) == expected
