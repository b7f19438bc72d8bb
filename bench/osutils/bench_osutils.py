"""The OS and callable utilities against the Python code they replace.

Run with the staged tree on the path, e.g.
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/osutils/bench_osutils.py
(-O as the IDE runs). Every ratio is native time / Python time, both measured
in this run (best of several interleaved repeats, warm cache); each line names
its target. Times are the process's CPU time, which other work on a shared
machine disturbs less than the wall clock; the calls measured do not wait on
anything with a warm cache, so on an idle machine the two agree.
The file benchmarks work on a temporary tree of 20,000 files in 400
directories. The descriptor benchmarks run in child processes with 10 or 1000
open descriptors at each soft limit; a limit above the hard one is reported
to the child by the test shim (build/testmods/libosshim.so), and the line says so.
Where a line has a floor, it is the least any implementation of that way pays
(C code in bench/osutils/floors.c making the same system calls and building
nothing, called in the measured process between the timed runs), measured in this run, over the same Python time.
"""
import ctypes
import operator
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import timeit

from tarvbase.fsprobe import ListFilesAndDirs, StatAndCompareFileSeq, StatFileSeq
from tarvutils.callhelpers import AnyTestCallableFromCallables, ChainSingleArgCallables

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHIM = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"), "testmods", "libosshim.so")

results = []


def best(number, *stmts, repeat=7):
    """Seconds per run of each statement: a callable, or a (statement, names)
    pair so that no wrapper call is timed with it. The repeats of the
    statements alternate, so that load from elsewhere hits all alike."""
    times = [[] for _ in stmts]
    for _ in range(repeat):
        for t, stmt in zip(times, stmts):
            if callable(stmt):
                timer = timeit.Timer(stmt, timer=time.process_time)
            else:
                timer = timeit.Timer(stmt[0], timer=time.process_time, globals=stmt[1])
            t.append(timer.timeit(number))
    return [min(t) / number for t in times]


def report(name, native, python, target, floor=None):
    ratio = native / python
    results.append(ratio <= target)
    print("%-56s %6.3f  (target <= %.1f%s)  native %.3f us, python %.3f us%s"
          % (name, ratio, target, "" if ratio <= target else ", MISSED", native * 1e6, python * 1e6,
             "" if floor is None else ", floor %.3f" % (floor / python)))


# ---------------------------------------------------------------------------
# Batch stat and listing


