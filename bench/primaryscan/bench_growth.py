"""Growth of work and memory with deep nesting and with huge files, through the
main job and per module, in one run.

Inputs (generated): classes or defs nested N deep, one space per level (the
text itself then grows as N * N / 2), one file of N lines of small defs
and classes, and one file of the first N lines of the standard library's
top-level modules (stdlibfile.py: real code, whose scopes read one another
and rescan as their records fill in). Through the main job (`python3 -O -m analysisdriver --fresh
--no-imports` on a directory holding the file) each row gives the driver's
analysis time, its primary scans, the process's maximum resident set and the bytes of the
records it wrote (scope names plus info data of the database's records
table). Per module, in a fresh interpreter each: the statement split
(logicalstmt), the whole-list naming (scopetextcache) and the primary scan
(scopesweeper into a record cache that writes nothing), each with its CPU
time (untraced) and its tracemalloc peak (from a second, traced run), and the bytes the records kept in memory hold.

Target: at most 2.3 x per doubling of N for time and memory, or the floor
the records themselves require: every scope's records carry its scope name,
which holds the whole chain of enclosing scopes, and every class attribute's
info in the instance record carries the class's scope name (the qualifier a
merge into the instance record adds), so with nesting the records grow as
N * N like the text. Each row prints its ratio to the row of half the size,
and the floor's ratio beside it.

    PYTHONPATH=build/stage/lib:tests /usr/bin/python3 -O bench/primaryscan/bench_growth.py [--quick] [--only WORD]
"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

import stdlibfile

HERE = os.path.dirname(os.path.abspath(__file__))

_PHASES = r"""
import json, os, resource, sys, time, tracemalloc
sys.path[:0] = [%(here)r, os.path.join(%(here)r, "..", "..", "tests", "primaryscan")]
import bench_primaryscan as B
from duvadera import logicalstmt, scopetextcache
path, traced = sys.argv[1], sys.argv[2] == "memory"
text = open(path, encoding="utf-8").read()
out = {}
if traced:
    tracemalloc.start()

def Phase(name, fn):
    if traced:
        tracemalloc.reset_peak()
        base = tracemalloc.get_traced_memory()[0]
        r = fn()
        out[name] = tracemalloc.get_traced_memory()[1] - base
    else:
        t = time.process_time()
        r = fn()
        out[name] = time.process_time() - t
    return r

stmts = Phase("split", lambda: logicalstmt.LogicalsForText(text, 1))
Phase("names", lambda: scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), []))
cache = B.NullCache()
reg, _ = B.Setup(cache)
locs = B.Open(reg, [(path, text)], [stmts])
Phase("scan", lambda: B.ScanAll(locs))

def Size(o):
    if isinstance(o, (bytes, str)):
        return len(o)
    if isinstance(o, dict):
        return sum(Size(k) + Size(v) for k, v in o.items())
    return 0
out["records"] = sum(Size(r.for_scope) + Size(r.scope_ibytes) + Size(r.type_equivs) +
                     Size(r.inst_type_equivs) for r in cache.records)
