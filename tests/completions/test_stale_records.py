"""A run on a reused database after a change answers as a fresh analysis of
the changed project does, words and all: a change of a base class's file
reaches a subclass's records in another file (they were derived from the
base's), and a change, deletion or addition of a caller reaches the records
its calls made for the callee's file and what the callee's scans derived
from them. Yet it redoes no more than the change reaches: a touch redoes
nothing, and an edit of a file nobody reads redoes that file alone, however
many files the project has. A fresh analysis does not depend on the order
of its scans: a record its scan makes again as it was reaches what read its
scope meanwhile. The analysing process answers as the run on its
database does, also with records left marked as needing a scan when the
scheduler ends."""
import json
import os
import re

import pytest

from randomedits import LONG_SLICES
from tarvtest import assert_exit, run_python
from test_database import drive, flags  # noqa: F401  (a fixture)
from test_driver import completions
from test_restart import scans

APP = ("from lib import Shape\n"
       "class App(Shape):\n"
       "    def __init__(self, name): self.name = name\n"
       "app = App('x')\n"
       "app.\n")
APP_POSITION = "app.py:5:4"

# The callee's attribute gets its value through a second method, from the
# parameter that the caller's call gives a value.
LIB_M = ("class M:\n"
         "    def set_payload(self, payload, cs=None):\n"
         "        if cs is not None:\n"
         "            self.set_charset(cs)\n"
         "    def set_charset(self, cs):\n"
         "        self._cs = cs\n")
CALLER = ("from lib import M\n"
          "def f(m, cs='utf-8'):\n"
          "    m.set_payload('t', cs)\n"
          "f(M())\n")
USER = "from lib import M\nm = M()\nm.\n"
USER_POSITION = "user.py:3:2"


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if text is None:
            os.remove(path)
        else:
            with open(path, "w") as f:
                f.write(text)


def touch(root, rel):
    path = os.path.join(root, rel)
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))


# The projects of the rows import nothing outside themselves: following
# imports would add the same scans of the builtins to every run. A redo that
# follows imports is run by the redo cut short and the trimmed cache below.
OWN = ("--no-imports",)


def own(flags, *args):  # noqa: F811
    """A run of the project's own files with long slices (randomedits.py
    says why): without imports a run is short enough for a loaded machine's
    slice ends to change what its fresh analysis stores."""
    return drive(flags, *OWN, *args, code=LONG_SLICES)


def fresh_and_reused(flags, tmp_path, root, position, options=OWN):  # noqa: F811
    """The answers at `position` of a fresh analysis and of the run on the
    reused database, which then holds what the change left."""
    reused, _ = drive(flags, *options, "--db", str(tmp_path / "analysis.db"), root, position,
                      code=LONG_SLICES)
    fresh, _ = drive(flags, *options, "--fresh", "--db", str(tmp_path / "fresh.db"), root,
                     position, code=LONG_SLICES)
    return completions(fresh)[position], completions(reused)[position]


# (files, then the change: {file: new text or None to delete, or "touch"}).
BASE_CHANGES = {
    "touch": ({"lib.py": "class Shape: pass\n"}, "touch"),
    "comment": ({"lib.py": "class Shape: pass\n"}, {"lib.py": "# shapes\nclass Shape: pass\n"}),
    "method added": ({"lib.py": "class Shape: pass\n"},
                     {"lib.py": "class Shape:\n    def area(self): return 0\n"}),
    "two levels up": ({"lib.py": "from base import Root\nclass Shape(Root): pass\n",
                       "base.py": "class Root: pass\n"},
                      {"base.py": "# roots\nclass Root:\n    depth = 1\n"}),
    "package re-export": ({"lib/__init__.py": "from .impl import Shape\n",
                           "lib/impl.py": "class Shape: pass\n"},
                          {"lib/impl.py": "# shapes\nclass Shape: pass\n"}),
}


@pytest.mark.parametrize("change", list(BASE_CHANGES))
def test_a_change_of_the_base_class_file(tmp_path, flags, change):  # noqa: F811
    files, after = BASE_CHANGES[change]
    root = str(tmp_path / "proj")
    write(root, dict(files, **{"app.py": APP}))
    first, _ = own(flags, "--db", str(tmp_path / "analysis.db"), root, APP_POSITION)
    assert completions(first)[APP_POSITION][2]["name"] == {"attrib", "instance", "string"}
    if after == "touch":
        touch(root, "lib.py")
    else:
        write(root, after)
    fresh, reused = fresh_and_reused(flags, tmp_path, root, APP_POSITION)
    assert reused == fresh
    assert fresh[2]["name"] == {"attrib", "instance", "string"}
    # And on the run after, from what the reused run wrote.
    again, _ = own(flags, "--db", str(tmp_path / "analysis.db"), root, APP_POSITION)
    assert completions(again)[APP_POSITION] == fresh


CALLER_CHANGES = {
    "caller deleted": (None, set()),
    "call removed": (CALLER.replace("m.set_payload('t', cs)", "pass"), set()),
    "default made 3": (CALLER.replace("'utf-8'", "3"), {"instance", "int"}),
}


@pytest.mark.parametrize("change", list(CALLER_CHANGES))
def test_a_change_of_a_caller(tmp_path, flags, change):  # noqa: F811
    text, words = CALLER_CHANGES[change]
    root = str(tmp_path / "proj")
    write(root, {"lib.py": LIB_M, "c.py": CALLER, "user.py": USER})
    first, _ = own(flags, "--db", str(tmp_path / "analysis.db"), root, USER_POSITION)
    assert completions(first)[USER_POSITION][2]["_cs"] == {"attrib", "instance", "string"}
    write(root, {"c.py": text})
    fresh, reused = fresh_and_reused(flags, tmp_path, root, USER_POSITION)
    assert reused == fresh
    assert fresh[2]["_cs"] == {"attrib"} | words
    again, _ = own(flags, "--db", str(tmp_path / "analysis.db"), root, USER_POSITION)
    assert completions(again)[USER_POSITION] == fresh


# An inherited factory called through a subclass makes the subclass's
# instance; the factory's own record of it goes with the call.
FACTORY_LIB = ("class Base:\n"
               "    @classmethod\n"
               "    def make(cls, x):\n"
               "        return cls()\n")
FACTORY_SUB = "from lib import Base\nclass Sub(Base):\n    def only_sub(self): pass\n"
FACTORY_CALLER = "from sub import Sub\nSub.make(1)\n"
FACTORY_USER = "from lib import Base\nb = Base.make(2)\nb.\n"
FACTORY_POSITION = "user.py:3:2"

