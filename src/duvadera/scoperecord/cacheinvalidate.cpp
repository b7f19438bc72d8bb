// The record cache's invalidation: needs-scan marks of dependent scans,
// secondary files, and the handlers of outside changes (edits, save points,
// files and the database changed from outside, import resolution).
#include "duvadera/scoperecord/cacheimpl.h"

namespace duvadera::scoperecord::impl {

// ---------------------------------------------------------------------------
// Handlers

static int CI_CB_ImportResolutionChanged(Impl *self) {
    // The two maps must be emptied together. CI_GetSecondaryFiles fills the reverse map only when
    // the forward one has no answer, so a forward entry left behind would stop its reverse entries
    // from being rebuilt.
    PyRtRef fwd(Py_NewRef(self->__fSecondaryFiles));
    PyRtRef rev(Py_NewRef(self->_fReverseSecondaryFiles));
    if (CallNoResult(PyObject_CallMethodNoArgs(fwd.get(), PYRT_NAME("clear"))) < 0) return -1;
    return CallNoResult(PyObject_CallMethodNoArgs(rev.get(), PYRT_NAME("clear")));
}

// ---------------------------------------------------------------------------
// Needs-scan marks and the handlers of outside changes

PyObject *ScanTriple(PyObject *key) {
    // A real key gives up its fields directly; any other object works too, as long as it has the
    // three attributes. Either way the caller owns a new tuple, or gets null with an exception
    // set.
    if (IsKey(key)) {
        CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(key);
        return PyTuple_Pack(3, k->scanned_loc, k->scanned_scope, k->scan_name);
    }
    // Each step runs only if the one before it succeeded, so the first exception is the one the
    // caller sees.
    PyRtRef loc(PyObject_GetAttr(key, PYRT_NAME("scanned_loc")));
    PyRtRef scope(loc ? PyObject_GetAttr(key, PYRT_NAME("scanned_scope")) : nullptr);
    PyRtRef scan(scope ? PyObject_GetAttr(key, PYRT_NAME("scan_name")) : nullptr);
    return scan ? PyTuple_Pack(3, loc.get(), scope.get(), scan.get()) : nullptr;
}

// Many marked records can come from one scan, and the set folds them: keys for (A, f) and for (B,
// g), both made by scan s of scope h in file C, leave the single triple (C, h, s).
PyObject *NeedsScanTriples(Impl *self, PyObject *loc) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return nullptr;
    // The cross-file object is held as well as the cache, since the calls below may run Python
    // code that replaces the field it was read from.
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef keys(XV(cross)->GetScannedLocNeedsScanInfoKeys(cross, loc, Py_None, Py_None));
    PyRtRef list(keys ? PySequence_List(keys.get()) : nullptr);
    PyRtRef triples(list ? PySet_New(nullptr) : nullptr);
    if (!triples) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); i++) {
        PyRtRef t(ScanTriple(PyList_GET_ITEM(list.get(), i)));
        if (!t || PySet_Add(triples.get(), t.get()) < 0) return nullptr;
    }
    // Stale scans go into the same set, so a scan that is both marked and stale still appears
    // once.
    if (CrossAddStaleTriples(cross, loc, triples.get()) < 0) return nullptr;
    return triples.release();
}

int ClearNeedsScanMarks(Impl *self) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    // The removal below gets a copy, not the set that holds the marks, so it does not walk a set
    // that it is shrinking. Stale scans are ended before the test for emptiness, because there may
    // be some even when no record is marked.
    PyRtRef marked(PySet_New(cross->_fAllNeedsScanInfoKeys));
    if (!marked || CrossEndStaleScans(cross) < 0) return -1;
    if (PySet_GET_SIZE(marked.get()) == 0) return 0;
    return XV(cross)->RemoveNeedsScanInfoKeySet(cross, marked.get());
}

