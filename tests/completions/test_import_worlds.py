"""Where imports lead: the project's own code finds DIR first, then the
standard library, then the installed packages, while the library's stubs
and sources resolve inside the library; modules the interpreter builds in,
freezes or imports while it starts, whatever the project holds; a dotted
name through a project package that lacks the next level; directory
listings that fail; namespace packages split over
directories; installed packages found through the interpreter's site
directories and their .pth files; a package opened as DIR; and the answer
that says a base class did not resolve. The factory and the search path
directly, and a table of small projects through the driver, plain and
with -O."""
import _imp
import errno
import os
import re
import sys

import pytest

from duvadera.manager import CAnalysisFactory
from tarvbase import location
from tarvtest import PYTHON, assert_exit, driver_answers, run_python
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


def test_factory_modules_python_builds_in_or_freezes(tmp_path):
    """The built-in and frozen importers come before the path: a project
    file of such a name is never imported, a package's frozen submodule
    neither; other library names are the project's to shadow."""
    _write(tmp_path, {"proj/sys.py": "", "proj/os.py": "", "proj/types.py": "",
                      "proj/importlib/__init__.py": "", "proj/importlib/util.py": "",
                      "stubs/sys/__init__.pyi": "", "stubs/os/__init__.pyi": "",
                      "stubs/os/path.pyi": "", "stubs/types.pyi": "",
                      "stubs/importlib/__init__.pyi": "", "stubs/importlib/util.pyi": ""})
    factory = CAnalysisFactory([str(tmp_path / "proj")], [str(tmp_path / "stubs")], [],
                               before_path=searchpath.IsBuiltinOrFrozen)
    proj = location.CreateFromName(str(tmp_path / "proj"))

    def found(name):
        return [l.GetLocalPath()[len(str(tmp_path)) + 1:]
                for l in factory.GetAllLocsForName(name, proj)]

    assert found("sys") == ["stubs/sys/__init__.pyi"]
    assert found("os") == ["stubs/os/__init__.pyi"]
    assert found("os.path") == ["stubs/os/path.pyi"]
    assert found("importlib.util") == ["stubs/importlib/util.pyi"]
    assert found("importlib") == ["proj/importlib/__init__.py"]
    assert found("types") == ["proj/types.py"]
    # The project's own file is still a module of its own.
    own = location.CreateFromName(str(tmp_path / "proj/sys.py"))
    assert factory.GetPrimaryLocation(own) == own
    # What the interpreter reports, not a list of names.
    assert all(map(searchpath.IsBuiltinOrFrozen, sys.builtin_module_names))
    assert all(map(searchpath.IsBuiltinOrFrozen, ("os", "os.path", "codecs", "io", "stat")))
    assert not any(map(searchpath.IsBuiltinOrFrozen, ("types", "typing", "enum", "json")))


def test_factory_finds_each_level_on_the_last_ones_path(tmp_path):
    """A dotted name is found level by level: a project package without the
    next level ends the search, however the library continues; a namespace
    level goes on in all its portions."""
    _write(tmp_path, {"proj/xml/__init__.py": "", "lib/xml/__init__.py": "",
                      "lib/xml/etree/__init__.py": "", "lib/xml/etree/ElementTree.py": "",
                      "proj/nsp/own.py": "", "lib/nsp/sub/__init__.py": "",
                      "lib/nsp/sub/m.py": ""})
    factory = CAnalysisFactory([str(tmp_path / "proj")], [str(tmp_path / "lib")],
                               keep_answers=True)

    def found(name, importing_dir):
        return [l.GetLocalPath()[len(str(tmp_path)) + 1:]
                for l in factory.GetAllLocsForName(
                    name, location.CreateFromName(str(tmp_path / importing_dir)))]

    assert found("xml", "proj") == ["proj/xml/__init__.py"]
    assert found("xml.etree", "proj") == found("xml.etree.ElementTree", "proj") == []
    assert found("xml.etree.ElementTree", "lib") == ["lib/xml/etree/ElementTree.py"]
    assert found("nsp.sub.m", "proj") == ["lib/nsp/sub/m.py"]
    assert found("nothere.sub", "proj") == []