FACTORY_CHANGES = {
    "called through the base": ("from sub import Sub\nfrom lib import Base\n"
                                "Sub.mro(); Base.make(1)\n", set()),
    "caller deleted": (None, set()),
    "called through an instance": (FACTORY_CALLER.replace("Sub.make", "obj = Sub()\nobj.make"),
                                   {"only_sub"}),
}


@pytest.mark.parametrize("change", list(FACTORY_CHANGES))
def test_a_classmethod_called_through_a_subclass(tmp_path, flags, change):  # noqa: F811
    text, names = FACTORY_CHANGES[change]
    root = str(tmp_path / "proj")
    write(root, {"lib.py": FACTORY_LIB, "sub.py": FACTORY_SUB, "c.py": FACTORY_CALLER,
                 "user.py": FACTORY_USER})
    first, _ = own(flags, "--db", str(tmp_path / "analysis.db"), root, FACTORY_POSITION)
    assert "only_sub" in completions(first)[FACTORY_POSITION][2]
    write(root, {"c.py": text})
    fresh, reused = fresh_and_reused(flags, tmp_path, root, FACTORY_POSITION)
    assert reused == fresh
    assert {"only_sub"} & set(fresh[2]) == names


# The callee's attribute takes its value straight from the parameter.
LIB_SET = ("class M:\n"
           "    def set_payload(self, p, charset):\n"
           "        self._cs = charset\n")
CALL_OUT = CALLER.replace("m.set_payload('t', cs)", "pass")

# (callee, the caller before (None: no caller), the caller after).
CALLERS_ADDED = {
    "caller added": (LIB_SET, None, CALLER),
    "call put back": (LIB_M, CALL_OUT, CALLER),
}


@pytest.mark.parametrize("change", list(CALLERS_ADDED))
def test_a_caller_added(tmp_path, flags, change):  # noqa: F811
    lib, before, after = CALLERS_ADDED[change]
    root = str(tmp_path / "proj")
    write(root, {"lib.py": lib, "user.py": USER} if before is None else
          {"lib.py": lib, "user.py": USER, "c.py": before})
    first, _ = own(flags, "--db", str(tmp_path / "analysis.db"), root, USER_POSITION)
    assert completions(first)[USER_POSITION][2]["_cs"] == {"attrib"}
    write(root, {"c.py": after})
    fresh, reused = fresh_and_reused(flags, tmp_path, root, USER_POSITION)
    assert reused == fresh
    assert fresh[2]["_cs"] == {"attrib", "instance", "string"}


# The subclass's __init__ gives the callee's parameter its value. Its
# record for the callee is marked as needing its scan again (the instance
# scope it read changed) while the callee's own scan reads the callee's
# scope, and is made again as it was: the answer must not depend on which
# of the two ran first.
SUBCLASS_CALLER = ("from lib import M\n"
                   "class T(M):\n"
                   "    def __init__(self, text, cs=None):\n"
                   "        if cs is None:\n"
                   "            cs = 'us-ascii'\n"
                   "        self.set_payload(text, cs)\n")


def test_a_record_marked_while_its_reader_ran(tmp_path, flags):  # noqa: F811
    root = str(tmp_path / "proj")
    write(root, {"lib.py": LIB_M, "c.py": SUBCLASS_CALLER, "user.py": USER})
    args = ("--no-imports", "--db", str(tmp_path / "analysis.db"), root, USER_POSITION)
    fresh, _ = drive(flags, *args)
    assert completions(fresh)[USER_POSITION][2]["_cs"] == {"attrib", "instance", "string"}
    with open(os.path.join(root, "lib.py"), "a") as f:
        f.write("# edited\n")
    reused, _ = drive(flags, *args)
    assert completions(reused)[USER_POSITION] == completions(fresh)[USER_POSITION]


# A function that calls itself with what it took from its parameter: the
# record its scan makes of `obj` (the base class, from the children) feeds
# that scan's own input, and only its next run gives the base `tag`.
SELF_FED = {
    "tree.py": ("class NodeOrLeaf:\n"
                "    def get_code(self): pass\n"
                "class BaseNode(NodeOrLeaf):\n"
                "    def __init__(self, children: list[NodeOrLeaf]):\n"
                "        self.children = children\n"),
    "helpers.py": ("from tree import BaseNode\n"
                   "def deep_copy(obj):\n"
                   "    for child in obj.children:\n"
                   "        deep_copy(child)\n"
                   "    obj.tag = 1\n"
                   "deep_copy(BaseNode([]))\n"),
    "user.py": "from tree import NodeOrLeaf\nn = NodeOrLeaf()\nn.\n",
}


def test_a_scan_whose_record_feeds_its_own_input(tmp_path, flags):  # noqa: F811
    root = str(tmp_path / "proj")
    write(root, SELF_FED)
    position = "user.py:3:2"
    first, _ = own(flags, "--db", str(tmp_path / "analysis.db"), root, position)
    assert completions(first)[position][2]["tag"] == {"attrib", "instance", "int"}
    with open(os.path.join(root, "helpers.py"), "a") as f:
        f.write("# edited\n")
    fresh, reused = fresh_and_reused(flags, tmp_path, root, position)
    assert reused == fresh
    assert fresh[2]["tag"] == {"attrib", "instance", "int"}


# Stops the run once the redo has begun its second round (its files
# cleared, their scans not yet run), as a Ctrl-C there would.
CUT_SHORT_IN_THE_SECOND_ROUND = """
import sys
import analysisdriver
from analysisdriver import cutoff

next_round = cutoff.Redo.Next

def Next(self):
    if next_round(self):
        raise KeyboardInterrupt
    return False

cutoff.Redo.Next = Next
sys.exit(analysisdriver.main())
"""


def test_a_redo_cut_short_is_completed_by_the_next_run(tmp_path, flags):  # noqa: F811
    root = str(tmp_path / "proj")
    db = str(tmp_path / "analysis.db")
    write(root, {"lib.py": LIB_M, "c.py": CALLER, "user.py": USER})
    drive(flags, "--db", db, root, USER_POSITION)
    write(root, {"c.py": CALLER.replace("'utf-8'", "3")})
    proc = run_python(CUT_SHORT_IN_THE_SECOND_ROUND, *flags, args=["--db", db, root,
                                                                   USER_POSITION], timeout=300)
    assert proc.returncode == 130 and "analysisdriver: interrupted" in proc.stderr
    fresh, reused = fresh_and_reused(flags, tmp_path, root, USER_POSITION, ())
    assert reused == fresh and fresh[2]["_cs"] == {"attrib", "instance", "int"}