// Marks `dep_keys` and adds their scan triples to `needs_scan` in place, which is how a caller
// that passes emit = 0 learns what was asked. With null or None a fresh set is used, which then
// reaches nobody but the receivers of the signal.
static int CI_AddDepKeysToNeedsScan(Impl *self, PyObject *dep_keys, PyObject *needs_scan,
                                    PyObject *priority, int emit) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef needs(needs_scan && needs_scan != Py_None ? Py_NewRef(needs_scan) : PySet_New(nullptr));
    _CCrossFileData *cross = CrossOf(self);
    if (!needs || !cross) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    // The marks are set before the signal goes out, so a receiver that looks them up finds them
    // there.
    if (XV(cross)->AddNeedsScanInfoKeySet(cross, dep_keys) < 0) return -1;
    PyRtRef keys(PySequence_List(dep_keys));
    if (!keys) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); i++) {
        PyRtRef t(ScanTriple(PyList_GET_ITEM(keys.get(), i)));
        // The triple has to be passed as one argument: PyObject_CallMethod with the format "O"
        // would unpack a tuple into three arguments.
        if (!t ||
            CallNoResult(PyObject_CallMethodOneArg(needs.get(), PYRT_NAME("add"), t.get())) < 0)
            return -1;
    }
    if (!emit) return 0;
    PyRtRef args(PyTuple_Pack(3, Obj(self), needs.get(), priority ? priority : Py_None));
    return args ? EmitSignal(Obj(self), "needs-scan-added", args.get()) : -1;
}

// Returns 0 when the scan that made the record is not in `needs_scan`, and fails with an assertion
// when it is: a scan must not ask for itself.
static int OwnTripleAbsent(CScopeRecord *info, PyObject *needs_scan) {
    PyRtRef k(Py_NewRef(info->key));
    PyRtRef t(ScanTriple(k.get()));
    int in = t ? PySequence_Contains(needs_scan, t.get()) : -1;
    if (in < 0) return -1;
    if (in) return PyRt_RaiseAssertion(nullptr);
    return 0;
}

// Narrows `dep_keys` in place, dropping the keys that this record's own scan accounts for, then
// marks what is left and adds its triples to `needs_scan`. It emits nothing itself. Whenever the
// set runs empty it returns 0 with no mark made.
static int CI_MaybeInvalidateDependantScans(Impl *self, CScopeRecord *info, PyObject *dep_keys,
                                            PyObject *needs_scan) {
    if (!info || reinterpret_cast<PyObject *>(info) == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
        return -1;
    }
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(info)));
    PyRtRef key(Py_NewRef(info->key));
    if (!IsKey(key.get())) return PyRt_RaiseCannotConvert(key.get(), &CScopeRecordKey_TypeObj);
    CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(key.get());
    bool checks = PyRt_AssertionsEnabled();
    // Only OwnTripleAbsent sets an exception of its own. A scan name of None does not, hence the
    // assertion raised here when none is pending.
    if (checks && (k->scan_name == Py_None || OwnTripleAbsent(info, needs_scan) < 0)) {
        if (!PyErr_Occurred()) PyRt_RaiseAssertion(nullptr);
        return -1;
    }
    auto discard = [&](PyObject *k2) -> int {
        return CallNoResult(PyObject_CallMethod(dep_keys, "discard", "O", k2));
    };
    // Gives 1 for empty, 0 for not empty and -1 for a failure, so callers test for nonzero first
    // and then for the sign.
    auto empty = [&]() -> int {
        Py_ssize_t n = PyObject_Length(dep_keys);
        return n < 0 ? -1 : n == 0;
    };
    // Drops the keys for the same location, scope and scan name that were scanned in a scope this
    // record has seen. For a record of (A, f) by scan s that saw (B, g), the key for (A, f) by s,
    // scanned in (B, g), goes. A pair with no such key does no harm, as discard ignores what is
    // absent.
    if (info->scope_seen_dict && info->scope_seen_dict != Py_None) {
        PyRtRef seen(PySequence_List(info->scope_seen_dict));
        if (!seen) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seen.get()); i++) {
            PyObject *pair = PyList_GET_ITEM(seen.get(), i);
            PyRtRef sloc(PySequence_GetItem(pair, 0));
            PyRtRef sscope(sloc ? PySequence_GetItem(pair, 1) : nullptr);
            PyRtRef other(
                sscope ? NewKey(info->loc, info->for_scope, k->scan_name, sloc.get(), sscope.get())
                       : nullptr);
            if (!other || discard(other.get()) < 0) return -1;
            int e = empty();
            if (e) return e < 0 ? -1 : 0;
        }
    }
    if (discard(key.get()) < 0) return -1;
    int e = empty();
    if (e) return e < 0 ? -1 : 0;
    // The loop discards from `dep_keys`, so it has to walk a copy.
    PyRtRef snapshot(PySequence_List(dep_keys));
    if (!snapshot) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); i++) {
        PyObject *d = PyList_GET_ITEM(snapshot.get(), i);
        PyRtRef t(ScanTriple(d));
        // Drops other records made by the same scan. If scan s of (B, g) made this record, a key
        // for (A, h) by s scanned in (B, g) has the equal triple and goes, while one scanned in
        // (B, k) stays. This is what lets the assertion at the end hold.
        PyRtRef own_triple(t ? PyTuple_Pack(3, info->scanned_loc, info->scanned_scope, k->scan_name)
                             : nullptr);
        int same = own_triple ? PyObject_RichCompareBool(t.get(), own_triple.get(), Py_EQ) : -1;
        if (same < 0 || (same && discard(d) < 0)) return -1;
    }
    e = empty();
    if (e) return e < 0 ? -1 : 0;
    if (IV(self)->_AddDepKeysToNeedsScan(self, dep_keys, needs_scan, Py_None, 0) < 0) return -1;
    return checks ? OwnTripleAbsent(info, needs_scan) : 0;
}

