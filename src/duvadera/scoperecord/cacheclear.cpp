// The record cache's clearing and discarding: all of it, some files, a
// file's scopes and the instance scopes that go with them.
#include "duvadera/scoperecord/cacheimpl.h"

namespace duvadera::scoperecord::impl {

// ---------------------------------------------------------------------------
// Clearing and discarding

int ReportAllScopesModified(Impl *self) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    // Holds the dict that is being listed, since the field can be given a new dict while Python
    // code runs.
    PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
    // A single wildcard set is shared as the value for every location, so a receiver that changed
    // one would change them all.
    PyRtRef all(WildcardScopeSet());
    PyRtRef changed(all ? PyDict_New() : nullptr);
    // Listing a dict gives its keys, here the locations. With no entries the report is still sent,
    // with an empty dict.
    PyRtRef locs(changed ? PySequence_List(per_file.get()) : nullptr);
    if (!locs) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); i++)
        if (PyDict_SetItem(changed.get(), PyList_GET_ITEM(locs.get(), i), all.get()) < 0) return -1;
    return IV(self)->_EmitScopesModified(self, changed.get(), Py_None);
}

// Empties the whole cache, stopping at the first failure with -1. SetScanNames also comes here
// when the names change.
static int CI_Clear(Impl *self) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    if (Log(self, "CInfoCache.Clear() called", nullptr) < 0) return -1;
    // The report must come first, because it takes its locations from _fPerFileDict, which is
    // replaced just below.
    if (ReportAllScopesModified(self) < 0) return -1;
    // The field gets a new dict instead of the old one being emptied, so a caller still holding
    // the old dict keeps it whole.
    PyRtRef fresh(PyDict_New());
    if (!fresh) return -1;
    StoreRef(&self->_fPerFileDict, fresh.get());
    // Merged records first, then the live records, then the store.
    PyRtRef merged(Py_NewRef(self->_fMergedInfoCache));
    // All three layers are picked up before the first Clear runs, so the loop works on the same
    // objects even if a call changes the fields.
    PyRtRef cross(Py_NewRef(self->_fCrossFileData));
    PyRtRef store(Py_NewRef(self->_fSerializedStore));
    for (PyObject *layer : {merged.get(), cross.get(), store.get()})
        if (CallNoResult(PyObject_CallMethodNoArgs(layer, PYRT_NAME("Clear"))) < 0) return -1;
    return 0;
}