# Modules that each import a shared core (a registry and a helper) and base
# (the class theirs derive from), each the one before; the last, leaf.py,
# nobody imports.
CORE = ("class Registry:\n"
        "    def __init__(self):\n"
        "        self.items = {}\n"
        "    def register(self, key, value):\n"
        "        self.items[key] = value\n"
        "        return value\n"
        "def helper(x, y=1):\n"
        "    return x + y\n")
BASE = ("from core import Registry\n"
        "class Base:\n"
        "    def __init__(self, name):\n"
        "        self.name = name\n"
        "        self.reg = Registry()\n")
MODULE = ("import core\n"
          "from base import Base\n"
          "%s\n"
          "class C%d(Base):\n"
          "    def __init__(self, name, r):\n"
          "        Base.__init__(self, name)\n"
          "        self.reg.register(r, self)\n"
          "    def run(self, v):\n"
          "        return core.helper(v, 1)\n"
          "def f(a, b=1):\n"
          "    return C%d('m', a).run(b)\n")


def registry_project(root, modules):
    files = {"core.py": CORE, "base.py": BASE}
    for i in range(modules):
        text = MODULE % ("import m%d" % (i - 1) if i else "", i, i)
        files["leaf.py" if i == modules - 1 else "m%d.py" % i] = text
    write(root, files)
    return len(files)


def counted(flags, *args):  # noqa: F811
    """The scans of a run with long slices (randomedits.LONG_SLICES says
    why)."""
    return scans(drive(flags, *args, code=LONG_SLICES)[0])


def test_a_touch_redoes_nothing_and_a_leaf_only_itself(tmp_path, flags):  # noqa: F811
    """By the scans each run reports (imports are not followed, so that the
    project's files are all a run scans)."""
    redone = []
    for modules in (3, 6):
        root = str(tmp_path / ("proj%d" % modules))
        files = registry_project(root, modules)
        args = ("--no-imports", "--db", str(tmp_path / ("analysis%d.db" % modules)), root)
        counted(flags, *args)
        for rel in ("leaf.py", "core.py", "base.py"):
            touch(root, rel)
            assert counted(flags, *args) == (0, 0, files), rel
        with open(os.path.join(root, "leaf.py"), "a") as f:
            f.write("def more():\n    return 2\n")
        primary, secondary, up_to_date = counted(flags, *args)
        assert up_to_date == files - 1
        redone.append((primary, secondary))
    # The leaf's own scans (its module and the function added; one derived
    # scan), as many in the larger project.
    assert redone[0] == redone[1] and redone[0][0] <= 2 and redone[0][1] <= 1, redone


def test_a_module_name_a_return_reads_redoes_the_scan_passing_it_on(tmp_path, flags):  # noqa: F811
    """An edit of the name `k` returns redoes the derived scan of main.py,
    which passed `c.k()` on; an edit that only moves the module's lines
    does not."""
    redone = {}
    for edit, text in (("comment", "# note\n\nx = 3\n"), ("name", "x = 's'\n")):
        root = str(tmp_path / edit)
        write(root, dict(RETURNS, **{"main.py": "import a, c\na.f(c.k())\n",
                                     "c.py": "x = 3\ndef k():\n    return x\n"}))
        args = ("--no-imports", "--db", str(tmp_path / (edit + ".db")), root)
        counted(flags, *args)
        write(root, {"c.py": text + "def k():\n    return x\n"})
        redone[edit] = counted(flags, *args)[1]
    assert redone["comment"] < redone["name"], redone


def test_a_module_name_passed_on_redoes_the_scan_passing_it_alone(tmp_path, flags):  # noqa: F811
    """An edit of the value of `y`, which main.py passes as `c.y`, redoes
    the derived scan of main.py; one that only moves the module's lines or
    binds another name does not."""
    redone = {}
    for edit, text in (("comment", "# note\n\ny = 3\n"), ("other name", "y = 3\nz = 's'\n"),
                       ("name", "y = 's'\n")):
        root = str(tmp_path / edit.replace(" ", "_"))
        write(root, dict(RETURNS, **{"main.py": "import a, c\na.f(c.y)\n", "c.py": "y = 3\n"}))
        args = ("--no-imports", "--db", str(tmp_path / (edit.replace(" ", "_") + ".db")), root)
        counted(flags, *args)
        write(root, {"c.py": text})
        redone[edit] = counted(flags, *args)[1]
    assert redone["comment"] == redone["other name"] < redone["name"], redone


def test_an_edit_of_core_that_others_do_not_read(tmp_path, flags):  # noqa: F811
    """A local added in a function of the module every other imports
    redoes no more scans in a larger project (bench_reuse.py holds the
    share of a fresh analysis at 1,600 modules). (Core's own scans are 3 primary; the modules whose derived
    scans made records in core are redone too, about 40 primary scans
    however large the project: clearing core drops what they made there.)"""
    redone, fresh = {}, {}
    for modules in (40, 160):
        root = str(tmp_path / ("proj%d" % modules))
        files = registry_project(root, modules)
        args = ("--no-imports", "--db", str(tmp_path / ("analysis%d.db" % modules)), root)
        fresh[modules] = counted(flags, *args)[0]
        write(root, {"core.py": CORE.replace("    return x + y\n",
                                             "    zz_local = 1\n    return x + y\n")})
        touch(root, "core.py")
        primary, secondary, up_to_date = redone[modules] = counted(flags, *args)
        assert up_to_date == files - 1 and 0 < primary < fresh[modules]
    assert redone[160][:2] == redone[40][:2], redone


def test_an_edit_inside_a_cycle_makes_it_again_only_when_a_call_changed(tmp_path, flags):  # noqa: F811
    """A call in a function of a cycle whose argument changes makes the
    cycle again from its inputs (its derived scans run again, as the row
    "cycle's only input turned into a call from inside it" checks the
    answers of); a local added there or a comment above it leaves the calls
    as they were and redoes no more than the edited file's own scans."""
    redone = {}
    for edit, c4 in (("local", "def c4(x):\n    zz = 1\n    m2.c2('s')\n"),
                     ("comment", "# note\ndef c4(x):\n    m2.c2('s')\n"),
                     ("call", "def c4(x):\n    m2.c2(x)\n")):
        root = str(tmp_path / edit)
        write(root, {"m2.py": "import m3\ndef c2(x):\n    m3.c3(x)\n",
                     "m3.py": "import m4\ndef c3(x):\n    m4.c4(x)\n",
                     "m4.py": "import m2\ndef c4(x):\n    m2.c2('s')\n"})
        args = ("--no-imports", "--db", str(tmp_path / (edit + ".db")), root)
        counted(flags, *args)
        write(root, {"m4.py": "import m2\n" + c4})
        redone[edit] = counted(flags, *args)[1]
    assert max(redone["local"], redone["comment"]) < redone["call"], redone


