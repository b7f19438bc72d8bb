// Taking scans: batches of whole files to check, the next scan, and the
// completion counts.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

namespace rd = duvadera::recencydict;

namespace {

// The hash of the key (loc, scope_name, scan_name, None) from the
// location's hash, as the tuple would compute it: the location (whose hash
// may run Python) is hashed once per operation.
Py_hash_t CompletionKeyHash(Py_hash_t loc_hash, PyObject *scope_name, PyObject *scan_name) {
    PyRtTupleHash h;
    h.Add(loc_hash);
    for (PyObject *o : {scope_name, scan_name, Py_None}) {
        Py_hash_t part = PyObject_Hash(o);
        // The -1 that PyObject_Hash gives on failure comes with an exception set, so it is passed
        // on and never mixed into the result.
        if (part == -1) return -1;
        h.Add(part);
    }
    // The length 4 is the location plus the three parts of the loop. It has to match the real
    // tuple, or a lookup with this hash would miss an entry stored under the tuple's own hash.
    return h.Finish(4);
}

// The completion count stored under the key, 0 when none; -1 with an error.
Py_ssize_t CountOf(PyObject *completed, PyObject *key, Py_hash_t hash) {
    // The known-hash lookup returns null both for a missing key and for a failed comparison; only
    // the exception state tells them apart.
    PyObject *v = _PyDict_GetItem_KnownHash(completed, key, hash);
    if (!v) return PyErr_Occurred() ? -1 : 0;
    // A value that is no int or does not fit also gives -1 with an error set, which is why the
    // callers test PyErr_Occurred next to -1.
    return PyLong_AsSsize_t(v);
}

// The shared item of four None fields stands for "nothing queued". It is not Py_None itself, and
// that difference ends the loop in First. If building it fails, the pointer stays null and the
// next call tries again.
PyObject *NoneItem() {
    static PyObject *item = nullptr;  // kept for the process
    if (!item) item = NewScanItem(Py_None, Py_None, Py_None, Py_None);
    return Py_XNewRef(item);
}

}  // namespace

PyObject *_CScanQueue_PopWholeFilesToCheck(_CScanQueue *self,
                                           const _CScanQueue_PopWholeFilesToCheck_opt *opt) {
    // The n of the option struct counts the arguments that were given, so max_files is read only
    // when n is at least 1.
    Py_ssize_t max_files = opt && opt->n >= 1 ? opt->max_files : kDefaultWholeFilesToCheckCount;
    PyObject *whole = CheckedDict(self->_fWholeFilesToCheck);
    if (!whole) return nullptr;
    if (PyDict_GET_SIZE(whole) == 0) Py_RETURN_NONE;
    // The extra reference keeps the dictionary alive while the calls below may run Python code
    // that replaces the field.
    PyRtRef held(Py_NewRef(whole)), taken(PyList_New(0));
    if (!taken) return nullptr;
    // The test comes before each removal: max_files + 1 entries at most.
    while (PyList_GET_SIZE(taken.get()) <= max_files && PyDict_GET_SIZE(whole) != 0) {
        // With max_files 2, the sizes 0, 1 and 2 pass the test, so three entries are popped. With
        // 0 one entry is popped, and with a negative value none.
        PyRtRef pair(PyObject_CallMethodNoArgs(whole, PYRT_NAME("popitem")));
        if (!pair || PyList_Append(taken.get(), pair.get()) < 0) return nullptr;
    }
    // When no location can need an asynchronous inspection, the readiness checks are skipped and
    // the popped pairs go out as they are.
    if (!self->fAnyAsyncInspectLocation) return taken.release();
    PyRtRef kept(PyList_New(0));
    if (!kept) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(taken.get()); ++i) {
        PyObject *pair = PyList_GET_ITEM(taken.get(), i);
        PyObject *loc = PyTuple_GET_ITEM(pair, 0);
        int ready = IsReady(self, loc);
        if (ready < 0) return nullptr;
        if (ready) {
            if (PyList_Append(kept.get(), pair) < 0) return nullptr;
            continue;
        }
        // The pair has already left the dictionary, so its value is handed over as the one
        // optional argument.
        _CScanQueue__MoveScansForLocToWaitingForInspect_opt park = {1, PyTuple_GET_ITEM(pair, 1)};
        PyRtRef r(_CScanQueue__MoveScansForLocToWaitingForInspect(self, loc, &park));
        if (!r) return nullptr;
    }
    // The list can be shorter than what was popped, even empty, when locations were not ready.
    // None is returned only if the dictionary was empty at the start.
    return kept.release();
}

