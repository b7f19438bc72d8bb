"""Adding scans: one listing per triple at its best priority, "*" covering a
file's scopes, sorted scope lists, visible locations first, the index and
its counts, the whole-file checks and the readiness test."""
import pytest

import duvadera.scanscheduler as sch
from conftest import ASSERTS, D, P, Item, assertion_check, listed, new_loc, pending

pytestmark = pytest.mark.native

# Steps: (locations by letter, scope, scan name, priority); each step is one
# AddScanPairs call. Expected: the non-empty single queues and the pending
# dictionaries, by letter.
ADD_CASES = [
    ("same triple twice", [("A", "s", P, 2), ("A", "s", P, 2)],
     {(2, P): [("A", ["s"])]}, {"A": {("s", P): 2}}),
    ("again at a worse priority", [("A", "s", P, 1), ("A", "s", P, 2)],
     {(1, P): [("A", ["s"])]}, {"A": {("s", P): 1}}),
    ("again at a better priority moves it", [("A", "s", P, 2), ("A", "s", P, 1)],
     {(1, P): [("A", ["s"])]}, {"A": {("s", P): 1}}),
    ('"*" as good covers a scope', [("A", "*", P, 1), ("A", "a", P, 1), ("A", "b", P, 2)],
     {(1, P): [("A", ["*"])]}, {"A": {("*", P): 1}}),
    ('"*" worse: the scope is queued too', [("A", "*", P, 2), ("A", "a", P, 1)],
     {(1, P): [("A", ["a"])], (2, P): [("A", ["*"])]}, {"A": {("*", P): 2, ("a", P): 1}}),
    ("the worse listing goes before the \"*\" test",
     [("A", "a", P, 2), ("A", "*", P, 1), ("A", "a", P, 1)],
     {(1, P): [("A", ["*"])]}, {"A": {("*", P): 1}}),
    ('"*" replaces the scopes of its queue only',
     [("A", "b", P, 2), ("A", "c", P, 2), ("A", "x", P, 1), ("A", "*", P, 2)],
     {(1, P): [("A", ["x"])], (2, P): [("A", ["*"])]}, {"A": {("x", P): 1, ("*", P): 2}}),
    ("scopes sorted, the module scope first",
     [("A", "z", P, 2), ("A", "m", P, 2), ("A", "", P, 2), ("A", "a.b", P, 2), ("A", "a", P, 2)],
     {(2, P): [("A", ["", "a", "a.b", "m", "z"])]}, None),
    ("scan names in their own queues", [("A", "s", P, 2), ("A", "s", D, 2), ("B", "t", D, 0)],
     {(2, P): [("A", ["s"])], (2, D): [("A", ["s"])], (0, D): [("B", ["t"])]},
     {"A": {("s", P): 2, ("s", D): 2}, "B": {("t", D): 0}}),
    ("a new location goes last, a queued one keeps its place",
     [("A", "s", P, 2), ("B", "s", P, 2), ("A", "t", P, 2)],
     {(2, P): [("A", ["s", "t"]), ("B", ["s"])]}, None),
]


@pytest.mark.parametrize("name, steps, queues, pend", ADD_CASES, ids=[c[0] for c in ADD_CASES])
def test_add_cases(queue, name, steps, queues, pend):
    locs = {}
    for letter, scope, scan, prio in steps:
        loc = locs.setdefault(letter, new_loc())
        queue.AddScanPairs([(loc, scope)], scan, prio)
    by = {loc: letter for letter, loc in locs.items()}
    got = {k: [(by[loc], scopes) for loc, scopes in v] for k, v in listed(queue).items()}
    assert got == queues
    if pend is not None:
        assert {by[loc]: d for loc, d in pending(queue).items()} == pend
    # The counts agree with the index.
    names = {}
    for d in pending(queue).values():
        for (_, scan) in d:
            names.setdefault(scan, set())
        for (_, scan) in d:
            pass
    expect = {}
    for loc, d in pending(queue).items():
        per = {}
        for (_, scan) in d:
            per[scan] = per.get(scan, 0) + 1
        assert dict(queue._fPerLocationInfo[loc][0]) == per
        for scan, n in per.items():
            t, l = expect.get(scan, (0, 0))
            expect[scan] = (t + n, l + 1)
    assert queue._fPerScanNameCounts == expect