// Groups keys by the scope they describe, not the scope that was scanned: keys for (A, f), (A, g)
// and (B, f) give {A: {f, g}, B: {f}}. Null or None adds nothing, and repeated calls add to the
// same dict.
static int AddKeysToChanged(PyObject *changed, PyObject *keys) {
    if (!keys || keys == Py_None) return 0;
    PyRtRef list(PySequence_List(keys));
    if (!list) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); i++) {
        PyObject *k = PyList_GET_ITEM(list.get(), i);
        PyRtRef loc(PyObject_GetAttr(k, PYRT_NAME("for_loc")));
        PyRtRef scope(loc ? PyObject_GetAttr(k, PYRT_NAME("for_scope")) : nullptr);
        if (!scope) return -1;
        PyObject *set = PyDict_GetItemWithError(changed, loc.get());
        PyRtRef held(Py_XNewRef(set));
        // A null lookup means either a missing key or a failed one, and only the pending exception
        // tells them apart. A new set is stored before it is filled, so `held` and the dict share
        // one object.
        if (!held) {
            if (PyErr_Occurred()) return -1;
            held.reset(PySet_New(nullptr));
            if (!held || PyDict_SetItem(changed, loc.get(), held.get()) < 0) return -1;
        }
        if (PySet_Add(held.get(), scope.get()) < 0) return -1;
    }
    return 0;
}

// A mark added and a mark removed count alike: both drop what is merged for the scopes of those
// records. The set `invalidated` is only there because the call needs one to fill; its contents
// are not used here.
static int CI_CB_NeedsScanKeysUpdated(Impl *self, PyObject *, PyObject *added, PyObject *removed) {
    PyRtRef changed(PyDict_New());
    if (!changed || AddKeysToChanged(changed.get(), added) < 0 ||
        AddKeysToChanged(changed.get(), removed) < 0)
        return -1;
    PyRtRef merged(Py_NewRef(self->_fMergedInfoCache));
    if (!PyObject_TypeCheck(merged.get(), &CScopeDependantCache_TypeObj))
        return PyRt_RaiseCannotConvert(merged.get(), &CScopeDependantCache_TypeObj);
    CScopeDependantCache *m = reinterpret_cast<CScopeDependantCache *>(merged.get());
    PyRtRef invalidated(PySet_New(nullptr));
    if (!invalidated) return -1;
    return m->vtab->InvalidateScopesInChangedDict(m, changed.get(), invalidated.get());
}

