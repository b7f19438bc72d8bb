// What each derived scan read, kept whether or not the scan made a record
// from it. The records a scan makes carry what it had read when it made
// them, but a scan that read a scope and made nothing (or read more after
// its last record) is tied to that scope by nothing else: a later change of
// the scope would leave the scan's old outcome standing, and the records of
// an analysis would depend on the order its scans ran in. A stored record
// that changes therefore asks again for every scan that read its scope (save
// those whose own records read it: the marks of those records reach them),
// and a scan so asked is stale until it starts: it is not skipped as
// recently run. The scan that made the change is asked too when it read the
// scope: its record feeds its own input (a function that calls itself with
// what it took from its parameter), and without a rerun a fresh analysis
// would stop short of the fixed point that a rerun asked for by anything
// else reaches. Kept in memory only: the record sources the database keeps
// for the next run's redo still come from records.
#include "duvadera/scoperecord/cacheimpl.h"

namespace duvadera::scoperecord::impl {

// Reruns one scan may be asked for in one analysis by changes of what it
// read: scans whose outcomes change each other's inputs (or a scan whose
// outcome changes its own) without end stop there, as a whole-file walk
// stops a scope scanned too often.
constexpr long kMaxStaleReruns = 20;

// The queue priority of a scan asked again because what it read changed:
// below the scheduler's own (typing module 0, interactive 1, background 2),
// so that it runs once the scans queued before it have made their records.
constexpr long kReaderRescanPriority = 3;

int CrossLazyField(PyObject **slot, PyObject *(*make)()) {
    if (*slot && *slot != Py_None) return 0;
    PyObject *fresh = make();
    if (!fresh) return -1;
    Py_XSETREF(*slot, fresh);
    return 0;
}
static PyObject *NewReaders() {
    return PyObject_CallFunction(reinterpret_cast<PyObject *>(&CScopeDependantCache_TypeObj), "siO",
                                 "_CCrossFileData._fScanReads", -1, Py_False);
}

// The readers' cache, the stale triples and the rerun counts; made on first
// use (a restored object has none: they are not pickled).
static CScopeDependantCache *Readers(_CCrossFileData *self) {
    if (CrossLazyField(&self->_fScanReads, NewReaders) < 0) return nullptr;
    if (!PyObject_TypeCheck(self->_fScanReads, &CScopeDependantCache_TypeObj)) {
        PyRt_RaiseExpected("CScopeDependantCache", self->_fScanReads);
        return nullptr;
    }
    return reinterpret_cast<CScopeDependantCache *>(self->_fScanReads);
}
static int StaleState(_CCrossFileData *self) {
    if (CrossLazyField(&self->_fStaleScans, PyDict_New) < 0 ||
        CrossLazyField(&self->_fStaleReruns, PyDict_New) < 0)
        return -1;
    if (!PyDict_Check(self->_fStaleScans)) return PyRt_RaiseExpected("dict", self->_fStaleScans);
    if (!PyDict_Check(self->_fStaleReruns)) return PyRt_RaiseExpected("dict", self->_fStaleReruns);
    return 0;
}

// The stale triples of the triple's file, held; null without an error when
// it has none and `create` is false.
static PyObject *StaleOfFile(_CCrossFileData *self, PyObject *triple, int create) {
    if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3)
        return PyRt_RaiseExpected("(location, scope name, scan name)", triple), nullptr;
    PyObject *loc = PyTuple_GET_ITEM(triple, 0);
    PyObject *found = PyDict_GetItemWithError(self->_fStaleScans, loc);
    if (found || PyErr_Occurred() || !create) return Py_XNewRef(found);
    PyRtRef fresh(PySet_New(nullptr));
    if (!fresh || PyDict_SetItem(self->_fStaleScans, loc, fresh.get()) < 0) return nullptr;
    return fresh.release();
}

int CrossNoteScanReads(_CCrossFileData *self, PyObject *triple, PyObject *scopes_read) {
    CScopeDependantCache *readers = Readers(self);
    if (!readers) return -1;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(readers)));
    return readers->vtab->AddToCache(readers, triple, Py_True, scopes_read);
}

int CrossStartScan(_CCrossFileData *self, PyObject *triple) {
    if (StaleState(self) < 0) return -1;
    PyRtRef stale(StaleOfFile(self, triple, 0));
    if (!stale) return PyErr_Occurred() ? -1 : 0;
    return PySet_Discard(stale.get(), triple) < 0 ? -1 : 0;
}

