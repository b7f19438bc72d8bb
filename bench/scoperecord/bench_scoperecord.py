"""Speed and size of duvadera.scoperecord's record store, in one run.

Run optimised, as the IDE runs its interpreter (the bench_scoperecord target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O bench/scoperecord/bench_scoperecord.py

The records are built from the analysed standard library: each scope (module,
class, function) of each file becomes a record whose names map to info bytes
of their definitions, imports and assignments, as the scanners would make.

Targets:
  (1) against marshal and pickle (protocol 5) of the equivalent tuple
      (scope_ibytes, type_equivs, _domains, inst_type_equivs, _inst_domains, does_not_exist):
        blob bytes                 <= 0.9 of marshal's
        WriteScopeRecord           <= 2 of pickle.dumps
        ReadScopeRecord (a record) <= 1 of pickle.loads
  (2) the corpus analysed, stored and written to an SQLite file, then reloaded in a new process
      (whole-file reads, every blob decoded): reload >= 10 times faster than re-analysing it in the
      same run; printed with the stand-in database's share of the reload and database MB per source MB.
  (3) a scope-dependent cache of 10^5 and 10^6 keys: the time per key stays flat (no quadratic step).
"""
import ast
import gc
import marshal
import os
import pickle
import subprocess
import sys
import sysconfig
import tempfile
import time

import duvadera.scoperecord as sr
import scoperecord_probe as probe
import singleton
from duvadera import analysisdb
from duvadera.manager import CAnalysisManager
from tarvbase import location

STDLIB = sysconfig.get_paths()["stdlib"]
PRIMARY = ":p"


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


# -- the analysis the bench stands in for ------------------------------------------

def _args(fn):
    return ", ".join(a.arg for a in fn.args.args)


class ScopeBuilder(ast.NodeVisitor):
    """One record per scope: names to info bytes, instance attributes of classes."""

    def __init__(self, loc, mtime):
        self.loc, self.mtime, self.records = loc, mtime, []

    def scope(self, node, name, ibytes):
        k = sr.ScopeRecordKey(self.loc, name, PRIMARY, self.loc, name)
        r = sr.CScopeRecord(k, ibytes, self.mtime, False)
        equivs, inst = {}, {}
        body = getattr(node, "body", [])
        for stmt in ast.walk(node) if isinstance(node, ast.Module) else body:
            self.bind(stmt, equivs, inst)
        r.type_equivs = equivs
        if inst:
            r.inst_type_equivs = inst
        self.records.append(r)
        for stmt in body:
            if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                child = (name + "." if name else "") + stmt.name
                kind = b":c" if isinstance(stmt, ast.ClassDef) else b":d"
                self.scope(stmt, child, kind + child.encode())

    @staticmethod
    def add(table, name, info):
        old = table.get(name)
        table[name] = info if old is None else b";".join(sorted({*old.split(b";"), info}))

    def bind(self, stmt, equivs, inst):
        if isinstance(stmt, ast.ClassDef):
            bases = ", ".join(ast.unparse(b) for b in stmt.bases)
            self.add(equivs, stmt.name, b":c%s(%s)" % (stmt.name.encode(), bases.encode()))
        elif isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef)):
            self.add(equivs, stmt.name, b":d%s(%s)" % (stmt.name.encode(), _args(stmt).encode()))
            for sub in ast.walk(stmt):
                if isinstance(sub, ast.Assign):
                    for t in sub.targets:
                        if isinstance(t, ast.Attribute) and isinstance(t.value, ast.Name) and \
                                t.value.id == "self":
                            self.add(inst, t.attr, b":n%d" % sub.lineno)
        elif isinstance(stmt, ast.Import):
            for a in stmt.names:
                self.add(equivs, (a.asname or a.name).split(".")[0], b":p" + a.name.encode())
        elif isinstance(stmt, ast.ImportFrom):
            for a in stmt.names:
                self.add(equivs, a.asname or a.name,
                         b":f%s %s" % (("." * stmt.level + (stmt.module or "")).encode(),
                                       a.name.encode()))
        elif isinstance(stmt, ast.Assign):
            for t in stmt.targets:
                if isinstance(t, ast.Name):
                    self.add(equivs, t.id, b":n%d;%s" % (stmt.lineno,
                                                          ast.unparse(stmt.value)[:60].encode()))


def analyse(path):
    loc = location.CreateFromUrl("file:" + path)
    with open(path, "rb") as f:
        src = f.read()
    tree = ast.parse(src)
    b = ScopeBuilder(loc, os.path.getmtime(path))
    b.scope(tree, "", b"")
    return loc, b.records, len(src)


