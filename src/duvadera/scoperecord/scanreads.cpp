// What each derived scan read, kept whether or not the scan made a record
// from it. The records a scan makes carry what it had read when it made
// them, but a scan that read a scope and made nothing (or read more after
// its last record) is tied to that scope by nothing else: a later change of
// the scope would leave the scan's old outcome standing, and the records of
// an analysis would depend on the order its scans ran in. A stored record
// that changes therefore asks again for every scan that read its scope (save
// those whose records it marks: the marks reach them;
// a change of the scope's argument entries alone asks those it may reach:
// the scans that looked up one that changed, a read of its own kind, the
// scope and the entry; those that read what a call of the function gives;
// and those of the scopes nested in it, which read its parameters as names
// of their own; and marks only the records of such scans),
// and a scan so asked is stale until it starts: it is not skipped as
// recently run. The scan that made the change is asked too when it read the
// scope: its record feeds its own input (a function that calls itself with
// what it took from its parameter), and without a rerun a fresh analysis
// would stop short of the fixed point that a rerun asked for by anything
// else reaches. Kept in memory only: the record sources the database keeps
// for the next run's redo still come from records.
#include "duvadera/scoperecord/cacheimpl.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace duvadera::scoperecord::impl {

// Reruns one scan may be asked for in one analysis by changes that took
// something away from what it read. A change that only adds is not counted:
// the values a scan makes are finitely many (deep subscripts are cut, the
// members of a union kept once), so reruns that only add end by themselves,
// and a cap on them would leave the end of a long chain of growth stale, at
// a point that follows the order the scans ran in. Only scans whose
// outcomes take from each other's inputs could go on without end; they stop
// here, as a whole-file walk stops a scope scanned too often.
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

