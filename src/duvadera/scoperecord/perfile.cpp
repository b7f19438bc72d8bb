// _CPerFileEntry's operations: storing a file's records live and serialized,
// the file's scope names and where they are held, the check of the file times
// a record was computed from, and the move to a new file time.
//
// A record rebuilt from its serialized form takes the serialized record's
// scopes seen, so that a change of a scope it was computed from still marks
// it for a rescan.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Keeps the scope records of one file in step with that file's time. Live records sit in the
// cross-file data and serialized ones in the store, while the entry holds the file time, the
// database scope names and the scans-done text. Storing a record updates the live side first and
// then the store. A change of file time either turns the stored records into live ones or marks
// what depends on the file for a rescan and clears it. The operations call one another through the
// table EV returns. Their int results use -1 for failure, except the cache status, which uses -2.
static const _CPerFileEntry_Table *EV(_CPerFileEntry *self) {
    return self->vtab;
}

// Returns a borrowed pointer, or null with AttributeError set when the field is null, None or of
// another class. Callers chain on the null instead of testing each step.
static _CCrossFileData *Cross(_CPerFileEntry *self) {
    if (self->_fCrossFileData &&
        PyObject_TypeCheck(self->_fCrossFileData, &_CCrossFileData_TypeObj))
        return reinterpret_cast<_CCrossFileData *>(self->_fCrossFileData);
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'AddInfoKey'");
    return nullptr;
}
// The table pointer is declared in the base part of the object with the base's type. The cast
// relies on c being a real _CCrossFileData, which Cross checks.
static const _CCrossFileData_Table *CV(_CCrossFileData *c) {
    return reinterpret_cast<const _CCrossFileData_Table *>(c->base.vtab);
}
static _CSerializedRecordStore *Store(_CPerFileEntry *self) {
    if (self->_fSerializedStore &&
        PyObject_TypeCheck(self->_fSerializedStore, &_CSerializedRecordStore_TypeObj))
        return reinterpret_cast<_CSerializedRecordStore *>(self->_fSerializedStore);
    PyErr_SetString(PyExc_AttributeError,
                    "'NoneType' object has no attribute 'StoreSerializedRecord'");
    return nullptr;
}
static const _CSerializedRecordStore_Table *SV(_CSerializedRecordStore *s) {
    return reinterpret_cast<const _CSerializedRecordStore_Table *>(s->base.vtab);
}
// Returns a new reference. The attribute is read by name each time, so the cache may be any Python
// object that has it.
static PyObject *CacheAttr(_CPerFileEntry *self, PyObject *name) {
    if (!self->fInfoCache || self->fInfoCache == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%U'", name);
        return nullptr;
    }
    return PyObject_GetAttr(self->fInfoCache, name);
}

// Both the store and the cross-file data are fetched before anything is removed, so a missing one
// fails the call with neither side touched. The live keys are collected first and then removed as
// one set.
static int E_ClearAllInfo(_CPerFileEntry *self) {
    _CSerializedRecordStore *store = Store(self);
    _CCrossFileData *cross = store ? Cross(self) : nullptr;
    if (!cross || SV(store)->RemoveRecordsForLoc(store, self->loc) < 0) return -1;
    PyRtRef keys(CV(cross)->GetInfoKeysByForLoc(cross, self->loc, Py_None, Py_None));
    return keys ? CV(cross)->RemoveInfoKeySet(cross, keys.get()) : -1;
}

