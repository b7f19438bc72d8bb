"""Names a module or an object does not have stay out of the answers: the
typing module's runtime attributes on the standard library's generics,
what the interpreter's own source of a module deletes, stub names under
conditions that are false for the analysed interpreter, a stub's private
imports and helpers seen from outside it, and a project package that
shadows a standard-library one. One table through the engine over small
stubs, one through the driver (plain and -O) over the real standard
library; `@` marks the cursor."""
import re
import textwrap

import pytest

import duvadera.completionsmaker as cm
from duvadera.manager import CAnalysisFactory
from lookupenv import MergingCache, fsn
from tarvbase import location
from tarvtest import assert_exit, run_python
from test_maker import BUILTINS

# ---------------------------------------------------------------------------
# The engine over small stubs

TYPING = '''
class Generic:
    _is_protocol = False
class Protocol(Generic):
    _is_protocol = True
    _is_runtime_protocol = False
class TypeVar:
    def __init__(self, name): ...
def overload(f): return f
Any = object()
'''

STUB_BUILTINS = BUILTINS + '''
import sys
from typing import Any, Protocol, TypeVar, overload
_T = TypeVar('_T')
class _Helper: ...
class Sized(Protocol[_T]):
    def __len__(self) -> int: ...
class bytes(Sized[int]):
    def decode(self) -> str: ...
def len(obj: Sized) -> int: ...
'''

COND = '''
import sys
if sys.platform == "no-such-platform":
    win_only: str
    def win_func() -> int: ...
if sys.version_info < (3, 9):
    def old_func() -> int: ...
if sys.version_info >= (3, 8) and sys.version_info < (3, 99):
    def joined() -> int: ...
else:
    def joined_else() -> int: ...
if sys.platform == "no-such-platform":
    class W:
        def m(self): ...

    def after_blank() -> int: ...
if sys.platform != "no-such-platform":
    def not_windows() -> int: ...
def always() -> int: ...
if sys.platform == "no-such-platform" and (sys.version_info >= (3, 8) or sys.version_info < (3,)):
    def and_or() -> int: ...
else:
    def and_or_else() -> int: ...
if sys.version_info >= (3, 8):
    if sys.platform == "no-such-platform":
        def nested_false() -> int: ...
    elif sys.version_info < (3, 99):
        def nested_elif() -> int: ...
    else:
        def nested_else() -> int: ...
def quoted_default(a: str = ":I(x) ") -> int: ...
quoted_value = ":I(x) "
if sys.platform == "no-such-platform":
    def win_quoted(a: str = ":I(x) ") -> int: ...
'''

# (item, the project file binding `probe`, names that completing `probe.`
# must and must not offer).
ENGINE_ROWS = [
    ("8 stub generic", "probe = bytes()\n", {"decode", "__len__"},
     {"_is_protocol", "_is_runtime_protocol"}),
    ("8 project protocol", "from typing import Protocol\nclass P(Protocol):\n"
     "    def meth(self): ...\nprobe = P()\n", {"meth", "_is_protocol"}, set()),
    # A condition's text inside a value is no condition of the name.
    ("10 conditions", "import cond\nprobe = cond\n",
     {"always", "joined", "not_windows", "and_or_else", "nested_elif", "quoted_default",
      "quoted_value"},
     {"win_only", "win_func", "old_func", "joined_else", "after_blank", "and_or", "nested_false",
      "nested_else", "win_quoted"}),
]


@pytest.fixture
def stubs(env):
    env.scan("std/typing.py", TYPING)
    env.scan("std/builtins.pyi", STUB_BUILTINS)
    env.scan("std/cond.pyi", COND)
    return env


def completed(env, source):
    mod = env.scan("proj/mod.py", source)
    ctx = env.untimed_ctx()
    resolved = env.core.Resolve(fsn(mod, "", "probe"), ctx)
    maker = cm.CCompletionsMaker(env.core, visible_from=fsn(mod, "", ""), for_attrib=True)
    maker.Build(resolved, ctx)
    return set(maker.GetCompletionsDict())