// Drops the records of each changed file that is held in memory and reports them in one signal
// after the loop. Files without an entry are passed over, as there is nothing in memory to drop.
static int CI_CB_ExternalDatabaseChanged(Impl *self, PyObject *, PyObject *changed_loc_set) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef changed(PyDict_New());
    PyRtRef it(changed ? PyObject_GetIter(changed_loc_set) : nullptr);
    if (!it) return -1;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef loc_ref(loc);
        PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
        PyObject *found = PyDict_GetItemWithError(per_file.get(), loc);
        if (!found) {
            if (PyErr_Occurred()) return -1;
            continue;
        }
        PyRtRef entry(Py_NewRef(found));
        if (!PyObject_TypeCheck(found, &_CPerFileEntry_TypeObj))
            return PyRt_RaiseCannotConvert(found, &_CPerFileEntry_TypeObj);
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(found);
        // An entry whose time is not a valid on-disk one keeps its records and stays out of the
        // signal.
        if (!ValidOnDiskMtime(e->disk_mtime, true)) continue;
        e->fDatabaseChanged = 1;
        if (EV(e)->ClearAllInfo(e) < 0) return -1;
        // The old records are not compared with the new ones, so all scopes of the file are
        // reported as modified.
        PyRtRef all(WildcardScopeSet());
        if (!all || PyDict_SetItem(changed.get(), e->loc, all.get()) < 0) return -1;
    }
    // PyIter_Next returns null both at the end and on failure; without this test a failed
    // iteration would pass for a complete one.
    if (PyErr_Occurred()) return -1;
    if (PyDict_GET_SIZE(changed.get()) == 0) return 0;
    return IV(self)->_EmitScopesModified(self, changed.get(), Py_None);
}

// Handles a change of scopes in an analysis: marks the records that were scanned from the changed
// scopes and asks for those scans again. A file without an entry is ignored.
static int CI_CB_ScopesChanged(Impl *self, PyObject *ana, PyObject *scopes) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef loc(PyObject_GetAttr(ana, PYRT_NAME("fLocation")));
    if (!loc) return -1;
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    PyObject *found = PyDict_GetItemWithError(per_file.get(), loc.get());
    if (!found) return PyErr_Occurred() ? -1 : 0;
    PyRtRef entry(Py_NewRef(found));
    if (!PyObject_TypeCheck(found, &_CPerFileEntry_TypeObj))
        return PyRt_RaiseCannotConvert(found, &_CPerFileEntry_TypeObj);
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(found);
    PyRtRef logical(PyObject_GetAttr(ana, PYRT_NAME("fLogicalCache")));
    PyRtRef matched(logical ? PyObject_GetAttr(logical.get(), PYRT_NAME("fMatchedDiskMTime"))
                            : nullptr);
    PyRtRef mine(matched ? PyFloat_FromDouble(e->disk_mtime) : nullptr);
    int same = mine ? PyObject_RichCompareBool(matched.get(), mine.get(), Py_EQ) : -1;
    if (same < 0) return -1;
    // Equal times mean that the analysis matches the file the entry stands for, say 100.0 on both
    // sides, and nothing needs scanning. Two in-memory markers prove nothing, since different
    // edited states share that one value, so the work goes on.
    if (same && e->disk_mtime != kFileModifiedInMemoryMtime) return 0;
    PyRtRef empty(PyUnicode_New(0, 0));
    if (!empty || EV(e)->SetScansDone(e, empty.get()) < 0) return -1;
    // The location goes into `whole` only if "*" is among the scopes: {"*"} gives {loc}, while a
    // set of named scopes leaves it empty.
    PyRtRef whole(PySet_New(nullptr));
    PyRtRef star(whole ? PyUnicode_FromString("*") : nullptr);
    int has_star = star ? PySequence_Contains(scopes, star.get()) : -1;
    if (has_star < 0 || (has_star && PySet_Add(whole.get(), loc.get()) < 0)) return -1;
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef keys(XV(cross)->GetScannedLocInfoKeys(cross, loc.get(), scopes, Py_None));
    // The marks come before the signal, and with assertions on they are checked to have all
    // arrived.
    if (!keys || XV(cross)->AddNeedsScanInfoKeySet(cross, keys.get()) < 0) return -1;
    if (PyRt_AssertionsEnabled()) {
        PyRtRef marked(Py_NewRef(cross->_fAllNeedsScanInfoKeys));
        PyRtRef sub(marked ? PyObject_CallMethod(keys.get(), "issubset", "O", marked.get())
                           : nullptr);
        int ok = sub ? PyObject_IsTrue(sub.get()) : -1;
        if (ok < 0) return -1;
        if (!ok) return PyRt_RaiseAssertion(nullptr);
    }
    PyRtRef keyset(PySet_New(keys.get()));
    // The priority passed on differs by cause: 1 here, 2 for files changed from outside, and None
    // at a save point.
    PyRtRef prio(keyset ? PyLong_FromLong(1) : nullptr);
    if (!prio) return -1;
    return IV(self)->_EmitNeedsScanAdded(self, keyset.get(), whole.get(), prio.get());
}

