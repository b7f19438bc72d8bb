"""Shared fixtures of the duvadera.scoperecord suite: locations, keys and
records, and a record cache written in Python on the CInfoCache interface,
as the store sees the real one (by attribute name)."""
import contextlib
import itertools
import os
import subprocess
import sys
import textwrap

import pytest

import duvadera.scoperecord as sr
import scoperecord_probe as probe
import singleton
from duvadera import analysisdb, dbrecording
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvbase import location
from tarvbase.disposable import CDisposable

_gCounter = itertools.count()

# Checks that are assertions run only without -O; the suite runs both ways.
ASSERTS = not sys.flags.optimize


def assertion_check():
    """Expects the AssertionError of a check that runs without -O; under -O
    the call goes on to what it does unchecked (test_optimized.py compares
    the two), which may fail in its own way or not at all."""
    if ASSERTS:
        return pytest.raises(AssertionError)
    return contextlib.suppress(TypeError, AttributeError, ValueError)


def run_py(code, *interp_flags, expect_ok=True, timeout=120):
    proc = subprocess.run([sys.executable, *interp_flags, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout, env=dict(os.environ))
    if expect_ok:
        assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc


@pytest.fixture(name="run_py")
def run_py_fixture():
    return run_py


@pytest.fixture(autouse=True)
def clean_state():
    """The registry and the toolkit's callbacks are process-wide."""
    registry = singleton.GetSingletons()
    registry.fAnalysisMgr = None
    tgtk.clear_all()
    yield
    registry.fAnalysisMgr = None
    tgtk.clear_all()


def new_loc(name=None):
    """A location of its own for each call (shared object per URL)."""
    return location.CreateFromUrl("file:/src/%s.py" % (name or "m%d" % next(_gCounter)))


def key(loc, scope, scan=":p", scanned_loc=None, scanned_scope=None, primary=True):
    if primary and scanned_loc is None:
        scanned_loc, scanned_scope = loc, scope
    return sr.CScopeRecordKey(loc, scope, scan, scanned_loc, scanned_scope)


def record(k, equivs=None, mtime=5.0, incomplete=False, scope_ibytes=b"", **tables):
    r = sr.CScopeRecord(k, scope_ibytes, mtime, incomplete)
    for name, value in (equivs or {}).items():
        r._SetInfoBytes(name, value)
    for field, value in tables.items():
        setattr(r, field, value)
    return r


class RecordCache(sr.CInfoCache):
    """The record cache as the store reaches it: _GetPerFile,
    MaybeDiscardPerFile, fScanNames, fInfoSerializer, _fAnaMgr,
    _fPerFileDict, _fCrossFileData and _fSerializedStore. A new entry takes
    the file's time from `mtimes` and its database scope names from the
    database, as the real cache does."""

    def __init__(self, db, scan_names=(":p", ":s"), trim=2000, all_scope_max=50):
        super().__init__()
        self.fScanNames = list(scan_names)
        self.fInfoSerializer = sr.CScopeRecordSerializer()
        self._fAnaMgr = CAnalysisManager()
        self._fAnaMgr.fAnalysisDb = db
        self._fAnaMgr.fPrimaryScanName = scan_names[0]
        self._fAnaMgr.fInfoCache = self
        self._fPerFileDict = {}
        self._fCrossFileData = sr._CCrossFileData(self, trim)
        self._fSerializedStore = sr._CSerializedRecordStore(self, trim, all_scope_max)
        self.mtimes = {}
        self.discard_calls = []
        self.logged = []
        self.fLog = lambda fmt, *args: self.logged.append(fmt % args)

    def _GetPerFile(self, loc, create):
        entry = self._fPerFileDict.get(loc)
        if entry is None and create:
            entry = sr._CPerFileEntry(self, loc, self.mtimes.get(loc, 5.0))
            db = self._fAnaMgr.fAnalysisDb
            names = db.ReadScopeNames(loc, self.fScanNames[0], entry.disk_mtime)
            if names:
                probe.set_entry(entry, "all_db_scope_names", set(names))
            self._fPerFileDict[loc] = entry
        return entry

    def MaybeDiscardPerFile(self, loc):
        self.discard_calls.append(loc)
        if not self._fSerializedStore.GetScopesForLoc(loc, True):
            self._fPerFileDict.pop(loc, None)

    def store_scan(self, rec):
        """Stores a scanned record, serialized, as the per-file entry does."""
        self._GetPerFile(rec.loc, True)
        return self._fSerializedStore.StoreSerializedRecord(
            self.fInfoSerializer.SerializedRecordForInfo(rec))


@pytest.fixture
def recording_db():
    db = dbrecording.CRecordingAnalysisDb()
    yield db
    db.destroy()


@pytest.fixture
def cache(recording_db):
    c = RecordCache(recording_db)
    singleton.GetSingletons().fAnalysisMgr = c._fAnaMgr
    yield c
    c._fSerializedStore.Clear()
    c._fCrossFileData.destroy()
    c.destroy()


# ---------------------------------------------------------------------------
# The IDE's savable and cache managers as the record cache reaches them.

class SavableMgr(CDisposable):
    """Watches files; answers file times from `times` (5.0 by default) and
    records every watch change in `watch`."""
    kSignals = ["external-files-changed"]

    def __init__(self):
        super().__init__(self.kSignals)
        self.times = {}
        self.watch = []

    def GetLastModTimes(self, locs, flag):
        return [self.times.get(loc, 5.0) for loc in locs]

    def AddFileLocToWatch(self, loc):
        self.watch.append(("add", loc))

    def RemoveFileLocsToWatch(self, locs):
        self.watch.append(("remove", list(locs)))

    def RemoveLocToWatch(self, loc):
        self.watch.append(("remove", [loc]))


class Buffer:
    def __init__(self, modified, mtime):
        self.modified, self.mtime = modified, mtime

    def IsModified(self):
        return self.modified

    def _GetLastKnownModTime(self):
        return self.mtime


class CacheMgr:
    """Editor buffers by location."""

    def __init__(self):
        self.buffers = {}

    def DoesCacheBufferExist(self, loc, flag):
        return self.buffers.get(loc)


@pytest.fixture
def managers():
    registry = singleton.GetSingletons()
    saved = registry.fSavableMgr, registry.fCacheMgr
    registry.fSavableMgr, registry.fCacheMgr = SavableMgr(), CacheMgr()
    yield registry
    registry.fSavableMgr.destroy()
    registry.fSavableMgr, registry.fCacheMgr = saved


@pytest.fixture
def impl(recording_db, managers):
    """The record cache on the recording database, scan names ':p', ':s'."""
    factory = CAnalysisFactory()
    ana_mgr = CAnalysisManager(factory)
    ana_mgr.fAnalysisDb = recording_db
    managers.fAnalysisMgr = ana_mgr
    c = sr.CInfoCacheImpl(ana_mgr, None)
    ana_mgr.fInfoCache = c
    c.SetScanNames([":p", ":s"])
    recording_db.calls.clear()
    yield c
    if not c.destroyed():
        c.destroy()
    factory.destroy()