// There are three outcomes besides an error: a scan item, the all-None item when no queue holds
// anything, and Py_None when a location was put aside and the search must start again. The queues
// are tried in list order, and the item is only looked at, not removed.
PyObject *_CScanQueue__FirstOrNone(_CScanQueue *self) {
    PyRtRef queues(Py_XNewRef(CheckedList(self->_fOrderedQueues)));
    if (!queues) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
        PyRtRef q(Py_NewRef(PyList_GET_ITEM(queues.get(), i)));
        rd::CRecencyDict *d = QueueDict(q.get());
        if (!d) return nullptr;
        if (PyDict_GET_SIZE(d->fDict) == 0 || d->fFirst == Py_None) continue;
        if (!PyObject_TypeCheck(d->fFirst, rd::CRecencyDictItem_Type)) {
            PyRt_RaiseCannotConvert(d->fFirst, rd::CRecencyDictItem_Type);
            return nullptr;
        }
        // Holding the item keeps its address from being reused, so the pointer comparison after
        // the move is reliable. Key and value get their own references because the move may unlink
        // the item.
        PyRtRef first(Py_NewRef(d->fFirst));
        auto *item = reinterpret_cast<rd::CRecencyDictItem *>(first.get());
        PyRtRef loc(Py_NewRef(item->key)), scopes(Py_NewRef(item->val));
        int ready = IsReady(self, loc.get());
        if (ready < 0) return nullptr;
        if (!ready) {
            PyRtRef r(_CScanQueue__MoveScansForLocToWaitingForInspect(self, loc.get(), nullptr));
            if (!r) return nullptr;
            // If the same item is still first, the move took nothing out of this queue. That is an
            // assertion error when assertions are on; otherwise the location is popped here.
            if (d->fFirst == first.get()) {
                if (PyRt_AssertionsEnabled()) {
                    PyRt_RaiseAssertion(nullptr);
                    return nullptr;
                }
                // Nothing of the location was indexed, so nothing was parked:
                // its list goes, or First would meet it again for ever.
                r.reset(d->vtab->pop(d, loc.get(), Py_None));
                if (!r) return nullptr;
            }
            // The move may have changed other queues too, so the caller restarts from the first
            // queue instead of going on from this one.
            Py_RETURN_NONE;
        }
        if (!PyList_Check(scopes.get()) || PyList_GET_SIZE(scopes.get()) == 0) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        auto *single = reinterpret_cast<_CSingleScanQueue *>(q.get());
        PyRtRef priority(PyLong_FromSsize_t(single->fPriority));
        if (!priority) return nullptr;
        return NewScanItem(loc.get(), PyList_GET_ITEM(scopes.get(), 0), single->fScanName,
                           priority.get());
    }
    return NoneItem();
}

PyObject *_CScanQueue_First(_CScanQueue *self) {
    // An error arrives as null, which differs from Py_None and so ends the loop as well. Each
    // further round follows a location that was taken off the front of its queue.
    for (;;) {
        PyObject *item = _CScanQueue__FirstOrNone(self);
        if (item != Py_None) return item;
        Py_DECREF(item);
    }
}

// Adds the completions of the exact scope and those of the whole-file scope: 2 for the scope and 3
// for the wildcard give 5. An item whose scope is the wildcard itself is counted once.
Py_ssize_t _CScanQueue_GetScanCount(_CScanQueue *self, PyObject *scan_item) {
    PyObject *f[4];
    if (ScanItemFields(scan_item, f) < 0) return -1;
    Py_ssize_t count = -1;
    PyObject *completed = CheckedDict(self->_fCompletedCount);
    Py_hash_t loc_hash = completed ? PyObject_Hash(f[0]) : -1;
    if (loc_hash != -1) {
        PyRtRef held(Py_NewRef(completed));
        // Counts are stored without a priority. An item whose priority is None can serve as the
        // key itself; for others a tuple with None in the last place is packed.
        PyRtRef key(f[3] == Py_None ? Py_NewRef(scan_item)
                                    : PyTuple_Pack(4, f[0], f[1], f[2], Py_None));
        Py_hash_t h = !key              ? -1
                      : f[3] == Py_None ? PyObject_Hash(scan_item)
                                        : CompletionKeyHash(loc_hash, f[1], f[2]);
        if (h != -1) count = CountOf(completed, key.get(), h);
        int whole = count == -1 && PyErr_Occurred() ? -1 : IsWildcard(f[1]);
        if (whole < 0) {
            count = -1;
        } else if (!whole) {
            PyObject *wild = *symboldata::kWildcardScope;
            PyRtRef wkey(PyTuple_Pack(4, f[0], wild, f[2], Py_None));
            h = wkey ? CompletionKeyHash(loc_hash, wild, f[2]) : -1;
            Py_ssize_t more = h == -1 ? -1 : CountOf(completed, wkey.get(), h);
            // The wildcard count is added only after its own error test, so a failed lookup does
            // not turn into a count that is one too low.
            count = more == -1 && PyErr_Occurred() ? -1 : count + more;
        }
    }
    ReleaseFields(f, 4);
    return count;
}

// Raises the completion count of the scan, whatever its priority, and then removes the scan from
// the pending work.
PyObject *_CScanQueue_ScanCompleted(_CScanQueue *self, PyObject *scan_item) {
    PyObject *f[4];
    if (ScanItemFields(scan_item, f) < 0) return nullptr;
    PyObject *result = nullptr;
    PyObject *completed = CheckedDict(self->_fCompletedCount);
    Py_hash_t loc_hash = completed ? PyObject_Hash(f[0]) : -1;
    Py_hash_t h = loc_hash == -1 ? -1 : CompletionKeyHash(loc_hash, f[1], f[2]);
    if (h != -1) {
        PyRtRef held(Py_NewRef(completed));
        // The new item finds a stored one (both compare as tuples), which
        // then keeps its place as the key.
        PyRtRef key(NewScanItem(f[0], f[1], f[2], Py_None));
        Py_ssize_t n = key ? CountOf(completed, key.get(), h) : -1;
        PendingKey pending_key;
        if (n != -1 || !PyErr_Occurred()) {
            // A missing entry reads as 0, so the first completion stores 1.
            PyRtRef value(PyLong_FromSsize_t(n + 1));
            // The steps run in this order and stop at the first failure, which leaves result null.
            // The priority is left out of the stored count but is needed here to remove the
            // triple.
            if (value && _PyDict_SetItem_KnownHash(completed, key.get(), value.get(), h) == 0 &&
                pending_key.Make(f[1], f[2]) == 0 &&
                RemoveTriple(self, f[0], loc_hash, pending_key, f[3], 1) >= 0)
                result = Py_NewRef(Py_None);
        }
    }
    ReleaseFields(f, 4);
    return result;
}

}  // namespace duvadera::scanscheduler