def make_tree():
    root = tempfile.mkdtemp(prefix="bench_osutils_")
    for d in range(400):
        sub = os.path.join(root, "pkg%03d" % (d // 20), "mod%03d" % d) if d % 20 else os.path.join(root, "pkg%03d" % (d // 20))
        os.makedirs(sub, exist_ok=True)
        for f in range(50):
            with open(os.path.join(sub, "file_%03d.py" % f), "w") as fh:
                fh.write("x = %d\n" % f)
    return root


def stat_mtimes_py(paths):
    out = []
    for p in paths:
        try:
            out.append(os.stat(p).st_mtime)
        except OSError:
            out.append(None)
    return out


def compare_py(paths, old):
    out = []
    n = len(old)
    for i, p in enumerate(paths):
        try:
            v = os.stat(p).st_mtime
        except OSError:
            v = None
        o = old[i] if i < n else None
        if v != o:
            out.append((p, v, o))
    return out


def walk_py(root):
    files, dirs = [], []
    join = os.path.join
    for d, dns, fns in os.walk(root):
        dns[:] = [n for n in dns if n[0] != "."]
        dirs.extend(join(d, n) for n in dns)
        files.extend(join(d, n) for n in fns if n[0] != ".")
    return files, dirs


def scandir_py(root):
    files, dirs = [], []

    def scan(d):
        for e in os.scandir(d):
            if e.name[0] == ".":
                continue
            if e.is_dir():
                dirs.append(e.path)
                if not e.is_symlink():
                    scan(e.path)
            else:
                files.append(e.path)
    scan(root)
    return files, dirs


def bench_files(floors):
    root = make_tree()
    try:
        files, dirs = ListFilesAndDirs(root, 1, 0)
        assert len(files) == 20000 and len(dirs) == 400
        assert sorted(ListFilesAndDirs(root, 1, 0)[0]) == sorted(walk_py(root)[0])
        paths = files + [p + ".missing" for p in files[:200]]
        assert StatFileSeq(paths, 8, None) == stat_mtimes_py(paths)
        old = stat_mtimes_py(paths)
        old[::100] = [0.0] * len(old[::100])
        assert StatAndCompareFileSeq(paths, 8, None, old) == compare_py(paths, old)

        report("StatFileSeq(paths, 8, None) / os.stat loop",
               *best(3, lambda: StatFileSeq(paths, 8, None), lambda: stat_mtimes_py(paths)), 0.9)
        report("StatAndCompareFileSeq / Python compare loop",
               *best(3, lambda: StatAndCompareFileSeq(paths, 8, None, old), lambda: compare_py(paths, old)),
               0.9)
        walk_floor = floors.walk_floor
        walk_floor.restype = ctypes.c_double
        walk_floor.argtypes = [ctypes.c_char_p, ctypes.c_int]
        broot = os.fsencode(root)
        native, walk, scan, floor = best(2, lambda: ListFilesAndDirs(root, 1, 0), lambda: walk_py(root),
                                         lambda: scandir_py(root), lambda: walk_floor(broot, 1), repeat=11)
        report("ListFilesAndDirs(root, 1, 0) / os.walk", native, walk, 0.5, floor)
        report("ListFilesAndDirs(root, 1, 0) / recursive os.scandir", native, scan, 0.9, floor)
    finally:
        shutil.rmtree(root)


# ---------------------------------------------------------------------------
# Open descriptors, one child per case

FD_CHILD = r"""
import ctypes, os, resource, sys, time, timeit
from tarvutils.osextras import GetAllOpenFDs
nfds, soft, real_limit, floor_lib = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
if real_limit:
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
held = []
while len(os.listdir("/proc/self/fd")) - 1 < nfds:
    held.append(os.open("/dev/null", os.O_RDONLY))
py = lambda: sorted(int(x) for x in os.listdir("/proc/self/fd"))
assert GetAllOpenFDs() == [n for n in py() if os.path.exists("/proc/self/fd/%d" % n)]
floor = None
if floor_lib:
    floor = ctypes.CDLL(floor_lib).fdlist_floor
    floor.restype = ctypes.c_double
number = 2000 if nfds < 100 else 100
names = dict(GetAllOpenFDs=GetAllOpenFDs, os=os)
times = [[], [], []]
for _ in range(9):  # interleaved, so that load from elsewhere hits all alike
    times[0].append(timeit.Timer("GetAllOpenFDs()", timer=time.process_time, globals=names).timeit(number))
    times[1].append(timeit.Timer("sorted(int(x) for x in os.listdir('/proc/self/fd'))",
                                 timer=time.process_time, globals=names).timeit(number))
    if floor:
        times[2].append(floor(number))
print(*[min(t) / number if t else -1 for t in times])
"""


def bench_fds(floor_lib):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if not sys.platform.startswith("linux"):
        floor_lib = ""
    for soft in (20000, 1048576):
        real = hard == resource.RLIM_INFINITY or soft <= hard
        env = dict(os.environ)
        if not real:
            env["LD_PRELOAD"] = " ".join(p for p in (env.get("LD_PRELOAD"), SHIM) if p)
            env["OSSHIM_NOFILE_SOFT"] = str(soft)
        for nfds in (10, 1000):
            out = subprocess.run([sys.executable, "-O", "-c", FD_CHILD, str(nfds), str(soft),
                                  "1" if real else "0", floor_lib],
                                 env=env, capture_output=True, text=True, check=True).stdout
            native, python, floor = map(float, out.split())
            report("GetAllOpenFDs, %d open, soft limit %d%s" % (nfds, soft, "" if real else " (shim)"),
                   native, python, 0.5, None if floor < 0 else floor)


# ---------------------------------------------------------------------------
# Callable helpers


class Named:
    def __init__(self, name):
        self.name = name


def bench_callables():
    # The documented use: callables of the operator module.
    f1, f2, f3 = operator.itemgetter(0), operator.attrgetter("name"), len
    chain = ChainSingleArgCallables(f1, f2, f3)
    lam = lambda x: f3(f2(f1(x)))
    arg = [Named("abc")]
    assert chain(arg) == lam(arg) == 3
    report("chain itemgetter, attrgetter, len / lambda",
           *best(300000, ("f(a)", dict(f=chain, a=arg)), ("f(a)", dict(f=lam, a=arg))), 0.8)

    # String methods that make new strings: their own work is most of a call.
    f1, f2, f3 = str.strip, str.lower, len
    chain = ChainSingleArgCallables(f1, f2, f3)
    lam = lambda x: f3(f2(f1(x)))
    arg = "  AbC "
    assert chain(arg) == lam(arg) == 3
    native, python, floor = best(300000, ("f(a)", dict(f=chain, a=arg)), ("f(a)", dict(f=lam, a=arg)),
                                 ("f3(f2(f1(a)))", dict(f1=f1, f2=f2, f3=f3, a=arg)))
    report("chain str.strip, str.lower, len / lambda", native, python, 0.8, floor)

    cs = (str.isdigit, str.isspace, str.isupper)
    test = AnyTestCallableFromCallables(*cs)
    a = ("abc",)
    assert test(*a) is any(c(*a) for c in cs) is False
    report("any-test of three / any(c(*a) for c in cs)",
           *best(300000, ("test(*a)", dict(test=test, a=a)), ("any(c(*a) for c in cs)", dict(cs=cs, a=a))),
           0.3)


def build_floors(tmp):
    lib = os.path.join(tmp, "floors.so")
    subprocess.check_call(["cc", "-O2", "-shared", "-fPIC", "-o", lib,
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "floors.c")])
    return lib


if __name__ == "__main__":
    tmp = tempfile.mkdtemp(prefix="bench_osutils_")
    try:
        floors = build_floors(tmp)
        bench_files(ctypes.CDLL(floors))
        bench_fds(floors)
    finally:
        shutil.rmtree(tmp)
    bench_callables()
    print("%d of %d targets met" % (sum(results), len(results)))
