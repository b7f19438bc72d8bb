"""The engine's diagnostics (exceptions it reports, Python logging,
unraisable errors, what it prints): by default to a log beside the
database, with --log FILE to that file, with --log - to standard error;
standard error, where the driver's own warnings and progress stay, gets one
line that says how many lines the log got and where. The default log is no
link and no other user's file; a log that cannot be written costs the
diagnostics, not the run."""
import os
import re

import pytest

from test_database import DRIVER, answers, drive, flags, messages  # noqa: F401
from test_database_accidents import _AnotherUsersFile, listing, tmpfs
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


@pytest.mark.parametrize("made, why", [
    ("os.mkdir({log!r})", "cannot open the log file {log}: Is a directory"),
    ("os.link({mine!r}, {log!r})", "the log file {log} is a hard link (2 names reach it)"),
], ids=["a directory", "a hard link"])
def test_a_default_log_that_cannot_be_made(tmp_path, flags, made, why):
    """Too late to refuse the run when the first diagnostic comes (a
    directory or a hard link to another file made at its name meanwhile):
    the run answers, a warning says the diagnostics are dropped, and the
    other file keeps its text."""
    root = make_project(str(tmp_path / "proj"))
    mine = tmp_path / "mine.txt"
    mine.write_text("my own text\n")
    names = {"log": str(tmp_path / "a.db.log"), "mine": str(mine)}
    made_meanwhile = NOISY.replace("def Noise():", "def Noise():\n    " + made.format(**names),
                                   1).replace("import logging", "import logging, os", 1)
    out, err = drive(flags, "--db", tmp_path / "a.db", "--no-imports", root, *POSITIONS,
                     code=made_meanwhile)
    assert re.findall(r"^warning: .*dropped$", err, re.M) == [
        "warning: %s; the engine's diagnostics are dropped" % why.format(**names)]
    assert "engine diagnostics:" not in err and "reported note" not in err + out
    assert {"size", "describe"} <= set(completions(out)["main.py:5:3"][2])
    assert mine.read_text() == "my own text\n"


@pytest.mark.parametrize("suffix", ["", "-wal", "-journal", ".hardlink"])
def test_a_log_named_as_the_database_is_refused(tmp_path, suffix):
    root = make_project(str(tmp_path / "proj"))
    db = tmp_path / "a.db"
    drive((), "--db", db, "--no-imports", root)
    before = db.read_bytes()
    log = str(db) + suffix
    if suffix == ".hardlink":
        os.link(db, log)  # the database by another name
    out, err = drive((), "--db", db, "--log", log, root, status=2)
    assert "analysisdriver: the log file %s is the database's" % log in err
    assert out == "" and db.read_bytes() == before


def test_the_default_log_is_no_other_file(tmp_path, flags):
    """A link or a hard link (to a file of the user's own or of another
    user's), another user's file or a directory at the default log's name,
    which a run empties, is refused at the start, its target left as it
    was; --log may name a link, which is the user's own choice."""
    root = make_project(str(tmp_path / "proj"))
    here = tmp_path / "here"
    here.mkdir()
    mine = tmp_path / "mine.txt"
    mine.write_text("my own text\n")
    theirs = _AnotherUsersFile(tmp_path)
    with open(theirs, "rb") as f:
        their_bytes = f.read()
    # The way out named is another log, not another database.
    cases = [("link to mine", lambda log: os.symlink(str(mine), log),
              "is a link; give a --log of your own"),
             ("link to theirs", lambda log: os.symlink(theirs, log),
              "is a link; give a --log of your own"),
             ("hard link to mine", lambda log: os.link(str(mine), log),
              "is a hard link (2 names reach it); give a --log of your own"),
             ("a directory", os.mkdir, "is no file")]
    if os.geteuid() == 0:
        cases.append(("theirs", lambda log: (open(log, "w").close(), os.chown(log, 65534, 65534)),
                      "belongs to another user; give a --log of your own"))
    for label, make, message in cases:
        db = here / ("%s.db" % label.replace(" ", "_"))
        make(str(db) + ".log")
        before = listing(str(here))
        out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS, code=NOISY,
                         status=2)
        assert out == "" and len(err.splitlines()) == 1 and message in err, (label, err)
        assert "the log file %s.log" % db in err, (label, err)
        assert listing(str(here)) == before, label
        assert mine.read_text() == "my own text\n", label
        with open(theirs, "rb") as f:
            assert f.read() == their_bytes, label
    link = tmp_path / "link.log"
    os.symlink(str(mine), str(link))
    out, err = drive(flags, "--db", here / "named.db", "--log", link, "--no-imports", root,
                     *POSITIONS, code=NOISY)
    assert "reported note" in mine.read_text() and mine.read_text().startswith("my own text\n")


