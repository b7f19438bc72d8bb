// Waiting for remote files and scan data: readiness, the inspection park,
// the data park, and the location signals coalesced into one idle callback.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

namespace {

// Makes sure the idle callback that emits the location signals is pending.
int EnsureSignalIdle(_CScanQueue *self) {
    // The field holds None while no callback is scheduled and the id from idle_add otherwise, so a
    // burst of changes shares one callback. _SignalEmitIdle puts None back when it runs.
    if (self->_fSignalEmitIdle != Py_None) return 0;
    PyRtRef callback(
        PyObject_GetAttr(reinterpret_cast<PyObject *>(self), PYRT_NAME("_SignalEmitIdle")));
    if (!callback) return -1;
    PyObject *arg = callback.get();
    PyObject *id = CallOutside(PYRT_NAME("tgtk"), PYRT_NAME("idle_add"), &arg, 1);
    if (!id) return -1;
    // The id is stored after idle_add has succeeded. After a failure the field is still None, and
    // the next change tries to schedule again.
    Py_XSETREF(self->_fSignalEmitIdle, id);
    return 0;
}

// The inspection park's entry of a location: (items, check priority).
int ParkEntry(PyObject *entry, PyObject **items, PyObject **check) {
    // The shape is checked before the unchecked tuple macros read it. Both results are borrowed
    // from the entry, so a caller that removes the entry from the park must hold it first.
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2 ||
        !PySet_Check(PyTuple_GET_ITEM(entry, 0))) {
        PyErr_SetString(PyExc_TypeError, "inspection park entry is no (set, priority) pair");
        return -1;
    }
    *items = PyTuple_GET_ITEM(entry, 0);
    *check = PyTuple_GET_ITEM(entry, 1);
    return 0;
}

