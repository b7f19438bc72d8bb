"""The analysis driver (the main job) in fresh interpreters over a small
project: the output it prints, a second run on the same database, a touched
file, and the bad input it must survive or refuse."""
import os
import re
import shutil
import sqlite3
import tempfile
import textwrap

import pytest

from tarvtest import ROOT, assert_exit, check_no_program_error, run_python

PKG_INIT = "from .shapes import *\n"
SHAPES = '''
import math

__all__ = ["Shape", "Square"]

class Shape:
    sides = 0
    def __init__(self, name):
        self.name = name
        self.__secret = 1
    @property
    def area(self) -> float:
        return 0.0
    def describe(self, prefix, *, loud=False, **extra):
        return prefix + self.name

class Square(Shape):
    def __init__(self, size):
        Shape.__init__(self, "square")
        self.size = size

def _private():
    pass
'''
MAIN = '''
from pkg import *
import pkg

sq = Square(2)
sq.describe("x", loud=True)
pkg.Shape
def go(value, other):
    return value
'''
POSITIONS = ["main.py:5:3", "main.py:5:17", "main.py:6:4", "main.py:8:4", "main.py:5:1"]


def make_project(root):
    os.makedirs(os.path.join(root, "pkg"))
    for rel, text in (("pkg/__init__.py", PKG_INIT), ("pkg/shapes.py", SHAPES),
                      ("main.py", MAIN)):
        with open(os.path.join(root, rel), "w") as f:
            f.write(textwrap.dedent(text).lstrip("\n") if rel != "main.py" else text.lstrip("\n"))
    return root


