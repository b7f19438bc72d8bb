"""The idle scan scheduler of duvadera.scanscheduler, in one run:

(1) Slice discipline: the cold analysis of copies of the standard library's
    json and email packages with the real primary scanners and the record
    cache on an SQLite analysis database (derived scans by scanners that finish
    at once: they are not built yet), imports followed, slices pumped back to
    back. Target: every slice ends within its length + 10 ms, the 99th
    percentile overrun at most 2 ms. Printed: the distribution of slice times
    and the scheduler's own share of slice time (outside the scanners' Scan).

(2) Per-item cost: single-scope items whose scanners finish at once, run by
    the slice loop, against the floor of the same items taken with the
    queue's First and ScanCompleted in a Python loop. Target: at most 1.5x.
    Beside it, the floor with the outside calls that every item makes (the
    scanner's construction, Scan, SaveToInfoCache and destroy, the record
    cache's FinishedWithScans and Trim, the open analysis object look-up),
    made from a Python loop: what no scheduler can avoid.

Run optimised, as the IDE runs its interpreter (the bench_scheduler target):
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/scanscheduler/bench_scheduler.py
"""
import os
import shutil
import sys
import tempfile
import time
import types

import duvadera.scanscheduler as sch
import duvadera.scopesweeper as ss
import singleton
from cache.textcache import CCacheManager
from duvadera import analysisdb, manager, scoperecord as sr, symboldata as sd
from duvadera import treeinspect as ti
from guiutils import tgtk
from tarvbase import location
from tarvbase.mime import CFileAttribMgr
from tarvutils.savable import CSavableManager

P, D = ":primary", ":derived"
LIB = "/usr/lib/python3.11"


class InstantScanner:
    """A scanner that is done at its first Scan."""

    def __init__(self, *args, **kw):
        pass

    def Scan(self, end_time):
        return ss.kFinishedScanning

    def SaveToInfoCache(self, can_write=False):
        return False

    def FilterNeedsScan(self, triples):
        return triples

    def destroy(self):
        pass


class InstantSecondary(InstantScanner, ss.CWholeFileSecondaryScanner):
    pass


def Past(end_time):
    """Notes how far past the slice's end a scanner returned, in ms."""
    TimedWholeFile.past.append(max(0.0, time.time() - end_time) * 1000)


class TimedWholeFile(ss.CWholeFilePrimaryScanner):
    spent = [0.0]
    past = []  # per Scan call: ms past the end time at its return

    def Scan(self, end_time):
        t = time.perf_counter()
        try:
            return super().Scan(end_time)
        finally:
            self.spent[0] += time.perf_counter() - t
            Past(end_time)


class TimedSingle:
    """The single-scope scanner (a final class), its Scan timed."""

    def __init__(self, *args, **kw):
        self._scanner = ss.CSingleScopePrimaryScanner(*args, **kw)

    def __getattr__(self, name):
        return getattr(self._scanner, name)

    def Scan(self, end_time):
        t = time.perf_counter()
        try:
            return self._scanner.Scan(end_time)
        finally:
            TimedWholeFile.spent[0] += time.perf_counter() - t
            Past(end_time)


def Namespace(**classes):
    ns = types.SimpleNamespace(CreateClassInstInfo=ss.CreateClassInstInfo, **classes)
    for name in ("kReadyToScan", "kWaitingForData", "kFinishedScanning", "kTimedOut",
                 "kScanAbandoned"):
        setattr(ns, name, getattr(ss, name))
    return ns