@pytest.mark.parametrize("error, kept_empty", [
    (OSError(errno.EMFILE, "Too many open files"), False),
    (OSError(errno.EIO, "Input/output error"), False),
    (FileNotFoundError(errno.ENOENT, "No such file or directory"), True),
])
def test_factory_keeps_a_failed_listing_only_when_the_directory_is_not_there(
        tmp_path, monkeypatch, error, kept_empty):
    """With keep_answers a listing that fails for a passing reason is no
    answer: the modules are found as each path is asked, and the listing is
    tried again; a directory that is not there is kept as empty."""
    _write(tmp_path, {"proj/a.py": "", "proj/c.py": ""})
    proj = str(tmp_path / "proj")
    factory = CAnalysisFactory([proj], [], keep_answers=True)
    real = os.scandir
    failing = [proj]

    def scandir(d):
        if d in failing:
            failing.remove(d)
            raise error
        return real(d)

    monkeypatch.setattr(os, "scandir", scandir)
    where = location.CreateFromName(proj)
    a = [l.GetLocalPath() for l in factory.GetAllLocsForName("a", where)]
    c = [l.GetLocalPath() for l in factory.GetAllLocsForName("c", where)]
    if kept_empty:
        assert a == c == []
    else:
        assert a == [os.path.join(proj, "a.py")] and c == [os.path.join(proj, "c.py")]


def test_factory_joins_namespace_portions(tmp_path):
    """A namespace package's portions in several directories make one
    package, in its names and in the imports relative to it; a regular
    package of its name anywhere comes first, with its submodules only."""
    _write(tmp_path, {"proj/ns/a.py": "", "site/ns/b.py": "", "more/ns/sub/c.py": "",
                      "proj/reg/a.py": "", "site/reg/__init__.py": "", "site/reg/r.py": ""})
    factory = CAnalysisFactory([str(tmp_path / "proj")], [],
                               [str(tmp_path / "site"), str(tmp_path / "more")])

    def loc(rel):
        return location.CreateFromName(str(tmp_path / rel))

    def found(name, importing_dir="proj"):
        return [l.GetLocalPath()[len(str(tmp_path)) + 1:]
                for l in factory.GetAllLocsForName(name, loc(importing_dir))]

    assert found("ns") == ["proj/ns/__init__.py", "site/ns/__init__.py", "more/ns/__init__.py"]
    assert found("ns.b") == ["site/ns/b.py"] and found("ns.sub.c") == ["more/ns/sub/c.py"]
    assert factory.ListAllModuleNamesInDir(loc("proj/ns")) == ({"a", "b"}, ["sub"])
    assert found(".b", "proj/ns") == ["site/ns/b.py"]
    assert found(".sub.c", "proj/ns") == ["more/ns/sub/c.py"]
    # The library's portions join too, but never reach the project's.
    for portion in ("site/ns", "more/ns"):
        assert factory.ListAllModuleNamesInDir(loc(portion)) == ({"b"}, ["sub"])
        assert found(".b", portion) == ["site/ns/b.py"] and found(".a", portion) == []
    assert found("reg") == ["site/reg/__init__.py"]
    assert found("reg.a") == [] and found("reg.r") == ["site/reg/r.py"]
    assert factory.ListAllModuleNamesInDir(loc("site/reg")) == ({"__init__", "r"}, [])
    assert factory.ListAllModuleNamesInDir(loc("proj/reg")) == ({"a"}, [])


def test_factory_keeps_answers_until_told(tmp_path):
    """With keep_answers a run takes the disk as it first found it, until
    import resolution is said to have changed or the directories change;
    without it each question reads the disk."""
    _write(tmp_path, {"proj/a.py": "", "lib/x.py": ""})
    kept = CAnalysisFactory([str(tmp_path / "proj")], [str(tmp_path / "lib")],
                            keep_answers=True)
    live = CAnalysisFactory([str(tmp_path / "proj")], [str(tmp_path / "lib")])
    proj = location.CreateFromName(str(tmp_path / "proj"))

    def found(factory, name):
        return [l.GetLocalPath()[len(str(tmp_path)) + 1:]
                for l in factory.GetAllLocsForName(name, proj)]

    for factory in (kept, live):
        assert found(factory, "b") == [] and found(factory, "x") == ["lib/x.py"]
    _write(tmp_path, {"proj/b.py": "", "proj/x.py": ""})
    assert found(kept, "b") == [] and found(kept, "x") == ["lib/x.py"]
    assert found(live, "b") == ["proj/b.py"] and found(live, "x") == ["proj/x.py"]
    kept.NotifyImportResolutionChanged()
    assert found(kept, "b") == ["proj/b.py"] and found(kept, "x") == ["proj/x.py"]
    _write(tmp_path, {"other/b.py": ""})
    kept.SetSearchDirs([str(tmp_path / "other")])
    assert found(kept, "b") == ["other/b.py"]
    # An answer is a list of the caller's own.
    found_list = kept.GetAllLocsForName("b", proj)
    found_list.clear()
    assert found(kept, "b") == ["other/b.py"]


