// CInfoCacheImpl: the record cache. Its constructor and connections, file
// times and per-file entries, lookups, adding records, needs-scan marks and
// the handlers of outside changes, database writes with the idle pass and
// the write timeout, scans done, classes and imports, clearing, clean-up and
// the Python surface.
//
// Every step that can run Python (handlers, a location's __eq__, the
// database, the managers) holds what it works on, and containers that such
// code may change are walked as snapshots.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

PyTypeObject CInfoCacheImpl_TypeObj;

using Impl = CInfoCacheImpl;
static const CInfoCacheImpl_Table *IV(Impl *self) {
    return reinterpret_cast<const CInfoCacheImpl_Table *>(self->base.base.vtab);
}
static Impl *AsImpl(PyObject *o) {
    return reinterpret_cast<Impl *>(o);
}
static PyObject *Obj(Impl *self) {
    return reinterpret_cast<PyObject *>(self);
}
static const _CPerFileEntry_Table *EV(_CPerFileEntry *e) {
    return e->vtab;
}

// fLog(text, *args): the logger writes only while it has an output file.
static int Log(Impl *self, const char *text, PyObject *args) {
    PyRtRef head(Py_BuildValue("(s)", text));
    PyRtRef all(head && args ? PySequence_Concat(head.get(), args) : head.release());
    PyRtRef r(all ? PyObject_Call(self->fLog, all.get(), nullptr) : nullptr);
    return r ? 0 : -1;
}

// The cross-file data and the store, checked, for their table-only entries.
static _CCrossFileData *CrossOf(Impl *self) {
    PyObject *o = self->_fCrossFileData;
    if (!PyObject_TypeCheck(o, &_CCrossFileData_TypeObj)) {
        PyRt_RaiseCannotConvert(o, &_CCrossFileData_TypeObj);
        return nullptr;
    }
    return reinterpret_cast<_CCrossFileData *>(o);
}
static const _CCrossFileData_Table *XV(_CCrossFileData *c) {
    return reinterpret_cast<const _CCrossFileData_Table *>(c->base.vtab);
}
static _CSerializedRecordStore *StoreOf(Impl *self) {
    PyObject *o = self->_fSerializedStore;
    if (!PyObject_TypeCheck(o, &_CSerializedRecordStore_TypeObj)) {
        PyRt_RaiseCannotConvert(o, &_CSerializedRecordStore_TypeObj);
        return nullptr;
    }
    return reinterpret_cast<_CSerializedRecordStore *>(o);
}
static const _CSerializedRecordStore_Table *SV(_CSerializedRecordStore *st) {
    return reinterpret_cast<const _CSerializedRecordStore_Table *>(st->base.vtab);
}

static PyObject *Tgtk() {
    return ModuleGlobal(PYRT_NAME("tgtk"));
}

static int CallNoResult(PyObject *r) {
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// ---------------------------------------------------------------------------
// Interface operations

static double CI_GetDiskMTime(CInfoCache *o, PyObject *loc, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef cache_mgr(Py_NewRef(self->fCacheMgr));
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
            if (eq) return kFileWaitingForInspectMtime;
        }
        PyRtRef savable_mgr(Py_NewRef(self->fSavableMgr));
        PyRtRef times(
            PyObject_CallMethod(savable_mgr.get(), "GetLastModTimes", "[O]O", loc, Py_True));
        if (!times) return -2.0;
        t.reset(PySequence_GetItem(times.get(), 0));
    }
    if (!t) return -2.0;
    double d;
    if (TimeAsDouble(t.get(), &d) < 0) return -2.0;
    return d;
}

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

// The entries to write: all of them, or those of loc_seq's locations that
// have one. A list snapshot, since writing runs Python that may change the dict.
static PyObject *EntriesToWrite(Impl *self, PyObject *loc_seq) {
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    if (loc_seq == Py_None) return PyDict_Values(per_file.get());
    PyRtRef out(PyList_New(0));
    PyRtRef it(out ? PyObject_GetIter(loc_seq) : nullptr);
    if (!it) return nullptr;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef loc_ref(loc);
        PyObject *e = PyDict_GetItemWithError(per_file.get(), loc);
        if (!e) {
            if (PyErr_Occurred()) return nullptr;
            continue;
        }
        if (PyList_Append(out.get(), e) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return out.release();
}

static PyObject *CI_WriteToDatabase(CInfoCache *o, PyObject *loc_seq, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef keep(Py_NewRef(Obj(self)));
    if (IV(self)->_CancelWriteToDatabaseTimeout(self) < 0) return nullptr;
    PyRtRef entries(EntriesToWrite(self, loc_seq ? loc_seq : Py_None));
    if (!entries) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++) {
        PyObject *e = PyList_GET_ITEM(entries.get(), i);
        if (!PyObject_TypeCheck(e, &_CPerFileEntry_TypeObj)) {
            PyRt_RaiseCannotConvert(e, &_CPerFileEntry_TypeObj);
            return nullptr;
        }
        if (IV(self)->_WritePerFileToDatabase(self, reinterpret_cast<_CPerFileEntry *>(e)) < 0)
            return nullptr;
    }
    Py_RETURN_NONE;
}

static int TrimLayer(PyObject *layer) {
    return CallNoResult(PyObject_CallMethodNoArgs(layer, PYRT_NAME("Trim")));
}

static PyObject *CI_Trim(CInfoCache *o, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef merged(Py_NewRef(self->_fMergedInfoCache));
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    PyRtRef cross(Py_NewRef(self->_fCrossFileData));
    if (TrimLayer(merged.get()) < 0 || TrimLayer(store.get()) < 0 || TrimLayer(cross.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Per-file entries

static int ReadDatabaseState(Impl *self, _CPerFileEntry *e) {
    e->fDatabaseChanged = 0;
    PyRtRef ana_mgr(Py_NewRef(self->_fAnaMgr));
    PyRtRef db(PyObject_GetAttr(ana_mgr.get(), PYRT_NAME("fAnalysisDb")));
    if (!db) return -1;
    if (!PyList_Check(self->fScanNames) || PyList_GET_SIZE(self->fScanNames) < 1) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return -1;
    }
    PyRtRef primary(Py_NewRef(PyList_GET_ITEM(self->fScanNames, 0)));
    PyRtRef loc(Py_NewRef(e->loc));
    PyRtRef names_it(PyObject_CallMethod(db.get(), "ReadScopeNames", "OOd", loc.get(),
                                         primary.get(), e->disk_mtime));
    PyRtRef names(names_it ? PySet_New(names_it.get()) : nullptr);
    if (!names) return -1;
    StoreRef(&e->all_db_scope_names, names.get());
    PyRtRef done;
    if (PySet_GET_SIZE(names.get()) == 0) {
        done.reset(PyUnicode_New(0, 0));
    } else {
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
        PyRtRef module_scope(PyUnicode_New(0, 0));
        int has_module = module_scope ? PySet_Contains(names.get(), module_scope.get()) : -1;
        if (has_module < 0) return -1;
        if (primary_done && !has_module) {
            PyRtRef a1(Py_BuildValue("(sO)",
                                     "_GetPerFile(%r): no top level module scope in "
                                     "all_db_scope_names",
                                     loc.get()));
            PyRtRef a2(a1 ? Py_BuildValue("(sO)", "  all_db_scope_names = %r", names.get())
                          : nullptr);
            PyRtRef a3(a2 ? Py_BuildValue("(sO)", "  fScansDone = %r", e->fScansDone) : nullptr);
            if (!a3 || CallCriticalLog(a1.get()) < 0 || CallCriticalLog(a2.get()) < 0 ||
                CallCriticalLog(a3.get()) < 0 || EV(e)->SetScansDone(e, module_scope.get()) < 0)
                return -1;
        }
    }
    e->fScansDoneNeedsToBeWritten = 0;
    return 0;
}

static _CPerFileEntry *CI_GetPerFile(Impl *self, PyObject *loc, int create) {
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    if (!PyDict_Check(per_file.get())) {
        PyRt_RaiseExpected("dict", per_file.get());
        return nullptr;
    }
    PyObject *found = PyDict_GetItemWithError(per_file.get(), loc);
    if (!found && PyErr_Occurred()) return nullptr;
    PyRtRef entry(Py_XNewRef(found));
    bool is_new = false;
    if (!entry) {
        if (!create) return reinterpret_cast<_CPerFileEntry *>(Py_NewRef(Py_None));
        double t = IV(self)->base.GetDiskMTime(&self->base, loc, 1);
        if (t == -2.0 && PyErr_Occurred()) return nullptr;
        entry.reset(PyObject_CallFunction(reinterpret_cast<PyObject *>(&_CPerFileEntry_TypeObj),
                                          "OOd", Obj(self), loc, t));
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
    if (ValidOnDiskMtime(e->disk_mtime, true) && (is_new || e->fDatabaseChanged)) {
        if (ReadDatabaseState(self, e) < 0) return nullptr;
    }
    return reinterpret_cast<_CPerFileEntry *>(entry.release());
}

static int CI_MaybeDiscardPerFile(Impl *self, PyObject *loc) {
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 0)));
    if (!entry) return -1;
    if (entry.get() == Py_None) return 0;
    if (reinterpret_cast<_CPerFileEntry *>(entry.get())->clear_db) return 0;
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    PyRtRef scopes(PyObject_CallMethod(store.get(), "GetScopesForLoc", "OO", loc, Py_True));
    if (!scopes) return -1;
    int held = PyObject_IsTrue(scopes.get());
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
    if (now != entry.get()) return 0;
    if (PyDict_DelItem(per_file.get(), loc) < 0) return -1;
    PyRtRef savable_mgr(Py_NewRef(self->fSavableMgr));
    return CallNoResult(
        PyObject_CallMethod(savable_mgr.get(), "RemoveFileLocsToWatch", "[O]", loc));
}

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
    if (same) return 0;
    StoreRef(&self->fScanNames, names.get());
    return IV(self)->Clear(self);
}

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
    PyRtRef names(own ? PySet_New(own.get()) : nullptr);
    if (!names) return nullptr;
    if (secondary) {
        PyRtRef locs(IV(self)->_GetSecondaryFiles(self, loc));
        PyRtRef fast(locs ? PySequence_Fast(locs.get(), "secondary files") : nullptr);
        if (!fast) return nullptr;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); i++) {
            PyRtRef other(
                IV(self)->GetAllScopeNames(self, PySequence_Fast_GET_ITEM(fast.get(), i), 0, 0));
            if (!other || _PySet_Update(names.get(), other.get()) < 0) return nullptr;
        }
    }
    if (inst) return names.release();
    PyRtRef kept(PySet_New(nullptr));
    PyRtRef it(kept ? PyObject_GetIter(names.get()) : nullptr);
    if (!it) return nullptr;
    while (PyObject *name = PyIter_Next(it.get())) {
        PyRtRef name_ref(name);
        int is_inst = sd::IsInstanceScope(name);
        if (is_inst < 0) return nullptr;
        if (!is_inst && PySet_Add(kept.get(), name) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return kept.release();
}

// ---------------------------------------------------------------------------
// Database writes, the idle pass and the write timeout

static int CI_WritePerFileToDatabase(Impl *self, _CPerFileEntry *per_file) {
    if (!per_file || reinterpret_cast<PyObject *>(per_file) == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'disk_mtime'");
        return -1;
    }
    // Only a time read from disk can be read back with the records.
    if (!(per_file->disk_mtime > kFileWaitingForInspectMtime)) return 0;
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    return CallNoResult(PyObject_CallMethod(store.get(), "WriteOneFileToDatabase", "O", per_file));
}

static Py_ssize_t ToWriteCount(Impl *self) {
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    PyRtRef n(PyObject_CallMethodNoArgs(store.get(), PYRT_NAME("GetToWriteCount")));
    return n ? PyLong_AsSsize_t(n.get()) : -1;
}

static int CI_ScheduleIdle(Impl *self) {
    if (self->__fIdleCallbackTag != Py_None) return 0;
    PyObject *tgtk = Tgtk();
    if (!tgtk) return -1;
    PyRtRef tk(Py_NewRef(tgtk));
    PyRtRef cb(PyObject_GetAttr(Obj(self), PYRT_NAME("_CB_OnIdle")));
    PyRtRef prio(cb ? PyObject_GetAttr(tk.get(), PYRT_NAME("PRIORITY_LOW_IDLE")) : nullptr);
    PyRtRef fn(prio ? PyObject_GetAttr(tk.get(), PYRT_NAME("idle_add")) : nullptr);
    PyRtRef args(fn ? PyTuple_Pack(1, cb.get()) : nullptr);
    PyRtRef kw(args ? Py_BuildValue("{sO}", "priority", prio.get()) : nullptr);
    PyRtRef tag(kw ? PyObject_Call(fn.get(), args.get(), kw.get()) : nullptr);
    if (!tag) return -1;
    StoreRef(&self->__fIdleCallbackTag, tag.get());
    return 0;
}

static int CI_DoIdle(Impl *self) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    Py_ssize_t waiting = ToWriteCount(self);
    if (waiting == -1 && PyErr_Occurred()) return -1;
    if (waiting > 50) {
        PyRtRef r(IV(self)->base.WriteToDatabase(&self->base, Py_None, 1));
        if (!r) return -1;
    } else if (waiting != 0) {
        if (IV(self)->_ScheduleWriteToDatabaseTimeout(self) < 0) return -1;
    }
    PyRtRef r(IV(self)->base.Trim(&self->base, 1));
    return r ? 0 : -1;
}

static int CI_ScheduleWriteToDatabaseTimeout(Impl *self) {
    if (self->_fTimeoutForWriteToDatabase != Py_None) return 0;
    PyObject *tgtk = Tgtk();
    if (!tgtk) return -1;
    PyRtRef tk(Py_NewRef(tgtk));
    PyRtRef cb(PyObject_GetAttr(Obj(self), PYRT_NAME("_CB_WriteToDatabaseTimeout")));
    PyRtRef tag(cb ? PyObject_CallMethod(tk.get(), "timeout_add", "iO", 500, cb.get()) : nullptr);
    if (!tag) return -1;
    StoreRef(&self->_fTimeoutForWriteToDatabase, tag.get());
    return 0;
}

static int CI_CancelWriteToDatabaseTimeout(Impl *self) {
    if (self->_fTimeoutForWriteToDatabase == Py_None) return 0;
    PyObject *tgtk = Tgtk();
    if (!tgtk) return -1;
    PyRtRef tk(Py_NewRef(tgtk));
    PyRtRef tag(Py_NewRef(self->_fTimeoutForWriteToDatabase));
    if (CallNoResult(PyObject_CallMethod(tk.get(), "timeout_remove", "O", tag.get())) < 0)
        return -1;
    StoreRef(&self->_fTimeoutForWriteToDatabase, Py_None);
    return 0;
}

