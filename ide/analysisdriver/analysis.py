"""The stand-in IDE (registry, analysis manager with its factory, record
cache, inference core and scan scheduler) and the analysis of a project in
idle slices, as the IDE runs it, with its progress lines."""
import gc
import time
import types

from . import contentkeys, database, report, searchpath
from .contentkeys import kDerivedScanName, kPrimaryScanName

kIdlePriority = 1


def _CacheManager():
    """The IDE's cache manager, which opens a file's analysis object from
    disk when asked to create one: the scans a request runs at once need it."""
    from cache.textcache import CCacheManager
    from duvadera import utils
    from duvadera.analysis import CDuVaderaAnalysis
    import singleton

    class CacheManager(CCacheManager):
        def GetAnalysis(self, loc, create=True):
            ana = self.fAnalyses.get(loc)
            if ana is not None or not create or not loc.IsLocalFile():
                return ana
            path = loc.GetLocalPath()
            try:
                data, st = utils.ReadRegularFile(path)
            except OSError:
                return None
            text, mtime = utils.DecodeSource(data)[0], st.st_mtime
            ana = CDuVaderaAnalysis(loc)
            ana.SetText(text)
            ana.fLogicalCache.fMatchedDiskMTime = mtime
            self.fAnalyses[loc] = ana
            mgr = singleton.GetSingletons().fAnalysisMgr
            if mgr is not None:
                mgr.RegisterAnalysis(ana)
            return ana

    return CacheManager()


class Ide:
    """The registry, the analysis manager with its factory, record cache,
    inference object and scan scheduler, as the IDE builds them."""

    def __init__(self, project_dir, db):
        import singleton
        from duvadera import manager, scanscheduler, scopesweeper
        from duvadera import scoperecord as sr, symboldata as sd, treeinspect as ti
        from duvadera.inferencer import CPythonEngine
        from tarvbase import location
        from tarvbase.mime import CFileAttribMgr
        from tarvutils.savable import CSavableManager

        reg = singleton.GetSingletons()
        reg.fCacheMgr = _CacheManager()
        reg.fSavableMgr = CSavableManager()
        reg.fPrefMgr = {}
        reg.fFileAttribMgr = CFileAttribMgr()
        # Imports are found as the Python the project runs under finds them.
        self.python = searchpath.AskProjectPython()
        roots, stdlib, sites = searchpath.SearchDirs(project_dir, self.python)
        self.search_dirs = roots + stdlib + sites
        self.factory = manager.CAnalysisFactory(search_dirs=roots, stdlib_dirs=stdlib,
                                                site_dirs=sites,
                                                before_path=self.python.BeforeThePath,
                                                keep_answers=True)
        mgr = self.mgr = manager.CAnalysisManager(self.factory)
        reg.fAnalysisMgr = mgr
        mgr.fAnalysisDb = db
        # What the derived records read in their own file, which the redo's
        # rule for cycles of calls follows.
        db.KeepOwnReads([kDerivedScanName])
        mgr.fLogicalAnalyzer = mgr.fPyiLogicalAnalyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
        mgr.fPrimaryScanName, mgr.fDerivedScanName = kPrimaryScanName, kDerivedScanName
        mgr.fScopeTextCache = scopesweeper.CScopeTextCache()
        mgr.fPyConfig.python_path_locs = [location.CreateFromName(d) for d in self.search_dirs]
        mgr.fLocCache = sd.CLocationCache(mgr)
        self.cache = sr.CInfoCacheImpl(mgr, mgr.fLocCache)
        mgr.fInfoCache = self.cache
        self.cache.SetScanNames([kPrimaryScanName, kDerivedScanName])
        self.engine = CPythonEngine(None)
        self.core = self.engine.CreateCoreImpl(mgr)
        # The manager's inference object hands the core out (NativeCore())
        # and answers the scheduler's NewContext and GetScopeRecord.
        mgr.fInferenceCore = self.engine
        self.sched = scanscheduler.CScanScheduler(kIdlePriority, mgr)
        mgr.fScanScheduler = self.sched
        mgr.SetScanOrders(self.sched)
        # The keys of what the scans read, kept with their records once the
        # analysis has ended: until then what it wrote counts for nothing.
        self.reads = contentkeys.ContentReads(db)
        self.analysed = False

    def destroy(self):
        try:
            # What requests scanned is kept for the next run too.
            self.cache.WriteToDatabase()
            self.reads.Stop()
            self.KeepContentKeys()
        finally:
            # What the database's reads and writes met, kept past its end.
            self.damage = self.mgr.fAnalysisDb.fDamage
            self.fault = self.mgr.fAnalysisDb.fFault
            self._Destroy()

    def KeepContentKeys(self):
        if self.analysed:
            contentkeys.KeepContentKeys(self.mgr.fAnalysisDb, self.reads.keys)
        database.WarnIfNotCached(self.mgr.fAnalysisDb)

    def _Destroy(self):
        from guiutils import tgtk
        self.reads.Stop()
        self.sched.destroy()
        self.core.destroy()
        self.cache.destroy()
        self.mgr.fAnalysisDb.destroy()
        tgtk.clear_all()
        # What the analysis froze out of the collections is theirs again,
        # to be freed once garbage (before a run that starts over).
        gc.unfreeze()