def _NoisyAnswers(out):
    assert {"size", "describe"} <= set(completions(out)["main.py:5:3"][2])


# NOISY, with a large diagnostic on every idle slice: a log that fills its disk.
FLOOD = NOISY.replace("    Dropped()\n    return False", "    Dropped()\n    print(\"x\" * 65536)\n"
                      "    return True", 1).replace(
    "tgtk.idle_add(Noise)", "import itertools\ncalls = itertools.count()\n"
    "tgtk.idle_add(lambda: Noise() and next(calls) < 40)")


def test_a_log_that_cannot_be_written(tmp_path, flags):
    """/dev/full, a disk that fills during the run (a named log, and the
    default one beside the database): one warning, the answers, exit 0, no
    traceback."""
    root = make_project(str(tmp_path / "proj"))
    warning = re.compile(r"^warning: cannot write the log file (.*) \(No space left on device\); "
                         r"the engine's diagnostics are dropped$")
    out, err = drive(flags, "--db", tmp_path / "a.db", "--log", "/dev/full", "--no-imports",
                     root, *POSITIONS, code=NOISY)
    assert [warning.match(line).group(1) for line in messages(err)
            if not line.startswith("warning: %s" % root)] == ["/dev/full"], err
    assert "engine diagnostics:" not in err
    _NoisyAnswers(out)
    with tmpfs(str(tmp_path / "mnt"), "1m") as mnt:
        for option in (("--log", os.path.join(mnt, "engine.log")), ()):
            db = os.path.join(mnt if not option else str(tmp_path), "flood.db")
            out, err = drive(flags, "--db", db, *option, "--no-imports", root, *POSITIONS,
                             code=FLOOD)
            lines = [line for line in messages(err) if not line.startswith("warning: %s" % root)]
            logged = [warning.match(line) for line in lines]
            assert [m.group(1) for m in logged if m] == [option[1] if option else db + ".log"]
            # The database on the full disk, too, is told once.
            assert len(lines) == (1 if option else 2), lines
            assert "engine diagnostics:" not in err
            _NoisyAnswers(out)
            for name in os.listdir(mnt):
                os.remove(os.path.join(mnt, name))


def test_a_junk_journal_beside_the_database(tmp_path, flags):
    """A file at the name of the rollback journal of a database in WAL mode
    (diagnostics appended there by a slip of an earlier build) is no
    reason to refuse the database: it is reused, and --fresh deletes it."""
    root = make_project(str(tmp_path / "proj"))
    db = tmp_path / "a.db"
    out, _ = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    expected = answers(out)
    journal = tmp_path / "a.db-journal"
    for options, kind in (((), "reused"), (("--fresh",), "new")):
        journal.write_text("engine diagnostics, not a journal\n" * 50)
        out, err = drive(flags, *options, "--db", db, "--no-imports", root, *POSITIONS)
        assert "(%s)" % kind in out.splitlines()[0] and messages(err) == [], (kind, err)
        assert answers(out) == expected and not journal.exists(), kind
