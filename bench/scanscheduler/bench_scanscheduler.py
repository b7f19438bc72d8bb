"""Speed and memory of the scan queue of duvadera.scanscheduler against the
Python model in model.py (a heap with lazy deletion, bisect-sorted scope
lists and dicts), in one run.

Run optimised, as the IDE runs its interpreter (the bench_scanscheduler target does it):
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/scanscheduler/bench_scanscheduler.py

Workload: 5,000 locations x 20 scopes under two scan names (primary and
derived, distinct scan orders), added in bursts of 50 pairs with their
whole-file checks, 10% of the pairs added again at interactive priority, 20
visible documents; then PopWholeFilesToCheck batches and a drain with First +
ScanCompleted (taking); then the queue is filled again and emptied with
RemoveScanTriple and RemoveAllForLocations (removing). Both queues must give
the same First sequence.

Targets: at least 3x the model's operations per second overall, at least 2x
on each of adding, taking and removing; memory per queued triple and per
completion count (tracemalloc) at most the model's.

The floor: every added pair asks the IDE's location module whether the
location is remote (IsAsyncInspectLocation, a Python call), and every
location hashes in Python; both are paid by the queue and the model alike
and are printed per operation.
"""
import gc
import os
import random
import sys
import time
import tracemalloc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import duvadera.scanscheduler as sch  # noqa: E402
from model import CModelQueue  # noqa: E402
from tarvbase import location  # noqa: E402
from tarvbase.locationdata import CLocationDataCache  # noqa: E402