# A call passes on the attribute of another module's instance of a class
# not written yet: the scan passing it makes no record, and is tied by its
# reads alone to the class's __init__, whose parameter the instance's module
# gives a value a round later. The redo clears the record cache between its
# rounds, and the reads stay.
WRITTEN_LATER = {"m0.py": "import m1\nm1.c1(3)\n",
                 "m1.py": "import m2, m3\ndef c1(x):\n    m2.c2(x)\n"
                          "def c6(x):\n    m2.f22(m3.k47.a)\n",
                 "m2.py": "def c2(x):\n    pass\ndef f22(x):\n    x.zz\n",
                 "m3.py": "import m2\nk47 = m2.K46(3)\n"}
WRITTEN_LATER_CLASS = "class K46:\n    def __init__(self, x):\n        self.a = x\n"


def test_an_attribute_passed_on_from_an_instance_of_a_class_written_later(tmp_path,
                                                                          flags):  # noqa: F811
    root = str(tmp_path / "proj")
    write(root, WRITTEN_LATER)
    own(flags, "--db", str(tmp_path / "analysis.db"), root, "m2.py:4:6")
    write(root, {"m2.py": WRITTEN_LATER_CLASS + WRITTEN_LATER["m2.py"]})
    fresh, reused = fresh_and_reused(flags, tmp_path, root, "m2.py:7:6")
    assert reused == fresh
    assert "bit_length" in fresh[2]


# Modules imported before their files are written, as an import names them:
# absolutely, from a package, relative to the importing package, and
# relative to a script's directory, which no module name names.
MISSING_MODULES = {"pkg/__init__.py": "", "a.py": "import absent\nabsent.f(3)\n",
                   "b.py": "from pkg import gone\ngone.g(3)\n",
                   "pkg/c.py": "from . import near\nnear.h(3)\nfrom .nearer import k\nk(3)\n",
                   "top.py": "from . import close\nclose.h(3)\nfrom .closer import k\nk(3)\n"}


def test_a_new_file_redoes_the_scans_that_missed_its_module_alone(tmp_path, flags):  # noqa: F811
    """A new file that no import missed redoes its own scans, as many as in a
    project that misses no module; one that imports missed redoes theirs."""
    got = {}
    for name, files in (("missing", MISSING_MODULES), ("none missing", {"pkg/__init__.py": ""})):
        root = str(tmp_path / name)
        write(root, files)
        args = ("--no-imports", "--db", str(tmp_path / (name + ".db")), root)
        counted(flags, *args)
        write(root, {"pkg/unrelated.py": "def u(z):\n    return z\n"})
        got[name] = counted(flags, *args)[:2]
    assert got["missing"] == got["none missing"], got
    # Each module an import missed: its reader's derived scan, and the
    # callee's that the call now reaches, beside the new file's own.
    root = str(tmp_path / "missing")
    args = ("--no-imports", "--db", str(tmp_path / "missing.db"), root)
    for new in ("absent.py", "pkg/gone.py", "pkg/near.py", "pkg/nearer.py", "close.py",
                "closer.py"):
        write(root, {new: "def f(x):\n    return x\n"})
        assert counted(flags, *args)[1] > got["missing"][1], new


# The analysing process, with the derived records of lib.py (those that
# c.py's call gave and those lib.py's scans derived from them) marked as
# needing a scan when the scheduler ends: a scan it then
# dropped (the file's scans being done) left such marks, and the analysing
# process merged the scope without those records while a restart, reading
# them as stored, used them.
MARKED_AT_THE_END = """
    import json, sys
    from analysisdriver import analysis, completion, database, project
    from tarvbase import location
    root, db_path = sys.argv[1:3]
    db, _ = database.OpenDb(db_path, True)
    ide = analysis.Ide(root, db)
    lib = location.CreateFromName(root + "/lib.py")

    def Mark():
        # As the cross data marks keys: the merged records made from them go.
        cross = ide.cache._DbgGetCrossFileData()
        keys = {key for key in cross._fAllInfoKeys
                if key.for_loc == lib and key.scan_name == ":d"}
        cross._fAllNeedsScanInfoKeys.update(keys)
        ide.cache._CInfoCacheImpl__CB_NeedsScanKeysUpdated(cross, keys, set())
        keys_marked.update(keys)

    keys_marked = set()
    ide.sched.connect("end", Mark)
    analysis.Analyse(ide, [location.CreateFromName(f) for f in project.ProjectFiles(root)],
                     True)
    _, _, line, col, src = project.ParsePosition(root, "user.py:3:2")
    mode, expr, names, ms, reasons = completion.Complete(ide, src, line, col)
    print(json.dumps([len(keys_marked), sorted(names["_cs"]), sorted(reasons)]))
    ide.destroy()
"""


def test_marks_left_when_the_scheduler_ends(tmp_path, flags):  # noqa: F811
    root = str(tmp_path / "proj")
    write(root, {"lib.py": LIB_M, "c.py": CALLER, "user.py": USER})
    db = str(tmp_path / "analysis.db")
    out = assert_exit(run_python(MARKED_AT_THE_END, *flags, args=[root, db], timeout=300), 0)
    marked, words, reasons = json.loads(out.splitlines()[-1])
    assert marked > 0
    assert words == ["attrib", "instance", "string"] and reasons == []
    restart, _ = drive(flags, "--db", db, root, USER_POSITION)
    assert completions(restart)[USER_POSITION][2]["_cs"] == set(words)


# The driver, with the record cache trimmed to two scopes once a round's
# scopes are read in, as a round that reads in more than the cache keeps
# would be.
TRIMMED_AFTER_PRELOAD = """
import sys
import analysisdriver
from analysisdriver import cutoff

preload = cutoff.Redo.Preload

def Preload(self, cache):
    preload(self, cache)
    cache._DbgGetCrossFileData().Trim(2)

cutoff.Redo.Preload = Preload
sys.exit(analysisdriver.main())
"""

# Twelve classes whose attribute takes the words of one caller's calls.
SETTERS = 12
LIB_SETTERS = "".join("class C%d:\n    def set(self, v):\n        self.v = v\n" % i
                      for i in range(SETTERS))
CALLS = ("from lib import *\ndef f(%s, s='x'):\n%s" % (
    ", ".join("m%d" % i for i in range(SETTERS)),
    "".join("    m%d.set(s)\n" % i for i in range(SETTERS)))
    + "f(%s)\n" % ", ".join("C%d()" % i for i in range(SETTERS)))