int CrossAskReaders(_CCrossFileData *self, PyObject *loc, PyObject *scope, PyObject *own_triple,
                    PyObject *covered, PyObject *needs) {
    CScopeDependantCache *readers = Readers(self);
    if (!readers || StaleState(self) < 0) return -1;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(readers)));
    PyRtRef scopes(PySet_New(nullptr));
    if (!scopes || PySet_Add(scopes.get(), scope) < 0) return -1;
    PyRtRef found(readers->vtab->GetDependentKeys(readers, loc, scopes.get()));
    if (!found) return -1;
    // The marks of its own records do not ask the scan that made the change.
    int own_read = own_triple ? PySet_Contains(found.get(), own_triple) : 0;
    if (own_read < 0) return -1;
    if (covered && PySet_GET_SIZE(found.get()) != 0) {
        PyRtRef keys(PySequence_List(covered));
        if (!keys) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); i++) {
            PyRtRef t(ScanTriple(PyList_GET_ITEM(keys.get(), i)));
            if (!t || PySet_Discard(found.get(), t.get()) < 0) return -1;
        }
    }
    if (own_read && PySet_Add(found.get(), own_triple) < 0) return -1;
    PyRtRef list(PySequence_List(found.get()));
    if (!list) return -1;
    PyRtRef counts(Py_NewRef(self->_fStaleReruns));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); i++) {
        PyObject *t = PyList_GET_ITEM(list.get(), i);
        PyRtRef stale(StaleOfFile(self, t, 1));
        if (!stale) return -1;
        int already = PySet_Contains(stale.get(), t);
        if (already < 0) return -1;
        if (!already) {
            PyObject *n = PyDict_GetItemWithError(counts.get(), t);
            if (!n && PyErr_Occurred()) return -1;
            long done = n ? PyLong_AsLong(n) : 0;
            if (done == -1 && PyErr_Occurred()) return -1;
            if (done >= kMaxStaleReruns) continue;
            PyRtRef next(PyLong_FromLong(done + 1));
            if (!next || PyDict_SetItem(counts.get(), t, next.get()) < 0 ||
                PySet_Add(stale.get(), t) < 0)
                return -1;
        }
        if (PySet_Add(needs, t) < 0) return -1;
    }
    return 0;
}

int CrossAddStaleTriples(_CCrossFileData *self, PyObject *loc, PyObject *triples) {
    if (StaleState(self) < 0) return -1;
    PyObject *found = PyDict_GetItemWithError(self->_fStaleScans, loc);
    if (!found) return PyErr_Occurred() ? -1 : 0;
    PyRtRef stale(Py_NewRef(found));
    return _PySet_Update(triples, stale.get());
}

int CrossEndStaleScans(_CCrossFileData *self) {
    if (StaleState(self) < 0) return -1;
    PyDict_Clear(self->_fStaleScans);
    PyDict_Clear(self->_fStaleReruns);
    return 0;
}

