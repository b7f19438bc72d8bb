// The record cache's file times and per-file entries: the disk time of a
// file, its entry with the database's state read in, discarding it, the scan
// names and the scope names of a file.
#include "duvadera/scoperecord/cacheimpl.h"

namespace duvadera::scoperecord::impl {

// ---------------------------------------------------------------------------
// Interface operations

static double CI_GetDiskMTime(CInfoCache *o, PyObject *loc, int) {
    // The result is a real time, one of the special kFile times, or -2.0 on failure with a Python
    // error set. Callers test for both -2.0 and the error.
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef cache_mgr(Py_NewRef(self->fCacheMgr));
    // An open buffer is asked before the disk. If it has unsaved changes the disk time would not
    // describe its text, so a special time is returned; otherwise the buffer's own last known time
    // is used.
    PyRtRef buf(PyObject_CallMethod(cache_mgr.get(), "DoesCacheBufferExist", "OO", loc, Py_True));
    if (!buf) return -2.0;
    PyRtRef t;
    if (buf.get() != Py_None) {
        PyRtRef modified(PyObject_CallMethodNoArgs(buf.get(), PYRT_NAME("IsModified")));
        int m = modified ? PyObject_IsTrue(modified.get()) : -1;
        if (m < 0) return -2.0;
        if (m) return kFileModifiedInMemoryMtime;
        t.reset(PyObject_CallMethodNoArgs(buf.get(), PYRT_NAME("_GetLastKnownModTime")));
    } else {
        // The module global is used as a borrowed reference and is not released here.
        PyObject *location = ModuleGlobal(PYRT_NAME("location"));
        if (!location) return -2.0;
        PyRtRef is_async(PyObject_CallMethod(location, "IsAsyncInspectLocation", "O", loc));
        int a = is_async ? PyObject_IsTrue(is_async.get()) : -1;
        if (a < 0) return -2.0;
        if (a) {
            PyRtRef when(PyObject_GetAttr(loc, PYRT_NAME("fInspectTime")));
            if (!when) return -2.0;
            PyRtRef zero(PyLong_FromLong(0));
            int eq = zero ? PyObject_RichCompareBool(when.get(), zero.get(), Py_EQ) : -1;
            if (eq < 0) return -2.0;
            // An inspect time of 0 means that the inspection has not delivered yet. Any other
            // value falls through to the ordinary time lookup below.
            if (eq) return kFileWaitingForInspectMtime;
        }
        PyRtRef savable_mgr(Py_NewRef(self->fSavableMgr));
        // The format wraps the location in a list of one, so the time wanted is item 0 of the
        // answer.
        PyRtRef times(
            PyObject_CallMethod(savable_mgr.get(), "GetLastModTimes", "[O]O", loc, Py_True));
        if (!times) return -2.0;
        t.reset(PySequence_GetItem(times.get(), 0));
    }
    // Catches a failure from either branch, as both leave t null when their last call fails.
    if (!t) return -2.0;
    double d;
    if (TimeAsDouble(t.get(), &d) < 0) return -2.0;
    return d;
}

// Gives the time the cached entry is based on, which can differ from the file's time now. Without
// an entry it returns None, or reads the current time if read_if_needed is set; it does not create
// an entry either way.
static PyObject *CI_GetDiskModTimeUsed(CInfoCache *o, PyObject *loc, int read_if_needed, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 0)));
    if (!entry) return nullptr;
    if (entry.get() != Py_None)
        return PyFloat_FromDouble(reinterpret_cast<_CPerFileEntry *>(entry.get())->disk_mtime);
    if (!read_if_needed) Py_RETURN_NONE;
    double d = IV(self)->base.GetDiskMTime(o, loc, 1);
    if (d == -2.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(d);
}

// ---------------------------------------------------------------------------
// Per-file entries