def test_visible_locations_go_first(queue):
    # Interactive priority: making a location visible only moves it first.
    a, b, v, c = new_loc(), new_loc(), new_loc(), new_loc()
    queue.AddScanPairs([(a, "s"), (b, "s")], P, 1)
    queue.UpdateForVisibleDocuments(None, [v, c])
    queue.AddScanPairs([(v, "s")], P, 1)          # new and visible: first
    queue.AddScanPairs([(b, "t")], P, 1)          # queued, not visible: stays
    queue.AddScanPairs([(c, "s")], P, 1)
    assert [loc for loc, _ in listed(queue)[(1, P)]] == [c, v, a, b]
    queue.AddScanPairs([(v, "s")], P, 1)          # skipped before the lookup: stays
    assert [loc for loc, _ in listed(queue)[(1, P)]] == [c, v, a, b]
    queue.AddScanPairs([(v, "t")], P, 1)          # queued and visible: first
    assert [loc for loc, _ in listed(queue)[(1, P)]] == [v, c, a, b]


def test_star_over_scopes_reports_the_location_in_neither_signal(queue, signals):
    a = new_loc()
    queue.AddScanPairs([(a, "b"), (a, "c")], P)
    assert signals.run() == [("added", {a})]
    queue.AddScanPairs([(a, "*")], P)
    assert pending(queue) == {a: {("*", P): 2}} and queue._fPerScanNameCounts == {P: (1, 1)}
    assert signals.run() == []


def test_shared_queue_of_equal_orders(queue):
    queue.SetScansToOrder({P: 0, D: 0})
    a = new_loc()
    queue.AddScanPairs([(a, "s")], P)
    queue.AddScanPairs([(a, "s")], D)  # listed already in the shared list: skipped
    assert pending(queue) == {a: {("s", P): 2}}
    queue.AddScanPairs([(a, "*")], D)  # replaces the list; P's entry stays
    assert listed(queue) == {(2, P): [(a, ["*"])]}
    assert pending(queue) == {a: {("s", P): 2, ("*", D): 2}}
    assert queue.First() == Item(a, "*", P, 2)


def test_whole_file_checks(queue):
    a, b, c = new_loc(), new_loc(), new_loc()
    queue.AddScanPairs([(a, "s"), (b, "s")], P, 1, True)
    queue.AddScanPairs([(a, "t")], P, 2, True)      # the last call wins, even worse
    queue.AddScanPairs([(b, "s")], P, 0, False)
    queue.AddScanPairs([(b, "s")], P, 2, True)      # skipped: the map is left alone
    queue.AddScanPairs([(c, "s")], P, 2, 0)
    assert list(queue._fWholeFilesToCheck.items()) == [(a, 2), (b, 1)]


def test_empty_sequences(queue):
    queue.AddScanPairs([], P)
    queue.AddScanPairs(iter(()), P, 1, True)
    assert queue._fOrderedQueues == []
    queue._AddReadyScanPairs([], D, 1, True)
    assert [(q.fScanName, q.fPriority) for q in queue._fOrderedQueues] == [(D, 1)]
    assert queue._fPerLocationInfo == {} and queue._fWholeFilesToCheck == {}


def test_pair_sequences_of_any_kind(queue):
    a = new_loc()
    queue.AddScanPairs(((a, "x"), (a, "y")), P)
    queue.AddScanPairs((p for p in [(a, "z")]), P, None)
    queue._AddReadyScanPairs([[a, "w"], iter((a, "v"))], P, 2, False)
    assert listed(queue) == {(2, P): [(a, ["v", "w", "x", "y", "z"])]}


@pytest.mark.parametrize("bad, error", [
    (None, TypeError), ([None, "s"], TypeError), (Item(None, "s", P, 2), TypeError),
    (("a",), ValueError), (("a", "b", "c"), ValueError),
])
def test_bad_pairs_end_the_call_before_anything_is_queued(queue, cache, bad, error):
    ready, remote = new_loc(), new_loc(remote=True)
    queue.AddScanPairs([(remote, "x")], P)  # sets the flag
    with pytest.raises(error):
        queue.AddScanPairs([(ready, "s"), (remote, "r"), bad, (ready, "t")], P, 1, True)
    assert queue._fPerLocationInfo == {}
    parked, check = queue._fWaitingForInspectByLoc[remote]
    assert parked == {Item(remote, "x", P, 2), Item(remote, "r", P, 1)} and check == 1


def test_ready_pairs_before_a_bad_one_stay_queued(queue):
    a = new_loc()
    with pytest.raises(ValueError):
        queue._AddReadyScanPairs([(a, "s"), (a, "t", "u")], P, 2, False)
    assert listed(queue) == {(2, P): [(a, ["s"])]}
    with pytest.raises(TypeError):
        queue._AddReadyScanPairs([(a, "s")], P, "2", False)


