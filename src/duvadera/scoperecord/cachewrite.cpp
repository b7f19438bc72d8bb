// The record cache's database writes: writing entries, trimming the layers,
// the idle pass and the write timeout, and the scans done of files.
#include "duvadera/scoperecord/cacheimpl.h"

#include <unordered_set>

namespace duvadera::scoperecord::impl {

// The entries to write of loc_seq's locations that have one. A list
// snapshot, since writing runs Python that may change the dict.
static PyObject *EntriesToWrite(Impl *self, PyObject *loc_seq) {
    // The dict is held because hashing and comparing locations can run Python code that replaces
    // the field.
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    PyRtRef out(PyList_New(0));
    PyRtRef it(out ? PyObject_GetIter(loc_seq) : nullptr);
    if (!it) return nullptr;
    // PyIter_Next returns null at the end and on an error alike; the check after the loop tells
    // them apart.
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef loc_ref(loc);
        PyObject *e = PyDict_GetItemWithError(per_file.get(), loc);
        if (!e) {
            if (PyErr_Occurred()) return nullptr;
            // A location without an entry has nothing in memory to write, so it is passed over
            // without an error.
            continue;
        }
        // The list takes its own reference, which keeps the entry alive even if it leaves the dict
        // before it is written.
        if (PyList_Append(out.get(), e) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return out.release();
}

// The type is checked before the cast, since the dict can hold any object. A wrong one raises and
// ends the whole write.
static int WriteEntry(Impl *self, PyObject *e) {
    if (!PyObject_TypeCheck(e, &_CPerFileEntry_TypeObj)) {
        PyRt_RaiseCannotConvert(e, &_CPerFileEntry_TypeObj);
        return -1;
    }
    return IV(self)->_WritePerFileToDatabase(self, reinterpret_cast<_CPerFileEntry *>(e));
}

// Every file's entry that has something to write, in the order of the
// dict. A write of all of them runs after every few records a scan stores
// and at every write timeout, and few files have anything waiting: those
// with records, misses or reads waiting are found from the dicts that hold
// them, the others by their entry's flags, so the rest cost neither a
// look-up nor their location's __hash__ (Python code).
static int WriteAllEntries(Impl *self) {
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    if (!PyDict_Check(per_file.get())) return PyRt_RaiseExpected("dict", per_file.get());
    PyObject *o = self->_fSerializedStore;
    // Only a store of the known type can say which locations have something waiting. With any
    // other, store is null, nothing is filtered and every entry is written.
    _CSerializedRecordStore *store = PyObject_TypeCheck(o, &_CSerializedRecordStore_TypeObj)
                                         ? reinterpret_cast<_CSerializedRecordStore *>(o)
                                         : nullptr;
    PyRtRef hold_store(Py_XNewRef(o));
    // Entries are compared by identity only, and the set takes no references.
    std::unordered_set<PyObject *> waiting;
    if (store) {
        PyRtRef locs(PyDict_New());
        if (!locs || Store_AddWaitingLocs(store, locs.get()) < 0) return -1;
        Py_ssize_t pos = 0;
        PyObject *loc, *unused;
        Py_hash_t hash;
        // The stored hash comes along with each location and is used again for the lookup in
        // per_file, so no __hash__ is called. Locations that have no entry are left out.
        while (_PyDict_Next(locs.get(), &pos, &loc, &unused, &hash)) {
            PyObject *e = _PyDict_GetItem_KnownHash(per_file.get(), loc, hash);
            if (!e && PyErr_Occurred()) return -1;
            if (e) waiting.insert(e);
        }
    }
    PyRtRef entries(PyList_New(0));
    if (!entries) return -1;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(per_file.get(), &pos, &key, &value)) {
        // A value of another type is not skipped here; WriteEntry raises for it later.
        if (store && PyObject_TypeCheck(value, &_CPerFileEntry_TypeObj)) {
            auto *pf = reinterpret_cast<_CPerFileEntry *>(value);
            // An entry is skipped only if its records need no clearing in the database, its scans
            // done are already written and nothing of it waits in the store. One of the three is
            // enough to keep it.
            if (!pf->clear_db && !pf->fScansDoneNeedsToBeWritten && !waiting.count(value)) continue;
        }
        if (PyList_Append(entries.get(), value) < 0) return -1;
    }
    // Writing is a second pass because it can run Python code that changes the dict, which must
    // not happen during PyDict_Next.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++)
        if (WriteEntry(self, PyList_GET_ITEM(entries.get(), i)) < 0) return -1;
    return 0;
}

static PyObject *CI_WriteToDatabase(CInfoCache *o, PyObject *loc_seq, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef keep(Py_NewRef(Obj(self)));
    // A pending timeout is cancelled first, whichever locations are asked for. The idle pass sets
    // a new one when it finds something still waiting.
    if (IV(self)->_CancelWriteToDatabaseTimeout(self) < 0) return nullptr;
    // Null and None both mean every file. An empty sequence is different: it writes nothing.
    if (!loc_seq || loc_seq == Py_None) {
        if (WriteAllEntries(self) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    PyRtRef entries(EntriesToWrite(self, loc_seq));
    if (!entries) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++)
        if (WriteEntry(self, PyList_GET_ITEM(entries.get(), i)) < 0) return nullptr;
    Py_RETURN_NONE;
}

static int TrimLayer(PyObject *layer) {
    return CallNoResult(PyObject_CallMethodNoArgs(layer, PYRT_NAME("Trim")));
}

// All three layers are held before the first is trimmed, because Trim is a Python call that could
// replace the fields. The first failure stops the rest.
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
// Database writes, the idle pass and the write timeout

static int CI_WritePerFileToDatabase(Impl *self, _CPerFileEntry *per_file) {
    if (!per_file || reinterpret_cast<PyObject *>(per_file) == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'disk_mtime'");
        return -1;
    }
    // Only a time read from disk can be read back with the records.
    if (!(per_file->disk_mtime > kFileWaitingForInspectMtime)) return 0;
    // An entry turned away by the time test counts as success, so a write of many files goes on to
    // the next. The test is a negated "greater than", which turns away a NaN time too.
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    return CallNoResult(PyObject_CallMethod(store.get(), "WriteOneFileToDatabase", "O", per_file));
}

// -1 stands for an error, so callers also check PyErr_Occurred before trusting it.
static Py_ssize_t ToWriteCount(Impl *self) {
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    PyRtRef n(PyObject_CallMethodNoArgs(store.get(), PYRT_NAME("GetToWriteCount")));
    return n ? PyLong_AsSsize_t(n.get()) : -1;
}

// At most one idle callback is registered through here: a tag other than None means one is already
// pending. The tag is stored only after idle_add has succeeded, so a failed attempt can be
// repeated.
static int CI_ScheduleIdle(Impl *self) {
    if (self->__fIdleCallbackTag != Py_None) return 0;
    PyObject *tgtk = Tgtk();
    if (!tgtk) return -1;
    PyRtRef tk(Py_NewRef(tgtk));
    PyRtRef cb(PyObject_GetAttr(Obj(self), PYRT_NAME("_CB_OnIdle")));
    // Each step runs only if the one before it succeeded, so a single null check on the tag covers
    // them all, and the first exception is kept.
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
    // Many waiting records are written now, a few are left to the timeout so that more can gather.
    // 51 are written at once, 1 to 50 set the timeout, and 0 do neither.
    if (waiting > 50) {
        PyRtRef r(IV(self)->base.WriteToDatabase(&self->base, Py_None, 1));
        if (!r) return -1;
    } else if (waiting != 0) {
        if (IV(self)->_ScheduleWriteToDatabaseTimeout(self) < 0) return -1;
    }
    // Trimming comes after the write or the scheduling, and is not reached if either failed.
    PyRtRef r(IV(self)->base.Trim(&self->base, 1));
    return r ? 0 : -1;
}

// Sets a timer of 500 milliseconds unless one is pending. Later requests do not push it back, so
// steady activity can't delay the write for ever.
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

// The tag is cleared only once the timer has been removed. If the removal fails the tag stays, and
// the timer still counts as pending.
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

// Gives 1, 0 or -1 with an exception set, so a plain truth test would take an error for
// "destroyed".
int IsDestroyed(Impl *self) {
    PyRtRef r(td::CDisposable_vtab->destroyed(&self->base.base, 0));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

static int CI_CB_WriteToDatabaseTimeout(Impl *self) {
    // The timer has fired, so its tag is cleared before anything else. WriteToDatabase begins by
    // cancelling the pending timeout and would otherwise try to remove the timer now running.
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
    // Takes a dict of location to modification time and answers with the scans done for each. An
    // entry in memory answers if its time equals the one asked about; the other locations go to
    // the database together.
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
        // Held because the comparison below can run Python code that removes the entry from the
        // dict.
        PyRtRef e(Py_XNewRef(found));
        int same = 0;
        if (e && PyObject_TypeCheck(e.get(), &_CPerFileEntry_TypeObj)) {
            PyRtRef mine(
                PyFloat_FromDouble(reinterpret_cast<_CPerFileEntry *>(e.get())->disk_mtime));
            // Compared as Python objects, so the time asked about need not be a float. With
            // disk_mtime 100.0, a request for 100 is answered from memory, while one for 120.0
            // goes to the database.
            same = mine ? PyObject_RichCompareBool(mine.get(), t, Py_EQ) : -1;
            if (same < 0) return nullptr;
        }
        PyObject *target = same ? result.get() : ask.get();
        // The entry is read only when same is set, which happens only after it was found and its
        // type checked.
        PyObject *value = same ? reinterpret_cast<_CPerFileEntry *>(e.get())->fScansDone : t;
        if (PyDict_SetItem(target, loc, value) < 0) return nullptr;
    }
    // The database is not touched when memory answered everything.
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

// Adds or removes one scan name in the file's comma-separated text of scans done. With "a,c",
// adding "b" gives "a,b,c" and then removing "c" gives "a,b".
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
    // A time given by the caller has to match the entry's. If it differs, the report is about
    // another state of the file, so nothing changes and the call still succeeds.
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
    // Splitting an empty text would give one empty name, which would then be joined back in as a
    // stray comma.
    if (PyUnicode_GET_LENGTH(text.get()) != 0) {
        PyRtRef parts(PyUnicode_Split(text.get(), PYRT_NAME(","), -1));
        if (!parts || _PySet_Update(names.get(), parts.get()) < 0) return -1;
    }
    int want = PyObject_IsTrue(done);
    int has = want < 0 ? -1 : PySet_Contains(names.get(), scan_name);
    if (has < 0) return -1;
    // When the name is already as wanted, the entry is not touched and nothing new has to be
    // written.
    if (want == has) return 0;
    if ((want ? PySet_Add(names.get(), scan_name) : PySet_Discard(names.get(), scan_name)) < 0)
        return -1;
    // A set has no fixed order, so the names are sorted to give the same text for the same scans.
    PyRtRef sorted(PySequence_List(names.get()));
    if (!sorted || PyList_Sort(sorted.get()) < 0) return -1;
    PyRtRef joined(PyUnicode_Join(PYRT_NAME(","), sorted.get()));
    if (!joined || EV(e)->SetScansDone(e, joined.get()) < 0) return -1;
    int verify = VerifyScopesWritten();
    if (verify < 0) return -1;
    // In the verifying mode a file with any scan done is written straight away, without waiting
    // for the idle pass or the timeout. Only this one location is written.
    if (verify && PyUnicode_GET_LENGTH(joined.get()) != 0) {
        PyRtRef one(Py_BuildValue("[O]", loc));
        PyRtRef r(one ? IV(self)->base.WriteToDatabase(&self->base, one.get(), 1) : nullptr);
        if (!r) return -1;
    }
    return 0;
}

// The base part of the table holds what callers reach through CInfoCache; the rest belongs to this
// class. The idle pass and the timeout callback call through these slots, so the table must be
// filled before either can run.
void FillCacheWriteSlots(CInfoCacheImpl_Table *t) {
    t->base.WriteToDatabase = CI_WriteToDatabase;
    t->base.Trim = CI_Trim;
    t->_WritePerFileToDatabase = CI_WritePerFileToDatabase;
    t->GetScansDoneForMultipleFiles = CI_GetScansDoneForMultipleFiles;
    t->ChangeScansDone = CI_ChangeScansDone;
    t->_ScheduleIdle = CI_ScheduleIdle;
    t->_DoIdle = CI_DoIdle;
    t->_ScheduleWriteToDatabaseTimeout = CI_ScheduleWriteToDatabaseTimeout;
    t->_CancelWriteToDatabaseTimeout = CI_CancelWriteToDatabaseTimeout;
    t->_CB_WriteToDatabaseTimeout = CI_CB_WriteToDatabaseTimeout;
}

}  // namespace duvadera::scoperecord::impl
