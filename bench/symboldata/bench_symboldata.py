"""Speed of duvadera.symboldata against CPython's own tools and the pure-Python
models of the test suite, in one run.

Run optimised, as the IDE runs its interpreter (the bench_symboldata target does it):
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/symboldata/bench_symboldata.py

The sides of a row run in turns and each keeps its best time; on a shared
machine run it a few times and read the rows together with the load.

Targets (time of the module over time of the other side):
  record churn          <= 0.75 of namedtuple records, and <= 1/3 of a __slots__ class computing the kind.
                        Every side pays the loop, set.add and hashing the location (whose stand-in class
                        hashes in Python, twice a row): the floor rows make plain tuples in the same loop,
                        and the "above floor" rows compare what the record types add to it. The
                        "str locations" rows put the URL in the location's place (a native, cached hash);
                        the "sets of 1000" rows keep the work in the caches.
  NonNestedSplit        <= 3 of bytes.split on ASCII
  scope-name and info operations (four)  <= 1/15 of the pure-Python models; the two scope-name splits
                        print their floor (the least any implementation pays in the same loop)
  warm location-cache tests (three)      <= 1.5 of dict.get on the same keys
"""
import collections
import gc
import os
import random
import sys
import time

import duvadera.symboldata as sd
from duvadera.manager import CAnalysisManager, CBuiltinModRecord, CPyConfig
from tarvbase.disposable import CDisposable
from tarvbase.location import CreateFromUrl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "symboldata"))
import oracle  # noqa: E402 - the models live beside the tests

N_RECORDS = 300_000
N_TEXTS = 100_000


# ---------------------------------------------------------------------------
# A corpus of real-looking scope names and infos

WORDS = ["os", "path", "join", "List", "Dict", "int", "str", "self", "value", "items", "Optional", "CWidget",
         "OnClick", "__init__", "fName", "GetParent", "module", "helpers", "typing", "Any", "Tuple", "x", "i"]


def scope_name(rnd):
    parts = []
    for _ in range(rnd.randint(1, 5)):
        part = rnd.choice(WORDS)
        if rnd.random() < 0.6:
            part += "|%d|" % rnd.randint(0, 12)
        if rnd.random() < 0.15:
            part += "[%s|0|, %s|0|]" % (rnd.choice(WORDS), rnd.choice(WORDS))
        parts.append(part)
    return ".".join(parts) + (":" if rnd.random() < 0.1 else "")


def info(rnd):
    r = rnd.random()
    if r < 0.2:
        body = b":c" + scope_name(rnd).rstrip(":").encode() + b"(Base)"
    elif r < 0.4:
        body = b":df|%d|(self, a, b=2, *args, **kw) -> %s" % (rnd.randint(0, 9), rnd.choice(WORDS).encode())
    elif r < 0.6:
        body = b":y" + b"().List|0|[" + rnd.choice(WORDS).encode() + b"|0|]"
    elif r < 0.8:
        body = b":t" + rnd.choice(WORDS).encode() + b"|0|:'text, with (brackets)'"
    else:
        body = b"x.y(" + rnd.choice(WORDS).encode() + b", 'a,b')"
    prefixes = b""
    if rnd.random() < 0.3:
        prefixes += b":u" + sd.EncodeUrl("file:///home/user/proj/%s.py" % rnd.choice(WORDS)) + b" "
    if rnd.random() < 0.3:
        prefixes += b":s" + scope_name(rnd).encode() + b" "
    if rnd.random() < 0.1:
        prefixes += b":B"
    return prefixes + body


def compound(rnd):
    return b";".join(sorted({info(rnd) for _ in range(rnd.randint(1, 4))}))


# ---------------------------------------------------------------------------
# Timing

def best(fn, repeat=7):
    """Best of `repeat` runs, with the cycle collector paused as timeit pauses it
    (its passes over every live object would otherwise swamp the churn)."""
    times = []
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        try:
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
        finally:
            gc.enable()
    return min(times)


def best_each(fns, repeat=5):
    """Best time of each function, run in turns (one run of each a round) so
    that a change of the shared machine's load falls on every side alike."""
    times = [[] for _ in fns]
    for _ in range(repeat):
        for fn, ts in zip(fns, times):
            ts.append(best(fn, 1))
    return [min(ts) for ts in times]


ROWS = []


def row(name, ours, theirs, target):
    ratio = ours / theirs
    ok = ratio <= target
    ROWS.append((name, ours, theirs, ratio, target, ok))


def note(text):
    """A line of the table that is no comparison (a floor, a remark)."""
    ROWS.append((text,))