def test_import_roots_of_a_package(tmp_path):
    """DIR first, as for a script in DIR; above its topmost package too."""
    _write(tmp_path, {"outer/__init__.py": "", "outer/inner/__init__.pyi": "",
                      "plain/m.py": ""})
    inner = str(tmp_path / "outer" / "inner")
    assert searchpath.ImportRoots(inner) == [inner, str(tmp_path)]
    assert searchpath.ImportRoots(str(tmp_path / "plain")) == [str(tmp_path / "plain")]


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
    # Run by the interpreter's start, never by the driver: the module it
    # imports is the site's, whatever the project holds.
    USER_SITE + "started.pth": "import startmod\n",
    USER_SITE + "startmod.py": "in_site = 1\n",
    USER_SITE + "typedpkg/__init__.py": "def typed():\n    return 'x'\n",
    USER_SITE + "typedpkg-stubs/__init__.pyi": "def typed() -> int: ...\n",
    USER_SITE + "broken/__init__.py": "def (:\n  class\n",
    "more/extramod.py": "def in_extra(): pass\n",
    # A package whose stub lies beside its source (Debian's attrs).
    USER_SITE + "stubbed/__init__.py": "from ._impl import fields, Factory\nfrom . import sub\n"
                                       "x = 1\nsource_only = 2\n",
    USER_SITE + "stubbed/__init__.pyi": "from . import sub as sub\n"
                                        "def fields(cls: type) -> list: ...\n"
                                        "class Factory:\n    takes_self: bool\nx: int\n",
    USER_SITE + "stubbed/_impl.py": "def fields(cls):\n    return []\n"
                                    "class Factory:\n    takes_self = False\n",
    USER_SITE + "stubbed/sub.py": "",
    USER_SITE + "stubbed/mod.py": "def run(n):\n    return n\nsource_only = 1\n",
    USER_SITE + "stubbed/mod.pyi": "def run(n: int) -> int: ...\n",
    # Namespace packages: over the project and the user site, over the
    # user site and the directory its .pth file names; a regular package
    # there comes before the project's portion.
    USER_SITE + "ns/b.py": "in_b = 1\n",
    USER_SITE + "nsx/p1.py": "in_p1 = 1\n",
    "more/nsx/p2.py": "in_p2 = 1\n",
    USER_SITE + "regns/__init__.py": "in_regular = 1\n",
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


def _Chain(n):
    """Classes C0 to C(n-1), each deriving from the one before, and the
    cursor after the last one's name."""
    return "".join(["class C0:\n    a0 = 0\n"] + ["class C%d(C%d):\n    a%d = 0\n" % (i, i - 1, i)
                                                 for i in range(1, n)] + ["C%d.‸\n" % (n - 1)])


GONE = "from mypkg.nothere import Gone\nclass D(Gone):\n    def g(self):\n        self.‸\n"
KNOWN = "class Base:\n    pass\nclass E(Base):\n    def h(self):\n        self.‸\n"

# The projects of the rows: their DIR below the project's root.
PROJECTS = {"flat": "", "package": "mypkg", "nested": "outer/inner", "shadows": ""}
# Modules the interpreter builds in or freezes, each with a name only the
# library's module has; a project module of their name is never imported.
BUILTIN_OR_FROZEN = {"sys": "getrecursionlimit", "os": "getcwd", "time": "monotonic",
                     "codecs": "lookup", "posixpath": "normpath", "math": "sqrt"}
