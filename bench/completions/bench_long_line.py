"""One long line that does not parse, as while typing at the end of a
minified file: `x = 0; y = 1; ... x.` of N statements, N doubling from
10,000 to 160,000, written over a one-line module of a project whose
database is up to date, then answered at the cursor after the last dot.

Each row gives the whole driver run's CPU time (process start to exit) and
the request's own time as the driver reports it, each the best of three
and with its growth per doubling (linear is 2 x; the process's fixed start
makes the whole run's grow less at the small sizes), beside the floor
measured in the same run: the same line ending `x.real`, which parses,
answered at its end. The ratios to the floor stay flat when the work on
the line that does not parse is linear. Target: at most 2.3 x per doubling
of the whole run's CPU time from 40,000 statements up (the syntax error
the analysis reports is made outside the request).

Run with a staged tree on the path, optimised as the IDE runs:
  PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/completions/bench_long_line.py
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

SIZES = (10000, 20000, 40000, 80000, 160000)
NAMES = "xyzuvw"
TARGET_PER_DOUBLING = 2.3
REPEAT = 3
kCompleteLine = re.compile(r"^complete \S+ \S+ \S* ?\((\d+) names?, ([0-9.]+) ms")


def LongLine(n, tail):
    return "; ".join("%s = %d" % (NAMES[i % len(NAMES)], i) for i in range(n)) + "; " + tail


def _Driver(root, db, position):
    """(CPU seconds of the whole driver run, the request's ms, names)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run([sys.executable, "-O", "-m", "analysisdriver", "--db", db, root,
                           position], capture_output=True, text=True, timeout=3600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit("driver run failed:\n%s" % proc.stderr)
    m = next(filter(None, map(kCompleteLine.match, proc.stdout.splitlines())), None)
    if m is None:
        sys.exit("no answer at %s:\n%s" % (position, proc.stdout))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, float(m.group(2)), int(m.group(1))


def Answer(work, n, tail, attempt):
    """The run that answers after the long line replaced a one-line module
    on an up-to-date database."""
    root = os.path.join(work, "p%d%s-%d" % (n, tail.strip("."), attempt))
    db = root + ".db"
    os.makedirs(root)
    path = os.path.join(root, "m.py")
    with open(path, "w") as f:
        f.write("x = 1\n")
    _Driver(root, db, "m.py:1:1")
    line = LongLine(n, tail)
    with open(path, "w") as f:
        f.write(line + "\n")
    return _Driver(root, db, "m.py:1:%d" % len(line))


def Best(work, n, tail):
    """(best run CPU seconds, best request ms, names) of REPEAT runs."""
    runs = [Answer(work, n, tail, attempt) for attempt in range(REPEAT)]
    return min(r[0] for r in runs), min(r[1] for r in runs), runs[0][2]


def main():
    print("%8s %7s %9s %9s %9s %9s %9s %9s %9s %9s %6s" % (
        "N", "KB", "run CPU", "doubling", "request", "doubling", "floor run", "/floor",
        "floor req", "/floor", "names"))
    failed = []
    work = tempfile.mkdtemp(prefix="bench-long-line-")
    try:
        last = None
        for n in SIZES:
            cpu, ms, names = Best(work, n, "x.")
            floor_cpu, floor_ms, _ = Best(work, n, "x.real")
            grow = ("", "") if last is None else (
                "%.2f x" % (cpu / last[0]), "%.2f x" % (ms / last[1]))
            if last is not None and n >= 80000 and cpu / last[0] > TARGET_PER_DOUBLING:
                failed.append(n)
            print("%8d %7.0f %7.2f s %9s %6.0f ms %9s %7.2f s %9.2f %6.0f ms %9.2f %6d" % (
                n, len(LongLine(n, "x.")) / 1e3, cpu, grow[0], ms, grow[1], floor_cpu,
                cpu / floor_cpu, floor_ms, ms / floor_ms, names))
            last = (cpu, ms)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        print("over %.1f x per doubling of the run's CPU time at N = %s" % (
            TARGET_PER_DOUBLING, ", ".join(map(str, failed))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