# ---------------------------------------------------------------------------
# Record churn

Resolved = collections.namedtuple("Resolved", "ibytes loc scope_name conditional")
Named = collections.namedtuple("Named", "loc scope_name name")


class SlotsResolved:
    __slots__ = ("kind", "ibytes", "loc", "scope_name", "conditional")

    def __init__(self, ibytes, loc, scope_name, conditional):
        self.ibytes, self.loc, self.scope_name, self.conditional = ibytes, loc, scope_name, conditional
        self.kind = ibytes[1] if ibytes[:1] == b":" and len(ibytes) > 1 and ibytes[1] else 33

    def __hash__(self):
        return hash((self.ibytes, self.loc, self.scope_name, self.conditional))

    def __eq__(self, other):
        return (isinstance(other, SlotsResolved) and (self.ibytes, self.loc, self.scope_name, self.conditional)
                == (other.ibytes, other.loc, other.scope_name, other.conditional))


class SlotsNamed:
    __slots__ = ("loc", "scope_name", "name")

    def __init__(self, loc, scope_name, name):
        self.loc, self.scope_name, self.name = loc, scope_name, name

    def __hash__(self):
        return hash((self.loc, self.scope_name, self.name))

    def __eq__(self, other):
        return (isinstance(other, SlotsNamed)
                and (self.loc, self.scope_name, self.name) == (other.loc, other.scope_name, other.name))


def batches_of(rows, batch):
    """All rows as one batch, or (batch) `batch` rows a batch: a new set for
    each keeps the work in the processor's caches and shows the cost of the
    operations themselves rather than of memory."""
    return [rows] if batch is None else [rows[k:k + batch] for k in range(0, len(rows), batch)]


def churn(make_resolved, make_named, rows, batch=None):
    batches = batches_of(rows, batch)

    def run():
        for part in batches:
            seen = set()
            add = seen.add
            for ibytes, loc, scope, name in part:
                add(make_resolved(ibytes, loc, scope, None))
                add(make_named(loc, scope, name))
    return run


def floor_churn(rows, batch=None):
    """The same loop putting plain tuples of the same fields in the set: what
    every side pays (the loop, set.add, a tuple's worth of allocation, hashing
    the fields and so the location) without calling any record type."""
    batches = batches_of(rows, batch)

    def run():
        for part in batches:
            seen = set()
            add = seen.add
            for ibytes, loc, scope, name in part:
                add((ibytes, loc, scope, None))
                add((loc, scope, name))
    return run


def bench_records(rnd):
    locs = [CreateFromUrl("file:///home/user/proj/m%d.py" % i) for i in range(200)]
    rows = [(info(rnd), rnd.choice(locs), scope_name(rnd), rnd.choice(WORDS)) for _ in range(N_RECORDS)]
    # The stand-in location hashes in Python, twice a row on every side; with
    # its URL in its place the hash is the str's own, cached one.
    url_rows = [(ibytes, loc.fUrl, scope, name) for ibytes, loc, scope, name in rows]
    for corpus, batch, label in ((rows, None, ""), (rows, 1000, ", sets of 1000"),
                                 (url_rows, 1000, ", str locs, sets of 1000")):
        ours, floor, named, slots = best_each([
            churn(sd.SingleResolvedInfo, sd.FullyScopedName, corpus, batch), floor_churn(corpus, batch),
            churn(Resolved, Named, corpus, batch), churn(SlotsResolved, SlotsNamed, corpus, batch)])
        row("record churn vs namedtuple" + label, ours, named, 0.75)
        row("record churn vs __slots__ class" + label, ours, slots, 1 / 3)
        # What each side adds to the floor: the record types' own work.
        note("  floor (plain tuples, no call) %.1f ms = %.3f of namedtuple, %.3f of __slots__; above it:"
             % (floor * 1e3, floor / named, floor / slots))
        row("  above floor vs namedtuple" + label, ours - floor, named - floor, 0.75)
        row("  above floor vs __slots__ class" + label, ours - floor, slots - floor, 1 / 3)


# ---------------------------------------------------------------------------
# Scanning

def loop(fn, texts, *args):
    def run():
        for t in texts:
            fn(t, *args)
    return run


