// Adding scans: readiness and parking, one listing per triple at its best
// priority, "*" covering a file's scopes, the per-location index and the
// per-scan-name counts.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

namespace rd = duvadera::recencydict;

namespace {

// An integer of a count table (a missing one reads 0).
int ReadCount(PyObject *value, Py_ssize_t *out) {
    // A null value means either a missing key or a failed lookup, so callers can pass the result
    // of PyDict_GetItemWithError straight in. Only the pending exception tells the two apart.
    if (!value) {
        *out = 0;
        return PyErr_Occurred() ? -1 : 0;
    }
    *out = PyLong_AsSsize_t(value);
    // -1 is a possible number as well as the error result, so it counts as a failure only with an
    // exception set.
    return *out == -1 && PyErr_Occurred() ? -1 : 0;
}

// Returns 0 or -1. The dict takes its own reference to the new integer, so the local one is
// dropped whether or not the store worked.
int StoreCount(PyObject *dict, PyObject *key, Py_ssize_t n) {
    PyObject *v = PyLong_FromSsize_t(n);
    if (!v) return -1;
    int rc = PyDict_SetItem(dict, key, v);
    Py_DECREF(v);
    return rc;
}

// _fPerScanNameCounts[scan_name]: (triples, locations).
int ReadNameCounts(PyObject *pair, Py_ssize_t *triples, Py_ssize_t *locations) {
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
        PyErr_SetString(PyExc_TypeError, "per-scan-name counts are no (triples, locations) pair");
        return -1;
    }
    if (ReadCount(PyTuple_GET_ITEM(pair, 0), triples) < 0) return -1;
    return ReadCount(PyTuple_GET_ITEM(pair, 1), locations);
}

// Writes one scan name's pair back. `old` is the pair just read from the table, or null when the
// name is new. The caller must hold exactly one reference to it: with the table's own that makes
// the count of 2 the in-place branch asks for. With further holders a new pair replaces the old
// one, so those holders keep the numbers they saw.
int StoreNameCounts(PyObject *per_name, PyObject *scan_name, PyObject *old, Py_ssize_t triples,
                    Py_ssize_t locations) {
    // A pair only the table and the caller hold is updated in place: no one
    // can see it change, and a count changes at every queued or removed
    // triple (the number of locations far less often).
    if (old && PyTuple_CheckExact(old) && PyTuple_GET_SIZE(old) == 2 && Py_REFCNT(old) == 2) {
        for (Py_ssize_t i = 0; i < 2; ++i) {
            Py_ssize_t n = i == 0 ? triples : locations;
            PyObject *have = PyTuple_GET_ITEM(old, i);
            // An unchanged number keeps its integer object. Going from (3, 2) to (4, 2), only the
            // first item is replaced.
            if (PyLong_CheckExact(have) && PyLong_AsSsize_t(have) == n) continue;
            // Reading an integer too large for Py_ssize_t leaves an exception pending, which must
            // not leak out of a store that succeeds.
            PyRt_ClearError();
            PyObject *v = PyLong_FromSsize_t(n);
            if (!v) return -1;
            Py_SETREF(PyTuple_GET_ITEM(old, i), v);
        }
        return 0;
    }
    PyRtRef pair(PyTuple_New(2));
    if (!pair) return -1;
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyObject *v = PyLong_FromSsize_t(i == 0 ? triples : locations);
        if (!v) return -1;
        PyTuple_SET_ITEM(pair.get(), i, v);
    }
    // Integers cannot be part of a reference cycle, so the collector need not visit the pair. This
    // holds only while nothing but integers is stored in it.
    PyObject_GC_UnTrack(pair.get());  // two integers, also after an update in place
    return PyDict_SetItem(per_name, scan_name, pair.get());
}

