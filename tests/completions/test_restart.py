"""A run that reuses the database against the run that made it: changed
content is seen even when the file's time was put back, an unchanged
project is not scanned again, identical fresh runs make the same scans,
and a restart gives the analysis run's answers, over the test project and
over a copy of the standard library's unittest package."""
import ast
import os
import re
import shutil

import pytest

from test_database import DRIVER, answers, drive, flags  # noqa: F401  (a fixture)
from test_driver import POSITIONS, completions, kCompleteLine, make_project


def scans(out):
    m = re.search(r": (\d+) primary scans, (\d+) secondary scans, (\d+) up to date", out)
    return tuple(int(g) for g in m.groups())


def write_project(root, files):
    """A project of {relative path: text}; its directory."""
    os.makedirs(root)
    for rel, text in files.items():
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)
    return root


def marks(out):
    """{position: the reasons its answer is marked incomplete}, but the time
    limit's, which the machine's load decides."""
    found = {}
    for line in out.splitlines():
        m = kCompleteLine.match(line)
        if m:
            found[m.group(1)] = set((m.group(5) or "").split(",")) - {"", "out-of-time"}
    return found


def rewrite_keeping_time(path, text):
    st = os.stat(path)
    with open(path, "w") as f:
        f.write(text)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


SHAPES = os.path.join("pkg", "shapes.py")


@pytest.mark.parametrize("change", ["same size", "other size", "package replaced"])
def test_content_changed_with_the_time_put_back(tmp_path, flags, change):  # noqa: F811
    root = make_project(str(tmp_path / "proj"))
    db = str(tmp_path / "analysis.db")
    out, _ = drive(flags, "--db", db, "--no-imports", root, "main.py:5:3")
    assert "sides" in answers(out)["main.py:5:3"][2]
    path = os.path.join(root, SHAPES)
    text = open(path).read()
    if change == "same size":
        # As long as before: only the content tells.
        rewrite_keeping_time(path, text.replace("sides = 0", "edges = 0"))
        gone, new = "sides", "edges"
    elif change == "other size":
        rewrite_keeping_time(path, text.replace("sides = 0", "sides = 0\n    corners = 4"))
        gone, new = None, "corners"
    else:
        # Other files of the same names, carrying the same times (a restore).
        other = make_project(str(tmp_path / "other"))
        with open(os.path.join(other, SHAPES), "w") as f:
            f.write(text.replace("sides = 0", "faces = 6"))
        for rel in ("pkg/__init__.py", SHAPES):
            st = os.stat(os.path.join(root, rel))
            os.utime(os.path.join(other, rel), ns=(st.st_atime_ns, st.st_mtime_ns))
        shutil.rmtree(os.path.join(root, "pkg"))
        shutil.copytree(os.path.join(other, "pkg"), os.path.join(root, "pkg"))
        gone, new = "sides", "faces"
    out, _ = drive(flags, "--db", db, "--no-imports", root, "main.py:5:3")
    primary, secondary, up_to_date = scans(out)
    # The changed file is scanned again, and so are the derived scans of
    # main.py, which made records for it; main.py's primary records stay.
    assert primary > 0 and secondary > 0 and up_to_date == 2
    names = answers(out)["main.py:5:3"][2]
    assert new in names and (gone is None or gone not in names)
    # Seen once: the next run reuses what this one made.
    again, _ = drive(flags, "--db", db, "--no-imports", root, "main.py:5:3")
    assert scans(again) == (0, 0, 3)
    assert answers(again) == answers(out)


def test_identical_runs_and_an_unchanged_restart(tmp_path, flags):  # noqa: F811
    root = make_project(str(tmp_path / "proj"))
    db = str(tmp_path / "analysis.db")
    first, _ = drive(flags, "--fresh", "--db", db, root, *POSITIONS)
    second, _ = drive(flags, "--fresh", "--db", db, root, *POSITIONS)
    assert scans(first)[0] == scans(second)[0] > 0
    assert answers(first) == answers(second)
    restart, _ = drive(flags, "--db", db, root, *POSITIONS)
    assert scans(restart) == (0, 0, 3)
    # The restart answers from what the run that wrote the database left:
    # words and all.
    assert completions(restart) == completions(second)


LIB = "/usr/lib/python3.11"


def self_positions(root, rel, count):
    """FILE:LINE:COL just after the first "self." of each of the first
    `count` methods of the file that have one."""
    source = open(os.path.join(root, rel)).read()
    lines = source.splitlines()
    found = []
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.FunctionDef) and node.args.args and \
                node.args.args[0].arg == "self":
            for line_no in range(node.lineno, node.end_lineno + 1):
                col = lines[line_no - 1].find("self.")
                if col >= 0 and line_no != node.lineno:
                    found.append("%s:%d:%d" % (rel, line_no, col + 5))
                    break
    return sorted(found, key=lambda p: int(p.split(":")[1]))[:count]


# Package, then the files whose methods' "self." are asked about.
PACKAGES = [
    ("unittest", ("runner.py", "result.py", "suite.py", "main.py")),
    ("email", ("generator.py", "message.py", "feedparser.py")),
]


