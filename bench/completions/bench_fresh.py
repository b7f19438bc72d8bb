"""A fresh analysis of real code, each a whole driver process optimised as
the IDE runs it (imports followed), on copies of jedi and parso in one
project and of the standard library's email package:

  CPU seconds (user + system) and peak memory   (target: within 1.1x and 1.15x of the baseline)
  the largest record the email analysis stored  (read back through the database's own API)
  the slowest of 50 requests the analysing process answers right after the
  analysis                                      (target: under 100 ms, no collector pause)

With --baseline LIB every row runs, turn about, with that staged tree on the
path too, on its own copy of the project, and gives ours over the baseline:

    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/completions/bench_fresh.py \\
        [--baseline OTHER/stage/lib] [--runs N]
"""
import email
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from driverenv import DriverEnv

DIST = "/usr/lib/python3/dist-packages"
REQUESTS = 50
kRequestLine = re.compile(r"^complete \S+ \w+ .+ \(\d+ names, ([\d.]+) ms\)")

# {"largest": bytes, "file": ..., "scope": ..., "total": bytes, "records": n}
# of the records stored for the project's files, as the database reads them.
RECORD_SIZES = """
import json, os, sys
from duvadera import analysisdb
from tarvbase import location
db_path, root = sys.argv[1:3]
db = analysisdb.CAnalysisDb(db_path)
largest, where, total, count = 0, None, 0, 0
for base, _, names in sorted(os.walk(root)):
    for name in sorted(names):
        if not name.endswith(".py"):
            continue
        loc = location.CreateFromName(os.path.join(base, name))
        for t in db.ReadScopeDataRecords(loc, [":p", ":d"], ["*"],
                                         loc.GetLastModificationTime()):
            size = sum(len(v) for v in t[6:9] if isinstance(v, bytes))
            total += size
            count += 1
            if size > largest:
                largest, where = size, (os.path.relpath(loc.GetLocalPath(), root), t[1], t[2])
db.destroy()
print(json.dumps({"largest": largest, "where": where, "total": total, "records": count}))
"""


def MakeProjects(tmp):
    """{name: project directory}."""
    jp = os.path.join(tmp, "jedi-parso")
    for package in ("jedi", "parso"):
        shutil.copytree(os.path.join(DIST, package), os.path.join(jp, package),
                        ignore=shutil.ignore_patterns("__pycache__"))
    em = os.path.join(tmp, "email")
    shutil.copytree(os.path.dirname(email.__file__), os.path.join(em, "email"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    return {"jedi+parso": jp, "email": em}


def Positions(root, count):
    """`count` attribute positions after `self.`, spread evenly over the
    project's files in their order."""
    found = []
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith(".py"):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    col = line.find("self.")
                    if col >= 0:
                        found.append("%s:%d:%d" % (os.path.relpath(path, root), n, col + 5))
    step = max(1, len(found) // count)
    return found[::step][:count]


def Run(lib, root, db, positions=()):
    """(CPU seconds, peak memory in MB, slowest request in ms) of a fresh
    analysis."""
    env = DriverEnv(lib)
    argv = [sys.executable, "-O", "-m", "analysisdriver", "--fresh", "--db", db, "--", root]
    proc = subprocess.Popen(argv + list(positions), env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    out = proc.stdout.read().decode()
    _, status, usage = os.wait4(proc.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, out
    times = [float(m.group(1)) for m in map(kRequestLine.match, out.splitlines()) if m]
    assert len(times) == len(positions), out[-2000:]
    return (usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0,
            max(times) if times else 0.0)


def RecordSizes(lib, db, root):
    env = DriverEnv(lib)
    proc = subprocess.run([sys.executable, "-c", RECORD_SIZES, db, root], env=env,
                          capture_output=True, text=True, check=True)
    return json.loads(proc.stdout.splitlines()[-1])


def main():
    args = sys.argv[1:]
    baseline, runs = None, 1
    while args:
        if args[0] == "--baseline":
            baseline, args = args[1], args[2:]
        elif args[0] == "--runs":
            runs, args = int(args[1]), args[2:]
        else:
            sys.exit("usage: bench_fresh.py [--baseline LIB] [--runs N]")
    lib = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
    builds = [("ours", os.path.abspath(lib))]
    if baseline:
        builds.append(("baseline", os.path.abspath(baseline)))
    tmp = tempfile.mkdtemp(prefix="bench_fresh")
    try:
        projects = MakeProjects(tmp)
        for name, root in projects.items():
            positions = Positions(root, REQUESTS)
            print("%s (%d requests after the analysis):" % (name, len(positions)))
            for n in range(runs):
                results = {}
                for build, blib in builds:
                    db = os.path.join(tmp, "%s-%s.db" % (build, name.replace("+", "-")))
                    results[build] = Run(blib, root, db, positions)
                    if name == "email":
                        results[build] += (RecordSizes(blib, db, root),)
                cells = ["%s %7.2fs CPU %6.1f MB peak, slowest request %6.1f ms"
                         % (build, *results[build][:3]) for build, _ in builds]
                ratio = ""
                if baseline:
                    ratio = "  CPU %.2fx (target 1.1x), peak %.2fx (target 1.15x)" % (
                        results["ours"][0] / results["baseline"][0],
                        results["ours"][1] / results["baseline"][1])
                print("  run %d: %s%s" % (n + 1, "   ".join(cells), ratio))
                if name == "email":
                    for build, _ in builds:
                        sizes = results[build][3]
                        print("    %s: largest record %.1f KB (%s), %d records, %.1f MB in all"
                              % (build, sizes["largest"] / 1024.0, " ".join(
                                  map(str, sizes["where"] or [])), sizes["records"],
                                 sizes["total"] / 1048576.0))
                sys.stdout.flush()
        print("targets: slowest request under 100 ms")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
