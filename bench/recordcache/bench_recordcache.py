"""Speed and memory of duvadera.scoperecord's record cache, in one run.

Run optimised, as the IDE runs its interpreter (the bench_recordcache target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O bench/recordcache/bench_recordcache.py

Targets:
  (1) 10^6 GetScopeRecord hits over 1000 scopes: at most 0.6 of a Python model of the same
      steps (entry dict, secondary-file dict, OrderedDict LRU of merged records, time refresh)
      from Python, 0.4 through the method table; a functools.lru_cache hit is the floor.
  (2) a cyclic working set of 3000 scopes in 100 files, above every 2000 limit, records of 20
      names, in-memory database, Trim every 50 stores (each store followed by its lookup): per
      lookup at most 1.0 of the model whose misses pickle.loads from a dict and whose eviction is
      popitem(last=False); the database read and the unpickle a miss costs are printed as the
      floor, and Trim's cost per evicted group.
  (3) memory per held record (tracemalloc; 2000 live, 2000 serialized, 2000 merged): at most the
      model's.
"""
import collections
import functools
import gc
import pickle
import sys
import time
import tracemalloc

import duvadera.scoperecord as sr
import scoperecord_probe as probe
import singleton
from duvadera import analysisdb
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvbase import location
from tarvbase.disposable import CDisposable


def best(fn, repeat=3):
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


class SavableMgr(CDisposable):
    kSignals = ["external-files-changed"]

    def __init__(self):
        super().__init__(self.kSignals)

    def GetLastModTimes(self, locs, flag):
        return [5.0 for _ in locs]

    def AddFileLocToWatch(self, loc):
        pass

    def RemoveFileLocsToWatch(self, locs):
        pass

    def RemoveLocToWatch(self, loc):
        pass


class CacheMgr:
    def DoesCacheBufferExist(self, loc, flag):
        return None


class Factory(CAnalysisFactory):
    def GetSecondaryLocations(self, loc):
        return ()


def new_cache():
    reg = singleton.GetSingletons()
    reg.fSavableMgr, reg.fCacheMgr = SavableMgr(), CacheMgr()
    mgr = CAnalysisManager(Factory())
    mgr.fAnalysisDb = analysisdb.CAnalysisDb(":memory:")
    reg.fAnalysisMgr = mgr
    c = sr.CInfoCacheImpl(mgr, None)
    mgr.fInfoCache = c
    c.SetScanNames([":p", ":s"])
    return c


def make_record(loc, scope, names=20, mtime=5.0):
    r = sr.CScopeRecord(sr.CScopeRecordKey(loc, scope, ":p", loc, scope), b"", mtime, False)
    for i in range(names):
        r._SetInfoBytes("n%d" % i, b":c%s_%d" % (scope.encode(), i))
    return r


class Model:
    """The lookup's steps in Python: the entry, the secondary files, the
    merged-record LRU and the time refresh; misses unpickle from `blobs`."""

    def __init__(self, limit=2000):
        self.per_file = {}
        self.secondary = {}
        self.merged = collections.OrderedDict()
        self.blobs = {}
        self.limit = limit

    def GetScopeRecord(self, loc, scope, merge_secondary=True, needs_scan_set=None):
        entry = self.per_file.get(loc)
        if entry is None:
            entry = self.per_file[loc] = [5.0]
        secondary = self.secondary.get(loc, ()) if merge_secondary else ()
        key = (loc, scope, secondary)
        hit = self.merged.get(key)
        if hit is not None:
            self.merged.move_to_end(key, last=False)
            merged, triples = hit
            if needs_scan_set is not None and triples:
                needs_scan_set.update(triples)
            merged.disk_mtime = entry[0]
            return merged
        blob = self.blobs.get((loc, scope))
        merged = pickle.loads(blob) if blob is not None else None
        self.merged[key] = (merged, frozenset())
        self.merged.move_to_end(key, last=False)
        if len(self.merged) > self.limit:
            self.merged.popitem(last=True)
        return merged


class ModelRecord:
    __slots__ = ("loc", "scope", "disk_mtime", "type_equivs")

    def __init__(self, loc, scope, names=20):
        self.loc, self.scope, self.disk_mtime = loc, scope, 5.0
        self.type_equivs = {"n%d" % i: b":c%s_%d" % (scope.encode(), i) for i in range(names)}

    def __reduce__(self):
        return (ModelRecord, (self.loc, self.scope, len(self.type_equivs)))