def UpToDateInDb(ide, locs):
    """How many files the database holds a primary scan of at their current time."""
    times = {loc: ide.cache.GetDiskMTime(loc) for loc in locs}
    done = ide.cache.GetScansDoneForMultipleFiles(times)
    return sum(1 for loc in locs if kPrimaryScanName in (done.get(loc) or ""))


def Analyse(ide, locs, imports, redo=None):
    """Queues the files (and the units of `redo`, the cutoff.Redo of what
    changed, if any) and runs idle callbacks and due timeouts until the
    scheduler ends and the database is written, round after round of the
    redo while what it made reaches further; the run's figures."""
    stats = types.SimpleNamespace(slices=0, longest=0.0, slice_times=[])
    ended = []
    ide.sched.connect("end", lambda: ended.append(True))
    if not imports:
        ide.sched.SetAnalyzeFoundImports(False)

    start = time.monotonic()
    ide.sched.AddParseablesToQueue(list(locs) + ([] if redo is None else redo.Queued(imports)))
    progress = Progress(ide.sched, locs)
    if redo is not None:
        redo.FindModulesWith(ide.core, ide.mgr.fLocCache)
    while True:
        if redo is not None:
            redo.Preload(ide.cache)
        _RunIdle(ide, stats, progress, start)
        # The last records wait for the cache's write timeout, which no idle
        # callback is left to bring about: a restart would scan their files again.
        ide.cache.WriteToDatabase()
        if (redo is None or not ended or ide.mgr.fAnalysisDb.fDamage is not None
                or not redo.Next()):
            break
        # The next round's files were cleared in the database: what the
        # record cache and the core hold of them goes too.
        ide.cache.Clear()
        ide.core.ClearAllCaches()
        del ended[:]
        # Their scans are due again however recently they ran.
        ide.sched.ClearLastScanInfo(redo.Units())
        ide.sched.AddParseablesToQueue(redo.Queued(imports))
    ide.analysed = bool(ended) and ide.mgr.fAnalysisDb.fDamage is None
    if redo is not None:
        ide.cache.HoldScopes(None)
        # The files redone that no scan read again are as they were.
        for loc, key in redo.Keys().items():
            ide.reads.keys.setdefault(loc, key)
    ide.KeepContentKeys()
    # Results the core cached while the scans ran may predate records that
    # arrived later (a derived record's parameters met as empty, with no
    # reason to count them incomplete): requests start from the records as
    # they now are, as those of a run that reuses the database do. So do
    # the values the core's supports derived from the records (a class's
    # details built inside a scan, where no recursion cut them short, that a
    # request building them would have marked): the record cache reports
    # each record it holds as changed, and they are derived again.
    ide.core.ClearAllCaches()
    ide.cache.ReportAllScopesModified()
    # What the analysis made and the requests keep (the record cache among
    # it) leaves the collections too: a request paid a full collection over
    # all of it, half a second and more on a large project.
    _FreezeHeap()
    stats.seconds = time.monotonic() - start
    stats.ended = bool(ended)
    counts = ide.sched.GetCompletedScanCounts()
    stats.primary = counts.get(kPrimaryScanName, 0)
    stats.secondary = counts.get(kDerivedScanName, 0)
    if stats.ended:
        progress.Done(stats.seconds)
    return stats