SETTER_USERS = {"u%d.py" % i: "from lib import C%d\nC%d().\n" % (i, i) for i in (0, 5, 11)}
SETTER_POSITIONS = ["u0.py:2:5", "u5.py:2:5", "u11.py:2:6"]


def test_records_no_longer_made_go_however_the_cache_trims(tmp_path, flags):  # noqa: F811
    root = str(tmp_path / "proj")
    db = str(tmp_path / "analysis.db")
    write(root, dict(SETTER_USERS, **{"lib.py": LIB_SETTERS, "c.py": CALLS}))
    first, _ = drive(flags, "--db", db, root, *SETTER_POSITIONS, code=TRIMMED_AFTER_PRELOAD)
    assert all(completions(first)[pos][2]["v"] == {"attrib", "instance", "string"}
               for pos in SETTER_POSITIONS)
    write(root, {"c.py": "from lib import *\ndef f():\n    pass\n"})
    reused, _ = drive(flags, "--db", db, root, *SETTER_POSITIONS, code=TRIMMED_AFTER_PRELOAD)
    fresh, _ = drive(flags, "--fresh", "--db", str(tmp_path / "fresh.db"), root,
                     *SETTER_POSITIONS)
    assert completions(reused) == completions(fresh)
    assert all(completions(fresh)[pos][2]["v"] == {"attrib"} for pos in SETTER_POSITIONS)


def chain(hops, arg):
    """Functions f0..f<hops>, each in a module of its own and passing its
    parameter to the next; main.py calls f0 with `arg`."""
    files = {"main.py": "import m0\nm0.f0(%s)\n" % arg}
    for i in range(hops + 1):
        call = "    m%d.f%d(x)\n" % (i + 1, i + 1) if i < hops else ""
        files["m%d.py" % i] = "import m%d\ndef f%d(x):\n%s    x.zz\n" % (i + 1, i, call)
    return files


CHAIN = chain(8, "3")
CHAIN_END = "m8.py:3:6"
CYCLE = {"a.py": "import b\ndef f(x):\n    b.g(x)\n    x.zz\n",
         "b.py": "import a\ndef g(y):\n    a.f(y)\n    y.zz\n",
         "main.py": "import a\na.f(3)\n"}
IN_FILE_CYCLE = {"a.py": "def f(x):\n    g(x)\n    x.zz\ndef g(y):\n    f(y)\n    y.zz\n",
                 "main.py": "import a\na.f(3)\n"}
DOWN_TWO = {"m0.py": "import m1\nm1.g0(3)\n",
            "m1.py": "import m4\ndef g0(x):\n    m4.g1(x)\n",
            "m4.py": ("class K:\n    def __init__(self, v):\n        self.v = v\n"
                      "def g1(x):\n    k = K(x)\n    x.zz\n    k.zz\n")}

# A callee whose return changes from an int to a str; a.f passes its
# parameter on unchanged.
RETURNS = {"a.py": "def f(x):\n    x.zz\n",
           "c.py": "def k():\n    return 3\nclass K:\n    def m(self):\n        return 3\n"}
RETURNS_STR = {"c.py": ("def k():\n    return 's'\nclass K:\n    def m(self):\n"
                        "        return 's'\n")}

# A subclass in main.py passes on an instance attribute its base in c.py sets.
INHERITED = dict(RETURNS, **{
    "main.py": "import a, c\nclass S(c.R):\n    def m(self):\n        a.f(self.v)\nS().m()\n",
    "c.py": "class R:\n    def __init__(self):\n        self.v = 3\n"})

# What a fresh analysis offers, and the run on a reused database must too:
# the names of an int or a str, none, or the words of one name.
INT, STR, NONE = "int", "str", "none"

