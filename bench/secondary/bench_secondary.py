"""Speed of duvadera.scopesweeper's secondary scanners, in one run, over json,
email and asyncio copied into a project directory, with the real inference
core over a dictionary-backed record cache (the secondary suite's world).

Run optimised, as the IDE runs its interpreter (the bench_secondary target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O bench/secondary/bench_secondary.py

Primary scans first (timed apart), then whole-file secondary scans in 0.05 s
slices: items per second, slices, worst overrun past the end time, derived
records and their bytes per file. Peer in the same run: jedi, one Project,
Script(path=...).get_names(all_scopes=True, definitions=True) and infer() on
every name of the same files.
Targets: secondary >= 25 x faster than jedi's pass, primary + secondary
>= 8 x; overrun within one item. ExpandInfoPairList linear: 20,000 items
within 2.5 x 10,000. Memory: three repeated runs show no growth after
gc.collect() (tracemalloc); derived records held per file and a whole-file
scanner's peak are reported.
"""
import gc
import os
import shutil
import sys
import tempfile
import time
import tracemalloc

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests")
sys.path[:0] = [TESTS, os.path.join(TESTS, "lookup"), os.path.join(TESTS, "secondary")]

import duvadera.inferencecore as ic  # noqa: E402
import fakes  # noqa: E402
import secondaryenv  # noqa: E402
import singleton  # noqa: E402
from duvadera import _quickops as qo  # noqa: E402
from duvadera import scopesweeper as ss  # noqa: E402

PKGS = ("json", "email", "asyncio")
LIB = os.path.dirname(os.__file__)
SLICE = 0.05
RUNS = 5


def Sources():
    out = []
    for pkg in PKGS:
        src = os.path.join(LIB, pkg)
        for name in sorted(os.listdir(src)):
            if name.endswith(".py"):
                with open(os.path.join(src, name), encoding="utf-8") as f:
                    out.append(("proj/%s/%s" % (pkg, name), f.read()))
    return out


class Patch:
    """monkeypatch's setattr, for the stand-in parser."""

    def setattr(self, obj, name, value):
        setattr(obj, name, value)


def World(root, sources):
    fakes.with_parse_args(Patch())
    env = secondaryenv.Env(root)
    singleton.GetSingletons().fAnalysisMgr = env.mgr
    for rel, _ in sources:
        os.makedirs(os.path.dirname(env.path(rel)), exist_ok=True)
    t0 = time.perf_counter()
    locs = [env.scan(rel, text) for rel, text in sources]
    return env, locs, time.perf_counter() - t0


def Items(env, locs):
    n = 0
    for (loc, _), rec in env.cache.records.items():
        if loc in locs:
            for value in rec.type_equivs.values():
                n += value.count(b";") + 1 if value else 0
    return n


class FullCollections:
    """The interpreter's full collections while it is installed: the longest
    pause, and whether one ran since the last look."""

    def __init__(self):
        self.longest, self.ran, self._start = 0.0, False, None

    def __call__(self, phase, info):
        if info["generation"] != 2:
            return
        if phase == "start":
            self._start = time.perf_counter()
        else:
            self.longest = max(self.longest, time.perf_counter() - self._start)
            self.ran = True


def Secondary(env, locs, collections=None):
    """(seconds, slices, worst overrun, its file, worst overrun of the slices
    without a full collection) of the whole-file secondary scans."""
    slices, worst, where, worst_clean = 0, 0.0, None, 0.0
    t0 = time.perf_counter()
    for loc in locs:
        scanner = ss.CWholeFileSecondaryScanner(loc, ":d", None)
        while True:
            end = qo.GetNowTime() + SLICE
            if collections:
                collections.ran = False
            state = scanner.Scan(end)
            over = qo.GetNowTime() - end
            if over > worst:
                worst, where = over, os.path.basename(loc.GetLocalPath())
            if not (collections and collections.ran):
                worst_clean = max(worst_clean, over)
            slices += 1
            if state is ss.kFinishedScanning:
                break
        scanner.destroy()
    return time.perf_counter() - t0, slices, worst, where, worst_clean


def Jedi(root, sources):
    import jedi
    project = jedi.Project(root)
    t0 = time.perf_counter()
    names = failed = 0
    for rel, text in sources:
        script = jedi.Script(text, path=os.path.join(root, rel), project=project)
        for name in script.get_names(all_scopes=True, definitions=True):
            try:
                name.infer()
            except Exception:  # the peer's own faults on a few names
                failed += 1
            names += 1
    return time.perf_counter() - t0, names, failed