def _RunIdle(ide, stats, progress, start):
    """Runs idle callbacks and due timeouts until none is left."""
    from guiutils import tgtk
    # As an IDE holds its collector: what start-up made is frozen out of the
    # collections, and they run between slices, not inside them (a full
    # collection took a slice to hundreds of milliseconds).
    _FreezeHeap()
    collector = _Collector()
    was_enabled = gc.isenabled()
    gc.disable()
    last_report = clock = time.monotonic()
    try:
        while True:
            pending = tgtk.pending_idles()
            if not pending:
                break
            t0 = time.perf_counter()
            ran = tgtk.run_idle(1)
            spent = time.perf_counter() - t0
            # A slice is a call of the scheduler's own idle callback (its
            # database write runs in another).
            if getattr(pending[0], "__self__", None) is ide.sched:
                stats.slices += ran
                stats.slice_times.append(spent)
                stats.longest = max(stats.longest, spent)
            collector.CollectIfDue()
            now = time.monotonic()
            tgtk.advance(int((now - clock) * 1000))
            clock = now
            if now - last_report >= 1.0:
                progress.Show(now - start)
                last_report = now
            if ide.mgr.fAnalysisDb.fDamage is not None:
                break  # analysed afresh on a new database
    finally:
        if was_enabled:
            gc.enable()


def _FreezeHeap():
    """Moves every object the collector tracks out of its later passes,
    once the cycles among them that are garbage are freed (the core's
    cleared caches leave chains that only the collector frees): frozen,
    they would be kept for good."""
    gc.collect()
    gc.freeze()


class _Collector:
    """Starts between slices the collection the interpreter would have
    started by now, if any, of the generation it would have chosen. As the
    interpreter does, a full collection waits until the objects that reached
    the oldest generation since the last one are a quarter of those it kept:
    a full collection walks every object, and without that rule their cost
    grew with the square of the heap."""

    def __init__(self):
        self._fLongLived = 0
        self._fPending = 0

    def CollectIfDue(self):
        (t0, t1, t2), (c0, c1, c2) = gc.get_threshold(), gc.get_count()
        if not t0 or c0 < t0:
            return
        if c1 + 1 < t1:
            gc.collect(0)
        elif c2 + 1 >= t2 and self._fPending >= self._fLongLived // 4:
            gc.collect(2)
            self._fLongLived, self._fPending = len(gc.get_objects(2)), 0
        else:
            # What survives the middle generation's collection moves to
            # the oldest.
            young = len(gc.get_objects(0)) + len(gc.get_objects(1))
            self._fPending += max(0, young - gc.collect(1))


class Progress:
    """The progress lines on standard error: scans done out of scans known
    (done, queued or waiting), neither ever going back, the share done, and
    how many project files have had their first scan; a last line when the
    analysis is done."""

    def __init__(self, sched, locs):
        self._fSched = sched
        self._fLocs = list(locs)
        self._fFilesDone = set()
        self._fKnown = self._fPercent = 0

    def Show(self, seconds):
        sched = self._fSched
        done = sum(sched.GetCompletedScanCounts().values())
        status = sched.GetStatus()
        queued = sum(q.file_count for q in status.queue_status_list) + status.waiting_count
        self._fKnown = max(self._fKnown, done + queued, 1)
        # Short of 100% until the scheduler ends.
        self._fPercent = max(self._fPercent, min(99, 100 * done // self._fKnown))
        self._fFilesDone.update(loc for loc in self._fLocs
                                if not sched.LocationInPrimaryScanQueue(loc))
        print("analysing: %d/%d scans done (%d%%), project files %d/%d, %.1f s"
              % (done, self._fKnown, self._fPercent, len(self._fFilesDone), len(self._fLocs),
                 seconds), file=report.UserErr())

    def Done(self, seconds):
        done = sum(self._fSched.GetCompletedScanCounts().values())
        print("analysing: done, %d scans of %d project files in %.1f s"
              % (done, len(self._fLocs), seconds), file=report.UserErr())
