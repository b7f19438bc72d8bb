"""The main job's database met by accident: names that hold URI or control
characters, --db and --log paths that are no file of the user's, damage
that returns on every attempt, a full disk at the start, locks in both
journal modes, rows moved between files or deleted, records whose check
holds but that the engine cannot read, a fault of the program's own and a
name too long for the file system. Each run answers what a fresh
analysis answers, or exits 2 with one message; nothing but the named files
is touched."""
import contextlib
import os
import shutil
import signal
import sqlite3
import subprocess

import pytest

from tarvtest import PROGRAM_ERROR_WARNING, PYTHON, ROOT, check_no_program_error, python_path
from test_database import analysed, analysed_os, answers, drive, flags, messages  # noqa: F401
from test_database import DRIVER, OS_POSITION, PROJECT_FILE, REWRITTEN, listing
from test_driver import POSITIONS, make_project


def foreign_db(path):
    conn = sqlite3.connect("file:%s" % path.replace("%", "%25").replace("?", "%3f")
                           .replace("#", "%23"), uri=True)
    conn.execute("CREATE TABLE files (id INTEGER, name TEXT)")
    conn.commit()
    conn.close()
    with open(path, "rb") as f:
        return f.read()


HOSTILE_NAMES = ["precious#1.db", "a?mode=ro.db", "100%20.db", "file:x.db", "new\nline.db",
                 "b\u00e4d #?%.db"]


def test_names_with_uri_characters_open_that_file_and_no_other(analysed, tmp_path, flags):
    """--fresh on someone's SQLite file under such a name is refused and
    leaves it as it was; an analysis database under it is used, reused and
    deleted by --fresh, and no other file appears beside it."""
    root, good, expected = analysed
    for name in HOSTILE_NAMES:
        here = tmp_path / ("d%d" % HOSTILE_NAMES.index(name))
        here.mkdir()
        path = str(here / name)
        before = foreign_db(path)
        out, err = drive(flags, "--fresh", "--db", path, "--no-imports", root, status=2)
        assert out == "" and len(err.splitlines()) == 1 and "left as it is" in err, name
        assert open(path, "rb").read() == before and listing(here) == [name], name
        os.remove(path)
        shutil.copy(good, path)
        for options, kind in (((), "reused"), (("--fresh",), "new")):
            out, err = drive(flags, *options, "--db", path, "--no-imports", root, *POSITIONS)
            assert messages(err) == [] and "(%s)" % kind in out.splitlines()[0], (name, err)
            assert answers(out) == expected and listing(here) == [name], name


def _AnotherUsersFile(tmp_path):
    """A file of another user's: one made and given away when root, else
    one of the system's."""
    if os.geteuid() == 0:
        path = str(tmp_path / "theirs.db")
        foreign_db(path)
        os.chown(path, 65534, 65534)
        return path
    return "/etc/passwd"


@contextlib.contextmanager
def tmpfs(directory, size, read_only=False):
    """A tmpfs of `size` mounted on `directory`; skips where none can be."""
    os.makedirs(directory, exist_ok=True)
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs",
                           directory], capture_output=True)
    if made.returncode != 0:
        pytest.skip("no tmpfs can be mounted here (needs root)")
    try:
        yield directory
    finally:
        subprocess.run(["umount", "-l", directory], check=True)


