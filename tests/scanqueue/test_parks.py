"""Waiting for remote files and scan data, and the location signals that the
queue coalesces into one idle callback."""
import pytest

from conftest import D, P, Item, listed, new_loc, pending
from guiutils import tgtk

pytestmark = pytest.mark.native


def test_move_to_inspection_park(queue, cache):
    a, r = new_loc(), new_loc(remote=True)
    queue._MoveScansForLocToWaitingForInspect(a, 1)            # nothing queued: nothing kept
    assert queue._fWaitingForInspectByLoc == {}
    queue.AddScanPairs([(a, "s"), (a, "t")], P, 2, True)
    queue.AddScanPairs([(a, "u")], D, 1)
    queue._MoveScansForLocToWaitingForInspect(a)
    assert queue._fWaitingForInspectByLoc == {
        a: ({Item(a, "s", P, 2), Item(a, "t", P, 2), Item(a, "u", D, 1)}, 2)}
    assert queue._fPerLocationInfo == {} and queue._fWholeFilesToCheck == {a: 2}
    queue.AddScanPairs([(r, "x")], P)
    queue._SetWholeFileCheckWaitingForInspect(r, 0)
    assert queue._fWaitingForInspectByLoc[r] == ({Item(r, "x", P, 2)}, 0)
    queue._AddItemsWaitingForInspect(r, [Item(r, "x", P, 2), Item(r, "y", P, 1)])
    assert queue._fWaitingForInspectByLoc[r] == ({Item(r, "x", P, 2), Item(r, "y", P, 1)}, 0)


def test_parking_with_no_check_replaces_an_earlier_one(queue, cache):
    r = new_loc(remote=True)
    cache.fReadyBranches.add(r)
    queue.AddScanPairs([(r, "x")], P)
    queue._SetWholeFileCheckWaitingForInspect(r, 1)
    queue.RemoveAllForLocations([r], {D})                       # keeps the park (scan kept)
    queue._MoveScansForLocToWaitingForInspect(r)
    assert queue._fWaitingForInspectByLoc[r] == ({Item(r, "x", P, 2)}, None)


def test_branch_ready_brings_parked_scans_back_in_groups(queue, cache):
    r1, r2, other = new_loc(remote=True), new_loc(remote=True), new_loc(remote=True)
    queue.AddScanPairs([(r1, "x"), (r1, "y"), (r2, "x")], P, 2, True)
    queue.AddScanPairs([(r1, "z")], D, 1)
    queue.AddScanPairs([(r2, "w")], P, 1)
    queue._SetWholeFileCheckWaitingForInspect(r2, None)
    cache.MakeReady([r1, r2, new_loc()])
    assert queue._fWaitingForInspectByLoc == {}
    assert pending(queue) == {r1: {("x", P): 2, ("y", P): 2, ("z", D): 1},
                              r2: {("x", P): 2, ("w", P): 1}}
    # Only the groups with a check record it, each at its own priority (the
    # last group wins; the groups follow the parked set's order).
    assert set(queue._fWholeFilesToCheck) == {r1} and queue._fWholeFilesToCheck[r1] in (1, 2)
    cache.MakeReady([other])                     # nothing parked there: ignored


def test_inspect_failed_and_cleared_change_nothing(queue, cache):
    r = new_loc(remote=True)
    queue.AddScanPairs([(r, "x")], P)
    cache.Fail([r])
    cache.Clear()
    assert queue.GetWaitingCount() == 1 and list(queue._fWaitingForInspectByLoc) == [r]
    assert queue._CB_InspectFailed(cache, {r}) is None
    assert queue._CB_LocReadyCleared(cache) is None


