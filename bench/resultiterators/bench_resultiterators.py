"""The result iterators against Python models of their walks, in one run.

Run optimised, as the IDE runs its interpreter (the bench_resultiterators
target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O \
        bench/resultiterators/bench_resultiterators.py

Targets:
  list(InfoBytesIter(...)) over 100,000 entries (about 1 MB)
                                  >= 15 x the Python model of the walk (a byte
                                  loop calling GetTokenEnd for literals)
                                  <= 5 x the floor list(d.items()) over a dict
                                  of as many (location, scope, bytes) triples
  scope-record walk from a leaf four scopes deep, records from a dict
                                  >= 3 x a Python model of the lookup order on
                                  the same core
The model of the info-bytes walk is the tests' oracle (tests/resultiterators/
model.py); the scope-record model below follows the same steps the native
walk takes on its way, calling the same core and location cache.
"""
import gc
import itertools
import os
import random
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "resultiterators"))

import tarvtest  # noqa: E402

tarvtest.use_staged_tree()

import duvadera.resultiterators as ri  # noqa: E402
import duvadera.symboldata as sd  # noqa: E402
import inferfamily_probe as probe  # noqa: E402
import singleton  # noqa: E402
from conftest import Env  # noqa: E402
from model import Walk  # noqa: E402

ROUNDS = 5


def best(fn, rounds=ROUNDS):
    """The best of `rounds` runs, with the cyclic collector off as timeit
    runs (its passes over the 100,000 new tuples would be timed, not the
    walks)."""
    times = []
    gc.collect()
    gc.disable()
    try:
        for _ in range(rounds):
            t = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t)
    finally:
        gc.enable()
    return min(times)


def compound_bytes(n, rng):
    """n entries: calls with brackets, literals holding ";", scope prefixes,
    class infos, from-imports, and 1% URL prefixes."""
    url = sd.EncodeUrl("file:/src/pkg/module%d.py")
    parts = []
    for i in range(n):
        r = rng.random()
        if r < 0.01:
            parts.append(b":u" + url.replace(b"%25d", b"%d" % (i % 7)) + b" :cK")
        elif r < 0.30:
            parts.append(b"f(x[1];y)")
        elif r < 0.50:
            parts.append(b"'a;b'")
        elif r < 0.80:
            parts.append(b":sC|0|.f|0| :cKl")
        else:
            parts.append(b":fmod.sub name")
    return b";".join(parts)


def bench_info_bytes(env):
    rng = random.Random(0)
    data = compound_bytes(100_000, rng)
    loc = env.loc("proj/app.py")
    # The native walk is timed first, before the other runs fill the heap.
    t_native = best(lambda: list(ri.InfoBytesIter(data, loc, "S", env.core, env.ctx)))
    t_drive = best(lambda: probe.walk_info_bytes(data, loc, "S", env.core, env.ctx, None, 1))
    native = list(ri.InfoBytesIter(data, loc, "S", env.core, env.ctx))
    triples = dict(enumerate(native))
    t_floor = best(lambda: list(triples.items()))
    # What any walk that hands out the entries pays: a new bytes object and a
    # new triple per entry, in a list (views of the entries made beforehand).
    view = memoryview(data)
    spans, pos = [], 0
    for _, _, ib in native:
        at = data.index(ib, pos)
        spans.append(view[at:at + len(ib)])
        pos = at + len(ib)
    t_alloc = best(lambda: list(zip(itertools.repeat(loc), itertools.repeat("S"),
                                    map(bytes, spans))))
    del spans, view
    model = list(Walk(data, loc, "S", None, env.typing_loc, env.builtins_loc, None))
    assert native == model and len(native) == 100_000
    del model
    t_model = best(lambda: list(Walk(data, loc, "S", None, env.typing_loc, env.builtins_loc,
                                     None)), rounds=2)
    print("info bytes: %d entries, %.2f MB" % (len(native), len(data) / 1e6))
    print("  native list(InfoBytesIter)   %7.2f ms" % (t_native * 1e3))
    print("  driven natively (no list)    %7.2f ms" % (t_drive * 1e3))
    print("  Python model                 %7.2f ms" % (t_model * 1e3))
    print("  floor list(d.items())        %7.2f ms" % (t_floor * 1e3))
    print("  floor: a new bytes and triple per entry, listed  %7.2f ms" % (t_alloc * 1e3))
    print("%-45s %6.1f  (target >= 15)" % ("model over native", t_model / t_native))
    print("%-45s %6.2f  (target <= 5)" % ("native over the floor", t_native / t_floor))
    print("%-45s %6.2f  (what moves the model ratio: the list's allocations)"
          % ("native over the allocation floor", t_native / t_alloc))