def hits():
    c = new_cache()
    locs = [location.CreateFromUrl("file:/b/m%d.py" % i) for i in range(10)]
    pairs = [(locs[i % 10], "s%d" % i) for i in range(1000)]
    for loc in locs:
        c.ChangeScansDone(loc, ":p", True)
    for loc, scope in pairs:
        c.AddScopeRecord(make_record(loc, scope))
    for loc, scope in pairs:
        assert c.GetScopeRecord(loc, scope) is not None
    model = Model()
    for loc, scope in pairs:
        model.blobs[(loc, scope)] = pickle.dumps(ModelRecord(loc, scope))
        model.GetScopeRecord(loc, scope)
    rounds = 1000
    get = c.GetScopeRecord
    mget = model.GetScopeRecord

    def native():
        for _ in range(rounds):
            for loc, scope in pairs:
                get(loc, scope)

    def modelled():
        for _ in range(rounds):
            for loc, scope in pairs:
                mget(loc, scope)

    @functools.lru_cache(maxsize=2000)
    def floor_fn(loc, scope):
        return scope

    for loc, scope in pairs:
        floor_fn(loc, scope)

    def floor():
        for _ in range(rounds):
            for loc, scope in pairs:
                floor_fn(loc, scope)

    t_native = best(native)
    t_table = best(lambda: probe.lookup_loop(c, pairs, rounds))
    t_model = best(modelled)
    t_floor = best(floor)
    n = rounds * len(pairs)
    print("(1) 10^6 hits over 1000 scopes, ns per lookup:")
    print("    from Python %.0f, through the table %.0f, model %.0f, lru_cache floor %.0f"
          % (t_native / n * 1e9, t_table / n * 1e9, t_model / n * 1e9, t_floor / n * 1e9))
    print("    ratio from Python %.2f (target <= 0.6), through the table %.2f (target <= 0.4)"
          % (t_native / t_model, t_table / t_model))
    print("    floor/model %.2f" % (t_floor / t_model))
    c.destroy()


class CyclicModel:
    """The working set's model: a store pickles the record into a dict and
    drops its merged copy; a lookup is an LRU OrderedDict whose misses
    pickle.loads from that dict and whose eviction is popitem(last=False)."""

    def __init__(self, limit=2000):
        self.blobs = {}
        self.merged = collections.OrderedDict()
        self.limit = limit

    def Store(self, loc, scope, rec):
        self.blobs[(loc, scope)] = pickle.dumps(rec)
        self.merged.pop((loc, scope), None)

    def Lookup(self, loc, scope):
        key = (loc, scope)
        hit = self.merged.get(key)
        if hit is not None:
            self.merged.move_to_end(key)
            return hit
        rec = pickle.loads(self.blobs[key])
        self.merged[key] = rec
        if len(self.merged) > self.limit:
            self.merged.popitem(last=False)
        return rec