def test_paths_that_are_no_file_of_the_users(analysed, tmp_path, flags):
    """A --db that is a directory, a pipe, a link to another user's file,
    and a --log that cannot be written: exit 2, one message, nothing
    beside them made or changed."""
    root, good, _ = analysed
    here = tmp_path / "here"
    here.mkdir()
    (here / "adir").mkdir()
    os.mkfifo(str(here / "pipe"))
    theirs = _AnotherUsersFile(tmp_path)
    their_bytes = open(theirs, "rb").read()
    os.symlink(theirs, str(here / "link.db"))
    shutil.copy(good, str(here / "ours.db"))
    cases = [
        (["--db", str(here / "adir")], "is no file"),
        (["--db", str(here / "pipe")], "is no file"),
        (["--db", str(here / "link.db")], "belongs to another user"),
        (["--fresh", "--db", str(here / "link.db")], "belongs to another user"),
        (["--db", str(here / "ours.db"), "--log", str(here / "adir")], "cannot open the log"),
        (["--db", str(here / "ours.db"), "--log", str(here / "pipe")], "cannot open the log"),
        (["--db", str(here / "ours.db"), "--log", str(here / "none" / "log")],
         "cannot open the log"),
    ]
    before = listing(here)
    for args, message in cases:
        try:
            out, err = drive(flags, *args, "--no-imports", root, *POSITIONS, status=2,
                             timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail("the driver waited on %s" % args)
        assert out == "" and len(err.splitlines()) == 1 and message in err, (args, err)
        assert listing(here) == before and open(theirs, "rb").read() == their_bytes, args
    with open(str(here / "ours.db"), "rb") as f, open(good, "rb") as g:
        assert f.read() == g.read()


def test_a_database_on_a_read_only_mount(analysed, tmp_path, flags):
    root, good, _ = analysed
    with tmpfs(str(tmp_path / "mnt"), "4m") as mnt:
        shutil.copy(good, os.path.join(mnt, "analysis.db"))
        subprocess.run(["mount", "-o", "remount,ro", mnt], check=True)
        for name in ("analysis.db", "new.db"):
            out, err = drive(flags, "--db", os.path.join(mnt, name), "--no-imports", root,
                             *POSITIONS, status=2)
            assert out == "" and len(err.splitlines()) == 1
            assert "cannot write the database's directory" in err
        assert listing(mnt) == ["analysis.db"]


# Damage met on every read of a database file, whichever the run opens: a
# disk that spoils what it stores. At the end the run lists the database
# files it still holds open.
DAMAGED_DISK = """
import atexit
import os
import sys
import analysisdriver
from duvadera import analysisdb

path = os.path.abspath(sys.argv[sys.argv.index("--db") + 1])
read = analysisdb.CAnalysisDb._Read

def Damaged(self, *args):
    if self.fFilename != ":memory:":
        self.fDamage = "spoilt by the disk"
    return read(self, *args)

def OpenFiles():
    links = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            links.append(os.readlink("/proc/self/fd/" + fd))
        except OSError:
            pass  # the listing's own
    print("open: %d" % sum(1 for l in links if l.startswith(path)), file=sys.stderr)

analysisdb.CAnalysisDb._Read = Damaged
atexit.register(OpenFiles)
sys.exit(analysisdriver.main())
"""


@pytest.mark.parametrize("there", [True, False], ids=["reused", "new"])
def test_damage_on_every_attempt_goes_on_in_memory(analysed, tmp_path, flags, there):
    """A database that was there is moved aside once; damage met again, in
    the one the run made, is not the file's: the run answers from memory
    and says so, and closes every connection."""
    root, good, expected = analysed
    db = str(tmp_path / "analysis.db")
    if there:
        shutil.copy(good, db)
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS, code=DAMAGED_DISK)
    assert answers(out) == expected and "(new)" in out.splitlines()[0]
    in_memory = ("warning: the database %s that this run made met damage (spoilt by the disk); "
                 "analysing again in memory, not cached" % db)
    moved = ("warning: %s is a damaged analysis database (spoilt by the disk); moved aside to "
             "%s.bad, analysing afresh" % (db, db))
    assert messages(err) == ([moved] if there else []) + [in_memory, "open: 0"]
    assert [n for n in listing(str(tmp_path)) if n.startswith("analysis.db")] == (
        ["analysis.db", "analysis.db.bad"] if there else ["analysis.db"])


def test_a_full_disk_at_the_start(analysed, tmp_path, flags):
    """The sound database stays where it is, unchanged, and answers; with
    no database yet the run answers too; one warning each."""
    root, good, expected = analysed
    with tmpfs(str(tmp_path / "mnt"), "4m") as mnt:
        db = os.path.join(mnt, "analysis.db")
        shutil.copy(good, db)
        # Unbuffered: what a full disk refused is not written again, and
        # raises again, at the close.
        with open(os.path.join(mnt, "filler"), "wb", buffering=0) as f:
            with contextlib.suppress(OSError):
                while True:
                    f.write(bytes(65536))
        # A changed project writes, or would.
        other = make_project(str(tmp_path / "other"))
        for path, project in ((db, root), (db, other), (os.path.join(mnt, "new.db"), root)):
            out, err = drive(flags, "--db", path, "--no-imports", project, *POSITIONS)
            assert answers(out) == expected, (path, project)
            lines = messages(err)
            assert len(lines) == 1 and lines[0].startswith(
                "warning: cannot write the database %s (" % path), err
            assert lines[0].endswith("); the rest of this run is not cached")
        with open(db, "rb") as f, open(good, "rb") as g:
            assert f.read() == g.read()
        assert not [n for n in listing(mnt) if ".bad" in n]


