"""Queries, taking scans (whole files to check, First, the completion counts)
and removing them."""
import pytest

from conftest import ASSERTS, D, P, Item, assertion_check, drain, listed, new_loc, pending

pytestmark = pytest.mark.native

NONE = Item(None, None, None, None)


# ---------------------------------------------------------------------------
# Queries

def test_queries_of_a_new_queue(queue):
    assert (queue.Empty(), queue.Empty(False), queue.Empty(include_waiting=None)) == (True,) * 3
    loc = new_loc()
    assert (queue.LocationInQueue(loc), queue.GetPendingDictForLoc(loc)) == (False, None)
    assert (queue.GetFileCount(None, None), queue.GetWaitingCount()) == (0, 0)


def test_queries_with_parked_items_only(queue):
    r = new_loc(remote=True)
    queue.AddScanPairs([(r, "a"), (r, "b"), (r, "c")], P)
    queue.StartWaitingForData(Item(new_loc(), "x", P, 2))
    queue.StartWaitingForData(Item(new_loc(), "y", D, 1))
    assert (queue.Empty(False), queue.Empty(), queue.Empty(True)) == (True, False, False)
    assert queue.LocationInQueue(r) is False and queue.GetWaitingCount() == 3


def test_location_and_file_counts(queue):
    a, b = new_loc(), new_loc()
    queue.AddScanPairs([(a, "x"), (a, "y"), (a, "z")], P, 2)
    assert [queue.LocationInQueue(a, s) for s in (None, P, D)] == [True, True, False]
    assert D not in queue._fPerLocationInfo[a][0]  # asking adds nothing
    queue.AddScanPairs([(a, "w")], P, 1)
    queue.AddScanPairs([(b, "w")], D, 1)
    assert queue.GetFileCount(P, None) == 2 and queue.GetFileCount(P, 1) == 1
    assert queue.GetFileCount(None, 1) == 2 and queue.GetFileCount(None, None) == 3
    assert queue.GetFileCount(D, 2) == 0


def test_query_argument_counts(queue):
    for call in (lambda: queue.Empty(1, 2), lambda: queue.LocationInQueue(),
                 lambda: queue.GetFileCount(None), lambda: queue.GetWaitingCount(1),
                 lambda: queue.GetPendingDictForLoc()):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(TypeError):
        queue.LocationInQueue([])


# ---------------------------------------------------------------------------
# Taking

def test_first_of_an_empty_queue(queue):
    assert queue.First() == NONE and queue._FirstOrNone() == NONE


def test_first_order(queue):
    a, b = new_loc(), new_loc()
    queue.AddScanPairs([(a, "m"), (a, "")], D, 2)
    queue.AddScanPairs([(b, "x")], P, 2)
    queue.AddScanPairs([(b, "y")], D, 1)
    assert queue.First() == queue.First() == Item(b, "y", D, 1)  # nothing removed
    assert drain(queue) == [Item(b, "y", D, 1), Item(b, "x", P, 2), Item(a, "", D, 2),
                            Item(a, "m", D, 2)]


def test_first_names_the_scan_of_a_shared_queue(queue):
    queue.SetScansToOrder({})
    a = new_loc()
    queue.AddScanPairs([(a, "s")], D)
    queue.AddScanPairs([(a, "t")], P)
    assert [i.scan_name for i in (queue.First(),)] == [D]


def test_after_completing_one_scope_its_location_comes_next(queue):
    a, b = new_loc(), new_loc()
    queue.AddScanPairs([(a, "1"), (a, "2"), (b, "1")], P)
    queue.RemoveScanTriple((b, "1", P))
    queue.AddScanPairs([(b, "1"), (b, "2")], P)   # b is last again
    queue.ScanCompleted(Item(b, "1", P, 2))
    assert queue.First() == Item(b, "2", P, 2)


def test_first_parks_a_location_that_is_not_ready(queue, cache):
    r, a = new_loc(remote=True), new_loc()
    cache.fReadyBranches.add(r)
    queue.AddScanPairs([(r, "x"), (r, "y")], P, 1, True)
    queue.AddScanPairs([(a, "s")], P, 2)
    cache.fReadyBranches.clear()
    assert queue._FirstOrNone() is None
    assert queue._fWaitingForInspectByLoc == {r: ({Item(r, "x", P, 1), Item(r, "y", P, 1)}, 1)}
    assert r in queue._fWholeFilesToCheck
    assert queue.First() == Item(a, "s", P, 2)
    queue.RemoveScanTriple((a, "s", P))
    assert queue.First() == NONE


def test_first_meets_a_listing_nothing_indexes(queue, cache):
    # Parking finds nothing to park: with assertions the check fails; under
    # -O the listing is dropped, so that First does not loop for ever.
    r, a = new_loc(remote=True), new_loc()
    cache.fReadyBranches.add(r)
    queue.AddScanPairs([(r, "x")], P, 1)
    queue.AddScanPairs([(a, "s")], P, 2)
    queue._RemoveScanFromPerLocationMap(r, "x", P, 1)
    cache.fReadyBranches.clear()
    if ASSERTS:
        with pytest.raises(AssertionError):
            queue.First()
    else:
        assert queue.First() == Item(a, "s", P, 2)
        assert listed(queue) == {(2, P): [(a, ["s"])]}


