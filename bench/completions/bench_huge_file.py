"""One huge module analysed afresh: 100,000 one-line functions
(`def func_N(a):` / `    return a`, 3.2 MB) in a project of its own.

Each row gives the longest idle slice the driver reports for the fresh
analysis, the best and the worst of REPEAT runs (it moves from run
to run with where the slices' ends fall among the steps that end the file's
scan: its last records, their write to the database, the read back of them
for the imports to follow), beside the floor measured in the same run: the split of the file into logical statements with their scope names,
which the file's first scan makes in one step (the statements are the
input of every scan of the file), timed alone in a process of the same
build with the collector held as the driver holds it in its slices. With
--baseline LIB the same rows of another build are printed beside ours.

Run with a staged tree on the path, optimised as the IDE runs:
  PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/completions/bench_huge_file.py \\
      [--baseline LIB]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from driverenv import DriverEnv

DEFS = 100000
REPEAT = 3
kAnalysedLine = re.compile(r"^analysed .* longest slice (\d+) ms$", re.M)

# The split alone: read, decode, split into logical statements, name their
# scopes, as the logical-statement cache of a file does on its first read.
kFloorScript = r"""
import gc, sys, time
from duvadera import logicalstmt, scopetextcache, utils
gc.disable()
best = None
for _ in range(3):
    t0 = time.perf_counter()
    data, st = utils.ReadRegularFile(sys.argv[1])
    text = utils.DecodeSource(data)[0]
    logicals = logicalstmt.LogicalsForText(text, 1)
    scopetextcache.CChangeFinder(logicals).FindChanges(list(logicals), [])
    first_lines = [l.fFirstLine for l in logicals]
    spent = time.perf_counter() - t0
    del logicals, first_lines
    best = spent if best is None else min(best, spent)
print("%.1f" % (best * 1000.0))
"""


def WriteProject(root):
    os.makedirs(root)
    with open(os.path.join(root, "huge.py"), "w") as f:
        for i in range(DEFS):
            f.write("def func_%d(a):\n    return a\n" % i)
    return os.path.join(root, "huge.py")


def _Env(lib):
    return DriverEnv(lib)


def LongestSlice(lib, root, db):
    """The longest slice in ms of a fresh analysis of the project."""
    proc = subprocess.run([sys.executable, "-O", "-m", "analysisdriver", "--db", db, "--fresh",
                           root, "huge.py:1:0"], capture_output=True, text=True, timeout=3600,
                          env=_Env(lib))
    m = kAnalysedLine.search(proc.stdout)
    if proc.returncode != 0 or m is None:
        sys.exit("driver run failed:\n%s%s" % (proc.stdout, proc.stderr))
    return int(m.group(1))


def Floor(lib, path):
    proc = subprocess.run([sys.executable, "-O", "-c", kFloorScript, path], capture_output=True,
                          text=True, timeout=3600, env=_Env(lib))
    if proc.returncode != 0:
        sys.exit("floor run failed:\n%s" % proc.stderr)
    return float(proc.stdout)


def Row(name, lib, work, path):
    root = os.path.dirname(path)
    slices = [LongestSlice(lib, root, os.path.join(work, "%s-%d.db" % (name, i)))
              for i in range(REPEAT)]
    floor = Floor(lib, path)
    best, worst = min(slices), max(slices)
    print("%-9s longest slice best %5d ms, worst %5d ms (runs: %s), split floor %5.0f ms: "
          "%.2fx / %.2fx the floor" % (name, best, worst, ", ".join(map(str, slices)), floor,
                                       best / floor, worst / floor), flush=True)
    return best, worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", help="the staged lib of another build to run beside")
    opts = parser.parse_args()
    ours = os.environ.get("PYTHONPATH")
    if not ours:
        sys.exit("run with the staged lib on PYTHONPATH")
    work = tempfile.mkdtemp(prefix="bench_huge_file-")
    try:
        path = WriteProject(os.path.join(work, "project"))
        print("%d defs, %.1f MB, %d fresh analyses each" % (DEFS, os.path.getsize(path) / 1e6,
                                                               REPEAT))
        mine = Row("this", ours, work, path)
        if opts.baseline:
            theirs = Row("baseline", opts.baseline, work, path)
            print("longest slice against the baseline: best %.2fx, worst %.2fx"
                  % (mine[0] / theirs[0], mine[1] / theirs[1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
