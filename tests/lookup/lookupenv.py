"""The environment of the name-lookup and expression-resolution suites: a real inference core over a record
cache that serves hand-built records from a dictionary (a Python subclass of
scoperecord.CInfoCache, so native callers reach it) and can report missing
scans, and a recording double of the scan scheduler reached through the
registry's manager."""
import os
import sys
import textwrap

import pytest

import duvadera.inferencecore as ic
import duvadera.literaleval as le
import duvadera.scoperecord as sr
import duvadera.symboldata as sd
import duvadera.treeinspect as ti
import inferfamily_probe as probe
import singleton
from duvadera.inferencer import CPythonEngine
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvbase import location

# Checks written as assertions hold only without -O; the suite runs both ways.
ASSERTS = not sys.flags.optimize

POOL = probe.variables()["_gUnusedInferContextImpl"]

_gAnalyzer = ti.CPGenAnalyzerImpl((3, 11))


def key(loc, scope, scan=":p"):
    return sr.CScopeRecordKey(loc, scope, scan, loc, scope)


def record(loc, scope, kind=b"", gone=False, **equivs):
    """A record of `scope`; `kind` its defining info (b":dF" a def), `gone`
    its does_not_exist."""
    r = sr.CScopeRecord(key(loc, scope), kind, 5.0, False, gone)
    for name, value in equivs.items():
        r._SetInfoBytes(name, value)
    return r