// The pair is a tuple and can't be changed in place, so a new check priority needs a new pair. The
// set inside is shared, not copied, and items added to it later show up in the stored entry.
int StorePark(PyObject *park, PyObject *loc, PyObject *items, PyObject *check) {
    PyRtRef entry(PyTuple_Pack(2, items, check));
    return entry ? PyDict_SetItem(park, loc, entry.get()) : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Readiness

int IsReady(_CScanQueue *self, PyObject *loc) {
    // While the flag is 0 every location counts as ready, and the two calls into Python below are
    // spared.
    if (!self->fAnyAsyncInspectLocation) return 1;
    PyRtRef is_async(
        CallOutside(PYRT_NAME("location"), PYRT_NAME("IsAsyncInspectLocation"), &loc, 1));
    if (!is_async) return -1;
    int remote = PyObject_IsTrue(is_async.get());
    // A location that isn't inspected asynchronously is ready at once; a failed truth test gives
    // -1. Only the remaining locations are looked up in the location data cache.
    if (remote <= 0) return remote < 0 ? -1 : 1;
    PyRtRef ready(PyObject_CallMethodObjArgs(self->_fLocationDataCache,
                                             PYRT_NAME("TreeBranchReady"), loc, Py_True, nullptr));
    return ready ? PyObject_IsTrue(ready.get()) : -1;
}

// The result has three values: 1 for ready, 0 for not ready and -1 with an exception set. A caller
// must test for -1 before using it as a truth value.
int _CScanQueue_IsTreeBranchReady(_CScanQueue *self, PyObject *leaf_loc) {
    return IsReady(self, leaf_loc);
}

// ---------------------------------------------------------------------------
// The inspection park

PyObject *_CScanQueue__MoveScansForLocToWaitingForInspect(
    _CScanQueue *self, PyObject *loc,
    const _CScanQueue__MoveScansForLocToWaitingForInspect_opt *opt) {
    PyObject *check = opt && opt->n >= 1 && opt->check_whole_file_priority
                          ? opt->check_whole_file_priority
                          : Py_None;
    // A location with nothing pending returns None here, so it gets no park entry and a check
    // priority passed in is not stored either.
    PyRtRef pending(_CScanQueue_GetPendingDictForLoc(self, loc));
    if (!pending) return nullptr;
    if (pending.get() == Py_None) Py_RETURN_NONE;
    // GetPendingDictForLoc hands out the live dict, which the removal below works on. The list of
    // its items stays stable while the scan items are built.
    PyRtRef snapshot(PyDict_Items(pending.get()));
    if (!snapshot) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(snapshot.get());
    PyRtRef items(PyList_New(n));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *kv = PyList_GET_ITEM(snapshot.get(), i);
        PyObject *key = PyTuple_GET_ITEM(kv, 0);
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) {
            PyErr_SetString(PyExc_TypeError, "pending key is no (scope name, scan name) pair");
            return nullptr;
        }
        // The pending dict maps (scope name, scan name) to a priority. For location A, the entry
        // ("f", "s"): 3 becomes the scan item (A, "f", "s", 3).
        PyObject *item = NewScanItem(loc, PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1),
                                     PyTuple_GET_ITEM(kv, 1));
        if (!item) return nullptr;
        PyList_SET_ITEM(items.get(), i, item);
    }
    PyRtRef held_check(Py_NewRef(check));
    // A priority given by the caller wins; without one, the location's entry in
    // _fWholeFilesToCheck is used, or None if it has none. The value is held by its own reference,
    // so it survives whatever the removal does to that dict.
    if (check == Py_None) {
        PyObject *whole = CheckedDict(self->_fWholeFilesToCheck);
        if (!whole) return nullptr;
        PyObject *p = PyDict_GetItemWithError(whole, loc);
        if (!p && PyErr_Occurred()) return nullptr;
        if (p) held_check.reset(Py_NewRef(p));
    }
    // Up to here the queue and the park are unchanged, so a failure while collecting loses
    // nothing. From here on the location leaves the queue and then enters the park.
    PyRtRef one(PyList_New(1));
    if (!one) return nullptr;
    PyList_SET_ITEM(one.get(), 0, Py_NewRef(loc));
    _CScanQueue_RemoveAllForLocations_opt remove = {2, Py_None, 0};
    PyRtRef r(_CScanQueue_RemoveAllForLocations(self, one.get(), &remove));
    // Each step runs only if the one before succeeded. The first null result skips the rest and is
    // returned with its exception.
    if (r) r.reset(_CScanQueue__AddItemsWaitingForInspect(self, loc, items.get()));
    if (r) r.reset(_CScanQueue__SetWholeFileCheckWaitingForInspect(self, loc, held_check.get()));
    return r.release();
}

// The location's set of parked items (a new reference): its park entry's, or
// a new empty one that is not stored yet (*parked 0).
PyObject *ParkedItems(PyObject *park, PyObject *loc, int *parked) {
    PyObject *entry = PyDict_GetItemWithError(park, loc);
    *parked = entry != nullptr;
    // A null entry means either a missing location or a failed lookup, and the pending exception
    // tells them apart.
    if (!entry) return PyErr_Occurred() ? nullptr : PySet_New(nullptr);
    PyObject *items, *check;
    if (ParkEntry(entry, &items, &check) < 0) return nullptr;
    return Py_NewRef(items);
}