// The two items of one pair: an exact tuple by position, else any iterable
// of exactly two items. New references.
int UnpackPair(PyObject *pair, PyObject **a, PyObject **b) {
    // Only an exact tuple is read by position. A tuple subclass may define its own iteration, so
    // it goes through the iterator like any other object.
    if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) {
        *a = Py_NewRef(PyTuple_GET_ITEM(pair, 0));
        *b = Py_NewRef(PyTuple_GET_ITEM(pair, 1));
        return 0;
    }
    PyRtRef it(PyObject_GetIter(pair));
    if (!it) return -1;
    // There is room for a third item so that a source that is too long is noticed: three items
    // stop the loop with `got` at 3, and one item stops it at 1. Both raise, and neither output is
    // written.
    PyObject *items[3] = {nullptr, nullptr, nullptr};
    Py_ssize_t got = 0;
    for (; got < 3; ++got) {
        items[got] = PyIter_Next(it.get());
        if (!items[got]) break;
    }
    // PyIter_Next returns null both at the end and on an exception, so the exception must be ruled
    // out before the count is judged.
    if (PyErr_Occurred()) {
        ReleaseFields(items, 3);
        return -1;
    }
    if (got != 2) {
        ReleaseFields(items, 3);
        return RaiseUnpackCount(got, 2);
    }
    *a = items[0];
    *b = items[1];
    return 0;
}

// Walks a pair sequence: a list or tuple by index (it may change meanwhile),
// any other iterable through its iterator. `step` gets each element
// (borrowed for the call) and returns 0 or -1.
template <typename Step>
int ForEach(PyObject *seq, Step step) {
    if (PyList_Check(seq) || PyTuple_Check(seq)) {
        for (Py_ssize_t i = 0;; ++i) {
            // The size is read again on each round because `step` can run Python code that
            // shortens or extends the list. The element is held for the same reason: the list may
            // drop its own reference during the call.
            Py_ssize_t n = PyList_Check(seq) ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
            if (i >= n) return 0;
            PyRtRef e(
                Py_NewRef(PyList_Check(seq) ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i)));
            if (step(e.get()) < 0) return -1;
        }
    }
    PyRtRef it(PyObject_GetIter(seq));
    if (!it) return -1;
    while (PyObject *e = PyIter_Next(it.get())) {
        PyRtRef held(e);
        if (step(e) < 0) return -1;
    }
    // The loop also ends when the iterator raises, so an exception here means the walk is
    // incomplete.
    return PyErr_Occurred() ? -1 : 0;
}

// The location's hash, computed once for consecutive pairs of one location.
struct HashMemo {
    PyRtRef loc;
    Py_hash_t hash = -1;

    Py_hash_t Of(PyObject *l) {
        // The match is by identity, not equality. Holding a reference to the location is what
        // makes this valid: its address cannot pass to another object while the memo remembers it.
        if (l == loc.get()) return hash;
        Py_hash_t h = PyObject_Hash(l);
        // A failed hash leaves the remembered location and hash as they were, so the two always
        // belong together.
        if (h == -1) return -1;
        loc.reset(Py_NewRef(l));
        hash = h;
        return h;
    }
};

// old > priority ("worse") and w <= priority ("as good or better").
int Compare(PyObject *a, PyObject *b, int op) {
    if (PyLong_CheckExact(a) && PyLong_CheckExact(b)) {
        int overflow_a, overflow_b;
        long x = PyLong_AsLongAndOverflow(a, &overflow_a),
             y = PyLong_AsLongAndOverflow(b, &overflow_b);
        // Integers that do not fit a C long fall through to the general comparison.
        if (!overflow_a && !overflow_b) return op == Py_GT ? x > y : x <= y;
    }
    return PyObject_RichCompareBool(a, b, op);
}