static int ReadDatabaseState(Impl *self, _CPerFileEntry *e) {
    // Cleared before the database is read, so a change that is flagged during the calls below is
    // not lost and makes the next _GetPerFile read again.
    e->fDatabaseChanged = 0;
    PyRtRef ana_mgr(Py_NewRef(self->_fAnaMgr));
    PyRtRef db(PyObject_GetAttr(ana_mgr.get(), PYRT_NAME("fAnalysisDb")));
    if (!db) return -1;
    // PyList_GET_ITEM does not check its index, so the type and size are tested first, and a
    // failure raises the same error as indexing an empty list in Python.
    if (!PyList_Check(self->fScanNames) || PyList_GET_SIZE(self->fScanNames) < 1) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return -1;
    }
    PyRtRef primary(Py_NewRef(PyList_GET_ITEM(self->fScanNames, 0)));
    PyRtRef loc(Py_NewRef(e->loc));
    // Asks with the entry's disk time as well as the primary scan name, so the answer is for this
    // state of the file.
    PyRtRef names_it(PyObject_CallMethod(db.get(), "ReadScopeNames", "OOd", loc.get(),
                                         primary.get(), e->disk_mtime));
    PyRtRef names(names_it ? PySet_New(names_it.get()) : nullptr);
    if (!names) return -1;
    StoreRef(&e->all_db_scope_names, names.get());
    PyRtRef done;
    // With no scope names in the database no scan can count as done, and the second query is
    // spared.
    if (PySet_GET_SIZE(names.get()) == 0) {
        done.reset(PyUnicode_New(0, 0));
    } else {
        // The question is a dict of location to time. The answer is read with get and a default of
        // "", so a location missing from it counts as having no scans done.
        PyRtRef ask(Py_BuildValue("{Od}", loc.get(), e->disk_mtime));
        PyRtRef answer(ask ? PyObject_CallMethod(db.get(), "GetScansDone", "O", ask.get())
                           : nullptr);
        if (!answer) return -1;
        PyRtRef got(PyObject_CallMethod(answer.get(), "get", "Os", loc.get(), ""));
        if (!got) return -1;
        if (got.get() != Py_None && !PyUnicode_Check(got.get())) {
            PyRt_RaiseExpected("str", got.get());
            return -1;
        }
        done.reset(got.release());
    }
    if (EV(e)->SetScansDone(e, done.get()) < 0) return -1;
    if (PySet_GET_SIZE(names.get()) != 0) {
        // This extra check runs only when verification is switched on and the primary scan is
        // recorded as done; before that, the set of scopes may rightly be incomplete.
        int verify = VerifyScopesWritten();
        if (verify < 0) return -1;
        int primary_done = EV(e)->IsPrimaryScanDone(e);
        if (primary_done < 0) return -1;
        if (verify && primary_done) {
            PyRtRef store(Py_NewRef(self->_fSerializedStore));
            PyRtRef r(PyObject_CallMethod(store.get(), "_DbgCheckAllScopeNames", "Od", loc.get(),
                                          e->disk_mtime));
            if (!r) return -1;
        }
        // The empty string is the name of the top level module scope.
        PyRtRef module_scope(PyUnicode_New(0, 0));
        int has_module = module_scope ? PySet_Contains(names.get(), module_scope.get()) : -1;
        if (has_module < 0) return -1;
        // A finished primary scan without a module scope contradicts itself. With names holding
        // only A and the primary scan done, the state is logged and the scans-done value is reset
        // to empty, so the file no longer counts as scanned.
        if (primary_done && !has_module) {
            PyRtRef a1(Py_BuildValue("(sO)",
                                     "_GetPerFile(%r): no top level module scope in "
                                     "all_db_scope_names",
                                     loc.get()));
            PyRtRef a2(a1 ? Py_BuildValue("(sO)", "  all_db_scope_names = %r", names.get())
                          : nullptr);
            // This message takes the old fScansDone before the reset below replaces it. All three
            // messages are built before the first is logged.
            PyRtRef a3(a2 ? Py_BuildValue("(sO)", "  fScansDone = %r", e->fScansDone) : nullptr);
            if (!a3 || CallCriticalLog(a1.get()) < 0 || CallCriticalLog(a2.get()) < 0 ||
                CallCriticalLog(a3.get()) < 0 || EV(e)->SetScansDone(e, module_scope.get()) < 0)
                return -1;
        }
    }
    // Comes after the last SetScansDone call, so that loading the state does not leave the entry
    // marked as needing a write.
    e->fScansDoneNeedsToBeWritten = 0;
    return 0;
}