// The readers' notes in a compact form: a few thousand scans each read tens
// of scopes, most of them the same ones (builtins, the modules every file
// imports). Each (location, scope) pair and each scan triple read is
// numbered once; a scan's reads are the sorted numbers of its pairs, and
// each pair keeps a number set of the scans that read it. The read of
// an argument entry is numbered as a pair of its own, the (scope, entry)
// read in the place of the scope: a change of the whole file reaches it as
// it reaches every scope of the file.
namespace {
struct ReadNotes {
    PyObject *pairIds = nullptr;               // loc -> {scope -> pair number}
    PyObject *tripleIds = nullptr;             // scan triple -> its number
    PyObject *triples = nullptr;               // list: number -> scan triple
    std::vector<std::vector<uint32_t>> reads;  // by scan number
    std::vector<NumberSet> readers;            // by pair number
};
constexpr const char *kReadNotesName = "duvadera.scoperecord.ReadNotes";

void FreeReadNotes(PyObject *capsule) {
    auto *notes = static_cast<ReadNotes *>(PyCapsule_GetPointer(capsule, kReadNotesName));
    if (!notes) return PyErr_Clear();
    Py_XDECREF(notes->pairIds);
    Py_XDECREF(notes->tripleIds);
    Py_XDECREF(notes->triples);
    delete notes;
}

PyObject *NewReaders() {
    auto *notes = new ReadNotes;
    notes->pairIds = PyDict_New();
    notes->tripleIds = notes->pairIds ? PyDict_New() : nullptr;
    notes->triples = notes->tripleIds ? PyList_New(0) : nullptr;
    PyObject *capsule =
        notes->triples ? PyCapsule_New(notes, kReadNotesName, FreeReadNotes) : nullptr;
    if (!capsule) {
        Py_XDECREF(notes->pairIds);
        Py_XDECREF(notes->tripleIds);
        Py_XDECREF(notes->triples);
        delete notes;
    }
    return capsule;
}

// The number of `key` in `ids`, -1 without an error when it has none.
long long IdOf(PyObject *ids, PyObject *key) {
    PyObject *found = PyDict_GetItemWithError(ids, key);
    if (!found) return PyErr_Occurred() ? -2 : -1;
    long long id = PyLong_AsLongLong(found);
    return id == -1 && PyErr_Occurred() ? -2 : id;
}
int SetId(PyObject *ids, PyObject *key, size_t id) {
    PyRtRef n(PyLong_FromSize_t(id));
    return n ? PyDict_SetItem(ids, key, n.get()) : -1;
}

// The number of the pair read; numbered on first sight.
long long PairId(ReadNotes *notes, PyObject *loc, PyObject *scope) {
    PyRtRef scopes(Py_XNewRef(PyDict_GetItemWithError(notes->pairIds, loc)));
    if (!scopes) {
        if (PyErr_Occurred()) return -2;
        scopes.reset(PyDict_New());
        if (!scopes || PyDict_SetItem(notes->pairIds, loc, scopes.get()) < 0) return -2;
    }
    long long id = IdOf(scopes.get(), scope);
    if (id != -1) return id;
    size_t next = notes->readers.size();
    if (SetId(scopes.get(), scope, next) < 0) return -2;
    notes->readers.emplace_back();
    return static_cast<long long>(next);
}

int NoteReads(ReadNotes *notes, PyObject *triple, PyObject *scopes_read) {
    std::vector<uint32_t> ids;
    PyRtRef it(PyObject_GetIter(scopes_read));
    if (!it) return -1;
    while (PyRtRef pair{PyIter_Next(it.get())}) {
        PyRtRef seq(PySequence_Fast(pair.get(), "scopes read must hold (location, scope) pairs"));
        if (!seq) return -1;
        if (PySequence_Fast_GET_SIZE(seq.get()) != 2) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", 2);
            return -1;
        }
        long long id = PairId(notes, PySequence_Fast_GET_ITEM(seq.get(), 0),
                              PySequence_Fast_GET_ITEM(seq.get(), 1));
        if (id < 0) return -1;
        ids.push_back(static_cast<uint32_t>(id));
    }
    if (PyErr_Occurred()) return -1;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    long long found = IdOf(notes->tripleIds, triple);
    if (found == -2) return -1;
    uint32_t scan;
    if (found == -1) {
        scan = static_cast<uint32_t>(notes->reads.size());
        if (SetId(notes->tripleIds, triple, scan) < 0 || PyList_Append(notes->triples, triple) < 0)
            return -1;
        notes->reads.emplace_back();
    } else {
        scan = static_cast<uint32_t>(found);
    }
    std::vector<uint32_t> &had = notes->reads[scan];
    if (had == ids) return 0;
    std::vector<uint32_t> gone, added;
    std::set_difference(had.begin(), had.end(), ids.begin(), ids.end(), std::back_inserter(gone));
    std::set_difference(ids.begin(), ids.end(), had.begin(), had.end(), std::back_inserter(added));
    for (uint32_t p : gone) notes->readers[p].Erase(scan);
    for (uint32_t p : added) notes->readers[p].Insert(scan);
    had = std::move(ids);
    return 0;
}

int AddReadersOf(ReadNotes *notes, PyObject *scopes, PyObject *scope, PyObject *found) {
    long long id = IdOf(scopes, scope);
    if (id < 0) return id == -2 ? -1 : 0;
    // A copy: the hashes of the triples may run code that notes reads.
    std::vector<uint32_t> scans = notes->readers[static_cast<size_t>(id)].Numbers();
    for (uint32_t scan : scans)
        if (PySet_Add(found, PyList_GET_ITEM(notes->triples, scan)) < 0) return -1;
    return 0;
}

