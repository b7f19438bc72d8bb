"""The main job's database and files as bad input: damaged rows, a name
taken by an earlier damaged database, directories it may not write, a full
disk, a lock another connection holds, schema objects of someone else's,
files of other programs at --db (with or without --fresh), file names that
are not UTF-8 and a pipe put in a listed file's place. Each run ends with the right
answers or exit 2 and one message; the project's files are never touched."""
import os
import re
import shutil
import sqlite3
import subprocess

import pytest

from tarvtest import PROGRAM_ERROR_WARNING, assert_exit, check_no_program_error, run_python
from test_driver import POSITIONS, completions, make_project

DRIVER = "import sys, analysisdriver; sys.exit(analysisdriver.main())"


@pytest.fixture(params=["plain", "-O"])
def flags(request):
    return () if request.param == "plain" else ("-O",)


def drive(flags, *args, status=0, code=DRIVER, wrapper=(), timeout=300, env=None, cwd=None,
          program_error=False):
    """(standard output, standard error) of a driver run that must end with
    `status`; only a fault of the program's (status 1) or the engine's
    diagnostics sent to standard error (--log -) print a traceback. A
    warning of a program error fails it unless `program_error`."""
    args = [str(a) for a in args]
    proc = run_python(code, *flags, args=args, timeout=timeout, wrapper=wrapper, env=env,
                      cwd=cwd, program_error=program_error)
    diagnostics = proc.stderr if status == 1 or "--log=-" in args or any(
        a == "--log" and b == "-" for a, b in zip(args, args[1:])) else ""
    assert "Traceback" not in proc.stdout + proc.stderr.replace(diagnostics, ""), proc.stderr
    return assert_exit(proc, status), proc.stderr


def answers(out):
    """{position: (mode, expression, names)}. The words of names bound in the
    typing stubs (a TypeVar's "instance") can differ between two analyses
    that split their work into other slices; the names cannot."""
    return {pos: (mode, expr, frozenset(names))
            for pos, (mode, expr, names) in completions(out).items()}


def messages(err):
    """The driver's warnings: no progress, no count of the engine's diagnostics."""
    return [line for line in err.splitlines()
            if not line.startswith(("analysing:", "engine diagnostics:"))]


def listing(directory):
    return sorted(os.listdir(directory))


def project_state(root):
    """Every file of the project with its content: the driver must leave it as it was."""
    state = {}
    for base, _, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                state[path] = f.read()
    return state


def _WithSql(good, path, *statements):
    """A copy of the database `good` at `path` with `statements` run on it."""
    shutil.copy(good, path)
    conn = sqlite3.connect(path)
    for statement in statements:
        conn.execute(statement)
    conn.commit()
    conn.close()


@pytest.fixture(scope="module")
def analysed(tmp_path_factory):
    """A project, its analysis database (checkpointed into one file) and the
    answers of the run that wrote it."""
    tmp = tmp_path_factory.mktemp("analysed")
    root = make_project(str(tmp / "proj"))
    db = str(tmp / "analysis.db")
    out, _ = drive(("-O",), "--db", db, "--no-imports", root, *POSITIONS)
    conn = sqlite3.connect(db)
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    conn.close()
    return root, db, answers(out)


def _Flipped(conn, column, where):
    """Flips bits through the blobs of the rows: they stay blobs."""
    rows = conn.execute("SELECT rowid, %s FROM records WHERE %s" % (column, where)).fetchall()
    for rowid, value in rows:
        value = bytearray(value)
        for i in range(0, len(value), 5):
            value[i] ^= 0xA5
        conn.execute("UPDATE records SET %s = ? WHERE rowid = ?" % column, (bytes(value), rowid))
    return len(rows)