// Returns a new reference, or None when the file has no entry and create is 0. The pointer
// comparison is only a shortcut: an equal but distinct loc goes on to the dictionary. A known
// entry is found there without a Python call, and _GetPerFile is called only when one has to be
// made.
static PyObject *E_GetOtherPerFile(_CPerFileEntry *self, PyObject *loc, int create) {
    if (loc == self->loc) return Py_NewRef(reinterpret_cast<PyObject *>(self));
    PyRtRef entries(CacheAttr(self, PYRT_NAME("_fPerFileDict")));
    if (!entries) return nullptr;
    PyObject *found =
        PyDict_Check(entries.get()) ? PyDict_GetItemWithError(entries.get(), loc) : nullptr;
    // Null means either absent or a failed lookup, such as a loc that cannot be hashed, and only
    // the pending exception tells them apart.
    if (!found && PyErr_Occurred()) return nullptr;
    if (found) return Py_NewRef(found);
    if (!create) Py_RETURN_NONE;
    return PyObject_CallMethod(self->fInfoCache, "_GetPerFile", "OO", loc, Py_True);
}

// When the scopes changed, the scans that depend on them are marked for a rescan before the
// scopes' own keys are removed. The dependents are thus looked up while those keys are still in
// place.
static int E_DiscardInfoForScannedScopes(_CPerFileEntry *self, PyObject *scope_names,
                                         int scopes_changed) {
    _CCrossFileData *cross = Cross(self);
    PyRtRef names(cross ? PySet_New(scope_names) : nullptr);
    if (!names) return -1;
    if (scopes_changed) {
        PyRtRef deps(CV(cross)->GetDependentScanKeys(cross, self->loc, names.get()));
        if (!deps || CV(cross)->AddNeedsScanInfoKeySet(cross, deps.get()) < 0) return -1;
    }
    PyRtRef keys(CV(cross)->GetScannedLocInfoKeys(cross, self->loc, names.get(), Py_None));
    return keys ? CV(cross)->RemoveInfoKeySet(cross, keys.get()) : -1;
}

// Stores a scan result live, serialized or both. It goes live when its scope already has a live
// group or when it is transient, and it is serialized unless it is transient. The result is the
// live side's comparison with the previous record if there was one to make, otherwise the store's
// answer.
static int E_StoreScopeRecord(_CPerFileEntry *self, CScopeRecord *info) {
    _CCrossFileData *cross = Cross(self);
    _CSerializedRecordStore *store = cross ? Store(self) : nullptr;
    if (!store) return -1;
    PyObject *rec = reinterpret_cast<PyObject *>(info);
    // Keeps the record, and with it the key read from it, alive across the Python calls below.
    PyRtRef hold(Py_NewRef(rec));
    CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(info->key);
    if (!IsKey(info->key)) return PyRt_RaiseCannotConvert(info->key, &CScopeRecordKey_TypeObj);
    PyRtRef group(CV(cross)->GetInfoDictForScope(cross, k->for_loc, k->for_scope));
    PyRtRef transient_r(group ? PyObject_CallMethod(rec, "IsTransient", nullptr) : nullptr);
    if (!transient_r) return -1;
    int transient = PyObject_IsTrue(transient_r.get());
    if (transient < 0) return -1;
    int live_result = -1;
    if (group.get() != Py_None || transient) {
        PyObject *key = info->key;
        // The key is registered and its rescan mark cleared before the record is put in.
        // UpdateExistingSourceInfo hands back the earlier record, which IsEquivalent then compares
        // with the new one.
        if (CV(cross)->AddInfoKey(cross, key) < 0 ||
            CV(cross)->RemoveNeedsScanInfoKey(cross, key) < 0)
            return -1;
        PyRtRef prev(CV(cross)->UpdateExistingSourceInfo(cross, key, rec));
        if (!prev) return -1;
        live_result = info->vtab->IsEquivalent(info, prev.get());
        // A transient record ends here and never reaches the serializer.
        if (live_result < 0 || transient) return live_result;
    }
    PyRtRef ser(CacheAttr(self, PYRT_NAME("fInfoSerializer")));
    PyRtRef srec(
        ser ? PyObject_CallMethodOneArg(ser.get(), PYRT_NAME("SerializedRecordForInfo"), rec)
            : nullptr);
    if (!srec) return -1;
    if (!PyObject_TypeCheck(srec.get(), &_CSerializedRecord_TypeObj))
        return PyRt_RaiseCannotConvert(srec.get(), &_CSerializedRecord_TypeObj);
    int stored =
        SV(store)->StoreSerializedRecord(store, reinterpret_cast<_CSerializedRecord *>(srec.get()));
    if (stored < 0) return -1;
    return live_result >= 0 ? live_result : stored;
}