def corpus_files():
    out = []
    for root, dirs, files in os.walk(STDLIB):
        dirs[:] = [d for d in dirs if d not in ("test", "tests", "idlelib", "site-packages", "lib2to3")]
        out += [os.path.join(root, f) for f in files if f.endswith(".py")]
    return sorted(out)


def analyse_corpus(files):
    result = []
    for path in files:
        try:
            result.append(analyse(path))
        except (SyntaxError, UnicodeDecodeError, ValueError):
            pass
    return result


# -- (1) blobs against marshal and pickle --------------------------------------------

def bench_blobs(records):
    ser = sr.CScopeRecordSerializer()
    tuples = [(r.scope_ibytes, r.type_equivs, r._domains, r.inst_type_equivs, r._inst_domains,
               r.does_not_exist) for r in records]
    blobs = [ser.WriteScopeRecord(r) for r in records]
    marshals = [marshal.dumps(t) for t in tuples]
    pickles = [pickle.dumps(t, 5) for t in tuples]
    size = sum(map(len, blobs)) / sum(map(len, marshals))
    w = best(lambda: [ser.WriteScopeRecord(r) for r in records])
    wp = best(lambda: [pickle.dumps(t, 5) for t in tuples])
    keys = [r.key for r in records]
    loads = pickle.loads
    rd = best(lambda: [probe.read_scope_record(ser, k, 5.0, False, b) for k, b in zip(keys, blobs)])
    rp = best(lambda: [loads(p) for p in pickles])
    # The floor a record reader built on the byte-store reader pays: the
    # reader's own decoding of the same blobs into plain dicts, no record made.
    reader = ser.fEncodedReader

    def decode_only():
        for b in blobs:
            reader.SetStr(b)
            reader.ReadTokenizedStr()
            for _ in range(4):
                reader.ReadStrDictInto({}, True)
            reader.ReadInt()

    floor = best(decode_only)
    bare = best(lambda: [sr.CScopeRecord(k, b"", 5.0, False) for k in keys])
    print("(1) %d records: blob/marshal bytes %.2f (<= 0.90)   write/pickle.dumps %.2f (<= 2)   "
          "read/pickle.loads %.2f (<= 1)" % (len(records), size, w / wp, rd / rp))
    print("    floor of the read: the byte-store reader's decoding alone %.2f of pickle.loads, "
          "the bare records %.2f" % (floor / rp, bare / rp))


# -- (2) store, write, reload in a new process ------------------------------------------

class Cache(sr.CInfoCache):
    """The record cache as far as the store asks it (see the tests' conftest)."""

    def __init__(self, db):
        super().__init__()
        self.fScanNames = [PRIMARY]
        self.fInfoSerializer = sr.CScopeRecordSerializer()
        self._fAnaMgr = CAnalysisManager()
        self._fAnaMgr.fAnalysisDb = db
        self._fAnaMgr.fInfoCache = self
        self._fPerFileDict = {}
        self._fCrossFileData = None
        self._fSerializedStore = sr._CSerializedRecordStore(self, 10 ** 9, 10 ** 9)
        self.mtimes = {}

    def _GetPerFile(self, loc, create):
        e = self._fPerFileDict.get(loc)
        if e is None and create:
            e = self._fPerFileDict[loc] = sr._CPerFileEntry(self, loc, self.mtimes.get(loc, 5.0))
            names = self._fAnaMgr.fAnalysisDb.ReadScopeNames(loc, PRIMARY, e.disk_mtime)
            if names:
                probe.set_entry(e, "all_db_scope_names", set(names))
        return e

    def MaybeDiscardPerFile(self, loc):
        pass


RELOAD = r"""
import sys, time, pickle
import duvadera.scoperecord as sr
import scoperecord_probe as probe
import singleton
from duvadera import analysisdb
sys.path.insert(0, %(here)r)
from bench_scoperecord import Cache
files = pickle.load(open(%(files)r, "rb"))
t0 = time.perf_counter()
db = analysisdb.CAnalysisDb(%(db)r)
cache = Cache(db)
singleton.GetSingletons().fAnalysisMgr = cache._fAnaMgr
store, ser = cache._fSerializedStore, cache.fInfoSerializer
db_time, n = 0.0, 0
real = db.ReadScopeDataRecords
def timed(*a):
    global db_time
    t = time.perf_counter(); r = real(*a); db_time += time.perf_counter() - t; return r
db.ReadScopeDataRecords = timed
for url, mtime in files:
    loc = sr.location.CreateFromUrl(url)
    cache.mtimes[loc] = mtime
    t = time.perf_counter(); e = cache._GetPerFile(loc, True); db_time += time.perf_counter() - t
    store.ReadRecordsFromDb(e, [""])  # a whole-file read for a file of fewer than 50 scopes
    store.ReadUnreadRecordsFromDb(loc)
    for rec in store.GetRecordsForLoc(loc):
        if probe.read_scope_record(ser, rec.key, mtime, rec.incomplete, rec.serialized_data) is None:
            raise SystemExit("undecodable blob")
        n += 1
print(time.perf_counter() - t0, db_time, n)
"""