// The entries of the locations that have one (created when `create`).
static PyObject *EntriesFor(Impl *self, PyObject *locs, int create) {
    // Locations for which _GetPerFile gives None are left out, so the result can be shorter than
    // locs and positions in the two do not match.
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

// Clears the given files from memory and, with clear_db, from the database as well. It first
// reports the files that have entries, then discards and writes each one, and last corrects the
// disk times of files that were known only through an edited buffer.
static int CI_ClearFiles(Impl *self, PyObject *loc_seq, int clear_db) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    // The set drops repeated locations, so that no file is discarded or written twice.
    PyRtRef loc_set(PySet_New(loc_seq));
    PyRtRef locs(loc_set ? PySequence_List(loc_set.get()) : nullptr);
    PyRtRef largs(locs ? Py_BuildValue("(OO)", clear_db ? Py_True : Py_False, loc_set.get())
                       : nullptr);
    if (!largs || Log(self, "CInfoCache.ClearFiles called (clear_db=%r): %r", largs.get()) < 0)
        return -1;
    // This first lookup creates nothing: only files that already have an entry are reported as
    // modified.
    PyRtRef existing(EntriesFor(self, locs.get(), 0));
    PyRtRef changed(existing ? PyDict_New() : nullptr);
    if (!changed) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(existing.get()); i++) {
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(PyList_GET_ITEM(existing.get(), i));
        PyRtRef all(WildcardScopeSet());
        if (!all || PyDict_SetItem(changed.get(), e->loc, all.get()) < 0) return -1;
    }
    if (IV(self)->_EmitScopesModified(self, changed.get(), Py_None) < 0) return -1;
    // The second lookup creates entries when clear_db is set, because a file that is only in the
    // database still needs an entry to carry the clear. Without clear_db, files with no entry have
    // nothing to clear.
    PyRtRef entries(EntriesFor(self, locs.get(), clear_db));
    PyRtRef star_list(entries ? Py_BuildValue("[s]", "*") : nullptr);
    PyRtRef empty(star_list ? PyUnicode_New(0, 0) : nullptr);
    if (!empty) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++) {
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(PyList_GET_ITEM(entries.get(), i));
        if (IV(self)->__DiscardScopeRecord(self, e, star_list.get(), clear_db, 1) < 0) return -1;
        if (!clear_db) continue;
        if (EV(e)->SetScansDone(e, empty.get()) < 0) return -1;
        // Set only after the discard, since __DiscardScopeRecord keeps any entry whose clear_db is
        // already set. The write then sees both the flag and the empty scans-done value.
        e->clear_db = 1;
        if (IV(self)->_WritePerFileToDatabase(self, e) < 0) return -1;
        // An entry dropped above is written at most now: one whose clear
        // did not happen stays with its flag set, so a later write clears.
        if (e->clear_db) {
            PyRtRef per_file(Py_NewRef(self->_fPerFileDict));
            PyObject *now = PyDict_GetItemWithError(per_file.get(), e->loc);
            if (!now && PyErr_Occurred()) return -1;
            // Puts the entry back only if no other entry has taken the location meanwhile. The
            // discard also stopped the watch on the file, so it has to be started again.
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
        // This time says that the content came from a modified buffer. If there is no buffer any
        // more, the time no longer holds and the file is marked as not existing, which lets a
        // later discard with remove_if_empty drop the entry.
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

// Discards the named scopes of one file, or all of them for a lone "*". Two flags steer it: all_go
// turns a list of names into a full clear, and drop also removes the entry from the dict and ends
// the watch on the file.
static int CI_DiscardScopeRecord(Impl *self, _CPerFileEntry *per_file, PyObject *scope_name_seq,
                                 int scopes_changed, int remove_if_empty) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(Py_NewRef(reinterpret_cast<PyObject *>(per_file)));
    // This is a private copy. Instance scope names are appended to it later, and the caller's
    // sequence must not change.
    PyRtRef names(PySequence_List(scope_name_seq));
    if (!names) return -1;
    int all_scopes = 0;
    // "*" is a wildcard only when it is the single name; in a longer list it is treated like any
    // other name.
    if (PyList_GET_SIZE(names.get()) == 1) {
        PyRtRef first(Py_NewRef(PyList_GET_ITEM(names.get(), 0)));
        PyRtRef star(PyUnicode_FromString("*"));
        all_scopes = star ? PyObject_RichCompareBool(first.get(), star.get(), Py_EQ) : -1;
        if (all_scopes < 0) return -1;
    }
    bool drop = false, all_go = false;
    // An entry with clear_db set still owes the database a clear, so it must not be dropped.
    if (remove_if_empty && !per_file->clear_db) {
        // For a file that does not exist the pending scans-done write is called off, and the entry
        // goes whatever names were given.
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
                // The names cover the file when everything in memory is among them. With names A,
                // B, C and A, B in memory, 3 >= 2 and both are found. With only A named, 1 >= 2
                // fails and the search is skipped.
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
                    // Records still waiting to be written keep the entry, and then only the named
                    // scopes are discarded.
                    if (!waiting) drop = all_go = true;
                }
            }
        }
    }
    if (!all_scopes && !all_go) {
        // Instance scopes are added after the coverage test, so that test sees just the names the
        // caller gave.
        if (IV(self)->_AddInstanceScopesToDiscard(self, names.get()) < 0) return -1;
        return EV(per_file)->DiscardInfoForScannedScopes(per_file, names.get(), scopes_changed);
    }
    if (EV(per_file)->ClearAllInfo(per_file) < 0) return -1;
    if (!drop) return 0;
    PyRtRef per_file_dict(Py_NewRef(self->_fPerFileDict));
    PyRtRef loc(Py_NewRef(per_file->loc));
    int has = PyDict_Contains(per_file_dict.get(), loc.get());
    // Clearing can run Python code that removes the entry first. In that case 0 is returned and
    // the watch is left as it is.
    if (has <= 0) return has;
    if (PyDict_DelItem(per_file_dict.get(), loc.get()) < 0) return -1;
    PyRtRef savable_mgr(Py_NewRef(self->fSavableMgr));
    return CallNoResult(PyObject_CallMethod(savable_mgr.get(), "RemoveLocToWatch", "O", loc.get()));
}

// Extends the list in place with the instance scope of each name and of each name's parent. For a
// scope m whose parent is C, both the instance scope of m and that of C are added.
static int CI_AddInstanceScopesToDiscard(Impl *, PyObject *scope_name_list) {
    if (!PyList_Check(scope_name_list)) return PyRt_RaiseExpected("list", scope_name_list);
    PyRtRef add(PySet_New(nullptr));
    // The loop walks a copy, so Python code that alters the list meanwhile cannot upset the index.
    PyRtRef names(add ? PyList_GetSlice(scope_name_list, 0, PY_SSIZE_T_MAX) : nullptr);
    if (!names) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyObject *name = PyList_GET_ITEM(names.get(), i);
        if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name);
        if (PyUnicode_GET_LENGTH(name) == 0) continue;
        PyRtRef inst(sd::GetInstanceNameForClass(name));
        // A set, because scopes with the same parent would otherwise add its instance scope once
        // each.
        if (!inst || PySet_Add(add.get(), inst.get()) < 0) return -1;
        PyRtRef parent(sd::ParentScopeName(name));
        if (!parent) return -1;
        // A scope at the top level has no enclosing scope other than the module, which gets no
        // instance scope.
        if (parent.get() == Py_None || PyObject_Length(parent.get()) == 0) continue;
        PyRtRef pinst(sd::GetInstanceNameForClass(parent.get()));
        if (!pinst || PySet_Add(add.get(), pinst.get()) < 0) return -1;
    }
    if (PySet_GET_SIZE(add.get()) == 0) return 0;
    return Extend(scope_name_list, add.get());
}

void FillCacheClearSlots(CInfoCacheImpl_Table *t) {
    // ClearFiles calls the discard through this table, and the discard calls
    // _AddInstanceScopesToDiscard the same way.
    t->Clear = CI_Clear;
    t->ClearFiles = CI_ClearFiles;
    t->__DiscardScopeRecord = CI_DiscardScopeRecord;
    t->_AddInstanceScopesToDiscard = CI_AddInstanceScopesToDiscard;
}

}  // namespace duvadera::scoperecord::impl