// Returns 1 when every recorded time is current, 0 at the first that is not, -1 on error. With
// this file at 5.0, an entry for it recorded at 5.0 passes and one at 4.0 gives 0. An empty
// dictionary gives 1.
static int E_CheckScopesSeen(_CPerFileEntry *self, PyObject *seen, double self_mtime) {
    if (self_mtime == kFileMtimeNotSpecified) self_mtime = self->disk_mtime;
    if (!PyDict_Check(seen)) return PyRt_RaiseExpected("dict", seen);
    // Works on a list of the items, because the comparisons and entry lookups in the loop can run
    // Python code that changes the dictionary.
    PyRtRef items(PyDict_Items(seen));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *pair = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
        PyObject *value = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) < 1)
            return PyRt_RaiseExpected("tuple", pair);
        PyObject *loc = PyTuple_GET_ITEM(pair, 0);
        double t;
        if (TimeAsDouble(value, &t) < 0) return -1;
        int same = PyObject_RichCompareBool(loc, self->loc, Py_EQ);
        if (same < 0) return -1;
        // The file's own entries are compared with self_mtime rather than disk_mtime, which lets a
        // caller check against a time the entry no longer has.
        if (same) {
            if (t != self_mtime) return 0;
            continue;
        }
        // Asks for the entry to be created if needed, so a file not met before still has a
        // disk_mtime to compare.
        PyRtRef other(EV(self)->_GetOtherPerFile(self, loc, 1));
        if (!other) return -1;
        if (!PyObject_TypeCheck(other.get(), &_CPerFileEntry_TypeObj))
            return PyRt_RaiseCannotConvert(other.get(), &_CPerFileEntry_TypeObj);
        double theirs = reinterpret_cast<_CPerFileEntry *>(other.get())->disk_mtime;
        if (theirs != t) {
            PyRtRef log(CacheAttr(self, PYRT_NAME("fLog")));
            PyRtRef r(log ? PyObject_CallFunction(log.get(), "sOdd",
                                                  "mtimes mismatch for %r: %r != %r", loc, t,
                                                  theirs)
                          : nullptr);
            // A mismatch is an ordinary 0, but a failure to log it is an error.
            return r ? 0 : -1;
        }
    }
    return 1;
}

// The record is rebuilt with the entry's current file time, not the serialized record's own.
// Returns None when the data cannot be read, after reporting it to the store, and null with an
// exception when the reading or the report fails.
static PyObject *E_CreateInfoFromSerializedRecord(_CPerFileEntry *self, _CSerializedRecord *rec) {
    PyRtRef ser(CacheAttr(self, PYRT_NAME("fInfoSerializer")));
    if (!ser) return nullptr;
    if (!PyObject_TypeCheck(ser.get(), &CScopeRecordSerializer_TypeObj)) {
        PyRt_RaiseCannotConvert(ser.get(), &CScopeRecordSerializer_TypeObj);
        return nullptr;
    }
    CScopeRecordSerializer *s = reinterpret_cast<CScopeRecordSerializer *>(ser.get());
    PyRtRef mtime(PyFloat_FromDouble(self->disk_mtime));
    // PyBool_FromLong cannot fail, so only mtime is tested.
    PyRtRef inc(PyBool_FromLong(rec->incomplete));
    if (!mtime) return nullptr;
    PyObject *info =
        s->vtab->ReadScopeRecord(s, rec->key, mtime.get(), inc.get(), rec->serialized_data);
    // The store, which makes every call of the database, tells it.
    if (info == Py_None) {
        _CSerializedRecordStore *store = Store(self);
        if (!store || Store_ReportUnreadable(store, self->loc, rec->key) < 0) Py_CLEAR(info);
    }
    return info;
}