// Brings the entry's time in line with the document: its last known modification time if it is
// unmodified, otherwise the in-memory marker. Scans are asked for only if that change affects any
// keys.
static int CI_CB_SavableSavePoint(Impl *self, PyObject *savable, PyObject *not_modified) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef loc(PyObject_GetAttr(savable, PYRT_NAME("fLocation")));
    if (!loc) return -1;
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc.get(), 0)));
    if (!entry) return -1;
    if (entry.get() == Py_None) return 0;
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
    PyRtRef read(PyObject_CallMethodNoArgs(savable, PYRT_NAME("_GetInitialReadCompleted")));
    int done = read ? PyObject_IsTrue(read.get()) : -1;
    // Covers two cases: a document not yet fully read returns 0 and leaves the entry alone, and a
    // failure returns -1.
    if (done <= 0) return done;
    int saved = PyObject_IsTrue(not_modified);
    if (saved < 0) return -1;
    double t = kFileModifiedInMemoryMtime;
    if (saved) {
        PyRtRef when(PyObject_CallMethodNoArgs(savable, PYRT_NAME("_GetLastKnownModTime")));
        if (!when || TimeAsDouble(when.get(), &t) < 0) return -1;
    }
    // Further save points in the same state stop here. An edited document whose entry already has
    // the marker compares equal, while one saved at 100.0 after edits does not and goes on.
    if (e->disk_mtime == t) return 0;
    // Records still unread in the database are loaded while the entry has its on-disk time, before
    // UpdateDiskMtime replaces that with the marker.
    if (t == kFileModifiedInMemoryMtime) {
        _CSerializedRecordStore *store = StoreOf(self);
        if (!store) return -1;
        PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
        if (SV(store)->ReadUnreadRecordsFromDb(store, loc.get()) < 0) return -1;
    }
    PyRtRef keys(PySet_New(nullptr));
    if (!keys || EV(e)->UpdateDiskMtime(e, keys.get(), t) < 0) return -1;
    if (PySet_GET_SIZE(keys.get()) == 0) return 0;
    PyRtRef none(PySet_New(nullptr));
    return none ? IV(self)->_EmitNeedsScanAdded(self, keys.get(), none.get(), Py_None) : -1;
}

