"""A small world of fakes for the secondary scanners' own logic: a record
cache and an inference core written in Python (subclasses of the native
interfaces, so the scanners reach them through their tables), a location
cache whose answers a test sets, and an analysis manager holding them."""
import io
import os

import pytest

import duvadera._quickops as qo
import duvadera.inferencecore as ic
import duvadera.inferencestate as st
import duvadera.scoperecord as sr
import duvadera.symboldata as sd
import inferfamily_probe as probe
import singleton
from duvadera import prefs
from duvadera import scopesweeper as ss
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from tarvbase import location

FAR = 1e18


class LocCache(sd.CLocationCache):
    """Library files (no derived info) in `libs`; primary location of a file
    in `primary` (itself when absent)."""

    def __init__(self, mgr):
        super().__init__(mgr)
        self.libs = set()
        self.primary = {}
        self.major = 3
        self.builtins = self.typing = None

    def WantDerivedInfo(self, loc):
        return loc not in self.libs

    def GetPrimaryLocation(self, loc):
        return self.primary.get(loc, loc)

    def GetPythonMajorVersion(self):
        return self.major

    def IsTypingLoc(self, loc):
        return loc == self.typing

    def IsPyiLocation(self, loc):
        return loc.fUrl.endswith(".pyi")

    def GetBuiltinLoc(self):
        return self.builtins

    def GetTypingLoc(self):
        return self.typing


class Cache(sr.CInfoCache):
    """Records by (location, scope name); what the scanners store and ask
    for is listed in `log`."""

    def __init__(self, loc_cache):
        super().__init__()
        self.fLocCache = loc_cache
        self.records = {}
        self.log = []
        self.reads = {}  # (scope, scan) -> (loc, scope) pairs read
        self.misses = {}  # (scope, scan) -> (loc, scope, name) looked for and not found
        self.returns = {}  # (scope, scan) -> (loc, scope, what a call of it gave) passed on

    def GetScopeRecord(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
        self.log.append(("get", scope_name))
        return self.records.get((loc, scope_name))

    def GetDiskModTimeUsed(self, loc, read_if_needed=True):
        return 3.0

    def AddScopeRecordListForSingleScan(self, scanned_loc, scanned_scope, scan_name,
                                        scope_record_list, allow_write=False):
        self.log.append(("save", scanned_scope, scan_name, list(scope_record_list), allow_write))

    def FinishedWithScans(self, loc, scope_name, scan_name):
        self.log.append(("finished", scope_name, scan_name))

    def Trim(self):
        self.log.append(("trim",))

    def ScanStarted(self, loc, scope_name, scan_name):
        self.reads.setdefault((scope_name, scan_name), set())

    def NoteScanReads(self, loc, scope_name, scan_name, scopes_read):
        self.reads.setdefault((scope_name, scan_name), set()).update(scopes_read)

    def NoteScanMisses(self, loc, scope_name, scan_name, names_missed):
        self.misses.setdefault((scope_name, scan_name), set()).update(names_missed)

    def NoteReturnReads(self, loc, scope_name, scan_name, returns_read):
        self.returns.setdefault((scope_name, scan_name), set()).update(returns_read)

    def ChangeScansDone(self, loc, scan_name, done, mtime):
        self.log.append(("done", scan_name, done, mtime))

    def WriteToDatabase(self, loc_seq):
        self.log.append(("write", list(loc_seq)))

    def calls(self, kind):
        return [e for e in self.log if e[0] == kind]


class Core(ic.CInferenceCore):
    """Resolve answers from `answers` (expression text -> records) and
    marks the context incomplete for the texts in `incomplete` (text ->
    reason); a text of `takes` (text -> seconds) runs out of time in a
    context with less time left, one of `reads` (text -> (loc, scope)
    pairs) notes those as seen; `hook` runs at each Resolve."""

    def __init__(self):
        super().__init__()
        self.answers = {}
        self.incomplete = {}
        self.takes = {}
        self.reads = {}
        self.asked = []
        self.contexts = []
        self.hook = None

    def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=None):
        self.contexts.append((end_time, dont_scan))
        # As the core's: no end time is the context's own budget from now.
        if end_time < 0:
            end_time = qo.GetNowTime() + st.kMaxInferenceTime
        return st.CInferContext(end_time=end_time, dont_scan=dont_scan)

    def Resolve(self, fully_scoped, ctx=None):
        self.asked.append((fully_scoped.scope_name, fully_scoped.name))
        if self.hook:
            self.hook(fully_scoped)
        needs = self.takes.get(fully_scoped.name)
        if needs is not None and ctx.end_time - qo.GetNowTime() < needs:
            ctx._Abandon()
            return set()
        for loc, scope in self.reads.get(fully_scoped.name, ()):
            ctx.AddScopeSeen(loc, scope)
        reason = self.incomplete.get(fully_scoped.name)
        if reason:
            ctx.MarkAsIncomplete(reason)
        return set(self.answers.get(fully_scoped.name, ()))

    def ReduceResolved(self, resolved, keep_any=False, keep_hints=False, ctx=None):
        return set(resolved)

    def SingleResolvedIter(self, compound_ibytes, default_loc, default_scope, prefix_filter=None,
                           ctx=None):
        out = []
        for info in sd.NonNestedSplit(compound_ibytes, b";"):
            loc, scope = default_loc, default_scope
            prefixes, info = sd.PopLeadingPrefixes(info)
            for p in prefixes or ():
                if p.startswith(b":u"):
                    url = sd.DecodeUrl(p[2:])
                    loc = location.CreateFromUrl(url.decode() if isinstance(url, bytes) else url)
                elif p.startswith(b":s"):
                    scope = p[2:].decode()
            out.append(sd.SingleResolvedInfo(info, loc, scope, None))
        return iter(out)