def Floor(items):
    """The same expansion written plainly in Python: what building the new
    pairs costs any implementation, with the machine's memory effects."""
    out = []
    for name, ibytes in items:
        for piece in ibytes.split(b";"):
            out.append((name, piece))
    items[:] = out


def Expand(n, op=None):
    scanner = ss.CSingleScopeSecondaryScanner.__new__(ss.CSingleScopeSecondaryScanner)
    op = op or (lambda items: ss.CSingleScopeSecondaryScanner.ExpandInfoPairList(scanner, items))
    best = None
    for _ in range(9):
        items = [("n%d" % i, b":C(1);:n%d" % i) for i in range(n)]
        gc.disable()  # the collector's passes over the new pairs are not the operation's
        t0 = time.perf_counter()
        op(items)
        t = time.perf_counter() - t0
        gc.enable()
        best = t if best is None else min(best, t)
    assert len(items) == 2 * n
    return best


def main():
    sources = Sources()
    root = tempfile.mkdtemp()
    try:
        env, locs, primary = World(root, sources)
        items = Items(env, locs)
        collections = FullCollections()
        gc.callbacks.append(collections)
        secondary, slices, worst, where, worst_clean = Secondary(env, locs, collections)
        gc.callbacks.remove(collections)
        records = len(env.cache.saved)
        nbytes = sum(len(v) for r in env.cache.saved.values()
                     for t in (r.type_equivs, r.inst_type_equivs or {}) for v in t.values())
        print("files %d, items %d" % (len(locs), items))
        print("primary scans   %.3f s" % primary)
        print("secondary scans %.3f s: %.0f items/s, %d slices, worst overrun %.1f ms (%s)"
              % (secondary, items / secondary, slices, worst * 1000, where))
        # The floor any implementation pays: the interpreter's full collection
        # of the objects alive (records, statements), run inside a slice.
        print("  longest full collection in the same run %.1f ms; worst overrun of the slices "
              "without one %.1f ms" % (collections.longest * 1000, worst_clean * 1000))
        print("derived records %d (%.1f per file), %d bytes (%.0f per file)"
              % (records, records / len(locs), nbytes, nbytes / len(locs)))
        jedi_time, names, failed = Jedi(root, sources)
        print("jedi get_names + infer: %.3f s over %d names (%d raised inside jedi)"
              % (jedi_time, names, failed))
        print("secondary %.1f x faster than jedi (target 25); primary + secondary %.1f x (target 8)"
              % (jedi_time / secondary, jedi_time / (primary + secondary)))
        t1, t2 = Expand(10000), Expand(20000)
        f1, f2 = Expand(10000, Floor), Expand(20000, Floor)
        print("ExpandInfoPairList 10,000 items %.2f ms, 20,000 %.2f ms: ratio %.2f (target <= 2.5);"
              " floor (plain Python) %.2f ms, %.2f ms: ratio %.2f"
              % (t1 * 1000, t2 * 1000, t2 / t1, f1 * 1000, f2 * 1000, f2 / f1))
        # Memory: repeated secondary runs over the same records.
        tracemalloc.start()
        sizes = []
        for _ in range(RUNS):
            Secondary(env, locs)
            # What the doubles record of each call is theirs, not the scanners'.
            env.cache.saved.clear()
            del env.cache.log[:], env.cache.calls[:], env.scheduler.calls[:]
            gc.collect()
            sizes.append(tracemalloc.get_traced_memory()[0])
        print("memory after each of %d runs: %s bytes (growth from the third %d)"
              % (RUNS, ", ".join(str(s) for s in sizes), sizes[-1] - sizes[2]))
        biggest = max(locs, key=lambda l: os.path.getsize(l.GetLocalPath()))
        tracemalloc.reset_peak()
        base = tracemalloc.get_traced_memory()[0]
        scanner = ss.CWholeFileSecondaryScanner(biggest, ":d", None)
        while scanner.Scan(qo.GetNowTime() + SLICE) is not ss.kFinishedScanning:
            pass
        scanner.destroy()
        print("whole-file scanner peak over %s: %d bytes"
              % (os.path.basename(biggest.GetLocalPath()), tracemalloc.get_traced_memory()[1] - base))
        tracemalloc.stop()
        env.core.destroy()
        env.mgr.fLocCache.destroy()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