@pytest.mark.parametrize("source, must, must_not", [r[1:] for r in ENGINE_ROWS],
                         ids=[r[0] for r in ENGINE_ROWS])
def test_engine_completes_probe(stubs, source, must, must_not):
    names = completed(stubs, source)
    assert must <= names and not must_not & names, sorted(names)


# A library module whose source binds names under a test of its own, which
# is not evaluated, beside its stub, which tells the platforms and versions
# (os.py defines add_dll_directory under `name == 'nt'`). The stub's blocks
# nest, chain by elif and else, and end the file.
PLAT_SOURCE = '''
import shutil
name = "posix"
if name == "nt":
    def nested_false(): pass
    def nested_elif(): pass
    def nested_else(): pass
    def win_only(): pass
    def not_win(): pass
    def also_plain(): pass
    class WinClass: pass
    source_only = 1
'''

PLAT_STUB = '''
import sys
if sys.version_info >= (3, 8):
    if sys.platform == "no-such-platform":
        def nested_false() -> int: ...
    elif sys.platform != "other-platform":
        def nested_elif() -> int: ...
    else:
        def nested_else() -> int: ...
if sys.platform == "no-such-platform":
    def win_only() -> int: ...
    def also_plain() -> int: ...
    class WinClass: ...
else:
    def not_win() -> int: ...
def also_plain() -> int: ...
if sys.platform == "no-such-platform":
    import shutil
'''


def test_stub_conditions_decide_over_the_source(stubs):
    """A name the stub declares only under false conditions is not offered
    though the source binds it; one the stub also declares where its test
    holds, or does not declare (the source's own, or one the stub only
    imports for another platform), is; the module's standard names are
    under none of the stub's tests."""
    stubs.cache.__class__ = MergingCache
    stubs.cache.loc_cache = stubs.mgr.fLocCache
    stubs.scan("std/plat.py", PLAT_SOURCE)
    stubs.scan("std/plat.pyi", PLAT_STUB)
    names = completed(stubs, "import plat\nprobe = plat\n")
    assert {"nested_elif", "not_win", "also_plain", "source_only", "shutil", "__builtins__",
            "__file__"} <= names, sorted(names)
    assert not {"nested_false", "nested_else", "win_only", "WinClass"} & names, sorted(names)


def test_lookup_leaves_a_stubs_private_names_to_it(stubs):
    """Item 11: what completion leaves out of the built-ins, lookup does not
    find from outside the builtins stub; inside it they resolve."""
    mod = stubs.scan("proj/mod.py", "x = 1\n")
    builtins = stubs.loc("std/builtins.pyi")
    ctx = stubs.untimed_ctx()

    def found(loc, name):
        return stubs.core.LookupName(fsn(loc, "", name), ctx)[0][0] is not None

    for name in ("Any", "overload", "sys", "_T", "_Helper", "TypeVar"):
        assert not found(mod, name), name
        assert not stubs.core.Resolve(fsn(mod, "", name), ctx), name
        assert found(builtins, name), name
    for name in ("len", "int", "bytes", "Sized"):
        assert found(mod, name), name


def test_factory_takes_a_module_from_where_the_import_finds_it(tmp_path):
    """Item 12: a project package of a standard-library name is that module
    alone; the library's source and stub stay one module of their own."""
    for rel in ("proj/json/__init__.py", "proj/json/encoder.py", "lib/json/__init__.py",
                "lib/json/encoder.py", "stubs/json/__init__.pyi", "stubs/json/encoder.pyi",
                "lib/copy.py", "stubs/copy.pyi", "proj/copy.pyi"):
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text("")
    factory = CAnalysisFactory([str(tmp_path / "proj")],
                               [str(tmp_path / "lib"), str(tmp_path / "stubs")])

    def rel(locs):
        return [loc.GetLocalPath()[len(str(tmp_path)) + 1:] for loc in locs]

    def loc(rel_path):
        return location.CreateFromName(str(tmp_path / rel_path))

    # As the project's own imports find them.
    proj = loc("proj")
    assert rel(factory.GetAllLocsForName("json.encoder", proj)) == ["proj/json/encoder.py"]
    assert rel(factory.GetAllLocsForName("json", proj)) == ["proj/json/__init__.py"]
    assert rel(factory.GetAllLocsForName("copy", proj)) == ["proj/copy.pyi"]
    lib = loc("lib/json/encoder.py")
    assert rel([factory.GetPrimaryLocation(lib)]) == ["lib/json/encoder.py"]
    assert rel(factory.GetSecondaryLocations(lib)) == ["stubs/json/encoder.pyi"]
    ours = factory.GetAllLocsForName("json.encoder", proj)[0]
    assert factory.GetSecondaryLocations(ours) == []
    assert not factory.LocationsForSameModule(ours, lib)
    assert factory.LocationsForSameModule(lib, loc("stubs/json/encoder.pyi"))