static int IsDestroyed(Impl *self) {
    PyRtRef r(td::CDisposable_vtab->destroyed(&self->base.base, 0));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

static int CI_CB_WriteToDatabaseTimeout(Impl *self) {
    StoreRef(&self->_fTimeoutForWriteToDatabase, Py_None);
    // A destroyed cache has written everything and holds no store to ask.
    int dead = IsDestroyed(self);
    if (dead) return dead < 0 ? -1 : 0;
    Py_ssize_t waiting = ToWriteCount(self);
    if (waiting == -1 && PyErr_Occurred()) return -1;
    if (waiting == 0) return 0;
    PyRtRef r(IV(self)->base.WriteToDatabase(&self->base, Py_None, 1));
    return r ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Scans done

static PyObject *CI_GetScansDoneForMultipleFiles(Impl *self, PyObject *loc_mtime_dict) {
    if (!PyDict_Check(loc_mtime_dict)) {
        PyRt_RaiseExpected("dict", loc_mtime_dict);
        return nullptr;
    }
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    PyRtRef items(PyDict_Items(loc_mtime_dict));
    PyRtRef result(items ? PyDict_New() : nullptr);
    PyRtRef ask(result ? PyDict_New() : nullptr);
    if (!ask) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); i++) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        PyObject *loc = PyTuple_GET_ITEM(item, 0), *t = PyTuple_GET_ITEM(item, 1);
        PyObject *found = PyDict_GetItemWithError(per_file.get(), loc);
        if (!found && PyErr_Occurred()) return nullptr;
        PyRtRef e(Py_XNewRef(found));
        int same = 0;
        if (e && PyObject_TypeCheck(e.get(), &_CPerFileEntry_TypeObj)) {
            PyRtRef mine(
                PyFloat_FromDouble(reinterpret_cast<_CPerFileEntry *>(e.get())->disk_mtime));
            same = mine ? PyObject_RichCompareBool(mine.get(), t, Py_EQ) : -1;
            if (same < 0) return nullptr;
        }
        PyObject *target = same ? result.get() : ask.get();
        PyObject *value = same ? reinterpret_cast<_CPerFileEntry *>(e.get())->fScansDone : t;
        if (PyDict_SetItem(target, loc, value) < 0) return nullptr;
    }
    if (PyDict_GET_SIZE(ask.get()) != 0) {
        PyRtRef ana_mgr(Py_NewRef(self->_fAnaMgr));
        PyRtRef db(PyObject_GetAttr(ana_mgr.get(), PYRT_NAME("fAnalysisDb")));
        PyRtRef answer(db ? PyObject_CallMethod(db.get(), "GetScansDone", "O", ask.get())
                          : nullptr);
        if (!answer) return nullptr;
        if (!PyDict_Check(answer.get())) {
            PyRt_RaiseExpected("dict", answer.get());
            return nullptr;
        }
        if (PyDict_Update(result.get(), answer.get()) < 0) return nullptr;
    }
    return result.release();
}

static int CI_ChangeScansDone(Impl *self, PyObject *loc, PyObject *scan_name, PyObject *done,
                              PyObject *mtime) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 1)));
    if (!entry) return -1;
    if (entry.get() == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'disk_mtime'");
        return -1;
    }
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
    if (mtime && mtime != Py_None) {
        PyRtRef mine(PyFloat_FromDouble(e->disk_mtime));
        int same = mine ? PyObject_RichCompareBool(mtime, mine.get(), Py_EQ) : -1;
        if (same <= 0) return same;
    }
    PyRtRef text(Py_NewRef(e->fScansDone));
    if (!PyUnicode_Check(text.get())) {
        PyRt_RaiseExpected("str", text.get());
        return -1;
    }
    PyRtRef names(PySet_New(nullptr));
    if (!names) return -1;
    if (PyUnicode_GET_LENGTH(text.get()) != 0) {
        PyRtRef parts(PyUnicode_Split(text.get(), PYRT_NAME(","), -1));
        if (!parts || _PySet_Update(names.get(), parts.get()) < 0) return -1;
    }
    int want = PyObject_IsTrue(done);
    int has = want < 0 ? -1 : PySet_Contains(names.get(), scan_name);
    if (has < 0) return -1;
    if (want == has) return 0;
    if ((want ? PySet_Add(names.get(), scan_name) : PySet_Discard(names.get(), scan_name)) < 0)
        return -1;
    PyRtRef sorted(PySequence_List(names.get()));
    if (!sorted || PyList_Sort(sorted.get()) < 0) return -1;
    PyRtRef joined(PyUnicode_Join(PYRT_NAME(","), sorted.get()));
    if (!joined || EV(e)->SetScansDone(e, joined.get()) < 0) return -1;
    int verify = VerifyScopesWritten();
    if (verify < 0) return -1;
    if (verify && PyUnicode_GET_LENGTH(joined.get()) != 0) {
        PyRtRef one(Py_BuildValue("[O]", loc));
        PyRtRef r(one ? IV(self)->base.WriteToDatabase(&self->base, one.get(), 1) : nullptr);
        if (!r) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Handlers

static int CI_CB_ImportResolutionChanged(Impl *self) {
    PyRtRef fwd(Py_NewRef(self->__fSecondaryFiles));
    PyRtRef rev(Py_NewRef(self->_fReverseSecondaryFiles));
    if (CallNoResult(PyObject_CallMethodNoArgs(fwd.get(), PYRT_NAME("clear"))) < 0) return -1;
    return CallNoResult(PyObject_CallMethodNoArgs(rev.get(), PYRT_NAME("clear")));
}

// ---------------------------------------------------------------------------
// Needs-scan marks and the handlers of outside changes

static PyObject *ScanTriple(PyObject *key) {
    if (IsKey(key)) {
        CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(key);
        return PyTuple_Pack(3, k->scanned_loc, k->scanned_scope, k->scan_name);
    }
    PyRtRef loc(PyObject_GetAttr(key, PYRT_NAME("scanned_loc")));
    PyRtRef scope(loc ? PyObject_GetAttr(key, PYRT_NAME("scanned_scope")) : nullptr);
    PyRtRef scan(scope ? PyObject_GetAttr(key, PYRT_NAME("scan_name")) : nullptr);
    return scan ? PyTuple_Pack(3, loc.get(), scope.get(), scan.get()) : nullptr;
}

static int CI_AddDepKeysToNeedsScan(Impl *self, PyObject *dep_keys, PyObject *needs_scan,
                                    PyObject *priority, int emit) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef needs(needs_scan && needs_scan != Py_None ? Py_NewRef(needs_scan) : PySet_New(nullptr));
    _CCrossFileData *cross = CrossOf(self);
    if (!needs || !cross) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    if (XV(cross)->AddNeedsScanInfoKeySet(cross, dep_keys) < 0) return -1;
    PyRtRef keys(PySequence_List(dep_keys));
    if (!keys) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); i++) {
        PyRtRef t(ScanTriple(PyList_GET_ITEM(keys.get(), i)));
        if (!t ||
            CallNoResult(PyObject_CallMethodOneArg(needs.get(), PYRT_NAME("add"), t.get())) < 0)
            return -1;
    }
    if (!emit) return 0;
    PyRtRef args(PyTuple_Pack(3, Obj(self), needs.get(), priority ? priority : Py_None));
    return args ? EmitSignal(Obj(self), "needs-scan-added", args.get()) : -1;
}

static int OwnTripleAbsent(CScopeRecord *info, PyObject *needs_scan) {
    PyRtRef k(Py_NewRef(info->key));
    PyRtRef t(ScanTriple(k.get()));
    int in = t ? PySequence_Contains(needs_scan, t.get()) : -1;
    if (in < 0) return -1;
    if (in) return PyRt_RaiseAssertion(nullptr);
    return 0;
}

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
    if (checks && (k->scan_name == Py_None || OwnTripleAbsent(info, needs_scan) < 0)) {
        if (!PyErr_Occurred()) PyRt_RaiseAssertion(nullptr);
        return -1;
    }
    auto discard = [&](PyObject *k2) -> int {
        return CallNoResult(PyObject_CallMethod(dep_keys, "discard", "O", k2));
    };
    auto empty = [&]() -> int {
        Py_ssize_t n = PyObject_Length(dep_keys);
        return n < 0 ? -1 : n == 0;
    };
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
    PyRtRef snapshot(PySequence_List(dep_keys));
    if (!snapshot) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); i++) {
        PyObject *d = PyList_GET_ITEM(snapshot.get(), i);
        PyRtRef t(ScanTriple(d));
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
        if (!held) {
            if (PyErr_Occurred()) return -1;
            held.reset(PySet_New(nullptr));
            if (!held || PyDict_SetItem(changed, loc.get(), held.get()) < 0) return -1;
        }
        if (PySet_Add(held.get(), scope.get()) < 0) return -1;
    }
    return 0;
}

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
        if (!ValidOnDiskMtime(e->disk_mtime, true)) continue;
        e->fDatabaseChanged = 1;
        if (EV(e)->ClearAllInfo(e) < 0) return -1;
        PyRtRef all(WildcardScopeSet());
        if (!all || PyDict_SetItem(changed.get(), e->loc, all.get()) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
    if (PyDict_GET_SIZE(changed.get()) == 0) return 0;
    return IV(self)->_EmitScopesModified(self, changed.get(), Py_None);
}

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
    if (same && e->disk_mtime != kFileModifiedInMemoryMtime) return 0;
    PyRtRef empty(PyUnicode_New(0, 0));
    if (!empty || EV(e)->SetScansDone(e, empty.get()) < 0) return -1;
    PyRtRef whole(PySet_New(nullptr));
    PyRtRef star(whole ? PyUnicode_FromString("*") : nullptr);
    int has_star = star ? PySequence_Contains(scopes, star.get()) : -1;
    if (has_star < 0 || (has_star && PySet_Add(whole.get(), loc.get()) < 0)) return -1;
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return -1;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef keys(XV(cross)->GetScannedLocInfoKeys(cross, loc.get(), scopes, Py_None));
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
    PyRtRef prio(keyset ? PyLong_FromLong(1) : nullptr);
    if (!prio) return -1;
    return IV(self)->_EmitNeedsScanAdded(self, keyset.get(), whole.get(), prio.get());
}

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
    if (done <= 0) return done;
    int saved = PyObject_IsTrue(not_modified);
    if (saved < 0) return -1;
    double t = kFileModifiedInMemoryMtime;
    if (saved) {
        PyRtRef when(PyObject_CallMethodNoArgs(savable, PYRT_NAME("_GetLastKnownModTime")));
        if (!when || TimeAsDouble(when.get(), &t) < 0) return -1;
    }
    if (e->disk_mtime == t) return 0;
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
        if (!found) {
            if (PyErr_Occurred()) return -1;
            continue;
        }
        PyRtRef entry(Py_NewRef(found));
        if (!PyObject_TypeCheck(found, &_CPerFileEntry_TypeObj))
            return PyRt_RaiseCannotConvert(found, &_CPerFileEntry_TypeObj);
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(found);
        if (e->disk_mtime == kFileModifiedInMemoryMtime) continue;
        PyRtRef info(PyObject_GetItem(locs_changed, loc));
        PyRtRef when(info ? PySequence_GetItem(info.get(), 1) : nullptr);
        double t;
        if (!when || TimeAsDouble(when.get(), &t) < 0) return -1;
        if (t < 0) t = 0.0;
        if ((t == 0.0 || t != e->disk_mtime) && EV(e)->UpdateDiskMtime(e, keys.get(), t) < 0)
            return -1;
    }
    PyRtRef prio(PyLong_FromLong(2));
    return prio ? IV(self)->_EmitNeedsScanAdded(self, keys.get(), concerned.get(), prio.get()) : -1;
}

// ---------------------------------------------------------------------------
// Debug access

static PyObject *CI_DbgGetPerFileDict(Impl *self) {
    return Py_NewRef(self->_fPerFileDict);
}
static PyObject *CI_DbgGetCrossFileData(Impl *self) {
    return Py_NewRef(self->_fCrossFileData);
}

static int CI_PrintCacheUse(Impl *self, PyObject *output) {
    PyRtRef merged(Py_NewRef(self->_fMergedInfoCache));
    if (!PyObject_TypeCheck(merged.get(), &CScopeDependantCache_TypeObj)) {
        PyRt_RaiseCannotConvert(merged.get(), &CScopeDependantCache_TypeObj);
        return -1;
    }
    PyRtRef entries(Py_NewRef(reinterpret_cast<CScopeDependantCache *>(merged.get())->_fCache));
    Py_ssize_t n = RecencyLength(entries.get());
    if (n < 0) return -1;
    PyRtRef out;
    if (!output || output == Py_None) {
        PyObject *sys = ModuleGlobal(PYRT_NAME("sys"));
        out.reset(sys ? PyObject_GetAttr(sys, PYRT_NAME("stdout")) : nullptr);
    } else {
        out.reset(Py_NewRef(output));
    }
    PyRtRef text(out ? PyUnicode_FromFormat(" _fMergedInfoCache size: %zd\n", n) : nullptr);
    if (!text) return -1;
    return CallNoResult(PyObject_CallMethod(out.get(), "write", "O", text.get()));
}

// ---------------------------------------------------------------------------
// Not built yet

// ---------------------------------------------------------------------------
// Secondary files and change signals

static PyObject *CI_GetSecondaryFiles(Impl *self, PyObject *primary_loc) {
    PyRtRef fwd(Py_NewRef(self->__fSecondaryFiles));
    if (!PyDict_Check(fwd.get())) {
        PyRt_RaiseExpected("dict", fwd.get());
        return nullptr;
    }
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
    PyRtRef locs(answer ? PySequence_Tuple(answer.get()) : nullptr);
    if (!locs || PyDict_SetItem(fwd.get(), primary_loc, locs.get()) < 0) return nullptr;
    PyRtRef rev(Py_NewRef(self->_fReverseSecondaryFiles));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(locs.get()); i++) {
        PyRtRef primaries(PyObject_GetItem(rev.get(), PyTuple_GET_ITEM(locs.get(), i)));
        if (!primaries ||
            CallNoResult(PyObject_CallMethod(primaries.get(), "add", "O", primary_loc)) < 0)
            return nullptr;
    }
    return locs.release();
}

static int CI_AddPrimaryFileToChangedDict(Impl *self, PyObject *changed) {
    if (!PyDict_Check(changed)) return PyRt_RaiseExpected("dict", changed);
    PyRtRef rev(Py_NewRef(self->_fReverseSecondaryFiles));
    if (!PyDict_Check(rev.get())) return PyRt_RaiseExpected("dict", rev.get());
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

static int CI_EmitScopesModified(Impl *self, PyObject *info_changed, PyObject *incomplete) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef info(Py_NewRef(info_changed));
    PyRtRef inc(incomplete && incomplete != Py_None ? Py_NewRef(incomplete) : PyDict_New());
    if (!inc || IV(self)->_AddPrimaryFileToChangedDict(self, info.get()) < 0 ||
        IV(self)->_AddPrimaryFileToChangedDict(self, inc.get()) < 0)
        return -1;
    PyRtRef args(PyTuple_Pack(3, Obj(self), info.get(), inc.get()));
    return args ? EmitSignal(Obj(self), "scopes-modified", args.get()) : -1;
}

static int CI_EmitNeedsScanAdded(Impl *self, PyObject *scan_key_set, PyObject *whole_files,
                                 PyObject *priority) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef triples(PySet_New(nullptr));
    PyRtRef names(PySequence_List(self->fScanNames));
    PyRtRef files(names ? PySequence_List(whole_files) : nullptr);
    PyRtRef star(files ? PyUnicode_FromString("*") : nullptr);
    if (!triples || !star) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); i++) {
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(names.get()); j++) {
            PyRtRef t(PyTuple_Pack(3, PyList_GET_ITEM(files.get(), i), star.get(),
                                   PyList_GET_ITEM(names.get(), j)));
            if (!t || PySet_Add(triples.get(), t.get()) < 0) return -1;
        }
    }
    PyRtRef keys(PySequence_List(scan_key_set));
    if (!keys) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); i++) {
        PyObject *k = PyList_GET_ITEM(keys.get(), i);
        PyRtRef scanned(PyObject_GetAttr(k, PYRT_NAME("scanned_loc")));
        int whole = scanned ? PySequence_Contains(whole_files, scanned.get()) : -1;
        if (whole < 0) return -1;
        if (whole) continue;
        PyRtRef scope(PyObject_GetAttr(k, PYRT_NAME("scanned_scope")));
        PyRtRef scan(scope ? PyObject_GetAttr(k, PYRT_NAME("scan_name")) : nullptr);
        PyRtRef t(scan ? PyTuple_Pack(3, scanned.get(), scope.get(), scan.get()) : nullptr);
        if (!t || PySet_Add(triples.get(), t.get()) < 0) return -1;
    }
    if (PySet_GET_SIZE(triples.get()) == 0) return 0;
    PyRtRef args(PyTuple_Pack(3, Obj(self), triples.get(), priority ? priority : Py_None));
    return args ? EmitSignal(Obj(self), "needs-scan-added", args.get()) : -1;
}