@pytest.mark.corpus
@pytest.mark.parametrize("package, files", PACKAGES, ids=[p for p, _ in PACKAGES])
def test_a_restart_answers_as_the_analysis_did(tmp_path, flags, package, files):  # noqa: F811
    """self. in methods of a standard-library package, and the names of a
    module: the run that analysed the package and the run that reused its
    database give the same names with the same words. (A record that a
    secondary scan no longer made, its item cut off at a slice's end twice,
    stayed in the database and came back on the restart.)"""
    if not os.path.isdir(os.path.join(LIB, package)):
        pytest.skip("no standard library sources")
    root = str(tmp_path / "corpus")
    shutil.copytree(os.path.join(LIB, package), os.path.join(root, package),
                    ignore=shutil.ignore_patterns("__pycache__", "test"))
    positions = []
    for name in files:
        positions += self_positions(root, "%s/%s" % (package, name), 4)
    positions.append("%s/__init__.py:1:0" % package)
    db = str(tmp_path / "analysis.db")
    analysed, _ = drive(flags, "--db", db, root, *positions)
    restarted, _ = drive(flags, "--db", db, root, *positions)
    assert scans(restarted)[:2] == (0, 0)
    first, second = completions(analysed), completions(restarted)
    assert set(first) == set(positions)
    for pos in positions:
        assert first[pos] == second[pos], pos
    assert marks(analysed) == marks(restarted)


# Cut down from real code (email's utils.py and _header_value_parser.py):
# the run that made the analysis answered unmarked, its restart marked the
# answer. A value the core derived from the records inside a scan (a class's
# details, built where nothing recursed) was still cached when the requests
# ran; a request that builds it meets the limit.
MARKED_ALIKE = {
    "recursive-inference": ({"m.py": """\
import re


def decode(name):
    mo = re.match('x', name)
    name, num = mo.group('name', 'num')
    num = int(num)
"""}, "m.py:7:15"),
    "too-many-terms": ({"m.py": """\
import re

matcher = re.compile(r"[^{}]+".format(re.escape(''.join(ENDS)))).match


class DotAtom(TokenList):
    token_type = 'dot-atom'


def get_atext(value):
    m = matcher(value)
    atext = m.group()
    return atext, value


def get_dot_atom_text(value):
    while value and value[0] not in ENDS:
        token, value = get_atext(value)
    return text, value


def get_dot_atom(value):
    dot_atom = DotAtom()
    if value.startswith('=?'):
        pass
    else:
        token, value = get_dot_atom_text(value)
    return dot_atom, value


def get_local_part(value):
    try:
        token, value = get_dot_atom(value)
    except errors.HeaderParseError:
        try:
            token, value = get_word(value)
        except errors.HeaderParseError:
            if value[0] != '\\\\' and value[0] in PHRASE_ENDS:
                raise
            token = TokenList()
"""}, "m.py:33:24"),
}

# The requests' time budget lifted: the marks compared are the engine's own.
UNTIMED = "from duvadera import inferencecore; inferencecore._DbgDisableTimeChecks(); " + DRIVER


@pytest.mark.parametrize("reason", sorted(MARKED_ALIKE))
def test_the_analysing_run_marks_as_its_restart(tmp_path, flags, reason):  # noqa: F811
    files, position = MARKED_ALIKE[reason]
    root = write_project(str(tmp_path / "proj"), files)
    db = str(tmp_path / "analysis.db")
    analysed, _ = drive(flags, "--db", db, "--no-imports", root, position, code=UNTIMED)
    restarted, _ = drive(flags, "--db", db, "--no-imports", root, position, code=UNTIMED)
    assert scans(restarted)[:2] == (0, 0)
    assert completions(analysed) == completions(restarted)
    assert reason in marks(restarted)[position], "the shape no longer meets the limit"
    assert marks(analysed) == marks(restarted)


# Records of mod.Message's scopes come from sub.py's scans too: the call
# with a string default gives `_charset` its "string" word.
BY_OTHER_FILES = {
    "mod.py": '''\
class Message:
    def __init__(self):
        self._charset = None

    def set_charset(self, charset):
        self._charset = charset
''',
    "sub.py": '''\
from mod import Message


class Text(Message):
    def __init__(self, text, charset="us-ascii"):
        Message.__init__(self)
        self.set_charset(charset)
''',
    "main.py": "from mod import Message\nfrom sub import Text\nMessage()._\nText('x').\n",
}
BY_OTHER_POSITIONS = ["main.py:3:11", "main.py:4:10"]

# Kills the driver (SIGKILL) right after it first writes records of a
# project file.
KILLED_AFTER_A_WRITE = """
import os
import signal
import sys
import analysisdriver
from duvadera import analysisdb

save, root = analysisdb.CAnalysisDb.SaveDataForFile, sys.argv[-1]

def SaveDataForFile(self, loc, *args):
    result = save(self, loc, *args)
    if loc.GetLocalPath().startswith(root + os.sep):
        os.kill(os.getpid(), signal.SIGKILL)
    return result

analysisdb.CAnalysisDb.SaveDataForFile = SaveDataForFile
sys.exit(analysisdriver.main())
"""


