"""Bad input never crashes: wrong arguments, hostile locations and scope
names, objects made without __init__, and a fuzz over every Python form."""
import os
import random

import pytest

import duvadera.scanscheduler as sch
from conftest import P, Item, new_loc, pending
from tarvbase.location import CResourceLocation
from tarvtest import fuzz_call

pytestmark = pytest.mark.native


class Unhashable(CResourceLocation):
    __hash__ = None


class Touchy(CResourceLocation):
    """Hashes and compares, but its comparisons change the queue."""
    __slots__ = ("queue",)

    def __init__(self, queue):
        super().__init__("file:/touchy.py")
        self.queue = queue

    def __hash__(self):
        return 7

    def __eq__(self, other):
        self.queue.Clear()
        return self is other


def test_unhashable_locations(queue):
    bad = Unhashable("file:/u.py")
    for call in (lambda: queue.AddScanPairs([(bad, "s")], P),
                 lambda: queue.RemoveScanTriple((bad, "s", P)),
                 lambda: queue.LocationInQueue(bad),
                 lambda: queue.ScanCompleted(Item([], "s", P, 2)),
                 lambda: queue.UpdateForVisibleDocuments(bad, [])):
        with pytest.raises(TypeError):
            call()


def test_locations_whose_comparisons_change_the_queue(queue):
    a, b = Touchy(queue), Touchy(queue)
    queue.AddScanPairs([(a, "s"), (b, "s"), (a, "t"), (b, "t")], P)
    queue.RemoveScanTriple((b, "s", P))
    queue.UpdateForVisibleDocuments(a, [b])
    drained = []
    while True:
        item = queue.First()
        if item.loc is None:
            break
        drained.append(item)
        queue.ScanCompleted(item)
        assert len(drained) < 10


def test_scope_names_that_do_not_compare(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "s")], P)
    with pytest.raises(TypeError):
        queue.AddScanPairs([(a, 3)], P)
    assert queue.RemoveScanTriple((a, 3, P), 2) is False
    assert pending(queue)[a] == {("s", P): 2}


def test_objects_without_init():
    q = sch._CScanQueue.__new__(sch._CScanQueue)
    for call in (q.First, q.Clear, lambda: q.AddScanPairs([(new_loc(), "s")], P),
                 lambda: q.PrintScanQueues(lambda s: None), q._SignalEmitIdle,
                 lambda: q._UpdatePendingSets({1}, None), q.GetWaitingCount,
                 lambda: q._AddItemsWaitingForInspect(1, [])):
        with pytest.raises(TypeError):
            call()
    single = sch._CSingleScanQueue.__new__(sch._CSingleScanQueue)
    queue = sch._CScanQueue.__new__(sch._CScanQueue)
    with pytest.raises(TypeError):
        queue._MoveScansBetweenQueues(1, None, single, single)


L1, L2 = new_loc(), new_loc(remote=True)
VALUES = [None, 0, 1, 2, -1, 2.5, "", "*", "s", b"x", (), [], {}, set(), frozenset(), object(),
          L1, L2, (L1, "s"), [(L1, "s")], ((L2, "s"),), (L1, "s", P), Item(L1, "s", P, 2),
          Item(L2, "*", P, None), 10**30, float("nan"), iter([L1, L2]), {L1, L2}]


@pytest.mark.filterwarnings("error::pytest.PytestUnraisableExceptionWarning")
def test_fuzz_every_python_form(queue):
    rng = random.Random(int(os.environ.get("SCANQUEUE_FUZZ_SEED", "7")))
    queue.AddScanPairs([(L1, "s"), (L2, "*")], P)
    names = [n for n, v in vars(sch._CScanQueue).items()
             if callable(v) and not n.startswith("__") and n not in ("_destroy_impl", "Clear")]
    single = queue._GetSingleQueue(P, 2)
    values = VALUES + [single, queue._GetSingleQueue(P, 1)]
    for _ in range(int(os.environ.get("SCANQUEUE_FUZZ_ROUNDS", "3000"))):
        name = rng.choice(names)
        args = [rng.choice(values) for _ in range(rng.randrange(5))]
        fuzz_call(getattr(queue, name), *args,
                  expect=(TypeError, ValueError, AttributeError, IndexError, OverflowError,
                          AssertionError, KeyError))
    queue.Clear()
    assert queue.Empty(False)