// ---------------------------------------------------------------------------
// Lookups

static int IsPrimaryKeyImpl(Impl *self, PyObject *key) {
    if (key == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'scanned_scope'");
        return -1;
    }
    PyRtRef names(Py_NewRef(self->fScanNames));
    PyRtRef primary(PySequence_GetItem(names.get(), 0));
    if (!primary) return -1;
    if (!PyUnicode_Check(primary.get())) return PyRt_RaiseExpected("unicode", primary.get());
    PyRtRef k(Py_NewRef(key));
    const char *attrs[][2] = {
        {"scanned_scope", "for_scope"}, {"scanned_loc", "for_loc"}, {"scan_name", nullptr}};
    for (auto &pair : attrs) {
        PyRtRef a(PyObject_GetAttrString(k.get(), pair[0]));
        PyRtRef b(
            a ? (pair[1] ? PyObject_GetAttrString(k.get(), pair[1]) : Py_NewRef(primary.get()))
              : nullptr);
        int eq = b ? PyObject_RichCompareBool(a.get(), b.get(), Py_EQ) : -1;
        if (eq <= 0) return eq;
    }
    return 1;
}
static int CI_IsPrimaryKey(Impl *self, PyObject *key) {
    return IsPrimaryKeyImpl(self, key);
}

static int AddTo(PyObject *set, PyObject *item) {
    return CallNoResult(PyObject_CallMethodOneArg(set, PYRT_NAME("add"), item));
}
static int AddTriple(PyObject *set, PyObject *a, PyObject *b, PyObject *c) {
    PyRtRef t(PyTuple_Pack(3, a, b, c));
    return t ? AddTo(set, t.get()) : -1;
}
static int AddPair(PyObject *set, PyObject *a, PyObject *b) {
    PyRtRef t(PyTuple_Pack(2, a, b));
    return t ? AddTo(set, t.get()) : -1;
}
static int KeyTripleInto(PyObject *set, PyObject *key) {
    PyRtRef t(ScanTriple(key));
    return t ? AddTo(set, t.get()) : -1;
}
static int KeyPairInto(PyObject *set, PyObject *key) {
    PyRtRef loc(PyObject_GetAttr(key, PYRT_NAME("scanned_loc")));
    PyRtRef scope(loc ? PyObject_GetAttr(key, PYRT_NAME("scanned_scope")) : nullptr);
    return scope ? AddPair(set, loc.get(), scope.get()) : -1;
}

static PyObject *CI_GetInfoDictForScope(Impl *self, PyObject *loc, PyObject *scope) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    _CCrossFileData *cross = CrossOf(self);
    _CSerializedRecordStore *store = cross ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    PyRtRef live(XV(cross)->GetInfoDictForScope(cross, loc, scope));
    PyRtRef records(live ? SV(store)->GetRecordsForScope(store, loc, scope, 1) : nullptr);
    PyRtRef list(records ? PySequence_List(records.get()) : nullptr);
    if (!list) return nullptr;
    if (live.get() != Py_None) {
        bool complete = true;
        for (Py_ssize_t i = 0; complete && i < PyList_GET_SIZE(list.get()); i++) {
            PyRtRef k(PyObject_GetAttr(PyList_GET_ITEM(list.get(), i), PYRT_NAME("key")));
            int in = k ? PySequence_Contains(live.get(), k.get()) : -1;
            if (in < 0) return nullptr;
            complete = in;
        }
        if (complete) return live.release();
    }
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 1)));
    if (!entry) return nullptr;
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
    PyRtRef stale(PyList_New(0));
    if (!stale) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); i++) {
        PyObject *item = PyList_GET_ITEM(list.get(), i);
        if (!PyObject_TypeCheck(item, &_CSerializedRecord_TypeObj)) {
            PyRt_RaiseCannotConvert(item, &_CSerializedRecord_TypeObj);
            return nullptr;
        }
        _CSerializedRecord *r = reinterpret_cast<_CSerializedRecord *>(item);
        PyRtRef key(Py_NewRef(r->key));
        PyRtRef seen(Py_NewRef(r->scopes_seen));
        int valid = 1;
        if (seen.get() != Py_None) valid = EV(e)->_CheckScopesSeen(e, seen.get(), e->disk_mtime);
        if (valid < 0 || XV(cross)->AddInfoKey(cross, key.get()) < 0) return nullptr;
        if (!valid) {
            PyRtRef sloc(PyObject_GetAttr(key.get(), PYRT_NAME("scanned_loc")));
            PyRtRef sscope(sloc ? PyObject_GetAttr(key.get(), PYRT_NAME("scanned_scope"))
                                : nullptr);
            PyRtRef args(sscope ? PyTuple_Pack(2, sloc.get(), sscope.get()) : nullptr);
            if (!args || Log(self, "_CheckScopesSeen failed for %r: %r", args.get()) < 0 ||
                PyList_Append(stale.get(), key.get()) < 0)
                return nullptr;
            continue;
        }
        PyRtRef info(EV(e)->CreateInfoFromSerializedRecord(e, r));
        if (!info) return nullptr;
        if (info.get() == Py_None) continue;
        // The rebuilt record keeps what it was computed from, so a change of
        // any of those scopes still reaches it once it is live.
        if (seen.get() != Py_None && IsScopeRecord(info.get())) {
            PyObject *copy = PyDict_Copy(seen.get());
            if (!copy) return nullptr;
            Py_XSETREF(reinterpret_cast<CScopeRecord *>(info.get())->scope_seen_dict, copy);
        }
        PyRtRef prev(XV(cross)->UpdateExistingSourceInfo(cross, key.get(), info.get()));
        if (!prev) return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stale.get()); i++) {
        PyObject *key = PyList_GET_ITEM(stale.get(), i);
        if (SV(store)->RemoveRecordForKey(store, key, 0) < 0 ||
            XV(cross)->AddNeedsScanInfoKey(cross, key, 0) < 0)
            return nullptr;
    }
    return XV(cross)->GetInfoDictForScope(cross, loc, scope);
}

// Whether the file can be scanned: modified in memory, or present on disk.
static int CanScan(_CPerFileEntry *e) {
    if (e->disk_mtime == kFileModifiedInMemoryMtime) return 1;
    PyRtRef loc(Py_NewRef(e->loc));
    PyRtRef r(PyObject_CallMethodNoArgs(loc.get(), PYRT_NAME("DoesResourceExist")));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// Nothing of the scope is held: ask for its primary scan when it may run.
static int AskForUnheldScope(_CPerFileEntry *e, PyObject *loc, PyObject *scope, PyObject *primary,
                             PyObject *needs) {
    PyRtRef done(Py_NewRef(e->fScansDone));
    if (!PyUnicode_Check(done.get())) return PyRt_RaiseExpected("str", done.get());
    if (!PyUnicode_Check(primary)) return PyRt_RaiseExpected("str", primary);
    Py_ssize_t found = PyUnicode_Find(done.get(), primary, 0, PY_SSIZE_T_MAX, 1);
    if (found == -2) return -1;
    if (found < 0) {
        int can = CanScan(e);
        return can <= 0 ? can : AddTriple(needs, loc, scope, primary);
    }
    if (!PyUnicode_Check(scope) || PyUnicode_GET_LENGTH(scope) != 0) return 0;
    int pdone = EV(e)->IsPrimaryScanDone(e);
    int can = pdone > 0 ? CanScan(e) : pdone;
    if (can <= 0) return can;
    PyRtRef a1(Py_BuildValue(
        "(sOO)",
        "GetScopeRecord(%r, %r): top level module scope not read when primary scan is done", loc,
        scope));
    PyRtRef a2(a1 ? Py_BuildValue("(sO)", "  scans_done = %r", done.get()) : nullptr);
    PyRtRef a3(a2 ? Py_BuildValue("(sO)", "  all_db_scope_names = %r", e->all_db_scope_names)
                  : nullptr);
    if (!a3 || CallCriticalLog(a1.get()) < 0 || CallCriticalLog(a2.get()) < 0 ||
        CallCriticalLog(a3.get()) < 0)
        return -1;
    return AddTriple(needs, loc, scope, primary);
}

static PyObject *CI_GetInfoListToMerge(Impl *self, PyObject *loc, PyObject *scope, PyObject *seen,
                                       PyObject *needs) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    if (seen == Py_None || needs == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'add'");
        return nullptr;
    }
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 1)));
    if (!entry) return nullptr;
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
    _CCrossFileData *cross = CrossOf(self);
    _CSerializedRecordStore *store = cross ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    PyRtRef names(Py_NewRef(self->fScanNames));
    PyRtRef primary(PySequence_GetItem(names.get(), 0));
    if (!primary) return nullptr;
    int read = SV(store)->GetDatabaseReadNeeded(store, loc, scope);
    if (read < 0) return nullptr;
    if (read) {
        PyRtRef one(PyList_New(1));
        if (!one) return nullptr;
        PyList_SET_ITEM(one.get(), 0, Py_NewRef(scope));
        if (SV(store)->ReadRecordsFromDb(store, e, one.get()) < 0) return nullptr;
    } else {
        Py_ssize_t stored = SV(store)->GetRecordCountForScope(store, loc, scope, 1);
        Py_ssize_t live = stored == 0 ? XV(cross)->GetInfoCountForScope(cross, loc, scope, 1) : 1;
        if (stored < 0 || live < 0) return nullptr;
        if (stored == 0 && live == 0 && AskForUnheldScope(e, loc, scope, primary.get(), needs) < 0)
            return nullptr;
    }
    PyRtRef trimmed(XV(cross)->PopTrimmedTransientInfoDictForScope(cross, loc, scope));
    if (!trimmed) return nullptr;
    if (trimmed.get() != Py_None) {
        PyRtRef items(PyDict_Items(trimmed.get()));
        if (!items) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); i++) {
            PyObject *item = PyList_GET_ITEM(items.get(), i);
            PyObject *k = PyTuple_GET_ITEM(item, 0), *info = PyTuple_GET_ITEM(item, 1);
            if (XV(cross)->AddInfoKey(cross, k) < 0) return nullptr;
            PyRtRef prev(XV(cross)->UpdateExistingSourceInfo(cross, k, info));
            if (!prev) return nullptr;
        }
    }
    PyRtRef live(IV(self)->_GetInfoDictForScope(self, loc, scope));
    if (!live) return nullptr;
    if (live.get() == Py_None) Py_RETURN_NONE;
    PyRtRef values(PyDict_Values(live.get()));
    PyRtRef out(values ? PyList_New(0) : nullptr);
    if (!out) return nullptr;
    PyRtRef primary_rec;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); i++) {
        PyObject *info = PyList_GET_ITEM(values.get(), i);
        if (!IsScopeRecord(info)) {
            PyRt_RaiseCannotConvert(info, &CScopeRecord_TypeObj);
            return nullptr;
        }
        CScopeRecord *r = reinterpret_cast<CScopeRecord *>(info);
        if (r->does_not_exist) continue;
        PyRtRef k(Py_NewRef(r->key));
        int marked = PySet_Contains(cross->_fAllNeedsScanInfoKeys, k.get());
        if (marked < 0) return nullptr;
        if (marked) {
            if (KeyTripleInto(needs, k.get()) < 0) return nullptr;
            continue;
        }
        if (KeyPairInto(seen, k.get()) < 0) return nullptr;
        if (r->scope_seen_dict && r->scope_seen_dict != Py_None) {
            PyRtRef pairs(PySequence_List(r->scope_seen_dict));
            if (!pairs) return nullptr;
            for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pairs.get()); j++)
                if (AddTo(seen, PyList_GET_ITEM(pairs.get(), j)) < 0) return nullptr;
        }
        int is_primary = IsPrimaryKeyImpl(self, k.get());
        if (is_primary < 0) return nullptr;
        if (is_primary) {
            primary_rec.reset(Py_NewRef(info));
            if (PyList_Insert(out.get(), 0, info) < 0) return nullptr;
        } else if (PyList_Append(out.get(), info) < 0) {
            return nullptr;
        }
    }
    PyRtRef scope_set(PySet_New(nullptr));
    if (!scope_set || PySet_Add(scope_set.get(), scope) < 0) return nullptr;
    PyRtRef marked_keys(
        XV(cross)->GetForLocNeedsScanInfoKeys(cross, loc, scope_set.get(), Py_None));
    PyRtRef mlist(marked_keys ? PySequence_List(marked_keys.get()) : nullptr);
    if (!mlist) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(mlist.get()); i++) {
        PyObject *k = PyList_GET_ITEM(mlist.get(), i);
        if (KeyTripleInto(needs, k) < 0 || KeyPairInto(seen, k) < 0) return nullptr;
    }
    if (AddPair(seen, loc, scope) < 0) return nullptr;
    if (!primary_rec) Py_RETURN_NONE;
    if (reinterpret_cast<CScopeRecord *>(primary_rec.get())->scope_kind == *sd::kInstanceKind) {
        PyRtRef cls(sd::GetClassForInstanceName(scope));
        if (!cls || AddPair(seen, loc, cls.get()) < 0) return nullptr;
    }
    return out.release();
}

// An existing entry that needs no database read, or null (an error set only
// when the lookup failed).
static PyObject *KnownEntry(Impl *self, PyObject *loc, Py_hash_t hash) {
    PyObject *per_file = self->_fPerFileDict;
    if (!PyDict_CheckExact(per_file)) return nullptr;
    PyObject *e = _PyDict_GetItem_KnownHash(per_file, loc, hash);
    if (!e || !PyObject_TypeCheck(e, &_CPerFileEntry_TypeObj) ||
        reinterpret_cast<_CPerFileEntry *>(e)->fDatabaseChanged)
        return nullptr;
    return Py_NewRef(e);
}