// Lists `scope` for the location in its single queue; 1 when listed, 0 when
// the pair is skipped (already covered or listed), -1 on error.
int ListScope(_CScanQueue *self, rd::CRecencyDict *d, PyObject *loc, Py_hash_t hash,
              PyObject *scope, PyObject *scan_name, PyObject *priority) {
    PyObject *visible = CheckedSet(self->_fVisibleDocLocs);
    if (!visible) return -1;
    // Whether the location is among the visible documents goes to both the lookup and the store,
    // so the two must use the same answer.
    int first = SetContains(visible, loc, hash);
    if (first < 0) return -1;
    PyRtRef scopes(QueueGet(d, loc, hash, first));
    if (!scopes) {
        if (PyErr_Occurred()) return -1;
        // The first scope of a location in this queue starts a new list. From then on the list is
        // changed in place, without another Set on the queue's dict.
        PyRtRef list(PyList_New(1));
        if (!list) return -1;
        PyList_SET_ITEM(list.get(), 0, Py_NewRef(scope));
        rd::CRecencyDict_Set_opt opt = {1, first ? Py_True : Py_False};
        PyRtRef r(d->vtab->Set(d, loc, list.get(), &opt));
        return r ? 1 : -1;
    }
    PyObject *list = scopes.get();
    if (!PyList_Check(list)) {
        PyRt_RaiseExpected("list", list);
        return -1;
    }
    // A location in the queue has at least one scope. The head is read next, so an empty list is
    // reported as an error.
    if (PyList_GET_SIZE(list) == 0) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return -1;
    }
    // "*" is kept as the sole element of its list, so looking at the head is enough to know that
    // the whole file is listed. Any scope, another "*" included, is then skipped.
    PyRtRef head(Py_NewRef(PyList_GET_ITEM(list, 0)));
    int whole = IsWildcard(head.get());
    if (whole != 0) return whole < 0 ? -1 : 0;
    int adding_whole = IsWildcard(scope);
    if (adding_whole < 0) return -1;
    if (adding_whole) {
        // "*" replaces the file's scopes in this queue; their index entries go.
        if (UnindexNames(self, loc, hash, list, scan_name, priority) < 0) return -1;
        PyRtRef only(PyList_New(1));
        if (!only) return -1;
        PyList_SET_ITEM(only.get(), 0, Py_NewRef(scope));
        // The contents are replaced inside the same list object, so the queue's dict need not be
        // touched.
        return PyList_SetSlice(list, 0, PyList_GET_SIZE(list), only.get()) < 0 ? -1 : 1;
    }
    // The scopes stay sorted, which the binary search relies on. With ["A", "C"] and "B" the
    // position is 1; "C" differs from "B", so it is inserted there and gives ["A", "B", "C"]. A
    // second "B" finds its equal at 1 and is skipped.
    Py_ssize_t i = BisectLeft(list, scope);
    if (i < 0) return -1;
    if (i < PyList_GET_SIZE(list)) {
        PyRtRef there(Py_NewRef(PyList_GET_ITEM(list, i)));
        int same = ObjectsEqual(there.get(), scope);
        if (same != 0) return same < 0 ? -1 : 0;
        return PyList_Insert(list, i, scope) < 0 ? -1 : 1;
    }
    return PyList_Append(list, scope) < 0 ? -1 : 1;
}

// One ready pair of _AddReadyScanPairs; `whole_key` is ("*", scan name).
int AddReadyPair(_CScanQueue *self, rd::CRecencyDict *d, HashMemo &memo, PyObject *pair,
                 const PendingKey &whole_key, PyObject *priority, int add_to_check) {
    PyObject *scan_name = whole_key.Scan();
    PyObject *loc = nullptr, *scope = nullptr;
    if (UnpackPair(pair, &loc, &scope) < 0) return -1;
    PyRtRef hold_loc(loc), hold_scope(scope);
    Py_hash_t hash = memo.Of(loc);
    if (hash == -1) return -1;
    PendingKey key;
    if (key.Make(scope, scan_name) < 0) return -1;
    // Both priorities come from the one index entry unless a removal ran.
    PyObject *entry, *counts, *pending;
    // One lookup serves both the triple and its "*" counterpart. Holding the entry keeps `pending`
    // alive while comparisons run Python code.
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    if (has < 0) return -1;
    PyRtRef hold_entry(has ? entry : nullptr);
    auto priority_of = [&](const PendingKey &k, PyObject **out) -> int {
        if (!has) return FindPriority(self, loc, hash, k, out);
        PyObject *p = _PyDict_GetItem_KnownHash(pending, k.tuple.get(), k.hash);
        if (!p && PyErr_Occurred()) return -1;
        *out = Py_NewRef(p ? p : Py_None);
        return 0;
    };
    PyObject *old;
    if (priority_of(key, &old) < 0) return -1;
    PyRtRef hold_old(old);
    if (old != Py_None) {
        // With 5 recorded and 3 asked for, 5 > 3 holds, so the old listing is removed and the
        // triple is listed again at 3. With 3 recorded and 5 asked for, the better listing stays
        // and the pair is done.
        int worse = Compare(old, priority, Py_GT);
        if (worse <= 0) return worse;
        if (RemoveTriple(self, loc, hash, key, old, 1) < 0) return -1;
        // The removal may have dropped the location's whole entry, so the `pending` looked up
        // earlier must not be used any more.
        has = 0;  // asked again through the index
    }
    int whole = IsWildcard(scope);
    if (whole < 0) return -1;
    if (!whole) {
        PyObject *w;
        if (priority_of(whole_key, &w) < 0) return -1;
        PyRtRef hold_w(w);
        if (w != Py_None) {
            // A whole-file scan at the same or a better priority makes the single scope redundant.
            // With "*" at 4, a scope at 4 is skipped, but a scope at 2 is listed beside it since
            // it is due earlier.
            int covered = Compare(w, priority, Py_LE);
            if (covered != 0) return covered < 0 ? -1 : 0;
        }
    }
    int listed = ListScope(self, d, loc, hash, scope, scan_name, priority);
    if (listed <= 0) return listed;
    if (AddToPerLocation(self, loc, hash, key, priority) < 0) return -1;
    if (!add_to_check) return 0;
    // Reached only for a pair that was listed, so a skipped pair asks for no check. A location
    // already waiting for its check takes the priority of the latest pair.
    PyObject *check = CheckedDict(self->_fWholeFilesToCheck);
    return check ? _PyDict_SetItem_KnownHash(check, loc, priority, hash) : -1;
}

