"""Fixtures of the scheduler suite: the IDE's managers as stand-ins, a record
cache written in Python over the native interface, and fake scanners that
take the place of duvadera.scopesweeper's, so that the scheduler runs on the
pumped toolkit without real scanning."""
import os
import sys
import types


import duvadera.scanscheduler as sch
import duvadera.scoperecord as sr
import duvadera.scopesweeper as ss
import singleton
from cache.textcache import CCacheManager
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvbase import location
from tarvbase.disposable import CDisposable
from tarvbase.mime import CFileAttribMgr
from tarvutils.savable import CSavableManager as CSavableMgr

P, D = ":primary", ":derived"
OPTIMIZED = bool(sys.flags.optimize)


class LocCache:
    """The record cache's location cache: derived information is wanted
    except for the locations listed in `unwanted`."""

    def __init__(self):
        self.unwanted = set()
        self.builtin = location.CreateFromUrl("file:/lib/builtins.pyi")

    def WantDerivedInfo(self, loc):
        return loc not in self.unwanted

    def GetBuiltinLoc(self):
        return self.builtin


class InfoCache(sr.CInfoCache):
    """The record cache over the native interface: what the scheduler asks
    is answered from plain dicts, and every call is recorded."""

    def __init__(self):
        super().__init__()
        self.fLocCache = LocCache()
        self.calls = []
        self.records = {}  # (loc, scope) -> record
        self.done = {}  # loc -> (time, scans done text)
        self.imports = {}  # loc -> [import info bytes]
        self.mtimes = {}  # loc -> disk time
        self.marked = set()  # (loc, scope, scan) whose records need the scan again

    def Trim(self):
        self.calls.append(("Trim",))

    def FinishedWithScans(self, loc, scope_name, scan_name):
        self.calls.append(("FinishedWithScans", loc, scope_name, scan_name))
        self.marked.discard((loc, scope_name, scan_name))

    def WriteToDatabase(self, loc_seq=None):
        self.calls.append(("WriteToDatabase",))

    def GetDiskMTime(self, loc):
        return self.mtimes.get(loc, 1000.0)

    def GetScopeRecord(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
        return self.records.get((loc, scope_name))

    def AddScopeRecord(self, scope_record, allow_write=False):
        self.calls.append(("AddScopeRecord", scope_record))
        return True

    def GetScansDoneForMultipleFiles(self, times):
        return {loc: self.done[loc][1] for loc, t in times.items()
                if loc in self.done and self.done[loc][0] == t}

    def GetAllImports(self, locs):
        return [(loc, None, info) for loc in locs for info in self.imports.get(loc, ())]

    def GetNeedsScanTriples(self, loc):
        return {t for t in self.marked if t[0] == loc}

    def ClearNeedsScanMarks(self):
        self.calls.append(("ClearNeedsScanMarks",))
        self.marked.clear()

    def calls_of(self, name):
        return [c[1:] for c in self.calls if c[0] == name]


class _Fake:
    """A scanner whose Scan answers the next state of its script (finished
    once the script is used up). Destruction clears a disposable's
    attributes, so what tests read is kept in `rec`, listed in
    FakeScanner.made."""

    def _setup(self, loc, scope, kind, incomplete=None):
        CDisposable.__init__(self, ("scan-state-changed",))
        self.rec = types.SimpleNamespace(loc=loc, scope=scope, kind=kind, scans=0,
                                         scanner=self, incomplete=incomplete, handlers=[])
        self.script = list(FakeScanner.scripts.get((loc, scope), ()))
        self.fInfo = None
        self.fScopeDef = None
        self.fContainingClassDef = None
        self.fFileDoesntExist = False
        self.changed = True
        FakeScanner.made.append(self.rec)

    def Scan(self, end_time):
        self.rec.scans += 1
        state = self.script.pop(0) if self.script else "kFinishedScanning"
        if callable(state):  # a step that acts, then names the state
            state = state(self)
        return getattr(ss, state)

    def SaveToInfoCache(self, can_write=False):
        return self.changed

    def connect_while_alive(self, signal_name, proc, alive_obj, *extra):
        self.rec.handlers.append(proc)
        return CDisposable.connect_while_alive(self, signal_name, proc, alive_obj, *extra)

    def SetState(self, state):
        self.emit("scan-state-changed", self)


class FakeScanner(_Fake, CDisposable):
    made = []
    scripts = {}  # (loc, scope or "*") -> list of state names

    def __init__(self, loc, scope, kind, incomplete=None):
        self._setup(loc, scope, kind, incomplete)


class FakeWholeSecondary(_Fake, ss.CWholeFileSecondaryScanner):
    def __init__(self, loc):
        self._setup(loc, "*", "secondary-file")


def _fakes():
    def single_primary(loc, scope, incomplete_scope_set=None, log=None):
        return FakeScanner(loc, scope, "primary-scope", incomplete_scope_set)

    def whole_primary(loc, scan_name, incomplete_scope_set=None, log=None):
        return FakeScanner(loc, "*", "primary-file", incomplete_scope_set)

    def whole_secondary(loc, scan_name, log):
        return FakeWholeSecondary(loc)

    def single_secondary(primary_info, log, shared_objects, ana_mgr):
        return FakeScanner(primary_info.loc, primary_info.scope, "secondary-scope")

    def inst_info(cls_info, method_info_list, scan_name):
        return types.SimpleNamespace(cls=cls_info, methods=list(method_info_list),
                                     scan_name=scan_name)

    ns = types.SimpleNamespace(CreateClassInstInfo=inst_info,
                               CSingleScopePrimaryScanner=single_primary,
                               CWholeFilePrimaryScanner=whole_primary,
                               CWholeFileSecondaryScanner=whole_secondary,
                               CSingleScopeSecondaryScanner=single_secondary)
    for name in ("kReadyToScan", "kWaitingForData", "kFinishedScanning", "kTimedOut",
                 "kScanAbandoned"):
        setattr(ns, name, getattr(ss, name))
    return ns


class Context:
    def __init__(self, end_time, late_after=None):
        self.end_time = end_time
        self.late_after = late_after  # out of time after this many questions
        self.asked = 0

    def OutOfTime(self):
        self.asked += 1
        return self.late_after is not None and self.asked > self.late_after


class Core:
    """The inference object: contexts, and scope records from the cache."""

    def __init__(self, cache):
        self.cache = cache
        self.late_after = None
        self.asked = []

    def NewContext(self, end_time):
        return Context(end_time, self.late_after)

    def GetScopeRecord(self, loc, scope_name, ctx):
        self.asked.append(scope_name)
        return self.cache.records.get((loc, scope_name))


def record(loc, scope, equivs=None, mtime=5.0):
    """A cached scope record as the scheduler reads it."""
    return types.SimpleNamespace(loc=loc, scope=scope, type_equivs=dict(equivs or {}),
                                 disk_mtime=mtime)


class Factory(CAnalysisFactory):
    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.secondary = {}

    def GetSecondaryLocations(self, loc):
        return self.secondary.get(loc, [])


class Env:
    """One scheduler on stand-in managers; `events` records its signals."""

    def __init__(self, tmp_path, monkeypatch, fake=True, idle_priority=200):
        self.tmp = tmp_path
        if fake:
            FakeScanner.made = []
            FakeScanner.scripts = {}
            monkeypatch.setattr(sch, "scopesweeper", _fakes())
        self.registry = singleton.GetSingletons()
        self.cache_mgr = CCacheManager()
        self.savable = CSavableMgr()
        for attr, value in (("fCacheMgr", self.cache_mgr), ("fSavableMgr", self.savable),
                            ("fPrefMgr", {}), ("fFileAttribMgr", CFileAttribMgr())):
            monkeypatch.setattr(self.registry, attr, value)
        self.factory = Factory(search_dirs=[str(tmp_path)])
        mgr = self.mgr = CAnalysisManager(self.factory)
        mgr.fPrimaryScanName, mgr.fDerivedScanName = P, D
        mgr.fPyConfig = types.SimpleNamespace(python_path_locs=[self.dir()])
        mgr.fHelperProcessProxy = None
        mgr._fHelperProcessSupport = None
        mgr.fInfoCache = self.cache = InfoCache()
        mgr.fInferenceCore = self.core = Core(self.cache)
        monkeypatch.setattr(self.registry, "fAnalysisMgr", mgr)
        self.sched = sch.CScanScheduler(idle_priority, mgr)
        mgr.fScanScheduler = self.sched
        mgr.SetScanOrders(self.sched._fScanQueue)
        self.events = []
        for name in ("scheduled", "end", "scan-status-update", "modtimes-updated"):
            self.sched.connect(name, lambda *a, _n=name: self.events.append((_n,) + a))

    def dir(self):
        return location.CreateFromName(str(self.tmp))

    def loc(self, name, text=None):
        path = os.path.join(str(self.tmp), name)
        if text is not None:
            with open(path, "w") as f:
                f.write(text)
        return location.CreateFromName(path)

    def names(self):
        return [e[0] for e in self.events]

    def close(self):
        if not self.sched.destroyed():
            self.sched.destroy()
        self.savable.destroy()


def pump(limit=100):
    """Runs idle callbacks until none is left."""
    return tgtk.run_idle(limit)