# (files of the first run, the change (None deletes a file), then
# {position: what it offers}).
STALE_SHAPES = {
    "def written after its call": (
        {"lib.py": "def g(y):\n    pass\n", "caller.py": "import lib\nlib.f(3)\n"},
        {"lib.py": "def g(y):\n    pass\ndef f(x):\n    x.zz\n"}, {"lib.py:4:6": INT}),
    "def renamed to the called name": (
        {"lib.py": "def h(x):\n    x.zz\n", "caller.py": "import lib\nlib.f(3)\n"},
        {"lib.py": "def f(x):\n    x.zz\n"}, {"lib.py:2:6": INT}),
    "class written after its call": (
        {"lib.py": "X = 1\n", "caller.py": "import lib\nk = lib.K(3)\nk.zz\n"},
        {"lib.py": "X = 1\nclass K:\n    def __init__(self, x):\n        self.a = x\n"},
        {"caller.py:3:2": ("a", {"attrib", "instance", "int"})}),
    "__init__ written after its call": (
        {"lib.py": "class K:\n    pass\n", "caller.py": "import lib\nk = lib.K(3)\nk.zz\n"},
        {"lib.py": "class K:\n    def __init__(self, x):\n        self.a = x\n"},
        {"caller.py:3:2": ("a", {"attrib", "instance", "int"})}),
    "def written after its import": (
        {"lib.py": "def g(y):\n    pass\n", "caller.py": "from lib import f\nf(3)\n"},
        {"lib.py": "def g(y):\n    pass\ndef f(x):\n    x.zz\n"}, {"lib.py:4:6": INT}),
    "module written after its import": (
        {"caller.py": "import newmod\nnewmod.f(3)\n"},
        {"newmod.py": "def f(x):\n    x.zz\n"}, {"newmod.py:2:6": INT}),
    "submodule written after its import from the package": (
        {"pkg/__init__.py": "", "caller.py": "from pkg import newmod\nnewmod.f(3)\n"},
        {"pkg/newmod.py": "def f(x):\n    x.zz\n"}, {"pkg/newmod.py:2:6": INT}),
    "module written after its relative import": (
        {"pkg/__init__.py": "", "pkg/caller.py": "from . import newmod\nnewmod.f(3)\n",
         "pkg/other.py": "from .newer import g\ng(3)\n"},
        {"pkg/newmod.py": "def f(x):\n    x.zz\n", "pkg/newer.py": "def g(y):\n    y.zz\n"},
        {"pkg/newmod.py:2:6": INT, "pkg/newer.py:2:6": INT}),
    "module written after its relative import in a script": (
        {"caller.py": "from .newer import g\ng(3)\n"},
        {"newer.py": "def g(y):\n    y.zz\n"}, {"newer.py:2:6": INT}),
    "module written after a script's relative import of it": (
        {"caller.py": "from . import newmod\nnewmod.f(3)\n"},
        {"newmod.py": "def f(x):\n    x.zz\n"}, {"newmod.py:2:6": INT}),
    # The package has no __init__.py for the lookup of the name to read.
    "module written after its import from a namespace package": (
        {"ns/other.py": "", "caller.py": "from ns import newmod\nnewmod.f(3)\n"},
        {"ns/newmod.py": "def f(x):\n    x.zz\n"}, {"ns/newmod.py:2:6": INT}),
    "method written after its call": (
        {"lib.py": "class K:\n    pass\n", "caller.py": "import lib\nk = lib.K()\nk.m(3)\n"},
        {"lib.py": "class K:\n    def m(self, x):\n        x.zz\n"}, {"lib.py:3:10": INT}),
    "method written in a base after its call": (
        {"lib.py": "class B:\n    pass\nclass K(B):\n    pass\n",
         "caller.py": "import lib\nk = lib.K()\nk.m(3)\nlib.K.make(3)\n"},
        {"lib.py": ("class B:\n    def m(self, x):\n        x.zz\n"
                    "    @classmethod\n    def make(cls, y):\n        y.zz\n"
                    "class K(B):\n    pass\n")},
        {"lib.py:3:10": INT, "lib.py:6:10": INT}),
    "__init__ written in a base after its call": (
        {"lib.py": "class B:\n    pass\nclass K(B):\n    pass\n",
         "caller.py": "import lib\nk = lib.K(5)\n"},
        {"lib.py": "class B:\n    def __init__(self, z):\n        z.zz\nclass K(B):\n    pass\n"},
        {"lib.py:3:10": INT}),
    "argument changed at the head of a chain of 8": (
        CHAIN, {"main.py": "import m0\nm0.f0('s')\n"}, {CHAIN_END: STR}),
    "call removed two calls up": (
        DOWN_TWO, {"m0.py": "import m1\n"},
        {"m4.py:6:6": NONE, "m4.py:7:6": ("v", {"attrib"})}),
    "import of the callee's module removed": (
        {"main.py": "import a\na.f(3)\n", "a.py": "import b\ndef f(x):\n    b.g(x)\n",
         "b.py": "import c\ndef g(y):\n    c.h(y)\n    y.zz\n", "c.py": "def h(z):\n    z.zz\n"},
        {"a.py": "def f(x):\n    b.g(x)\n"}, {"b.py:4:6": NONE, "c.py:2:6": NONE}),
    "argument changed into a cycle across modules": (
        CYCLE, {"main.py": "import a\na.f('s')\n"}, {"a.py:4:6": STR, "b.py:4:6": STR}),
    "call removed from a cycle across modules": (
        CYCLE, {"main.py": "import a\n"}, {"a.py:4:6": NONE, "b.py:4:6": NONE}),
    # The other cycle reads another scope of a.py: it keeps its own values.
    "call removed from one of two cycles through a module": (
        dict(CYCLE, **{"a.py": CYCLE["a.py"] + "import c\ndef h(w):\n    c.k(w)\n    w.zz\n",
                       "c.py": "import a\ndef k(v):\n    a.h(v)\n    v.zz\n",
                       "main.py": "import a\na.f(3)\na.h('s')\n"}),
        {"main.py": "import a\na.h('s')\n"},
        {"a.py:4:6": NONE, "b.py:4:6": NONE, "a.py:8:6": STR, "c.py:4:6": STR}),
    "call removed from a cycle inside a module": (
        IN_FILE_CYCLE, {"main.py": "import a\n"}, {"a.py:3:6": NONE, "a.py:6:6": NONE}),
    # Through a module's own calls and back through another module.
    "argument changed into a cycle through a module's own calls": (
        dict(IN_FILE_CYCLE, **{
            "a.py": "import b\n" + IN_FILE_CYCLE["a.py"].replace("    f(y)\n", "    b.h(y)\n"),
            "b.py": "import a\ndef h(z):\n    a.f(z)\n    z.zz\n"}),
        {"main.py": "import a\na.f('s')\n"},
        {"a.py:4:6": STR, "a.py:7:6": STR, "b.py:4:6": STR}),
    # The cycle is a call further down than the change.
    "argument changed into a call that enters a cycle": (
        dict(CYCLE, **{"c.py": "import a\ndef h(z):\n    a.f(z)\n",
                       "main.py": "import c\nc.h(3)\n"}),
        {"main.py": "import c\nc.h('s')\n"}, {"a.py:4:6": STR, "b.py:4:6": STR}),
    # The call gone is in a module of the cycle, of its own function.
    "call removed in a module a cycle runs through": (
        dict(CYCLE, **{"a.py": CYCLE["a.py"] + "def h():\n    f(3)\n", "main.py": ""}),
        {"a.py": CYCLE["a.py"] + "def h():\n    pass\n"}, {"a.py:4:6": NONE, "b.py:4:6": NONE}),
    # The call gone is two calls before the cycle: the record it took away
    # leads on to the cycle's, though no record of the cycle reads it.
    "function renamed two calls before a cycle": (
        dict(CYCLE, **{"c.py": "import d\ndef h(z):\n    d.k(z)\n",
                       "d.py": "import a\ndef k(w):\n    a.f(w)\n",
                       "main.py": "import c\nc.h(3)\n"}),
        {"c.py": "import d\ndef h2(z):\n    d.k(z)\n"}, {"a.py:4:6": NONE, "b.py:4:6": NONE}),
    # ... and the cycle is entered by a call inside one of its modules.
    "function renamed two calls before a cycle entered inside its module": (
        dict(CYCLE, **{"a.py": "import b\ndef e(x):\n    f(x)\ndef f(x):\n    b.g(x)\n    x.zz\n",
                       "c.py": "import a\ndef h(z):\n    a.e(z)\n", "main.py": "import c\nc.h(3)\n"}),
        {"c.py": "import a\ndef h2(z):\n    a.e(z)\n"}, {"a.py:6:6": NONE, "b.py:4:6": NONE}),
    # The cycle's only input, a literal, becomes the cycle's own parameter:
    # the record it made comes out as it was, reading what it read, but the
    # scope it is made from changed, so the cycle is made again.
    "cycle's only input turned into a call from inside it": (
        {"m2.py": "import m3\ndef c2(x):\n    m3.c3(x)\n    x.zz\n",
         "m3.py": "import m4\ndef c3(x):\n    m4.c4(x)\n    x.zz\n",
         "m4.py": "import m2\ndef c4(x):\n    m2.c2('s')\n    x.zz\n"},
        {"m4.py": "import m2\ndef c4(x):\n    m2.c2(x)\n    x.zz\n"}, {"m2.py:4:6": NONE}),
    # A function that passes itself its parameter holds up its old values
    # as a cycle does: its module's scan ran before the caller's changed
    # record came (m2 made records in m1, so it is redone with m1).
    "argument changed into a function that calls itself": (
        {"m0.py": "import m1\nm1.c1(3)\n",
         "m1.py": "import m2\ndef c1(x):\n    m2.c2(x)\n    m2.f22(3)\ndef f20(x):\n    x.zz\n",
         "m2.py": "import m1\ndef c2(x):\n    m1.f20(x)\ndef f22(x):\n    f22(x)\n    x.zz\n"},
        {"m1.py": "import m2\ndef c1(x):\n    m2.c2(x)\n    m2.f22([1])\ndef f20(x):\n    x.zz\n"},
        {"m2.py:6:6": ("append", {"attrib", "class", "method"})}),
    # The record cache runs m3's scan again while m2's are redone (m2 made
    # m3's record of c3), outside the round: m4, whose reads only the
    # database knows, is asked again for what that changed in c4.
    "call added in a new file, its argument passed down by a scan redone in-process": (
        {"m0.py": "def c5(x):\n    x.zz\n",
         "m2.py": "import m3\nimport m4\ndef c2(x):\n    m3.c3(x)\nm4.c4([1])\nm4.f30(3)\n",
         "m3.py": "import m4\ndef c3(x):\n    m4.c4(x)\n",
         "m4.py": "import m0\nimport m2\ndef f30(x):\n    m2.c2(x)\ndef c4(x):\n    m0.c5(x)\n",
         "n53.py": ""},
        {"n53.py": "import m2\nm2.c2('s')\n"},
        {"m0.py:2:6": ("upper", {"attrib", "class", "method"})}),
    "callee's return changed, called in the argument": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.k())\n"}), RETURNS_STR,
        {"a.py:2:6": STR}),
    "callee's return changed, assigned before the call": (
        dict(RETURNS, **{"main.py": "import a, c\nv = c.k()\na.f(v)\n"}), RETURNS_STR,
        {"a.py:2:6": STR}),
    "method's return changed, called in the argument": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.K().m())\n"}), RETURNS_STR,
        {"a.py:2:6": STR}),
    "callee's return hint changed, called in the argument": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.k())\n",
                         "c.py": "def k() -> int:\n    return 3\n"}),
        {"c.py": "def k() -> str:\n    return 3\n"}, {"a.py:2:6": STR}),
    "module name the callee returns changed, called in the argument": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.k())\n",
                         "c.py": "x = 3\ndef k():\n    return x\n"}),
        {"c.py": "x = 's'\ndef k():\n    return x\n"}, {"a.py:2:6": STR}),
    "module name the callee returns bound after its call": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.k())\n",
                         "c.py": "def k():\n    return x\n"}),
        {"c.py": "x = 's'\ndef k():\n    return x\n"}, {"a.py:2:6": STR}),
    "module name passed as the argument changed": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.y)\n", "c.py": "y = 3\n"}),
        {"c.py": "y = 's'\n"}, {"a.py:2:6": STR}),
    "module name imported and passed as the argument changed": (
        dict(RETURNS, **{"main.py": "import a\nfrom c import y\na.f(y)\n", "c.py": "y = 3\n"}),
        {"c.py": "y = 's'\n"}, {"a.py:2:6": STR}),
    "module name the name passed as the argument is bound to changed": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.y)\n", "c.py": "x = 3\ny = x\n"}),
        {"c.py": "x = 's'\ny = x\n"}, {"a.py:2:6": STR}),
    # Through a local of the callee, and a module name bound to another.
    "module name the callee's local takes changed, called in the argument": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.k())\n",
                         "c.py": "y = 3\nx = y\ndef k():\n    v = x\n    return v\n"}),
        {"c.py": "y = 's'\nx = y\ndef k():\n    v = x\n    return v\n"}, {"a.py:2:6": STR}),
    # Through a class or an instance scope of the third file: what the
    # argument read there, after the callee's record was made.
    "class attribute passed as the argument changed": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.R.kind)\n",
                         "c.py": "class R:\n    kind = 3\n"}),
        {"c.py": "class R:\n    kind = 's'\n"}, {"a.py:2:6": STR}),
    "class attribute a method returns changed, called in the argument": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.REC.m())\n",
                         "c.py": ("class R:\n    kind = 3\n    def m(self):\n"
                                  "        return self.kind\nREC = R()\n")}),
        {"c.py": "class R:\n    kind = 's'\n    def m(self):\n        return self.kind\nREC = R()\n"},
        {"a.py:2:6": STR}),
    "instance attribute passed through a local changed": (
        dict(RETURNS, **{"main.py": "import a, c\ndef g():\n    r = c.REC\n    a.f(r.v)\n",
                         "c.py": ("class R:\n    def __init__(self):\n        self.v = 3\n"
                                  "REC = R()\n")}),
        {"c.py": "class R:\n    def __init__(self):\n        self.v = 's'\nREC = R()\n"},
        {"a.py:2:6": STR}),
    # The instance scope is the callee's file's, and what changes it is a
    # call in a fourth file, not an edit of the callee's.
    "instance attribute of the callee's file passed on, given more by a call elsewhere": (
        {"m0.py": ("class K:\n    def __init__(self, x):\n        self.a = x\n"
                   "def c5(x):\n    x.zz\n"),
         "m4.py": "import m0\ndef f28():\n    m0.c5(k40.a)\nk40 = m0.K(3)\n",
         "m2.py": "import m0\n"},
        {"m2.py": "import m0\nk2 = m0.K(m0.K(1))\n"},
        {"m0.py:5:6": ("a", {"attrib", "instance", "int"})}),
    # The instance scope is the scanning file's own, and what changes it is
    # a call in another file: a cycle through it (the attribute passed on to
    # a callee that passes it back to the constructor) keeps a value that a
    # call gone from the cycle put in.
    "instance attribute of the scanning file passed on, in a cycle through its constructor": (
        {"m0.py": ("import m2, m3\nclass K:\n    def __init__(self, x):\n        self.a = x\n"
                   "        self.zz\nm3.c3(m2.k.a)\n"),
         "m2.py": "import m0, m3\ndef c2(x):\n    m3.c3(x)\nk = m0.K(3)\n",
         "m3.py": "import m0\ndef c3(x):\n    m0.K(x)\n    x.zz\n",
         "m4.py": "import m2\nm2.c2('s')\n"},
        {"m2.py": "import m0, m3\ndef c2(x):\n    m3.c3(3)\nk = m0.K(3)\n"},
        {"m0.py:5:13": ("a", {"attrib", "instance", "int"}), "m3.py:4:6": INT}),
    "inherited instance attribute passed on by a method of a subclass": (
        INHERITED, {"c.py": "class R:\n    def __init__(self):\n        self.v = 's'\n"},
        {"a.py:2:6": STR}),
    "class of an inherited instance attribute deleted": (
        INHERITED, {"c.py": None}, {"a.py:2:6": NONE}),
    # A class passed on itself: its name is read whatever it is bound to,
    # though reading an argument looks up many defs and classes on its way
    # that are not.
    "class passed on itself rebound to a str": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.K)\n"}),
        {"c.py": "K = 's'\n"}, {"a.py:2:6": STR}),
    "def passed on itself rebound to an int": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.k)\n"}),
        {"c.py": "k = 3\n"}, {"a.py:2:6": INT}),
    "class imported by its name and passed on rebound to a str": (
        dict(RETURNS, **{"main.py": "import a\nfrom c import K\na.f(K)\n"}),
        {"c.py": "K = 's'\n"}, {"a.py:2:6": STR}),
    "class passed on through its module's import of it rebound to a str": (
        dict(RETURNS, **{"main.py": "import a, c\na.f(c.K)\n", "c.py": "from d import K\n",
                         "d.py": "class K:\n    pass\n"}),
        {"d.py": "K = 's'\n"}, {"a.py:2:6": STR}),
    # The only input of an instance attribute becomes the attribute itself,
    # read through the callee's file's instance scope: the two records form
    # a cycle that the redo makes again from its inputs.
    "instance attribute given itself in place of its only input": (
        {"m1.py": "class K:\n    def __init__(self, x):\n        self.a = x\n        self.zz\n",
         "m0.py": "import m1\nk = m1.K(3)\nk.zz\n"},
        {"m0.py": "import m1\nk = m1.K(k.a)\nk.zz\n"},
        {"m1.py:4:13": ("a", {"attrib"}), "m0.py:3:2": ("a", {"attrib"})}),
}