PROJECT_FILE = "(SELECT id FROM files WHERE url LIKE '%/proj/pkg/shapes.py')"
DAMAGES = [
    ("scans done as a blob", "UPDATE scans_done SET scans_done = CAST(scans_done AS BLOB) "
                             "WHERE file_id = " + PROJECT_FILE),
    ("scope as a blob", "UPDATE records SET for_scope = CAST(for_scope AS BLOB) "
                        "WHERE rowid = (SELECT max(rowid) FROM records)"),
    ("unknown scanned file", "UPDATE records SET scanned_file_id = 9999 WHERE nones & 2 = 0 "
                             "AND rowid = (SELECT max(rowid) FROM records WHERE nones & 2 = 0)"),
    ("data as text", "UPDATE records SET data = 'abc' WHERE file_id = " + PROJECT_FILE),
    ("file time as text", "UPDATE files SET latest_time = 'x' WHERE id = " + PROJECT_FILE),
    ("scope not UTF-8", "UPDATE records SET for_scope = CAST(x'ff' || CAST(for_scope AS BLOB) "
                        "AS TEXT) WHERE rowid = (SELECT max(rowid) FROM records)"),
    ("imports flipped", ("imports", "length(imports) > 0")),
    ("scopes seen flipped", ("scopes_seen", "length(scopes_seen) > 0")),
    ("record data flipped", ("data", "length(data) > 0")),
]


def test_damaged_rows_count_as_a_damaged_database(analysed, tmp_path, flags):
    root, good, expected = analysed
    for label, damage in DAMAGES:
        db = str(tmp_path / ("%s.db" % label.replace(" ", "_")))
        shutil.copy(good, db)
        conn = sqlite3.connect(db)
        changed = (_Flipped(conn, *damage) if isinstance(damage, tuple)
                   else conn.execute(damage).rowcount)
        conn.commit()
        conn.close()
        assert changed > 0, label
        out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
        assert "damaged analysis database" in err and "moved aside to %s.bad" % db in err, label
        assert "(new)" in out.splitlines()[0], label
        assert answers(out) == expected, label
        # The database written afresh is whole: the next run reuses it.
        out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
        assert "(reused)" in out.splitlines()[0] and messages(err) == [], (label, err)
        assert answers(out) == expected, label


def test_moving_aside_keeps_the_newest_copy(analysed, tmp_path, flags):
    """Each database moved aside takes the place of the copy before it (and
    of what that one had beside it): one copy per database, F.bad."""
    root, good, expected = analysed
    db = str(tmp_path / "analysis.db")
    for aside, text in ((db + ".bad", "an older copy"), (db + ".bad-wal", "its log")):
        with open(aside, "w") as f:
            f.write(text)
    _WithSql(good, db, "CREATE INDEX by_scope ON records (for_scope)")
    with open(db, "rb") as f:
        damaged = f.read()
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert messages(err) == ["warning: %s is an analysis database of another format (schema "
                             "objects it did not make (by_scope)); moved aside to %s.bad, "
                             "analysing afresh" % (db, db)]
    assert answers(out) == expected
    with open(db + ".bad", "rb") as f:
        assert f.read() == damaged
    for name in os.listdir(str(tmp_path)):
        with open(str(tmp_path / name), "rb") as f:
            assert b"its log" not in f.read() and b"an older copy" not in f.read(), name


def test_an_unreadable_file_under_the_default_name_is_moved_aside(analysed, tmp_path, flags):
    """Under ~/.cache/tarv/ the name is the driver's: what is there that
    SQLite cannot read is a damaged database of ours."""
    root, _, expected = analysed
    env = {"HOME": str(tmp_path / "home")}
    out, _ = drive(flags, "--no-imports", root, *POSITIONS, env=env)
    cache = tmp_path / "home" / ".cache" / "tarv"
    [name] = os.listdir(str(cache))
    db = str(cache / name)
    with open(db, "wb") as f:
        f.write(b"not a database" * 100)
    out, err = drive(flags, "--no-imports", root, *POSITIONS, env=env)
    assert messages(err) == ["warning: %s is a damaged database (file is not a database); moved "
                             "aside to %s.bad, analysing afresh" % (db, db)]
    assert "(new)" in out.splitlines()[0] and answers(out) == expected
    with open(db + ".bad", "rb") as f:
        assert f.read() == b"not a database" * 100


def _AsAnotherUser():
    """A wrapper that runs the driver as a user who may read everything but
    write only where the permissions let it; none is needed when not root."""
    if os.geteuid() != 0:
        return ()
    if not shutil.which("setpriv"):
        pytest.skip("running as root without setpriv")
    return ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
            "--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search")


