"""Ctrl-C while the driver runs, with and without -O (the IDE runs its
interpreter with -O), and through the launcher: the run stops with one
line on standard error, no traceback, status 130 and no completions; the
database stays whole, and the next run reuses it, redoes what the stopped
run left, and gives the answers of a run that was never interrupted. The
interrupt comes from outside (to a run left as it is, at a progress line,
or to one held at a point of its work until it comes, as a user's Ctrl-C
comes however fast the machine is), or from inside a callback that the
native layer makes (where it was dropped under -O)."""
import os
import signal
import sqlite3
import subprocess

import pytest

from tarvtest import PYTHON, ROOT, check_no_program_error, python_path
from test_database import SCANS, answers, drive, flags, messages  # noqa: F401  (a fixture)

MAIN = """import email.message
import json

message = email.message.Message()
message.get_payload()
"""
POSITION = "main.py:5:8"
INTERRUPTED = ("analysisdriver: interrupted; the next run on the database redoes what this "
               "one left unfinished")

# Holds the run at the first call of OWNER.NAME (after it, with AFTER) and
# tells the test it is there; the test's SIGINT ends the wait.
HELD_AT = """
import sys
import time
import analysisdriver
from analysisdriver import analysis, completion, cutoff
from guiutils import tgtk

owner, name, after = %r, %r, %r
target = {"analysis": analysis, "completion": completion, "Redo": cutoff.Redo,
          "tgtk": tgtk}[owner]
wrapped, calls = getattr(target, name), []

def Held(*args, **kwargs):
    result = wrapped(*args, **kwargs) if after else None
    if not calls:
        calls.append(0)
        print("under way", file=sys.__stderr__, flush=True)
        time.sleep(300)
    return result if after else wrapped(*args, **kwargs)

setattr(target, name, Held)
sys.exit(analysisdriver.main())
"""

# Holds the run while it starts, as it imports the command line's module.
HELD_AS_IT_STARTS = """
import importlib.abc
import sys
import time
import analysisdriver

class Held(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "analysisdriver.cli":
            print("under way", file=sys.__stderr__, flush=True)
            time.sleep(300)
        return None

sys.meta_path.insert(0, Held())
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
        signal.raise_signal(signal.SIGINT)
    return times(self, locs, flag)

analysis.Analyse, savable.CSavableManager.GetLastModTimes = Analyse, GetLastModTimes
sys.exit(analysisdriver.main())
"""
DRIVER = "import sys, analysisdriver; sys.exit(analysisdriver.main())"


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    """The answers of a run on the project that was never interrupted."""
    tmp = tmp_path_factory.mktemp("interrupt")
    root = str(tmp / "proj")
    os.makedirs(root)
    with open(os.path.join(root, "main.py"), "w") as f:
        f.write(MAIN)
    out, _ = drive(("-O",), "--db", str(tmp / "whole.db"), root, POSITION)
    expected = answers(out)
    assert "get_payload" in expected[POSITION][2]
    return expected


def interrupted_run(command, at, marks=("under way", "analysing:")):
    """Runs `command`; sends SIGINT once standard error has had `at` lines
    that start with one of `marks` (0: the run interrupts itself).
    (status, stdout, stderr)."""
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             stdin=subprocess.DEVNULL,
                             env=dict(os.environ, PYTHONPATH=python_path()))
    try:
        seen, seen_marks = [], 0
        for line in child.stderr if at else ():
            seen.append(line)
            seen_marks += line.startswith(marks)
            if seen_marks == at:
                child.send_signal(signal.SIGINT)
                break
        out, err = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    err = "".join(seen) + err
    check_no_program_error(err)
    assert not at or seen_marks == at, "the run ended before it was interrupted: %s" % err
    return child.returncode, out, err


def edit(root):
    with open(os.path.join(root, "main.py"), "a") as f:
        f.write("message.get_all('x')\n")