def check_offered(answer, what):
    names = answer[2]
    if what == NONE:
        assert names == {}
    elif what in (INT, STR):
        assert ("bit_length" in names, "upper" in names) == (what == INT, what == STR)
    else:
        assert names.get(what[0]) == what[1]


# Shapes a reused database still answers otherwise than a fresh analysis.
# Strict: a mend makes them pass, and then they leave this list.
STILL_STALE = set()


@pytest.mark.parametrize("shape", [
    pytest.param(shape, marks=pytest.mark.xfail(
        strict=True, reason="a reused database answers otherwise here")) if shape in STILL_STALE
    else shape for shape in STALE_SHAPES])
def test_a_change_that_reaches_along_calls(tmp_path, flags, shape):  # noqa: F811
    files, change, offered = STALE_SHAPES[shape]
    root = str(tmp_path / "proj")
    write(root, files)
    positions = list(offered)
    db = str(tmp_path / "analysis.db")
    drive(flags, "--no-imports", "--db", db, root)
    write(root, change)
    reused, _ = drive(flags, "--no-imports", "--db", db, root, *positions)
    fresh, _ = drive(flags, "--no-imports", "--fresh", "--db", str(tmp_path / "fresh.db"), root,
                     *positions)
    for pos in positions:
        check_offered(completions(fresh)[pos], offered[pos])
    assert completions(reused) == completions(fresh)
    # And on the run after, from what the redo wrote.
    again, _ = drive(flags, "--no-imports", "--db", db, root, *positions)
    assert completions(again) == completions(fresh)