@pytest.mark.parametrize("lock", ["IMMEDIATE", "EXCLUSIVE"])
def test_a_locked_rollback_journal_database(analysed, tmp_path, flags, lock):
    """Held by another connection: with a write lock it reads as a WAL
    database does (an up-to-date project writes nothing and is not warned,
    a changed one skips its writes with one warning); with the lock that
    keeps readers out too, the run answers from memory with one warning.
    The file stays as the other connection leaves it."""
    root, good, expected = analysed
    db = str(tmp_path / "analysis.db")
    shutil.copy(good, db)
    conn = sqlite3.connect(db)
    assert conn.execute("PRAGMA journal_mode=DELETE").fetchone() == ("delete",)
    conn.close()
    with open(db, "rb") as f:
        before = f.read()
    other = make_project(str(tmp_path / "other"))
    holder = sqlite3.connect(db, isolation_level=None)
    holder.execute("BEGIN %s" % lock)
    try:
        for project, warned in ((root, lock == "EXCLUSIVE"), (other, True)):
            out, err = drive(flags, "--db", db, "--no-imports", project, *POSITIONS)
            assert answers(out) == expected
            lines = messages(err)
            if lock == "EXCLUSIVE":
                assert lines == ["warning: cannot read the database %s (database is locked); "
                                 "this run is not cached" % db]
            else:
                assert lines == ([] if not warned else [
                    "warning: cannot write the database %s (database is locked); the rest of "
                    "this run is not cached" % db])
                assert "(reused)" in out.splitlines()[0]
    finally:
        holder.execute("ROLLBACK")
        holder.close()
    with open(db, "rb") as f:
        assert f.read() == before


MAIN_FILE = PROJECT_FILE.replace("pkg/shapes.py", "main.py")
MISPLACED = [
    ("a row moved to another file",
     "UPDATE records SET file_id = %s, time = (SELECT time FROM scans_done WHERE file_id = %s) "
     "WHERE rowid = (SELECT max(rowid) FROM records WHERE file_id = %s)"
     % (MAIN_FILE, MAIN_FILE, PROJECT_FILE)),
    ("rows swapped between files of equal times",
     "UPDATE records SET file_id = %s + %s - file_id WHERE file_id IN (%s, %s)"
     % (MAIN_FILE, PROJECT_FILE, MAIN_FILE, PROJECT_FILE)),
    ("a row deleted", "DELETE FROM records WHERE rowid = (SELECT max(rowid) FROM records WHERE "
                      "file_id = %s)" % PROJECT_FILE),
]


def test_rows_moved_or_deleted_are_damage(tmp_path, flags):
    """All files of one time, as after a checkout, so that a row moved to
    another file keeps a time of that file: only where a row belongs, and
    how many a file has, tell."""
    root = make_project(str(tmp_path / "proj"))
    for base, _, names in os.walk(root):
        for name in names:
            os.utime(os.path.join(base, name), (1.5e9, 1.5e9))
    good = str(tmp_path / "good.db")
    out, _ = drive(flags, "--db", good, "--no-imports", root, *POSITIONS)
    expected = answers(out)
    for label, statement in MISPLACED:
        db = str(tmp_path / "analysis.db")
        for name in listing(str(tmp_path)):
            if name.startswith("analysis.db"):
                os.remove(str(tmp_path / name))
        shutil.copy(good, db)
        conn = sqlite3.connect(db)
        assert conn.execute(statement).rowcount > 0, label
        conn.commit()
        conn.close()
        out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
        assert [line.split(" (")[0] for line in messages(err)] == [
            "warning: %s is a damaged analysis database" % db], (label, err)
        assert answers(out) == expected, label