# ---------------------------------------------------------------------------
# The driver over the standard library

# A project copy of json whose encoder differs from the library's.
JSON_INIT = "from .encoder import JSONEncoder\ndef only_in_project(): pass\n"
JSON_ENCODER = '''
class JSONEncoder(object):
    item_separator = 1
    def __init__(self, *, flag=None):
        self.flag = flag
    def only_here(self):
        self.@
'''

# (item, {file: text}, the file with the cursor, names that must appear,
# names that must not).
DRIVER_ROWS = [
    ("8 str", {"m.py": 'x = "abc".@\n'}, "m.py", {"upper", "split"},
     {"_is_protocol", "_is_runtime_protocol"}),
    ("8 list", {"m.py": "x = [].@\n"}, "m.py", {"append"},
     {"_is_protocol", "_is_runtime_protocol"}),
    ("8 dict", {"m.py": "x = {}.@\n"}, "m.py", {"keys"},
     {"_is_protocol", "_is_runtime_protocol"}),
    ("8 deque", {"m.py": "import collections\nx = collections.deque().@\n"}, "m.py",
     {"appendleft"}, {"_is_protocol", "_is_runtime_protocol"}),
    ("10 sys", {"m.py": "import sys\nsys.@\n"}, "m.py", {"argv", "exit", "version_info"},
     {"winver", "getwindowsversion", "getcheckinterval", "dllhandle"}),
    ("10 os", {"m.py": "import os\nos.@\n"}, "m.py", {"getcwd", "fork", "path"},
     {"startfile", "get_handle_inheritable"}),
    # The sources bind these under tests of their own (os.name, _mswindows);
    # the stubs only for another platform, nested in a version test, or (of
    # platform's os) import them only for old versions.
    ("10 os for another platform", {"m.py": "import os\nos.@\n"}, "m.py", {"fork", "getcwd"},
     {"add_dll_directory", "_AddedDllDirectory"}),
    ("10 subprocess for another platform", {"m.py": "import subprocess\nsubprocess.@\n"}, "m.py",
     {"Popen", "run"}, {"STARTUPINFO", "ABOVE_NORMAL_PRIORITY_CLASS", "CREATE_NEW_CONSOLE"}),
    ("10 a stub's import for old versions", {"m.py": "import platform\nplatform.@\n"}, "m.py",
     {"os", "system", "__builtins__"}, set()),
    ("8 private imports", {"m.py": "import os\nos.@\n"}, "m.py", {"_exit", "_Environ", "path"},
     {"_path", "_TextIOWrapper"}),
    ("8 private re-exports", {"m.py": "import socket\nsocket.@\n"}, "m.py",
     {"_socket", "create_connection", "socket"}, {"_Address", "_RetAddress"}),
    ("8 public names only the stub binds", {"m.py": "import multiprocessing\nmultiprocessing.@\n"},
     "m.py", {"reducer", "Process"}, set()),
    ("8 nested platform tests", {"m.py": "import os\nos.stat('p').@\n"}, "m.py",
     {"st_mtime", "st_blocks", "st_rdev"}, {"st_birthtime", "st_gen"}),
    ("8 nested platform tests fcntl", {"m.py": "import fcntl\nfcntl.@\n"}, "m.py",
     {"F_GETFL", "F_SETFL", "flock"}, {"F_FULLFSYNC", "F_NOCACHE", "F_GETPATH"}),
    ("8 joined platform tests", {"m.py": "import time\ntime.@\n"}, "m.py",
     {"CLOCK_MONOTONIC", "CLOCK_REALTIME", "sleep"}, {"CLOCK_HIGHRES"}),
    ("9 os dels", {"m.py": "import os, copy\nos.@\n"}, "m.py", {"path", "getcwd"},
     {"_fscodec", "_globals", "nt"}),
    ("9 copy dels", {"m.py": "import os, copy\ncopy.@\n"}, "m.py", {"deepcopy", "copy"},
     {"d", "t"}),
    ("9 dels with a comment and a continuation",
     {"lib.py": "x = 1\ny = 2\nz = 3\ndel x  # gone\ndel \\\n    y\n",
      "m.py": "import lib\nlib.@\n"}, "m.py", {"z"}, {"x", "y"}),
    ("10 joined conditions", {"m.py": "from pathlib import Path\nPath('x').@\n"}, "m.py",
     {"name", "link_to"}, {"walk"}),
    ("11 lookup", {"m.py": "x = 1\noverload.@\n"}, "m.py", set(), {"__call__", "__name__"}),
    ("11 lookup module", {"m.py": "x = 1\nsys.@\n"}, "m.py", set(), {"argv", "path"}),
    ("12 shadowing package", {"json/__init__.py": JSON_INIT, "json/encoder.py": JSON_ENCODER},
     "json/encoder.py", {"only_here", "flag", "item_separator"},
     {"skipkeys", "iterencode", "ensure_ascii"}),
    ("12 shadowing import", {"json/__init__.py": JSON_INIT, "json/encoder.py": JSON_ENCODER,
                             "m.py": "import json\njson.@\n"}, "m.py",
     {"only_in_project", "JSONEncoder"}, {"dumps", "loads"}),
]


