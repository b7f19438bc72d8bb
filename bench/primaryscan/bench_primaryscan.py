"""Speed of duvadera.scopesweeper's primary scanners, in one run, over the
standard library (/usr/lib/python3.11/*.py). Statements are split and named
before timing (that cost is printed apart) and not analysed: a scan analyses
each statement as the IDE's first scan of a file does.

Run optimised, as the IDE runs its interpreter (the bench_primaryscan target does it):
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/primaryscan/bench_primaryscan.py

Targets (the peer's time over ours, same files, same run):
  >= 1.5 x ast.parse + symtable.symtable with every table's symbols walked,
           whole-file scans into a record cache that writes nothing
  >= 1.2 x the same peer, scans into the real record cache writing a fresh
           SQLite database
  >= 5 x   the same peer, re-scans of statements analysed before
  >= 30 x  jedi's Script(code).get_names(all_scopes=True), every 4th file
Floor: AnalyzeSingleLogical over the same statements, which every scan pays;
the scanner's own share (scan minus analysis) is to stay <= 0.3 x it.
With 50 ms slices: the p99 and the maximum overshoot of the end time, and the
statement that caused the maximum.
"""
import ast
import gc
import glob
import os
import sys
import symtable
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "primaryscan"))

import primaryscanworld as W  # noqa: E402
import singleton  # noqa: E402
from cache.textcache import CCacheManager  # noqa: E402
from duvadera import analysis, logicalstmt, manager, scopetextcache  # noqa: E402
from duvadera import scoperecord as sr, scopesweeper as ss, treeinspect as ti  # noqa: E402
from tarvbase import location  # noqa: E402

LIB = "/usr/lib/python3.11"
FAR = 1e18
ROUNDS = 3


def Corpus():
    out = []
    for path in sorted(glob.glob(os.path.join(LIB, "*.py"))):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            compile(text, path, "exec", dont_inherit=True)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        out.append((path, text))
    return out


def Named(text):
    stmts = logicalstmt.LogicalsForText(text, 1)
    scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])
    return stmts


class NullCache(sr.CInfoCache):
    """A record cache that keeps the records and writes nothing."""

    def __init__(self):
        super().__init__()
        self.records = []

    def AddScopeRecord(self, scope_record, allow_write=False):
        self.records.append(scope_record)
        return True

    def WriteToDatabase(self, loc_seq):
        return None

    def ChangeScansDone(self, loc, scan_name, done, mtime):
        return None


def Setup(info_cache):
    reg = singleton.GetSingletons()
    reg.fCacheMgr = CCacheManager()
    mgr = manager.CAnalysisManager(manager.CAnalysisFactory())
    reg.fAnalysisMgr = mgr
    mgr.fLogicalAnalyzer = mgr.fPyiLogicalAnalyzer = ANALYZER
    mgr.fPrimaryScanName = ":p"
    mgr.fScopeTextCache = ss.CScopeTextCache()
    mgr.fInfoCache = info_cache
    return reg, mgr


def Open(reg, files, stmt_lists):
    locs = []
    for (path, _), stmts in zip(files, stmt_lists):
        loc = location.CreateFromName(path)
        ana = analysis.CDuVaderaAnalysis(loc)
        ana.fLogicalCache.SetLogicals(stmts)
        ana.fLogicalCache.fMatchedDiskMTime = os.stat(path).st_mtime
        reg.fCacheMgr.fAnalyses[loc] = ana
        locs.append(loc)
    return locs


def ScanAll(locs):
    t = time.perf_counter()
    for loc in locs:
        s = ss.CWholeFilePrimaryScanner(loc, ":p")
        while s.Scan(FAR) is ss.kTimedOut:
            pass
        s.destroy()
    return time.perf_counter() - t


def Best(fn, rounds=ROUNDS):
    """The best of a few runs, each started after a full collection (the
    collector stays on, as in the IDE)."""
    times = []
    for _ in range(rounds):
        gc.collect()
        times.append(fn())
    return min(times)


def Peer(files):
    t = time.perf_counter()
    for path, text in files:
        ast.parse(text, path)
        todo = [symtable.symtable(text, path, "exec")]
        while todo:
            table = todo.pop()
            for sym in table.get_symbols():
                sym.is_assigned(), sym.is_referenced(), sym.is_parameter()
            todo.extend(table.get_children())
    return time.perf_counter() - t


def Row(name, peer, ours, target=None):
    ratio = peer / ours
    mark = "" if target is None else ("  target %.1fx %s" % (target, "met" if ratio >= target
                                                            else "MISSED"))
    print("%-58s ours %8.3f s  peer %8.3f s  %6.2fx%s" % (name, ours, peer, ratio, mark))


ANALYZER = ti.CPGenAnalyzerImpl((3, 11, 0))