// Joins the scopes of the serialized records with those of the live ones. A scope held in both
// forms appears once, and a file with no live records contributes only the store's names.
static PyObject *E_GetScopeNamesInMemory(_CPerFileEntry *self) {
    _CSerializedRecordStore *store = Store(self);
    _CCrossFileData *cross = store ? Cross(self) : nullptr;
    PyRtRef names(cross ? SV(store)->GetScopesForLoc(store, self->loc, 1) : nullptr);
    PyRtRef live(names ? CV(cross)->GetForLocDict(cross, self->loc) : nullptr);
    if (!live) return nullptr;
    if (live.get() != Py_None && _PySet_Update(names.get(), live.get()) < 0) return nullptr;
    return names.release();
}

// Gives the result the same mutability as the set it was derived from, as the set operations above
// work on plain sets.
static PyObject *SameKind(PyObject *like, PyObject *set) {
    return PyFrozenSet_Check(like) ? PyFrozenSet_New(set) : PySet_New(set);
}

// With database names {a, b, c} and b in memory the result is {a, c}. A file modified in memory
// gives an empty tuple instead, without looking at the database names.
static PyObject *E_GetScopeNamesNotInMemory(_CPerFileEntry *self) {
    if (self->disk_mtime == kFileModifiedInMemoryMtime) return PyTuple_New(0);
    PyRtRef mem(EV(self)->GetScopeNamesInMemory(self));
    PyRtRef db(mem ? PySet_New(self->all_db_scope_names) : nullptr);
    PyRtRef left(db ? PyNumber_Subtract(db.get(), mem.get()) : nullptr);
    return left ? SameKind(self->all_db_scope_names, left.get()) : nullptr;
}

// The places are tried from live to database, so a scope held in several reports the highest: one
// both live and serialized gives 2. Since -1 is a proper answer here, meaning nowhere, errors are
// -2.
static int E_GetScopeCacheStatus(_CPerFileEntry *self, PyObject *scope) {
    _CCrossFileData *cross = Cross(self);
    _CSerializedRecordStore *store = cross ? Store(self) : nullptr;
    if (!store) return -2;
    PyRtRef live(CV(cross)->GetForLocDict(cross, self->loc));
    if (!live) return -2;
    if (live.get() != Py_None) {
        int in = PySequence_Contains(live.get(), scope);
        if (in < 0) return -2;
        if (in) return 2;
    }
    Py_ssize_t n = SV(store)->GetRecordCountForScope(store, self->loc, scope, 1);
    if (n < 0) return -2;
    if (n > 0) return 1;
    int in = PySequence_Contains(self->all_db_scope_names, scope);
    return in < 0 ? -2 : in ? 0 : -1;
}

// For a file modified in memory the database names are left out and only the names in memory
// count. The same return also passes on a failure, as mem is then null.
static PyObject *E_GetAllScopeNames(_CPerFileEntry *self) {
    PyRtRef mem(EV(self)->GetScopeNamesInMemory(self));
    if (!mem || self->disk_mtime == kFileModifiedInMemoryMtime) return mem.release();
    PyRtRef all(PySet_New(self->all_db_scope_names));
    if (!all || _PySet_Update(all.get(), mem.get()) < 0) return nullptr;
    return SameKind(self->all_db_scope_names, all.get());
}

// The primary scan is the first of the cache's scan names. With no names the answer is 0. The name
// is searched for as a substring, anywhere in the scans-done text.
static int E_IsPrimaryScanDone(_CPerFileEntry *self) {
    _CCrossFileData *cross = Cross(self);
    PyObject *cache = cross ? cross->_fInfoCache : nullptr;
    if (!cache) return -1;
    PyRtRef names(PyObject_GetAttr(cache, PYRT_NAME("fScanNames")));
    if (!names) return -1;
    Py_ssize_t n = PyObject_Size(names.get());
    if (n <= 0) return n < 0 ? -1 : 0;
    PyRtRef primary(PySequence_GetItem(names.get(), 0));
    if (!primary) return -1;
    if (!PyUnicode_Check(primary.get())) return PyRt_RaiseExpected("unicode", primary.get());
    // A scans-done text of None (SetScansDone(None)) holds no scan.
    if (!PyUnicode_Check(self->fScansDone)) return 0;
    return PyUnicode_Find(self->fScansDone, primary.get(), 0, PY_SSIZE_T_MAX, 1) >= 0;
}