def Registry(root):
    reg = singleton.GetSingletons()
    reg.fCacheMgr, reg.fSavableMgr = CCacheManager(), CSavableManager()
    reg.fPrefMgr, reg.fFileAttribMgr = {}, CFileAttribMgr()
    factory = manager.CAnalysisFactory(search_dirs=[root])
    mgr = manager.CAnalysisManager(factory)
    reg.fAnalysisMgr = mgr
    mgr.fAnalysisDb = analysisdb.CAnalysisDb(os.path.join(root, "analysis.db"))
    mgr.fLogicalAnalyzer = mgr.fPyiLogicalAnalyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    mgr.fPrimaryScanName, mgr.fDerivedScanName = P, D
    mgr.fScopeTextCache = ss.CScopeTextCache()
    mgr.fPyConfig = types.SimpleNamespace(python_path_locs=[location.CreateFromName(root)])
    mgr.fHelperProcessProxy = mgr._fHelperProcessSupport = mgr.fInferenceCore = None
    mgr.fLocCache = sd.CLocationCache(mgr)
    cache = sr.CInfoCacheImpl(mgr, mgr.fLocCache)
    mgr.fInfoCache = cache
    cache.SetScanNames([P, D])
    return mgr


def Percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100.0 * len(values)))]


def SliceDiscipline(runs=3):
    slices, spent, n_files = [], 0.0, 0
    for _ in range(runs):
        got, scanned, n_files = ColdRun()
        slices += got
        spent += scanned
    length = 0.05 if sys.flags.optimize else 0.1
    total = sum(slices)
    over = [max(0.0, s - length) * 1000 for s in slices]
    print("(1) slice discipline: %d files of json and email, cold, %d runs: %d slices of %.0f ms"
          % (n_files, runs, len(slices), length * 1000))
    print("    slice time ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f"
          % tuple(Percentile(slices, p) * 1000 for p in (50, 90, 99, 100)))
    print("    overrun ms:    p99 %.2f  max %.2f   (targets: p99 <= 2, max <= 10)"
          % (Percentile(over, 99), max(over)))
    print("    scheduler's own share of slice time: %.1f%% (scanners %.3f s of %.3f s)"
          % (100.0 * (total - spent) / total, spent, total))
    past = TimedWholeFile.past
    print("    floor: the scanners' own returns past the end time, ms: p99 %.2f  max %.2f"
          % (Percentile(past, 99), max(past)))


def ColdRun():
    """One cold analysis: (slice times, time in the scanners' Scan, files)."""
    root = tempfile.mkdtemp(prefix="bench_scheduler_")
    try:
        for pkg in ("json", "email"):
            shutil.copytree(os.path.join(LIB, pkg), os.path.join(root, pkg))
        mgr = Registry(root)
        sch.scopesweeper = Namespace(CWholeFilePrimaryScanner=TimedWholeFile,
                                     CSingleScopePrimaryScanner=TimedSingle,
                                     CWholeFileSecondaryScanner=InstantSecondary,
                                     CSingleScopeSecondaryScanner=InstantScanner)
        sched = sch.CScanScheduler(1, mgr)
        mgr.SetScanOrders(sched._fScanQueue)
        files = [location.CreateFromName(os.path.join(d, f))
                 for pkg in ("json", "email") for d, _, names in os.walk(os.path.join(root, pkg))
                 for f in sorted(names) if f.endswith(".py")]
        slices = []
        TimedWholeFile.spent[0] = 0.0
        callback = sched._CB_DoIdleAnalysis
        idle_add = tgtk.idle_add

        def Timed():
            t = time.perf_counter()
            try:
                return callback()
            finally:
                slices.append(time.perf_counter() - t)

        # The scheduler installs its callback through the toolkit at each
        # call: the timed one takes its place.
        tgtk.idle_add = lambda cb, **kw: idle_add(Timed if cb == callback else cb, **kw)
        try:
            sched.AddParseablesToQueue(files)
            tgtk.run_idle(100000)
        finally:
            tgtk.idle_add = idle_add
        sched.destroy()
        mgr.fInfoCache.destroy()
        return slices, TimedWholeFile.spent[0], len(files)
    finally:
        shutil.rmtree(root, ignore_errors=True)


