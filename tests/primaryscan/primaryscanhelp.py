"""Helpers of the primary scanning suite: a registry with a recording record
cache, open analysis objects made from source text, scans driven as the
scheduler drives them, and statements made by hand or pre-analysed."""
import textwrap

import singleton
from cache.textcache import CCacheManager
from duvadera import analysis, logicalstmt, manager, scopesweeper as ss, scoperecord as sr
from duvadera import treeinspect as ti
from tarvbase import location

ANALYZER = ti.CPGenAnalyzerImpl((3, 11, 0))
FAR = 1e18  # an end time that never passes


class RecordingCache(sr.CInfoCache):
    """The record cache interface, keeping what the scanners hand it."""

    def __init__(self):
        super().__init__()
        self.calls = []
        self.records = {}
        self.on_add = None  # a test's hook, run inside AddScopeRecord

    def AddScopeRecord(self, scope_record, allow_write=False):
        self.calls.append(("add", scope_record.key.for_scope, allow_write))
        self.records[scope_record.key.for_scope] = scope_record
        if self.on_add is not None:
            self.on_add(scope_record)
        return True

    def WriteToDatabase(self, loc_seq):
        self.calls.append(("write", list(loc_seq)))

    def ChangeScansDone(self, loc, scan_name, done, mtime):
        self.calls.append(("done", scan_name, done, mtime))

    def Kinds(self):
        return [c[0] for c in self.calls]


class World:
    """The registry's cache manager and analysis manager for one test."""

    def __init__(self):
        self.reg = singleton.GetSingletons()
        self.cache_mgr = CCacheManager()
        self.mgr = manager.CAnalysisManager()
        self.mgr.fLogicalAnalyzer = self.mgr.fPyiLogicalAnalyzer = ANALYZER
        self.mgr.fPrimaryScanName = ":p"
        self.mgr.fScopeTextCache = ss.CScopeTextCache()
        self.cache = RecordingCache()
        self.mgr.fInfoCache = self.cache

    def Open(self, path, text, mtime=7.0):
        """An open analysis object of `path` holding `text`."""
        loc = location.CreateFromName(path)
        ana = analysis.CDuVaderaAnalysis(loc)
        ana.SetText(textwrap.dedent(text))
        ana.fLogicalCache.fMatchedDiskMTime = mtime
        self.cache_mgr.fAnalyses[loc] = ana
        self.mgr.RegisterAnalysis(ana)
        return ana

    def WholeFile(self, loc, incomplete=None):
        return ss.CWholeFilePrimaryScanner(loc, ":p", incomplete)

    def Single(self, loc, scope, **kw):
        return ss.CSingleScopePrimaryScanner(loc, scope, **kw)


def Run(scanner, end_time=FAR, limit=100000):
    """Scan until the answer is not kTimedOut; (state, number of calls)."""
    for n in range(1, limit):
        state = scanner.Scan(end_time)
        if state is not ss.kTimedOut:
            return state, n
    raise AssertionError("the scan never ends")


def Named(text):
    """The statements of a text, scope-named as the IDE names them."""
    from duvadera import scopetextcache
    stmts = logicalstmt.LogicalsForText(textwrap.dedent(text), 1)
    scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])
    return stmts


def Preanalysed(text, pairs, arg_pairs=None):
    """A statement of `text` marked analysed, with the equivalences given."""
    [stmt] = [s for s in Named(text) if s.fType != logicalstmt.kBlankLine]
    stmt.SetParsed(True)
    for name, info in pairs:
        stmt.AppendTypeEquiv(name, info)
    for name, info in arg_pairs or ():
        stmt.AppendArgTypeEquiv(name, info)
    return stmt


def ForEachItem(loc, visit):
    """Walks a file as the whole-file scanner does and hands each stack item
    (nested scopes first) to visit(item) instead of scanning it."""
    class Visiting(ss.CWholeFilePrimaryScanner):
        def _ScanSingleStackItem(self, item, end_time):
            visit(item)
            return False
    scanner = Visiting(loc, ":p")
    Run(scanner)
    return scanner