// A new entry is stored with an empty set and no check, then the stored set is filled in place. An
// existing entry keeps its check priority: ({i1}, 5) plus the sequence [i2] becomes ({i1, i2}, 5).
// Items equal to one already parked are kept once.
PyObject *_CScanQueue__AddItemsWaitingForInspect(_CScanQueue *self, PyObject *loc,
                                                 PyObject *item_seq) {
    PyObject *park = CheckedDict(self->_fWaitingForInspectByLoc);
    int parked;
    PyRtRef items(park ? ParkedItems(park, loc, &parked) : nullptr);
    if (!items || (!parked && StorePark(park, loc, items.get(), Py_None) < 0) ||
        _PySet_Update(items.get(), item_seq) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Stores a new pair around the same set, so the parked items stay as they are. A location that
// isn't parked yet gets an entry with an empty set, and a priority of None replaces an earlier
// one.
PyObject *_CScanQueue__SetWholeFileCheckWaitingForInspect(_CScanQueue *self, PyObject *loc,
                                                          PyObject *check_whole_file_priority) {
    PyObject *park = CheckedDict(self->_fWaitingForInspectByLoc);
    int parked;
    PyRtRef items(park ? ParkedItems(park, loc, &parked) : nullptr);
    if (!items || StorePark(park, loc, items.get(), check_whole_file_priority) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Takes the ready locations out of the park and hands their items back in batches, one
// _AddReadyScanPairs call for each combination of scan name, priority and check flag. If A and B
// both hold a scan "s" at priority 3 for scope "f" and neither has a check, one call gets the
// pairs (A, "f") and (B, "f").
PyObject *_CScanQueue__CB_TreeBranchesNowReady(_CScanQueue *self, PyObject * /*data*/,
                                               PyObject *ready_set) {
    PyObject *park = CheckedDict(self->_fWaitingForInspectByLoc);
    if (!park) return nullptr;
    // The loop walks its own list, so code run on the way can't change the sequence under it.
    PyRtRef ready(PySequence_List(ready_set));
    if (!ready) return nullptr;
    // Groups by (scan name, priority, has check), in the order first met.
    PyRtRef groups(PyDict_New());
    if (!groups) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ready.get()); ++i) {
        PyObject *loc = PyList_GET_ITEM(ready.get(), i);
        PyObject *entry = PyDict_GetItemWithError(park, loc);
        if (!entry) {
            if (PyErr_Occurred()) return nullptr;
            continue;
        }
        // items and check are borrowed from the entry. This reference keeps them alive once the
        // entry is deleted from the park.
        PyRtRef held(Py_NewRef(entry));
        PyObject *items, *check;
        if (ParkEntry(entry, &items, &check) < 0 || PyDict_DelItem(park, loc) < 0) return nullptr;
        // Just the presence of a check goes into the group key. Locations with check priorities 2
        // and 5 can therefore share a group.
        PyObject *has_check = check != Py_None ? Py_True : Py_False;
        PyRtRef list(PySequence_List(items));
        if (!list) return nullptr;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()); ++j) {
            // The fields are location, scope name, scan name and priority, in that order. The last
            // two go into the key and the first two into the pair.
            PyObject *f[4];
            if (ScanItemFields(PyList_GET_ITEM(list.get(), j), f) < 0) return nullptr;
            PyRtRef key(PyTuple_Pack(3, f[2], f[3], has_check));
            PyRtRef pair(PyTuple_Pack(2, f[0], f[1]));
            // The tuples hold references of their own, so the fields are released before the null
            // test and no path leaks them.
            ReleaseFields(f, 4);
            if (!key || !pair) return nullptr;
            PyObject *group = PyDict_GetItemWithError(groups.get(), key.get());
            if (!group) {
                if (PyErr_Occurred()) return nullptr;
                PyRtRef fresh(PyList_New(0));
                if (!fresh || PyDict_SetItem(groups.get(), key.get(), fresh.get()) < 0)
                    return nullptr;
                // After fresh goes out of scope the groups dict keeps the list alive, so the
                // borrowed pointer stays valid for the append.
                group = fresh.get();
            }
            if (PyList_Append(group, pair.get()) < 0) return nullptr;
        }
    }
    PyRtRef order(PyDict_Items(groups.get()));
    if (!order) return nullptr;
    // The queue is changed only after all groups are complete. By then the entries have left the
    // park, so code run by these calls doesn't meet half-moved locations there.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(order.get()); ++i) {
        PyObject *kv = PyList_GET_ITEM(order.get(), i);
        PyObject *key = PyTuple_GET_ITEM(kv, 0);
        PyRtRef r(_CScanQueue__AddReadyScanPairs(self, PyTuple_GET_ITEM(kv, 1),
                                                 PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1),
                                                 PyTuple_GET_ITEM(key, 2) == Py_True));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