static PyObject *CI_GetScopeRecord(CInfoCache *o, PyObject *loc, PyObject *scope_name,
                                   int merge_secondary, PyObject *needs_scan_set, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef keep(Py_NewRef(Obj(self)));
    if (!needs_scan_set) needs_scan_set = Py_None;
    if (PyRt_AssertionsEnabled()) {
        if (loc == Py_None) return PyRt_RaiseAssertion(nullptr), nullptr;
        if (needs_scan_set != Py_None) {
            Py_ssize_t n = PyObject_Length(needs_scan_set);
            if (n > 0) PyRt_RaiseAssertion(nullptr);
            if (n != 0) return nullptr;
        }
    } else if (loc == Py_None) {
        if (Log(self, "None loc passed to GetScopeRecord()", nullptr) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    // Hits are the hot path: the location is hashed once for the entry and
    // the secondary files when both are already known.
    Py_hash_t loc_hash = PyObject_Hash(loc);
    if (loc_hash == -1) return nullptr;
    PyRtRef entry(KnownEntry(self, loc, loc_hash));
    if (!entry && PyErr_Occurred()) return nullptr;
    if (!entry) {
        entry.reset(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 1)));
        if (!entry) return nullptr;
    }
    PyRtRef secondary;
    if (!merge_secondary) {
        secondary.reset(PyTuple_New(0));
    } else {
        PyObject *fwd = self->__fSecondaryFiles;
        PyObject *known =
            PyDict_CheckExact(fwd) ? _PyDict_GetItem_KnownHash(fwd, loc, loc_hash) : nullptr;
        if (!known && PyErr_Occurred()) return nullptr;
        secondary.reset(known ? Py_NewRef(known) : IV(self)->_GetSecondaryFiles(self, loc));
    }
    PyRtRef cache_key(secondary ? PyTuple_Pack(3, loc, scope_name, secondary.get()) : nullptr);
    if (!cache_key) return nullptr;
    // The key's hash from the location's, taken once above: hashing the tuple
    // would call the location's __hash__ again.
    Py_hash_t lanes[3] = {loc_hash, PyObject_Hash(scope_name), PyObject_Hash(secondary.get())};
    if (lanes[1] == -1 || lanes[2] == -1) return nullptr;
    Py_hash_t key_hash = TupleHashFromItems(lanes, 3);
    PyRtRef merged_cache(Py_NewRef(self->_fMergedInfoCache));
    if (!PyObject_TypeCheck(merged_cache.get(), &CScopeDependantCache_TypeObj)) {
        PyRt_RaiseCannotConvert(merged_cache.get(), &CScopeDependantCache_TypeObj);
        return nullptr;
    }
    CScopeDependantCache *mc = reinterpret_cast<CScopeDependantCache *>(merged_cache.get());
    PyRtRef cached(Py_NewRef(mc->_fCache));
    PyObject *hit = key_hash != -1 ? RecencyGetKnownHash(cached.get(), cache_key.get(), key_hash, 1)
                                   : RecencyGet(cached.get(), cache_key.get(), 1);
    if (!hit && PyErr_Occurred()) return nullptr;
    if (hit) {
        // (value, frozenset of (loc, scope)) -> value is (merged, frozen triples).
        PyRtRef held(Py_NewRef(hit));
        PyObject *value =
            PyTuple_Check(hit) && PyTuple_GET_SIZE(hit) == 2 ? PyTuple_GET_ITEM(hit, 0) : nullptr;
        if (!value || !PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
            PyRt_RaiseExpected("tuple", value ? value : hit);
            return nullptr;
        }
        PyObject *merged = PyTuple_GET_ITEM(value, 0), *frozen = PyTuple_GET_ITEM(value, 1);
        if (needs_scan_set != Py_None) {
            Py_ssize_t n = PyObject_Length(frozen);
            if (n < 0 || (n > 0 && CallNoResult(PyObject_CallMethodOneArg(
                                       needs_scan_set, PYRT_NAME("update"), frozen)) < 0))
                return nullptr;
        }
        if (merged == Py_None) Py_RETURN_NONE;
        if (IsScopeRecord(merged)) {
            // Hits are the hot path: keep the float when the time is unchanged.
            double now = reinterpret_cast<_CPerFileEntry *>(entry.get())->disk_mtime;
            PyObject *&slot = reinterpret_cast<CScopeRecord *>(merged)->disk_mtime;
            if (!(slot && PyFloat_CheckExact(slot) && PyFloat_AS_DOUBLE(slot) == now)) {
                PyRtRef t(PyFloat_FromDouble(now));
                if (!t) return nullptr;
                StoreRef(&slot, t.get());
            }
        }
        return Py_NewRef(merged);
    }
    PyRtRef pair(PyTuple_Pack(2, loc, scope_name));
    if (!pair || Log(self, "GetScopeRecord(%r, %r): not in _fMergedInfoCache", pair.get()) < 0)
        return nullptr;
    PyRtRef seen(PySet_New(nullptr));
    PyRtRef needs(needs_scan_set != Py_None ? Py_NewRef(needs_scan_set) : PySet_New(nullptr));
    if (!seen || !needs || AddPair(seen.get(), loc, scope_name) < 0) return nullptr;
    PyRtRef list(IV(self)->_GetInfoListToMerge(self, loc, scope_name, seen.get(), needs.get()));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(secondary.get()); i++) {
        PyRtRef more(IV(self)->_GetInfoListToMerge(self, PyTuple_GET_ITEM(secondary.get(), i),
                                                   scope_name, seen.get(), needs.get()));
        if (!more) return nullptr;
        if (more.get() == Py_None) continue;
        if (list.get() == Py_None)
            list.reset(more.release());
        else if (CallNoResult(
                     PyObject_CallMethodOneArg(list.get(), PYRT_NAME("extend"), more.get())) < 0)
            return nullptr;
    }
    PyRtRef merged;
    if (list.get() == Py_None) {
        PyRtRef args(PyTuple_Pack(3, loc, scope_name, needs.get()));
        if (!args || Log(self, "GetScopeRecord(%r, %r): info_list is None\n  needs_scan_set = %r",
                         args.get()) < 0)
            return nullptr;
        merged.reset(Py_NewRef(Py_None));
    } else {
        PyRtRef first(PySequence_GetItem(list.get(), 0));
        if (!first || PySequence_DelItem(list.get(), 0) < 0) return nullptr;
        if (!IsScopeRecord(first.get())) {
            PyRt_RaiseCannotConvert(first.get(), &CScopeRecord_TypeObj);
            return nullptr;
        }
        CScopeRecord *p = reinterpret_cast<CScopeRecord *>(first.get());
        PyRtRef copy(reinterpret_cast<PyObject *>(p->vtab->Copy(p, 0, 0, 0, Py_None)));
        PyRtRef insts(copy ? PyList_New(0) : nullptr);
        if (!insts) return nullptr;
        merged.reset(MergeScopeRecordSeqImpl(reinterpret_cast<CScopeRecord *>(copy.get()),
                                             list.get(), insts.get()));
        if (!merged) return nullptr;
    }
    if (PyRt_AssertionsEnabled()) {
        PyRtRef triples(PySequence_List(needs.get()));
        if (!triples) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(triples.get()); i++) {
            PyObject *t = PyList_GET_ITEM(triples.get(), i);
            PyRtRef p0(PySequence_GetItem(t, 0));
            PyRtRef p1(p0 ? PySequence_GetItem(t, 1) : nullptr);
            PyRtRef pr(p1 ? PyTuple_Pack(2, p0.get(), p1.get()) : nullptr);
            int in = pr ? PySet_Contains(seen.get(), pr.get()) : -1;
            if (in < 0) return nullptr;
            if (!in) return PyRt_RaiseAssertion(nullptr), nullptr;
        }
    }
    // Most merged records need no scan: they share the one empty frozenset.
    PyRtRef frozen_needs(PyAnySet_Check(needs.get()) && PySet_GET_SIZE(needs.get()) == 0
                             ? Py_NewRef(gEmptyFrozenset)
                             : PyFrozenSet_New(needs.get()));
    PyRtRef stored(frozen_needs ? PyTuple_Pack(2, merged.get(), frozen_needs.get()) : nullptr);
    if (!stored || mc->vtab->AddToCache(mc, cache_key.get(), stored.get(), seen.get()) < 0)
        return nullptr;
    PyRtRef args(PyTuple_Pack(3, loc, scope_name, needs.get()));
    if (!args || Log(self, "GetScopeRecord(%r, %r): returning merged_info\n  needs_scan_set = %r",
                     args.get()) < 0)
        return nullptr;
    return merged.release();
}

static PyObject *CI_GetMultipleScopeRecords(Impl *self, PyObject *loc, PyObject *scope_name_seq,
                                            int merge_secondary) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 1)));
    _CSerializedRecordStore *store = entry ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    PyRtRef names(PySequence_List(scope_name_seq));
    PyRtRef to_read(names ? PyList_New(0) : nullptr);
    if (!to_read) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyObject *name = PyList_GET_ITEM(names.get(), i);
        int need = SV(store)->GetDatabaseReadNeeded(store, loc, name);
        if (need < 0 || (need && PyList_Append(to_read.get(), name) < 0)) return nullptr;
    }
    if (PyList_GET_SIZE(to_read.get()) != 0 &&
        SV(store)->ReadRecordsFromDb(store, reinterpret_cast<_CPerFileEntry *>(entry.get()),
                                     to_read.get()) < 0)
        return nullptr;
    PyRtRef out(PyList_New(0));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyRtRef r(IV(self)->base.GetScopeRecord(&self->base, loc, PyList_GET_ITEM(names.get(), i),
                                                merge_secondary, Py_None, 1));
        if (!r || PyList_Append(out.get(), r.get()) < 0) return nullptr;
    }
    return out.release();
}

// ---------------------------------------------------------------------------
// Adding records

static int IdleWork(Impl *self, int allow_write) {
    return allow_write ? IV(self)->_DoIdle(self) : IV(self)->_ScheduleIdle(self);
}

static int ReadScopeIfNeeded(Impl *self, _CPerFileEntry *e, PyObject *loc, PyObject *scope) {
    _CSerializedRecordStore *store = StoreOf(self);
    if (!store) return -1;
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    int need = SV(store)->GetDatabaseReadNeeded(store, loc, scope);
    if (need <= 0) return need;
    PyRtRef one(PyList_New(1));
    if (!one) return -1;
    PyList_SET_ITEM(one.get(), 0, Py_NewRef(scope));
    return SV(store)->ReadRecordsFromDb(store, e, one.get());
}

static PyObject *DependentKeys(_CCrossFileData *cross, PyObject *loc, PyObject *scope) {
    PyRtRef scopes(PySet_New(nullptr));
    if (!scopes || PySet_Add(scopes.get(), scope) < 0) return nullptr;
    return XV(cross)->GetDependentScanKeys(cross, loc, scopes.get());
}

static PyObject *CI_AddScopeRecord(CInfoCache *o, CScopeRecord *rec, int allow_write, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    if (!rec || reinterpret_cast<PyObject *>(rec) == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
        return nullptr;
    }
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(rec)));
    PyRtRef key(Py_NewRef(rec->key));
    PyRtRef largs(PyTuple_Pack(1, key.get()));
    if (!largs || Log(self, "AddScopeRecord called scope_record.key %r", largs.get()) < 0)
        return nullptr;
    PyRtRef loc(Py_NewRef(rec->loc));
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc.get(), 1)));
    if (!entry) return nullptr;
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
    PyRtRef rec_time(Py_NewRef(rec->disk_mtime));
    if (rec_time.get() != Py_None) {
        PyRtRef mine(PyFloat_FromDouble(e->disk_mtime));
        int same = mine ? PyObject_RichCompareBool(rec_time.get(), mine.get(), Py_EQ) : -1;
        if (same < 0) return nullptr;
        if (!same) {
            double now = -2.0;
            PyRtRef cache_mgr(Py_NewRef(self->fCacheMgr));
            PyRtRef eloc(Py_NewRef(e->loc));
            PyRtRef buf(PyObject_CallMethod(cache_mgr.get(), "DoesCacheBufferExist", "OO",
                                            eloc.get(), Py_True));
            if (!buf) return nullptr;
            if (buf.get() != Py_None) {
                PyRtRef m(PyObject_CallMethodNoArgs(buf.get(), PYRT_NAME("IsModified")));
                int modified = m ? PyObject_IsTrue(m.get()) : -1;
                if (modified < 0) return nullptr;
                if (modified) now = kFileModifiedInMemoryMtime;
            }
            if (now == -2.0) {
                now = IV(self)->base.GetDiskMTime(&self->base, eloc.get(), 1);
                if (now == -2.0 && PyErr_Occurred()) return nullptr;
            }
            PyRtRef now_obj(PyFloat_FromDouble(now));
            int fits =
                now_obj ? PyObject_RichCompareBool(now_obj.get(), rec_time.get(), Py_EQ) : -1;
            if (fits < 0) return nullptr;
            if (!fits) {
                if (Log(self, "  not adding info because disk_mtime differs", nullptr) < 0)
                    return nullptr;
                Py_RETURN_FALSE;
            }
            PyRtRef keys(PySet_New(nullptr));
            PyRtRef whole(keys ? PySet_New(nullptr) : nullptr);
            PyRtRef prio(whole ? PyLong_FromLong(2) : nullptr);
            if (!prio || EV(e)->UpdateDiskMtime(e, keys.get(), now) < 0 ||
                PySet_Add(whole.get(), eloc.get()) < 0 ||
                IV(self)->_EmitNeedsScanAdded(self, keys.get(), whole.get(), prio.get()) < 0)
                return nullptr;
        }
    }
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef for_loc(PyObject_GetAttr(key.get(), PYRT_NAME("for_loc")));
    PyRtRef for_scope(for_loc ? PyObject_GetAttr(key.get(), PYRT_NAME("for_scope")) : nullptr);
    PyRtRef deps(for_scope ? DependentKeys(cross, for_loc.get(), for_scope.get()) : nullptr);
    if (!deps || ReadScopeIfNeeded(self, e, for_loc.get(), for_scope.get()) < 0) return nullptr;
    int result = EV(e)->StoreScopeRecord(e, rec);
    if (result < 0) return nullptr;
    if (result == kNoChange) Py_RETURN_FALSE;
    PyRtRef needs(PySet_New(nullptr));
    if (!needs) return nullptr;
    if (result == kInfoChanged) {
        Py_ssize_t n = PyObject_Length(deps.get());
        if (n < 0) return nullptr;
        if (n > 0) {
            PyRtRef dep_set(PySet_New(deps.get()));
            if (!dep_set ||
                IV(self)->_MaybeInvalidateDependantScans(self, rec, dep_set.get(), needs.get()) < 0)
                return nullptr;
        }
    }
    if (PySet_GET_SIZE(needs.get()) != 0) {
        PyRtRef args(PyTuple_Pack(3, Obj(self), needs.get(), Py_None));
        if (!args || EmitSignal(Obj(self), "needs-scan-added", args.get()) < 0) return nullptr;
    }
    PyRtRef info(PyDict_New());
    PyRtRef inc(info ? PyDict_New() : nullptr);
    if (!inc ||
        AddToChangedDict(result == kInfoChanged ? info.get() : inc.get(), e->loc, for_scope.get()) <
            0 ||
        IV(self)->_EmitScopesModified(self, info.get(), inc.get()) < 0 ||
        IdleWork(self, allow_write) < 0)
        return nullptr;
    Py_RETURN_TRUE;
}