// An equal text changes nothing, so the flag that asks for a write is raised only by a real
// change. The comparison itself can fail, hence the three-way result.
static int E_SetScansDone(_CPerFileEntry *self, PyObject *scans_done) {
    int same = PyObject_RichCompareBool(scans_done, self->fScansDone, Py_EQ);
    if (same != 0) return same < 0 ? -1 : 0;
    StoreRef(&self->fScansDone, scans_done);
    self->fScansDoneNeedsToBeWritten = 1;
    return 0;
}

// Both the scopes seen and the redo sources must be current. One that is null or None is skipped,
// so a record with neither counts as current. mtime stands for the file's own time in the check.
int SerializedSourcesCurrent(_CPerFileEntry *e, _CSerializedRecord *r, double mtime) {
    for (PyObject *seen : {r->scopes_seen, r->redo_sources}) {
        if (!seen || seen == Py_None) continue;
        int ok = EV(e)->_CheckScopesSeen(e, seen, mtime);
        if (ok <= 0) return ok;
    }
    return 1;
}

// The rebuilt record gets copies, so later changes to its dictionaries do not reach the serialized
// record. Where the serialized record has none, the rebuilt record's field is left as it is.
int KeepSerializedSources(CScopeRecord *rebuilt, _CSerializedRecord *r) {
    PyObject **slots[] = {&rebuilt->scope_seen_dict, &rebuilt->redo_sources};
    PyObject *from[] = {r->scopes_seen, r->redo_sources};
    for (int i = 0; i < 2; ++i) {
        if (!from[i] || from[i] == Py_None) continue;
        PyObject *copy = PyDict_Copy(from[i]);
        if (!copy) return -1;
        Py_XSETREF(*slots[i], copy);
    }
    return 0;
}

// The move to -1.0 from a time on disk: the file's serialized records of that
// time become live records.
static int MoveRecordsIntoMemory(_CPerFileEntry *self, double previous) {
    // Runs after disk_mtime has become -1.0, so the former time comes in as a parameter.
    _CCrossFileData *cross = Cross(self);
    _CSerializedRecordStore *store = cross ? Store(self) : nullptr;
    PyRtRef records(store ? SV(store)->GetRecordsForLoc(store, self->loc, 1) : nullptr);
    if (!records) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
        PyObject *o = PyList_GET_ITEM(records.get(), i);
        if (!PyObject_TypeCheck(o, &_CSerializedRecord_TypeObj)) continue;
        _CSerializedRecord *r = reinterpret_cast<_CSerializedRecord *>(o);
        PyObject *key = r->key;
        // The record leaves the store whatever its time. One that does not carry the previous time
        // is then dropped without becoming live.
        if (SV(store)->RemoveRecordForKey(store, key, 0) < 0) return -1;
        if (r->disk_mtime != previous) continue;
        r->disk_mtime = kFileModifiedInMemoryMtime;
        // Checked against the previous time: the records name the file with its time on disk, and
        // against the entry's new -1.0 those entries would count as changed.
        int ok = SerializedSourcesCurrent(self, r, previous);
        if (ok < 0) return -1;
        int live = PySet_Contains(cross->_fAllInfoKeys, key);
        if (live < 0) return -1;
        // A live record is kept rather than rebuilt from the serialized form, and only its file
        // time moves to -1.0.
        if (live) {
            PyRtRef rec(CV(cross)->LookupExistingSourceInfo(cross, key));
            if (!rec) return -1;
            if (IsScopeRecord(rec.get())) {
                PyObject *t = PyFloat_FromDouble(kFileModifiedInMemoryMtime);
                if (!t) return -1;
                Py_XSETREF(reinterpret_cast<CScopeRecord *>(rec.get())->disk_mtime, t);
            }
            continue;
        }
        if (CV(cross)->AddInfoKey(cross, key) < 0) return -1;
        // A record whose sources have changed is not rebuilt. Its key is registered and marked for
        // a rescan instead.
        if (!ok) {
            if (CV(cross)->AddNeedsScanInfoKey(cross, key, 0) < 0) return -1;
            continue;
        }
        PyRtRef info(EV(self)->CreateInfoFromSerializedRecord(self, r));
        if (!info) return -1;
        // The data was unreadable. The key stays registered but gets no record here.
        if (info.get() == Py_None) continue;
        CScopeRecord *rebuilt = reinterpret_cast<CScopeRecord *>(info.get());
        // Done before the record is handed over, so it already carries its sources when it becomes
        // visible in the cross-file data.
        if (KeepSerializedSources(rebuilt, r) < 0) return -1;
        PyRtRef prev(CV(cross)->UpdateExistingSourceInfo(cross, rebuilt->key, info.get()));
        if (!prev) return -1;
    }
    StoreRef(&self->all_db_scope_names, gEmptyFrozenset);
    return 0;
}