// Returns a new reference to the location's entry. Without one it returns Py_None cast to the
// entry type when create is 0, so callers must compare with Py_None before touching a field. Null
// means an error.
static _CPerFileEntry *CI_GetPerFile(Impl *self, PyObject *loc, int create) {
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    if (!PyDict_Check(per_file.get())) {
        PyRt_RaiseExpected("dict", per_file.get());
        return nullptr;
    }
    PyObject *found = PyDict_GetItemWithError(per_file.get(), loc);
    if (!found && PyErr_Occurred()) return nullptr;
    // The dict lookup gives a borrowed reference; the entry is held from here on because later
    // calls may run Python code that removes it.
    PyRtRef entry(Py_XNewRef(found));
    bool is_new = false;
    if (!entry) {
        if (!create) return reinterpret_cast<_CPerFileEntry *>(Py_NewRef(Py_None));
        double t = IV(self)->base.GetDiskMTime(&self->base, loc, 1);
        if (t == -2.0 && PyErr_Occurred()) return nullptr;
        entry.reset(PyObject_CallFunction(reinterpret_cast<PyObject *>(&_CPerFileEntry_TypeObj),
                                          "OOd", Obj(self), loc, t));
        // The entry goes into the dict before its database state is read, so a nested call for the
        // same location finds it and does not make a second one.
        if (!entry || PyDict_SetItem(per_file.get(), loc, entry.get()) < 0) return nullptr;
        PyRtRef savable_mgr(Py_NewRef(self->fSavableMgr));
        if (CallNoResult(PyObject_CallMethod(savable_mgr.get(), "AddFileLocToWatch", "O", loc)) < 0)
            return nullptr;
        is_new = true;
    }
    if (!PyObject_TypeCheck(entry.get(), &_CPerFileEntry_TypeObj)) {
        PyRt_RaiseCannotConvert(entry.get(), &_CPerFileEntry_TypeObj);
        return nullptr;
    }
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
    // Only an entry with a valid on-disk time is read from the database, and then only if it is
    // new or its fDatabaseChanged flag is set. Other calls return the entry as it stands.
    if (ValidOnDiskMtime(e->disk_mtime, true) && (is_new || e->fDatabaseChanged)) {
        if (ReadDatabaseState(self, e) < 0) return nullptr;
    }
    return reinterpret_cast<_CPerFileEntry *>(entry.release());
}

// Drops the entry of a file that holds nothing any more: no pending clear, no scopes in the
// serialized store and no live records. Finding one of these is not an error and returns 0.
static int CI_MaybeDiscardPerFile(Impl *self, PyObject *loc) {
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 0)));
    if (!entry) return -1;
    if (entry.get() == Py_None) return 0;
    if (reinterpret_cast<_CPerFileEntry *>(entry.get())->clear_db) return 0;
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    PyRtRef scopes(PyObject_CallMethod(store.get(), "GetScopesForLoc", "OO", loc, Py_True));
    if (!scopes) return -1;
    int held = PyObject_IsTrue(scopes.get());
    // held is 1 when the store has scopes and -1 when the test failed, so one branch handles both.
    if (held != 0) return held < 0 ? -1 : 0;
    PyRtRef cross(Py_NewRef(self->_fCrossFileData));
    PyRtRef count(PyObject_CallMethod(cross.get(), "GetInfoCountForScope", "Os", loc, "*"));
    if (!count) return -1;
    held = PyObject_IsTrue(count.get());
    if (held != 0) return held < 0 ? -1 : 0;
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    // The checks ran Python: drop the entry only if it is still the one found.
    PyObject *now = PyDict_GetItemWithError(per_file.get(), loc);
    if (!now) return PyErr_Occurred() ? -1 : 0;
    // A different entry under the same location is new since the checks, and they say nothing
    // about it.
    if (now != entry.get()) return 0;
    if (PyDict_DelItem(per_file.get(), loc) < 0) return -1;
    PyRtRef savable_mgr(Py_NewRef(self->fSavableMgr));
    return CallNoResult(
        PyObject_CallMethod(savable_mgr.get(), "RemoveFileLocsToWatch", "[O]", loc));
}