// A new set of the scan triples that read the scope of `loc` (every scope
// of it for the wildcard).
PyObject *ReadersOf(ReadNotes *notes, PyObject *loc, PyObject *scope) {
    PyRtRef found(PySet_New(nullptr));
    if (!found) return nullptr;
    PyRtRef scopes(Py_XNewRef(PyDict_GetItemWithError(notes->pairIds, loc)));
    if (!scopes) return PyErr_Occurred() ? nullptr : found.release();
    PyRtRef wildcard(WildcardScopeSet());
    int all = wildcard ? PySet_Contains(wildcard.get(), scope) : -1;
    if (all < 0) return nullptr;
    if (!all)
        return AddReadersOf(notes, scopes.get(), scope, found.get()) < 0 ? nullptr
                                                                         : found.release();
    PyRtRef names(PyDict_Keys(scopes.get()));
    if (!names) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++)
        if (AddReadersOf(notes, scopes.get(), PyList_GET_ITEM(names.get(), i), found.get()) < 0)
            return nullptr;
    return found.release();
}
}  // namespace

// The readers' notes, the stale triples and the rerun counts; made on first
// use (a restored object has none: they are not pickled).
static ReadNotes *Readers(_CCrossFileData *self) {
    if (CrossLazyField(&self->_fScanReads, NewReaders) < 0) return nullptr;
    return static_cast<ReadNotes *>(PyCapsule_GetPointer(self->_fScanReads, kReadNotesName));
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
    ReadNotes *readers = Readers(self);
    if (!readers) return -1;
    PyRtRef hold(Py_NewRef(self->_fScanReads));
    return NoteReads(readers, triple, scopes_read);
}

int CrossStartScan(_CCrossFileData *self, PyObject *triple) {
    if (StaleState(self) < 0) return -1;
    PyRtRef stale(StaleOfFile(self, triple, 0));
    if (!stale) return PyErr_Occurred() ? -1 : 0;
    return PySet_Discard(stale.get(), triple) < 0 ? -1 : 0;
}

// Asks the scan triples of `found_set` (a set this takes as its own).
static int AskTriples(_CCrossFileData *self, PyObject *found_set, PyObject *own_triple,
                      PyObject *covered, PyObject *needs, bool took_away) {
    if (StaleState(self) < 0) return -1;
    PyRtRef found(Py_NewRef(found_set));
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
            if (took_away) {
                PyRtRef next(PyLong_FromLong(done + 1));
                if (!next || PyDict_SetItem(counts.get(), t, next.get()) < 0) return -1;
            }
            if (PySet_Add(stale.get(), t) < 0) return -1;
        }
        if (PySet_Add(needs, t) < 0) return -1;
    }
    return 0;
}

int CrossAskReaders(_CCrossFileData *self, PyObject *loc, PyObject *scope, PyObject *own_triple,
                    PyObject *covered, PyObject *needs, bool took_away) {
    ReadNotes *readers = Readers(self);
    if (!readers) return -1;
    PyRtRef hold(Py_NewRef(self->_fScanReads));
    PyRtRef found(ReadersOf(readers, loc, scope));
    if (!found) return -1;
    return AskTriples(self, found.get(), own_triple, covered, needs, took_away);
}

// Whether the scan triple's scope is one nested in `scope` of the file `loc`:
// its name is the scope's joined with more (JoinTwoScopeNames).
static int NestedIn(PyObject *triple, PyObject *loc, PyObject *scope) {
    PyObject *scanned = PyTuple_GET_ITEM(triple, 1);
    if (!PyUnicode_Check(scanned) || !PyUnicode_Check(scope)) return 0;
    Py_ssize_t n = PyUnicode_GET_LENGTH(scope);
    if (PyUnicode_GET_LENGTH(scanned) <= n + 1 || PyUnicode_READ_CHAR(scanned, n) != '.') return 0;
    Py_ssize_t prefix = PyUnicode_Tailmatch(scanned, scope, 0, n, -1);
    if (prefix <= 0) return prefix < 0 ? -1 : 0;
    return PyObject_RichCompareBool(PyTuple_GET_ITEM(triple, 0), loc, Py_EQ);
}