class NullCache(sr.CInfoCache):
    def __init__(self):
        super().__init__()
        self.fLocCache = types.SimpleNamespace(WantDerivedInfo=lambda loc: True,
                                               GetBuiltinLoc=lambda: None)

    def Trim(self):
        pass

    def FinishedWithScans(self, loc, scope_name, scan_name):
        pass


def PerItem(n_locs=1000, n_scopes=20, rounds=3):
    reg = singleton.GetSingletons()
    reg.fCacheMgr, reg.fSavableMgr = CCacheManager(), CSavableManager()
    factory = manager.CAnalysisFactory()
    mgr = manager.CAnalysisManager(factory)
    reg.fAnalysisMgr = mgr
    mgr.fPrimaryScanName, mgr.fDerivedScanName = P, D
    mgr.fPyConfig = types.SimpleNamespace(python_path_locs=[])  # no idle callback
    mgr.fHelperProcessProxy = mgr._fHelperProcessSupport = mgr.fInferenceCore = None
    mgr.fInfoCache = cache = NullCache()
    sch.scopesweeper = Namespace(CWholeFilePrimaryScanner=InstantScanner,
                                 CSingleScopePrimaryScanner=InstantScanner,
                                 CWholeFileSecondaryScanner=InstantSecondary,
                                 CSingleScopeSecondaryScanner=InstantScanner)
    locs = [location.CreateFromUrl("file:/bench/m%d.py" % i) for i in range(n_locs)]
    pairs = [(loc, "f%d" % j) for loc in locs for j in range(n_scopes)]
    n = len(pairs)

    def Fresh():
        sched = sch.CScanScheduler(1, mgr)
        mgr.SetScanOrders(sched._fScanQueue)
        sched._fScanQueue.AddScanPairs(pairs, P, 1)
        return sched

    def Scheduler():
        sched = Fresh()
        t = time.perf_counter()
        sched._CScanScheduler__DoScans(time.time() + 1e6)
        dt = time.perf_counter() - t
        assert sched._fScanQueue.Empty() and len(sched._fScanTripleCompletedCount) == n
        sched.destroy()
        return dt

    def Floor():
        sched = Fresh()
        q = sched._fScanQueue
        t = time.perf_counter()
        while True:
            item = q.First()
            if item.loc is None:
                break
            q.ScanCompleted(item)
        dt = time.perf_counter() - t
        sched.destroy()
        return dt

    def FloorWithCalls():
        sched = Fresh()
        q = sched._fScanQueue
        cache_mgr, log, end = reg.fCacheMgr, sched.fLog, time.time() + 1e6
        cls = sch.scopesweeper.CSingleScopePrimaryScanner
        t = time.perf_counter()
        while True:
            item = q.First()
            loc = item.loc
            if loc is None:
                break
            cache_mgr.GetAnalysis(loc, False)
            scanner = cls(loc, item.scope_name, incomplete_scope_set=set(), log=log)
            scanner.Scan(end)
            scanner.SaveToInfoCache(can_write=False)
            scanner.destroy()
            cache.FinishedWithScans(loc, item.scope_name, item.scan_name)
            q.ScanCompleted(item)
            cache.Trim()
        dt = time.perf_counter() - t
        sched.destroy()
        return dt

    best = {}
    for _ in range(rounds):
        for name, fn in (("scheduler", Scheduler), ("floor", Floor),
                         ("floor+calls", FloorWithCalls)):
            best[name] = min(best.get(name, 1e9), fn())
    us = {k: v / n * 1e6 for k, v in best.items()}
    print("(2) per-item cost, %d single-scope items with scanners that finish at once:" % n)
    print("    scheduler %.2f us   floor (First + ScanCompleted) %.2f us   ratio %.2f"
          " (target <= 1.5)" % (us["scheduler"], us["floor"], us["scheduler"] / us["floor"]))
    print("    floor with each item's outside calls %.2f us   ratio %.2f"
          % (us["floor+calls"], us["scheduler"] / us["floor+calls"]))


def main():
    SliceDiscipline()
    PerItem()


if __name__ == "__main__":
    main()
