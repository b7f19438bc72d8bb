"""The queue's model: construction of both classes, their fields and
connections, the scan orders, the single-queue lookup and destruction."""
import collections

import pytest

import duvadera.scanscheduler as sch
import singleton
from conftest import D, P, new_loc
from duvadera.recencydict import CRecencyDict
from guiutils import guimgr, tgtk
from tarvbase.disposable import CDisposable

pytestmark = pytest.mark.native


def test_new_queue_fields(queue, cache):
    fields = ["fAnyAsyncInspectLocation", "_fScansToOrder", "_fOrderedQueues", "_fPerLocationInfo",
              "_fPerScanNameCounts", "_fCompletedCount", "_fPendingLocationsAdded",
              "_fPendingLocationsRemoved", "_fSignalEmitIdle", "_fLocationDataCache",
              "_fWaitingForInspectByLoc", "_fScanItemsWaitingForData", "_fActiveDocLoc",
              "_fVisibleDocLocs", "_fGuiMgr", "_fWholeFilesToCheck"]
    q = sch._CScanQueue(location_data_cache=cache)
    try:
        values = {f: getattr(q, f) for f in fields}
        assert values["fAnyAsyncInspectLocation"] is False
        assert values["_fLocationDataCache"] is cache
        for f in ("_fSignalEmitIdle", "_fActiveDocLoc", "_fGuiMgr"):
            assert values[f] is None
        assert type(values["_fCompletedCount"]) is collections.defaultdict
        assert values["_fCompletedCount"].default_factory is int
        kinds = {dict: ["_fScansToOrder", "_fPerLocationInfo", "_fPerScanNameCounts",
                        "_fWaitingForInspectByLoc", "_fWholeFilesToCheck"],
                 set: ["_fPendingLocationsAdded", "_fPendingLocationsRemoved",
                       "_fScanItemsWaitingForData", "_fVisibleDocLocs"],
                 list: ["_fOrderedQueues"]}
        for kind, names in kinds.items():
            for f in names:
                assert type(values[f]) is kind and not values[f], f
        for f in fields:
            with pytest.raises(AttributeError):
                setattr(q, f, values[f])
    finally:
        q.destroy()


def test_fields_are_the_live_containers(queue):
    loc = new_loc()
    order = queue._fPerLocationInfo
    queue.AddScanPairs([(loc, "a")], P)
    assert queue._fPerLocationInfo is order
    counts, pend = order[loc]
    assert type(counts) is collections.defaultdict and counts == {P: 1}
    assert pend == {("a", P): 2} and queue.GetPendingDictForLoc(loc) is pend
    assert queue._fPerScanNameCounts == {P: (1, 1)}


def test_base_is_final_disposable(queue):
    assert issubclass(sch._CScanQueue, CDisposable)
    assert issubclass(sch._CSingleScanQueue, CDisposable)
    with pytest.raises(TypeError):
        type("Sub", (sch._CScanQueue,), {})


def test_single_queue_construction():
    class Mine(sch._CSingleScanQueue):
        pass

    q = Mine(scan_name=b"s", priority=True, order=-3)
    assert (q.fScanName, q.fPriority, q.fOrder) == (b"s", 1, -3)
    assert type(q.fOrderedDict) is CRecencyDict and len(q.fOrderedDict) == 0
    with pytest.raises(AttributeError):
        q.fPriority = 2
    for args in [("s", 1.0, 0), ("s", 1, "0"), ("s", 1), ("s", 1, 2, 3)]:
        with pytest.raises(TypeError):
            sch._CSingleScanQueue(*args)
    q.destroy()


def test_constructor_needs_its_cache():
    with pytest.raises(TypeError):
        sch._CScanQueue()
    with pytest.raises(AttributeError):  # no connect_while_alive
        sch._CScanQueue(object())


def test_construction_connects_the_cache(mgr):
    cache = mgr.fLocationDataCache
    q = sch._CScanQueue(cache)
    mgr.SetScanOrders(q)
    loc = new_loc(remote=True)
    cache.MakeReady([])  # nothing parked: nothing happens
    q.AddScanPairs([(loc, "a")], P)  # remote and not ready: parked
    assert list(q._fWaitingForInspectByLoc) == [loc]
    cache.MakeReady([loc])
    assert q._fWaitingForInspectByLoc == {} and q.LocationInQueue(loc)
    q.destroy()


