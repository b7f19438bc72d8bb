"""A fresh analysis of one tree stores the same records whatever the order
its files are queued in: the files of the project are handed to the
scheduler in a shuffled order, and each file's records (those its scans
made, in its own file and in others) are read back through the database's
own reading API and compared with those of the sorted order."""
import email
import json
import os
import shutil

import pytest

import randomedits
from completionruns import OfferedAtCursors
from randomedits import LONG_SLICES_FIRST
from tarvtest import assert_exit, run_python
from test_database import flags  # noqa: F401  (a fixture)

# The driver with the project's files in the order of a seeded shuffle
# (argv[1]; 0 keeps the sorted order).
SHUFFLED = """
import random
import sys
import analysisdriver
from analysisdriver import project

listed = project.ProjectFiles
seed = int(sys.argv.pop(1))

def ProjectFiles(root):
    found = listed(root)
    if seed:
        random.Random(seed).shuffle(found)
    return found

project.ProjectFiles = ProjectFiles
sys.exit(analysisdriver.main())
"""

# {file: {"scope scan in file": digest}} of the records each project file's
# scans made, as the database reads them back.
RECORDS = """
import json, os, sys
from duvadera import analysisdb
from tarvbase import location
db_path, root = sys.argv[1:3]
db = analysisdb.CAnalysisDb(db_path)
out = {}
for base, _, names in os.walk(root):
    for name in names:
        if name.endswith(".py"):
            path = os.path.join(base, name)
            made = db.GetRecordsMadeBy(location.CreateFromName(path))
            out[os.path.relpath(path, root)] = {
                "%s %s in %s" % (scope, scan, os.path.relpath(loc.GetLocalPath(), root)):
                digest.hex() for (loc, scope, scan), digest in made.items()}
db.destroy()
print(json.dumps(out, sort_keys=True))
"""


def stored_records(flags, tmp_path, root, order):  # noqa: F811
    """The records of a fresh analysis in order `order`; with long slices
    what a loaded machine's slices cut short is no order of the queue."""
    db = str(tmp_path / ("order%d.db" % order))
    assert_exit(run_python(LONG_SLICES_FIRST + SHUFFLED, *flags,
                           args=[str(order), "--fresh", "--no-imports", "--db", db, root],
                           timeout=600))
    out = assert_exit(run_python(RECORDS, *flags, args=[db, root], timeout=300))
    return json.loads(out.splitlines()[-1])


def project_of_step(root, seed, step):
    """The project of step `step` of randomedits' seed `seed`: calls across
    modules, cycles, classes, calls of functions that are not there."""
    randomedits.write_project(root, randomedits.render(randomedits.steps(seed, step + 1)[-1][1])[0])


@pytest.mark.parametrize("seed,step", [(3, 20), (4, 12)])
def test_records_do_not_follow_the_queue_order(tmp_path, flags, seed, step):  # noqa: F811
    root = str(tmp_path / "proj")
    project_of_step(root, seed, step)
    sorted_order = stored_records(flags, tmp_path, root, 0)
    assert sum(len(made) for made in sorted_order.values()) > 20
    for order in (1, 2):
        shuffled = stored_records(flags, tmp_path, root, order)
        differ = different_records(sorted_order, shuffled)
        assert not differ, "order %d: %s" % (order, json.dumps(differ, indent=1))


def test_a_function_every_module_calls_keeps_the_same_callers(tmp_path, flags):  # noqa: F811
    """A target merges the records of a limited number of callers: which it
    keeps may not follow the order the callers were analysed in."""
    root = str(tmp_path / "proj")
    files = {"core.py": "def f(x):\n    return x\n"}
    for i in range(30):
        files["m%02d.py" % i] = "import core\n\ndef g%d():\n    return core.f(%r)\n" % (
            i, "text" if i % 2 else i)
    randomedits.write_project(root, files)
    sorted_order = stored_records(flags, tmp_path, root, 0)
    made_in_core = [rel for rel, made in sorted_order.items()
                    if any(name.endswith(" in core.py") for name in made)]
    assert 0 < len(made_in_core) < 30
    for order in (1, 2):
        differ = different_records(sorted_order, stored_records(flags, tmp_path, root, order))
        assert not differ, "order %d: %s" % (order, json.dumps(differ, indent=1))


def test_an_attribute_set_on_an_instance_of_a_class_of_many_methods(tmp_path, flags):  # noqa: F811
    """An instance scope merges the records of its class's methods as calls
    reach them: an attribute a derived scan sets on an instance (`self =
    cls.__new__(cls)`) is kept whether the methods' records came first or
    not, however many methods the class has."""
    root = str(tmp_path / "proj")
    methods = "".join("    def m%02d(self, v):\n        self.a%02d = v\n\n" % (i, i)
                      for i in range(25))
    calls = "".join("    o.m%02d(%d)\n" % (i, i) for i in range(25))
    randomedits.write_project(root, {
        "k.py": "class K:\n" + methods + "    @classmethod\n    def make(cls, v):\n"
                "        self = cls.__new__(cls)\n        self.extra = v\n        return self\n",
        "main.py": "import k\n\n\ndef use():\n    o = k.K()\n" + calls +
                   "    return k.K.make('s')\n"})
    sorted_order = stored_records(flags, tmp_path, root, 0)
    assert "K|0|: :d in k.py" in sorted_order["k.py"]
    for order in (1, 2):
        differ = different_records(sorted_order, stored_records(flags, tmp_path, root, order))
        assert not differ, "order %d: %s" % (order, json.dumps(differ, indent=1))


# A value that reaches a call along a chain of more steps than a request
# looks along: a scan that stopped there would record the call's value only
# when earlier work had left part of the chain resolved.
LONG_CHAIN_HEAD = "class C:\n    the_attr = 1\n\n\ndef use(p):\n    p.@\n\n\n"
LONG_CHAINS = [
    ("assignments", LONG_CHAIN_HEAD + "a0 = C()\n" +
     "".join("a%d = a%d\n" % (i, i - 1) for i in range(1, 25)) + "use(a24)\n"),
    ("returns", LONG_CHAIN_HEAD + "def f0():\n    return C()\n" +
     "".join("def f%d():\n    return f%d()\n" % (i, i - 1) for i in range(1, 25)) +
     "use(f24())\n"),
]


def test_a_value_passed_along_a_long_chain(tmp_path, flags):  # noqa: F811
    offered = OfferedAtCursors(str(tmp_path), [text for _, text in LONG_CHAINS], "@", flags)
    assert [shape for (shape, _), names in zip(LONG_CHAINS, offered)
            if "the_attr" not in names] == []


def different_records(first, second):
    return {rel: sorted(set(made.items()) ^ set(second.get(rel, {}).items()))
            for rel, made in first.items() if made != second.get(rel)}


@pytest.mark.corpus
def test_the_email_package_in_another_order(tmp_path):
    """Real code whose derived records once grew with every run over them,
    with targets that more functions call than one target keeps records of."""
    root = str(tmp_path / "proj")
    shutil.copytree(os.path.dirname(email.__file__), os.path.join(root, "email"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    first = stored_records((), tmp_path, root, 0)
    differ = different_records(first, stored_records((), tmp_path, root, 3))
    assert not differ, json.dumps(differ, indent=1)