# Modules the interpreter imports while it starts, before DIR joins the path,
# each with a name only the library's has: every start imports the first
# two; the last, a .pth file of setuptools' (on this interpreter's site
# path when this process, started the same way, holds it).
AT_START = {"encodings": "search_function", "encodings.aliases": "aliases"}
if "_distutils_hack" in sys.modules:
    AT_START["_distutils_hack"] = "add_shim"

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
    # io.py derives its classes from _io's, which no file declares: the stub
    # declares the classes whole.
    ("file of open", "flat", {"m30.py": "fh = open('x')\nfh.‸\n"}, "m30.py",
     {"read", "write", "buffer", "encoding", "readlines"}, set(), None),
    ("file of open in a with", "flat", {"m31.py": "with open('x') as fh:\n    fh.‸\n"},
     "m31.py", {"read", "write", "buffer", "encoding", "readlines"}, set(), None),
    # A chain of classes within the depth limit answers every level; one
    # deeper is cut at the limit, and says so (not that a base is unresolved).
    ("hierarchy within the depth limit", "flat", {"m21.py": _Chain(300)}, "m21.py",
     {"a0", "a299"}, set(), None),
    ("hierarchy deeper than the limit", "flat", {"m22.py": _Chain(450)}, "m22.py",
     {"a449", "a100"}, {"a0"}, "hierarchy-too-deep"),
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
    # A package as DIR finds its own modules first, as a script in DIR does.
    ("package as DIR: its module", "package",
     {"mypkg/helper.py": "def foo(): pass\n", "mypkg/c.py": "import helper\nhelper.‸\n"},
     "c.py", {"foo"}, set(), None),
    ("package as DIR: its package", "package",
     {"mypkg/import_tree/__init__.py": "", "mypkg/import_tree/mod1.py": "foo = 1\n",
      "mypkg/d.py": "import import_tree.mod1\nimport_tree.‸\n"}, "d.py", {"mod1"}, set(), None),
    ("package as DIR: its package's module", "package",
     {"mypkg/e.py": "import import_tree.mod1\nimport_tree.mod1.‸\n"}, "e.py", {"foo"}, set(),
     None),
    ("package as DIR: by the package's name", "package",
     {"mypkg/f.py": "import mypkg.helper\nmypkg.helper.‸\n"}, "f.py", {"foo"}, set(), None),
    # Python loads such a module from its source: it has what a module of
    # Python code has.
    ("stub beside an installed source", "flat",
     {"m14.py": "import stubbed\nstubbed.‸\n"}, "m14.py",
     {"fields", "Factory", "sub", "x", "source_only", "__file__", "__builtins__"}, set(), None),
    ("stub beside an installed module's source", "flat",
     {"m23.py": "import stubbed.mod\nstubbed.mod.‸\n"}, "m23.py",
     {"run", "__file__", "__builtins__", "__name__"}, set(), None),
    ("stub package beside an installed source", "flat",
     {"m24.py": "import typedpkg\ntypedpkg.‸\n"}, "m24.py",
     {"typed", "__file__", "__builtins__"}, set(), None),
    ("namespace over the project and a site", "flat",
     {"ns/a.py": "in_a = 1\n", "m15.py": "import ns\nns.‸\n"}, "m15.py", {"a", "b"}, set(),
     None),
    ("namespace module in a site", "flat",
     {"m16.py": "from ns import b\nb.‸\n"}, "m16.py", {"in_b"}, set(), None),
    ("namespace module in the project", "flat",
     {"m17.py": "import ns.a\nns.a.‸\n"}, "m17.py", {"in_a"}, set(), None),
    ("namespace over a site and its .pth entry", "flat",
     {"m18.py": "from nsx import p2\np2.‸\n"}, "m18.py", {"in_p2"}, set(), None),
    ("regular package before a namespace portion", "flat",
     {"regns/local.py": "", "m19.py": "import regns\nregns.‸\n"}, "m19.py", {"in_regular"},
     {"local"}, None),
    # Python imports the package, never the module file beside it.
    ("package beside a module of its name", "flat",
     {"lit/__init__.py": "in_pkg = 1\n", "lit/main.py": "def main(): pass\n",
      "lit.py": "in_module = 1\n", "m20.py": "import lit.main\nlit.‸\n"}, "m20.py",
     {"in_pkg", "main"}, {"in_module"}, None),
    ("project types.py beside modules Python builds in", "shadows",
     {"types.py": "proj_x = 1\n", "t.py": "import types\ntypes.‸\n"}, "t.py", {"proj_x"},
     set(), None),
] + [
    ("project %s.py" % name, "shadows",
     {name + ".py": "proj_x = 1\n", "u_%s.py" % name: "import %s\n%s.‸\n" % (name, name)},
     "u_%s.py" % name, {attr}, {"proj_x"}, None)
    for name, attr in BUILTIN_OR_FROZEN.items()
    if name in sys.builtin_module_names or _imp.is_frozen(name)
] + [
    ("project %s beside the start's" % name, "shadows",
     {name.replace(".", "/") + "/__init__.py": "proj_x = 1\n",
      "s_%s.py" % name: "import %s\n%s.‸\n" % (name, name)},
     "s_%s.py" % name, {attr}, {"proj_x"}, None)
    for name, attr in AT_START.items()
] + [
    ("project module a .pth file's line imports", "shadows",
     {"startmod.py": "proj_x = 1\n", "s_startmod.py": "import startmod\nstartmod.‸\n"},
     "s_startmod.py", {"in_site"}, {"proj_x"}, None),
    # Python finds each level on the last one's __path__: the project's xml
    # has no etree, so the import fails, whatever the library holds.
    ("dotted import through a project package that stops short", "shadows",
     {"xml/__init__.py": "proj_x = 1\n",
      "x1.py": "import xml.etree.ElementTree as ET\nET.‸\n"}, "x1.py", set(),
     {"Element", "SubElement"}, None),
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
    assert reasons == ({reason} if reason else set()), reasons


def test_driver_counts_its_search_directories(driven):
    """DIR, the standard library and its stubs, the machine's site
    directories, the user site of the run and the directory its .pth file
    names; for a package as DIR the directory above its topmost package."""
    counts = dict(re.findall(r"project \S+/worlds\d*/(\w+)\S*: \d+ Python files, "
                             r"(\d+) search directories", driven[1]))
    assert counts.keys() == PROJECTS.keys(), driven[1]
    flat = int(counts["flat"])
    assert flat >= 5 and int(counts["shadows"]) == flat, counts
    assert int(counts["package"]) == int(counts["nested"]) == flat + 1, counts


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["plain", "optimised"])
@pytest.mark.parametrize("name", ["/", "/..", "link"])
def test_driver_refuses_the_file_systems_root(tmp_path, flags, name):
    """By any name: a link to it would have the whole system walked."""
    if name == "link":
        name = str(tmp_path / "link")
        os.symlink("/", name)
    proc = run_python("import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=["--db", str(tmp_path / "a.db"), name], timeout=120)
    assert_exit(proc, 2)
    assert "file system's root" in proc.stderr and "Traceback" not in proc.stderr


# The Python the project runs under, as a shell would find it: a virtual
# environment (the interpreter linked in, a package of its own and none of
# the system's), active or first on PATH, or none on PATH at all.
VENV = {"pyvenv.cfg": "home = %s\ninclude-system-site-packages = false\n"
                      % os.path.dirname(PYTHON),
        "lib/python3.11/site-packages/venvpkg/__init__.py": "in_venv = 1\n"}
VENV_PROJECT = {"v.py": "import venvpkg\nvenvpkg.in_venv\nimport yaml\nyaml.safe_load\n"}
# (row id, the environment's changes ("{venv}", "{empty}", "{failing}" for
# the directories), names offered after venvpkg. and after yaml.safe_, why
# a warning says the project's Python could not be asked, or None).
PYTHONS = [
    ("active virtual environment", {"VIRTUAL_ENV": "{venv}"}, {"in_venv"}, set(), None),
    ("virtual environment first on PATH", {"PATH": "{venv}/bin:" + os.environ["PATH"]},
     {"in_venv"}, set(), None),
    ("no python3 on PATH", {"PATH": "{empty}"}, set(), {"safe_load", "safe_dump"},
     "no python3 on PATH"),
    ("a python3 that fails", {"VIRTUAL_ENV": "{failing}"}, set(), {"safe_load", "safe_dump"},
     "{failing}/bin/python3: exit status 3"),
]


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["plain", "optimised"])
@pytest.mark.parametrize("row", PYTHONS, ids=[r[0] for r in PYTHONS])
def test_driver_asks_the_projects_python(tmp_path, row, flags):
    """Whichever Python runs the driver, the installed packages are those
    of the project's Python; with none to ask, the driver's own, and a
    warning says so."""
    _, changes, in_venv, in_yaml, why = row
    _write(tmp_path / "venv", VENV)
    os.mkdir(tmp_path / "venv" / "bin")
    os.symlink(PYTHON, tmp_path / "venv" / "bin" / "python3")
    os.mkdir(tmp_path / "empty")
    _write(tmp_path / "failing", {"bin/python3": "#!/bin/sh\nexit 3\n"})
    os.chmod(tmp_path / "failing" / "bin" / "python3", 0o755)
    _write(tmp_path / "proj", VENV_PROJECT)
    dirs = {name: tmp_path / name for name in ("venv", "empty", "failing")}
    env = {k: v.format(**dirs) for k, v in changes.items()}
    proc = run_python("import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=["--db", str(tmp_path / "a.db"), "--no-imports",
                            str(tmp_path / "proj"), "v.py:2:8", "v.py:4:10"],
                      env=env, timeout=300)
    got = driver_answers(assert_exit(proc))
    assert got["v.py:2:8"] >= in_venv and (in_venv or not got["v.py:2:8"]), got
    assert got["v.py:4:10"] == in_yaml or (in_yaml and got["v.py:4:10"] >= in_yaml), got
    warnings = [line for line in proc.stderr.splitlines() if line.startswith("warning:")]
    assert warnings == ([
        "warning: cannot ask the project's Python where it finds its imports (%s); the path and "
        "the built-in and frozen modules of the driver's own interpreter are taken, and none of "
        "the modules a start imports" % why.format(**dirs)] if why else []), (
            proc.stderr)