class ScopeWalkModel:
    """The scope-record walk in Python, step for step as the native one
    takes it (set-up, the pending, class and lexical steps, the flags, the
    climb, fetches with their pairs and extras), on the same core."""

    def __init__(self, loc, scope, engine, ctx, include_builtins, attrib_resolution=False,
                 leaf_only=False, skip_import_star=False, fallback_leaf_loc=None):
        self.fLeafLoc, self.fFallbackLeafLoc, self.fLeafScope = loc, fallback_leaf_loc, scope
        self.fLeafIsInstance = self.fLeafIsClass = self.fLeafIsDefLine = False
        self._fIncludeBuiltins = include_builtins and not attrib_resolution
        self._fEngine, self._fCtx = engine, ctx
        self._fNextScope = scope
        self._fInfoForNextScope = self._fPendingNextInfoList = None
        self._fAttribResolution = attrib_resolution
        self._fRemainingClassScopeList = None
        self._fLeafOnly, self._fSkipImportStar = leaf_only, skip_import_star
        self._fPairsSeen, self._fLexicalDefSeen = None, False
        self.fCurrScopeRecord, self.fCurrIncludeNames, self.fCurrIncludeTypeParams = None, 0, 0
        if loc is not None and scope is not None:
            self._InitNonBlank()

    def _InitNonBlank(self):
        leaf = self.fLeafScope
        if self._fAttribResolution and leaf and sd.IsInstanceScope(leaf):
            raise NotImplementedError
        self.fLeafIsDefLine = leaf.endswith(".<def>")
        if self.fLeafIsDefLine:
            self._fNextScope = sd.ParentScopeName(leaf)
        rec = self._FetchScope(self.fLeafLoc, self._fNextScope, True)
        if rec is None and not self._fPendingNextInfoList:
            self._AddToPendingList(None, False)
            self._fNextScope = None
            return
        self._fInfoForNextScope = rec
        if not leaf:
            return
        if not self.fLeafIsDefLine:
            is_def = self._IsDefScope(rec)
            self.fLeafIsClass = not is_def
            if not is_def:
                if self._fAttribResolution:
                    raise NotImplementedError
                return
            self._fLexicalDefSeen = True
        if self._fAttribResolution:
            raise NotImplementedError

    def _IsDefScope(self, rec):
        if rec.scope_kind:
            return chr(rec.scope_kind) in "dmU"
        return bool(self._fEngine.GetIsDef(self.fLeafLoc, rec.key.for_scope, self._fCtx))

    def _AddToPendingList(self, info, add_extra):
        if self._fPendingNextInfoList is None:
            self._fPendingNextInfoList = []
        self._fPendingNextInfoList.append(info)
        if add_extra:
            self._AddExtraToPendingList(info)

    def _FetchScope(self, loc, scope, add_extra):
        if scope == "<builtins>":
            bl = self._fEngine._fLocCache.GetBuiltinLoc()
            return None if bl is None else self._fEngine.GetScopeRecord(bl, "", self._fCtx)
        if loc is None:
            return None
        rec = self._fEngine.GetScopeRecord(loc, scope, self._fCtx)
        if rec is None:
            if scope and not sd.LeafScopeNameHasIndex(scope):
                raise NotImplementedError
            if not scope and loc.fUrl.split("/")[-1].startswith("__init__"):
                raise NotImplementedError
            return None
        if not scope:
            if self._fPairsSeen is None:
                self._fPairsSeen = set()
            self._fPairsSeen.add((loc, "*"))
        if add_extra:
            self._AddExtraToPendingList(rec)
        return rec

    def _AddExtraToPendingList(self, info):
        if not self._fSkipImportStar and info.GetInfoBytes("*") is not None:
            raise NotImplementedError
        if info.key.for_scope == "" and self._fEngine._fLocCache.GetImportNamesInPackage(info.loc):
            raise NotImplementedError

    def __iter__(self):
        return self

    def __next__(self):
        rec = self.GetNext()
        if rec is kEnd:
            raise StopIteration
        return rec

    def GetNext(self):
        if self._fInfoForNextScope is None and self._fPendingNextInfoList:
            rec = self._fPendingNextInfoList.pop(0)
            self.fCurrScopeRecord, self.fCurrIncludeNames, self.fCurrIncludeTypeParams = rec, 1, 0
            return rec
        if self._fRemainingClassScopeList:
            raise NotImplementedError
        if self._fNextScope is None:
            self.__init__(None, None, None, None, False)
            return kEnd
        rec, self._fInfoForNextScope = self._fInfoForNextScope, None
        if rec is None:
            rec = self._FetchScope(self.fLeafLoc, self._fNextScope, True)
        if rec is None:
            names = tparams = 0
        elif rec.key.for_scope == "":
            names, tparams = 1, 0
        elif self.fLeafIsDefLine and len(self._fNextScope) + 6 == len(self.fLeafScope):
            names, tparams = 0, 1
        else:
            names, tparams = int(self._IsDefScope(rec) or not self._fLexicalDefSeen), 1
        self.fCurrScopeRecord, self.fCurrIncludeNames, self.fCurrIncludeTypeParams = (
            rec, names, tparams)
        if self._fLeafOnly:
            self._fNextScope = None
        else:
            self._fNextScope, self._fInfoForNextScope = self._GetNextScope(self._fNextScope)
            if self._fInfoForNextScope is not None:
                self._AddExtraToPendingList(self._fInfoForNextScope)
        return rec

    def _GetNextScope(self, scope):
        if scope == "<builtins>":
            return None, None
        if not self._fAttribResolution and scope:
            while True:
                scope = sd.ParentScopeName(scope)
                if scope == "":
                    return "", None
                rec = self._fEngine.GetScopeRecord(self.fLeafLoc, scope, self._fCtx)
                if rec is None:
                    continue
                if self._IsDefScope(rec):
                    self._fLexicalDefSeen = True
                return scope, rec
        if self._fIncludeBuiltins and not self._fEngine._fLocCache.IsBuiltinLoc(self.fLeafLoc):
            return "<builtins>", None
        if not self._fAttribResolution:
            return None, None
        raise NotImplementedError