// Works in two passes: first it collects the changed files that have an entry, then it updates
// their times while gathering the affected keys in one set. One signal then covers them all.
static int CI_CB_ExternalChanges(Impl *self, PyObject *, PyObject *locs_changed) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef concerned(PySet_New(nullptr));
    PyRtRef it(concerned ? PyObject_GetIter(locs_changed) : nullptr);
    if (!it) return -1;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef loc_ref(loc);
        PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
        int has = PyDict_Contains(per_file.get(), loc);
        if (has < 0 || (has && PySet_Add(concerned.get(), loc) < 0)) return -1;
    }
    if (PyErr_Occurred()) return -1;
    if (PySet_GET_SIZE(concerned.get()) == 0) return 0;
    PyRtRef keys(PySet_New(nullptr));
    PyRtRef locs(keys ? PySequence_List(concerned.get()) : nullptr);
    if (!locs) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); i++) {
        PyObject *loc = PyList_GET_ITEM(locs.get(), i);
        PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
        PyObject *found = PyDict_GetItemWithError(per_file.get(), loc);
        // The entry is looked up again because updating an earlier file may have removed it since
        // the first pass.
        if (!found) {
            if (PyErr_Occurred()) return -1;
            continue;
        }
        PyRtRef entry(Py_NewRef(found));
        if (!PyObject_TypeCheck(found, &_CPerFileEntry_TypeObj))
            return PyRt_RaiseCannotConvert(found, &_CPerFileEntry_TypeObj);
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(found);
        // A file edited in memory keeps its marker whatever happens on disk, but it stays in
        // `concerned` and so is still named in the signal.
        if (e->disk_mtime == kFileModifiedInMemoryMtime) continue;
        PyRtRef info(PyObject_GetItem(locs_changed, loc));
        PyRtRef when(info ? PySequence_GetItem(info.get(), 1) : nullptr);
        double t;
        if (!when || TimeAsDouble(when.get(), &t) < 0) return -1;
        // Negative times count as 0.0, and 0.0 forces an update even if the entry has 0.0 already.
        // Otherwise only a different time does: with an entry at 100.0, 100.0 is skipped and 120.0
        // updates.
        if (t < 0) t = 0.0;
        if ((t == 0.0 || t != e->disk_mtime) && EV(e)->UpdateDiskMtime(e, keys.get(), t) < 0)
            return -1;
    }
    // Unlike at a save point, an empty key set does not suppress the signal, as `concerned` is
    // known to have members.
    PyRtRef prio(PyLong_FromLong(2));
    return prio ? IV(self)->_EmitNeedsScanAdded(self, keys.get(), concerned.get(), prio.get()) : -1;
}

// ---------------------------------------------------------------------------
// Secondary files and change signals

static PyObject *CI_GetSecondaryFiles(Impl *self, PyObject *primary_loc) {
    PyRtRef fwd(Py_NewRef(self->__fSecondaryFiles));
    if (!PyDict_Check(fwd.get())) {
        PyRt_RaiseExpected("dict", fwd.get());
        return nullptr;
    }
    // The analysis factory is asked only the first time; later calls return the stored tuple until
    // CI_CB_ImportResolutionChanged clears the maps.
    PyObject *known = PyDict_GetItemWithError(fwd.get(), primary_loc);
    if (known) return Py_NewRef(known);
    if (PyErr_Occurred()) return nullptr;
    PyObject *singleton = ModuleGlobal(PYRT_NAME("singleton"));
    if (!singleton) return nullptr;
    PyRtRef registry(PyObject_CallMethod(singleton, "GetSingletons", nullptr));
    PyRtRef ana_mgr(registry ? PyObject_GetAttrString(registry.get(), "fAnalysisMgr") : nullptr);
    PyRtRef factory(ana_mgr ? PyObject_GetAttrString(ana_mgr.get(), "fAnalysisFactory") : nullptr);
    PyRtRef answer(
        factory ? PyObject_CallMethod(factory.get(), "GetSecondaryLocations", "O", primary_loc)
                : nullptr);
    // Callers share the cached object, and a tuple keeps them from altering it.
    PyRtRef locs(answer ? PySequence_Tuple(answer.get()) : nullptr);
    if (!locs || PyDict_SetItem(fwd.get(), primary_loc, locs.get()) < 0) return nullptr;
    // Records the way back: if P has the secondary files S and T, then P is added to the sets of
    // both. The subscript must yield a set even for a location not seen before, which a plain dict
    // would answer with KeyError.
    PyRtRef rev(Py_NewRef(self->_fReverseSecondaryFiles));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(locs.get()); i++) {
        PyRtRef primaries(PyObject_GetItem(rev.get(), PyTuple_GET_ITEM(locs.get(), i)));
        if (!primaries ||
            CallNoResult(PyObject_CallMethod(primaries.get(), "add", "O", primary_loc)) < 0)
            return nullptr;
    }
    return locs.release();
}