def bench_store_and_reload(files):
    t0 = time.perf_counter()
    analysed = analyse_corpus(files)
    analyse_time = time.perf_counter() - t0
    src_bytes = sum(n for _, _, n in analysed)
    tmp = tempfile.mkdtemp()
    path = os.path.join(tmp, "analysis.db")
    db = analysisdb.CAnalysisDb(path)
    cache = Cache(db)
    singleton.GetSingletons().fAnalysisMgr = cache._fAnaMgr
    ser, store = cache.fInfoSerializer, cache._fSerializedStore
    t0 = time.perf_counter()
    n = 0
    for loc, records, _ in analysed:
        mtime = records[0].disk_mtime
        cache.mtimes[loc] = mtime
        e = cache._GetPerFile(loc, True)
        for r in records:
            store.StoreSerializedRecord(ser.SerializedRecordForInfo(r))
            n += 1
        probe.set_entry(e, "fScansDone", PRIMARY)
        store.WriteOneFileToDatabase(e)
    store_time = time.perf_counter() - t0
    db.destroy()
    listing = os.path.join(tmp, "files.pickle")
    with open(listing, "wb") as f:
        pickle.dump([(loc.fUrl, recs[0].disk_mtime) for loc, recs, _ in analysed], f)
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.run([sys.executable, "-O", "-c", RELOAD % {"here": here, "files": listing,
                                                                   "db": path}],
                          capture_output=True, text=True, env=dict(os.environ))
    if proc.returncode:
        raise SystemExit(proc.stderr)
    reload_time, db_time, reloaded = proc.stdout.split()
    reload_time, db_time = float(reload_time), float(db_time)
    mb = os.path.getsize(path) / src_bytes
    print("(2) %d files, %d records (%d reloaded): analyse %.2f s, store+write %.2f s, reload %.2f s"
          % (len(analysed), n, int(reloaded), analyse_time, store_time, reload_time))
    print("    re-analyse/reload %.1fx (>= 10)   stand-in database share of the reload %.0f%%   "
          "database MB per source MB %.2f" % (analyse_time / reload_time, 100 * db_time / reload_time, mb))
    return [r for _, recs, _ in analysed for r in recs]


# -- (3) a cache of a million keys -------------------------------------------------------

def bench_big_cache():
    loc = location.CreateFromUrl("file:/bench/big.py")
    scopes = [((loc, "s%d" % (i % 1000)),) for i in range(1000)]
    for collector in (True, False):
        per_key = []
        for n in (10 ** 5, 10 ** 6):
            gc.collect()
            (gc.enable if collector else gc.disable)()
            c = sr.CScopeDependantCache("big", -1, False)
            t0 = time.perf_counter()
            for i in range(n):
                c.AddToCache(i, None, scopes[i % 1000])
            c.InvalidateScopes(loc, {"*"}, None)
            per_key.append((time.perf_counter() - t0) / n)
            # The same keys in a plain dict and index of sets: what the heap alone costs.
            d, index = {}, {}
            t0 = time.perf_counter()
            for i in range(n):
                d[i] = (None, scopes[i % 1000])
                index.setdefault(i % 1000, set()).add(i)
            for k in list(d):
                del d[k]
            per_key.append((time.perf_counter() - t0) / n)
            gc.enable()
        print("(3) scope-dependent cache, collector %s: %.2f us per key at 10^5, %.2f us at 10^6 "
              "(ratio %.2f; flat is 1); a dict and index of sets of the same keys: ratio %.2f"
              % ("on" if collector else "off", per_key[0] * 1e6, per_key[2] * 1e6,
                 per_key[2] / per_key[0], per_key[3] / per_key[1]))


def main():
    files = corpus_files()
    records = bench_store_and_reload(files)
    bench_blobs(records[:20000])
    bench_big_cache()


if __name__ == "__main__":
    main()