# Every record with one value (the imports, or the record data, the column
# sys.argv[3] names) spoilt as a disk would spoil it, so that no reader
# takes it.
UNREADABLE = REWRITTEN % """
column = int(sys.argv[3])

def Spoilt(row):
    value = bytes(b ^ 0xA5 if i % 5 == 0 else b for i, b in enumerate(row[column]))
    return row[:column] + (value,) + row[column + 1:]
"""


@pytest.mark.parametrize("column", [7, 8], ids=["imports", "data"])
def test_records_the_engine_cannot_read_are_damage(analysed_os, tmp_path, flags, column):
    """Record data the reader refuses is damage, told by the record store;
    imports that are no text, told by the database as it reads them. The
    database is moved aside and the project analysed afresh; the answers
    are a fresh analysis's."""
    root, good, expected = analysed_os
    db = str(tmp_path / "analysis.db")
    shutil.copy(good, db)
    out, _ = drive((), db, "%", column, code=UNREADABLE)
    assert int(out.split()[0]) > 0 and out.split()[1:] == ["None", "None"], out
    out, err = drive(flags, "--db", db, root, OS_POSITION)
    warnings = [line for line in messages(err) if line.startswith("warning:")]
    why = "stored imports that are no UTF-8 text" if column == 7 else "a record that does not read ("
    assert len(warnings) == 1 and warnings[0].startswith(
        "warning: %s is a damaged analysis database (%s" % (db, why)), warnings
    assert answers(out) == expected and os.path.exists(db + ".bad")
    out, err = drive(flags, "--db", db, root, OS_POSITION)
    assert "(reused)" in out.splitlines()[0] and answers(out) == expected
    assert not [line for line in messages(err) if line.startswith("warning:")]


# A fault of the program's own while it answers from a sound database.
FAULTY = """
import sys
import analysisdriver
from analysisdriver import completion

def Faulty(*args):
    raise TypeError("a fault of the program's")

completion.Complete = Faulty
sys.exit(analysisdriver.main())
"""


# A fault of the program's inside a read of the database: every connection's
# SELECT on the records raises it.
FAULTY_READ = """
import sqlite3
import sys
import analysisdriver

class Faulty(sqlite3.Connection):
    def execute(self, sql, *args):
        if sql.lstrip().startswith("SELECT") and " FROM records " in sql:
            raise TypeError("a fault of the program's in a read")
        return super().execute(sql, *args)

connect = sqlite3.connect
sqlite3.connect = lambda *args, **kwargs: connect(*args, factory=Faulty, **kwargs)
sys.exit(analysisdriver.main())
"""


@pytest.mark.parametrize("code", [FAULTY, FAULTY_READ], ids=["outside reads", "in a read"])
def test_a_fault_of_the_program_is_no_damage(analysed, tmp_path, flags, code):
    """Only the database's own checks and SQLite's word that the file is
    damaged move it aside: a fault in a read of the database, or one
    outside its reads that the run done again in memory meets too, is the
    traceback and exit 1, the database left in its place (untouched, where
    the fault kept the run from writing) for the next run to reuse."""
    root, good, expected = analysed
    db = str(tmp_path / "analysis.db")
    shutil.copy(good, db)
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS, status=1, code=code)
    assert "TypeError: a fault of the program's" in err and "moved aside" not in err
    assert "warning:" not in err and out == ""
    # The engine's log may hold what it reported of the fault.
    assert [n for n in listing(str(tmp_path)) if n != "analysis.db.log"] == ["analysis.db"]
    if code is FAULTY:
        with open(db, "rb") as f, open(good, "rb") as g:
            assert f.read() == g.read()
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert "(reused)" in out.splitlines()[0] and messages(err) == []
    assert answers(out) == expected


# A program error in the redo of what an edit reaches: the analysis of a
# run handed a redo raises it.
FAULTY_REDO = """
import sys
import analysisdriver
from analysisdriver import analysis

analyse = analysis.Analyse

def Analyse(ide, locs, imports, redo=None):
    if redo is not None:
        raise TypeError("a fault of the program's in the redo")
    return analyse(ide, locs, imports, redo)

analysis.Analyse = Analyse
sys.exit(analysisdriver.main())
"""