// Returns a borrowed reference, which callers must not release.
PyObject *BackgroundPriority() {
    static PyObject *value = PyLong_FromSsize_t(kBackgroundPriority);  // kept for the process
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// The per-location index

int FindPriority(_CScanQueue *self, PyObject *loc, Py_hash_t hash, const PendingKey &key,
                 PyObject **out) {
    PyObject *entry, *counts, *pending;
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    if (has < 0) return -1;
    if (has) {
        PyRtRef hold(entry);
        PyObject *p = _PyDict_GetItem_KnownHash(pending, key.tuple.get(), key.hash);
        if (!p && PyErr_Occurred()) return -1;
        *out = Py_NewRef(p ? p : Py_None);
        return 0;
    }
    PyObject *waiting = CheckedDict(self->_fWaitingForInspectByLoc);
    if (!waiting) return -1;
    PyObject *parked = _PyDict_GetItem_KnownHash(waiting, loc, hash);
    if (!parked) {
        if (PyErr_Occurred()) return -1;
        *out = Py_NewRef(Py_None);
        return 0;
    }
    if (!PyTuple_Check(parked) || PyTuple_GET_SIZE(parked) != 2) {
        PyRt_RaiseExpected("tuple", parked);
        return -1;
    }
    PyRtRef hold(Py_NewRef(parked));
    PyObject *check = PyTuple_GET_ITEM(parked, 1);
    // The priority of a whole-file check parked with the location wins over those of its items.
    if (check != Py_None) {
        *out = Py_NewRef(check);
        return 0;
    }
    // Without a check priority, the best priority of the parked items (not
    // whichever one the set's order gives first).
    PyRtRef items(PySequence_List(PyTuple_GET_ITEM(parked, 0)));
    if (!items) return -1;
    PyRtRef best;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *f[4];
        if (ScanItemFields(PyList_GET_ITEM(items.get(), i), f) < 0) return -1;
        PyRtRef p(Py_NewRef(f[3]));
        ReleaseFields(f, 4);
        if (p.get() == Py_None) continue;
        // The lowest number wins, and items without a priority are passed over. For 4, None and 2,
        // the first sets 4, the second is skipped and 2 < 4 replaces it.
        int better = best ? PyObject_RichCompareBool(p.get(), best.get(), Py_LT) : 1;
        if (better < 0) return -1;
        if (better) best.reset(p.release());
    }
    if (!best) {
        // A parked location is expected to have at least one item. An empty collection raises with
        // assertions on, and otherwise reads as None.
        if (PyList_GET_SIZE(items.get()) == 0 && PyRt_AssertionsEnabled()) {
            PyErr_SetString(PyExc_AssertionError, "should not be reached");
            return -1;
        }
        best.reset(Py_NewRef(Py_None));
    }
    *out = best.release();
    return 0;
}