def test_pop_whole_files(queue):
    locs = [new_loc() for _ in range(30)]
    for i, loc in enumerate(locs):
        queue.AddScanPairs([(loc, "s")], P, i % 3, True)
    first = queue.PopWholeFilesToCheck()
    assert first == [(loc, i % 3) for i, loc in reversed(list(enumerate(locs)))][:26]
    assert queue.PopWholeFilesToCheck() == [(loc, i % 3) for i, loc in enumerate(locs)][3::-1]
    assert queue.PopWholeFilesToCheck() is None and queue.PopWholeFilesToCheck(-1) is None


@pytest.mark.parametrize("max_files, taken", [(0, 1), (1, 2), (-1, 0), (True, 2)])
def test_pop_whole_files_limit(queue, max_files, taken):
    for _ in range(3):
        queue.AddScanPairs([(new_loc(), "s")], P, 2, True)
    assert len(queue.PopWholeFilesToCheck(max_files)) == taken
    assert len(queue._fWholeFilesToCheck) == 3 - taken
    with pytest.raises(TypeError):
        queue.PopWholeFilesToCheck("25")


def test_pop_whole_files_parks_what_is_not_ready(queue, cache):
    r1, r2, a = new_loc(remote=True), new_loc(remote=True), new_loc()
    cache.fReadyBranches.update([r1, r2])
    queue.AddScanPairs([(r1, "x")], P, 2, True)
    queue._fWholeFilesToCheck[r2] = 1           # a check without queued scans
    queue.AddScanPairs([(a, "s")], P, 0, True)
    cache.fReadyBranches.clear()
    assert queue.PopWholeFilesToCheck() == [(a, 0)]
    assert queue._fWaitingForInspectByLoc == {r1: ({Item(r1, "x", P, 2)}, 2)}
    assert queue._fWholeFilesToCheck == {}      # r2's check is lost


def test_completion_counts(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "s")], P, 1)
    queue.ScanCompleted(Item(a, "s", P, 1))
    queue.ScanCompleted(Item(a, "s", P, 2))     # not queued at 2: counted all the same
    queue.ScanCompleted(Item(a, "*", P, None))
    assert queue._fCompletedCount == {Item(a, "s", P, None): 2, Item(a, "*", P, None): 1}
    assert all(type(k) is Item for k in queue._fCompletedCount)
    assert [queue.GetScanCount(Item(a, s, P, p)) for s, p in
            [("s", 7), ("s", None), ("*", 1), ("t", 2)]] == [3, 3, 1, 1]
    assert queue.GetScanCount(Item(a, "s", D, 1)) == 0
    assert len(queue._fCompletedCount) == 2     # lookups add nothing


def test_scan_completed_of_a_moved_triple_keeps_it_queued(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "s")], P, 2)
    queue.AddScanPairs([(a, "s")], P, 1)
    queue.ScanCompleted(Item(a, "s", P, 2))
    assert pending(queue) == {a: {("s", P): 1}}


def test_scan_completed_of_a_parked_location_touches_only_the_park(queue, cache):
    r = new_loc(remote=True)
    cache.fReadyBranches.add(r)
    queue.AddScanPairs([(r, "x")], P, 2)
    queue._AddItemsWaitingForInspect(r, [Item(r, "x", P, 2), Item(r, "y", P, 2)])
    queue.ScanCompleted(Item(r, "x", P, 2))
    assert queue._fWaitingForInspectByLoc[r][0] == {Item(r, "y", P, 2)}
    assert pending(queue) == {r: {("x", P): 2}}


def test_items_need_their_attributes(queue):
    class Plain:
        loc, scope_name, scan_name, priority = new_loc(), "s", P, 2
    queue.ScanCompleted(Plain())
    assert queue.GetScanCount(Plain()) == 1
    for call in (queue.ScanCompleted, queue.GetScanCount):
        with pytest.raises(AttributeError):
            call(object())


# ---------------------------------------------------------------------------
# Removing

def test_remove_triple(queue, signals):
    a = new_loc()
    queue.AddScanPairs([(a, "c"), (a, "a"), (a, "b")], P, 2)
    signals.run()
    assert queue.RemoveScanTriple((a, "b", P), 1) is False      # another priority
    assert queue.RemoveScanTriple((a, "x", P)) is False
    assert queue.RemoveScanTriple([a, "b", P], 2) is True
    assert listed(queue) == {(2, P): [(a, ["a", "c"])]}
    assert queue.RemoveScanTriple((a, "a", P)) is True          # priority looked up
    assert queue.RemoveScanTriple((a, "c", P), remove_waiting=0) is True
    assert listed(queue) == {} and queue._fPerLocationInfo == {}
    assert signals.run() == [("removed", {a})]