def working_set():
    c = new_cache()
    locs = [location.CreateFromUrl("file:/w/m%d.py" % i) for i in range(100)]
    pairs = [(locs[i % 100], "s%d" % i) for i in range(3000)]
    for loc in locs:
        c.ChangeScansDone(loc, ":p", True)
    rounds = 3
    # Each round stores a new scan result of every scope and looks it up,
    # cycling through a set above every 2000 limit. Every 50 stores the cache
    # trims, and the toolkit runs what idle work is pending (a pass that
    # writes to the in-memory database when more than 50 records wait, and
    # the store's discard of emptied files): an unchanged record schedules no
    # idle pass, so the trim is called here.
    records = [[make_record(loc, scope) for loc, scope in pairs] for _ in range(rounds + 1)]
    model_records = [[ModelRecord(loc, scope) for loc, scope in pairs] for _ in range(rounds + 1)]

    # The first round fills every layer and writes the database; the working
    # set is measured over the rounds after it.
    def native(batches):
        for batch in batches:
            for i, rec in enumerate(batch):
                c.AddScopeRecord(rec)
                c.GetScopeRecord(rec.loc, rec.for_scope)
                if i % 50 == 49:
                    tgtk.run_idle()
                    c.Trim()

    model = CyclicModel()

    def modelled(batches):
        for batch in batches:
            for rec in batch:
                model.Store(rec.loc, rec.scope, rec)
                model.Lookup(rec.loc, rec.scope)

    db = singleton.GetSingletons().fAnalysisMgr.fAnalysisDb
    blobs = {(loc, scope): pickle.dumps(ModelRecord(loc, scope)) for loc, scope in pairs}

    def db_reads():
        for _ in range(rounds):
            for loc, scope in pairs:
                db.ReadScopeDataRecords(loc, [":p", ":s"], [scope], 5.0)

    def unpickles():
        for _ in range(rounds):
            for loc, scope in pairs:
                pickle.loads(blobs[(loc, scope)])

    ser = c.fInfoSerializer
    serialized = [ser.SerializedRecordForInfo(rec) for rec in records[0]]

    def serializes():
        for batch in records[1:]:
            for rec in batch:
                ser.SerializedRecordForInfo(rec)

    def read_backs():
        for _ in range(rounds):
            for s in serialized:
                probe.read_scope_record(ser, s.key, 5.0, False, s.serialized_data)

    native(records[:1])
    modelled(model_records[:1])
    t_native = best(lambda: native(records[1:]), 1)  # stores change the state: one run
    t_model = best(lambda: modelled(model_records[1:]), 1)
    t_db = best(db_reads, 2)
    t_unpickle = best(unpickles, 2)
    t_ser = best(serializes, 2)
    t_read_back = best(read_backs, 2)
    n = rounds * len(pairs)
    # Trim alone, per evicted group: refill the live layer, then trim once.
    for loc, scope in pairs[:2100]:
        c.GetScopeRecord(loc, scope)
    before = len(c._fCrossFileData._fAllInfoKeys)
    t0 = time.perf_counter()
    c._fCrossFileData.Trim()
    t_trim = time.perf_counter() - t0
    evicted = max(before - len(c._fCrossFileData._fAllInfoKeys), 1)
    print("(2) cyclic working set of 3000 scopes, store then look up, us per lookup: cache %.2f, "
          "model %.2f; ratio %.2f (target <= 1.0)" % (t_native / n * 1e6, t_model / n * 1e6,
                                                     t_native / t_model))
    t_floor = t_db + t_ser + t_read_back
    print("    floor: every store serializes its record and, its scope gone from every layer, "
          "first reads the scope from the database; the lookup reads the record back: "
          "%.2f us (read %.2f, serialize %.2f, read back %.2f) = %.2f of the model, whose miss "
          "only unpickles a dict value (%.2f us)"
          % (t_floor / n * 1e6, t_db / n * 1e6, t_ser / n * 1e6, t_read_back / n * 1e6,
             t_floor / t_model, t_unpickle / n * 1e6))
    print("    Trim of the live records: %.2f us per evicted group (%d evicted)"
          % (t_trim / evicted * 1e6, evicted))
    c.destroy()


def memory():
    c = new_cache()
    locs = [location.CreateFromUrl("file:/mem/m%d.py" % i) for i in range(20)]
    pairs = [(locs[i % 20], "s%d" % i) for i in range(2000)]
    for loc in locs:
        c.ChangeScansDone(loc, ":p", True)
    gc.collect()
    tracemalloc.start()
    snap0 = tracemalloc.take_snapshot()
    for loc, scope in pairs:
        c.AddScopeRecord(make_record(loc, scope))  # serialized
    for loc, scope in pairs:
        c.GetScopeRecord(loc, scope)  # live and merged
    gc.collect()
    used = sum(s.size_diff for s in tracemalloc.take_snapshot().compare_to(snap0, "filename"))
    tracemalloc.stop()
    gc.collect()
    tracemalloc.start()
    snap0 = tracemalloc.take_snapshot()
    model = Model()
    live = {}
    for loc, scope in pairs:
        rec = ModelRecord(loc, scope)
        model.blobs[(loc, scope)] = pickle.dumps(rec)
        live[(loc, scope)] = rec
        model.GetScopeRecord(loc, scope)
    gc.collect()
    mused = sum(s.size_diff for s in tracemalloc.take_snapshot().compare_to(snap0, "filename"))
    tracemalloc.stop()
    print("(3) bytes per held record (live, serialized and merged): cache %.0f, model %.0f; "
          "ratio %.2f (target <= 1.0)" % (used / 2000, mused / 2000, used / mused))
    c.destroy()


if __name__ == "__main__":
    if not sys.flags.optimize:
        print("note: run with -O, as the IDE does")
    hits()
    working_set()
    memory()
