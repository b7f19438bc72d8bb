// Removing scans without running them: one triple, every scan of some
// locations, or the whole queue.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

namespace rd = duvadera::recencydict;

namespace {

// The inspection-park branch of RemoveScanTriple: 1 when a parked item was
// removed, 0 when none was.
int RemoveParked(PyObject *park, PyObject *entry, PyObject *loc, Py_hash_t hash,
                 const PendingKey &key, PyObject *priority) {
    // The location is not taken from the key: the park entry is already the one for loc, so only
    // scope and scan names need matching below.
    PyObject *scope_name = key.Scope(), *scan_name = key.Scan();
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2 ||
        !PySet_Check(PyTuple_GET_ITEM(entry, 0))) {
        PyErr_SetString(PyExc_TypeError, "inspection park entry is no (set, priority) pair");
        return -1;
    }
    PyObject *items = PyTuple_GET_ITEM(entry, 0);
    int removed = 0;
    // With a priority the item is found by one hash lookup. Without one, each parked item has to
    // be compared field by field.
    if (priority != Py_None) {
        // A plain tuple finds the CScanItem: both hash and compare as tuples.
        PyRtRef item(PyTuple_Pack(4, loc, scope_name, scan_name, priority));
        removed = item ? PySet_Discard(items, item.get()) : -1;
    } else {
        // The loop discards from the set it examines, so it walks a list copy; changing a set
        // while iterating over it raises an error.
        PyRtRef snapshot(PySequence_List(items));
        if (!snapshot) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
            PyObject *item = PyList_GET_ITEM(snapshot.get(), i);
            PyObject *f[4];
            if (ScanItemFields(item, f) < 0) return -1;
            int match = ObjectsEqual(f[1], scope_name);
            if (match > 0) match = ObjectsEqual(f[2], scan_name);
            ReleaseFields(f, 4);
            // PySet_Discard gives 0 when the item is already gone, and that still counts as a
            // match here. The loop does not stop at the first hit, so the same scope and scan
            // parked at priorities 1 and 3 both go.
            if (match > 0) match = PySet_Discard(items, item) < 0 ? -1 : 1;
            if (match < 0) return -1;
            if (match) removed = 1;
        }
    }
    if (removed < 0) return -1;
    if (PySet_GET_SIZE(items) == 0) {
        // Comparing and discarding can run Python code that replaces the park's entry for this
        // location. The emptied entry is deleted only if it is still the one stored there.
        PyObject *current = _PyDict_GetItem_KnownHash(park, loc, hash);
        if (current == entry && _PyDict_DelItem_KnownHash(park, loc, hash) < 0) return -1;
        if (!current && PyErr_Occurred()) return -1;
    }
    return removed;
}

}  // namespace