def test_remove_moves_the_location_first(queue):
    a, b = new_loc(), new_loc()
    queue.AddScanPairs([(a, "1"), (b, "1"), (b, "2")], P)
    queue.RemoveScanTriple((b, "1", P))
    assert [loc for loc, _ in listed(queue)[(2, P)]] == [b, a]


def test_whole_file_listing_and_scopes(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "*")], P)
    assert queue.RemoveScanTriple((a, "s", P)) is False
    assert queue.RemoveScanTriple((a, "*", P)) is True and listed(queue) == {}


def test_remove_parked(queue):
    r = new_loc(remote=True)
    queue.AddScanPairs([(r, "x"), (r, "y")], P, 2)
    queue.AddScanPairs([(r, "x")], D, 1, True)
    # A given priority removes exactly that item; True only when one was parked.
    assert queue.RemoveScanTriple((r, "x", P), 1) is False
    assert queue.RemoveScanTriple((r, "y", P), remove_waiting=False) is False
    assert queue.RemoveScanTriple((r, "x", P), 2) is True
    assert queue.RemoveScanTriple((r, "x", P)) is False
    assert queue.RemoveScanTriple((r, "x", D)) is True          # every priority
    assert queue._fWaitingForInspectByLoc == {r: ({Item(r, "y", P, 2)}, 1)}
    assert queue.RemoveScanTriple((r, "y", P), 2) is True
    assert queue._fWaitingForInspectByLoc == {}                 # the check goes too


def test_remove_refuses_a_priority_that_is_no_integer_before_changing(queue):
    a = new_loc()
    queue._AddScanToPerLocationMap(a, "s", P, "2")
    with pytest.raises(TypeError):
        queue.RemoveScanTriple((a, "s", P))
    with pytest.raises(TypeError):
        queue.RemoveScanTriple((a, "s", P), "2")
    assert pending(queue) == {a: {("s", P): "2"}}


@pytest.mark.parametrize("triple, error", [(None, TypeError), ((1, 2), ValueError),
                                           ((1, 2, 3, 4), ValueError), ("abc", None)])
def test_bad_triples(queue, triple, error):
    if error is None:
        assert queue.RemoveScanTriple(triple) is False
    else:
        with pytest.raises(error):
            queue.RemoveScanTriple(triple)


def test_remove_all_for_locations(queue, cache, signals):
    a, b, r = new_loc(), new_loc(), new_loc(remote=True)
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    queue.AddScanPairs([(a, "t"), (b, "t")], D, 1)
    queue.AddScanPairs([(r, "x")], D)
    signals.run()
    queue.RemoveAllForLocations(iter([a, r]), {P})
    assert pending(queue) == {a: {("t", D): 1}, b: {("s", P): 2, ("t", D): 1}}
    assert r not in queue._fWaitingForInspectByLoc               # no queued scans: park dropped
    queue._AddItemsWaitingForInspect(a, [Item(a, "z", P, 2)])
    queue.RemoveAllForLocations([a], {P})                        # D kept: park kept
    assert a in queue._fWaitingForInspectByLoc
    queue.RemoveAllForLocations([a])   # parked as well: each removal acts on the park
    assert pending(queue)[a] == {("t", D): 1} and a not in queue._fWaitingForInspectByLoc
    queue._AddItemsWaitingForInspect(a, [Item(a, "z", P, 2)])
    queue.RemoveAllForLocations([a, b], None, False)
    assert queue._fPerLocationInfo == {} and a in queue._fWaitingForInspectByLoc
    with pytest.raises(TypeError):
        queue.RemoveAllForLocations([a], frozenset())


def test_clear(queue, cache, signals):
    a, r = new_loc(), new_loc(remote=True)
    queue.AddScanPairs([(a, "s")], P, 2, True)
    queue.AddScanPairs([(r, "x")], P)
    queue.ScanCompleted(Item(a, "t", P, 2))
    waiting = Item(new_loc(), "w", P, 2)
    queue.StartWaitingForData(waiting)
    queue.UpdateForVisibleDocuments(a, [])
    orders, singles = queue._fScansToOrder, list(queue._fOrderedQueues)
    signals.run()
    queue.Clear()
    assert all(s.destroyed() for s in singles) and queue._fOrderedQueues == []
    for f in ("_fPerLocationInfo", "_fPerScanNameCounts", "_fWaitingForInspectByLoc",
              "_fCompletedCount", "_fWholeFilesToCheck"):
        assert getattr(queue, f) == {}
    assert queue.fAnyAsyncInspectLocation is False
    assert queue._fScanItemsWaitingForData == {waiting} and queue._fScansToOrder is orders
    assert queue._fActiveDocLoc is a
    assert signals.run() == [("removed", {a})]                   # not the parked one
    queue.AddScanPairs([(a, "s")], P)                            # usable again
    assert queue.First() == Item(a, "s", P, 2)


def test_counts_consistency_check_on_removal(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "s")], P)
    queue._fPerScanNameCounts[P] = (1, 3)
    with assertion_check():
        queue.RemoveScanTriple((a, "s", P))