def main():
    files = Corpus()
    t = time.perf_counter()
    lists = [Named(text) for _, text in files]
    build = time.perf_counter() - t
    nstmts = sum(len(l) for l in lists)
    print("corpus: %d files, %d statements; splitting and naming (not timed below): %.3f s"
          % (len(files), nstmts, build))
    peer = Best(lambda: Peer(files))

    def Fresh():
        return [Named(text) for _, text in files]

    def NoWrites():
        reg, _ = Setup(NullCache())
        locs = Open(reg, files, Fresh())
        return ScanAll(locs)
    no_writes = Best(NoWrites)
    Row("whole-file scans, no database writes", peer, no_writes, 1.5)
    print("    %.0f statements/s, %.0f files/s" % (nstmts / no_writes, len(files) / no_writes))

    db_time = [0.0]

    def Writes():
        with tempfile.TemporaryDirectory() as d:
            mgr = W.Registry(os.path.join(d, "records.sqlite"))
            db = mgr.fAnalysisDb
            save = db.SaveDataForFile

            def TimedSave(*args):
                t = time.perf_counter()
                try:
                    return save(*args)
                finally:
                    db_time[0] += time.perf_counter() - t
            db.SaveDataForFile = TimedSave
            reg = singleton.GetSingletons()
            reg.fCacheMgr = CCacheManager()
            locs = Open(reg, files, Fresh())
            db_time[0] = 0.0
            took = ScanAll(locs)
            mgr.fInfoCache.destroy()
            db.destroy()
            return took
    writes = Best(Writes)
    Row("whole-file scans, writing a fresh SQLite database", peer, writes, 1.2)
    print("    of it, the analysis database's SaveDataForFile (last run): %.3f s; peer over "
          "(ours minus it): %.2fx" % (db_time[0], peer / (writes - db_time[0])))

    analysed = Fresh()
    reg, _ = Setup(NullCache())
    ScanAll(Open(reg, files, analysed))

    def Rescan():
        reg, _ = Setup(NullCache())
        return ScanAll(Open(reg, files, analysed))
    rescan = Best(Rescan)
    Row("re-scan of analysed statements", peer, rescan, 5.0)

    # The floor: the analysis every first scan pays.
    def Analyze():
        stmts = Fresh()
        t = time.perf_counter()
        for l in stmts:
            for s in l:
                ANALYZER.AnalyzeSingleLogical(s, False, False)
        return time.perf_counter() - t
    floor = Best(Analyze)
    own = no_writes - floor
    print("floor: AnalyzeSingleLogical over the same statements %.3f s; the scanner's own "
          "share %.3f s = %.2fx it (target <= 0.3x: %s)"
          % (floor, own, own / floor, "met" if own / floor <= 0.3 else "MISSED"))

    # Of the scanner's own share, the scope-body finder's walk is paid by
    # any whole-file scan that finds bodies by indentation.
    def Finder():
        t = time.perf_counter()
        for l in analysed:
            f = ss._CScopeBodyFinder(l, -1, False)
            f.ProcessUntilEnd()
            while f.PopCompletedScopeBody() is not None:
                pass
            f.destroy()
        return time.perf_counter() - t
    finder = Best(Finder)
    print("    of it, the scope-body finder's walk %.3f s; the re-scan (own share without "
          "analysis) %.3f s" % (finder, rescan))

    try:
        import jedi
    except ImportError:
        print("jedi: not installed (deps/apt/primaryscan.txt lists python3-jedi)")
    else:
        quarter = files[::4]
        qlists = [Named(text) for _, text in quarter]
        t = time.perf_counter()
        for path, text in quarter:
            jedi.Script(text, path=path).get_names(all_scopes=True)
        jedi_time = time.perf_counter() - t
        reg, _ = Setup(NullCache())
        ours = ScanAll(Open(reg, quarter, qlists))
        Row("jedi %s get_names(all_scopes=True), every 4th file" % jedi.__version__, jedi_time,
            ours, 30.0)
        qlists = [Named(text) for _, text in quarter]
        t = time.perf_counter()
        for l in qlists:
            for stmt in l:
                ANALYZER.AnalyzeSingleLogical(stmt, False, False)
        qfloor = time.perf_counter() - t
        print("    floor on those files: their analysis %.3f s alone; jedi over it: %.2fx"
              % (qfloor, jedi_time / qfloor))

    # 50 ms slices: how far past its end time a call returns.
    reg, _ = Setup(NullCache())
    locs = Open(reg, files, Fresh())
    # The collector's own passes (a full one over every statement of the
    # corpus takes a while) are measured apart: no scanner can move them.
    gc_time = [0.0, 0.0]

    def GcTimer(phase, info):
        if phase == "start":
            gc_time[1] = time.perf_counter()
        else:
            gc_time[0] += time.perf_counter() - gc_time[1]
    gc.callbacks.append(GcTimer)
    overshoots = []
    calls = 0
    for loc, (path, _) in zip(locs, files):
        s = ss.CWholeFilePrimaryScanner(loc, ":p")
        while True:
            gc_time[0] = 0.0
            end = time.time() + 0.05
            state = s.Scan(end)
            over = time.time() - end
            calls += 1
            if over > 0:
                overshoots.append((max(0.0, over - gc_time[0]), over, path))
            if state is not ss.kTimedOut:
                break
        s.destroy()
    gc.callbacks.remove(GcTimer)
    print("50 ms slices: %d calls, %d past their end time (the rest finished their file "
          "within it)" % (calls, len(overshoots)))
    overshoots.sort()
    if overshoots:
        p99 = overshoots[max(0, int(len(overshoots) * 0.99) - 1)][0]
        worst, worst_total, worst_path = overshoots[-1]
        print("    with the collector's passes: max %.2f ms" % (max(o[1] for o in overshoots)
                                                              * 1e3))
        slowest = (0.0, None)
        for stmt in Named(open(worst_path, encoding="utf-8").read()):
            t = time.perf_counter()
            ANALYZER.AnalyzeSingleLogical(stmt, False, False)
            d = time.perf_counter() - t
            if d > slowest[0]:
                slowest = (d, stmt)
        stmt = slowest[1]
        print("    without them: p99 %.2f ms, max %.2f ms in %s; its slowest statement "
              "(%.2f ms to analyse): line %d %r" % (p99 * 1e3, worst * 1e3,
                                                    os.path.relpath(worst_path, LIB),
                                                    slowest[0] * 1e3, stmt.fFirstLine,
                                                    " ".join(stmt.fToks[:8])))


if __name__ == "__main__":
    main()