kEnd = object()


def bench_scope_walk(env):
    loc = env.loc("proj/app.py")
    for scope, kind in (("", b""), ("A", b":cA"), ("A.B", b":mB"), ("A.B.C", b":dC"),
                        ("A.B.C.D", b":dD")):
        env.add(loc, scope, kind)
    env.add(env.builtins_loc, "")
    records = {k: v for k, v in env.core.records.items()}
    get = records.get

    class Core(type(env.core)):
        def GetScopeRecord(self, loc, scope_name, ctx=None, primary_only=False):
            return get((loc, scope_name))

    core = Core()
    probe.set_core_fields(core, env.cache, env.evaluator, env.typing, env.finder)
    leaf = "A.B.C.D"
    native = list(ri.ScopeRecordIter(loc, leaf, core, env.ctx, True, False))
    model = list(ScopeWalkModel(loc, leaf, core, env.ctx, True))
    assert native == model and len(native) == 6
    n = 20_000

    def run_native():
        for _ in range(n):
            it = ri.ScopeRecordIter(loc, leaf, core, env.ctx, True, False)
            for _rec in it:
                pass
            it.Done()

    def run_model():
        for _ in range(n):
            for _rec in ScopeWalkModel(loc, leaf, core, env.ctx, True):
                pass

    t_native = best(run_native) / n
    t_model = best(run_model) / n
    t_drive = best(lambda: probe.walk_scope_records(loc, leaf, core, env.ctx, True, False,
                                                    n)) / n
    scopes = ["A.B.C.D", "A.B.C", "A.B", "A", ""]
    t_fetch = best(lambda: probe.fetch_records(core, loc, scopes, n)) / n
    print("scope-record walk, leaf %s: %d records" % (leaf, len(native)))
    print("  native, iterated from Python %7.2f us" % (t_native * 1e6))
    print("  native, driven natively      %7.2f us" % (t_drive * 1e6))
    print("  Python model                 %7.2f us" % (t_model * 1e6))
    print("  floor: its five fetches through the core's table, driven natively  %7.2f us"
          % (t_fetch * 1e6))
    print("%-45s %6.1f  (target >= 3)" % ("model over native", t_model / t_native))


def main():
    with tempfile.TemporaryDirectory() as root:
        env = Env(root)
        bench_info_bytes(env)
        bench_scope_walk(env)
        env.cache.destroy()
        del env
        singleton.GetSingletons().fAnalysisMgr = None
        gc.collect()   # the manager and the core go before interpreter shutdown


if __name__ == "__main__":
    main()