def keyed_files(db):
    """The files the database holds a content key of."""
    import sqlite3
    conn = sqlite3.connect(db)
    try:
        return {url for (url,) in conn.execute(
            "SELECT url FROM files WHERE id IN (SELECT file_id FROM contents)")}
    finally:
        conn.close()


@pytest.mark.parametrize("accident", ["touched", "killed"])
def test_a_run_after_an_accident_answers_as_a_fresh_one(tmp_path, flags, accident):  # noqa: F811
    """Only touching a file (its time, not its content) dropped what other
    files' scans had recorded for it; a run killed after it wrote records
    left files that no later run scanned or keyed again."""
    root = write_project(str(tmp_path / "proj"), BY_OTHER_FILES)
    fresh_db = str(tmp_path / "fresh.db")
    fresh, _ = drive(flags, "--db", fresh_db, root, *BY_OTHER_POSITIONS)
    assert completions(fresh)["main.py:3:11"][2]["_charset"] >= {"instance", "string"}
    db = str(tmp_path / "analysis.db")
    if accident == "touched":
        drive(flags, "--db", db, root, *BY_OTHER_POSITIONS)
        st = os.stat(os.path.join(root, "mod.py"))
        os.utime(os.path.join(root, "mod.py"), ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
    else:
        drive(flags, "--db", db, root, status=-9, code=KILLED_AFTER_A_WRITE)
    again, _ = drive(flags, "--db", db, root, *BY_OTHER_POSITIONS)
    assert completions(again) == completions(fresh)
    # Completed: what is keyed is what a fresh analysis keys, and a restart
    # scans nothing.
    assert keyed_files(db) == keyed_files(fresh_db)
    restart, _ = drive(flags, "--db", db, root, *BY_OTHER_POSITIONS)
    assert scans(restart)[:2] == (0, 0) and completions(restart) == completions(fresh)


# Kills the driver (SIGKILL) when the redo of a change is about to run its
# first round's scans (its files cleared and marked), or right after the
# round first writes records.
KILLED_IN_THE_REDO = """
import os
import signal
import sys
import analysisdriver
from analysisdriver import cutoff
from duvadera import analysisdb

where = sys.argv.pop(1)
preload, save = cutoff.Redo.Preload, analysisdb.CAnalysisDb.SaveDataForFile

def Preload(self, cache):
    if where == "before its scans":
        os.kill(os.getpid(), signal.SIGKILL)
    cutoff.Redo.Preload = preload
    analysisdb.CAnalysisDb.SaveDataForFile = SaveDataForFile
    return preload(self, cache)

def SaveDataForFile(self, *args):
    result = save(self, *args)
    os.kill(os.getpid(), signal.SIGKILL)
    return result

cutoff.Redo.Preload = Preload
sys.exit(analysisdriver.main())
"""


@pytest.mark.parametrize("where", ["before its scans", "after a write"])
def test_a_redo_killed_is_finished_by_the_next_run(tmp_path, flags, where):  # noqa: F811
    """The redo marked the files whose derived scans it redoes as of no
    content: a run after it was killed scanned them again whole. Those
    files are as they were, so it redoes only what the redo took away."""
    root = write_project(str(tmp_path / "proj"), BY_OTHER_FILES)
    args = ["--no-imports", root] + BY_OTHER_POSITIONS
    db = str(tmp_path / "analysis.db")
    drive(flags, "--db", db, *args)
    mod = os.path.join(root, "mod.py")
    with open(mod, "a") as f:
        f.write("\n    def get_charset(self):\n        return self._charset\n")
    st = os.stat(mod)
    os.utime(mod, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
    whole = str(tmp_path / "whole.db")
    shutil.copy(db, whole)
    redone, _ = drive(flags, "--db", whole, *args)
    drive(flags, where, "--db", db, *args, status=-9, code=KILLED_IN_THE_REDO)
    again, _ = drive(flags, "--db", db, *args)
    fresh, _ = drive(flags, "--db", str(tmp_path / "fresh.db"), *args)
    assert completions(again) == completions(fresh) == completions(redone)
    assert scans(again) == scans(redone)
    restart, _ = drive(flags, "--db", db, *args)
    assert scans(restart)[:2] == (0, 0)


def test_an_unchanged_copy_of_tokenize_is_not_scanned_again(tmp_path, flags):  # noqa: F811
    """Its derived scan met a definition of another module's scope (a
    specialised generic's method) and was never marked done."""
    source = os.path.join(LIB, "tokenize.py")
    if not os.path.isfile(source):
        pytest.skip("no standard library sources")
    root = str(tmp_path / "proj")
    os.makedirs(root)
    shutil.copy(source, root)
    db = str(tmp_path / "analysis.db")
    drive(flags, "--db", db, root)
    for _ in range(2):
        out, _ = drive(flags, "--db", db, root)
        assert scans(out) == (0, 0, 1)