// Makes a change in a secondary file count for its primary files too, by extending `changed` in
// place. With P as primary of S, {S: {f}} becomes {S: {f}, P: {f}}, and a P already there with {g}
// ends up with both scopes.
static int CI_AddPrimaryFileToChangedDict(Impl *self, PyObject *changed) {
    if (!PyDict_Check(changed)) return PyRt_RaiseExpected("dict", changed);
    PyRtRef rev(Py_NewRef(self->_fReverseSecondaryFiles));
    if (!PyDict_Check(rev.get())) return PyRt_RaiseExpected("dict", rev.get());
    // The loop inserts into `changed`, so it walks a list taken beforehand. A primary newly added
    // by the loop is therefore not looked up in turn.
    PyRtRef items(PyDict_Items(changed));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); i++) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        PyObject *loc = PyTuple_GET_ITEM(item, 0), *scopes = PyTuple_GET_ITEM(item, 1);
        // A plain lookup: the reverse map must not grow here.
        PyObject *found = PyDict_GetItemWithError(rev.get(), loc);
        if (!found) {
            if (PyErr_Occurred()) return -1;
            continue;
        }
        PyRtRef primaries(PySequence_List(found));
        if (!primaries) return -1;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(primaries.get()); j++) {
            PyObject *primary = PyList_GET_ITEM(primaries.get(), j);
            PyObject *have = PyDict_GetItemWithError(changed, primary);
            if (!have) {
                if (PyErr_Occurred()) return -1;
                // The primary gets a set of its own; sharing the secondary's would let a later
                // update of one change the other.
                PyRtRef copy(PySet_New(scopes));
                if (!copy || PyDict_SetItem(changed, primary, copy.get()) < 0) return -1;
                continue;
            }
            PyRtRef target(Py_NewRef(have));
            if (CallNoResult(PyObject_CallMethod(target.get(), "update", "O", scopes)) < 0)
                return -1;
        }
    }
    return 0;
}

// The handlers above are static, so other files reach them only through these slots. Slots not
// named here are left as they are.
void FillCacheInvalidateSlots(CInfoCacheImpl_Table *t) {
    t->__CB_ImportResolutionChanged = CI_CB_ImportResolutionChanged;
    t->__CB_ScopesChanged = CI_CB_ScopesChanged;
    t->__CB_SavableSavePoint = CI_CB_SavableSavePoint;
    t->__CB_ExternalChanges = CI_CB_ExternalChanges;
    t->__CB_NeedsScanKeysUpdated = CI_CB_NeedsScanKeysUpdated;
    t->_GetSecondaryFiles = CI_GetSecondaryFiles;
    t->_AddPrimaryFileToChangedDict = CI_AddPrimaryFileToChangedDict;
    t->_AddDepKeysToNeedsScan = CI_AddDepKeysToNeedsScan;
    t->_MaybeInvalidateDependantScans = CI_MaybeInvalidateDependantScans;
    t->_CB_ExternalDatabaseChanged = CI_CB_ExternalDatabaseChanged;
}

}  // namespace duvadera::scoperecord::impl