def test_a_program_error_in_the_redo_is_no_damage(tmp_path, flags):
    """After an edit the redo fails: the run done again in memory answers
    as a fresh analysis, and the database is moved aside with a warning
    that calls it a program error, names it and where it was raised, and
    fails any other test's run that prints it."""
    root = make_project(str(tmp_path / "proj"))
    db = str(tmp_path / "analysis.db")
    drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    with open(os.path.join(root, "main.py"), "a") as f:
        f.write("extra = 1\n")
    expected, _ = drive(flags, "--db", tmp_path / "fresh.db", "--no-imports", root, *POSITIONS)
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS, code=FAULTY_REDO,
                     program_error=True)
    assert answers(out) == answers(expected)
    warnings = [line for line in messages(err) if line.startswith("warning:")]
    assert warnings == [
        "%s %s holds: TypeError: a fault of the program's in the redo (raised at <string>:%d in "
        "Analyse); moved aside to %s.bad, answered from an analysis in memory"
        % (PROGRAM_ERROR_WARNING, db, FAULTY_REDO.split("\n").index(
            '        raise TypeError("a fault of the program\'s in the redo")') + 1, db)], err
    with pytest.raises(AssertionError, match="a program error"):
        check_no_program_error(err)
    assert os.path.exists(db + ".bad")
    with open(db + ".log") as f:
        assert "TypeError: a fault of the program's in the redo" in f.read()


# Pauses the analysis once its first records are written, until a line
# comes on standard input: a run that is live on the database, however fast
# the machine is. Just before it lets the database go, it makes the file
# RELEASED.
PAUSED = """
import os
import sys
import analysisdriver
from analysisdriver import database
from duvadera import analysisdb

save, release = analysisdb.CAnalysisDb.SaveDataForFile, database.RunLock.Release
saved = []

def Save(self, *args):
    kept = save(self, *args)
    if not saved:
        saved.append(kept)
        print("paused", file=sys.__stderr__, flush=True)
        sys.stdin.readline()
    return kept

def Release(self):
    open(RELEASED, "w").close()
    release(self)

analysisdb.CAnalysisDb.SaveDataForFile, database.RunLock.Release = Save, Release
sys.exit(analysisdriver.main())
"""
# A run that says so if it starts its analysis while the paused run still
# holds the database.
BEHIND = """
import os
import sys
import analysisdriver
from analysisdriver import analysis

analyse = analysis.Analyse

def Analyse(*args):
    if not os.path.exists(RELEASED):
        print("analysing beside the paused run", file=sys.__stderr__, flush=True)
    return analyse(*args)

analysis.Analyse = Analyse
sys.exit(analysisdriver.main())
"""
# The line of a run that waits for the paused one: its process, and the
# start of its command line.
WAITING = "analysing: waiting for the run of process %d (%s -c RELEASED = "


