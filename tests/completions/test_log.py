"""The engine's diagnostics (exceptions it reports, Python logging,
unraisable errors, what it prints): by default to a log beside the
database, with --log FILE to that file, with --log - to standard error;
standard error, where the driver's own warnings and progress stay, gets one
line that says how many lines the log got and where."""
import re

import pytest

from test_database import DRIVER, drive, flags  # noqa: F401
from test_driver import POSITIONS, completions, make_project

# Engine work in an idle callback of the analysis, as a scan would do it.
NOISY = """
import logging
from guiutils import tgtk
from tarvutils import reflect


class Dropped:
    def __del__(self):
        raise ValueError("unraisable note")


def Noise():
    logging.getLogger("tarv.engine").warning("logging note")
    try:
        raise KeyError("reported note")
    except KeyError:
        reflect.ReportCurrentException(suppress_gui=True)
    Dropped()
    return False


tgtk.idle_add(Noise)
""" + DRIVER


@pytest.mark.parametrize("where", ["beside the database", "named", "standard error"])
def test_engine_diagnostics_go_to_the_log(tmp_path, flags, where):
    root = make_project(str(tmp_path / "proj"))
    with open(str(tmp_path / "proj" / "broken.py"), "w") as f:
        f.write("def f(:\n")
    db, named = tmp_path / "a.db", tmp_path / "engine.log"
    log = {"beside the database": tmp_path / "a.db.log", "named": named}.get(where)
    option = {"named": ("--log", named), "standard error": ("--log", "-")}.get(where, ())
    if where == "named":
        named.write_text("an earlier run's line\n")
    args = ("--db", db, "--no-imports") + option
    out, err = drive(flags, *(args + (root,) + tuple(POSITIONS)), code=NOISY)
    notes = ("logging note", "reported note", "unraisable note")
    logged = log.read_text() if log else err
    assert all(note in logged for note in notes), logged
    assert not any(note in out for note in notes)
    summary = re.findall(r"^engine diagnostics: .*$", err, re.M)
    if log:
        assert not any(note in err for note in notes)
        # A named log is appended to; the one beside the database holds this run's.
        kept = ["an earlier run's line\n"] if where == "named" else []
        lines = log.read_text().splitlines(True)
        assert lines[:len(kept)] == kept
        assert summary == ["engine diagnostics: %d lines in %s" % (len(lines) - len(kept), log)]
    else:
        assert summary == [] and not (tmp_path / "a.db.log").exists()
    assert "broken.py:1: syntax error" in err  # the driver's own warning
    assert re.search(r"^analysing: done, \d+ scans of 4 project files", err, re.M)
    assert {"size", "describe"} <= set(completions(out)["main.py:5:3"][2])


def test_a_run_without_diagnostics_makes_no_log(tmp_path):
    root = make_project(str(tmp_path / "proj"))
    out, err = drive((), "--db", tmp_path / "a.db", "--no-imports", root, "main.py:5:3")
    assert not (tmp_path / "a.db.log").exists() and "engine diagnostics" not in err


def test_a_default_log_that_cannot_be_made(tmp_path, flags):
    """Too late to refuse the run when the first diagnostic comes: the run
    answers, and a warning says the diagnostics are dropped."""
    root = make_project(str(tmp_path / "proj"))
    (tmp_path / "a.db.log").mkdir()
    out, err = drive(flags, "--db", tmp_path / "a.db", "--no-imports", root, *POSITIONS,
                     code=NOISY)
    assert re.findall(r"^warning: cannot open the log file .*", err, re.M) == [
        "warning: cannot open the log file %s: Is a directory; the engine's diagnostics are "
        "dropped" % (tmp_path / "a.db.log")]
    assert "engine diagnostics:" not in err and "reported note" not in err + out
    assert {"size", "describe"} <= set(completions(out)["main.py:5:3"][2])


@pytest.mark.parametrize("suffix", ["", "-wal"])
def test_a_log_named_as_the_database_is_refused(tmp_path, suffix):
    root = make_project(str(tmp_path / "proj"))
    db = tmp_path / "a.db"
    drive((), "--db", db, "--no-imports", root)
    before = db.read_bytes()
    out, err = drive((), "--db", db, "--log", str(db) + suffix, root, status=2)
    assert "analysisdriver: the log file %s%s is the database's" % (db, suffix) in err
    assert out == "" and db.read_bytes() == before