def test_remove_from_index_needs_the_recorded_priority(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "s")], P, 1)
    assert queue._RemoveScanFromPerLocationMap(a, "s", P, 2) is False
    assert queue._RemoveScanFromPerLocationMap(a, "t", P, 1) is False
    assert queue._RemoveScanFromPerLocationMap(new_loc(), "s", P, 1) is False
    assert pending(queue) == {a: {("s", P): 1}}
    assert queue._RemoveScanFromPerLocationMap(a, "s", P, 1) is True
    assert queue._fPerLocationInfo == {} and queue._fPerScanNameCounts == {}


def test_index_consistency_checks(queue):
    a = new_loc()
    queue._AddScanToPerLocationMap(a, "s", P, 2)
    with assertion_check():
        queue._AddScanToPerLocationMap(a, "s", P, 2)
    queue._fPerScanNameCounts.clear()
    with assertion_check():
        queue._RemoveScanFromPerLocationMap(a, "s", P, 2)


def test_find_priority(queue, cache):
    a, r = new_loc(), new_loc(remote=True)
    assert queue._FindScanPriority(a, "s", P) is None
    queue.AddScanPairs([(a, "s")], P, 1)
    assert queue._FindScanPriority(a, "s", P) == 1
    assert queue._FindScanPriority(a, "t", P) is None
    queue.AddScanPairs([(r, "x")], P, 2)
    queue.AddScanPairs([(r, "y")], D, 0)
    # Parked without a check priority: the best parked priority, any triple.
    assert queue._FindScanPriority(r, "anything", "any") == 0
    queue._SetWholeFileCheckWaitingForInspect(r, 2)
    assert queue._FindScanPriority(r, "x", P) == 2
    # Ready, but parked until the cache's signal: a pair is skipped unless
    # it is better than that.
    cache.fReadyBranches.add(r)
    queue.AddScanPairs([(r, "z")], P, 2)
    assert not queue.LocationInQueue(r)
    queue.AddScanPairs([(r, "w")], P, 1)
    assert pending(queue) == {a: {("s", P): 1}, r: {("w", P): 1}}


def test_find_priority_of_an_empty_park_entry(queue):
    r = new_loc(remote=True)
    queue._SetWholeFileCheckWaitingForInspect(r, None)
    if ASSERTS:
        with pytest.raises(AssertionError, match="^should not be reached$"):
            queue._FindScanPriority(r, "s", P)
    else:
        assert queue._FindScanPriority(r, "s", P) is None


def test_readiness_is_asked_only_once_a_remote_location_came(queue, cache, monkeypatch):
    asked = []
    real = sch.location.IsAsyncInspectLocation

    def counting(loc):
        asked.append(loc)
        return real(loc)
    monkeypatch.setattr(sch.location, "IsAsyncInspectLocation", counting)
    a, b, r = new_loc(), new_loc(), new_loc(remote=True)
    assert queue.IsTreeBranchReady(r) is True and asked == []  # flag unset: nothing asked
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    assert asked == [a, b] and cache.fQuestions == []
    queue.AddScanPairs([(r, "s"), (a, "t")], P)
    assert queue.fAnyAsyncInspectLocation is True
    assert cache.fQuestions == [(r, True)]   # a local location needs no cache
    assert queue.IsTreeBranchReady(a) is True and queue.IsTreeBranchReady(r) is False
    cache.fReadyBranches.add(r.GetParentDir())
    assert queue.IsTreeBranchReady(r) is True
    queue.Clear()
    assert queue.fAnyAsyncInspectLocation is False


def test_many_pairs_in_one_call(queue):
    locs = [new_loc() for _ in range(1000)]
    pairs = [(loc, "s%03d" % i) for loc in locs for i in range(100)]
    queue.AddScanPairs(pairs, P)
    assert queue._fPerScanNameCounts == {P: (100000, 1000)}
    assert queue.GetFileCount(P, 2) == 1000


def test_many_scopes_of_one_location_take_n_log_n_comparisons(queue):
    compared = [0]

    class Name(str):
        def __lt__(self, other):
            compared[0] += 1
            return str.__lt__(self, other)
    loc = new_loc()
    n = 10000
    names = [Name("s%05d" % ((i * 7919) % n)) for i in range(n)]
    queue.AddScanPairs([(loc, name) for name in names], P)
    assert compared[0] < n * 16   # log2(10000) is 13.3
    assert queue._fOrderedQueues[0].fOrderedDict.get(loc) == sorted(names)
