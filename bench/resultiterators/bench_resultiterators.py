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
    model = list(Walk(data, loc, "S", None, env.typing_loc, env.builtins_loc, None))
    assert native == model and len(native) == 100_000
    del model, triples
    t_model = best(lambda: list(Walk(data, loc, "S", None, env.typing_loc, env.builtins_loc,
                                     None)), rounds=2)
    print("info bytes: %d entries, %.2f MB" % (len(native), len(data) / 1e6))
    print("  native list(InfoBytesIter)   %7.2f ms" % (t_native * 1e3))
    print("  driven natively (no list)    %7.2f ms" % (t_drive * 1e3))
    print("  Python model                 %7.2f ms" % (t_model * 1e3))
    print("  floor list(d.items())        %7.2f ms" % (t_floor * 1e3))
    print("%-45s %6.1f  (target >= 15)" % ("model over native", t_model / t_native))
    print("%-45s %6.2f  (target <= 5)" % ("native over the floor", t_native / t_floor))


class ScopeWalkModel:
    """The lookup order of a name-resolution walk, in Python, on the same
    core: the leaf's fetch with its extras, the climb, the flags, the
    module and the builtins module."""

    def __init__(self, loc, scope, engine, ctx, include_builtins):
        self.engine, self.ctx, self.loc, self.leaf = engine, ctx, loc, scope
        self.cache = env_cache
        self.builtins = include_builtins
        self.pending, self.pairs, self.def_seen = [], set(), False
        self.next_scope = scope
        self.held = self.fetch(loc, scope, True)
        if self.held is None and not self.pending:
            self.pending.append(None)
            self.next_scope = None
        elif scope and self.is_def(self.held):
            self.def_seen = True

    def is_def(self, rec):
        return chr(rec.scope_kind) in "dmU" if rec.scope_kind else self.engine.GetIsDef(
            self.loc, rec.key.for_scope, self.ctx)

    def fetch(self, loc, scope, add_extra):
        if scope == "<builtins>":
            bl = self.cache.GetBuiltinLoc()
            return None if bl is None else self.engine.GetScopeRecord(bl, "", self.ctx)
        rec = self.engine.GetScopeRecord(loc, scope, self.ctx)
        if rec is None:
            return None
        if scope == "":
            self.pairs.add((loc, "*"))
        if add_extra:
            self.extras(rec)
        return rec

    def extras(self, rec):
        if rec.GetInfoBytes("*") is not None:
            raise NotImplementedError
        if rec.key.for_scope == "" and self.cache.GetImportNamesInPackage(rec.loc):
            raise NotImplementedError

    def __iter__(self):
        return self

    def __next__(self):
        if self.held is None and self.pending:
            return self.pending.pop(0)
        if self.next_scope is None:
            raise StopIteration
        rec, self.held = self.held, None
        if rec is None:
            rec = self.fetch(self.loc, self.next_scope, True)
        if rec is None:
            self.names = self.tparams = False
        elif rec.key.for_scope == "":
            self.names, self.tparams = True, False
        else:
            self.names, self.tparams = self.is_def(rec) or not self.def_seen, True
        self.next_scope, self.held = self.next_after(self.next_scope)
        if self.held is not None:
            self.extras(self.held)
        return rec

    def next_after(self, scope):
        if scope == "<builtins>":
            return None, None
        while scope:
            scope = sd.ParentScopeName(scope)
            if scope == "":
                return "", None
            rec = self.engine.GetScopeRecord(self.loc, scope, self.ctx)
            if rec is not None:
                if self.is_def(rec):
                    self.def_seen = True
                return scope, rec
        if self.builtins and not self.cache.IsBuiltinLoc(self.loc):
            return "<builtins>", None
        return None, None


env_cache = None


def bench_scope_walk(env):
    global env_cache
    env_cache = env.cache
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
    t_fetch = best(lambda: [core.GetScopeRecord(loc, "A", None) for _ in range(n)]) / n
    print("scope-record walk, leaf %s: %d records" % (leaf, len(native)))
    print("  native, iterated from Python %7.2f us" % (t_native * 1e6))
    print("  native, driven natively      %7.2f us" % (t_drive * 1e6))
    print("  Python model                 %7.2f us" % (t_model * 1e6))
    print("  floor: one core fetch        %7.2f us (six per walk)" % (t_fetch * 1e6))
    print("%-45s %6.1f  (target >= 3)" % ("model over native", t_model / t_native))


def main():
    with tempfile.TemporaryDirectory() as root:
        env = Env(root)
        bench_info_bytes(env)
        bench_scope_walk(env)
        env.cache.destroy()


if __name__ == "__main__":
    main()