static PyObject *CI_AddScopeRecordListForSingleScan(CInfoCache *o, PyObject *scanned_loc,
                                                    PyObject *scanned_scope, PyObject *scan_name,
                                                    PyObject *list, int allow_write, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef largs(PyTuple_Pack(2, scan_name, list));
    if (!largs || Log(self,
                      "AddScopeRecordListForSingleScan called scan_name = %r, "
                      "scope_record_list = %r",
                      largs.get()) < 0)
        return nullptr;
    PyRtRef records(PySequence_List(list));
    PyRtRef info(records ? PyDict_New() : nullptr);
    PyRtRef inc(info ? PyDict_New() : nullptr);
    PyRtRef needs(inc ? PySet_New(nullptr) : nullptr);
    if (!needs) return nullptr;
    PyRtRef scanned_entry(
        reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, scanned_loc, 1)));
    _CCrossFileData *cross = scanned_entry ? CrossOf(self) : nullptr;
    if (!cross) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef scopes(PySet_New(nullptr));
    PyRtRef scans(scopes ? PySet_New(nullptr) : nullptr);
    if (!scans || PySet_Add(scopes.get(), scanned_scope) < 0 ||
        PySet_Add(scans.get(), scan_name) < 0)
        return nullptr;
    PyRtRef old_keys(
        XV(cross)->GetScannedLocInfoKeys(cross, scanned_loc, scopes.get(), scans.get()));
    PyRtRef old(old_keys ? PySet_New(old_keys.get()) : nullptr);
    if (!old) return nullptr;
    bool checks = PyRt_AssertionsEnabled();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); i++) {
        PyObject *item = PyList_GET_ITEM(records.get(), i);
        if (item == Py_None) {
            PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
            return nullptr;
        }
        if (!IsScopeRecord(item)) {
            PyRt_RaiseCannotConvert(item, &CScopeRecord_TypeObj);
            return nullptr;
        }
        CScopeRecord *rec = reinterpret_cast<CScopeRecord *>(item);
        PyRtRef hold(Py_NewRef(item));
        if (checks) {
            int a = PyObject_RichCompareBool(rec->scanned_loc, scanned_loc, Py_EQ);
            int b = a > 0 ? PyObject_RichCompareBool(rec->scanned_scope, scanned_scope, Py_EQ) : a;
            if (b < 0) return nullptr;
            if (!b) return PyRt_RaiseAssertion(nullptr), nullptr;
        }
        PyRtRef loc(Py_NewRef(rec->loc));
        PyRtRef for_scope(Py_NewRef(rec->for_scope));
        PyRtRef key(NewKey(loc.get(), for_scope.get(), scan_name, scanned_loc, scanned_scope));
        if (!key || PySet_Discard(old.get(), key.get()) < 0) return nullptr;
        PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc.get(), 1)));
        if (!entry) return nullptr;
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
        PyRtRef key_loc(PyObject_GetAttr(key.get(), PYRT_NAME("for_loc")));
        if (!key_loc || ReadScopeIfNeeded(self, e, key_loc.get(), for_scope.get()) < 0)
            return nullptr;
        PyRtRef deps(DependentKeys(cross, key_loc.get(), for_scope.get()));
        if (!deps) return nullptr;
        int result = EV(e)->StoreScopeRecord(e, rec);
        if (result < 0) return nullptr;
        if (result == kInfoChanged) {
            Py_ssize_t n = PyObject_Length(deps.get());
            if (n < 0) return nullptr;
            if (n > 0) {
                PyRtRef dep_set(PySet_New(deps.get()));
                if (!dep_set || IV(self)->_MaybeInvalidateDependantScans(self, rec, dep_set.get(),
                                                                         needs.get()) < 0)
                    return nullptr;
            }
            if (AddToChangedDict(info.get(), loc.get(), for_scope.get()) < 0) return nullptr;
        } else if (result == kIncompleteChanged) {
            if (AddToChangedDict(inc.get(), loc.get(), for_scope.get()) < 0) return nullptr;
        }
    }
    if (PySet_GET_SIZE(old.get()) != 0) {
        _CSerializedRecordStore *store = StoreOf(self);
        if (!store) return nullptr;
        PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
        PyRtRef gone(PySequence_List(old.get()));
        if (!gone) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(gone.get()); i++) {
            PyObject *k = PyList_GET_ITEM(gone.get(), i);
            if (XV(cross)->RemoveInfoKey(cross, k) < 0) return nullptr;
            int had = SV(store)->RemoveRecordForKey(store, k, 0);
            if (had < 0) return nullptr;
            if (!had) continue;
            PyRtRef kl(PyObject_GetAttr(k, PYRT_NAME("for_loc")));
            PyRtRef ks(kl ? PyObject_GetAttr(k, PYRT_NAME("for_scope")) : nullptr);
            if (!ks || AddToChangedDict(info.get(), kl.get(), ks.get()) < 0) return nullptr;
        }
    }
    if (PySet_GET_SIZE(needs.get()) != 0) {
        PyRtRef own(PyTuple_Pack(3, scanned_loc, scanned_scope, scan_name));
        PyRtRef args(own ? PyTuple_Pack(3, Obj(self), needs.get(), Py_None) : nullptr);
        if (!args || PySet_Discard(needs.get(), own.get()) < 0 ||
            EmitSignal(Obj(self), "needs-scan-added", args.get()) < 0)
            return nullptr;
    }
    if ((PyDict_GET_SIZE(info.get()) != 0 || PyDict_GET_SIZE(inc.get()) != 0) &&
        IV(self)->_EmitScopesModified(self, info.get(), inc.get()) < 0)
        return nullptr;
    if (IdleWork(self, allow_write) < 0) return nullptr;
    Py_RETURN_TRUE;
}

static PyObject *CI_FinishedWithScans(CInfoCache *o, PyObject *loc, PyObject *scope_name,
                                      PyObject *scan_name, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef largs(PyTuple_Pack(3, scan_name, scope_name, loc));
    if (!largs || Log(self, "FinishedWithScans called scan_name = %r, scope_name = %r, loc = %r",
                      largs.get()) < 0)
        return nullptr;
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 0)));
    if (!entry) return nullptr;
    if (entry.get() == Py_None) Py_RETURN_NONE;
    _CCrossFileData *cross = CrossOf(self);
    _CSerializedRecordStore *store = cross ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    PyRtRef scopes(PySet_New(nullptr));
    PyRtRef scans(scopes ? PySet_New(nullptr) : nullptr);
    if (!scans || PySet_Add(scopes.get(), scope_name) < 0 || PySet_Add(scans.get(), scan_name) < 0)
        return nullptr;
    PyRtRef marked(
        XV(cross)->GetScannedLocNeedsScanInfoKeys(cross, loc, scopes.get(), scans.get()));
    PyRtRef keys(marked ? PySet_New(marked.get()) : nullptr);
    if (!keys) return nullptr;
    if (PySet_GET_SIZE(keys.get()) == 0) Py_RETURN_NONE;
    PyRtRef list(PySequence_List(keys.get()));
    if (!list || XV(cross)->RemoveInfoKeySet(cross, keys.get()) < 0) return nullptr;
    PyRtRef changed(PyDict_New());
    if (!changed) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); i++) {
        PyObject *k = PyList_GET_ITEM(list.get(), i);
        if (SV(store)->RemoveRecordForKey(store, k, 1) < 0) return nullptr;
        PyRtRef kl(PyObject_GetAttr(k, PYRT_NAME("for_loc")));
        PyRtRef ks(kl ? PyObject_GetAttr(k, PYRT_NAME("for_scope")) : nullptr);
        if (!ks || AddToChangedDict(changed.get(), kl.get(), ks.get()) < 0) return nullptr;
    }
    if (PyDict_GET_SIZE(changed.get()) != 0 &&
        IV(self)->_EmitScopesModified(self, changed.get(), Py_None) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Classes and imports across files

static PyObject *PrimaryScanName(Impl *self) {
    PyRtRef names(Py_NewRef(self->fScanNames));
    return PySequence_GetItem(names.get(), 0);
}

static PyObject *AnalysisDb(Impl *self) {
    PyRtRef ana_mgr(Py_NewRef(self->_fAnaMgr));
    return PyObject_GetAttr(ana_mgr.get(), PYRT_NAME("fAnalysisDb"));
}

static PyObject *CI_GetAllInMemoryImports(Impl *self, _CPerFileEntry *per_file) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(Py_NewRef(reinterpret_cast<PyObject *>(per_file)));
    _CCrossFileData *cross = CrossOf(self);
    _CSerializedRecordStore *store = cross ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    PyRtRef loc(Py_NewRef(per_file->loc));
    PyRtRef scopes(SV(store)->GetScopesForLoc(store, loc.get(), 1));
    PyRtRef live(scopes ? XV(cross)->GetScopesWithExistingInfo(cross, loc.get(), 1) : nullptr);
    PyRtRef all(live ? PySet_New(scopes.get()) : nullptr);
    if (!all || _PySet_Update(all.get(), live.get()) < 0) return nullptr;
    PyRtRef primary(PrimaryScanName(self));
    PyRtRef names(primary ? PySequence_List(all.get()) : nullptr);
    PyRtRef out(names ? PyList_New(0) : nullptr);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyObject *scope = PyList_GET_ITEM(names.get(), i);
        PyRtRef key(NewKey(loc.get(), scope, primary.get(), loc.get(), scope));
        PyRtRef ser(key ? SV(store)->LookupSerializedRecord(store, key.get(), 0, 1) : nullptr);
        if (!ser) return nullptr;
        PyRtRef imports;
        if (ser.get() != Py_None) {
            imports.reset(PyObject_GetAttr(ser.get(), PYRT_NAME("import_ibytes")));
        } else {
            PyRtRef rec(XV(cross)->LookupExistingSourceInfo(cross, key.get()));
            if (!rec) return nullptr;
            if (rec.get() == Py_None) continue;
            PyRtRef s(Py_NewRef(self->fInfoSerializer));
            PyRtRef both(PyObject_CallMethod(s.get(), "_ExtractClassesAndImports", "O", rec.get()));
            imports.reset(both ? PySequence_GetItem(both.get(), 1) : nullptr);
        }
        if (!imports) return nullptr;
        if (imports.get() == Py_None) continue;
        Py_ssize_t n = PyObject_Length(imports.get());
        if (n < 0) return nullptr;
        if (n == 0) continue;
        PyRtRef item(PyTuple_Pack(3, loc.get(), scope, imports.get()));
        if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
    }
    return out.release();
}

static int Extend(PyObject *list, PyObject *items) {
    return CallNoResult(_PyList_Extend(reinterpret_cast<PyListObject *>(list), items));
}

// Appends what a file's entry answers from memory, or the location to ask
// the database about; with `merge` also the location when some of its
// scopes are only in the database.
static PyObject *CollectAcrossFiles(Impl *self, PyObject *loc_seq, bool classes,
                                    PyObject *db_method) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef out(PyList_New(0));
    PyRtRef ask(out ? PyList_New(0) : nullptr);
    PyRtRef it(ask ? PyObject_GetIter(loc_seq) : nullptr);
    if (!it) return nullptr;
    bool merge = false;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef loc_ref(loc);
        PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 0)));
        if (!entry) return nullptr;
        if (entry.get() == Py_None) {
            if (PyList_Append(ask.get(), loc) < 0) return nullptr;
            continue;
        }
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
        PyRtRef mine(classes ? IV(self)->__GetAllInMemoryClasses(self, e)
                             : IV(self)->__GetAllInMemoryImports(self, e));
        if (!mine || Extend(out.get(), mine.get()) < 0) return nullptr;
        if (!classes) continue;
        PyRtRef missing(EV(e)->GetScopeNamesNotInMemory(e));
        Py_ssize_t n = missing ? PyObject_Length(missing.get()) : -1;
        if (n < 0) return nullptr;
        if (n > 0) {
            if (PyList_Append(ask.get(), loc) < 0) return nullptr;
            merge = true;
        }
    }
    if (PyErr_Occurred()) return nullptr;
    if (PyList_GET_SIZE(ask.get()) == 0) return out.release();
    PyRtRef db(AnalysisDb(self));
    PyRtRef primary(db ? PrimaryScanName(self) : nullptr);
    PyRtRef got(
        primary ? PyObject_CallMethodObjArgs(db.get(), db_method, ask.get(), primary.get(), nullptr)
                : nullptr);
    PyRtRef got_list(got ? PySequence_List(got.get()) : nullptr);
    if (!got_list || Extend(out.get(), got_list.get()) < 0) return nullptr;
    if (!merge) return out.release();
    PyRtRef distinct(PySet_New(out.get()));
    PyRtRef sorted(distinct ? PySequence_List(distinct.get()) : nullptr);
    if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
    return sorted.release();
}

static PyObject *CI_GetAllImports(Impl *self, PyObject *loc_seq) {
    return CollectAcrossFiles(self, loc_seq, false, PYRT_NAME("GetAllImports"));
}
static PyObject *CI_GetAllClasses(Impl *self, PyObject *loc_seq) {
    return CollectAcrossFiles(self, loc_seq, true, PYRT_NAME("GetAllClasses"));
}

static bool IsClassInfo(PyObject *ibytes) {
    if (!PyBytes_Check(ibytes)) return false;
    const char *p = PyBytes_AS_STRING(ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    char kind = n >= 2 && p[0] == ':' ? p[1] : *sd::kPlainEquivKind;
    return kind == *sd::kClassKind;
}

static PyObject *CI_GetAllInMemoryClasses(Impl *self, _CPerFileEntry *per_file) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(Py_NewRef(reinterpret_cast<PyObject *>(per_file)));
    PyRtRef loc(Py_NewRef(per_file->loc));
    PyRtRef names_set(EV(per_file)->GetScopeNamesInMemory(per_file));
    PyRtRef names(names_set ? PySequence_List(names_set.get()) : nullptr);
    PyRtRef out(names ? PyList_New(0) : nullptr);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyObject *scope = PyList_GET_ITEM(names.get(), i);
        if (!PyUnicode_Check(scope)) {
            PyRt_RaiseExpected("str", scope);
            return nullptr;
        }
        if (PyUnicode_GET_LENGTH(scope) == 0) continue;
        int inst = sd::IsInstanceScope(scope);
        if (inst < 0) return nullptr;
        if (inst) continue;
        PyRtRef rec(IV(self)->base.GetScopeRecord(&self->base, loc.get(), scope, 0, Py_None, 1));
        if (!rec) return nullptr;
        if (rec.get() != Py_None) {
            PyRtRef ib(PyObject_GetAttr(rec.get(), PYRT_NAME("scope_ibytes")));
            if (!ib) return nullptr;
            if (!PyBytes_Check(ib.get())) {
                PyRt_RaiseExpected("bytes", ib.get());
                return nullptr;
            }
            if (!IsClassInfo(ib.get())) continue;
            PyRtRef item(PyTuple_Pack(2, loc.get(), ib.get()));
            if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
            continue;
        }
        PyRtRef parts(sd::ParentAndLeafScopeNames(scope));
        PyRtRef parent(parts ? PySequence_GetItem(parts.get(), 0) : nullptr);
        PyRtRef leaf(parent ? PySequence_GetItem(parts.get(), 1) : nullptr);
        if (!leaf) return nullptr;
        PyRtRef prec(
            IV(self)->base.GetScopeRecord(&self->base, loc.get(), parent.get(), 1, Py_None, 1));
        if (!prec) return nullptr;
        if (prec.get() == Py_None) continue;
        const sd::OptValidate no_check = {0, 0};
        PyRtRef bare(sd::RemoveAllScopeIndicies(leaf.get(), &no_check));
        if (!bare) return nullptr;
        PyRtRef ib;
        if (IsScopeRecord(prec.get())) {
            ib.reset(
                GetInfoBytes(reinterpret_cast<CScopeRecord *>(prec.get()), bare.get(), nullptr, 0));
        } else {
            ib.reset(PyObject_CallMethod(prec.get(), "GetInfoBytes", "O", bare.get()));
        }
        if (!ib) return nullptr;
        if (ib.get() == Py_None) continue;
        PyRtRef sep(PyBytes_FromString(";"));
        const sd::OptSplit whole = {0, 0, PY_SSIZE_T_MAX, 0};
        PyRtRef split(sep ? sd::NonNestedSplit(ib.get(), sep.get(), &whole) : nullptr);
        PyRtRef pieces(split ? PySequence_List(split.get()) : nullptr);
        if (!pieces) return nullptr;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pieces.get()); j++) {
            PyObject *part = PyList_GET_ITEM(pieces.get(), j);
            if (!IsClassInfo(part)) continue;
            PyRtRef item(PyTuple_Pack(2, loc.get(), part));
            if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
        }
    }
    return out.release();
}

// ---------------------------------------------------------------------------
// Clearing and discarding