def bench_scanning(rnd):
    names = [scope_name(rnd) for _ in range(N_TEXTS)]
    plain = [n.encode() for n in names if "[" not in n and "'" not in n]
    infos = [info(rnd) for _ in range(N_TEXTS)]
    pairs = [(compound(rnd), compound(rnd)) for _ in range(N_TEXTS // 2)]
    row("NonNestedSplit vs bytes.split (ASCII)",
        *best_each([loop(sd.NonNestedSplit, plain, b"."), loop(bytes.split, plain, b".")], 7), 3)
    intern = sys.intern
    padded = [sd.SplitScopeNameFromSuffixes(n)[0] + "|" for n in names]

    def fresh_interned():
        for p in padded:
            intern(p[:-1])
    ours, model, floor = best_each([loop(sd.SplitScopeNames, names), loop(oracle.SplitScopeNames, names),
                                    loop(str.split, names, ".")], 7)
    row("SplitScopeNames vs model", ours, model, 1 / 15)
    # The floor of a split: one call a name that makes the list of its parts.
    note("  floor (str.split of the same names) %.1f ms, %.3f of the model" % (floor * 1e3, floor / model))
    # The suffix split's floor: one call a name that makes the base name as a
    # new str and interns it, as the result must be; nothing keeps the base
    # names, so each is entered in the interpreter's table of interned strs
    # and taken out again.
    ours, model, floor = best_each([loop(sd.SplitScopeNameFromSuffixes, names),
                                    loop(oracle.SplitScopeNameFromSuffixes, names), fresh_interned], 7)
    row("SplitScopeNameFromSuffixes vs model", ours, model, 1 / 15)
    note("  floor (sys.intern of a new copy of each base name) %.1f ms, %.3f of the model"
         % (floor * 1e3, floor / model))
    row("PopLeadingPrefixes vs model",
        *best_each([loop(sd.PopLeadingPrefixes, infos), loop(oracle.PopLeadingPrefixes, infos)], 7), 1 / 15)

    def join(fn):
        def run():
            for a, b in pairs:
                fn(a, b)
        return run
    row("JoinInfoBytes vs model", *best_each([join(sd.JoinInfoBytes), join(oracle.JoinInfoBytes)], 7), 1 / 15)


# ---------------------------------------------------------------------------
# Warm location-cache tests

class Factory(CDisposable):
    def __init__(self, locs):
        super().__init__(("import-resolution-changed",))
        self.fPyConfig = CPyConfig((3, 11, 0))
        self.locs = locs

    def FindBuiltinMod(self):
        return CBuiltinModRecord(CreateFromUrl("file:///std/builtins.pyi"), "builtins")

    def GetAllLocsForName(self, name, relative_to, include_dirs):
        return [CreateFromUrl("file:///std/%s.py" % name)]

    def GetTypingLocations(self):
        return [CreateFromUrl("file:///std/typing.py"), CreateFromUrl("file:///std/typing.pyi")]

    def IsStdlibModule(self, loc):
        return loc.fUrl.startswith("file:///std/")

    def GetPrimaryLocation(self, loc):
        return loc


def bench_cache(rnd):
    locs = [CreateFromUrl("file:///%s/m%d.py" % (rnd.choice(["std", "proj"]), i)) for i in range(2000)]
    keys = [rnd.choice(locs) for _ in range(N_TEXTS)]
    cache = sd.CLocationCache(CAnalysisManager(Factory(locs)))
    for loc in locs:  # warm
        cache.IsStdlibModule(loc), cache.IsTypingLoc(loc), cache.GetPrimaryLocation(loc)
    table = {loc: True for loc in locs}
    names = ("IsStdlibModule", "IsTypingLoc", "GetPrimaryLocation")
    baseline, *times = best_each([loop(table.get, keys)] + [loop(getattr(cache, n), keys) for n in names], 7)
    for name, ours in zip(names, times):
        row("warm %s vs dict.get" % name, ours, baseline, 1.5)
    cache.destroy()


def main():
    if not sys.flags.optimize:
        print("note: assertions are on; the IDE runs optimised (-O), where records skip their checks")
    rnd = random.Random(2024)
    bench_records(rnd)
    bench_scanning(rnd)
    bench_cache(rnd)
    print("%-48s %10s %10s %8s %8s" % ("case", "ours ms", "other ms", "ratio", "target"))
    for r in ROWS:
        if len(r) == 1:
            print(r[0])
            continue
        name, ours, theirs, ratio, target, ok = r
        print("%-48s %10.1f %10.1f %8.3f %8.3f %s" % (name, ours * 1e3, theirs * 1e3, ratio, target,
                                                      "ok" if ok else "MISSED"))
    missed = [r[0] for r in ROWS if len(r) > 1 and not r[5]]
    print("all targets met" if not missed else "missed: " + ", ".join(missed))

if __name__ == "__main__":
    sys.exit(main())