def drive(flags, *args, status=0, untimed=False):
    """The driver's run; `untimed` lifts the requests' time budget, so that
    what they find does not depend on the machine's load."""
    prelude = "from duvadera import inferencecore; inferencecore._DbgDisableTimeChecks(); "
    proc = run_python((prelude if untimed else "")
                      + "import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=[str(a) for a in args], timeout=300)
    return assert_exit(proc, status), proc.stderr


# The expression may hold spaces (inside a string literal).
kCompleteLine = re.compile(r"^complete (\S+) (\w+) (.+) \((\d+) names?, [\d.]+ ms\)(?: incomplete: ([\w,-]+))?$")


def completions(out):
    """{position: (mode, expr, {name: words})} of the output."""
    found, current = {}, None
    for line in out.splitlines():
        m = kCompleteLine.match(line)
        if m:
            current = found[m.group(1)] = (m.group(2), m.group(3), {})
            continue
        if line.startswith("  "):
            name, words = line.split()
            current[2][name] = set(words.split(",")) - {"-"}
    return found


# As the README runs it (assertions on) and as the launcher does (-O).
@pytest.fixture(params=[(), ("-O",)], ids=["asserts", "optimized"])
def flags(request):
    return request.param


@pytest.fixture
def project(tmp_path):
    return make_project(str(tmp_path / "proj")), str(tmp_path / "analysis.db")


def test_two_runs_and_a_touched_file(project, flags):
    root, db = project
    out, err = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    lines = out.splitlines()
    m = re.match(r"^project (.+): 3 Python files, (\d+) search directories, database (.+) \(new\)$",
                 lines[0])
    # The import root, the standard library and its stubs at least.
    assert m and m.group(1, 3) == (root, db) and int(m.group(2)) >= 3, lines[0]
    m = re.match(r"^analysed 3 files in [\d.]+ s: (\d+) primary scans, (\d+) secondary scans, "
                 r"(\d+) up to date in the database, (\d+) idle slices, longest slice \d+ ms$",
                 lines[1])
    assert m and int(m.group(1)) > 0 and m.group(3) == "0", lines[1]
    assert re.search(r"^analysing: done, \d+ scans of 3 project files in [\d.]+ s$", err, re.M)
    got = completions(out)
    mode, expr, names = got["main.py:5:3"]
    assert (mode, expr) == ("attribute", "sq")
    assert {"size", "name", "sides", "area", "describe"} <= set(names)
    assert "__secret" not in names
    assert names["describe"] >= {"method", "inherited", "attrib"}
    assert names["sides"] >= {"attrib", "class", "inherited"}
    assert got["main.py:5:17"][:2] == ("keyword", "sq.describe")
    # "prefix" is filled by the argument before the cursor; the scope's
    # names come beside the parameters.
    names = got["main.py:5:17"][2]
    assert {n for n in names if n.endswith("=")} == {"loud="}
    assert {"sq", "Square", "go"} <= set(names) and names["loud="] == {"argument"}
    mode, expr, names = got["main.py:6:4"]
    assert (mode, expr) == ("attribute", "pkg") and {"Shape", "Square"} <= set(names)
    assert got["main.py:8:4"][0] == "name"
    assert {"value", "other"} <= set(got["main.py:8:4"][2])
    # Plain names filtered by the word before the cursor.
    assert set(got["main.py:5:1"][2]) >= {"sq", "str", "set"}
    assert all(n.startswith("s") for n in got["main.py:5:1"][2])

    again, _ = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    assert again.splitlines()[0].endswith("(reused)")
    assert re.search(r": 0 primary scans, \d+ secondary scans, 3 up to date", again)
    assert completions(again) == got

    with open(os.path.join(root, "main.py"), "a") as f:
        f.write("extra = 1\n")
    os.utime(os.path.join(root, "main.py"), (1e9, 1e9))
    third, _ = drive(flags, "--db", db, "--no-imports", root, *POSITIONS)
    m = re.search(r": (\d+) primary scans, \d+ secondary scans, (\d+) up to date", third)
    # Only main.py is redone: the records its calls made for the package's
    # shapes.py are made again over the stored ones, the package kept.
    assert int(m.group(1)) > 0 and m.group(2) == "2"


@pytest.mark.parametrize("args, message", [
    (["{tmp}/missing"], "not a directory"),
    (["{root}", "main.py"], "not a FILE:LINE:COL"),
    (["{root}", "main.py:5:3\n"], "not a FILE:LINE:COL position: main.py:5:3\\n"),
    (["{root}", "nothere.py:1:0"], "no such file"),
    (["{root}", "../outside.py:1:0"], "no such file"),
    (["{root}", "main.py:99:0"], "no line 99"),
    (["{root}", "main.py:0:0"], "no line 0"),
    (["--bogus", "{root}"], "unknown option"),
    # An option-like word is no directory or position, whatever is there.
    (["-x"], "unknown option -x"),
    (["-", "{root}"], "unknown option -"),
    (["{root}", "-x"], "unknown option -x"),
    # Only ASCII digits are a line or a column: int() takes these too.
    (["{root}", "main.py:\u0665:\u0663"], "not a FILE:LINE:COL position: main.py:\u0665:\u0663"),
    (["{root}", "main.py:5:\uff13"], "not a FILE:LINE:COL position"),
    (["--db", "", "{root}"], "--db needs a file name"),
    (["--db=", "{root}"], "--db needs a file name"),
    (["--log", "", "{root}"], "--log needs a file name"),
    (["{root}", "--log"], "--log needs a file name"),
    (["--db", "/proc/no/such.db", "{root}"], "cannot make the database's directory"),
    (["--db", "{tmp}", "{root}"], "is no file"),
    (["--db", "{tmp}", "--fresh", "{root}"], "is no file"),
])
def test_bad_directory_or_position(project, tmp_path, args, message, flags):
    root, db = project
    open(str(tmp_path / "outside.py"), "w").close()
    args = [a.format(tmp=tmp_path, root=root) for a in args]
    out, err = drive(flags, "--db", db, *args, status=2)
    assert message in err and out == "" and len(err.splitlines()) == 1


def test_bad_files_and_databases(project, tmp_path, flags):
    root, db = project
    with open(os.path.join(root, "broken.py"), "w") as f:
        f.write("def f(:\n    return (\nclass\n")
    # Deeper than the parser's stack: a MemoryError, whose text is empty.
    with open(os.path.join(root, "nested.py"), "w") as f:
        f.write("y = %s1\n" % ("-" * 10000))
    declared = {"latin.py": (b"name = '\xe9t\xe9'\n", "is not UTF-8 text; read with replacements"),
                "unknown.py": (b"# coding: nosuch\nname = 1\n",
                               ": its coding declaration names an encoding Python does not know; "
                               "read as UTF-8"),
                "marked.py": (b"\xef\xbb\xbf# coding: latin-1\nname = 1\n",
                              ": its byte-order mark contradicts its coding declaration; read "
                              "as UTF-8")}
    for rel, (data, _) in declared.items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    os.symlink(os.path.join(root, "gone.py"), os.path.join(root, "dangling.py"))
    os.mkfifo(os.path.join(root, "pipe.py"))
    out, err = drive(flags, "--db", db, "--no-imports", root, "main.py:5:300", "latin.py:1:2",
                     "unknown.py:2:2", "marked.py:2:2")
    assert "broken.py:1: syntax error" in err
    assert "nested.py: cannot be parsed: MemoryError\n" in err
    # Once each, though a position reads the file too.
    for rel, (_, why) in declared.items():
        warned = [line for line in err.splitlines() if line.startswith("warning: %s/%s"
                                                                         % (root, rel))]
        assert warned == ["warning: %s/%s%s%s" % (root, rel, "" if why[0] == ":" else " ", why)]
    assert "cannot read %s" % os.path.join(root, "dangling.py") in err
    assert "pipe.py is no regular file" in err
    assert "past the end of line 5" in err
    assert out.splitlines()[0].startswith("project %s: 9 Python files" % root)
    got = completions(out)
    assert got["main.py:5:300"][0] == "name"
    assert "name" in got["unknown.py:2:2"][2] and "name" in got["marked.py:2:2"][2]

    # Files of other programs at --db are refused and left as they are.
    foreign = str(tmp_path / "foreign.db")
    conn = sqlite3.connect(foreign)
    conn.execute("CREATE TABLE files (id INTEGER, name TEXT)")
    conn.commit()
    conn.close()
    other = str(tmp_path / "other.db")
    with open(other, "wb") as f:
        f.write(b"this is not a database" * 100)
    for path in (foreign, other):
        with open(path, "rb") as f:
            before = f.read()
        out, err = drive(flags, "--db", path, "--no-imports", root, status=2)
        assert "is no analysis database" in err and "left as it is" in err
        with open(path, "rb") as f:
            assert f.read() == before and not os.path.exists(path + ".bad")


def test_a_directory_that_cannot_be_read(flags):
    """Its files are left out with a warning, not as if there were none."""
    wrapper = ()
    if os.geteuid() == 0:
        # Root reads every directory: the run is another user's, without
        # root's capabilities, in a place that user may reach.
        if not shutil.which("setpriv"):
            pytest.skip("running as root without setpriv")
        wrapper = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    base = tempfile.mkdtemp()
    shut = os.path.join(base, "proj", "shut")
    try:
        os.chmod(base, 0o755)
        os.makedirs(shut)
        with open(os.path.join(base, "proj", "app.py"), "w") as f:
            f.write("import shut.mod\n")
        with open(os.path.join(shut, "mod.py"), "w") as f:
            f.write("x = 1\n")
        os.mkdir(os.path.join(base, "db"), 0o777)
        os.chmod(os.path.join(base, "db"), 0o777)
        os.chmod(shut, 0)
        proc = run_python("import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                          args=["--db", os.path.join(base, "db", "a.db"), "--no-imports",
                                os.path.join(base, "proj"), "app.py:1:0"],
                          wrapper=wrapper, timeout=300)
        out = assert_exit(proc, 0)
        assert ("warning: cannot read the directory %s: Permission denied; its files are left "
                "out" % shut) in proc.stderr.splitlines(), proc.stderr
        assert out.startswith("project %s: 1 Python files" % os.path.join(base, "proj")), out
    finally:
        if os.path.isdir(shut):
            os.chmod(shut, 0o755)
        shutil.rmtree(base)


