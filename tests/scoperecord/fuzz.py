"""Seeded hostile input for duvadera.scoperecord, run in a child interpreter
(so a crash shows as its exit status): corrupt and random blobs for both
readers, and calls of every Python-callable form with wrong types, counts
and values. Each call must give a result or an ordinary exception; a
SystemError counts as a fault. The child prints each call before making it,
so the last line names the culprit."""
import os
import random
import sys

import duvadera.scoperecord as sr
import oracle
from tarvbase import location
from tarvtest import fuzz_call

L = location.CreateFromUrl("file:/f/m.py")
K = sr.CScopeRecordKey(L, "C", ":p", L, "C")
EXPECT = (TypeError, ValueError, AttributeError, AssertionError, OverflowError, KeyError,
          RuntimeError, NotImplementedError, IndexError, MemoryError)


def hostile_blobs(rnd, base):
    yield b"\x40" * rnd.randrange(1, 40)
    yield oracle.encode_int(2 ** 62) + b"\x81\x80" * 3
    yield b"\x80" + oracle.encode_int(2 ** 62)  # a dict count far past the data
    yield b"\x81\x81\xff" + bytes([0x80 + 2 * 7 + 1])  # token reference past the table
    yield b"\x81\x82\xff\xfe\x81\x80\x81\x81\x80\x81\x80\x80\x80\x80\x80"  # a key not UTF-8
    yield bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 64)))
    b = bytearray(base)
    for _ in range(rnd.randrange(1, 4)):
        if b:
            b[rnd.randrange(len(b))] = rnd.randrange(256)
    yield bytes(b)
    yield base[:rnd.randrange(len(base) + 1)]


def values(rnd):
    return [None, 0, -1, 2 ** 64, 1.5, float("nan"), "", "*", "\x00", "\ud800", "%s%%", b"",
            b"\xff", [], [None], (), {}, {("x",): 1}, {(L, "a"): "t"}, set(), object(), L, K,
            sr.CScopeRecord(K, b"", 5.0, False), sr._SerializedRecord(K, b"", b"", b"", None, 0, 0, 1)]


def record_cache():
    """A record cache on an in-memory database, with the managers it asks."""
    import singleton
    from duvadera import analysisdb
    from duvadera.manager import CAnalysisFactory, CAnalysisManager
    from tarvbase.disposable import CDisposable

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

    reg = singleton.GetSingletons()
    reg.fSavableMgr, reg.fCacheMgr = SavableMgr(), CacheMgr()
    mgr = CAnalysisManager(CAnalysisFactory())
    mgr.fAnalysisDb = analysisdb.CAnalysisDb(":memory:")
    reg.fAnalysisMgr = mgr
    c = sr.CInfoCacheImpl(mgr, None)
    mgr.fInfoCache = c
    c.SetScanNames([":p", ":s"])
    return c


def main(rounds, seed):
    import scoperecord_probe as probe
    rnd = random.Random(seed)
    ser = sr.CScopeRecordSerializer()
    r = sr.CScopeRecord(K, b":cC", 5.0, False)
    for name in ("a", "b.c", "(x, y)", "\u00e9"):
        r._SetInfoBytes(name, b":n1;:cA(B).x[1]")
    base = ser.WriteScopeRecord(r)
    seen_base = ser.SerializeScopesSeenDict(L, 1, {(L, "a"): 5.0}, None)
    for _ in range(rounds):
        for blob in hostile_blobs(rnd, base):
            print("read", blob.hex(), flush=True)
            got = fuzz_call(probe.read_scope_record, ser, K, 5.0, False, blob)
            assert got is None or isinstance(got, sr.CScopeRecord), got
        for blob in hostile_blobs(rnd, seen_base):
            print("seen", blob.hex(), flush=True)
            fuzz_call(ser.DeserializeScopesSeenDict, L, 1, blob, lambda i: L)
    pool = values(rnd)
    store = sr._CSerializedRecordStore(None, 10, 5)
    index = sr._CKeyedUsageDictByLocScope()
    cache = sr.CScopeDependantCache("f", 4, False)
    targets = [(sr, n) for n in ("ScopeRecordKey", "MergeScopeRecordSeq", "CreateImplicitPackageInfo",
                                 "CriticalLog", "_SerializedRecord", "_SetInLocScopeKeyedDict")]
    impl = record_cache()
    pool += [impl, impl._GetPerFile(L, True), impl._fCrossFileData]
    for obj in (ser, r, store, index, cache, sr.CInfoCache(), impl):
        targets += [(obj, n) for n in dir(obj) if not n.startswith("__") and callable(getattr(obj, n))
                    and n not in ("destroy", "emit", "connect", "class_connect", "Clear",
                                  "_destroy_impl")]
    for cls in (sr.CScopeRecordKey, sr.CScopeRecord, sr.CScopeDependantCache,
                sr._CSerializedRecordStore, sr._CPerFileEntry, sr._CCrossFileData,
                sr.CInfoCacheImpl):
        targets.append((cls, "__call__"))
    for _ in range(rounds * 20):
        obj, name = rnd.choice(targets)
        args = [rnd.choice(pool) for _ in range(rnd.randrange(0, 6))]
        print("call", getattr(obj, "__name__", type(obj).__name__), name, repr(args)[:200],
              flush=True)
        func = obj if name == "__call__" else getattr(obj, name)
        fuzz_call(func, *args, expect=EXPECT)
    print("done")


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]))
