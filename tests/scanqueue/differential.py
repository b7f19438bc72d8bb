"""Runs the native scan queue and the benchmark's Python model side by side
on a random sequence of the operations the model covers, comparing every
answer and the whole state after each step; then drains both. Prints "ok"
or the first difference. Arguments: seed, steps."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "bench", "scanscheduler"))

import duvadera.scanscheduler as sch  # noqa: E402
from model import CModelQueue, NativeContents  # noqa: E402
from tarvbase.location import CreateFromUrl  # noqa: E402
from tarvbase.locationdata import CLocationDataCache  # noqa: E402

ORDERS = {"primary": 0, "derived": 1}
LOCS = [CreateFromUrl("file:/d/m%d.py" % i) for i in range(6)]
SCOPES = ["", "*", "A", "A.f", "B", "c"]
NAMES = list(ORDERS)


def State(native, model):
    info = native._fPerLocationInfo
    return [
        ("contents", NativeContents(native), model.Contents()),
        ("pending", {loc: dict(e[1]) for loc, e in info.items()}, model.fPending),
        ("counts", {loc: dict(e[0]) for loc, e in info.items()}, model.fCounts),
        ("name counts", native._fPerScanNameCounts, model.fNameCounts),
        ("completed", dict(native._fCompletedCount), model.fCompleted),
        ("whole files", list(native._fWholeFilesToCheck.items()), list(model.fWholeFiles.items())),
        ("visible", (native._fActiveDocLoc, native._fVisibleDocLocs), (model.fActive, model.fVisible)),
    ]


def RandomOp(rng, native):
    op = rng.choices(["add", "first", "completed", "remove", "remove_all", "pop", "visible",
                      "count", "files", "in_queue", "empty"],
                     [30, 6, 12, 8, 3, 4, 4, 3, 3, 3, 1])[0]
    if op == "add":
        pairs = [(rng.choice(LOCS), rng.choice(SCOPES)) for _ in range(rng.randrange(1, 6))]
        args = [pairs, rng.choice(NAMES)]
        if rng.random() < 0.8:
            args.append(rng.choice([None, 0, 1, 2]))
            if rng.random() < 0.5:
                args.append(rng.random() < 0.5)
        return "AddScanPairs", args
    if op == "first":
        return "First", []
    if op == "completed":
        item = native.First()
        if item.loc is None or rng.random() < 0.2:
            item = sch.CScanItem(rng.choice(LOCS), rng.choice(SCOPES), rng.choice(NAMES),
                                 rng.choice([None, 1, 2]))
        return "ScanCompleted", [item]
    if op == "remove":
        return "RemoveScanTriple", [(rng.choice(LOCS), rng.choice(SCOPES), rng.choice(NAMES)),
                                    rng.choice([None, 0, 1, 2])]
    if op == "remove_all":
        names = rng.choice([None, {"primary"}, {"derived"}, set(NAMES)])
        return "RemoveAllForLocations", [rng.sample(LOCS, rng.randrange(1, 3)), names]
    if op == "pop":
        return "PopWholeFilesToCheck", [rng.randrange(0, 4)]
    if op == "visible":
        active = rng.choice(LOCS + [None])
        return "UpdateForVisibleDocuments", [active, rng.sample(LOCS, rng.randrange(0, 3))]
    if op == "count":
        return "GetScanCount", [sch.CScanItem(rng.choice(LOCS), rng.choice(SCOPES),
                                              rng.choice(NAMES), rng.choice([None, 2]))]
    if op == "files":
        return "GetFileCount", [rng.choice(NAMES + [None]), rng.choice([None, 0, 1, 2])]
    if op == "in_queue":
        return "LocationInQueue", [rng.choice(LOCS), rng.choice(NAMES + [None])]
    return "Empty", [False]


def Main(seed, steps):
    rng = random.Random(seed)
    native = sch._CScanQueue(CLocationDataCache())
    native.SetScansToOrder(dict(ORDERS))
    model = CModelQueue(dict(ORDERS))
    try:
        for step in range(steps):
            name, args = RandomOp(rng, native)
            got, want = getattr(native, name)(*args), getattr(model, name)(*args)
            if got != want:
                print("step %d: %s%r answers %r, the model %r" % (step, name, args, got, want))
                return
            for what, a, b in State(native, model):
                if a != b:
                    print("step %d after %s%r: %s differ\n native %r\n model  %r"
                          % (step, name, args, what, a, b))
                    return
        drained = []
        while True:
            item, want = native.First(), model.First()
            if item != want:
                print("drain: %r against the model's %r" % (item, want))
                return
            if item.loc is None:
                break
            drained.append(item)
            native.ScanCompleted(item)
            model.ScanCompleted(item)
        print("ok", len(drained))
    finally:
        native.destroy()


if __name__ == "__main__":
    Main(int(sys.argv[1]), int(sys.argv[2]))