def cursor(text):
    text = textwrap.dedent(text).lstrip("\n")
    before = text[:text.index("@")]
    return text.replace("@", "", 1), before.count("\n") + 1, len(before) - before.rfind("\n") - 1


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def driven(request, tmp_path_factory):
    """One driver run per row (each its own project, the modules it imports
    read as the request needs them), all in one process;
    the offered names per row and the run's standard error."""
    base = tmp_path_factory.mktemp("projects")
    script = ["import sys, analysisdriver", "status = 0"]
    for i, (_, files, at, _, _) in enumerate(DRIVER_ROWS):
        root = base / ("row%02d" % i)
        position = None
        for rel, text in files.items():
            text, line, col = cursor(text) if "@" in text else (text, 0, 0)
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
            if rel == at:
                position = "%s:%d:%d" % (rel, line, col)
        script.append("status |= analysisdriver.main(%r)"
                      % (["--no-imports", "--db", str(base / ("row%02d.db" % i)), str(root),
                         position],))
    script.append("sys.exit(status)")
    flags = [request.param] if request.param else []
    proc = run_python("\n".join(script), *flags, timeout=900)
    out, rows, current = assert_exit(proc), [], None
    for line in out.splitlines():
        if re.match(r"^complete \S+ ", line):
            current = set()
            rows.append(current)
        elif line.startswith("  "):
            current.add(line.split()[0])
    assert len(rows) == len(DRIVER_ROWS), out
    return rows, proc.stderr


@pytest.mark.parametrize("index", range(len(DRIVER_ROWS)), ids=[r[0] for r in DRIVER_ROWS])
def test_driver_offers(driven, index):
    _, _, _, must, must_not = DRIVER_ROWS[index]
    names = driven[0][index]
    assert must <= names, sorted(must - names)
    assert not must_not & names, sorted(must_not & names)


def test_driver_evaluates_typesheds_joined_conditions(driven):
    """Item 10: an and of two version checks is no bad conditional."""
    assert "Bad conditional" not in driven[1]