static int CI_Clear(Impl *self) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    if (Log(self, "CInfoCache.Clear() called", nullptr) < 0) return -1;
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    PyRtRef all(WildcardScopeSet());
    PyRtRef changed(all ? PyDict_New() : nullptr);
    PyRtRef locs(changed ? PySequence_List(per_file.get()) : nullptr);
    if (!locs) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); i++)
        if (PyDict_SetItem(changed.get(), PyList_GET_ITEM(locs.get(), i), all.get()) < 0) return -1;
    if (IV(self)->_EmitScopesModified(self, changed.get(), Py_None) < 0) return -1;
    PyRtRef fresh(PyDict_New());
    if (!fresh) return -1;
    StoreRef(&self->_fPerFileDict, fresh.get());
    // Merged records first, then the live records, then the store.
    PyRtRef merged(Py_NewRef(self->_fMergedInfoCache));
    PyRtRef cross(Py_NewRef(self->_fCrossFileData));
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    for (PyObject *layer : {merged.get(), cross.get(), store.get()})
        if (CallNoResult(PyObject_CallMethodNoArgs(layer, PYRT_NAME("Clear"))) < 0) return -1;
    return 0;
}

// The entries of the locations that have one (created when `create`).
static PyObject *EntriesFor(Impl *self, PyObject *locs, int create) {
    PyRtRef out(PyList_New(0));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs); i++) {
        PyRtRef e(reinterpret_cast<PyObject *>(
            IV(self)->_GetPerFile(self, PyList_GET_ITEM(locs, i), create)));
        if (!e) return nullptr;
        if (e.get() != Py_None && PyList_Append(out.get(), e.get()) < 0) return nullptr;
    }
    return out.release();
}

static int CI_ClearFiles(Impl *self, PyObject *loc_seq, int clear_db) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef loc_set(PySet_New(loc_seq));
    PyRtRef locs(loc_set ? PySequence_List(loc_set.get()) : nullptr);
    PyRtRef largs(locs ? Py_BuildValue("(OO)", clear_db ? Py_True : Py_False, loc_set.get())
                       : nullptr);
    if (!largs || Log(self, "CInfoCache.ClearFiles called (clear_db=%r): %r", largs.get()) < 0)
        return -1;
    PyRtRef existing(EntriesFor(self, locs.get(), 0));
    PyRtRef changed(existing ? PyDict_New() : nullptr);
    if (!changed) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(existing.get()); i++) {
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(PyList_GET_ITEM(existing.get(), i));
        PyRtRef all(WildcardScopeSet());
        if (!all || PyDict_SetItem(changed.get(), e->loc, all.get()) < 0) return -1;
    }
    if (IV(self)->_EmitScopesModified(self, changed.get(), Py_None) < 0) return -1;
    PyRtRef entries(EntriesFor(self, locs.get(), clear_db));
    PyRtRef star_list(entries ? Py_BuildValue("[s]", "*") : nullptr);
    PyRtRef empty(star_list ? PyUnicode_New(0, 0) : nullptr);
    if (!empty) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++) {
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(PyList_GET_ITEM(entries.get(), i));
        if (IV(self)->__DiscardScopeRecord(self, e, star_list.get(), clear_db, 1) < 0) return -1;
        if (!clear_db) continue;
        if (EV(e)->SetScansDone(e, empty.get()) < 0) return -1;
        e->clear_db = 1;
        if (IV(self)->_WritePerFileToDatabase(self, e) < 0) return -1;
        // An entry dropped above is written at most now: one whose clear
        // did not happen stays with its flag set, so a later write clears.
        if (e->clear_db) {
            PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
            PyObject *now = PyDict_GetItemWithError(per_file.get(), e->loc);
            if (!now && PyErr_Occurred()) return -1;
            if (!now) {
                if (PyDict_SetItem(per_file.get(), e->loc, reinterpret_cast<PyObject *>(e)) < 0)
                    return -1;
                PyRtRef savable_mgr(Py_NewRef(self->fSavableMgr));
                if (CallNoResult(PyObject_CallMethod(savable_mgr.get(), "AddFileLocToWatch", "O",
                                                     e->loc)) < 0)
                    return -1;
            }
        }
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++) {
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(PyList_GET_ITEM(entries.get(), i));
        if (e->disk_mtime != kFileModifiedInMemoryMtime) continue;
        PyRtRef cache_mgr(Py_NewRef(self->fCacheMgr));
        PyRtRef loc(Py_NewRef(e->loc));
        PyRtRef buf(
            PyObject_CallMethod(cache_mgr.get(), "DoesCacheBufferExist", "OO", loc.get(), Py_True));
        int has = buf ? PyObject_IsTrue(buf.get()) : -1;
        if (has < 0) return -1;
        if (!has) e->disk_mtime = kFileDoesNotExistMtime;
    }
    return 0;
}

static int CI_DiscardScopeRecord(Impl *self, _CPerFileEntry *per_file, PyObject *scope_name_seq,
                                 int scopes_changed, int remove_if_empty) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(Py_NewRef(reinterpret_cast<PyObject *>(per_file)));
    PyRtRef names(PySequence_List(scope_name_seq));
    if (!names) return -1;
    int all_scopes = 0;
    if (PyList_GET_SIZE(names.get()) == 1) {
        PyRtRef first(Py_NewRef(PyList_GET_ITEM(names.get(), 0)));
        PyRtRef star(PyUnicode_FromString("*"));
        all_scopes = star ? PyObject_RichCompareBool(first.get(), star.get(), Py_EQ) : -1;
        if (all_scopes < 0) return -1;
    }
    bool drop = false, all_go = false;
    if (remove_if_empty && !per_file->clear_db) {
        if (per_file->disk_mtime == kFileDoesNotExistMtime) {
            per_file->fScansDoneNeedsToBeWritten = 0;
            drop = all_go = true;
        } else if (!per_file->fScansDoneNeedsToBeWritten) {
            if (all_scopes) {
                drop = true;
            } else {
                PyRtRef in_memory(EV(per_file)->GetScopeNamesInMemory(per_file));
                PyRtRef mem_list(in_memory ? PySequence_List(in_memory.get()) : nullptr);
                if (!mem_list) return -1;
                bool covered = PyList_GET_SIZE(names.get()) >= PyList_GET_SIZE(mem_list.get());
                for (Py_ssize_t i = 0; covered && i < PyList_GET_SIZE(mem_list.get()); i++) {
                    int in = PySequence_Contains(names.get(), PyList_GET_ITEM(mem_list.get(), i));
                    if (in < 0) return -1;
                    covered = in;
                }
                if (covered) {
                    PyRtRef store(Py_NewRef(self->_fSerializedStore));
                    PyRtRef n(
                        PyObject_CallMethod(store.get(), "GetToWriteCount", "O", per_file->loc));
                    int waiting = n ? PyObject_IsTrue(n.get()) : -1;
                    if (waiting < 0) return -1;
                    if (!waiting) drop = all_go = true;
                }
            }
        }
    }
    if (!all_scopes && !all_go) {
        if (IV(self)->_AddInstanceScopesToDiscard(self, names.get()) < 0) return -1;
        return EV(per_file)->DiscardInfoForScannedScopes(per_file, names.get(), scopes_changed);
    }
    if (EV(per_file)->ClearAllInfo(per_file) < 0) return -1;
    if (!drop) return 0;
    PyRtRef per_file_dict(Py_NewRef(self->_fPerFileDict));
    PyRtRef loc(Py_NewRef(per_file->loc));
    int has = PyDict_Contains(per_file_dict.get(), loc.get());
    if (has <= 0) return has;
    if (PyDict_DelItem(per_file_dict.get(), loc.get()) < 0) return -1;
    PyRtRef savable_mgr(Py_NewRef(self->fSavableMgr));
    return CallNoResult(PyObject_CallMethod(savable_mgr.get(), "RemoveLocToWatch", "O", loc.get()));
}

static int CI_AddInstanceScopesToDiscard(Impl *, PyObject *scope_name_list) {
    if (!PyList_Check(scope_name_list)) return PyRt_RaiseExpected("list", scope_name_list);
    PyRtRef add(PySet_New(nullptr));
    PyRtRef names(add ? PyList_GetSlice(scope_name_list, 0, PY_SSIZE_T_MAX) : nullptr);
    if (!names) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyObject *name = PyList_GET_ITEM(names.get(), i);
        if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name);
        if (PyUnicode_GET_LENGTH(name) == 0) continue;
        PyRtRef inst(sd::GetInstanceNameForClass(name));
        if (!inst || PySet_Add(add.get(), inst.get()) < 0) return -1;
        PyRtRef parent(sd::ParentScopeName(name));
        if (!parent) return -1;
        if (parent.get() == Py_None || PyObject_Length(parent.get()) == 0) continue;
        PyRtRef pinst(sd::GetInstanceNameForClass(parent.get()));
        if (!pinst || PySet_Add(add.get(), pinst.get()) < 0) return -1;
    }
    if (PySet_GET_SIZE(add.get()) == 0) return 0;
    return Extend(scope_name_list, add.get());
}

// ---------------------------------------------------------------------------
// Clean-up

// Writes what can be written, then ends the idle callback and the timeout
// whatever the write did, then destroys the inner parts.
static int CI_destroy_impl(Impl *self) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef wrote;
    if (PyList_Check(self->fScanNames))  // a constructed cache
        wrote.reset(IV(self)->base.WriteToDatabase(&self->base, Py_None, 1));
    else
        wrote.reset(Py_NewRef(Py_None));
    PyObject *et, *ev, *tb;
    PyErr_Fetch(&et, &ev, &tb);
    int rc = 0;
    if (self->__fIdleCallbackTag != Py_None) {
        PyObject *tgtk = Tgtk();
        PyRtRef tag(Py_NewRef(self->__fIdleCallbackTag));
        StoreRef(&self->__fIdleCallbackTag, Py_None);
        if (!tgtk || CallNoResult(PyObject_CallMethod(tgtk, "idle_remove", "O", tag.get())) < 0)
            rc = -1;
    }
    if (rc == 0 && IV(self)->_CancelWriteToDatabaseTimeout(self) < 0) rc = -1;
    if (et) {
        // The write's failure is the one to report.
        PyErr_Clear();
        PyErr_Restore(et, ev, tb);
        return -1;
    }
    if (rc < 0) return -1;
    PyObject *parts[] = {self->_fCrossFileData, self->_fSerializedStore};
    for (PyObject *part : parts) {
        if (part == Py_None) continue;
        PyRtRef p(Py_NewRef(part));
        if (CallNoResult(PyObject_CallMethodNoArgs(p.get(), PYRT_NAME("destroy"))) < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The table

static CInfoCacheImpl_Table gImplTable;

static void FillImplTable(CInfoCacheImpl_Table *t) {
    t->base.base = *td::CDisposable_vtab;
    t->base.GetDiskMTime = CI_GetDiskMTime;
    t->base.AddScopeRecord = CI_AddScopeRecord;
    t->base.AddScopeRecordListForSingleScan = CI_AddScopeRecordListForSingleScan;
    t->base.GetDiskModTimeUsed = CI_GetDiskModTimeUsed;
    t->base.GetScopeRecord = CI_GetScopeRecord;
    t->base.WriteToDatabase = CI_WriteToDatabase;
    t->base.FinishedWithScans = CI_FinishedWithScans;
    t->base.Trim = CI_Trim;
    t->_destroy_impl = CI_destroy_impl;
    t->__CB_ImportResolutionChanged = CI_CB_ImportResolutionChanged;
    t->__CB_ScopesChanged = CI_CB_ScopesChanged;
    t->__CB_SavableSavePoint = CI_CB_SavableSavePoint;
    t->__CB_ExternalChanges = CI_CB_ExternalChanges;
    t->__CB_NeedsScanKeysUpdated = CI_CB_NeedsScanKeysUpdated;
    t->_DbgGetPerFileDict = CI_DbgGetPerFileDict;
    t->_DbgGetCrossFileData = CI_DbgGetCrossFileData;
    t->MaybeDiscardPerFile = CI_MaybeDiscardPerFile;
    t->_GetPerFile = CI_GetPerFile;
    t->SetScanNames = CI_SetScanNames;
    t->_GetInfoListToMerge = CI_GetInfoListToMerge;
    t->_GetInfoDictForScope = CI_GetInfoDictForScope;
    t->_IsPrimaryKey = CI_IsPrimaryKey;
    t->GetMultipleScopeRecords = CI_GetMultipleScopeRecords;
    t->GetAllScopeNames = CI_GetAllScopeNames;
    t->_GetSecondaryFiles = CI_GetSecondaryFiles;
    t->_AddPrimaryFileToChangedDict = CI_AddPrimaryFileToChangedDict;
    t->_EmitScopesModified = CI_EmitScopesModified;
    t->_AddDepKeysToNeedsScan = CI_AddDepKeysToNeedsScan;
    t->_EmitNeedsScanAdded = CI_EmitNeedsScanAdded;
    t->_MaybeInvalidateDependantScans = CI_MaybeInvalidateDependantScans;
    t->_WritePerFileToDatabase = CI_WritePerFileToDatabase;
    t->GetScansDoneForMultipleFiles = CI_GetScansDoneForMultipleFiles;
    t->ChangeScansDone = CI_ChangeScansDone;
    t->GetAllImports = CI_GetAllImports;
    t->__GetAllInMemoryImports = CI_GetAllInMemoryImports;
    t->GetAllClasses = CI_GetAllClasses;
    t->__GetAllInMemoryClasses = CI_GetAllInMemoryClasses;
    t->Clear = CI_Clear;
    t->ClearFiles = CI_ClearFiles;
    t->_PrintCacheUse = CI_PrintCacheUse;
    t->__DiscardScopeRecord = CI_DiscardScopeRecord;
    t->_AddInstanceScopesToDiscard = CI_AddInstanceScopesToDiscard;
    t->_ScheduleIdle = CI_ScheduleIdle;
    t->_DoIdle = CI_DoIdle;
    t->_ScheduleWriteToDatabaseTimeout = CI_ScheduleWriteToDatabaseTimeout;
    t->_CancelWriteToDatabaseTimeout = CI_CancelWriteToDatabaseTimeout;
    t->_CB_WriteToDatabaseTimeout = CI_CB_WriteToDatabaseTimeout;
    t->_CB_ExternalDatabaseChanged = CI_CB_ExternalDatabaseChanged;
}

// ---------------------------------------------------------------------------
// Python surface: each method runs this class's own entry, never an override.

#define SELF AsImpl(self)
#define TAB IV(AsImpl(self))

static int Flag(PyObject *o, int dflt, int *out) {
    *out = dflt;
    return o ? PyRt_AsTruth(o, out) : 0;
}
static bool EntryArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &_CPerFileEntry_TypeObj, true, name, false);
}
static bool ExactArg(PyObject *o, PyTypeObject *type, const char *name) {
    return PyRt_ArgTypeTest(o, type, true, name, true);
}
static _CPerFileEntry *EntryOf(PyObject *o) {
    return o == Py_None ? nullptr : reinterpret_cast<_CPerFileEntry *>(o);
}
// None as a per-file entry fails at its first use, as Python would.
static PyObject *NoneEntry(const char *attr) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attr);
    return nullptr;
}