// Returns 1 when the triple was removed, 0 when it was not found and -1 with an exception set.
// Passing -1 as hash makes it compute the hash; RemoveAllForLocations passes one it already has.
// The park is tried first, then the per-location index, then the sorted scope list in the single
// queue.
int RemoveTriple(_CScanQueue *self, PyObject *loc, Py_hash_t hash, const PendingKey &key,
                 PyObject *priority, int remove_waiting) {
    PyObject *scope_name = key.Scope(), *scan_name = key.Scan();
    if (hash == -1 && (hash = PyObject_Hash(loc)) == -1) return -1;
    if (remove_waiting) {
        PyObject *park = CheckedDict(self->_fWaitingForInspectByLoc);
        if (!park) return -1;
        PyObject *entry = _PyDict_GetItem_KnownHash(park, loc, hash);
        if (entry) {
            // A parked location settles the matter here: even an answer of 0 returns without
            // looking at the index or the queue. The extra reference keeps the entry alive while
            // RemoveParked may delete it from the park.
            PyRtRef held(Py_NewRef(entry));
            return RemoveParked(park, entry, loc, hash, key, priority);
        }
        if (PyErr_Occurred()) return -1;
    }
    PyObject *entry, *counts, *pending;
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    if (has < 0) return -1;
    // The entry arrives as an owned reference, released by held_entry. The pending dictionary is
    // used without a reference of its own.
    PyRtRef held_entry(has ? entry : nullptr), found;
    if (priority == Py_None) {
        // The priority is the one recorded; without an index entry, the
        // park's answer, which no index entry then matches.
        PyObject *p;
        if (has) {
            p = _PyDict_GetItem_KnownHash(pending, key.tuple.get(), key.hash);
            if (!p && PyErr_Occurred()) return -1;
            Py_XINCREF(p);
        } else if (FindPriority(self, loc, hash, key, &p) < 0) {
            return -1;
        }
        found.reset(p);
        if (!p || p == Py_None) return 0;
        priority = p;
    }
    // A priority that is no integer is refused before the index changes.
    Py_ssize_t p;
    if (PyRt_IndexAsSsize(priority, &p) < 0) return -1;
    // This test comes after the conversion, so a bad explicit priority raises even when the
    // location has nothing queued.
    if (!has) return 0;
    int was = RemoveFromEntry(self, loc, hash, entry, key, priority, found.get());
    if (was <= 0) return was;
    PyRtRef queue(_CScanQueue__GetSingleQueue(self, scan_name, p));
    if (!queue) return -1;
    rd::CRecencyDict *d = QueueDict(queue.get());
    if (!d) return -1;
    PyRtRef scopes(QueueGet(d, loc, hash, 1));
    if (!scopes) return PyErr_Occurred() ? -1 : 0;
    // The scopes are kept sorted, so bisection finds the only place the name can be. With ["a",
    // "c"] and "b" it gives 1, the item there is "c", and the equality test below returns 0.
    Py_ssize_t i = BisectLeft(scopes.get(), scope_name);
    if (i < 0) return -1;
    PyObject *list = scopes.get();
    if (i >= PyList_GET_SIZE(list)) return 0;
    PyRtRef there(Py_NewRef(PyList_GET_ITEM(list, i)));
    int same = ObjectsEqual(there.get(), scope_name);
    if (same <= 0) return same;
    // The comparison above may have run code that shortened the list, so the index is checked
    // again before the slice is cut out.
    if (i >= PyList_GET_SIZE(list) || PyList_SetSlice(list, i, i + 1, nullptr) < 0) return -1;
    if (PyList_GET_SIZE(list) == 0) {
        // A location with no scopes left must not stay in the queue's dictionary. The None default
        // keeps pop from raising if the key has gone already.
        PyRtRef r(d->vtab->pop(d, loc, Py_None));
        if (!r) return -1;
    }
    return 1;
}

int _CScanQueue_RemoveScanTriple(_CScanQueue *self, PyObject *scan_triple,
                                 const _CScanQueue_RemoveScanTriple_opt *opt) {
    PyObject *priority = opt && opt->n >= 1 && opt->priority ? opt->priority : Py_None;
    // The field n says how many optional arguments were given. Left out, remove_waiting counts as
    // 1, so parked items are removed by default.
    int remove_waiting = opt && opt->n >= 2 ? opt->remove_waiting : 1;
    PyObject *parts[3];
    if (PyTuple_CheckExact(scan_triple) && PyTuple_GET_SIZE(scan_triple) == 3) {
        // Each part gets its own reference in both branches, so ReleaseFields can run at the end
        // whether or not building the key succeeded.
        for (int i = 0; i < 3; ++i) parts[i] = Py_NewRef(PyTuple_GET_ITEM(scan_triple, i));
    } else {
        PyRtRef seq(PySequence_Fast(scan_triple, "cannot unpack non-iterable object"));
        if (!seq) return -1;
        Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
        if (n != 3) return RaiseUnpackCount(n, 3);
        for (int i = 0; i < 3; ++i) parts[i] = Py_NewRef(PySequence_Fast_GET_ITEM(seq.get(), i));
    }
    PendingKey key;
    int r = key.Make(parts[1], parts[2]) < 0
                ? -1
                : RemoveTriple(self, parts[0], -1, key, priority, remove_waiting);
    ReleaseFields(parts, 3);
    return r;
}