def _Paused(tmp_path, flags, args, env):
    """The paused run, once it has paused; `RELEASED` names its marker."""
    code = "RELEASED = %r\n" % str(tmp_path / "released")
    first = subprocess.Popen([PYTHON, *flags, "-c", code + PAUSED] + args,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    seen = []
    for line in first.stderr:
        seen.append(line)
        if line == "paused\n":
            break
    return first, seen, code


def _Shown(flags):
    return "%s%s" % (PYTHON, "".join(" " + f for f in flags))


def test_drivers_started_together_answer_as_a_lone_run(analysed, tmp_path, flags):
    """Two windows on one project: runs started on a new database while
    another run's analysis is under way wait until it ends, naming it, and
    start nothing before it lets the database go; then they reuse what it
    wrote; every run answers what a lone run answers."""
    root, _, expected = analysed
    db = str(tmp_path / "analysis.db")
    env = dict(os.environ, PYTHONPATH=python_path())
    args = ["--db", db, "--no-imports", root] + POSITIONS
    first, seen_first, code = _Paused(tmp_path, flags, args, env)
    runs = [first]
    try:
        seen = {first: seen_first}
        for _ in range(2):
            later = subprocess.Popen([PYTHON, *flags, "-c", code + BEHIND] + args,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
            runs.append(later)
            # Its first line on standard error, once it meets the live run.
            seen[later] = [later.stderr.readline()]
        results = []
        for run in runs:
            # Each waits for nothing but the one before it: read in order.
            out, err = run.communicate("\n" if run is first else None, timeout=300)
            results.append((run.returncode, out, "".join(seen[run]) + err))
    finally:
        for run in runs:
            if run.poll() is None:
                run.kill()
                run.wait()
    for n, (status, out, err) in enumerate(results):
        assert status == 0 and "Traceback" not in err, (n, out, err)
        check_no_program_error(err)
        assert answers(out) == expected, n
        assert ("(new)" if n == 0 else "(reused)") in out.splitlines()[0], n
        assert messages(err) == (["paused"] if n == 0 else []), (n, err)
    waiting = WAITING % (first.pid, _Shown(flags))
    assert [err.startswith(waiting) and err.split("\n")[0].endswith(
        ") on the database %s to end" % db) for _, _, err in results] == [False, True, True], (
            waiting, results)


@pytest.mark.parametrize("route", ["python", "launcher"])
def test_ctrl_c_ends_a_run_waiting_behind_a_stopped_one(analysed, tmp_path, flags, route):
    """Behind a run stopped (Ctrl-Z) on the database, a run waits, naming
    it; Ctrl-C ends the waiting run with one line and the status of a
    command SIGINT ended, and the stopped run, let go on, ends as a lone run."""
    root, _, expected = analysed
    db = str(tmp_path / "analysis.db")
    env = dict(os.environ, PYTHONPATH=python_path())
    args = ["--db", db, "--no-imports", root] + POSITIONS
    first, _, _ = _Paused(tmp_path, flags, args, env)
    waiting = None
    try:
        first.send_signal(signal.SIGSTOP)
        if route == "python":
            command = [PYTHON, *flags, "-c", DRIVER]
        else:
            command = ["bash", os.path.join(ROOT, "scripts", "run-main.sh")]
        waiting = subprocess.Popen(command + args, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=env)
        line = waiting.stderr.readline()
        waiting.send_signal(signal.SIGINT)
        out, err = waiting.communicate(timeout=300)
        first.send_signal(signal.SIGCONT)
        first_out, first_err = first.communicate("\n", timeout=300)
    finally:
        for run in (first, waiting):
            if run is not None and run.poll() is None:
                run.send_signal(signal.SIGCONT)
                run.kill()
                run.wait()
    held_by = "the run of process %d (%s -c " % (first.pid, _Shown(flags))
    assert line.startswith("analysing: waiting for " + held_by), line
    assert line.endswith(" on the database %s to end\n" % db), line
    assert (waiting.returncode, out) == (130, ""), (waiting.returncode, out, err)
    assert err.splitlines() == ["analysisdriver: interrupted while waiting for %s"
                                % line[len("analysing: waiting for "):-len(" to end\n")]], err
    assert first.returncode == 0 and answers(first_out) == expected, first_err


def test_a_name_too_long_for_the_file_system(analysed, tmp_path, flags):
    """The files beside the database take longer names than it: the real
    reason, exit 2, and no file made."""
    root, _, _ = analysed
    limit = os.pathconf(str(tmp_path), "PC_NAME_MAX")
    for length in (limit - 12 + 1, limit):
        db = str(tmp_path / ("d" * (length - 3) + ".db"))
        out, err = drive(flags, "--db", db, "--no-imports", root, status=2)
        assert out == "" and len(err.splitlines()) == 1, err
        assert "the database's name is too long for the file system" in err, err
        assert listing(str(tmp_path)) == []
    # In a directory still to be made: refused before it is made.
    db = str(tmp_path / "new" / "sub" / ("d" * (limit - 3) + ".db"))
    out, err = drive(flags, "--db", db, "--no-imports", root, status=2)
    assert "the database's name is too long for the file system" in err, err
    assert listing(str(tmp_path)) == []
    db = str(tmp_path / ("d" * (limit - 12 - 3) + ".db"))
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert "(new)" in out.splitlines()[0]