def test_a_directory_that_cannot_be_written(analysed, tmp_path, flags):
    root, good, _ = analysed
    locked = tmp_path / "locked"
    locked.mkdir()
    db = str(locked / "analysis.db")
    shutil.copy(good, db)
    locked.chmod(0o555)
    try:
        for path in (db, str(locked / "new.db")):
            out, err = drive(flags, "--db", path, "--no-imports", root, *POSITIONS, status=2,
                             wrapper=_AsAnotherUser())
            assert out == "" and err.splitlines() == [
                "analysisdriver: cannot write the database's directory %s; give a --db in a "
                "directory you can write" % locked]
        assert sorted(os.listdir(str(locked))) == ["analysis.db"]
        with open(db, "rb") as f, open(good, "rb") as g:
            assert f.read() == g.read()
    finally:
        locked.chmod(0o755)


FULL_DISK = """
import sys
import analysisdriver
from duvadera import analysisdb

room = int(sys.argv.pop(1))
opened = analysisdb.CAnalysisDb.__init__

def Small(self, filename):
    opened(self, filename)
    pages = self._fConn.execute("PRAGMA page_count").fetchone()[0]
    self._fConn.execute("PRAGMA max_page_count = %d" % (pages + room))

analysisdb.CAnalysisDb.__init__ = Small
sys.exit(analysisdriver.main())
"""


@pytest.mark.parametrize("room", [0, 12])
def test_a_full_disk_ends_caching_not_the_run(analysed, tmp_path, flags, room):
    root, _, expected = analysed
    db = str(tmp_path / "analysis.db")
    out, err = drive(flags, room, "--db", db, "--no-imports", root, *POSITIONS, code=FULL_DISK)
    assert messages(err) == ["warning: cannot write the database %s (database or disk is full); "
                             "the rest of this run is not cached" % db]
    assert answers(out) == expected
    # What reached the disk is whole transactions: the next run reuses it.
    conn = sqlite3.connect(db)
    assert conn.execute("PRAGMA quick_check").fetchall() == [("ok",)]
    conn.close()
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert "(reused)" in out.splitlines()[0] and messages(err) == []
    assert answers(out) == expected


HELD_OPEN = """
import sqlite3, sys, time
conn = sqlite3.connect(sys.argv[1], isolation_level=None)
conn.execute("PRAGMA journal_mode=WAL")
conn.execute("CREATE TABLE IF NOT EXISTS files (id INTEGER, name TEXT)")
conn.execute("INSERT INTO files VALUES (1, 'theirs')")
print("ready", flush=True)
sys.stdin.read()
conn.execute("INSERT INTO files VALUES (2, 'after')")
print(conn.execute("SELECT count(*) FROM files").fetchone()[0], flush=True)
"""


