"""A run on a reused database after a change, each a whole driver process
optimised as the IDE runs it, on synthetic projects: N modules that each
import a shared core (helpers, a Registry class) and base (the class every
module's class derives from), and the module before them; the last,
leaf.py, nobody imports. At 100 and 400 modules, in this order on one
database:

  a restart on the unchanged database                (target: within 1.1x of the previous build)
  a touch of leaf.py, core.py, base.py, content kept (target: at most 2 primary scans)
  an edit of the leaf that nothing reads (a def added) (target: at most 4 primary scans)
  an edit of core that others do not read (a local added in a function)
                                                     (the primary scans as a share of fresh)
  an edit of core (a def added)                      (the scans, the CPU as a share of fresh)

and a fresh analysis at 100, 400 and 1,600 modules (target: 400 to 1,600
within 5x; and within 1.1x of the previous build), followed at 1,600 by
the edit of core that others do not read (target: at most 5% of the fresh
analysis's primary scans). Each row gives the scans
the run reports, the files up to date at its start and its CPU seconds
(user + system of the process) beside the fresh analysis's at that size.
With --baseline LIB the same rows are run, turn about, with that staged tree
on the path (the previous build), each on its own copy of the project:

    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/completions/bench_reuse.py \\
        [--baseline OTHER/stage/lib]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from driverenv import DriverEnv

CORE = '''class Registry:
    def __init__(self):
        self.items = {}
    def register(self, key, value):
        self.items[key] = value
        return value
    def lookup(self, key):
        return self.items.get(key)

def helper(x, y=1):
    return x + y

def make_registry():
    return Registry()
'''
BASE = '''from core import Registry

class Base:
    def __init__(self, name):
        self.name = name
        self.reg = Registry()
    def describe(self):
        return self.name
'''
MODULE = '''import core
from base import Base
%(imports)s

class C%(i)d(Base):
    def __init__(self, name, r):
        Base.__init__(self, name)
        self.r = r
        self.reg.register(r, self)
    def run(self, v):
        return core.helper(v, %(i)d)

def f%(i)d(a, b=%(i)d):
    c = C%(i)d("m%(i)d", a)
    return c.run(b)
'''
ADDED_DEF = "\ndef added():\n    return 1\n"
HELPER_BODY = "    return x + y\n"


def MakeProject(root, modules):
    os.makedirs(root)
    for name, text in (("core.py", CORE), ("base.py", BASE)):
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    for i in range(modules):
        name = "leaf" if i == modules - 1 else "m%03d" % i
        imports = "import m%03d" % (i - 1) if 0 < i < modules - 1 else ""
        with open(os.path.join(root, name + ".py"), "w") as f:
            f.write(MODULE % {"i": i, "imports": imports})


def Touch(root, name):
    path = os.path.join(root, name)
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))


def Append(root, name):
    with open(os.path.join(root, name), "a") as f:
        f.write(ADDED_DEF)
    Touch(root, name)


def AddLocal(root, name):
    """A local in core's helper: nothing another module reads changes."""
    path = os.path.join(root, name)
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace(HELPER_BODY, "    zz_local = 1\n" + HELPER_BODY, 1))
    Touch(root, name)


def Run(lib, root, db, fresh=False):
    """(primary, secondary, up to date, CPU seconds) of one driver run."""
    env = DriverEnv(lib)
    argv = [sys.executable, "-O", "-m", "analysisdriver", "--db", db] + (
        ["--fresh"] if fresh else []) + [root]
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read().decode()
    _, status, usage = os.wait4(proc.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, out
    m = re.search(r": (\d+) primary scans, (\d+) secondary scans, (\d+) up to date", out)
    return tuple(int(g) for g in m.groups()) + (usage.ru_utime + usage.ru_stime,)


class Build:
    """One staged tree with a project and database of its own per size."""

    def __init__(self, name, lib, tmp):
        self.name, self.lib, self.tmp = name, lib, tmp

    def Paths(self, modules):
        base = os.path.join(self.tmp, "%s-%d" % (self.name, modules))
        return base, base + ".db"


STEPS = [
    ("restart, unchanged", lambda root: None),
    ("touch leaf.py", lambda root: Touch(root, "leaf.py")),
    ("touch core.py", lambda root: Touch(root, "core.py")),
    ("touch base.py", lambda root: Touch(root, "base.py")),
    ("edit leaf.py nothing reads", lambda root: Append(root, "leaf.py")),
    ("edit core.py others do not read", lambda root: AddLocal(root, "core.py")),
    ("edit core.py", lambda root: Append(root, "core.py")),
]
LOCAL_EDIT = STEPS[-2]


def Row(label, results, fresh, fresh_primary=None):
    cells = []
    for name, (primary, secondary, up_to_date, cpu) in results:
        share = " %5.1f%%" % (100.0 * cpu / fresh[name]) if fresh else ""
        if fresh_primary:
            share += " (%.1f%% of fresh primary scans)" % (100.0 * primary / fresh_primary[name])
        cells.append("%s %4dp %4ds %4du %6.2fs%s" % (name, primary, secondary, up_to_date, cpu,
                                                    share))
    ratio = ""
    if len(results) == 2:
        ratio = "  %.2fx" % (results[0][1][3] / results[1][1][3])
    print("  %-31s %s%s" % (label, "   ".join(cells), ratio))
    sys.stdout.flush()


def main():
    args = sys.argv[1:]
    baseline = None
    if args[:1] == ["--baseline"]:
        baseline = args[1]
    lib = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
    tmp = tempfile.mkdtemp(prefix="bench_reuse")
    builds = [Build("ours", os.path.abspath(lib), tmp)]
    if baseline:
        builds.append(Build("previous", os.path.abspath(baseline), tmp))
    print("each cell: primary scans, secondary scans, files up to date at the start, CPU "
          "seconds (share of that size's fresh analysis)%s"
          % ("; last: ours over the previous build's CPU" if baseline else ""))
    try:
        fresh_cpu, fresh_primary = {}, {}
        for modules in (100, 400, 1600):
            print("%d modules:" % modules)
            results = []
            for build in builds:
                root, db = build.Paths(modules)
                MakeProject(root, modules)
                results.append((build.name, Run(build.lib, root, db, fresh=True)))
            fresh_cpu[modules] = {name: r[3] for name, r in results}
            fresh_primary[modules] = {name: r[0] for name, r in results}
            Row("fresh analysis", results, None)
            for label, change in STEPS if modules < 1600 else [LOCAL_EDIT]:
                results = []
                for build in builds:
                    root, db = build.Paths(modules)
                    change(root)
                    results.append((build.name, Run(build.lib, root, db)))
                Row(label, results, fresh_cpu[modules],
                    fresh_primary[modules] if (label, change) == LOCAL_EDIT else None)
        for build in builds:
            print("fresh 1600 over fresh 400, %s: %.2fx (target 5x)"
                  % (build.name, fresh_cpu[1600][build.name] / fresh_cpu[400][build.name]))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