def test_waiting_for_data(queue, cache):
    a, r = new_loc(), new_loc(remote=True)
    queue.AddScanPairs([(a, "s"), (a, "t")], P)
    item = queue.First()
    queue.StartWaitingForData(item)
    queue.StartWaitingForData(item)              # already waiting: nothing
    assert queue._fScanItemsWaitingForData == {item} and pending(queue) == {a: {("t", P): 2}}
    queue.FinishedWaitingForData(Item(a, "other", P, 2))          # not waiting: nothing
    queue.FinishedWaitingForData(item)
    assert queue._fScanItemsWaitingForData == set()
    assert pending(queue) == {a: {("s", P): 2, ("t", P): 2}} and queue._fWholeFilesToCheck == {}
    # Released while its location is not ready: parked for inspection.
    queue.AddScanPairs([(r, "q")], P)            # sets the flag
    queue.StartWaitingForData(Item(r, "x", D, 1))
    queue.FinishedWaitingForData(Item(r, "x", D, 1))
    assert queue._fWaitingForInspectByLoc[r] == ({Item(r, "q", P, 2), Item(r, "x", D, 1)}, None)


def test_waiting_for_data_with_priority_none(queue):
    a = new_loc()
    queue.StartWaitingForData(Item(a, "s", P, None))
    queue.FinishedWaitingForData(Item(a, "s", P, None))
    assert pending(queue) == {a: {("s", P): 2}}  # AddScanPairs reads None as background


# (calls of _UpdatePendingSets between two idles, what the idle emits)
SIGNAL_CASES = [
    ([({"a"}, set())], [("added", {"a"})]),
    ([({"a"}, None), (None, {"a"})], [("added", {"a"}), ("removed", {"a"})]),
    ([(None, {"a"}), ({"a"}, None)], []),
    ([({"a", "b"}, None), ({"a"}, {"b"}), ({"a"}, None)], [("added", {"a", "b"}), ("removed", {"b"})]),
    ([(None, None), (set(), set())], []),
    ([(None, {"a"}), ({"a", "b"}, None)], [("added", {"b"})]),
]


@pytest.mark.parametrize("updates, emitted", SIGNAL_CASES)
def test_coalesced_signals(queue, signals, updates, emitted):
    for added, removed in updates:
        queue._UpdatePendingSets(added, removed)
    assert [c for c in tgtk.calls if c[0] == "idle_add"][1:] == []  # one idle per cycle
    assert signals.run() == emitted
    assert queue._fSignalEmitIdle is None
    assert signals.run() == []


def test_caller_sets_are_not_changed(queue):
    queue._UpdatePendingSets(None, {"a"})
    added = {"a", "b"}
    queue._UpdatePendingSets(added, None)
    assert added == {"a", "b"} and queue._fPendingLocationsAdded == {"b"}


def test_handlers_changing_the_queue_start_a_new_cycle(queue, signals):
    a, b = new_loc(), new_loc()
    seen = []

    def on_added(q, locs):
        seen.append(set(locs))
        if a in locs:
            q.AddScanPairs([(b, "s")], P)
            q.RemoveScanTriple((a, "s", P))
            raise RuntimeError("logged by emit, not passed on")
    queue.connect("locations-added", on_added)
    queue.AddScanPairs([(a, "s")], P)
    got = signals.run()
    assert seen == [{a}, {b}]
    assert got == [("added", {a}), ("added", {b}), ("removed", {a})]


def test_idle_add_failure_leaves_no_id(queue, monkeypatch):
    def broken(callback, priority=None):
        raise OSError("no main loop")
    monkeypatch.setattr(tgtk, "idle_add", broken)
    with pytest.raises(OSError):
        queue.AddScanPairs([(new_loc(), "s")], P)
    assert queue._fSignalEmitIdle is None
    monkeypatch.undo()
    queue._UpdatePendingSets(None, None)
    assert queue._fSignalEmitIdle is not None


def test_park_and_release_cycle_reports_nothing_when_undone_before_the_idle(queue, cache,
                                                                            signals):
    r = new_loc(remote=True)
    cache.fReadyBranches.add(r)
    queue.AddScanPairs([(r, "x")], P)
    signals.run()
    cache.fReadyBranches.clear()
    assert queue._FirstOrNone() is None          # parked: removed
    cache.MakeReady([r])                         # back: added again
    assert signals.run() == [] and listed(queue) == {(2, P): [(r, ["x"])]}