print(json.dumps(out))
"""


def Nested(kind, n):
    head = "class C%d:" if kind == "class" else "def f%d():"
    lines = [" " * d + head % d for d in range(n)]
    lines.append(" " * n + "x = 1")
    return "\n".join(lines) + "\n"


def Flat(n):
    lines, i = [], 0
    while len(lines) < n:
        lines += ["def f%d(a, b=1):" % i, "    c = a + b", "    return c",
                  "class C%d(object):" % i, "    x = %d" % i, "    def m(self):",
                  "        return self.x", ""]
        i += 1
    return "\n".join(lines[:n]) + "\n"


def MainJob(d):
    """(analysis seconds, CPU seconds of the process, max RSS bytes, record
    bytes, primary scans) of the main job on d. The CPU time reads truer than the wall
    time on a loaded machine."""
    db = os.path.join(d, "analysis.sqlite")
    proc = subprocess.Popen([sys.executable, "-O", "-m", "analysisdriver", "--fresh",
                             "--no-imports", "--db", db, d], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.stdout.close()
    if status != 0:
        raise SystemExit("main job failed on %s:\n%s" % (d, out))
    seconds = float(out.split("analysed", 1)[1].split(" in ", 1)[1].split(" s", 1)[0])
    scans = int(out.split(" primary scans", 1)[0].rsplit(" ", 1)[1])
    con = sqlite3.connect(db)
    names, data = con.execute(
        "select sum(length(for_scope) + length(scanned_scope)), sum(length(data) + "
        "coalesce(length(nones), 0) + coalesce(length(scopes_seen), 0) + "
        "coalesce(length(classes), 0) + coalesce(length(imports), 0)) from records").fetchone()
    con.close()
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, names + data, scans


def Modules(path):
    """Per phase (CPU seconds, tracemalloc peak bytes), and the bytes the
    records hold: times and peaks from two runs, since tracing slows the
    Python parts of a phase more than the native ones."""
    code = _PHASES % {"here": HERE}
    runs = [json.loads(subprocess.run([sys.executable, "-O", "-c", code, path, how],
                                      capture_output=True, text=True, check=True).stdout)
            for how in ("time", "memory")]
    out = {k: (runs[0][k], runs[1][k]) for k in ("split", "names", "scan")}
    out["records"] = runs[0]["records"]
    return out


def Ratio(now, before):
    return "%5.2fx" % (now / before) if before else "     -"


def Family(title, sizes, make, tmp):
    print("\n%s" % title)
    print("%8s %9s %6s | main job: %8s %6s %7s %6s %6s %6s %9s %6s %9s %6s | per module: %7s "
          "%6s %7s %6s %7s %6s %8s %6s %9s %6s" % (
              "N", "text", "", "time", "", "cpu", "", "scans", "", "RSS", "", "records", "",
              "split", "",
              "names", "", "scan", "", "peak", "", "records", ""))
    prev = None
    for n in sizes:
        d = os.path.join(tmp, "%s_%d" % (title.split()[0], n))
        os.makedirs(d)
        path = os.path.join(d, "m.py")
        text = make(n)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        seconds, cpu, rss, rec, scans = MainJob(d)
        m = Modules(path)
        peak = max(m[k][1] for k in ("split", "names", "scan"))
        row = dict(text=len(text), seconds=seconds, cpu=cpu, scans=scans, rss=rss, rec=rec,
                   split=m["split"][0],
                   names=m["names"][0], scan=m["scan"][0], peak=peak, mrec=m["records"])
        p = prev or {}
        print("%8d %8.2fM %6s | %19.2fs %6s %6.2fs %6s %6d %6s %8.1fM %6s %8.1fM %6s | %12.2fs "
              "%6s %6.2fs %6s %6.2fs %6s %7.1fM %6s %8.1fM %6s" % (
                  n, row["text"] / 1e6, Ratio(row["text"], p.get("text")), seconds,
                  Ratio(seconds, p.get("seconds")), cpu, Ratio(cpu, p.get("cpu")), scans,
                  Ratio(scans, p.get("scans")), rss / 1e6,
                  Ratio(rss, p.get("rss")),
                  rec / 1e6, Ratio(rec, p.get("rec")), row["split"],
                  Ratio(row["split"], p.get("split")), row["names"],
                  Ratio(row["names"], p.get("names")), row["scan"],
                  Ratio(row["scan"], p.get("scan")), peak / 1e6, Ratio(peak, p.get("peak")),
                  row["mrec"] / 1e6, Ratio(row["mrec"], p.get("mrec"))))
        prev = row
    return prev


def OneFileAndMany(sizes, tmp):
    """The main job on the standard library's lines in one file and on the
    same lines in one file per module: how much more one file costs, beside
    each set's own growth per doubling."""
    print("\nstandard library lines in one file and in one file per module (CPU seconds "
          "of the main job)")
    print("%8s | %9s %6s | %9s %6s %6s | %s" % ("N", "one file", "", "per module", "", "files",
                                              "one file / per module"))
    prev = None
    for n in sizes:
        row = []
        for texts in ([stdlibfile.StdlibText(n)], stdlibfile.StdlibParts(n)):
            d = os.path.join(tmp, "parts%d_%d" % (len(texts), n))
            os.makedirs(d)
            for i, text in enumerate(texts):
                with open(os.path.join(d, "m%04d.py" % i), "w", encoding="utf-8") as f:
                    f.write(text)
            row.append(MainJob(d)[1])
        p = prev or (None, None)
        print("%8d | %8.2fs %6s | %9.2fs %6s %6d | %5.2fx" % (
            n, row[0], Ratio(row[0], p[0]), row[1], Ratio(row[1], p[1]), len(texts),
            row[0] / row[1]))
        prev = row


def main():
    quick = "--quick" in sys.argv
    deep = [250, 500, 1000] if quick else [1000, 2000, 4000]
    flat = [6250, 12500, 25000] if quick else [25000, 50000, 100000]
    print("ratios: each row over the row of half its N; 'records' of the main job are the "
          "bytes written to the database, per module the bytes the records in memory hold")
    families = [("classes nested N deep", deep, lambda n: Nested("class", n)),
                ("defs nested N deep", deep, lambda n: Nested("def", n)),
                ("huge file of N lines", flat, Flat),
                ("standard library in one file of N lines", flat, stdlibfile.StdlibText)]
    # --only WORD: the families whose title holds WORD.
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else ""
    with tempfile.TemporaryDirectory() as tmp:
        for title, sizes, make in families:
            if only in title:
                Family(title, sizes, make, tmp)
        if only in "standard library in one file and in one file per module":
            OneFileAndMany(flat, tmp)
    print("\ntarget: <= 2.3x per doubling, or the floor: the records' own growth "
          "(the 'records' columns); the same lines in one file per module show what "
          "they cost without the one file")


if __name__ == "__main__":
    main()