def test_registry_changed_reaches_the_handler_without_arguments(queue):
    registry = singleton.GetSingletons()
    registry.emit("changed", registry, "ignored")  # no GUI manager yet: stays None
    assert queue._fGuiMgr is None
    gui = guimgr.CGuiManager()
    try:
        registry.SetGuiMgr(gui)
        assert queue._fGuiMgr is gui
    finally:
        gui.destroy()


# (lookups as (priority, order) in turn, the resulting queue order)
ORDER_CASES = [
    ([(2, 1), (2, 0), (0, 5), (1, 0)], [(0, 5), (1, 0), (2, 0), (2, 1)]),
    ([(2, 0), (2, 0), (1, 3), (1, 3)], [(1, 3), (2, 0)]),
    ([(1, -1), (1, 7), (0, 0), (1, 2)], [(0, 0), (1, -1), (1, 2), (1, 7)]),
]


@pytest.mark.parametrize("lookups, order", ORDER_CASES)
def test_single_queue_order(queue, lookups, order):
    orders = {}
    queue.SetScansToOrder(orders)
    got = []
    for prio, o in lookups:
        orders["s%d" % o] = o
        q = queue._GetSingleQueue("s%d" % o, prio)
        assert (q.fPriority, q.fOrder) == (prio, o)
        got.append(q)
    assert [(q.fPriority, q.fOrder) for q in queue._fOrderedQueues] == order
    # The same pair gives the same queue, whatever the scan name.
    orders["other"] = lookups[0][1]
    assert queue._GetSingleQueue("other", lookups[0][0]) is got[0]
    assert len(queue._fOrderedQueues) == len(order)


def test_equal_orders_share_a_queue_named_by_the_first_lookup(queue):
    queue.SetScansToOrder({"a": 0, "b": 0})
    qa = queue._GetSingleQueue("a", 2)
    assert queue._GetSingleQueue("b", 2) is qa and qa.fScanName == "a"


def test_set_scans_to_order_keeps_the_very_dict(queue):
    orders = {P: 5}
    queue.SetScansToOrder(orders)
    assert queue._fScansToOrder is orders
    orders[D] = 9  # read at the next lookups
    assert queue._GetSingleQueue(D, 1).fOrder == 9
    assert queue._GetSingleQueue(P, 1).fOrder == 5


def test_set_scans_to_order_refuses_all_but_dict_or_none(queue):
    orders = queue._fScansToOrder
    for bad in (collections.OrderedDict(), [], "x", 3):
        with pytest.raises(TypeError, match="expected dict"):
            queue.SetScansToOrder(bad)
        assert queue._fScansToOrder is orders
    queue.SetScansToOrder(None)
    assert queue._fScansToOrder is None
    with pytest.raises(TypeError):
        queue._GetSingleQueue(P, 1)
    with pytest.raises(TypeError):
        queue.AddScanPairs([(new_loc(), "a")], P)
    assert queue._fOrderedQueues == [] and queue._fPerLocationInfo == {}


def test_lookup_with_an_order_that_is_no_integer_inserts_nothing(queue):
    queue.SetScansToOrder({"x": "high"})
    with pytest.raises(TypeError):
        queue._GetSingleQueue("x", 2)
    assert queue._fOrderedQueues == []


def test_queue_emptied_stays_and_is_found_again(queue):
    loc = new_loc()
    queue.AddScanPairs([(loc, "a")], P)
    single = queue._GetSingleQueue(P, 2)
    queue.RemoveScanTriple((loc, "a", P))
    assert queue._fOrderedQueues == [single] and len(single.fOrderedDict) == 0
    assert queue._GetSingleQueue(P, 2) is single


def test_destroy_clears_and_drops_the_pending_signal_idle(mgr, signals):
    q = sch._CScanQueue(mgr.fLocationDataCache)
    mgr.SetScanOrders(q)
    rec = []
    q.connect("locations-added", lambda *a: rec.append(a))
    q.connect("locations-removed", lambda *a: rec.append(a))
    q.AddScanPairs([(new_loc(), "a")], P)
    single = q._fOrderedQueues[0]
    idle = q._fSignalEmitIdle
    assert idle is not None
    q.destroy()
    assert single.destroyed() and q._fOrderedQueues == [] and q._fPerLocationInfo == {}
    assert ("idle_remove", idle, None) in tgtk.calls
    assert tgtk.run_idle() == 0 and rec == []


def test_destroy_with_the_idle_already_dropped(mgr):
    q = sch._CScanQueue(mgr.fLocationDataCache)
    mgr.SetScanOrders(q)
    q.AddScanPairs([(new_loc(), "a")], P)
    tgtk.clear_all()  # the toolkit forgot the idle
    q.destroy()
    assert q.destroyed()