// Records a triple in three places that must agree: the location's pending priorities, its count
// per scan name, and the totals per scan name. The triple must not be recorded yet: storing it
// twice would raise the counts while `pending` stays the same size.
int AddToPerLocation(_CScanQueue *self, PyObject *loc, Py_hash_t hash, const PendingKey &key,
                     PyObject *priority) {
    PyObject *scan_name = key.Scan();
    PyObject *entry, *counts, *pending;
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    if (has < 0) return -1;
    if (!has) {
        PyRtRef new_counts(NewCountDict()), new_pending(PyDict_New());
        if (!new_counts || !new_pending) return -1;
        // The tuple takes over both dicts, so the borrowed `counts` and `pending` remain valid
        // after the local references go out of scope.
        entry = PyTuple_Pack(2, new_counts.get(), new_pending.get());
        if (!entry) return -1;
        counts = new_counts.get();
        pending = new_pending.get();
        if (_PyDict_SetItem_KnownHash(self->_fPerLocationInfo, loc, entry, hash) < 0 ||
            NoteLocationAdded(self, loc) < 0) {
            Py_DECREF(entry);
            return -1;
        }
    }
    PyRtRef hold(entry);
    if (PyRt_AssertionsEnabled()) {
        int there = _PyDict_Contains_KnownHash(pending, key.tuple.get(), key.hash);
        if (there) return there < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
    }
    if (_PyDict_SetItem_KnownHash(pending, key.tuple.get(), priority, key.hash) < 0) return -1;
    Py_ssize_t count;
    if (ReadCount(PyDict_GetItemWithError(counts, scan_name), &count) < 0 ||
        StoreCount(counts, scan_name, count + 1) < 0)
        return -1;
    PyObject *per_name = CheckedDict(self->_fPerScanNameCounts);
    if (!per_name) return -1;
    PyObject *pair = PyDict_GetItemWithError(per_name, scan_name);
    PyRtRef held_pair(Py_XNewRef(pair));
    Py_ssize_t triples = 0, locations = 0;
    if (pair ? ReadNameCounts(pair, &triples, &locations) < 0 : PyErr_Occurred() != nullptr)
        return -1;
    ++triples;
    // The name gains a location only with its first triple there. From (3, 2), a triple at a new
    // location gives (4, 3), and a further one at a known location gives (4, 2).
    if (count + 1 == 1) ++locations;
    // Each counted location has at least one triple, so the locations can never outnumber the
    // triples.
    if (PyRt_AssertionsEnabled() && triples < locations) return PyRt_RaiseAssertion(nullptr);
    return StoreNameCounts(per_name, scan_name, pair, triples, locations);
}

// Takes the listed scopes of one scan name out of the index, touching only those recorded at
// `priority`. The list itself is left to the caller. If these were the location's last triples its
// entry goes too, and the next AddToPerLocation makes a new one.
int UnindexNames(_CScanQueue *self, PyObject *loc, Py_hash_t hash, PyObject *names,
                 PyObject *scan_name, PyObject *priority) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
        PendingKey key;
        if (key.Make(PyList_GET_ITEM(names, i), scan_name) < 0 ||
            RemoveFromPerLocation(self, loc, hash, key, priority) < 0)
            return -1;
    }
    return 0;
}

// Returns 1 when the triple was removed, 0 when it was not recorded at this priority, -1 on error.
int RemoveFromPerLocation(_CScanQueue *self, PyObject *loc, Py_hash_t hash, const PendingKey &key,
                          PyObject *priority) {
    PyObject *entry, *counts, *pending;
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    if (has <= 0) return has;
    PyRtRef hold(entry);
    return RemoveFromEntry(self, loc, hash, entry, key, priority, nullptr);
}