ORDERS = {"primary": 0, "derived": 1}
N_LOCS, N_SCOPES, BURST = int(os.environ.get("SCANQUEUE_BENCH_LOCS", 5000)), 20, 50
LOCS = [location.CreateFromUrl("file:/bench/pkg%d/mod%d.py" % (i // 100, i)) for i in range(N_LOCS)]
SCOPES = [""] + ["C%d.m%d" % (i // 4, i % 4) for i in range(N_SCOPES - 1)]


def Bursts(pairs):
    return [pairs[i:i + BURST] for i in range(0, len(pairs), BURST)]


def Workload(seed=5):
    rng = random.Random(seed)
    adds = []
    for scan in ORDERS:
        # The IDE queues a file's scopes together; the files in any order,
        # each file's scopes in any order.
        pairs = []
        for loc in rng.sample(LOCS, len(LOCS)):
            pairs += [(loc, scope) for scope in rng.sample(SCOPES, len(SCOPES))]
        adds += [(burst, scan, 2, scan == "primary") for burst in Bursts(pairs)]
    raised = [(loc, scope) for loc in LOCS for scope in SCOPES if rng.random() < 0.1]
    adds += [(burst, "primary", 1, False) for burst in Bursts(raised)]
    visible = rng.sample(LOCS, 20)
    return adds, visible


def NewNative():
    q = sch._CScanQueue(CLocationDataCache())
    q.SetScansToOrder(dict(ORDERS))
    return q


def NewModel():
    return CModelQueue(dict(ORDERS))


def Add(q, adds, visible):
    for burst, scan, priority, check in adds:
        q.AddScanPairs(burst, scan, priority, check)
    q.UpdateForVisibleDocuments(visible[0], visible[1:])
    return len(adds) + 1


def Take(q, out=None):
    ops = 0
    while q.PopWholeFilesToCheck() is not None:
        ops += 1
    first, completed = q.First, q.ScanCompleted
    while True:
        item = first()
        if item.loc is None:
            break
        if out is not None:
            out.append(item)
        completed(item)
        ops += 2
    return ops + 1


def Remove(q, triples):
    half = len(triples) // 2
    remove = q.RemoveScanTriple
    for triple in triples[:half]:
        remove(triple)
    locs = list(LOCS)
    for i in range(0, len(locs), 10):
        q.RemoveAllForLocations(locs[i:i + 10])
    return half + len(locs) // 10


def Phases(new, adds, visible, triples):
    """(seconds, operations) of adding, taking and removing on a new queue."""
    q = new()
    gc.collect()
    t0 = time.perf_counter()
    n_add = Add(q, adds, visible)
    t1 = time.perf_counter()
    n_take = Take(q)
    t2 = time.perf_counter()
    for burst, scan, priority, check in adds:
        q.AddScanPairs(burst, scan, priority, check)
    gc.collect()
    t3 = time.perf_counter()
    n_remove = Remove(q, triples)
    t4 = time.perf_counter()
    if isinstance(q, sch._CScanQueue):
        q.destroy()
    return {"adding": (t1 - t0, n_add), "taking": (t2 - t1, n_take),
            "removing": (t4 - t3, n_remove)}


def Best(new, adds, visible, triples, repeat=3):
    runs = [Phases(new, adds, visible, triples) for _ in range(repeat)]
    return {k: min((r[k] for r in runs), key=lambda v: v[0]) for k in runs[0]}


def Floor(n=200000):
    """What every added pair or completion pays outside the queue: one
    IsAsyncInspectLocation call and one hash of a location."""
    locs = (LOCS * (n // len(LOCS) + 1))[:n]
    is_async = location.IsAsyncInspectLocation
    t0 = time.perf_counter()
    for loc in locs:
        is_async(loc)
    t1 = time.perf_counter()
    for loc in locs:
        hash(loc)
    t2 = time.perf_counter()
    return (t1 - t0) / n * 1e9, (t2 - t1) / n * 1e9


def MemoryPerTriple(new, adds):
    gc.collect()
    tracemalloc.start()
    q = new()
    before = tracemalloc.get_traced_memory()[0]
    for burst, scan, priority, check in adds:
        q.AddScanPairs(burst, scan, priority, False)
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    triples = N_LOCS * N_SCOPES * len(ORDERS)
    if isinstance(q, sch._CScanQueue):
        q.destroy()
    return (after - before) / triples


def MemoryPerCompletion(new, n=100000):
    items = [sch.CScanItem(LOCS[i % N_LOCS], SCOPES[(i // N_LOCS) % N_SCOPES],
                           "primary" if i < n // 2 else "derived", 2) for i in range(n)]
    gc.collect()
    tracemalloc.start()
    q = new()
    before = tracemalloc.get_traced_memory()[0]
    for item in items:
        q.ScanCompleted(item)
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    if isinstance(q, sch._CScanQueue):
        q.destroy()
    return (after - before) / n


def main():
    adds, visible = Workload()
    # Single triples are removed a file at a time (as on-demand scans and
    # re-prioritised files remove them), the files in any order.
    rng = random.Random(7)
    triples = []
    for loc in rng.sample(LOCS, len(LOCS)):
        group = [(loc, scope, scan) for scope in SCOPES for scan in ORDERS]
        rng.shuffle(group)
        triples += group

    # The two must agree before they are compared.
    native_items, model_items = [], []
    for new, out in ((NewNative, native_items), (NewModel, model_items)):
        q = new()
        Add(q, adds, visible)
        Take(q, out)
        if isinstance(q, sch._CScanQueue):
            q.destroy()
    if native_items != model_items:  # not an assert: the benchmark runs under -O
        raise SystemExit("the First sequences differ")
    print("First sequences agree: %d items" % len(native_items))

    native = Best(NewNative, adds, visible, triples)
    model = Best(NewModel, adds, visible, triples)
    print("%-10s %12s %12s %10s %8s" % ("phase", "native ms", "model ms", "ops", "ratio"))
    tn = tm = 0.0
    for phase in ("adding", "taking", "removing"):
        (sn, ops), (sm, _) = native[phase], model[phase]
        tn, tm = tn + sn, tm + sm
        print("%-10s %12.1f %12.1f %10d %7.2fx" % (phase, sn * 1e3, sm * 1e3, ops, sm / sn))
    print("%-10s %12.1f %12.1f %10s %7.2fx" % ("overall", tn * 1e3, tm * 1e3, "", tm / tn))
    pairs = sum(len(a[0]) for a in adds)
    print("per added pair: native %.0f ns, model %.0f ns" % (
        native["adding"][0] / pairs * 1e9, model["adding"][0] / pairs * 1e9))
    # The collector's share: the same phases with it off, for both.
    gc.disable()
    collect, gc.collect = gc.collect, lambda *args: 0
    try:
        native_off = Best(NewNative, adds, visible, triples, 2)
        model_off = Best(NewModel, adds, visible, triples, 2)
    finally:
        gc.collect = collect
        gc.enable()
    print("collector off: " + ", ".join(
        "%s %.2fx" % (phase, model_off[phase][0] / native_off[phase][0]) for phase in native_off)
        + ", overall %.2fx" % (sum(v[0] for v in model_off.values())
                               / sum(v[0] for v in native_off.values())))
    per_async, per_hash = Floor()
    print("floor per pair: IsAsyncInspectLocation %.0f ns, one location hash %.0f ns"
          % (per_async, per_hash))

    # The same removals with the triples of all files shuffled together: every
    # removal then misses the caches on the file's index entry, its scope
    # list and its neighbours in the queue, in both implementations.
    shuffled = list(triples)
    random.Random(8).shuffle(shuffled)
    sn = Best(NewNative, adds, visible, shuffled, 2)["removing"][0]
    sm = Best(NewModel, adds, visible, shuffled, 2)["removing"][0]
    print("removing, every triple of every file shuffled: native %.1f ms, model %.1f ms, %.2fx"
          % (sn * 1e3, sm * 1e3, sm / sn))

    mt_n, mt_m = MemoryPerTriple(NewNative, adds), MemoryPerTriple(NewModel, adds)
    mc_n, mc_m = MemoryPerCompletion(NewNative), MemoryPerCompletion(NewModel)
    print("bytes per queued triple: native %.1f, model %.1f" % (mt_n, mt_m))
    print("bytes per completion count: native %.1f, model %.1f" % (mc_n, mc_m))


if __name__ == "__main__":
    main()