def test_files_of_other_programs_are_refused_and_left_as_they_are(analysed, tmp_path, flags):
    """Notes, another program's SQLite database that it holds open (a
    table named as ours with other columns, a write-ahead log), and files
    of the analysis tables beside a table or a column the driver never
    made: with or without --fresh, exit 2 with one line, every file beside
    them byte for byte as it was, and the program's connection goes on with
    its own database. --fresh deletes an analysis database; SQLite's own
    tables (ANALYZE's) are no one else's."""
    root, good, expected = analysed
    here = tmp_path / "here"
    here.mkdir()
    with open(str(here / "notes.txt"), "w") as f:
        f.write("my notes\n" * 500)
    _WithSql(good, str(here / "users.db"), "CREATE TABLE users (name TEXT)",
             "INSERT INTO users VALUES ('someone')")
    _WithSql(good, str(here / "later.db"), "ALTER TABLE records ADD COLUMN later INTEGER")
    refused = [("notes.txt", "file is not a database"),
               ("other.db", "columns it never made (files.name)"),
               ("users.db", "tables it never made (users)"),
               ("later.db", "columns it never made (records.later)")]
    other = str(here / "other.db")
    holder = subprocess.Popen(["/usr/bin/python3", "-c", HELD_OPEN, other], text=True,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == "ready\n"
        # Every reader of a database in WAL mode writes to its shared-memory
        # index (-shm), SQLite's own: what it holds is compared.
        state = lambda: {p: b for p, b in project_state(str(here)).items()
                         if not p.endswith("-shm")}
        before = state()
        for name, why in refused:
            for options in ((), ("--fresh",)):
                out, err = drive(flags, *options, "--db", here / name, "--no-imports", root,
                                 status=2)
                assert out == "" and err.splitlines() == [
                    "analysisdriver: %s is no analysis database (%s); left as it is: give "
                    "another --db" % (here / name, why)], (name, options)
                assert state() == before, (name, options)
        out, _ = holder.communicate("", timeout=60)
        assert out == "2\n" and holder.returncode == 0
    finally:
        if holder.poll() is None:
            holder.kill()
    ours = str(tmp_path / "analysis.db")
    _WithSql(good, ours, "ANALYZE")
    out, err = drive(flags, "--db", ours, "--no-imports", root, *POSITIONS)
    assert "(reused)" in out.splitlines()[0] and messages(err) == []
    out, err = drive(flags, "--fresh", "--db", ours, "--no-imports", root, *POSITIONS)
    assert "(new)" in out.splitlines()[0] and answers(out) == expected


def test_names_are_taken_as_they_are(analysed, tmp_path, flags):
    """--db :memory: names a file in the current directory, as any other
    name does, with the log beside it: no database in memory whose log
    lands where no database is."""
    root, _, expected = analysed
    for kind in ("new", "reused"):
        out, err = drive(flags, "--db", ":memory:", "--no-imports", root, *POSITIONS,
                         cwd=str(tmp_path))
        assert "(%s)" % kind in out.splitlines()[0] and answers(out) == expected, kind
    assert listing(str(tmp_path)) == [":memory:"]


def test_fresh_through_a_link_deletes_the_database_it_leads_to(analysed, tmp_path, flags):
    """The link stays and leads to the new database; the old one is gone,
    not left behind a link made a file."""
    root, good, expected = analysed
    db, link = str(tmp_path / "real.db"), str(tmp_path / "link.db")
    shutil.copy(good, db)
    os.symlink(db, link)
    out, err = drive(flags, "--fresh", "--db", link, "--no-imports", root, *POSITIONS)
    assert "(new)" in out.splitlines()[0] and answers(out) == expected and messages(err) == []
    assert os.readlink(link) == db
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert "(reused)" in out.splitlines()[0] and answers(out) == expected


def test_a_damaged_database_through_a_link_is_moved_aside_where_it_is(analysed, tmp_path,
                                                                       flags):
    """What is moved aside is the file the link leads to; the link stays and
    leads to the database made afresh."""
    root, good, expected = analysed
    db, link = str(tmp_path / "real.db"), str(tmp_path / "link.db")
    _WithSql(good, db, "CREATE INDEX by_scope ON records (for_scope)")
    os.symlink(db, link)
    out, err = drive(flags, "--db", link, "--no-imports", root, *POSITIONS)
    assert "moved aside to %s.bad" % db in err and answers(out) == expected
    assert os.readlink(link) == db and os.path.isfile(db + ".bad")
    out, err = drive(flags, "--db", link, "--no-imports", root, *POSITIONS)
    assert "(reused)" in out.splitlines()[0] and messages(err) == []
    assert answers(out) == expected


def test_a_database_named_as_python_source_is_refused(tmp_path, flags):
    """A slip that names a source file for --db: a package's empty
    __init__.py, a new name ending in .py, .pyi or .pyw, a link or a hard
    link to a project file: exit 2 with one line, and no file made or
    changed (an empty __init__.py that became a database broke its import)."""
    root = make_project(str(tmp_path / "proj"))
    os.mkdir(os.path.join(root, "empty"))
    init = os.path.join(root, "empty", "__init__.py")
    open(init, "w").close()
    os.symlink(init, str(tmp_path / "link.db"))
    os.link(init, str(tmp_path / "hard.db"))
    before, beside = project_state(root), listing(str(tmp_path))
    cases = [(init, "has the name of a Python source file"),
             (os.path.join(root, "cache.py"), "has the name of a Python source file"),
             (str(tmp_path / "cache.pyw"), "has the name of a Python source file"),
             (str(tmp_path / "link.db"), "is the project's file %s" % init),
             (str(tmp_path / "hard.db"), "is the project's file %s" % init)]
    for db, message in cases:
        for options in ((), ("--fresh",)):
            out, err = drive(flags, *options, "--db", db, root, "main.py:5:3", status=2)
            assert out == "" and len(err.splitlines()) == 1 and message in err, (db, err)
            assert project_state(root) == before and listing(str(tmp_path)) == beside, db


def test_file_names_that_are_not_utf8(tmp_path, flags):
    """Files named so (one in a package) are left out with a warning, and
    out of the package's names, as the engine keeps names as text; Python
    imports the package and its other modules there all the same. A project
    directory named so is refused with one line."""
    root = make_project(str(tmp_path / "proj"))
    for odd in (b"bad\xffname.py", b"pkg/caf\xe9.py"):
        with open(os.path.join(os.fsencode(root), odd), "wb") as f:
            f.write(b"class Odd:\n    value = 1\n")
    with open(os.path.join(root, "uses.py"), "w") as f:
        f.write("import pkg.shapes\npkg.shapes.\n")
    before = project_state(root)
    db = str(tmp_path / "analysis.db")
    out, err = drive(flags, "--db", db, "--no-imports", root, "main.py:5:3", "main.py:6:4",
                     "uses.py:2:11")
    for odd in ("bad\\xffname.py", "pkg/caf\\xe9.py"):
        assert "warning: %s/%s: its name is not UTF-8; left out" % (root, odd) in err
    assert out.splitlines()[0].startswith("project %s: 4 Python files" % root)
    got = completions(out)
    assert {"size", "describe"} <= set(got["main.py:5:3"][2])
    assert {"Shape", "Square", "shapes"} <= set(got["main.py:6:4"][2])
    assert not [n for n in got["main.py:6:4"][2] if not n.isascii()]
    assert {"Shape", "Square"} <= set(got["uses.py:2:11"][2])
    out, err = drive(flags, "--db", db, root, os.fsdecode(b"bad\xffname.py:1:0"), status=2)
    assert "bad\\xffname.py is left out of the analysis: its name is not UTF-8" in err
    assert project_state(root) == before
    odd_dir = os.fsdecode(os.path.join(os.fsencode(str(tmp_path)), b"Jos\xe9"))
    os.mkdir(odd_dir)
    with open(os.path.join(odd_dir, "u.py"), "w") as f:
        f.write("import os\nos.\n")
    out, err = drive(flags, "--db", db, odd_dir, "u.py:2:3", status=2)
    assert out == "" and err.splitlines() == [
        "analysisdriver: cannot analyse %s/Jos\\xe9: its path is not UTF-8" % tmp_path]


SWAP_FOR_A_PIPE = """
import os
import sys
import analysisdriver
from analysisdriver import project

listed = project.ProjectFiles

def ListThenSwap(project_dir):
    files = listed(project_dir)
    victim = os.path.join(project_dir, "victim.py")
    os.remove(victim)
    os.mkfifo(victim)
    return files

project.ProjectFiles = ListThenSwap
sys.exit(analysisdriver.main())
"""


def test_a_pipe_put_in_a_listed_file_place(tmp_path, flags):
    root = make_project(str(tmp_path / "proj"))
    with open(os.path.join(root, "victim.py"), "w") as f:
        f.write("x = 1\n")
    db = str(tmp_path / "analysis.db")
    try:
        out, err = drive(flags, "--db", db, "--no-imports", root, "main.py:5:3",
                         code=SWAP_FOR_A_PIPE, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the driver waited on the pipe")
    assert "cannot read %s: no regular file" % os.path.join(root, "victim.py") in err
    assert {"size", "describe"} <= set(completions(out)["main.py:5:3"][2])


OS_MODULE = "import os\n\nos.path.x\n"
OS_POSITION = "main.py:3:8"
SCANS = re.compile(r"^analysed \d+ files in [\d.]+ s: (\d+) primary scans, (\d+) secondary scans")


def scans(out):
    m = SCANS.match(out.splitlines()[1])
    return int(m.group(1)) + int(m.group(2))


@pytest.fixture(scope="module")
def analysed_os(tmp_path_factory):
    """A project that imports os, its database with the imports followed
    (typeshed's stubs among them) and the answers of the run that wrote it."""
    tmp = tmp_path_factory.mktemp("analysed_os")
    root = str(tmp / "proj")
    os.makedirs(root)
    with open(os.path.join(root, "main.py"), "w") as f:
        f.write(OS_MODULE)
    db = str(tmp / "analysis.db")
    out, _ = drive(("-O",), "--db", db, root, OS_POSITION)
    conn = sqlite3.connect(db)
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    conn.close()
    return root, db, answers(out)


def test_a_record_that_does_not_decode_is_damage_where_it_is_read(analysed_os, tmp_path,
                                                                   flags):
    """Bytes changed inside a record of typeshed's genericpath.pyi that the
    open-time check does not read: completing os.path. reads it, finds the
    damage, moves the database aside and answers from a fresh analysis."""
    root, good, expected = analysed_os
    db = str(tmp_path / "analysis.db")
    shutil.copy(good, db)
    conn = sqlite3.connect(db)
    rows = conn.execute(
        "SELECT records.rowid, data FROM records JOIN files ON files.id = file_id WHERE "
        "url LIKE '%/genericpath.pyi' AND for_scope = '' AND instr(data, ?) > 0",
        (b":dgetsize|0|",)).fetchall()
    if not rows:
        pytest.skip("no typeshed stubs")
    for rowid, data in rows:
        conn.execute("UPDATE records SET data = ? WHERE rowid = ?",
                     (data.replace(b":dgetsize|0|", b":dgetsize}0|"), rowid))
    conn.commit()
    conn.close()
    out, err = drive(flags, "--db", db, root, OS_POSITION)
    assert [line for line in messages(err) if "syntax error" not in line] == [
        "warning: %s is a damaged analysis database (a record row whose content fails its "
        "check); moved aside to %s.bad, analysing afresh" % (db, db)]
    assert "(new)" in out.splitlines()[0] and answers(out) == expected
    assert expected[OS_POSITION][2] >= {"getsize", "join"}
    out, err = drive(flags, "--db", db, root, OS_POSITION)
    assert "(reused)" in out.splitlines()[0] and answers(out) == expected
    assert "moved aside" not in err


# Rewrites the records of the files whose URL is LIKE sys.argv[2] through
# the database's own operations, each row as Spoilt(row) gives it, as a
# hand-made database or a writer's fault would store them: their check
# values hold. Prints how many rows changed and the database's own words.
REWRITTEN = """
import sqlite3
import struct
import sys
from duvadera import analysisdb
from tarvbase import location

%s

path, like = sys.argv[1:3]
conn = sqlite3.connect(path)
files = conn.execute("SELECT url, latest_time FROM files WHERE url LIKE ? AND latest_time IS NOT "
                     "NULL", (like,)).fetchall()
conn.close()
db = analysisdb.CAnalysisDb(path)
spoilt = 0
for url, bits in files:
    loc, t = location.CreateFromUrl(url), struct.unpack("<d", struct.pack("<q", bits))[0]
    done = db.GetScansDone({loc: t})[loc]
    rows = db.ReadScopeDataRecords(loc, [":p", ":d"], ["*"], t)
    new = [Spoilt(row) for row in rows]
    spoilt += sum(1 for row, changed in zip(rows, new) if row != changed)
    db.SaveDataForFile(loc, new, done, t)
print(spoilt, db.fDamage, db.fWriteError)
db.destroy()
"""
# The def of getsize in the module record of typeshed's genericpath.pyi.
NO_SIGNATURE = REWRITTEN % """
def Spoilt(row):
    if row[1]:
        return row
    return row[:8] + (row[8].replace(b":dgetsize|0|", b":dgetsize}0|"),) + row[9:]
"""


def test_a_record_that_passes_its_checks_but_the_engine_cannot_use(analysed_os, tmp_path,
                                                                    flags):
    """With assertions the completion builder fails on the spoilt def: the
    run is done again in memory, answers as a fresh analysis does, and
    moves the database aside, so that the next run does not fail the same
    way; under -O the engine answers from the record as it is."""
    root, good, expected = analysed_os
    db = str(tmp_path / "analysis.db")
    shutil.copy(good, db)
    out, _ = drive((), db, "%/genericpath.pyi", code=NO_SIGNATURE)
    if out.split()[0] == "0":
        pytest.skip("no typeshed stubs")
    assert out.split()[1:] == ["None", "None"], out
    out, err = drive(flags, "--db", db, root, OS_POSITION, program_error=True)
    warnings = [line for line in messages(err) if line.startswith("warning:")]
    assert answers(out) == expected
    if flags:
        assert "(reused)" in out.splitlines()[0] and warnings == []
        return
    # A program error, named with where it was raised, that every other
    # test's run fails on: no damage.
    assert len(warnings) == 1 and warnings[0].startswith(
        "%s %s holds: AssertionError: No signature in: b':dgetsize}0|"
        % (PROGRAM_ERROR_WARNING, db)), warnings
    assert re.search(r"\(raised at \S+\.py:\d+ in \w+\); moved aside to %s\.bad, answered from "
                     r"an analysis in memory$" % re.escape(db), warnings[0]), warnings
    assert "damage" not in warnings[0]
    with pytest.raises(AssertionError, match="a program error"):
        check_no_program_error(err)
    assert "analysis.db" not in listing(str(tmp_path)) and os.path.exists(db + ".bad")
    with open(db + ".log") as f:
        assert "AssertionError: No signature in" in f.read()


# The full disk above, counting the scans' records handed to the database
# (a file's scans-done text counts as one).
COUNTED = FULL_DISK.replace("sys.exit(", """
import atexit
handed = [0]
saved = analysisdb.CAnalysisDb.SaveDataForFile

def Counted(self, loc, tuple_list, *rest):
    handed[0] += len(tuple_list) + 1
    return saved(self, loc, tuple_list, *rest)

analysisdb.CAnalysisDb.SaveDataForFile = Counted
atexit.register(lambda: print("handed %d" % handed[0], file=sys.stderr))
sys.exit(""", 1)


def test_a_full_disk_with_imports_followed_costs_what_a_working_one_does(analysed_os, tmp_path,
                                                                         flags):
    """Once writes are off the analysis costs what it costs on a working
    disk: nothing is scanned again, and no record handed to the database
    again, because it could not be written."""
    root, _, expected = analysed_os
    cost = {}
    for room in (0, 10 ** 9):
        db = str(tmp_path / ("analysis-%d.db" % room))
        out, err = drive(flags, room, "--db", db, root, OS_POSITION, code=COUNTED)
        assert answers(out) == expected
        lines = [line for line in messages(err) if "syntax error" not in line]
        assert lines[-1].startswith("handed ")
        assert lines[:-1] == ([] if room else [
            "warning: cannot write the database %s (database or disk is full); the rest of "
            "this run is not cached" % db])
        cost[room] = (scans(out), int(lines[-1].split()[1]))
    assert cost[0][0] <= cost[10 ** 9][0] and cost[0][1] <= cost[10 ** 9][1], cost


def test_a_locked_database_is_a_cache_not_a_failure(analysed, tmp_path, flags):
    """Another connection holds the database with BEGIN EXCLUSIVE for the
    whole run: an up-to-date project writes nothing and meets no lock; a
    changed one skips its writes with one warning; both answer and exit 0."""
    root, good, expected = analysed
    db = str(tmp_path / "analysis.db")
    shutil.copy(good, db)
    other = make_project(str(tmp_path / "other"))
    holder = sqlite3.connect(db, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    try:
        out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
        assert "(reused)" in out.splitlines()[0] and messages(err) == []
        assert answers(out) == expected
        out, err = drive(flags, "--db", db, "--no-imports", other, *POSITIONS)
        assert messages(err) == ["warning: cannot write the database %s (database is locked); "
                                 "the rest of this run is not cached" % db]
        assert answers(out) == expected
    finally:
        holder.execute("ROLLBACK")
        holder.close()
    with open(db, "rb") as f, open(good, "rb") as g:
        assert f.read() == g.read()


CHECKS = ["row_check", "seen_check", "classes_check", "imports_check", "data_check"]
EARLIER = [
    ("records without check values", ["ALTER TABLE records DROP COLUMN %s" % c for c in CHECKS]),
    ("check values that miss where a row belongs",
     ["ALTER TABLE records DROP COLUMN %s" % c for c in CHECKS]
     + ["ALTER TABLE records ADD COLUMN checksum BLOB NOT NULL DEFAULT x''",
        "ALTER TABLE scans_done DROP COLUMN record_counts",
        "ALTER TABLE scans_done DROP COLUMN checksum"]),
]


@pytest.mark.parametrize("why, statements", EARLIER, ids=["no-checks", "row-checks"])
def test_a_database_of_an_earlier_format_is_replaced(analysed, tmp_path, flags, why,
                                                     statements):
    """The layouts the driver wrote before (records without check values,
    then check values without the file and time): moved aside once, and
    --fresh deletes such a database as its own."""
    root, good, expected = analysed
    db = str(tmp_path / "analysis.db")
    _WithSql(good, db, *statements)
    shutil.copy(db, db + ".old")
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert messages(err) == ["warning: %s is an analysis database of an earlier format (%s); "
                             "moved aside to %s.bad, analysing afresh" % (db, why, db)]
    assert "(new)" in out.splitlines()[0] and answers(out) == expected
    shutil.copy(db + ".old", db)
    out, err = drive(flags, "--fresh", "--db", db, "--no-imports", root, *POSITIONS)
    assert "(new)" in out.splitlines()[0] and messages(err) == [] and answers(out) == expected


@pytest.mark.parametrize("made, what", [
    ("CREATE TRIGGER refuse BEFORE INSERT ON contents BEGIN SELECT RAISE(ABORT, 'no'); END",
     "of another format (schema objects it did not make (refuse))"),
    ("CREATE VIEW everything AS SELECT * FROM records",
     "of another format (schema objects it did not make (everything))"),
    ("CREATE INDEX by_scope ON records (for_scope)",
     "of another format (schema objects it did not make (by_scope))"),
    ("ALTER TABLE contents DROP COLUMN size",
     "of another format (a layout of contents it does not write)"),
    ("DROP TABLE contents", "of an earlier format (no table contents)"),
    # An earlier build's: without what a file's records read in that file.
    ("DROP TABLE own_reads", "of an earlier format (no table own_reads)"),
], ids=["trigger", "view", "index", "column lost", "table lost", "no own reads"])
def test_what_the_driver_did_not_make_or_lost_is_another_format(analysed, tmp_path, flags,
                                                                made, what):
    """A schema object beside its tables, or its own tables with a column
    or a table fewer: moved aside, not refused (nothing of anyone else's
    is there)."""
    root, good, expected = analysed
    db = str(tmp_path / "analysis.db")
    _WithSql(good, db, made)
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert messages(err) == ["warning: %s is an analysis database %s; moved aside to %s.bad, "
                             "analysing afresh" % (db, what, db)]
    assert "(new)" in out.splitlines()[0] and answers(out) == expected
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert "(reused)" in out.splitlines()[0] and messages(err) == []


# Prints each statement of the run's database connections that is not a
# read, one line each on standard error.
WRITES_TRACED = """
import sys
import analysisdriver
from duvadera import analysisdb

opened = analysisdb.CAnalysisDb.__init__

def Traced(self, *args, **kwargs):
    opened(self, *args, **kwargs)
    self._fConn.set_trace_callback(
        lambda sql: sql.lstrip().upper().startswith(("SELECT", "PRAGMA"))
        or print("statement: " + " ".join(sql.split())[:120], file=sys.stderr))

analysisdb.CAnalysisDb.__init__ = Traced
sys.exit(analysisdriver.main())
"""


@pytest.mark.parametrize("project, options, positions", [
    ("analysed", ["--no-imports"], POSITIONS),
    ("analysed_os", [], [OS_POSITION, "main.py:3:1", "main.py:3:4"]),
], ids=["no-imports", "imports"])
def test_an_up_to_date_project_writes_nothing(project, options, positions, tmp_path, flags,
                                              request):
    """A second run on the database the first one wrote, with requests at
    name, argument and attribute positions, rebuilds on demand what the
    requests need (instance scopes among them) and finds it stored: it
    sends no statement that writes."""
    root, good, _ = request.getfixturevalue(project)
    db = str(tmp_path / "analysis.db")
    shutil.copy(good, db)
    drive(flags, "--db", db, *options, root, *positions)
    conn = sqlite3.connect(db)
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    conn.close()
    out, err = drive(flags, "--db", db, *options, root, *positions, code=WRITES_TRACED)
    assert "(reused)" in out.splitlines()[0]
    assert [line for line in messages(err) if line.startswith("statement: ")] == []