// The same time is a no-op. A move from a valid time on disk to -1.0 keeps the records. Any other
// change discards the file's records and adds the affected keys to changed_keys, which the caller
// supplies and reads.
static int E_UpdateDiskMtime(_CPerFileEntry *self, PyObject *changed_keys, double mtime) {
    if (mtime == self->disk_mtime) return 0;
    double previous = self->disk_mtime;
    self->disk_mtime = mtime;
    if (mtime == kFileModifiedInMemoryMtime && ValidOnDiskMtime(previous, true))
        return MoveRecordsIntoMemory(self, previous);
    _CCrossFileData *cross = Cross(self);
    PyRtRef keys(cross ? CV(cross)->GetScannedLocInfoKeys(cross, self->loc, Py_None, Py_None)
                       : nullptr);
    PyRtRef all(keys ? PySet_New(nullptr) : nullptr);
    // The wildcard scope stands for the whole file here, so dependents of the file are gathered
    // without naming its scopes one by one.
    if (!all || PySet_Add(all.get(), *sd::kWildcardScope) < 0) return -1;
    PyRtRef deps(CV(cross)->GetDependentScanKeys(cross, self->loc, all.get()));
    if (!deps || _PySet_Update(keys.get(), deps.get()) < 0 ||
        CV(cross)->AddNeedsScanInfoKeySet(cross, keys.get()) < 0 ||
        _PySet_Update(changed_keys, keys.get()) < 0)
        return -1;
    StoreRef(&self->all_db_scope_names, gEmptyFrozenset);
    self->clear_db = 1;
    // Comes after the keys and their dependents have been collected, since it removes the file's
    // info keys from the cross-file data.
    if (EV(self)->ClearAllInfo(self) < 0) return -1;
    // With an empty scans-done text the file's scans no longer count as done. SetScansDone raises
    // the write flag only if the text was not empty before.
    PyRtRef empty(PyUnicode_New(0, 0));
    return empty ? EV(self)->SetScansDone(self, empty.get()) : -1;
}

// Filled by position, so the order must match the members of _CPerFileEntry_Table. Several entries
// share a signature, such as the three that return scope names, and swapping those would compile
// without a warning.
const _CPerFileEntry_Table kPerFileTable = {
    E_ClearAllInfo,          E_GetOtherPerFile,          E_DiscardInfoForScannedScopes,
    E_StoreScopeRecord,      E_CheckScopesSeen,          E_CreateInfoFromSerializedRecord,
    E_GetScopeNamesInMemory, E_GetScopeNamesNotInMemory, E_GetScopeCacheStatus,
    E_GetAllScopeNames,      E_UpdateDiskMtime,          E_IsPrimaryScanDone,
    E_SetScansDone,
};