// Takes a sequence of at least two names, the first being the primary one. The old names stay in
// place if the new ones are refused.
static int CI_SetScanNames(Impl *self, PyObject *scan_names) {
    PyRtRef names(PySequence_List(scan_names));
    if (!names) return -1;
    if (PyList_GET_SIZE(names.get()) < 2) {
        PyErr_SetString(PyExc_ValueError, "scan names sequence must have 2+ item");
        return -1;
    }
    PyRtRef old(Py_NewRef(self->fScanNames));
    int same = PyObject_RichCompareBool(names.get(), old.get(), Py_EQ);
    if (same < 0) return -1;
    // Setting equal names again must not cost the whole cache.
    if (same) return 0;
    // The new names are stored before Clear runs, so anything looked up during the clearing
    // already uses them. The clear is needed because record keys and database queries include the
    // primary name.
    StoreRef(&self->fScanNames, names.get());
    return IV(self)->Clear(self);
}

// Returns a new set of the file's scope names, creating its entry if needed. With secondary set,
// the names from its secondary files are added; with inst 0, instance scopes are removed at the
// end.
static PyObject *CI_GetAllScopeNames(Impl *self, PyObject *loc, int inst, int secondary) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 1)));
    if (!entry) return nullptr;
    if (entry.get() == Py_None) {
        PyErr_SetString(PyExc_AttributeError,
                        "'NoneType' object has no attribute 'GetAllScopeNames'");
        return nullptr;
    }
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
    PyRtRef own(EV(e)->GetAllScopeNames(e));
    // Copied into a new set, so that the names added below do not change a set the entry may still
    // own.
    PyRtRef names(own ? PySet_New(own.get()) : nullptr);
    if (!names) return nullptr;
    if (secondary) {
        PyRtRef locs(IV(self)->_GetSecondaryFiles(self, loc));
        PyRtRef fast(locs ? PySequence_Fast(locs.get(), "secondary files") : nullptr);
        if (!fast) return nullptr;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); i++) {
            // The inner call passes 0 for secondary, so secondary files are followed one level
            // deep and files that refer to each other cannot recurse without end. It also passes 0
            // for inst, so their instance scopes are left out even when the caller wants this
            // file's own.
            PyRtRef other(
                IV(self)->GetAllScopeNames(self, PySequence_Fast_GET_ITEM(fast.get(), i), 0, 0));
            if (!other || _PySet_Update(names.get(), other.get()) < 0) return nullptr;
        }
    }
    if (inst) return names.release();
    PyRtRef kept(PySet_New(nullptr));
    PyRtRef it(kept ? PyObject_GetIter(names.get()) : nullptr);
    if (!it) return nullptr;
    // The names to keep go into a second set, because a set must not change size while it is being
    // iterated.
    while (PyObject *name = PyIter_Next(it.get())) {
        PyRtRef name_ref(name);
        int is_inst = sd::IsInstanceScope(name);
        if (is_inst < 0) return nullptr;
        if (!is_inst && PySet_Add(kept.get(), name) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return kept.release();
}

void FillCacheEntriesSlots(CInfoCacheImpl_Table *t) {
    // The first two slots belong to the embedded base table and are called as base.GetDiskMTime
    // and base.GetDiskModTimeUsed; the others are in the cache's own part.
    t->base.GetDiskMTime = CI_GetDiskMTime;
    t->base.GetDiskModTimeUsed = CI_GetDiskModTimeUsed;
    t->MaybeDiscardPerFile = CI_MaybeDiscardPerFile;
    t->_GetPerFile = CI_GetPerFile;
    t->SetScanNames = CI_SetScanNames;
    t->GetAllScopeNames = CI_GetAllScopeNames;
}

}  // namespace duvadera::scoperecord::impl