// What a scan looked for and did not find is an input of it as much as what
// it read, but one no record carries: kept by name (not the whole scope, which
// every importer of a module reads), it waits here for its file's next write
// to the database, which keeps it with the file's records so that a later run
// that defines the name there redoes the scan.
int CrossNoteScanMisses(_CCrossFileData *self, PyObject *loc, PyObject *scan_name,
                        PyObject *names_missed) {
    if (CrossLazyField(&self->_fMissesToWrite, PyDict_New) < 0) return -1;
    if (!PyDict_Check(self->_fMissesToWrite))
        return PyRt_RaiseExpected("dict", self->_fMissesToWrite);
    PyRtRef by_loc(Py_NewRef(self->_fMissesToWrite));
    PyRtRef pending(Py_XNewRef(PyDict_GetItemWithError(by_loc.get(), loc)));
    if (!pending) {
        if (PyErr_Occurred()) return -1;
        pending.reset(PySet_New(nullptr));
        if (!pending || PyDict_SetItem(by_loc.get(), loc, pending.get()) < 0) return -1;
    }
    PyRtRef it(PyObject_GetIter(names_missed));
    if (!it) return -1;
    while (PyRtRef missed{PyIter_Next(it.get())}) {
        if (!PyTuple_Check(missed.get()) || PyTuple_GET_SIZE(missed.get()) != 3)
            return PyRt_RaiseExpected("(location, scope name, name)", missed.get());
        PyObject *m = missed.get();
        PyRtRef row(PyTuple_Pack(4, scan_name, PyTuple_GET_ITEM(m, 0), PyTuple_GET_ITEM(m, 1),
                                 PyTuple_GET_ITEM(m, 2)));
        if (!row || PySet_Add(pending.get(), row.get()) < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// The dict of the misses waiting to be written, borrowed; null without an
// error when there is none.
static PyObject *MissesToWrite(PyObject *info_cache) {
    if (!info_cache || !PyObject_TypeCheck(info_cache, &CInfoCacheImpl_TypeObj)) return nullptr;
    PyObject *o = reinterpret_cast<CInfoCacheImpl *>(info_cache)->_fCrossFileData;
    if (!o || !PyObject_TypeCheck(o, &_CCrossFileData_TypeObj)) return nullptr;
    PyObject *by_loc = reinterpret_cast<_CCrossFileData *>(o)->_fMissesToWrite;
    return by_loc && PyDict_Check(by_loc) ? by_loc : nullptr;
}

int HasScanMisses(PyObject *info_cache, PyObject *loc) {
    PyObject *by_loc = MissesToWrite(info_cache);
    return by_loc ? PyDict_Contains(by_loc, loc) : 0;
}

PyObject *TakeScanMisses(PyObject *info_cache, PyObject *loc) {
    PyObject *by_loc = MissesToWrite(info_cache);
    if (!by_loc) Py_RETURN_NONE;
    PyRtRef hold(Py_NewRef(by_loc));
    PyRtRef pending(Py_XNewRef(PyDict_GetItemWithError(by_loc, loc)));
    if (!pending) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
    if (PyDict_DelItem(by_loc, loc) < 0) return nullptr;
    return PySequence_List(pending.get());
}

// ---------------------------------------------------------------------------
// The record cache's side

static PyObject *Triple(PyObject *loc, PyObject *scope, PyObject *scan_name) {
    if (!PyUnicode_Check(scope)) return PyRt_RaiseExpected("unicode", scope), nullptr;
    if (!PyUnicode_Check(scan_name)) return PyRt_RaiseExpected("unicode", scan_name), nullptr;
    return PyTuple_Pack(3, loc, scope, scan_name);
}

int AskScopeReaders(Impl *self, PyObject *loc, PyObject *scope, PyObject *own_triple,
                    PyObject *covered, PyObject *needs) {
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    return CrossAskReaders(cross, loc, scope, own_triple, covered, needs);
}

int EmitReadersAsked(Impl *self, PyObject *asked) {
    if (PySet_GET_SIZE(asked) == 0) return 0;
    PyRtRef prio(PyLong_FromLong(kReaderRescanPriority));
    PyRtRef args(prio ? PyTuple_Pack(3, Obj(self), asked, prio.get()) : nullptr);
    return args ? EmitSignal(Obj(self), "needs-scan-added", args.get()) : -1;
}

int ScanStarted(Impl *self, PyObject *loc, PyObject *scope, PyObject *scan_name) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    _CCrossFileData *cross = CrossOf(self);
    PyRtRef t(cross ? Triple(loc, scope, scan_name) : nullptr);
    if (!t) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    return CrossStartScan(cross, t.get());
}

int NoteScanReads(Impl *self, PyObject *loc, PyObject *scope, PyObject *scan_name,
                  PyObject *scopes_read) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    _CCrossFileData *cross = CrossOf(self);
    PyRtRef t(cross ? Triple(loc, scope, scan_name) : nullptr);
    if (!t) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    return CrossNoteScanReads(cross, t.get(), scopes_read);
}

int NoteScanMisses(Impl *self, PyObject *loc, PyObject *scan_name, PyObject *names_missed) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return -1;
    if (!PyUnicode_Check(scan_name)) return PyRt_RaiseExpected("unicode", scan_name);
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    return CrossNoteScanMisses(cross, loc, scan_name, names_missed);
}

static int CI_ScanStarted(CInfoCache *base, PyObject *loc, PyObject *scope, PyObject *scan_name,
                          int) {
    return ScanStarted(reinterpret_cast<Impl *>(base), loc, scope, scan_name);
}

static int CI_NoteScanReads(CInfoCache *base, PyObject *loc, PyObject *scope, PyObject *scan_name,
                            PyObject *scopes_read, int) {
    return NoteScanReads(reinterpret_cast<Impl *>(base), loc, scope, scan_name, scopes_read);
}

static int CI_NoteScanMisses(CInfoCache *base, PyObject *loc, PyObject *, PyObject *scan_name,
                             PyObject *names_missed, int) {
    return NoteScanMisses(reinterpret_cast<Impl *>(base), loc, scan_name, names_missed);
}

void FillScanReadsSlots(CInfoCacheImpl_Table *t) {
    t->base.ScanStarted = CI_ScanStarted;
    t->base.NoteScanReads = CI_NoteScanReads;
    t->base.NoteScanMisses = CI_NoteScanMisses;
}

}  // namespace duvadera::scoperecord::impl