// ---------------------------------------------------------------------------
// Python-visible methods

static _CPerFileEntry *AsE(PyObject *o) {
    return reinterpret_cast<_CPerFileEntry *>(o);
}

static PyObject *py_StoreScopeRecord(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecord_TypeObj, true, "info", false)) return nullptr;
    // None gets its own error here, as StoreScopeRecord reads the record's key at once.
    if (argv[0] == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
        return nullptr;
    }
    return IntOr(
        EV(AsE(self))->StoreScopeRecord(AsE(self), reinterpret_cast<CScopeRecord *>(argv[0])));
}
static PyObject *py_CheckScopesSeen(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyDict_Type, true, "scopes_seen", true)) return nullptr;
    if (argv[0] == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
        return nullptr;
    }
    // When the argument is left out, the not-specified value is passed on and _CheckScopesSeen
    // puts the entry's disk_mtime in its place.
    double t = kFileMtimeNotSpecified;
    if (argv[1] && TimeAsDouble(argv[1], &t) < 0) return nullptr;
    return BoolOr(EV(AsE(self))->_CheckScopesSeen(AsE(self), argv[0], t));
}
static PyObject *py_GetScopeNamesInMemory(PyObject *self, PyObject *const *) {
    return EV(AsE(self))->GetScopeNamesInMemory(AsE(self));
}
static PyObject *py_GetScopeNamesNotInMemory(PyObject *self, PyObject *const *) {
    return EV(AsE(self))->GetScopeNamesNotInMemory(AsE(self));
}
static PyObject *py_GetScopeCacheStatus(PyObject *self, PyObject *const *argv) {
    int r = EV(AsE(self))->GetScopeCacheStatus(AsE(self), argv[0]);
    // Only -2 is a failure. -1 goes back to Python as a number.
    return r == -2 ? nullptr : PyLong_FromLong(r);
}
static PyObject *py_GetAllScopeNames(PyObject *self, PyObject *const *) {
    return EV(AsE(self))->GetAllScopeNames(AsE(self));
}
static PyObject *py_IsPrimaryScanDone(PyObject *self, PyObject *const *) {
    return BoolOr(EV(AsE(self))->IsPrimaryScanDone(AsE(self)));
}
static PyObject *py_SetScansDone(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyUnicode_Type, true, "scans_done", true)) return nullptr;
    return NoneOr(EV(AsE(self))->SetScansDone(AsE(self), argv[0]));
}

// ClearAllInfo and UpdateDiskMtime, which discard records, are in the C++ table but not in this
// one.
PyRtFunctionDef kPerFileMethods[] = {
    PYRT_FUNC("StoreScopeRecord", "info", py_StoreScopeRecord,
              "Stores one scan result of the file; the change code."),
    PYRT_FUNC("_CheckScopesSeen", "scopes_seen, self_disk_mtime=-100.0", py_CheckScopesSeen,
              "Whether every recorded file time is still current."),
    PYRT_FUNC("GetScopeNamesInMemory", "", py_GetScopeNamesInMemory,
              "The file's scope names held in memory."),
    PYRT_FUNC("GetScopeNamesNotInMemory", "", py_GetScopeNamesNotInMemory,
              "The database scope names not held in memory."),
    PYRT_FUNC("GetScopeCacheStatus", "scope", py_GetScopeCacheStatus,
              "2 live, 1 serialized, 0 in the database only, -1 nowhere."),
    PYRT_FUNC("GetAllScopeNames", "", py_GetAllScopeNames, "All known scope names of the file."),
    PYRT_FUNC("IsPrimaryScanDone", "", py_IsPrimaryScanDone,
              "Whether the primary scan is among the scans done."),
    PYRT_FUNC("SetScansDone", "scans_done", py_SetScansDone, "Sets the scans-done text."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::scoperecord::impl