PyObject *_CScanQueue_RemoveAllForLocations(_CScanQueue *self, PyObject *loc_seq,
                                            const _CScanQueue_RemoveAllForLocations_opt *opt) {
    PyObject *names = opt && opt->n >= 1 && opt->scan_name_set ? opt->scan_name_set : Py_None;
    int remove_waiting = opt && opt->n >= 2 ? opt->remove_waiting : 1;
    PyRtRef it(PyObject_GetIter(loc_seq));
    if (!it) return nullptr;
    while (PyObject *next = PyIter_Next(it.get())) {
        PyRtRef loc(next);
        Py_hash_t hash = PyObject_Hash(next);
        if (hash == -1) return nullptr;
        // Set when the name filter spares a pending scan. The location's park entry is then left
        // alone below, since dropping it would discard items without regard to their scan name.
        bool kept = false;
        PyObject *entry, *counts, *pending;
        int has = PerLocationEntry(self, next, hash, &entry, &counts, &pending);
        if (has < 0) return nullptr;
        if (has) {
            // RemoveTriple edits this pending dictionary, so its items are copied to a list before
            // the loop starts.
            PyRtRef held(entry), snapshot(PyDict_Items(pending));
            if (!snapshot) return nullptr;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
                PyObject *kv = PyList_GET_ITEM(snapshot.get(), i);
                PendingKey key;
                if (key.Use(PyTuple_GET_ITEM(kv, 0)) < 0) return nullptr;
                PyObject *scan_name = key.Scan();
                if (names != Py_None) {
                    int in = PyAnySet_Check(names) ? PySet_Contains(names, scan_name)
                                                   : PySequence_Contains(names, scan_name);
                    if (in < 0) return nullptr;
                    if (!in) {
                        kept = true;
                        continue;
                    }
                }
                if (RemoveTriple(self, next, hash, key, PyTuple_GET_ITEM(kv, 1), remove_waiting) <
                    0)
                    return nullptr;
            }
        }
        if (remove_waiting && !kept) {
            PyObject *park = CheckedDict(self->_fWaitingForInspectByLoc);
            if (!park) return nullptr;
            // With nothing spared, the whole park entry goes, including for a location that has no
            // index entry at all.
            PyObject *there = _PyDict_GetItem_KnownHash(park, next, hash);
            if (there ? _PyDict_DelItem_KnownHash(park, next, hash) < 0
                      : PyErr_Occurred() != nullptr)
                return nullptr;
        }
    }
    // PyIter_Next returns null both at the end and on failure; only the error state tells them
    // apart.
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject *_CScanQueue_Clear(_CScanQueue *self) {
    PyObject *info = CheckedDict(self->_fPerLocationInfo);
    PyObject *queues = info ? CheckedList(self->_fOrderedQueues) : nullptr;
    if (!queues) return nullptr;
    // Building a set from the dictionary copies its keys, the locations. This has to happen before
    // the clearing below, because the update of the pending sets needs them afterwards.
    PyRtRef removed(PySet_New(info));
    if (!removed) return nullptr;
    // Calling destroy can run code that replaces the queue list, so the list being walked is kept
    // alive, as is each queue in turn.
    PyRtRef held(Py_NewRef(queues));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues); ++i) {
        PyRtRef q(Py_NewRef(PyList_GET_ITEM(queues, i)));
        PyRtRef r(PyObject_CallMethodNoArgs(q.get(), PYRT_NAME("destroy")));
        if (!r) return nullptr;
    }
    PyObject *fresh = PyList_New(0);
    if (!fresh) return nullptr;
    Py_XSETREF(self->_fOrderedQueues, fresh);
    // These fields are read only after the destroy calls, which may have changed them. All five
    // are checked before the first is emptied, so a bad one leaves the others untouched.
    PyObject *const dicts[] = {self->_fPerLocationInfo, self->_fPerScanNameCounts,
                               self->_fWaitingForInspectByLoc, self->_fCompletedCount,
                               self->_fWholeFilesToCheck};
    for (PyObject *d : dicts)
        if (!CheckedDict(d)) return nullptr;
    // Emptying runs finalisers; the dictionaries are held until done.
    for (PyObject *d : dicts) Py_INCREF(d);
    for (PyObject *d : dicts) PyDict_Clear(d);
    for (PyObject *d : dicts) Py_DECREF(d);
    PyRtRef r(_CScanQueue__UpdatePendingSets(self, Py_None, removed.get()));
    if (!r) return nullptr;
    self->fAnyAsyncInspectLocation = 0;
    Py_RETURN_NONE;
}

}  // namespace duvadera::scanscheduler