static PyObject *py_GetDiskMTime(PyObject *self, PyObject *const *argv) {
    double d = TAB->base.GetDiskMTime(&SELF->base, argv[0], 1);
    if (d == -2.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(d);
}
static PyObject *py_AddScopeRecord(PyObject *self, PyObject *const *argv) {
    int allow;
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecord_TypeObj, true, "scope_record", false) ||
        Flag(argv[1], 0, &allow) < 0)
        return nullptr;
    return TAB->base.AddScopeRecord(&SELF->base, reinterpret_cast<CScopeRecord *>(argv[0]), allow,
                                    1);
}
static PyObject *py_AddScopeRecordListForSingleScan(PyObject *self, PyObject *const *argv) {
    int allow;
    if (Flag(argv[4], 0, &allow) < 0 || !ExactArg(argv[3], &PyList_Type, "scope_record_list"))
        return nullptr;
    return TAB->base.AddScopeRecordListForSingleScan(&SELF->base, argv[0], argv[1], argv[2],
                                                     argv[3], allow, 1);
}
static PyObject *py_GetDiskModTimeUsed(PyObject *self, PyObject *const *argv) {
    int read;
    if (Flag(argv[1], 1, &read) < 0) return nullptr;
    return TAB->base.GetDiskModTimeUsed(&SELF->base, argv[0], read, 1);
}
static PyObject *py_GetScopeRecord(PyObject *self, PyObject *const *argv) {
    int merge;
    PyObject *needs = argv[3] ? argv[3] : Py_None;
    if (Flag(argv[2], 1, &merge) < 0 || !ExactArg(needs, &PySet_Type, "needs_scan_set"))
        return nullptr;
    return TAB->base.GetScopeRecord(&SELF->base, argv[0], argv[1], merge, needs, 1);
}
static PyObject *py_WriteToDatabase(PyObject *self, PyObject *const *argv) {
    return TAB->base.WriteToDatabase(&SELF->base, argv[0] ? argv[0] : Py_None, 1);
}
static PyObject *py_FinishedWithScans(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[1], &PyUnicode_Type, "scope_name") ||
        !ExactArg(argv[2], &PyUnicode_Type, "scan_name"))
        return nullptr;
    return TAB->base.FinishedWithScans(&SELF->base, argv[0], argv[1], argv[2], 1);
}
static PyObject *py_Trim(PyObject *self, PyObject *const *) {
    return TAB->base.Trim(&SELF->base, 1);
}
static PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_destroy_impl(SELF));
}
static PyObject *py_CB_ImportResolutionChanged(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->__CB_ImportResolutionChanged(SELF));
}
static PyObject *py_CB_ScopesChanged(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->__CB_ScopesChanged(SELF, argv[0], argv[1]));
}
static PyObject *py_CB_SavableSavePoint(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->__CB_SavableSavePoint(SELF, argv[0], argv[1]));
}
static PyObject *py_CB_ExternalChanges(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->__CB_ExternalChanges(SELF, argv[0], argv[1]));
}
static PyObject *py_CB_NeedsScanKeysUpdated(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[1], &PySet_Type, "added_set") ||
        !ExactArg(argv[2], &PySet_Type, "removed_set"))
        return nullptr;
    return NoneOr(TAB->__CB_NeedsScanKeysUpdated(SELF, argv[0], argv[1], argv[2]));
}
static PyObject *py_DbgGetPerFileDict(PyObject *self, PyObject *const *) {
    return TAB->_DbgGetPerFileDict(SELF);
}
static PyObject *py_DbgGetCrossFileData(PyObject *self, PyObject *const *) {
    return TAB->_DbgGetCrossFileData(SELF);
}
static PyObject *py_MaybeDiscardPerFile(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->MaybeDiscardPerFile(SELF, argv[0]));
}
static PyObject *py_GetPerFile(PyObject *self, PyObject *const *argv) {
    int create;
    if (Flag(argv[1], 0, &create) < 0) return nullptr;
    return reinterpret_cast<PyObject *>(TAB->_GetPerFile(SELF, argv[0], create));
}
static PyObject *py_SetScanNames(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->SetScanNames(SELF, argv[0]));
}
static PyObject *py_GetInfoListToMerge(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[2], &PySet_Type, "all_scopes_seen") ||
        !ExactArg(argv[3], &PySet_Type, "needs_scan_set"))
        return nullptr;
    return TAB->_GetInfoListToMerge(SELF, argv[0], argv[1], argv[2], argv[3]);
}
static PyObject *py_GetInfoDictForScope(PyObject *self, PyObject *const *argv) {
    return TAB->_GetInfoDictForScope(SELF, argv[0], argv[1]);
}
static PyObject *py_IsPrimaryKey(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecordKey_TypeObj, true, "key", false)) return nullptr;
    return BoolOr(TAB->_IsPrimaryKey(SELF, argv[0]));
}
static PyObject *py_GetMultipleScopeRecords(PyObject *self, PyObject *const *argv) {
    int merge;
    if (Flag(argv[2], 1, &merge) < 0) return nullptr;
    return TAB->GetMultipleScopeRecords(SELF, argv[0], argv[1], merge);
}
static PyObject *py_GetAllScopeNames(PyObject *self, PyObject *const *argv) {
    int inst, secondary;
    if (Flag(argv[1], 0, &inst) < 0 || Flag(argv[2], 0, &secondary) < 0) return nullptr;
    return TAB->GetAllScopeNames(SELF, argv[0], inst, secondary);
}
static PyObject *py_GetSecondaryFiles(PyObject *self, PyObject *const *argv) {
    return TAB->_GetSecondaryFiles(SELF, argv[0]);
}
static PyObject *py_AddPrimaryFileToChangedDict(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[0], &PyDict_Type, "changed")) return nullptr;
    return NoneOr(TAB->_AddPrimaryFileToChangedDict(SELF, argv[0]));
}
static PyObject *py_EmitScopesModified(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->_EmitScopesModified(SELF, argv[0], argv[1] ? argv[1] : Py_None));
}
static PyObject *py_AddDepKeysToNeedsScan(PyObject *self, PyObject *const *argv) {
    int emit;
    if (Flag(argv[3], 1, &emit) < 0) return nullptr;
    return NoneOr(TAB->_AddDepKeysToNeedsScan(SELF, argv[0], argv[1] ? argv[1] : Py_None,
                                              argv[2] ? argv[2] : Py_None, emit));
}
static PyObject *py_EmitNeedsScanAdded(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[0], &PySet_Type, "scan_key_set") ||
        !ExactArg(argv[1], &PySet_Type, "whole_files_set"))
        return nullptr;
    return NoneOr(TAB->_EmitNeedsScanAdded(SELF, argv[0], argv[1], argv[2] ? argv[2] : Py_None));
}
static PyObject *py_MaybeInvalidateDependantScans(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecord_TypeObj, true, "added_info", false) ||
        !ExactArg(argv[1], &PySet_Type, "dep_keys") ||
        !ExactArg(argv[2], &PySet_Type, "needs_scan"))
        return nullptr;
    return NoneOr(TAB->_MaybeInvalidateDependantScans(
        SELF, reinterpret_cast<CScopeRecord *>(argv[0]), argv[1], argv[2]));
}
static PyObject *py_WritePerFileToDatabase(PyObject *self, PyObject *const *argv) {
    if (!EntryArg(argv[0], "per_file")) return nullptr;
    if (argv[0] == Py_None) return NoneEntry("disk_mtime");
    return NoneOr(TAB->_WritePerFileToDatabase(SELF, EntryOf(argv[0])));
}
static PyObject *py_GetScansDoneForMultipleFiles(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[0], &PyDict_Type, "loc_mtime_dict")) return nullptr;
    if (argv[0] == Py_None) return NoneEntry("items");
    return TAB->GetScansDoneForMultipleFiles(SELF, argv[0]);
}
static PyObject *py_ChangeScansDone(PyObject *self, PyObject *const *argv) {
    return NoneOr(
        TAB->ChangeScansDone(SELF, argv[0], argv[1], argv[2], argv[3] ? argv[3] : Py_None));
}
static PyObject *py_GetAllImports(PyObject *self, PyObject *const *argv) {
    return TAB->GetAllImports(SELF, argv[0]);
}
static PyObject *py_GetAllInMemoryImports(PyObject *self, PyObject *const *argv) {
    if (!EntryArg(argv[0], "per_file")) return nullptr;
    if (argv[0] == Py_None) return NoneEntry("GetScopeNamesInMemory");
    return TAB->__GetAllInMemoryImports(SELF, EntryOf(argv[0]));
}
static PyObject *py_GetAllClasses(PyObject *self, PyObject *const *argv) {
    return TAB->GetAllClasses(SELF, argv[0]);
}
static PyObject *py_GetAllInMemoryClasses(PyObject *self, PyObject *const *argv) {
    if (!EntryArg(argv[0], "per_file")) return nullptr;
    if (argv[0] == Py_None) return NoneEntry("GetScopeNamesInMemory");
    return TAB->__GetAllInMemoryClasses(SELF, EntryOf(argv[0]));
}
static PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->Clear(SELF));
}
static PyObject *py_ClearFiles(PyObject *self, PyObject *const *argv) {
    int clear_db;
    if (Flag(argv[1], 0, &clear_db) < 0) return nullptr;
    return NoneOr(TAB->ClearFiles(SELF, argv[0], clear_db));
}
static PyObject *py_PrintCacheUse(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->_PrintCacheUse(SELF, argv[0] ? argv[0] : Py_None));
}
static PyObject *py_DiscardScopeRecord(PyObject *self, PyObject *const *argv) {
    int changed, remove;
    if (Flag(argv[2], 0, &changed) < 0 || Flag(argv[3], 0, &remove) < 0 ||
        !EntryArg(argv[0], "per_file"))
        return nullptr;
    if (argv[0] == Py_None) return NoneEntry("disk_mtime");
    return NoneOr(TAB->__DiscardScopeRecord(SELF, EntryOf(argv[0]), argv[1], changed, remove));
}
static PyObject *py_AddInstanceScopesToDiscard(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[0], &PyList_Type, "scope_name_list")) return nullptr;
    return NoneOr(TAB->_AddInstanceScopesToDiscard(SELF, argv[0]));
}
static PyObject *py_ScheduleIdle(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_ScheduleIdle(SELF));
}
static PyObject *py_DoIdle(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_DoIdle(SELF));
}
static PyObject *py_ScheduleWriteToDatabaseTimeout(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_ScheduleWriteToDatabaseTimeout(SELF));
}
static PyObject *py_CancelWriteToDatabaseTimeout(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_CancelWriteToDatabaseTimeout(SELF));
}
static PyObject *py_CB_WriteToDatabaseTimeout(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_CB_WriteToDatabaseTimeout(SELF));
}
static PyObject *py_CB_ExternalDatabaseChanged(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->_CB_ExternalDatabaseChanged(SELF, argv[0], argv[1]));
}

// The idle callback: a destroyed cache is left alone.
static PyObject *py_CB_OnIdle(PyObject *self, PyObject *const *) {
    int dead = IsDestroyed(SELF);
    if (dead < 0) return nullptr;
    if (dead && PyRt_AssertionsEnabled()) {
        PyRt_RaiseAssertion(nullptr);
        return nullptr;
    }
    if (dead) Py_RETURN_NONE;
    StoreRef(&SELF->__fIdleCallbackTag, Py_None);
    return NoneOr(TAB->_DoIdle(SELF));
}