// A failed inspection changes nothing here: the location's items stay parked until a later ready
// signal or a removal takes them out.
PyObject *_CScanQueue__CB_InspectFailed(_CScanQueue *, PyObject *, PyObject *) {
    Py_RETURN_NONE;
}

// Parked entries also survive the clearing of the cache's readiness data.
PyObject *_CScanQueue__CB_LocReadyCleared(_CScanQueue *, PyObject *) {
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// The data park

PyObject *_CScanQueue_StartWaitingForData(_CScanQueue *self, PyObject *scan_item) {
    PyObject *waiting = CheckedSet(self->_fScanItemsWaitingForData);
    if (!waiting) return nullptr;
    // An item that already waits was taken out of the queue when it was parked, so a repeated call
    // returns without removing anything.
    int there = PySet_Contains(waiting, scan_item);
    if (there) return there < 0 ? nullptr : Py_NewRef(Py_None);
    PyObject *f[4];
    if (ScanItemFields(scan_item, f) < 0) return nullptr;
    PendingKey key;
    // The pending key is built from scope name and scan name. If the key or the removal fails, the
    // item is not added to the waiting set.
    int rc = key.Make(f[1], f[2]) < 0 ? -1 : RemoveTriple(self, f[0], -1, key, f[3], 1);
    ReleaseFields(f, 4);
    if (rc < 0) return nullptr;
    // RemoveTriple may run code that replaces the field, and the earlier pointer was borrowed, so
    // the set is read again.
    waiting = CheckedSet(self->_fScanItemsWaitingForData);
    if (!waiting || PySet_Add(waiting, scan_item) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The reverse of StartWaitingForData: the item leaves the waiting set and goes back into the queue
// as a single (location, scope name) pair with its old scan name and priority.
PyObject *_CScanQueue_FinishedWaitingForData(_CScanQueue *self, PyObject *scan_item) {
    PyObject *waiting = CheckedSet(self->_fScanItemsWaitingForData);
    if (!waiting) return nullptr;
    int there = PySet_Discard(waiting, scan_item);
    // An item that wasn't waiting is ignored, so a second call for the same item doesn't queue it
    // twice.
    if (there <= 0) return there < 0 ? nullptr : Py_NewRef(Py_None);
    PyObject *f[4];
    if (ScanItemFields(scan_item, f) < 0) return nullptr;
    PyRtRef pair(PyTuple_Pack(2, f[0], f[1]));
    PyRtRef pairs(pair ? PyList_New(1) : nullptr);
    PyObject *r = nullptr;
    if (pairs) {
        // PyList_SET_ITEM takes over the reference, which is why the pair is released from its
        // holder.
        PyList_SET_ITEM(pairs.get(), 0, pair.release());
        r = AddPairs(self, pairs.get(), f[2], f[3], 0);
    }
    ReleaseFields(f, 4);
    return r;
}

// ---------------------------------------------------------------------------
// The coalesced location signals

int NoteLocationAdded(_CScanQueue *self, PyObject *loc) {
    // A null first set skips the second check, so one test of the second pointer covers both and
    // the first exception is kept.
    PyObject *added = CheckedSet(self->_fPendingLocationsAdded);
    PyObject *removed = added ? CheckedSet(self->_fPendingLocationsRemoved) : nullptr;
    if (!removed) return -1;
    // Removed, then added again before the idle: reported in neither signal.
    int was_removed = PySet_Discard(removed, loc);
    if (was_removed < 0 || (!was_removed && PySet_Add(added, loc) < 0)) return -1;
    return EnsureSignalIdle(self);
}

// The location is not taken out of the added set. One that is added and then removed within a
// cycle is in both sets and is reported first as added, then as removed.
int NoteLocationRemoved(_CScanQueue *self, PyObject *loc) {
    PyObject *removed = CheckedSet(self->_fPendingLocationsRemoved);
    if (!removed || PySet_Add(removed, loc) < 0) return -1;
    return EnsureSignalIdle(self);
}

// The bulk form of the two functions above. None or an empty argument leaves its set alone. The
// additions are applied first, so a location in both arguments ends up in both pending sets.
PyObject *_CScanQueue__UpdatePendingSets(_CScanQueue *self, PyObject *added_set,
                                         PyObject *removed_set) {
    PyObject *added = CheckedSet(self->_fPendingLocationsAdded);
    PyObject *removed = added ? CheckedSet(self->_fPendingLocationsRemoved) : nullptr;
    if (!removed) return nullptr;
    if (added_set != Py_None) {
        int any = PyObject_IsTrue(added_set);
        if (any < 0) return nullptr;
        if (any) {
            // The copy is reduced below, and the caller's own set must not change.
            PyRtRef fresh(PySet_New(added_set));
            if (!fresh) return nullptr;
            // These locations were removed earlier in the cycle and are now back, so they drop out
            // of both sides. With {A, B} pending as removed and {B, C} added, B cancels out, the
            // removed set keeps A and the added set gains C.
            PyRtRef back(PyNumber_And(fresh.get(), removed));
            if (!back) return nullptr;
            if (PySet_GET_SIZE(back.get()) != 0) {
                PyRtRef r(
                    PyObject_CallMethodOneArg(removed, PYRT_NAME("difference_update"), back.get()));
                PyRtRef r2(r ? PyObject_CallMethodOneArg(fresh.get(),
                                                         PYRT_NAME("difference_update"), back.get())
                             : nullptr);
                if (!r2) return nullptr;
            }
            if (_PySet_Update(added, fresh.get()) < 0) return nullptr;
        }
    }
    if (removed_set != Py_None) {
        int any = PyObject_IsTrue(removed_set);
        if (any < 0) return nullptr;
        if (any && _PySet_Update(removed, removed_set) < 0) return nullptr;
    }
    // The idle is requested even if neither set changed; with both sets empty it emits nothing.
    if (EnsureSignalIdle(self) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *_CScanQueue__SignalEmitIdle(_CScanQueue *self) {
    if (!CheckedSet(self->_fPendingLocationsAdded) || !CheckedSet(self->_fPendingLocationsRemoved))
        return nullptr;
    // Both replacement sets are made before any field is touched, so running out of memory leaves
    // the pending locations in place.
    PyObject *fresh_added = PySet_New(nullptr);
    PyObject *fresh_removed = fresh_added ? PySet_New(nullptr) : nullptr;
    if (!fresh_removed) {
        Py_XDECREF(fresh_added);
        return nullptr;
    }
    // The state is reset before emitting: handlers that change the queue
    // start a new cycle with its own idle callback.
    PyRtRef added(self->_fPendingLocationsAdded), removed(self->_fPendingLocationsRemoved);
    // The old references now belong to the two local holders, so these are plain assignments
    // without a release.
    self->_fPendingLocationsAdded = fresh_added;
    self->_fPendingLocationsRemoved = fresh_removed;
    // Without this reset EnsureSignalIdle would take the finished callback for a pending one, and
    // changes made by the handlers would not be emitted.
    Py_XSETREF(self->_fSignalEmitIdle, Py_NewRef(Py_None));
    PyObject *me = reinterpret_cast<PyObject *>(self);
    // Additions are announced before removals, and an empty set sends no signal. Handlers receive
    // the queue and the set that was detached above.
    if (PySet_GET_SIZE(added.get()) != 0) {
        PyRtRef r(PyObject_CallMethod(me, "emit", "sOO", "locations-added", me, added.get()));
        if (!r) return nullptr;
    }
    if (PySet_GET_SIZE(removed.get()) != 0) {
        PyRtRef r(PyObject_CallMethod(me, "emit", "sOO", "locations-removed", me, removed.get()));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace duvadera::scanscheduler