// The caller must hold `entry` throughout: `counts` is still used after the index has let go of
// it. A non-null `recorded` says the caller has already looked the triple up, so neither the
// lookup nor the comparison with `priority` is made.
int RemoveFromEntry(_CScanQueue *self, PyObject *loc, Py_hash_t hash, PyObject *entry,
                    const PendingKey &key, PyObject *priority, PyObject *recorded) {
    PyObject *scan_name = key.Scan();
    PyObject *counts = PyTuple_GET_ITEM(entry, 0), *pending = PyTuple_GET_ITEM(entry, 1);
    if (!recorded) {
        recorded = _PyDict_GetItem_KnownHash(pending, key.tuple.get(), key.hash);
        if (!recorded) return PyErr_Occurred() ? -1 : 0;
        // The comparison can run Python code that replaces the value in `pending`, so it is held
        // meanwhile.
        Py_INCREF(recorded);
        int same = ObjectsEqual(recorded, priority);
        Py_DECREF(recorded);
        if (same <= 0) return same;
    }
    if (_PyDict_DelItem_KnownHash(pending, key.tuple.get(), key.hash) < 0) return -1;
    if (PyDict_GET_SIZE(pending) == 0) {
        PyObject *info = CheckedDict(self->_fPerLocationInfo);
        if (!info) return -1;
        // User code run meanwhile may have dropped the entry already.
        PyObject *current = _PyDict_GetItem_KnownHash(info, loc, hash);
        // Only this very entry is deleted. Another one found under the location was made in the
        // meantime and must stay.
        if (current == entry && _PyDict_DelItem_KnownHash(info, loc, hash) < 0) return -1;
        if (!current && PyErr_Occurred()) return -1;
        if (NoteLocationRemoved(self, loc) < 0) return -1;
    }
    Py_ssize_t count;
    if (ReadCount(PyDict_GetItemWithError(counts, scan_name), &count) < 0) return -1;
    --count;
    // A count that reaches zero is deleted, so a scan name is present in `counts` only while the
    // location has triples for it.
    if (count == 0 ? PyDict_DelItem(counts, scan_name) < 0
                   : StoreCount(counts, scan_name, count) < 0)
        return -1;
    PyObject *per_name = CheckedDict(self->_fPerScanNameCounts);
    if (!per_name) return -1;
    PyObject *pair = PyDict_GetItemWithError(per_name, scan_name);
    if (!pair) {
        if (PyErr_Occurred()) return -1;
        return PyRt_AssertionsEnabled() ? PyRt_RaiseAssertion(nullptr) : 1;
    }
    PyRtRef held_pair(Py_NewRef(pair));
    Py_ssize_t triples, locations;
    if (ReadNameCounts(pair, &triples, &locations) < 0) return -1;
    --triples;
    if (count == 0) --locations;  // the location has no scan of the name left
    // The last triple takes the name out of the table: (1, 1) becomes (0, 0) and the key is
    // deleted, while (4, 3) with a location's last triple gone becomes (3, 2) and is stored.
    if (triples == 0) {
        if (PyRt_AssertionsEnabled() && locations != 0) return PyRt_RaiseAssertion(nullptr);
        return PyDict_DelItem(per_name, scan_name) < 0 ? -1 : 1;
    }
    if (PyRt_AssertionsEnabled() && triples < locations) return PyRt_RaiseAssertion(nullptr);
    return StoreNameCounts(per_name, scan_name, pair, triples, locations) < 0 ? -1 : 1;
}