class Typing(ic.CTypingGenericSupport):
    """Class details by class scope name (`details`), for classes and for
    the classes of instances."""

    def __init__(self, loc_cache):
        super().__init__(loc_cache)
        self.details = {}

    def GetClassDetails(self, single_or_resolved, ctx):
        for r in single_or_resolved:
            if r.IsClass() and r.GetDefinedScopeName() in self.details:
                return self.details[r.GetDefinedScopeName()]
        return None

    def GetClassDetailsForInstance(self, resolved, ctx):
        for r in resolved:
            if r.IsInstance() and r.GetClassNameOfInstance() in self.details:
                return self.details[r.GetClassNameOfInstance()]
        return None


class Details:
    def __init__(self, scope, type_vars, primary_single, pyi_type_vars=()):
        self.fDefinedScopeName = scope
        self.fOrderedTypeVars = list(type_vars)
        self.fPyiOrderedTypeVars = list(pyi_type_vars)
        self.fPrimarySingle = primary_single


class Engine:
    def __init__(self, core):
        self._fNativeEngine = self._fCoreImpl = core
        self.fLog = qo.CLogger("ctx")

    def NativeCore(self):
        return self._fNativeEngine


class World:
    """A manager with the fakes, the registry's manager while it lives;
    `mod` and `lib` are two files, `lib` a library."""

    def __init__(self, root):
        self.root = str(root)
        self.mgr = CAnalysisManager(CAnalysisFactory([self.root]))
        self.loc_cache = self.mgr.fLocCache = LocCache(self.mgr)
        self.cache = self.mgr.fInfoCache = Cache(self.loc_cache)
        self.core = Core()
        self.typing = Typing(self.loc_cache)
        probe.set_core_fields(self.core, self.loc_cache, None, self.typing, None)
        self.mgr.fInferenceCore = Engine(self.core)
        self.mgr.fDerivedScanName = ":d"
        singleton.GetSingletons().fAnalysisMgr = self.mgr
        self.mod = self.loc("mod.py")
        self.other = self.loc("other.py")
        self.lib = self.loc("lib.py")
        self.loc_cache.libs.add(self.lib)
        self.out = io.StringIO()
        self.log = qo.CLogger("scan")
        self.log.SetOutputFile(self.out)

    def loc(self, name):
        path = os.path.join(self.root, name)
        open(path, "a").close()
        return location.CreateFromName(path)

    def record(self, scope, loc=None, merged=0, disk=3.0, **equivs):
        """A primary record of `scope` in loc (mod), stored in the cache;
        `merged` extra keys merged into it."""
        loc = loc or self.mod
        r = sr.CScopeRecord(sr.CScopeRecordKey(loc, scope, ":p", loc, scope), b"", disk, False)
        for name, value in equivs.items():
            r._SetInfoBytes(name, value)
        r.FinishedBuilding()
        if merged:
            others = []
            for i in range(merged - 1):
                o = sr.CScopeRecord(sr.CScopeRecordKey(loc, scope, ":x%d" % i, loc, scope), b"",
                                    disk, False)
                o.FinishedBuilding()
                others.append(o)
            sr.MergeScopeRecordSeq(r, others, [])
        self.cache.records[(loc, scope)] = r
        return r

    def scanner(self, scope="f|0|", **equivs):
        return ss.CSingleScopeSecondaryScanner(self.record(scope, **equivs), self.log)

    def ctx(self, end_time=FAR):
        return st.CInferContext(end_time=end_time)

    def single(self, ibytes, scope="", loc=None):
        return sd.SingleResolvedInfo(ibytes, loc or self.mod, scope, None)

    def destroy(self):
        self.core.destroy()
        self.loc_cache.destroy()


@pytest.fixture
def world(tmp_path):
    w = World(tmp_path)
    yield w
    w.destroy()
    singleton.GetSingletons().fAnalysisMgr = None


def kept(pref_value):
    """fScanFunctionCalls of shared objects made with a preference value."""
    mgr = singleton.GetSingletons().fAnalysisMgr
    mgr.fPrefMgr = {prefs.kAnalyzeFunctionCalls: pref_value}
    return ss._CSharedObjectsForSecondaryScanners(mgr).fScanFunctionCalls
