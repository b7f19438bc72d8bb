"""Where imports lead: the project's own code finds DIR first, then the
standard library, then the installed packages, while the library's stubs
and sources resolve inside the library; installed packages found through
the interpreter's site directories and their .pth files; a package opened
as DIR; and the answer that says a base class did not resolve. The factory
and the search path directly, and a table of small projects through the
driver, plain and with -O."""
import os
import re

import pytest

from duvadera.manager import CAnalysisFactory
from tarvbase import location
from tarvtest import assert_exit, run_python
from test_driver import kCompleteLine

from analysisdriver import searchpath


def _write(root, files):
    for rel, text in files.items():
        path = os.path.join(str(root), rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def test_factory_keeps_two_import_worlds(tmp_path):
    _write(tmp_path, {
        "proj/types.py": "x = 1\n", "lib/types.py": "class FunctionType: pass\n",
        "stubs/types.pyi": "class FunctionType: ...\n", "stubs/builtins.pyi": "",
        "proj/copied.py": "def f(a): pass\n", "lib/copied.py": "def f(a): pass\n",
        "stubs/copied.pyi": "def f(a: int) -> None: ...\n",
        "site/pkg/__init__.py": "", "site/pkg/__init__.pyi": "",
        "site/typed-stubs/__init__.pyi": "", "site/typed/__init__.py": "",
        "site/typed/sub.py": "", "site/typed-stubs/sub.pyi": "",
    })
    factory = CAnalysisFactory([str(tmp_path / "proj")],
                               [str(tmp_path / "lib"), str(tmp_path / "stubs")],
                               [str(tmp_path / "site")])

    def loc(rel):
        return location.CreateFromName(str(tmp_path / rel))

    def found(name, importing_dir=None):
        return [l.GetLocalPath()[len(str(tmp_path)) + 1:]
                for l in factory.GetAllLocsForName(name, importing_dir and loc(importing_dir))]

    # The project's imports find the project's module; the library's, and
    # those asked with no importing file, find the library's.
    assert found("types", "proj") == ["proj/types.py"]
    assert found("types", "stubs") == found("types", "lib") == found("types") == [
        "lib/types.py", "stubs/types.pyi"]
    assert factory.FindBuiltinMod().fLocation == loc("stubs/builtins.pyi")
    assert factory._FindPrimaryLocsForNames(["types"], loc("stubs"), False) == [loc("lib/types.py")]
    assert factory._FindPrimaryLocsForNames(["types"], loc("proj"), False) == [loc("proj/types.py")]
    assert factory.GetPrimaryLocation(loc("stubs/types.pyi")) == loc("lib/types.py")
    assert not factory.LocationsForSameModule(loc("proj/types.py"), loc("stubs/types.pyi"))
    # A project's copy of a library source is the project's module, as
    # Python imports it: the library's stub does not describe it.
    assert found("copied", "proj") == ["proj/copied.py"]
    assert factory.GetSecondaryLocations(loc("proj/copied.py")) == []
    # Installed packages: their stubs before their sources, a NAME-stubs
    # package first; its files are NAME's.
    assert found("pkg", "proj") == ["site/pkg/__init__.pyi", "site/pkg/__init__.py"]
    assert found("typed.sub", "proj") == ["site/typed-stubs/sub.pyi", "site/typed/sub.py"]
    assert factory.GetImportNameForLocation(loc("site/typed-stubs/sub.pyi")) == "typed.sub"
    assert factory.IsSitePackagesModule(loc("site/typed/sub.py"))
    assert not factory.IsStdlibModule(loc("site/typed/sub.py"))


def test_factory_files_belong_to_the_innermost_directory(tmp_path):
    """Typeshed's stubs lie inside a site directory; DIR may be '/'."""
    _write(tmp_path, {"site/mypy/typeshed/stdlib/os.pyi": "", "site/mypy/__init__.py": ""})
    stubs = str(tmp_path / "site/mypy/typeshed/stdlib")
    factory = CAnalysisFactory(["/"], [stubs], [str(tmp_path / "site")])
    os_stub = location.CreateFromName(os.path.join(stubs, "os.pyi"))
    assert factory.GetImportNameForLocation(os_stub) == "os"
    assert factory.IsStdlibModule(os_stub) and not factory.IsSitePackagesModule(os_stub)
    assert factory.GetAllLocsForName("os") == [os_stub]


def test_import_root_of_a_package(tmp_path):
    _write(tmp_path, {"outer/__init__.py": "", "outer/inner/__init__.pyi": "",
                      "plain/m.py": ""})
    assert searchpath.ImportRoot(str(tmp_path / "outer" / "inner")) == str(tmp_path)
    assert searchpath.ImportRoot(str(tmp_path / "plain")) == str(tmp_path / "plain")


def test_site_directories_and_their_pth_files(tmp_path):
    site, other = tmp_path / "site", tmp_path / "other"
    _write(tmp_path, {"other/m.py": "", "site/afile": "",
                      "site/a.pth": "# a comment\nimport os; os.environ['X'] = '1'\n"
                                    "../other\nmissing\nafile\nloop\nself\n\n",
                      "site/b.pth": "../other\n"})
    (site / "bad.pth").write_bytes(b"\xff\xfe\n")
    os.mkdir(site / "dir.pth")
    os.symlink("loop", site / "loop")
    os.symlink(".", site / "self")
    dirs = searchpath.SiteDirs([str(site), str(tmp_path / "notasite"), str(site / "afile")],
                               known=[str(site), str(site / "afile")])
    assert dirs == [str(site), str(other)]
    assert "X" not in os.environ


# ---------------------------------------------------------------------------
# The driver

# The user site directory of the driver's runs, a .pth file naming a
# directory beside it, one that is missing and a link to itself.
USER_SITE = "fakesite/lib/python3.11/site-packages/"
PKG_SITE = {
    USER_SITE + "extra.pth": "../../../../more\nmissing\nloop\n",
    USER_SITE + "typedpkg/__init__.py": "def typed():\n    return 'x'\n",
    USER_SITE + "typedpkg-stubs/__init__.pyi": "def typed() -> int: ...\n",
    USER_SITE + "broken/__init__.py": "def (:\n  class\n",
    "more/extramod.py": "def in_extra(): pass\n",
}
# Where each row's cursor stands (no library source holds it).
kCursor = "\u2038"  # ‸


def _LibraryCopy(name, before):
    """The text of a standard-library module with the cursor right after
    the first `before` in it."""
    with open(os.path.join(searchpath.kStdlibSourceDir, name), encoding="utf-8") as f:
        text = f.read()
    at = text.index(before) + len(before)
    return text[:at] + kCursor + text[at:]


GONE = "from mypkg.nothere import Gone\nclass D(Gone):\n    def g(self):\n        self.‸\n"
KNOWN = "class Base:\n    pass\nclass E(Base):\n    def h(self):\n        self.‸\n"

# The projects of the rows: their DIR below the project's root.
PROJECTS = {"flat": "", "package": "mypkg", "nested": "outer/inner"}

# (row id, project, {file: text}, the file with the cursor relative to
# DIR, names that must appear, names that must not, the reason the answer
# must give or None for a complete one). A project's rows share its files.
ROWS = [
    ("project types.py", "flat", {"types.py": "x = 1\n", "m1.py": "import types\ntypes.‸\n"},
     "m1.py", {"x"}, set(), None),
    ("library types", "flat", {"m2.py": "def f(): pass\nf.‸\n"}, "m2.py",
     {"__closure__", "__call__", "__code__"}, {"x"}, None),
    ("library types of a generator", "flat", {"m3.py": "def g():\n    yield 1\ng().gi_code.‸\n"},
     "m3.py", {"co_consts"}, set(), None),
    ("project typing.py", "flat",
     {"typing.py": "x = 1\n",
      "m4.py": "import collections\nA = collections.namedtuple('A', ['x'])\nA(1).‸\n"},
     "m4.py", {"_asdict", "count"}, set(), None),
    ("pytest", "flat", {"m5.py": "import pytest\npytest.‸\n"}, "m5.py",
     {"fixture", "raises", "mark"}, set(), None),
    ("jedi", "flat", {"m6.py": "import jedi\njedi.‸\n"}, "m6.py", {"Script", "Interpreter"},
     set(), None),
    ("stub package first", "flat", {"m7.py": "import typedpkg\ntypedpkg.typed().‸\n"}, "m7.py",
     {"bit_length"}, set(), None),
    ("pth entry", "flat", {"m8.py": "import extramod\nextramod.‸\n"}, "m8.py", {"in_extra"},
     set(), None),
    ("package that does not parse", "flat", {"m9.py": "import broken\nbroken.‸\n"}, "m9.py",
     set(), set(), None),
    ("unresolved base", "flat", {"mypkg/__init__.py": "", "m10.py": GONE}, "m10.py", {"g"},
     set(), "unresolved-base-class"),
    ("resolved bases", "flat", {"m11.py": KNOWN}, "m11.py", {"h"}, set(), None),
    # The library's stubs annotate star parameters by the values they gather.
    ("hinted **kwargs", "flat",
     {"m12.py": "from typing import Any\ndef f(*args: int, **kw: Any):\n    kw.\u2038\n"},
     "m12.py", {"keys", "items"}, set(), None),
    ("hinted *args", "flat",
     {"m13.py": "def f(*args: int, **kw: str):\n    args.\u2038\n"}, "m13.py",
     {"count", "index"}, {"bit_length"}, None),
    # rmtree is a def in the copy; a completion in its body lists its names.
    ("scope of a def in a copy of a library module", "flat",
     {"shutil.py": _LibraryCopy("shutil.py", "_rmtree_safe_fd(f")}, "shutil.py",
     {"fd", "fd_closed"}, set(), None),
    ("package as DIR", "package",
     {"mypkg/__init__.py": "", "mypkg/b.py": "class B:\n    def bee(self): pass\n",
      "mypkg/a.py": "from mypkg.b import B\nB().‸\n"}, "a.py", {"bee"}, set(), None),
    ("nested package as DIR", "nested",
     {"outer/__init__.py": "", "outer/inner/__init__.py": "",
      "outer/inner/b.py": "class B:\n    bee = 1\n",
      "outer/inner/a.py": "from outer.inner.b import B\nB.‸\n"}, "a.py", {"bee"}, set(), None),
]


def cursor(text):
    before = text[:text.index(kCursor)]
    line, col = before.count("\n") + 1, len(before) - before.rfind("\n") - 1
    return text.replace(kCursor, "", 1), line, col


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def driven(request, tmp_path_factory):
    """One driver run per project, all in one process whose user site
    directory is a small one of its own; {row id: (names, reasons)} and
    the output."""
    base = tmp_path_factory.mktemp("worlds")
    _write(base, PKG_SITE)
    os.symlink("loop", base / USER_SITE / "loop")
    script = ["import sys, analysisdriver", "status = 0"]
    order = []
    for project, dir_ in PROJECTS.items():
        root, positions = base / project, []
        for row in ROWS:
            if row[1] != project:
                continue
            for rel, text in row[2].items():
                if kCursor in text:
                    text, line, col = cursor(text)
                    positions.append("%s:%d:%d" % (row[3], line, col))
                    order.append(row[0])
                _write(root, {rel: text})
        script.append("status |= analysisdriver.main(%r)" % (
            ["--db", str(base / (project + ".db")), str(root / dir_)] + positions,))
    script.append("sys.exit(status)")
    flags = [request.param] if request.param else []
    proc = run_python("\n".join(script), *flags, timeout=900,
                      env={"PYTHONUSERBASE": str(base / "fakesite")})
    out, rows = assert_exit(proc), []
    for line in out.splitlines():
        m = kCompleteLine.match(line)
        if m:
            rows.append((set(), set((m.group(5) or "").split(",")) - {""}))
        elif line.startswith("  "):
            rows[-1][0].add(line.split()[0])
    assert len(rows) == len(ROWS), out
    assert "Traceback" not in proc.stderr, proc.stderr
    return dict(zip(order, rows)), out


@pytest.mark.parametrize("row", ROWS, ids=[r[0] for r in ROWS])
def test_driver_offers(driven, row):
    names, reasons = driven[0][row[0]]
    must, must_not, reason = row[4:]
    assert must <= names, sorted(must - names)
    assert not must_not & names, sorted(must_not & names)
    assert (reason in reasons) if reason else not reasons, reasons


def test_driver_counts_its_search_directories(driven):
    """The import root, the standard library and its stubs, the machine's
    site directories, the user site of the run and the directory its .pth
    file names."""
    counts = set(map(int, re.findall(r"Python files, (\d+) search directories", driven[1])))
    assert len(counts) == 1 and counts.pop() >= 5, driven[1]


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["plain", "optimised"])
def test_driver_refuses_the_file_systems_root(tmp_path, flags):
    proc = run_python("import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=["--db", str(tmp_path / "a.db"), "/"], timeout=120)
    assert_exit(proc, 2)
    assert "file system's root" in proc.stderr and "Traceback" not in proc.stderr