# Every look at the analysis clock inside an idle callback finds it 20 ms
# on: a slice ends after a few looks, wherever its work stands, however idle
# the machine. The engine takes the clock when its modules load: this goes
# before them.
SLICES_ENDING_AT_ONCE = """
import sys
import time
from guiutils import tgtk
wall, run_idle = time.time, tgtk.run_idle
ahead, inside = [0.0], [False]

def Clock():
    if inside[0]:
        ahead[0] += 0.02
    return wall() + ahead[0]

def RunIdle(*args):
    inside[0] = True
    try:
        return run_idle(*args)
    finally:
        inside[0] = False

time.time, tgtk.run_idle = Clock, RunIdle
import analysisdriver
sys.exit(analysisdriver.main())
"""


def test_slices_ending_at_once_store_what_long_slices_store(tmp_path, flags):  # noqa: F811
    """A fresh analysis whose every slice ends after a few looks at the clock
    answers as one with long slices: an item cut short is tried again as it
    would have gone uncut, and what makes a try final is what the analysis
    met (a scope not scanned yet), never where a slice ended."""
    root = str(tmp_path / "proj")
    write(root, dict(CYCLE, **{"main.py": "import a\na.f('s')\n"}))
    positions = ["a.py:4:6", "b.py:4:6"]
    answers = {}
    for name, code in (("cut", SLICES_ENDING_AT_ONCE), ("long", LONG_SLICES)):
        out, _ = drive(flags, *OWN, "--fresh", "--db", str(tmp_path / (name + ".db")), root,
                       *positions, code=code)
        answers[name] = completions(out)
    for pos in positions:
        check_offered(answers["long"][pos], STR)
    assert answers["cut"] == answers["long"]


# The analysis clock moves only as it is looked at: a step at each look
# inside an idle callback, 0.1 ms at each other. A slice ends after a few tens
# of looks, the same ones in every run, and the whole analysis takes far less
# than the scheduler's time between two runs of one scan, so a scan asked
# again runs again right after it was done.
STEPPED_CLOCK = ("start = wall()\n\n"
                 "def Clock():\n"
                 "    ahead[0] += {step} if inside[0] else 0.0001\n"
                 "    return start + ahead[0]\n")
STEPPED_SLICES = re.sub(r"def Clock\(\):\n(    .*\n)+", lambda m: STEPPED_CLOCK,
                        SLICES_ENDING_AT_ONCE)
assert STEPPED_SLICES != SLICES_ENDING_AT_ONCE


@pytest.mark.parametrize("step", [0.001, 0.0015, 0.002, 0.0025, 0.003])
def test_a_scan_cut_by_its_slice_goes_on_however_recently_it_ran(tmp_path, flags, step):  # noqa: F811
    """A derived scan asked again right after it ran, and cut by its slice's
    end, goes on in the next slice: it is no new run of the scan, and the
    skip of a scan run too recently would drop it and what it was to pass
    on along the cycle."""
    root = str(tmp_path / "proj")
    files, change, offered = STALE_SHAPES["argument changed into a call that enters a cycle"]
    write(root, files)
    write(root, change)
    out, _ = drive(flags, *OWN, "--fresh", "--db", str(tmp_path / "a.db"), root, *offered,
                   code=STEPPED_SLICES.format(step=step))
    found = completions(out)
    for pos, what in offered.items():
        check_offered(found[pos], what)