class DictCache(sr.CInfoCache):
    """Records by (location, scope name); `missing` names the scans a fetch
    reports as needed, by (location, scope name)."""

    def __init__(self):
        super().__init__()
        self.records = {}
        self.missing = {}
        self.calls = []

    def GetScopeRecord(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
        self.calls.append((loc, scope_name, merge_secondary))
        if needs_scan_set is not None:
            needs_scan_set.update(self.missing.get((loc, scope_name), ()))
        return self.records.get((loc, scope_name))


class Scheduler:
    """Records what name lookup asks of the scan scheduler; `built` answers
    BuildInstanceScopeNoScanning by (location, scope), `scan_now` runs
    TryToScanDictNow (its result the answer)."""

    def __init__(self, mgr):
        self.fAnaMgr = mgr
        self.calls = []
        self.built = {}
        self.scan_now = lambda loc, scope, needs: False

    def BuildInstanceScopeNoScanning(self, loc, scope, end_time):
        self.calls.append(("build", loc, scope))
        return self.built.get((loc, scope))

    def AddNeedsScanSetToQueues(self, needs):
        self.calls.append(("queue", set(needs)))

    def TryToScanDictNow(self, loc, scope, needs, end_time):
        self.calls.append(("scan", loc, scope, set(needs)))
        return self.scan_now(loc, scope, needs)


class NoAllFinder(le.CValueFinder):
    """The value finder until literal evaluation is built: no module of the
    tests defines __all__; node texts come from the converter the real
    finder makes."""

    _fToText = ti.CNodeToTextConverterImpl(include_arg_text=False, include_bracket_text=False,
                                           include_string_contents=False)

    def FindValues(self, term, ctx=None):
        return []


class ScannedCache(DictCache):
    """The dictionary-backed cache, filled by the whole-file primary scanner."""

    def AddScopeRecord(self, scope_record, allow_write=False):
        self.records[(scope_record.key.for_loc, scope_record.key.for_scope)] = scope_record
        return True

    def WriteToDatabase(self, loc_seq):
        pass

    def ChangeScansDone(self, loc, scan_name, done, mtime):
        pass


class MergingCache(ScannedCache):
    """The scanned cache whose records of a primary file hold the records
    of its stub files merged in, as the real record cache gives them."""

    def GetScopeRecord(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
        rec = super().GetScopeRecord(loc, scope_name, merge_secondary, needs_scan_set)
        if not merge_secondary or rec is None or self.loc_cache is None:
            return rec
        others = [self.records.get((s, scope_name))
                  for s in self.loc_cache.GetSecondaryLocations(loc) or ()]
        others = [o for o in others if o is not None]
        if not others:
            return rec
        return sr.MergeScopeRecordSeq(rec.Copy(False, False, False, None), others, [])


class Env:
    """A tree of empty files, the manager with its factory and caches, the
    core and the scheduler double."""

    FILES = ["std/builtins.pyi", "std/typing.py", "proj/mod.py", "proj/mod.pyi", "proj/other.py",
             "proj/stub.pyi"]

    def __init__(self, root):
        self.root = str(root)
        for rel in self.FILES:
            path = self.path(rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        self.factory = CAnalysisFactory([self.path("proj")], [self.path("std")])
        self.mgr = CAnalysisManager(self.factory)
        self.mgr.fLocCache = sd.CLocationCache(self.mgr)
        self.mgr.fPyiLogicalAnalyzer = _gAnalyzer
        self.cache = self.mgr.fInfoCache = ScannedCache()
        self.mgr.fPrimaryScanName = ":p"
        self.scheduler = self.mgr.fScanScheduler = Scheduler(self.mgr)
        singleton.GetSingletons().fAnalysisMgr = self.mgr
        self.engine = CPythonEngine(None)
        self.mgr.fInferenceCore = self.engine
        self.core = self.engine.CreateCoreImpl(self.mgr)
        c = self.core
        probe.set_core_fields(c, c._fLocCache, c._fSimpleConditionEvaluator,
                              c._fTypingGenericSupport, NoAllFinder())

    def path(self, rel):
        return os.path.join(self.root, rel)

    def untimed_ctx(self):
        """A context without the half-second budget, for one that a whole
        test shares: a loaded machine or a sanitizer build may spend the
        budget before the test's last call."""
        ctx = self.core.NewContext()
        ctx._DbgDisableTimeChecks()
        return ctx

    def loc(self, rel):
        return location.CreateFromName(self.path(rel))

    def scan(self, rel, text):
        """Writes `text` to the file `rel`, opens it and scans it whole into
        the record cache; its location."""
        text = textwrap.dedent(text)
        with open(self.path(rel), "w") as f:
            f.write(text)
        return self.scan_text(self.loc(rel), text)

    def scan_text(self, loc, text):
        """Opens `loc` holding `text` and scans it whole into the record cache."""
        from cache.textcache import CCacheManager
        from duvadera import analysis
        from duvadera import scopesweeper as ss
        registry = singleton.GetSingletons()
        if registry.fCacheMgr is None:
            registry.fCacheMgr = CCacheManager()
        if self.mgr.fScopeTextCache is None:
            self.mgr.fLogicalAnalyzer = _gAnalyzer
            self.mgr.fScopeTextCache = ss.CScopeTextCache()
        ana = analysis.CDuVaderaAnalysis(loc)
        ana.SetText(text)
        ana.fLogicalCache.fMatchedDiskMTime = 7.0
        registry.fCacheMgr.fAnalyses[loc] = ana
        self.mgr.RegisterAnalysis(ana)
        scanner = ss.CWholeFilePrimaryScanner(loc, self.mgr.fPrimaryScanName, None)
        while scanner.Scan(1e18) is ss.kTimedOut:
            pass
        return loc

    def add(self, rel_or_loc, scope, kind=b"", gone=False, **equivs):
        loc = self.loc(rel_or_loc) if isinstance(rel_or_loc, str) else rel_or_loc
        r = record(loc, scope, kind, gone, **equivs)
        self.cache.records[(loc, scope)] = r
        return r


@pytest.fixture(autouse=True)
def clean_state():
    registry = singleton.GetSingletons()
    registry.fAnalysisMgr = registry.fCacheMgr = None
    tgtk.clear_all()
    yield
    registry.fAnalysisMgr = registry.fCacheMgr = None
    tgtk.clear_all()
    del POOL[:]


@pytest.fixture
def env(tmp_path):
    e = Env(tmp_path)
    yield e
    e.core.destroy()
    e.mgr.fLocCache.destroy()


def fsn(loc, scope, name):
    return sd.FullyScopedName(loc, scope, name)


def overloads_text(n, owner="", param="x%d", returns=""):
    """`n` defs f, methods of class `owner` when one is given, the i-th
    taking the one parameter `param % i`; and the expression naming them."""
    head, indent, self_ = ("class %s:\n" % owner, "    ", "self, ") if owner else ("", "", "")
    text = head + "".join("%sdef f(%s%s)%s: ...\n" % (indent, self_, param % i, returns)
                          for i in range(n))
    return text, owner + "().f" if owner else "f"


__all__ = ["ASSERTS", "DictCache", "Env", "Scheduler", "clean_state", "env", "fsn", "key",
           "overloads_text", "record"]