// disable_AddDependentsToChangedDict(changed, dep_key_dict): nothing calls it.
static PyObject *py_disable_AddDependentsToChangedDict(PyObject *self, PyObject *const *argv) {
    PyObject *changed = argv[0], *deps = argv[1];
    if (deps != Py_None) {
        PyRtRef items(PyObject_CallMethodNoArgs(deps, PYRT_NAME("items")));
        PyRtRef it(items ? PyObject_GetIter(items.get()) : nullptr);
        if (!it) return nullptr;
        while (PyObject *item = PyIter_Next(it.get())) {
            PyRtRef item_ref(item);
            PyRtRef loc(PySequence_GetItem(item, 0));
            PyRtRef keys(loc ? PySequence_GetItem(item, 1) : nullptr);
            if (!keys) return nullptr;
            PyRtRef scopes(PyObject_CallMethod(changed, "get", "O", loc.get()));
            if (!scopes) return nullptr;
            if (scopes.get() == Py_None) {
                scopes.reset(PySet_New(nullptr));
                if (!scopes || PyObject_SetItem(changed, loc.get(), scopes.get()) < 0)
                    return nullptr;
            } else if (!PySet_Check(scopes.get())) {
                PyRt_RaiseExpected("set", scopes.get());
                return nullptr;
            }
            PyRtRef kit(PyObject_GetIter(keys.get()));
            if (!kit) return nullptr;
            while (PyObject *key = PyIter_Next(kit.get())) {
                PyRtRef key_ref(key);
                if (!PyTuple_Check(key)) {
                    PyRt_RaiseExpected("tuple", key);
                    return nullptr;
                }
                PyRtRef scope(PySequence_GetItem(key, 2));
                if (!scope || PySet_Add(scopes.get(), scope.get()) < 0) return nullptr;
            }
            if (PyErr_Occurred()) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    if (!PyDict_Check(changed)) {
        PyRt_RaiseExpected("dict", changed);
        return nullptr;
    }
    return NoneOr(TAB->_AddPrimaryFileToChangedDict(SELF, changed));
}

static PyRtFunctionDef kImplMethods[] = {
    PYRT_FUNC("GetDiskMTime", "loc", py_GetDiskMTime, "The file's current time."),
    PYRT_FUNC("AddScopeRecord", "scope_record, allow_write=False", py_AddScopeRecord,
              "Stores one scan result; whether the stored records changed."),
    PYRT_FUNC("AddScopeRecordListForSingleScan",
              "scanned_loc, scanned_scope, scan_name, scope_record_list, allow_write=False",
              py_AddScopeRecordListForSingleScan, "Replaces the whole output of one scan."),
    PYRT_FUNC("GetDiskModTimeUsed", "loc, read_if_needed=True", py_GetDiskModTimeUsed,
              "The time the file's records were made for."),
    PYRT_FUNC("GetScopeRecord", "loc, scope_name, merge_secondary=True, needs_scan_set=None",
              py_GetScopeRecord, "The merged record of a scope, or None."),
    PYRT_FUNC("WriteToDatabase", "loc_seq=None", py_WriteToDatabase,
              "Writes the waiting records of the listed files, or of all."),
    PYRT_FUNC("FinishedWithScans", "loc, scope_name, scan_name", py_FinishedWithScans,
              "Drops what a finished scan did not produce again."),
    PYRT_FUNC("Trim", "", py_Trim, "Trims the in-memory layers to their limits."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl,
              "Final write, idle callback and timeout removed, inner parts destroyed."),
    PYRT_FUNC("_CInfoCacheImpl__CB_ImportResolutionChanged", "", py_CB_ImportResolutionChanged,
              "Forgets the secondary-file maps."),
    PYRT_FUNC("_CInfoCacheImpl__CB_ScopesChanged", "ana, scopes", py_CB_ScopesChanged,
              "Asks for the scans of edited scopes."),
    PYRT_FUNC("_CInfoCacheImpl__CB_SavableSavePoint", "savable, not_modified",
              py_CB_SavableSavePoint, "Moves a saved file's entry to its time."),
    PYRT_FUNC("_CInfoCacheImpl__CB_ExternalChanges", "s_mgr, locs_changed", py_CB_ExternalChanges,
              "Rescans files changed outside the IDE."),
    PYRT_FUNC("_CInfoCacheImpl__CB_NeedsScanKeysUpdated", "cross_data, added_set, removed_set",
              py_CB_NeedsScanKeysUpdated, "Invalidates merged records of marked keys."),
    PYRT_FUNC("_DbgGetPerFileDict", "", py_DbgGetPerFileDict, "The per-file dict itself."),
    PYRT_FUNC("_DbgGetCrossFileData", "", py_DbgGetCrossFileData, "The cross-file data."),
    PYRT_FUNC("MaybeDiscardPerFile", "loc", py_MaybeDiscardPerFile,
              "Drops a file's entry when nothing of it is held."),
    PYRT_FUNC("_GetPerFile", "loc, create", py_GetPerFile, "A file's entry, or None."),
    PYRT_FUNC("SetScanNames", "scan_names", py_SetScanNames,
              "Sets the scan names; a change clears the cache."),
    PYRT_FUNC("_GetInfoListToMerge", "loc, scope, all_scopes_seen, needs_scan_set",
              py_GetInfoListToMerge, "The records of a scope to merge, primary first."),
    PYRT_FUNC("_GetInfoDictForScope", "loc, scope", py_GetInfoDictForScope,
              "The live records of a scope by key."),
    PYRT_FUNC("_IsPrimaryKey", "key", py_IsPrimaryKey, "Whether the key is a primary scan's."),
    PYRT_FUNC("GetMultipleScopeRecords", "loc, scope_name_seq, merge_secondary=True",
              py_GetMultipleScopeRecords, "Merged records of several scopes."),
    PYRT_FUNC("GetAllScopeNames", "loc, include_inst_scopes=False, include_secondary_files=False",
              py_GetAllScopeNames, "A new set of a file's scope names."),
    PYRT_FUNC("_GetSecondaryFiles", "primary_loc", py_GetSecondaryFiles,
              "A file's secondary locations, asked once."),
    PYRT_FUNC("_AddPrimaryFileToChangedDict", "changed", py_AddPrimaryFileToChangedDict,
              "Adds the primary files of changed secondary files."),
    PYRT_FUNC("_EmitScopesModified", "info_changed_dict, incomplete_changed_dict=None",
              py_EmitScopesModified, "Emits \"scopes-modified\"."),
    PYRT_FUNC("_AddDepKeysToNeedsScan",
              "dep_keys, needs_scan=None, priority=None, emit_needs_scan_added=True",
              py_AddDepKeysToNeedsScan, "Marks keys as needing a scan."),
    PYRT_FUNC("_EmitNeedsScanAdded", "scan_key_set, whole_files_set, priority=None",
              py_EmitNeedsScanAdded, "Emits \"needs-scan-added\"."),
    PYRT_FUNC("_MaybeInvalidateDependantScans", "added_info, dep_keys, needs_scan",
              py_MaybeInvalidateDependantScans, "Marks the scans depending on a record."),
    PYRT_FUNC("_WritePerFileToDatabase", "per_file", py_WritePerFileToDatabase,
              "Writes one file's waiting records."),
    PYRT_FUNC("GetScansDoneForMultipleFiles", "loc_mtime_dict", py_GetScansDoneForMultipleFiles,
              "The scans-done texts of files at given times."),
    PYRT_FUNC("ChangeScansDone", "loc, scan_name, done, mtime=None", py_ChangeScansDone,
              "Adds a scan name to, or removes it from, a file's scans done."),
    PYRT_FUNC("GetAllImports", "loc_seq", py_GetAllImports, "The imports of the listed files."),
    PYRT_FUNC("_CInfoCacheImpl__GetAllInMemoryImports", "per_file", py_GetAllInMemoryImports,
              "The imports of one file's records in memory."),
    PYRT_FUNC("GetAllClasses", "loc_seq", py_GetAllClasses, "The classes of the listed files."),
    PYRT_FUNC("_CInfoCacheImpl__GetAllInMemoryClasses", "per_file", py_GetAllInMemoryClasses,
              "The classes of one file's scopes in memory."),
    PYRT_FUNC("Clear", "", py_Clear, "Drops everything held in memory."),
    PYRT_FUNC("ClearFiles", "loc_seq, clear_db", py_ClearFiles,
              "Drops the listed files' records, in the database too when asked."),
    PYRT_FUNC("_PrintCacheUse", "output=None", py_PrintCacheUse,
              "Prints the size of the merged-record cache."),
    PYRT_FUNC("_CInfoCacheImpl__DiscardScopeRecord",
              "per_file, scope_name_seq, scopes_changed, remove_if_empty", py_DiscardScopeRecord,
              "Discards records of one file without saving."),
    PYRT_FUNC("_AddInstanceScopesToDiscard", "scope_name_list", py_AddInstanceScopesToDiscard,
              "Appends the instance scopes of the listed scopes."),
    PYRT_FUNC("_ScheduleIdle", "", py_ScheduleIdle, "Asks for the idle callback."),
    PYRT_FUNC("_DoIdle", "", py_DoIdle, "One idle pass: write or defer, then trim."),
    PYRT_FUNC("_ScheduleWriteToDatabaseTimeout", "", py_ScheduleWriteToDatabaseTimeout,
              "Asks for the 500 ms write timeout."),
    PYRT_FUNC("_CancelWriteToDatabaseTimeout", "", py_CancelWriteToDatabaseTimeout,
              "Removes a pending write timeout."),
    PYRT_FUNC("_CB_WriteToDatabaseTimeout", "", py_CB_WriteToDatabaseTimeout,
              "The write-timeout callback."),
    PYRT_FUNC("_CB_ExternalDatabaseChanged", "db, changed_loc_set", py_CB_ExternalDatabaseChanged,
              "Drops records of files another connection changed."),
    PYRT_FUNC("_CB_OnIdle", "", py_CB_OnIdle, "The idle callback."),
    PYRT_FUNC("disable_AddDependentsToChangedDict", "changed, dep_key_dict",
              py_disable_AddDependentsToChangedDict,
              "Adds the scopes of dependent keys to a changed dict."),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// Construction

struct Connection {
    PyObject *emitter;
    PyObject *record;
    bool class_wide;
};

// Ends the connections a failing constructor made, keeping its error.
static void EndConnections(Connection *made, int n) {
    PyObject *et, *ev, *tb;
    PyErr_Fetch(&et, &ev, &tb);
    for (int i = n - 1; i >= 0; i--) {
        PyRtRef r(PyObject_CallMethod(made[i].emitter,
                                      made[i].class_wide ? "class_disconnect" : "disconnect", "O",
                                      made[i].record));
        if (!r) PyErr_Clear();
    }
    PyErr_Restore(et, ev, tb);
}

static PyObject *ClassAttr(PyObject *self, const char *name) {
    return PyObject_GetAttrString(self, name);
}

static int Impl_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "ana_mgr", "loc_cache");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || InitDisposableWithSignals(o) < 0) return -1;
    Impl *self = AsImpl(o);
    if (a[1] != Py_None && !PyObject_TypeCheck(a[1], sd::CLocationCache_Type)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(a[1])->tp_name,
                     "CLocationCache");
        return -1;
    }
    StoreRef(&self->fLocCache, a[1]);
    PyRtRef max_read(ClassAttr(o, "kMaxForAllScopeRead"));
    Py_ssize_t n;
    if (!max_read || PyRt_IndexAsSsize(max_read.get(), &n) < 0) return -1;
    self->_fMaxForAllScopeRead = n;

    PyRtRef cross_trim(ClassAttr(o, "kCrossDataScopeTrimCount"));
    PyRtRef cross(cross_trim ? PyObject_CallFunctionObjArgs(
                                   reinterpret_cast<PyObject *>(&_CCrossFileData_TypeObj), o,
                                   cross_trim.get(), nullptr)
                             : nullptr);
    if (!cross) return -1;
    StoreRef(&self->_fCrossFileData, cross.get());
    PyRtRef handler(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_NeedsScanKeysUpdated"));
    PyRtRef rec0(handler ? PyObject_CallMethod(cross.get(), "connect", "sO",
                                               "needs-scan-keys-updated", handler.get())
                         : nullptr);
    if (!rec0) return -1;

    PyRtRef store_trim(ClassAttr(o, "kSerializeRecordScopeTrimCount"));
    PyRtRef store(store_trim ? PyObject_CallFunctionObjArgs(
                                   reinterpret_cast<PyObject *>(&_CSerializedRecordStore_TypeObj),
                                   o, store_trim.get(), max_read.get(), nullptr)
                             : nullptr);
    if (!store) return -1;
    StoreRef(&self->_fSerializedStore, store.get());
    StoreRef(&self->_fAnaMgr, a[0]);

    PyObject *singleton = ModuleGlobal(PYRT_NAME("singleton"));
    if (!singleton) return -1;
    PyRtRef registry(PyObject_CallMethod(singleton, "GetSingletons", nullptr));
    PyRtRef savable_mgr(registry ? PyObject_GetAttrString(registry.get(), "fSavableMgr") : nullptr);
    if (!savable_mgr) return -1;
    StoreRef(&self->fSavableMgr, savable_mgr.get());
    PyRtRef cache_mgr(PyObject_GetAttrString(registry.get(), "fCacheMgr"));
    if (!cache_mgr) return -1;
    StoreRef(&self->fCacheMgr, cache_mgr.get());

    PyRtRef names(Py_BuildValue("[s]", ":unset"));
    PyRtRef per_file(names ? PyDict_New() : nullptr);
    PyRtRef secondary(per_file ? PyDict_New() : nullptr);
    PyObject *collections = secondary ? ModuleGlobal(PYRT_NAME("collections")) : nullptr;
    PyRtRef reverse(collections ? PyObject_CallMethod(collections, "defaultdict", "O",
                                                      reinterpret_cast<PyObject *>(&PySet_Type))
                                : nullptr);
    if (!reverse) return -1;
    StoreRef(&self->fScanNames, names.get());
    StoreRef(&self->_fPerFileDict, per_file.get());
    StoreRef(&self->__fSecondaryFiles, secondary.get());
    StoreRef(&self->_fReverseSecondaryFiles, reverse.get());

    PyRtRef merged_trim(ClassAttr(o, "kMergedInfoTrimCount"));
    PyRtRef margs(merged_trim ? Py_BuildValue("(sO)", "_fMergedInfoCache", merged_trim.get())
                              : nullptr);
    PyRtRef mkw(margs ? Py_BuildValue("{sO}", "track_incomplete_changes", Py_True) : nullptr);
    PyRtRef merged(mkw ? PyObject_Call(reinterpret_cast<PyObject *>(&CScopeDependantCache_TypeObj),
                                       margs.get(), mkw.get())
                       : nullptr);
    if (!merged) return -1;
    StoreRef(&self->_fMergedInfoCache, merged.get());
    StoreRef(&self->__fIdleCallbackTag, Py_None);
    StoreRef(&self->_fTimeoutForWriteToDatabase, Py_None);

    PyRtRef ser(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&CScopeRecordSerializer_TypeObj)));
    if (!ser) return -1;
    StoreRef(&self->fInfoSerializer, ser.get());
    PyRtRef log(PyObject_CallFunction(
        reinterpret_cast<PyObject *>(duvadera::_quickops::CLogger_Type), "s", "InfoCache"));
    if (!log) return -1;
    StoreRef(&self->fLog, log.get());

    // The IDE's classes, imported now rather than with the module.
    PyRtRef analysis(PyImport_ImportModule("duvadera.analysis"));
    PyRtRef manager(analysis ? PyImport_ImportModule("duvadera.manager") : nullptr);
    PyObject *tarvutils = manager ? ModuleGlobal(PYRT_NAME("tarvutils")) : nullptr;
    PyRtRef savable(tarvutils ? PyObject_GetAttrString(tarvutils, "savable") : nullptr);
    PyObject *tgtk = savable ? Tgtk() : nullptr;
    if (!tgtk) return -1;
    PyRtRef tk(Py_NewRef(tgtk));
    PyRtRef ana_cls(PyObject_GetAttrString(analysis.get(), "CDuVaderaAnalysis"));
    PyRtRef fac_cls(ana_cls ? PyObject_GetAttrString(manager.get(), "CAnalysisFactory") : nullptr);
    PyRtRef sav_cls(fac_cls ? PyObject_GetAttrString(savable.get(), "CSavable") : nullptr);
    if (!sav_cls) return -1;

    Connection made[5];
    int nmade = 0;
    PyRtRef held[5];
    auto connect = [&](PyObject *emitter, bool class_wide, const char *signal,
                       PyObject *proc) -> int {
        PyRtRef r(proc ? PyObject_CallMethod(
                             emitter,
                             class_wide ? "class_connect_while_alive" : "connect_while_alive",
                             "sOO", signal, proc, o)
                       : nullptr);
        if (!r) {
            EndConnections(made, nmade);
            return -1;
        }
        made[nmade] = {emitter, r.get(), class_wide};
        held[nmade++].reset(r.release());
        return 0;
    };
    PyRtRef h2(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_ScopesChanged"));
    if (connect(ana_cls.get(), true, "scope-logicals-modified", h2.get()) < 0) return -1;
    PyRtRef h3_raw(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_ImportResolutionChanged"));
    PyRtRef h3(h3_raw ? PyObject_CallMethod(tk.get(), "NoArgCallback", "O", h3_raw.get())
                      : nullptr);
    if (connect(fac_cls.get(), true, "import-resolution-changed", h3.get()) < 0) return -1;
    PyRtRef h4(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_SavableSavePoint"));
    if (connect(sav_cls.get(), true, "save-point", h4.get()) < 0) return -1;
    PyRtRef h5(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_ExternalChanges"));
    if (connect(savable_mgr.get(), false, "external-files-changed", h5.get()) < 0) return -1;
    PyRtRef db(PyObject_GetAttrString(a[0], "fAnalysisDb"));
    if (!db) {
        EndConnections(made, nmade);
        return -1;
    }
    PyRtRef h6(PyObject_GetAttrString(o, "_CB_ExternalDatabaseChanged"));
    if (connect(db.get(), false, "external-db-contents-changed", h6.get()) < 0) return -1;
    return 0;
}

constexpr unsigned kRO = PYRT_F_READONLY;
static const PyRtField kImplFields[] = {
    PYRT_FIELD(CInfoCacheImpl, fScanNames, PYRT_F_LIST, kRO),
    PYRT_FIELD_INSTANCE(CInfoCacheImpl, fLocCache, &sd::CLocationCache_Type, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fMaxForAllScopeRead, PYRT_F_SSIZE, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fAnaMgr, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, fSavableMgr, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, fCacheMgr, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fPerFileDict, PYRT_F_DICT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fCrossFileData, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fSerializedStore, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fMergedInfoCache, PYRT_F_OBJECT, kRO),
    PYRT_FIELD_NAMED(CInfoCacheImpl, __fSecondaryFiles, "_CInfoCacheImpl__fSecondaryFiles",
                     PYRT_F_DICT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fReverseSecondaryFiles, PYRT_F_OBJECT, kRO),
    PYRT_FIELD_NAMED(CInfoCacheImpl, __fIdleCallbackTag, "_CInfoCacheImpl__fIdleCallbackTag",
                     PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fTimeoutForWriteToDatabase, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, fInfoSerializer, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, fLog, PYRT_F_OBJECT, kRO),
    PYRT_FIELDS_END,
};

static PyRtClassDef kImplClass = {
    .name = "CInfoCacheImpl",
    .size = sizeof(CInfoCacheImpl),
    .doc = "CInfoCacheImpl(ana_mgr, loc_cache)\n--\n\nThe record cache.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &CInfoCache_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gImplTable,
    .table_desc = &CInfoCacheImpl_Table_desc,
    .fields = kImplFields,
    .methods = kImplMethods,
    .slots = PYRT_CLASS_SLOTS(kImplClass),
};

int ReadyInfoCacheImplClass(PyObject *m) {
    FillImplTable(&gImplTable);
    CInfoCacheImpl_TypeObj.tp_init = Impl_tp_init;
    if (PyRt_ReadyClass(m, &CInfoCacheImpl_TypeObj, &kImplClass) < 0) return -1;
    static const struct {
        const char *name;
        long value;
    } kConstants[] = {{"kMergedInfoTrimCount", 2000},
                      {"kSerializeRecordScopeTrimCount", 2000},
                      {"kCrossDataScopeTrimCount", 2000},
                      {"kMaxForAllScopeRead", 50}};
    for (const auto &c : kConstants) {
        PyRtRef v(PyLong_FromLong(c.value));
        if (!v || PyDict_SetItemString(CInfoCacheImpl_TypeObj.tp_dict, c.name, v.get()) < 0)
            return -1;
    }
    PyType_Modified(&CInfoCacheImpl_TypeObj);
    return 0;
}

}  // namespace duvadera::scoperecord::impl