# Where the run is when the interrupt comes: (code run or None for the
# launcher, which progress or "under way" line the SIGINT follows, whether
# the database holds an analysis of the project before the edit).
POINTS = {
    "as it starts": (HELD_AS_IT_STARTS, 1, False),
    "first progress line": (DRIVER, 1, False),
    "launcher": (None, 1, False),
    "between idle slices": (HELD_AT % ("tgtk", "run_idle", True), 1, False),
    "in a callback": (INTERRUPT_IN_A_CALLBACK, 0, False),
    "between rounds of a redo": (HELD_AT % ("Redo", "Next", False), 1, True),
    "at the first request": (HELD_AT % ("completion", "Complete", False), 1, False),
}


@pytest.mark.parametrize("point", list(POINTS))
def test_ctrl_c_stops_the_run_and_keeps_the_database(project, tmp_path, flags, point):  # noqa: F811
    code, at, reused = POINTS[point]
    if code is None and flags:
        pytest.skip("the launcher runs its interpreter with -O")
    expected = project
    root = str(tmp_path / "proj")
    os.makedirs(root)
    with open(os.path.join(root, "main.py"), "w") as f:
        f.write(MAIN)
    db = str(tmp_path / "analysis.db")
    log = str(tmp_path / "engine.log")
    args = ["--db", db, root, POSITION]
    if reused:
        drive(flags, *args)
        edit(root)
        expected = answers(drive(flags, "--db", str(tmp_path / "fresh.db"), *args[2:])[0])
    logged = ["--log", log] + args
    command = ([os.path.join(ROOT, "scripts", "run-main.sh"), *logged] if code is None
               else [PYTHON, *flags, "-c", code, *logged])
    status, out, err = interrupted_run(command, at)
    # Nor a traceback of the interrupt in the log, which the layers it
    # passed through reported there.
    if os.path.exists(log):
        with open(log) as f:
            assert "KeyboardInterrupt" not in f.read()
    # What the user sees: one line, and the status of a command SIGINT ended.
    assert (status, out) == (130, ""), (status, out, err)
    assert [line for line in messages(err) if line != "under way"] == [INTERRUPTED], err
    assert "engine diagnostics:" not in err
    # Stopped as it starts, the run has made no database yet.
    made = os.path.exists(db)
    assert made == (point != "as it starts"), point
    if made:
        conn = sqlite3.connect(db)
        assert conn.execute("PRAGMA quick_check").fetchall() == [("ok",)]
        conn.close()
    # The next run completes what the stopped one left; the one after it
    # finds everything done.
    out, err = drive(flags, *args)
    assert ("(reused)" if made else "(new)") in out.splitlines()[0] and messages(err) == []
    assert answers(out) == expected
    out, _ = drive(flags, *args)
    assert SCANS.match(out.splitlines()[1]).groups() == ("0", "0")
    assert answers(out) == expected


# The command line's own run (`python3 -m analysisdriver`), held in Python's
# shutdown once its results are out.
HELD_IN_THE_SHUTDOWN = """
import atexit
import runpy
import sys
import time

def Held():
    print("under way", file=sys.__stderr__, flush=True)
    time.sleep(300)

atexit.register(Held)
runpy.run_module("analysisdriver", run_name="__main__", alter_sys=True)
"""


def test_ctrl_c_once_the_run_is_over(project, tmp_path, flags):  # noqa: F811
    """The results are out and the database closed: the process ends as
    SIGINT ends a command, with the results whole and no report of the
    interrupt from Python's shutdown."""
    root = str(tmp_path / "proj")
    os.makedirs(root)
    with open(os.path.join(root, "main.py"), "w") as f:
        f.write(MAIN)
    db = str(tmp_path / "analysis.db")
    status, out, err = interrupted_run(
        [PYTHON, *flags, "-c", HELD_IN_THE_SHUTDOWN, "--db", db, root, POSITION], 1,
        marks=("under way",))
    assert status == -signal.SIGINT, (status, err)
    assert answers(out) == project
    assert "KeyboardInterrupt" not in err and "Exception ignored" not in err, err
    conn = sqlite3.connect(db)
    assert conn.execute("PRAGMA quick_check").fetchall() == [("ok",)]
    conn.close()