def test_main_script_runs_the_sample_through_the_launcher(tmp_path):
    import subprocess
    proc = subprocess.run(["bash", os.path.join(ROOT, "scripts", "run-main.sh"), "--db",
                           str(tmp_path / "sample.db"), "--no-imports"],
                          capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    check_no_program_error(proc.stderr)
    out = assert_exit(proc)
    assert "analysisdriver_sample: 4 Python files" in out.splitlines()[0]
    got = completions(out)
    assert {"Circle", "Shape", "ORIGIN", "distance"} <= set(got["app.py:25:16"][2])
    assert {n for n in got["app.py:28:31"][2] if n.endswith("=")} == {"verbose="}


def test_a_request_before_any_analysis_scans_at_once(project, flags):
    """No idle scans ran: the request's own scans (the cache manager opens
    the files' analysis objects; the scheduler builds instance scopes through
    the manager's core) give the names."""
    root, db = project
    out = assert_exit(run_python("""
        import sys
        from analysisdriver import analysis, completion, database, project
        from duvadera import inferencecore
        # The request's scans must not race the default time budget on a
        # loaded machine (they ran out of time now and then).
        inferencecore._DbgDisableTimeChecks()
        root, db = sys.argv[1:3]
        db, _ = database.OpenDb(db, True)
        ide = analysis.Ide(root, db)
        rel, path, line, col, src = project.ParsePosition(root, "main.py:5:3")
        mode, expr, names, ms, reasons = completion.Complete(ide, src, line, col)
        print(mode, expr, sorted(names), sorted(reasons))
        """, *flags, args=[root, db], timeout=300))
    mode, expr, rest = out.split(" ", 2)
    assert (mode, expr) == ("attribute", "sq")
    for name in ("size", "name", "describe", "sides"):
        assert repr(name) in rest
