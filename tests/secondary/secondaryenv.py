"""The world of the secondary-scanner suite: files scanned whole by the real
primary scanner into a dictionary-backed record cache that also keeps what
the secondary scanners store, finish and write."""
import pytest

import lookupenv
import singleton
from duvadera import scopesweeper as ss

BUILTINS = '''
from typing import TypeVar, Generic
K = TypeVar('K')
V = TypeVar('V')
class object: ...
class int: ...
class float: ...
class complex: ...
class str: ...
class bytes: ...
class bool: ...
class tuple: ...
class list: ...
class set: ...
class NoneType: ...
class dict(Generic[K, V]):
    def __setitem__(self, key: K, value: V) -> None: ...
'''


TYPING = '''
class TypeVar: ...
class Generic: ...
'''


class SecondaryCache(lookupenv.ScannedCache):
    """Records by (location, scope); every call a secondary scanner makes on
    it is listed in `log`."""

    def __init__(self):
        super().__init__()
        self.fLocCache = None
        self.by_url = {}
        self.log = []
        self.saved = {}
        self.reads = {}  # (loc, scope, scan) -> (loc, scope) pairs read
        self.misses = {}  # (loc, scope, scan) -> (loc, scope, name) looked for and not found
        self.returns = {}  # (loc, scope, scan) -> (loc, scope, what a call of it gave) passed on

    def AddScopeRecord(self, scope_record, allow_write=False):
        super().AddScopeRecord(scope_record, allow_write)
        self.by_url[(scope_record.key.for_loc.fUrl, scope_record.key.for_scope)] = scope_record
        return True

    def GetScopeRecord(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
        # By URL: the location objects' hashes collide often, which made this
        # double the slowest part of a scan.
        if needs_scan_set is not None:
            needs_scan_set.update(self.missing.get((loc, scope_name), ()))
        return self.by_url.get((getattr(loc, "fUrl", loc), scope_name))

    def GetDiskModTimeUsed(self, loc, read_if_needed=True):
        return 7.0

    def AddScopeRecordListForSingleScan(self, scanned_loc, scanned_scope, scan_name,
                                        scope_record_list, allow_write=False):
        self.log.append(("save", scanned_loc, scanned_scope, len(scope_record_list)))
        for r in scope_record_list:
            self.saved[(r.key.for_loc, r.key.for_scope, scanned_scope)] = r

    def FinishedWithScans(self, loc, scope_name, scan_name):
        self.log.append(("finished", loc, scope_name, scan_name))

    def Trim(self):
        self.log.append(("trim",))

    def ScanStarted(self, loc, scope_name, scan_name):
        self.reads.setdefault((loc, scope_name, scan_name), set())

    def NoteScanReads(self, loc, scope_name, scan_name, scopes_read):
        self.reads.setdefault((loc, scope_name, scan_name), set()).update(scopes_read)

    def NoteScanMisses(self, loc, scope_name, scan_name, names_missed):
        self.misses.setdefault((loc, scope_name, scan_name), set()).update(names_missed)

    def NoteReturnReads(self, loc, scope_name, scan_name, returns_read):
        self.returns.setdefault((loc, scope_name, scan_name), set()).update(returns_read)

    def ChangeScansDone(self, loc, scan_name, done, mtime):
        self.log.append(("done", loc, scan_name, done, mtime))

    def WriteToDatabase(self, loc_seq):
        self.log.append(("write", list(loc_seq)))

    def derived(self, loc, scope):
        """The tables of every record saved for (loc, scope), merged:
        {name: info bytes} and {name: info bytes} of the instance table."""
        cls, inst = {}, {}
        for (for_loc, for_scope, _), r in self.saved.items():
            if for_loc == loc and for_scope == scope:
                cls.update(r.type_equivs)
                inst.update(r.inst_type_equivs or {})
        return cls, inst


class Env(lookupenv.Env):
    """The name-lookup suite's world with the cache above, made before the
    core (which keeps the cache it was made with)."""

    def __init__(self, root):
        saved = lookupenv.ScannedCache
        lookupenv.ScannedCache = SecondaryCache
        try:
            super().__init__(root)
        finally:
            lookupenv.ScannedCache = saved
        self.cache.fLocCache = self.mgr.fLocCache
        self.mgr.fDerivedScanName = ":d"
        self.scan("std/typing.py", TYPING)
        self.scan("std/builtins.pyi", BUILTINS)

    def secondary(self, loc, slice_time=None, limit=10000):
        """Runs the whole-file secondary scan of loc to its end, in slices
        of slice_time seconds (one slice without end when None); the number
        of slices."""
        from duvadera import _quickops as qo
        scanner = ss.CWholeFileSecondaryScanner(loc, ":d", None)
        try:
            for n in range(1, limit):
                end = 1e18 if slice_time is None else qo.GetNowTime() + slice_time
                if scanner.Scan(end) is ss.kFinishedScanning:
                    return n
            raise AssertionError("secondary scan did not finish")
        finally:
            scanner.destroy()


@pytest.fixture
def env(tmp_path):
    e = Env(tmp_path)
    singleton.GetSingletons().fAnalysisMgr = e.mgr
    yield e
    e.core.destroy()
    e.mgr.fLocCache.destroy()