int CrossAskNestedReaders(_CCrossFileData *self, PyObject *loc, PyObject *scope,
                          PyObject *own_triple, PyObject *covered, PyObject *needs,
                          bool took_away) {
    ReadNotes *readers = Readers(self);
    if (!readers) return -1;
    PyRtRef hold(Py_NewRef(self->_fScanReads));
    PyRtRef found(ReadersOf(readers, loc, scope));
    // A copy: comparing locations may run code.
    PyRtRef list(found ? PySequence_List(found.get()) : nullptr);
    if (!list) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); i++) {
        PyObject *t = PyList_GET_ITEM(list.get(), i);
        int in = NestedIn(t, loc, scope);
        if (in < 0 || (!in && PySet_Discard(found.get(), t) < 0)) return -1;
    }
    if (PySet_GET_SIZE(found.get()) == 0) return 0;
    return AskTriples(self, found.get(), own_triple, covered, needs, took_away);
}

int CrossKeepEntryReaders(_CCrossFileData *self, PyObject *keys, PyObject *loc, PyObject *scope,
                          PyObject *entries) {
    ReadNotes *notes = Readers(self);
    if (!notes) return -1;
    PyRtRef hold(Py_NewRef(self->_fScanReads));
    PyRtRef scopes(Py_XNewRef(PyDict_GetItemWithError(notes->pairIds, loc)));
    if (!scopes) return PyErr_Occurred() ? -1 : 0;
    long long scope_id = IdOf(scopes.get(), scope);
    if (scope_id == -2) return -1;
    if (scope_id == -1) return 0;
    std::vector<uint32_t> entry_ids;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); i++) {
        PyRtRef read(sd::ArgEntryRead(scope, PyList_GET_ITEM(entries, i)));
        long long id = read ? IdOf(scopes.get(), read.get()) : -2;
        if (id == -2) return -1;
        if (id >= 0) entry_ids.push_back(static_cast<uint32_t>(id));
    }
    // What a call of the function gives may stand on its argument entries.
    PyRtRef returns(sd::ReturnRead(scope));
    long long return_id = returns ? IdOf(scopes.get(), returns.get()) : -2;
    if (return_id == -2) return -1;
    if (return_id >= 0) entry_ids.push_back(static_cast<uint32_t>(return_id));
    // A copy: discarding a key runs its hash, which may run code.
    PyRtRef list(PySequence_List(keys));
    if (!list) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); i++) {
        PyObject *key = PyList_GET_ITEM(list.get(), i);
        PyRtRef triple(ScanTriple(key));
        long long scan = triple ? IdOf(notes->tripleIds, triple.get()) : -2;
        if (scan == -2) return -1;
        if (scan == -1) continue;
        // A scope nested in the function reads its parameters as names of
        // its own (a closure), which the notes keep as a read of the scope.
        int nested = NestedIn(triple.get(), loc, scope);
        if (nested < 0) return -1;
        if (nested) continue;
        const std::vector<uint32_t> &read = notes->reads[static_cast<size_t>(scan)];
        // A record whose scan is not noted as reading the scope keeps its
        // mark: the notes cannot tell what it read.
        if (!std::binary_search(read.begin(), read.end(), static_cast<uint32_t>(scope_id)))
            continue;
        bool looked_up = std::any_of(entry_ids.begin(), entry_ids.end(), [&](uint32_t id) {
            return std::binary_search(read.begin(), read.end(), id);
        });
        if (!looked_up && PySet_Discard(keys, key) < 0) return -1;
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
// that defines the name there redoes the scan. So does what a scan read of
// another file's function's return, (location, scope, ReturnReadSeen), which
// it passed on to a call: a later run whose change gives that call otherwise
// redoes the scan, and a change of the rest of the function does not. And so
// does what it read of another file's module-level name that it passed on as
// an argument, (location, scope, name, NameReadSeen): a change of that name's
// value redoes the scan, one of the module's other names or lines does not.

// The rows waiting for the file `loc` in `*by_loc` (made when needed), a new
// reference.
static PyObject *PendingFor(PyObject **by_loc_slot, PyObject *loc) {
    if (CrossLazyField(by_loc_slot, PyDict_New) < 0) return nullptr;
    if (!PyDict_Check(*by_loc_slot)) return PyRt_RaiseExpected("dict", *by_loc_slot), nullptr;
    PyRtRef by_loc(Py_NewRef(*by_loc_slot));
    PyRtRef pending(Py_XNewRef(PyDict_GetItemWithError(by_loc.get(), loc)));
    if (!pending) {
        if (PyErr_Occurred()) return nullptr;
        pending.reset(PyDict_New());
        if (!pending || PyDict_SetItem(by_loc.get(), loc, pending.get()) < 0) return nullptr;
    }
    return pending.release();
}

// Adds (scan name, *item) for each item of `items`, a tuple of `size`,
// keyed by the row's first `key_size` items.
static int AddRows(PyObject *pending, PyObject *scan_name, PyObject *items, Py_ssize_t size,
                   Py_ssize_t key_size, const char *expected) {
    PyRtRef it(PyObject_GetIter(items));
    if (!it) return -1;
    while (PyRtRef item{PyIter_Next(it.get())}) {
        PyObject *m = item.get();
        if (!PyTuple_Check(m) || PyTuple_GET_SIZE(m) != size)
            return PyRt_RaiseExpected(expected, m);
        PyRtRef row(PyTuple_New(size + 1));
        if (!row) return -1;
        PyTuple_SET_ITEM(row.get(), 0, Py_NewRef(scan_name));
        for (Py_ssize_t i = 0; i < size; ++i)
            PyTuple_SET_ITEM(row.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(m, i)));
        PyRtRef key(PyTuple_GetSlice(row.get(), 0, key_size));
        if (!key || PyDict_SetItem(pending, key.get(), row.get()) < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

int CrossNoteScanMisses(_CCrossFileData *self, PyObject *loc, PyObject *scan_name,
                        PyObject *names_missed) {
    PyRtRef pending(PendingFor(&self->_fMissesToWrite, loc));
    return pending
               ? AddRows(pending.get(), scan_name, names_missed, 3, 4, "(location, scope, name)")
               : -1;
}

// A scan's later read of a return stands for its earlier ones (it ran again
// because the return changed, or read it as it was): by (scan name,
// location, scope).
int CrossNoteReturnReads(_CCrossFileData *self, PyObject *loc, PyObject *scan_name,
                         PyObject *returns_read) {
    PyRtRef pending(PendingFor(&self->_fReturnReadsToWrite, loc));
    return pending ? AddRows(pending.get(), scan_name, returns_read, 3, 3,
                             "(location, scope, what a call of it gave)")
                   : -1;
}

// As a return read: a scan's later read of a name stands for its earlier
// ones, by (scan name, location, scope, name).
static int CrossNoteNameReads(_CCrossFileData *self, PyObject *loc, PyObject *scan_name,
                              PyObject *names_read) {
    PyRtRef pending(PendingFor(&self->_fNameReadsToWrite, loc));
    return pending ? AddRows(pending.get(), scan_name, names_read, 4, 4,
                             "(location, scope, name, what it was)")
                   : -1;
}

// The cross data of a record cache, borrowed; null without an error when
// there is none.
static _CCrossFileData *CrossOfCache(PyObject *info_cache) {
    if (!info_cache || !PyObject_TypeCheck(info_cache, &CInfoCacheImpl_TypeObj)) return nullptr;
    PyObject *o = reinterpret_cast<CInfoCacheImpl *>(info_cache)->_fCrossFileData;
    if (!o || !PyObject_TypeCheck(o, &_CCrossFileData_TypeObj)) return nullptr;
    return reinterpret_cast<_CCrossFileData *>(o);
}

// The dict of the rows waiting to be written, borrowed; null without an
// error when there is none.
static PyObject *MissesToWrite(PyObject *info_cache) {
    _CCrossFileData *cross = CrossOfCache(info_cache);
    PyObject *by_loc = cross ? cross->_fMissesToWrite : nullptr;
    return by_loc && PyDict_Check(by_loc) ? by_loc : nullptr;
}

static PyObject *ReturnReadsToWrite(PyObject *info_cache) {
    _CCrossFileData *cross = CrossOfCache(info_cache);
    PyObject *by_loc = cross ? cross->_fReturnReadsToWrite : nullptr;
    return by_loc && PyDict_Check(by_loc) ? by_loc : nullptr;
}

static PyObject *Take(PyObject *by_loc, PyObject *loc) {
    if (!by_loc) Py_RETURN_NONE;
    PyRtRef hold(Py_NewRef(by_loc));
    PyRtRef pending(Py_XNewRef(PyDict_GetItemWithError(by_loc, loc)));
    if (!pending) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
    if (PyDict_DelItem(by_loc, loc) < 0) return nullptr;
    return PyDict_Values(pending.get());
}

static PyObject *NameReadsToWrite(PyObject *info_cache) {
    _CCrossFileData *cross = CrossOfCache(info_cache);
    PyObject *by_loc = cross ? cross->_fNameReadsToWrite : nullptr;
    return by_loc && PyDict_Check(by_loc) ? by_loc : nullptr;
}

// The dicts of what a file's scans noted for its next write, each held or
// null: the misses, the return reads and the name reads. Held, since a
// look-up in one runs a location's __eq__ (Python code) before the next is
// used. Whatever asks whether a file has any goes through here, so that a
// kind added is asked everywhere.
struct KeptForWrite {
    PyRtRef dicts[3];
    explicit KeptForWrite(PyObject *info_cache)
        : dicts{PyRtRef(Py_XNewRef(MissesToWrite(info_cache))),
                PyRtRef(Py_XNewRef(ReturnReadsToWrite(info_cache))),
                PyRtRef(Py_XNewRef(NameReadsToWrite(info_cache)))} {}
};

int HasScanMisses(PyObject *info_cache, PyObject *loc, Py_hash_t hash) {
    const KeptForWrite kept(info_cache);
    for (const PyRtRef &by_loc : kept.dicts) {
        // Most files have none: an empty dictionary needs no look-up.
        if (!by_loc || PyDict_GET_SIZE(by_loc.get()) == 0) continue;
        int has = _PyDict_Contains_KnownHash(by_loc.get(), loc, hash);
        if (has != 0) return has;
    }
    return 0;
}

int AddKeysKnownHash(PyObject *from, PyObject *into) {
    if (PyDict_GET_SIZE(from) == 0) return 0;
    PyRtRef hold(Py_NewRef(from));
    PyRtRef keys(PyList_New(0));
    if (!keys) return -1;
    std::vector<Py_hash_t> hashes;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    Py_hash_t hash;
    while (_PyDict_Next(from, &pos, &key, &value, &hash)) {
        if (PyList_Append(keys.get(), key) < 0) return -1;
        hashes.push_back(hash);
    }
    // Storing may compare keys (Python code): the keys are a snapshot.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); i++)
        if (_PyDict_SetItem_KnownHash(into, PyList_GET_ITEM(keys.get(), i), Py_None,
                                      hashes[static_cast<size_t>(i)]) < 0)
            return -1;
    return 0;
}

int AddScanMissLocs(PyObject *info_cache, PyObject *into) {
    const KeptForWrite kept(info_cache);
    for (const PyRtRef &by_loc : kept.dicts)
        if (by_loc && AddKeysKnownHash(by_loc.get(), into) < 0) return -1;
    return 0;
}

PyObject *TakeScanMisses(PyObject *info_cache, PyObject *loc) {
    return Take(MissesToWrite(info_cache), loc);
}

PyObject *TakeReturnReads(PyObject *info_cache, PyObject *loc) {
    return Take(ReturnReadsToWrite(info_cache), loc);
}

PyObject *TakeNameReads(PyObject *info_cache, PyObject *loc) {
    return Take(NameReadsToWrite(info_cache), loc);
}

int NoteNameReadsImpl(PyObject *info_cache, PyObject *loc, PyObject *scan_name,
                      PyObject *names_read) {
    _CCrossFileData *cross = CrossOfCache(info_cache);
    if (!cross) return 0;
    if (!PyUnicode_Check(scan_name)) return PyRt_RaiseExpected("unicode", scan_name);
    PyRtRef keep(Py_NewRef(info_cache));
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    return CrossNoteNameReads(cross, loc, scan_name, names_read);
}

// ---------------------------------------------------------------------------
// The record cache's side

static PyObject *Triple(PyObject *loc, PyObject *scope, PyObject *scan_name) {
    if (!PyUnicode_Check(scope)) return PyRt_RaiseExpected("unicode", scope), nullptr;
    if (!PyUnicode_Check(scan_name)) return PyRt_RaiseExpected("unicode", scan_name), nullptr;
    return PyTuple_Pack(3, loc, scope, scan_name);
}

int AskScopeReaders(Impl *self, PyObject *loc, PyObject *scope, PyObject *own_triple,
                    PyObject *covered, PyObject *needs, bool took_away) {
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    return CrossAskReaders(cross, loc, scope, own_triple, covered, needs, took_away);
}

int AskArgEntryReaders(Impl *self, PyObject *loc, PyObject *scope, PyObject *entry,
                       PyObject *own_triple, PyObject *covered, PyObject *needs, bool took_away) {
    PyRtRef read(sd::ArgEntryRead(scope, entry));
    return read ? AskScopeReaders(self, loc, read.get(), own_triple, covered, needs, took_away)
                : -1;
}

int AskEntriesReachedReaders(Impl *self, PyObject *loc, PyObject *scope, PyObject *own_triple,
                             PyObject *covered, PyObject *needs, bool took_away) {
    PyRtRef read(sd::ReturnRead(scope));
    if (!read || AskScopeReaders(self, loc, read.get(), own_triple, covered, needs, took_away) < 0)
        return -1;
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    return CrossAskNestedReaders(cross, loc, scope, own_triple, covered, needs, took_away);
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

// Hands rows a scan of `loc` noted to the cross data's `note`.
static int NoteRows(Impl *self, PyObject *loc, PyObject *scan_name, PyObject *rows,
                    int (*note)(_CCrossFileData *, PyObject *, PyObject *, PyObject *)) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return -1;
    if (!PyUnicode_Check(scan_name)) return PyRt_RaiseExpected("unicode", scan_name);
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    return note(cross, loc, scan_name, rows);
}

int NoteScanMisses(Impl *self, PyObject *loc, PyObject *scan_name, PyObject *names_missed) {
    return NoteRows(self, loc, scan_name, names_missed, CrossNoteScanMisses);
}

int NoteReturnReads(Impl *self, PyObject *loc, PyObject *scan_name, PyObject *returns_read) {
    return NoteRows(self, loc, scan_name, returns_read, CrossNoteReturnReads);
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

static int CI_NoteReturnReads(CInfoCache *base, PyObject *loc, PyObject *, PyObject *scan_name,
                              PyObject *returns_read, int) {
    return NoteReturnReads(reinterpret_cast<Impl *>(base), loc, scan_name, returns_read);
}

void FillScanReadsSlots(CInfoCacheImpl_Table *t) {
    t->base.ScanStarted = CI_ScanStarted;
    t->base.NoteScanReads = CI_NoteScanReads;
    t->base.NoteScanMisses = CI_NoteScanMisses;
    t->base.NoteReturnReads = CI_NoteReturnReads;
}

}  // namespace duvadera::scoperecord::impl