PyObject *_CScanQueue__AddScanToPerLocationMap(_CScanQueue *self, PyObject *loc,
                                               PyObject *scope_name, PyObject *scan_name,
                                               PyObject *priority) {
    Py_hash_t hash = PyObject_Hash(loc);
    PendingKey key;
    if (hash == -1 || key.Make(scope_name, scan_name) < 0 ||
        AddToPerLocation(self, loc, hash, key, priority) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

int _CScanQueue__RemoveScanFromPerLocationMap(_CScanQueue *self, PyObject *loc,
                                              PyObject *scope_name, PyObject *scan_name,
                                              PyObject *priority) {
    Py_hash_t hash = PyObject_Hash(loc);
    PendingKey key;
    if (hash == -1 || key.Make(scope_name, scan_name) < 0) return -1;
    return RemoveFromPerLocation(self, loc, hash, key, priority);
}

PyObject *_CScanQueue__FindScanPriority(_CScanQueue *self, PyObject *loc, PyObject *scope_name,
                                        PyObject *scan_name) {
    Py_hash_t hash = PyObject_Hash(loc);
    PendingKey key;
    PyObject *out;
    if (hash == -1 || key.Make(scope_name, scan_name) < 0 ||
        FindPriority(self, loc, hash, key, &out) < 0)
        return nullptr;
    return out;
}

// ---------------------------------------------------------------------------
// Adding pairs

PyObject *AddPairs(_CScanQueue *self, PyObject *pair_seq, PyObject *scan_name, PyObject *priority,
                   int add_to_check) {
    if (priority == Py_None) priority = BackgroundPriority();
    if (!priority) return nullptr;
    PyRtRef ready(PyList_New(0));
    if (!ready) return nullptr;
    int rc = ForEach(pair_seq, [&](PyObject *pair) -> int {
        if (!PyTuple_CheckExact(pair)) return PyRt_RaiseExpected("tuple", pair);
        if (PyTuple_GET_SIZE(pair) != 2) return RaiseUnpackCount(PyTuple_GET_SIZE(pair), 2);
        PyObject *loc = PyTuple_GET_ITEM(pair, 0);
        // Locations are asked only until the first asynchronous one is found. The flag is not
        // cleared here, so later calls skip the question.
        if (!self->fAnyAsyncInspectLocation) {
            PyRtRef answer(
                CallOutside(PYRT_NAME("location"), PYRT_NAME("IsAsyncInspectLocation"), &loc, 1));
            int is_async = answer ? PyObject_IsTrue(answer.get()) : -1;
            if (is_async < 0) return -1;
            if (is_async) self->fAnyAsyncInspectLocation = 1;
        }
        int ready_now = IsReady(self, loc);
        if (ready_now < 0) return -1;
        if (ready_now) return PyList_Append(ready.get(), pair);
        PyRtRef item(NewScanItem(loc, PyTuple_GET_ITEM(pair, 1), scan_name, priority));
        PyRtRef one(item ? PyList_New(1) : nullptr);
        if (!one) return -1;
        PyList_SET_ITEM(one.get(), 0, item.release());
        PyRtRef r(_CScanQueue__AddItemsWaitingForInspect(self, loc, one.get()));
        // The wish for a whole-file check is parked along with the item, since the check needs the
        // location to be ready too.
        if (r && add_to_check)
            r.reset(_CScanQueue__SetWholeFileCheckWaitingForInspect(self, loc, priority));
        return r ? 0 : -1;
    });
    if (rc < 0) return nullptr;
    if (PyList_GET_SIZE(ready.get()) == 0) Py_RETURN_NONE;
    return _CScanQueue__AddReadyScanPairs(self, ready.get(), scan_name, priority, add_to_check);
}

PyObject *_CScanQueue_AddScanPairs(_CScanQueue *self, PyObject *pair_seq, PyObject *scan_name,
                                   const _CScanQueue_AddScanPairs_opt *opt) {
    // `n` says how many options the caller filled in, so a field is read only when `n` reaches it.
    // Without options the priority is None, which AddPairs turns into the background priority, and
    // no check is asked for.
    PyObject *priority = opt && opt->n >= 1 && opt->priority ? opt->priority : Py_None;
    int add_to_check = opt && opt->n >= 2 ? opt->add_to_check : 0;
    return AddPairs(self, pair_seq, scan_name, priority, add_to_check);
}

PyObject *_CScanQueue__AddReadyScanPairs(_CScanQueue *self, PyObject *ready_pair_list,
                                         PyObject *scan_name, PyObject *priority,
                                         int add_to_check) {
    Py_ssize_t p;
    // The priority must be an integer here, as it selects the queue; None is not replaced by a
    // default on this path.
    if (PyRt_IndexAsSsize(priority, &p) < 0) return nullptr;
    PyRtRef queue(_CScanQueue__GetSingleQueue(self, scan_name, p));
    if (!queue) return nullptr;
    rd::CRecencyDict *d = QueueDict(queue.get());
    if (!d) return nullptr;
    // The memo and the "*" key are shared by all pairs of the call, since the scan name is the
    // same for each. A failing pair ends the walk, and the pairs before it stay queued.
    HashMemo memo;
    PendingKey whole_key;
    if (whole_key.Make(*symboldata::kWildcardScope, scan_name) < 0) return nullptr;
    int rc = ForEach(ready_pair_list, [&](PyObject *pair) {
        return AddReadyPair(self, d, memo, pair, whole_key, priority, add_to_check);
    });
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace duvadera::scanscheduler
