// The store's traffic with the analysis database: writing one file's waiting
// records with its scans-done text, reading chosen scopes back, choosing what
// a one-scope read fetches, and the switched-off self-check.
//
// Reads never lose a write: a database record whose key still waits to be
// written is not stored (storing it would cancel the write), the records set
// aside while waiting come back for every scope the read covers ("*" covers
// them all), and a set-aside record never replaces a live record of its key,
// which was stored after the trim and is newer.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// A new list of one or two items.
static PyObject *PyList_Pack(Py_ssize_t n, PyObject *a, PyObject *b = nullptr) {
    // PyList_SET_ITEM takes over the reference it is given, so both items are passed as new
    // references and the caller keeps its own. n must be 1 or 2 and match the items passed: a
    // larger n would leave unset slots, and n of 2 needs a real b.
    PyObject *list = PyList_New(n);
    if (!list) return nullptr;
    PyList_SET_ITEM(list, 0, Py_NewRef(a));
    if (n > 1) PyList_SET_ITEM(list, 1, Py_NewRef(b));
    return list;
}

// Calls made through this table reach whatever the instance's table holds, so they can differ from
// calling the Store_ functions here directly. The cast relies on base.vtab pointing at the store's
// own table layout.
static const _CSerializedRecordStore_Table *SV(_CSerializedRecordStore *s) {
    return reinterpret_cast<const _CSerializedRecordStore_Table *>(s->base.vtab);
}

static PyObject *CacheAttr(_CSerializedRecordStore *self, PyObject *name) {
    // An unset cache and a None cache give the same error, the one Python raises for an attribute
    // of None. On success the result is a new reference that the caller owns.
    if (!self->_fInfoCache || self->_fInfoCache == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%U'", name);
        return nullptr;
    }
    return PyObject_GetAttr(self->_fInfoCache, name);
}

// The record cache's analysis manager: the field of the record cache, or
// the attribute of a cache written over the interface alone.
static PyObject *AnalysisManager(_CSerializedRecordStore *self) {
    PyObject *cache = self->_fInfoCache;
    // The direct field read skips the attribute look-up when the cache has the known layout. It
    // takes a new reference because the attribute path below returns one too, so callers can
    // release either result in the same way.
    if (cache && PyObject_TypeCheck(cache, &CInfoCacheImpl_TypeObj))
        return Py_NewRef(reinterpret_cast<CInfoCacheImpl *>(cache)->_fAnaMgr);
    return CacheAttr(self, PYRT_NAME("_fAnaMgr"));
}

static PyObject *Database(_CSerializedRecordStore *self) {
    PyRtRef mgr(AnalysisManager(self));
    return mgr ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fAnalysisDb")) : nullptr;
}

// Tells the database that a stored record could not be read, if there is anyone to tell. No cache,
// no manager, a None manager or database, and a database without RecordUnreadable all count as
// success and return 0. An error while looking these up, or one raised by the call itself, returns
// -1 with the exception set.
int Store_ReportUnreadable(_CSerializedRecordStore *self, PyObject *loc, PyObject *key) {
    if (!self->_fInfoCache || self->_fInfoCache == Py_None) return 0;
    PyObject *db = nullptr, *report = nullptr;
    PyRtRef mgr(AnalysisManager(self));
    if (!mgr) {
        // A cache without a manager has no one to tell.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    // _PyObject_LookupAttr returns 0 without an exception when the attribute is absent and -1 for
    // a real error. That is why a missing attribute ends quietly below while a failing property is
    // passed on.
    int found =
        mgr.get() != Py_None ? _PyObject_LookupAttr(mgr.get(), PYRT_NAME("fAnalysisDb"), &db) : 0;
    PyRtRef hold_db(db);
    if (found > 0 && db != Py_None)
        found = _PyObject_LookupAttr(db, PYRT_NAME("RecordUnreadable"), &report);
    PyRtRef hold_report(report);
    if (found < 0) return -1;
    if (!report) return 0;
    PyRtRef r(PyObject_CallFunctionObjArgs(report, loc, key, nullptr));
    return r ? 0 : -1;
}

// The primary scan is the first item of fScanNames. An empty sequence gives null with the error of
// the failed index, so callers must test for null.
static PyObject *PrimaryScanName(_CSerializedRecordStore *self) {
    PyRtRef names(CacheAttr(self, PYRT_NAME("fScanNames")));
    return names ? PySequence_GetItem(names.get(), 0) : nullptr;
}

// Returns a new reference that may be None under the entry's pointer type, so callers must compare
// it with Py_None before touching a field. Null means an exception is set, including when the
// cache returns an object of another type.
_CPerFileEntry *Store_GetPerFile(_CSerializedRecordStore *self, PyObject *loc, int create) {
    PyRtRef cache_get(CacheAttr(self, PYRT_NAME("_GetPerFile")));
    PyRtRef r(cache_get
                  ? PyObject_CallFunction(cache_get.get(), "OO", loc, create ? Py_True : Py_False)
                  : nullptr);
    if (!r) return nullptr;
    if (r.get() != Py_None && !PyObject_TypeCheck(r.get(), &_CPerFileEntry_TypeObj)) {
        PyRt_RaiseCannotConvert(r.get(), &_CPerFileEntry_TypeObj);
        return nullptr;
    }
    return reinterpret_cast<_CPerFileEntry *>(r.release());
}

// A record dropped for good leaves the analysis database too: an empty record
// of its key waits to be written over the row, so that a run that reads the
// database back finds what this run answers from. A primary record's row is
// left alone (its scope's name would stay listed), and so is a file without
// an entry, whose rows are not written.
int Store_WriteEmptyInPlaceOf(_CSerializedRecordStore *self, PyObject *key) {
    if (!IsKey(key)) return 0;
    CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(key);
    // Keeps the key alive for the whole function. The calls below run Python code that could drop
    // the caller's last reference, and k points into the same object.
    PyRtRef hold(Py_NewRef(key));
    PyRtRef primary(PrimaryScanName(self));
    if (!primary) return -1;
    int is_primary = PyObject_RichCompareBool(k->scan_name, primary.get(), Py_EQ);
    if (is_primary) return is_primary < 0 ? -1 : 0;
    PyRtRef entry(reinterpret_cast<PyObject *>(SV(self)->_GetPerFile(self, k->for_loc, 0)));
    if (!entry) return -1;
    if (entry.get() == Py_None) return 0;
    // The empty record carries the entry's own disk time, so it is built for the same state of the
    // file that the entry describes.
    PyRtRef mtime(PyFloat_FromDouble(reinterpret_cast<_CPerFileEntry *>(entry.get())->disk_mtime));
    PyRtRef empty(mtime ? PyBytes_FromStringAndSize(nullptr, 0) : nullptr);
    PyRtRef info(
        empty ? PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&CScopeRecord_TypeObj),
                                             key, empty.get(), mtime.get(), Py_False, nullptr)
              : nullptr);
    PyRtRef ser(info ? CacheAttr(self, PYRT_NAME("fInfoSerializer")) : nullptr);
    PyRtRef rec(
        ser ? PyObject_CallMethodOneArg(ser.get(), PYRT_NAME("SerializedRecordForInfo"), info.get())
            : nullptr);
    if (!rec) return -1;
    PyObject *by_loc = self->_fToWriteByLoc;
    if (!by_loc || !PyDict_Check(by_loc)) return PyRt_RaiseExpected("dict", by_loc);
    PyObject *pending = PyDict_GetItemWithError(by_loc, k->for_loc);
    if (!pending) {
        if (PyErr_Occurred()) return -1;
        PyRtRef d(PyDict_New());
        if (!d || PyDict_SetItem(by_loc, k->for_loc, d.get()) < 0) return -1;
        // A borrowed pointer that outlives d: by_loc took its own reference in PyDict_SetItem just
        // above, so the new dict stays alive once d goes out of scope.
        pending = d.get();
    }
    if (!PyDict_Check(pending)) return PyRt_RaiseExpected("dict", pending);
    // The count follows distinct waiting keys. With 3 waiting records, a new key makes it 4, while
    // a key that already waits has its record replaced and the count stays at 3. The test must
    // therefore come before the insertion.
    int had = PyDict_Contains(pending, key);
    if (had < 0 || PyDict_SetItem(pending, key, rec.get()) < 0) return -1;
    if (!had) self->_fToWriteRecordCount += 1;
    return 0;
}

static int Truth(PyObject *o) {
    return PyObject_IsTrue(o);
}

// The file's records waiting to be written (a new reference), or null
// without an error when none wait.
static PyObject *PendingRecords(_CSerializedRecordStore *self, PyObject *loc, Py_hash_t hash) {
    PyObject *by_loc = self->_fToWriteByLoc;
    if (!by_loc || !PyDict_Check(by_loc)) return PyRt_RaiseExpected("dict", by_loc), nullptr;
    // Comparing keys in the look-up can run Python code, so the location and the outer dict are
    // both held until it returns. A failed comparison also yields null, so callers check
    // PyErr_Occurred to tell it from a file where nothing waits.
    PyRtRef hold_loc(Py_NewRef(loc)), hold_by_loc(Py_NewRef(by_loc));
    return Py_XNewRef(_PyDict_GetItem_KnownHash(by_loc, loc, hash));
}

// Adds the files that have waiting records and those with scan misses. The second group matters
// because a file may have misses to save without one waiting record, and
// Store_WriteOneFileToDatabase writes such a file too.
int Store_AddWaitingLocs(_CSerializedRecordStore *self, PyObject *into) {
    PyObject *by_loc = self->_fToWriteByLoc;
    if (!by_loc || !PyDict_Check(by_loc)) return PyRt_RaiseExpected("dict", by_loc);
    if (AddKeysKnownHash(by_loc, into) < 0) return -1;
    return AddScanMissLocs(self->_fInfoCache, into);
}

// Saves one file in a single SaveDataForFile call and then updates the bookkeeping. It returns 0
// both when the data was written and when the database declined with a false result; in the second
// case the records keep waiting for a later call. A file with clear_db set is only cleared in this
// call, and its records are left for the next one.
int Store_WriteOneFileToDatabase(_CSerializedRecordStore *self, _CPerFileEntry *pf) {
    PyObject *loc = pf->loc;
    // The location's hash (Python code) is taken once for its look-ups.
    Py_hash_t hash = PyObject_Hash(loc);
    // A Python hash is never -1 for a valid object, so this value alone means that an exception is
    // set.
    if (hash == -1) return -1;
    PyRtRef hold_loc(Py_NewRef(loc));
    PyRtRef pending(PendingRecords(self, loc, hash));
    if (!pending && PyErr_Occurred()) return -1;
    if (pending && !PyDict_Check(pending.get())) return PyRt_RaiseExpected("dict", pending.get());
    int misses = HasScanMisses(self->_fInfoCache, loc, hash);
    if (misses < 0) return -1;
    // Four separate reasons can make a file worth visiting: waiting records, a clear still to be
    // done, a changed scans-done text and scan misses. With none of them the serializer and the
    // database are not touched.
    if (!pending && !pf->clear_db && !pf->fScansDoneNeedsToBeWritten && !misses) return 0;
    PyRtRef tuples(PyList_New(0));
    PyRtRef ser(tuples ? CacheAttr(self, PYRT_NAME("fInfoSerializer")) : nullptr);
    if (!ser) return -1;
    // All tuples are built before the database is asked for anything, so a record that fails to
    // convert stops the write with nothing sent and nothing marked as written.
    if (pending) {
        Py_ssize_t size = PyDict_GET_SIZE(pending.get()), pos = 0;
        PyObject *key, *rec;
        while (PyDict_Next(pending.get(), &pos, &key, &rec)) {
            PyRtRef t(PyObject_CallMethodOneArg(
                ser.get(), PYRT_NAME("DatabaseTupleForSerializedRecord"), rec));
            if (!t || PyList_Append(tuples.get(), t.get()) < 0) return -1;
            // The serializer call can run Python code that alters the dict being walked. A change
            // of size ends the write, since PyDict_Next does not allow entries to be added or
            // removed during the walk.
            if (PyDict_GET_SIZE(pending.get()) != size) {
                PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                return -1;
            }
        }
    }
    PyRtRef db(Database(self));
    if (!db) return -1;
    if (pf->clear_db) {
        if (SV(self)->_DbgCheckAllScopeNames(self, loc, pf->disk_mtime, 0) < 0) return -1;
        PyRtRef locs(PyList_Pack(1, loc));
        PyRtRef r(locs ? PyObject_CallMethod(db.get(), "ClearInfoForFiles", "O", locs.get())
                       : nullptr);
        if (!r) return -1;
        int ok = Truth(r.get());
        if (ok < 0) return -1;
        // The bookkeeping changes only once the database confirms the clear; otherwise clear_db
        // stays set and the clear is tried again. After it no scope name is known to be in the
        // database, and a scans-done text that is not empty has to be written anew. The waiting
        // records stay where they are.
        if (ok) {
            pf->clear_db = 0;
            StoreRef(&pf->all_db_scope_names, gEmptyFrozenset);
            Py_ssize_t done = PyObject_Size(pf->fScansDone);
            if (done < 0) return -1;
            if (done > 0) pf->fScansDoneNeedsToBeWritten = 1;
        }
        return 0;
    }
    // Reached with clear_db unset. A waiting dict may be present yet empty, so the length of the
    // tuple list decides here, not whether the dict exists.
    if (PyList_GET_SIZE(tuples.get()) == 0 && !pf->fScansDoneNeedsToBeWritten && !misses) return 0;
    if (SV(self)->_DbgCheckAllScopeNames(self, loc, pf->disk_mtime, 0) < 0) return -1;
    PyRtRef mtime(PyFloat_FromDouble(pf->disk_mtime));
    // What the file's scans missed, and read of the returns and module-level
    // names they passed on, goes with its records (only when there is some:
    // the database's callers that know nothing of those still work).
    PyRtRef missed(mtime ? TakeScanMisses(self->_fInfoCache, loc) : nullptr);
    PyRtRef returns(missed ? TakeReturnReads(self->_fInfoCache, loc) : nullptr);
    PyRtRef passed(returns ? TakeNameReads(self->_fInfoCache, loc) : nullptr);
    if (!passed) return -1;
    // Positional: each one given takes the ones before it, empty.
    if (passed.get() != Py_None && returns.get() == Py_None) {
        returns.reset(PyList_New(0));
        if (!returns) return -1;
    }
    if (returns.get() != Py_None && missed.get() == Py_None) {
        missed.reset(PyList_New(0));
        if (!missed) return -1;
    }
    PyRtRef saved(
        missed.get() == Py_None ? PyObject_CallMethod(db.get(), "SaveDataForFile", "OOOO", loc,
                                                      tuples.get(), pf->fScansDone, mtime.get())
        : returns.get() == Py_None
            ? PyObject_CallMethod(db.get(), "SaveDataForFile", "OOOOO", loc, tuples.get(),
                                  pf->fScansDone, mtime.get(), missed.get())
        : passed.get() == Py_None
            ? PyObject_CallMethod(db.get(), "SaveDataForFile", "OOOOOO", loc, tuples.get(),
                                  pf->fScansDone, mtime.get(), missed.get(), returns.get())
            : PyObject_CallMethod(db.get(), "SaveDataForFile", "OOOOOOO", loc, tuples.get(),
                                  pf->fScansDone, mtime.get(), missed.get(), returns.get(),
                                  passed.get()));
    if (!saved) return -1;
    int ok = Truth(saved.get());
    // A false result leaves the to-write marks, the waiting dict and fScansDoneNeedsToBeWritten as
    // they are, so the same records are offered again next time.
    if (ok <= 0) return ok;
    int verify = VerifyScopesWritten();
    if (verify < 0) return -1;
    // With checking on, a file whose scans-done text is not empty should have its module scope
    // listed for the primary scan. A missing one is only printed to stdout, and the bookkeeping
    // below still goes ahead.
    if (verify && PyObject_Size(pf->fScansDone) > 0) {
        PyRtRef primary(PrimaryScanName(self));
        PyRtRef names(primary ? PyObject_CallMethod(db.get(), "ReadScopeNames", "OOO", loc,
                                                    primary.get(), mtime.get())
                              : nullptr);
        PyRtRef name_list(names ? PySequence_List(names.get()) : nullptr);
        if (!name_list) return -1;
        int has_module = PySequence_Contains(name_list.get(), *sd::kModuleScopeName);
        if (has_module < 0) return -1;
        if (!has_module) {
            PyObject *out = PySys_GetObject("stdout");
            PyRtRef text(PyUnicode_FromFormat(
                "__WriteOneFileToDatabase error: global scope not in db when scans_done != ''\n"
                "loc = %R\nscans done = %R\nnames_in_db = %R\nto_write_list = %R\n",
                loc, pf->fScansDone, name_list.get(), tuples.get()));
            if (!text || (out && PyFile_WriteObject(text.get(), out, Py_PRINT_RAW) < 0)) return -1;
        }
    }
    pf->fScansDoneNeedsToBeWritten = 0;
    if (pending) {
        if (PyRt_AssertionsEnabled() && PyDict_GET_SIZE(pending.get()) == 0)
            return PyRt_RaiseAssertion(nullptr);
        PyObject *names = pf->all_db_scope_names;
        // After a clear this field holds the shared empty frozenset, which PySet_Check rejects and
        // which must not be added to. A new set of its own, holding any names already known, takes
        // its place before the loop adds to it.
        if (!names || names == Py_None || PyObject_Size(names) == 0 || !PySet_Check(names)) {
            PyRtRef fresh(PySet_New(names && names != Py_None ? names : nullptr));
            if (!fresh) return -1;
            StoreRef(&pf->all_db_scope_names, fresh.get());
        }
        PyRtRef primary(PrimaryScanName(self));
        // The values are copied into a list because the loop calls _DiscardFromToWrite for these
        // same records; the walk must not depend on a dict that changes under it.
        PyRtRef records(primary ? PyDict_Values(pending.get()) : nullptr);
        _CKeyedUsageDictByLocScope *aside = UsageField(self->_fTrimmedToWriteRecordsForScope);
        if (!records || !aside) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
            PyObject *rec = PyList_GET_ITEM(records.get(), i);
            if (!PyObject_TypeCheck(rec, &_CSerializedRecord_TypeObj)) continue;
            _CSerializedRecord *r = reinterpret_cast<_CSerializedRecord *>(rec);
            r->to_write = 0;
            // The key gets its own reference because it is still used after calls that may release
            // the record it came from.
            PyRtRef key(Py_NewRef(r->key));
            if (IsKey(key.get())) {
                CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(key.get());
                // Only the primary scan's keys add to all_db_scope_names. CheckScopeNames compares
                // that set with ReadScopeNames for the primary scan, so adding the scopes of other
                // scans would break the match.
                int primary_scan = PyObject_RichCompareBool(k->scan_name, primary.get(), Py_EQ);
                if (primary_scan < 0 ||
                    (primary_scan && PySet_Add(pf->all_db_scope_names, k->for_scope) < 0))
                    return -1;
            }
            // A written record must leave both places: the waiting dict, or it would be written
            // again, and the set-aside index, or a later read would put back a record that no
            // longer waits.
            if (SV(self)->_DiscardFromToWrite(self, key.get()) < 0) return -1;
            PyRtRef gone(UsageVtab(self->_fTrimmedToWriteRecordsForScope)
                             ->DiscardValueForKey(aside, key.get()));
            if (!gone) return -1;
        }
    }
    return SV(self)->_DbgCheckAllScopeNames(self, loc, pf->disk_mtime, 1);
}

// Chooses between everything, the scope alone, and the scope with its module scope. An empty list
// means the database is not known to hold the scope. That includes a file whose names are not in a
// mutable set, such as the empty frozenset left by a clear.
PyObject *Store_GetScopeNamesToReadFromDb(_CSerializedRecordStore *self, _CPerFileEntry *pf,
                                          PyObject *scope_name) {
    PyObject *names = pf->all_db_scope_names;
    if (!names || !PySet_Check(names)) return PyList_New(0);
    int in = PySet_Contains(names, scope_name);
    if (in <= 0) return in < 0 ? nullptr : PyList_New(0);
    _CKeyedUsageDictByLocScope *live = UsageField(self->_fRecordsByForScope);
    if (!live) return nullptr;
    const _CKeyedUsageDictByLocScope_Table *lv = UsageVtab(self->_fRecordsByForScope);
    Py_ssize_t n = PySet_GET_SIZE(names);
    Py_ssize_t length = lv->Length(live);
    if (length < 0) return nullptr;
    // Room goes negative when the store is over its limit. The wildcard test below then fails,
    // because n is at least 1 once scope_name has been found in the set.
    int64_t room = self->fMaxRecordCount - length;
    PyRtRef counts(lv->GetScopeDictForLoc(live, pf->loc));
    if (!counts) return nullptr;
    // Example: with 40 names, a limit of 50 for fMaxForAllScopeRead, fMaxRecordCount 1000 and 900
    // live records, room is 100 and everything is read. With 970 live records room is 30, too
    // little for 40, so scopes are chosen by name. Equal room is enough, but a name count equal to
    // the limit is not. A file with live scopes is read by name, since rows of scopes already live
    // would be fetched and then skipped.
    if (n < self->fMaxForAllScopeRead && room >= n && counts.get() == Py_None)
        return PyList_Pack(1, *sd::kWildcardScope);
    int top = sd::IsTopLevelModuleScope(scope_name);
    if (top < 0) return nullptr;
    if (top) return PyList_Pack(1, scope_name);
    if (counts.get() != Py_None) {
        int module_live = PySequence_Contains(counts.get(), *sd::kModuleScopeName);
        if (module_live < 0) return nullptr;
        if (module_live) return PyList_Pack(1, scope_name);
    }
    // Neither the requested scope is top-level nor the module scope live, so the module scope is
    // fetched in the same read.
    return PyList_Pack(2, scope_name, *sd::kModuleScopeName);
}

// Whether a key waits to be written: 1, 0 or -1.
static int IsPending(_CSerializedRecordStore *self, PyObject *loc, PyObject *key) {
    PyObject *pending = PyDict_GetItemWithError(self->_fToWriteByLoc, loc);
    if (!pending) return PyErr_Occurred() ? -1 : 0;
    return PyDict_Check(pending) ? PyDict_Contains(pending, key) : 0;
}

// Puts the set-aside waiting records of one scope back into the live index.
static int PutBackScope(_CSerializedRecordStore *self, PyObject *loc, PyObject *scope) {
    _CKeyedUsageDictByLocScope *aside = UsageField(self->_fTrimmedToWriteRecordsForScope);
    _CKeyedUsageDictByLocScope *live = UsageField(self->_fRecordsByForScope);
    if (!aside || !live) return -1;
    const _CKeyedUsageDictByLocScope_Table *lv = UsageVtab(self->_fRecordsByForScope);
    PyRtRef group(
        UsageVtab(self->_fTrimmedToWriteRecordsForScope)->PopValueDictForScope(aside, loc, scope));
    if (!group) return -1;
    if (group.get() == Py_None) return 0;
    PyRtRef items(PyDict_Check(group.get()) ? PyDict_Items(group.get()) : nullptr);
    if (!items) return PyErr_Occurred() ? -1 : 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        PyObject *key = PyTuple_GET_ITEM(item, 0), *rec = PyTuple_GET_ITEM(item, 1);
        PyRtRef current(lv->GetValueForKey(live, key, 0));
        if (!current) return -1;
        if (current.get() != Py_None) continue;
        PyRtRef prev(lv->SetValue(live, key, rec));
        if (!prev) return -1;
    }
    return 0;
}

// Reads the named scopes into the live index and then puts back the set-aside records of the same
// scopes. names_in must be a list or None, because its size and items are read by unchecked
// macros; the Python entry point tests the type beforehand.
int Store_ReadRecordsFromDb(_CSerializedRecordStore *self, _CPerFileEntry *pf, PyObject *names_in) {
    if (names_in == Py_None) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        return -1;
    }
    PyRtRef db(Database(self));
    // Trimming comes before the room is worked out and the live scopes are looked up, so both
    // reflect what remains. Trimming after the read could drop the records just fetched.
    if (!db || SV(self)->Trim(self, -1) < 0) return -1;
    PyObject *loc = pf->loc;
    PyRtRef names(Py_NewRef(names_in));
    // A list of one name is treated as a request for that scope: it may turn out not to need a
    // read, or grow to the module scope or the wildcard. A longer list is read exactly as given.
    if (PyList_GET_SIZE(names_in) == 1) {
        PyObject *name = PyList_GET_ITEM(names_in, 0);
        int needed = SV(self)->GetDatabaseReadNeeded(self, loc, name);
        if (needed < 0) return -1;
        if (needed && name != Py_None && !PyUnicode_Check(name))
            return PyRt_RaiseExpected("unicode", name);
        names.reset(needed ? SV(self)->__GetScopeNamesToReadFromDb(self, pf, name) : PyList_New(0));
        if (!names) return -1;
    }
    if (PyList_GET_SIZE(names.get()) == 0) return 0;
    _CKeyedUsageDictByLocScope *live = UsageField(self->_fRecordsByForScope);
    if (!live) return -1;
    // Remembers the scopes accepted during this read. If storing a row makes its scope appear in
    // counts, this set tells it from a scope that was live beforehand. Example: scope f has rows
    // for two scans; the first row adds f here, so the second is still stored instead of being
    // skipped as already live.
    PyRtRef read(PySet_New(nullptr));
    PyRtRef counts(read ? UsageVtab(self->_fRecordsByForScope)->GetScopeDictForLoc(live, loc)
                        : nullptr);
    PyRtRef scan_names(counts ? CacheAttr(self, PYRT_NAME("fScanNames")) : nullptr);
    PyRtRef ser(scan_names ? CacheAttr(self, PYRT_NAME("fInfoSerializer")) : nullptr);
    PyRtRef mtime(ser ? PyFloat_FromDouble(pf->disk_mtime) : nullptr);
    PyRtRef rows(mtime ? PyObject_CallMethod(db.get(), "ReadScopeDataRecords", "OOOO", loc,
                                             scan_names.get(), names.get(), mtime.get())
                       : nullptr);
    if (!rows) return -1;
    if (rows.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return -1;
    }
    if (!PyList_Check(rows.get())) return PyRt_RaiseExpected("list", rows.get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.get()); ++i) {
        PyObject *row = PyList_GET_ITEM(rows.get(), i);
        if (row != Py_None && !PyTuple_Check(row)) return PyRt_RaiseExpected("tuple", row);
        PyRtRef rec(PyObject_CallMethod(ser.get(), "SerializedRecordForDatabaseTuple", "OO", row,
                                        mtime.get()));
        if (!rec) return -1;
        if (!PyObject_TypeCheck(rec.get(), &_CSerializedRecord_TypeObj))
            return PyRt_RaiseCannotConvert(rec.get(), &_CSerializedRecord_TypeObj);
        _CSerializedRecord *r = reinterpret_cast<_CSerializedRecord *>(rec.get());
        CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(r->key);
        if (PyRt_AssertionsEnabled()) {
            int same = PyObject_RichCompareBool(k->for_loc, loc, Py_EQ);
            if (same <= 0) return same < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
        }
        if (counts.get() != Py_None) {
            int in_mem = PySequence_Contains(counts.get(), k->for_scope);
            int just_read = in_mem > 0 ? PySet_Contains(read.get(), k->for_scope) : 0;
            if (in_mem < 0 || just_read < 0) return -1;
            if (in_mem && !just_read) continue;
        }
        // The scope is noted before the waiting test, so a row skipped because its key waits does
        // not stop the scope's other rows from being stored.
        if (PySet_Add(read.get(), k->for_scope) < 0) return -1;
        int pending = IsPending(self, k->for_loc, r->key);
        if (pending < 0) return -1;
        if (pending) continue;
        if (SV(self)->StoreSerializedRecord(self, r) < 0) return -1;
    }
    int all = PySequence_Contains(names.get(), *sd::kWildcardScope);
    if (all < 0) return -1;
    PyRtRef put_back(Py_NewRef(names.get()));
    if (all) {
        _CKeyedUsageDictByLocScope *aside = UsageField(self->_fTrimmedToWriteRecordsForScope);
        if (!aside) return -1;
        put_back.reset(
            UsageVtab(self->_fTrimmedToWriteRecordsForScope)->GetScopesForLoc(aside, loc, 0));
        PyRtRef list(put_back ? PySequence_List(put_back.get()) : nullptr);
        if (!list) return -1;
        // The scopes are copied into a list of their own, because PutBackScope takes groups out of
        // the set-aside index while the loop below runs.
        put_back.reset(list.release());
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(put_back.get()); ++i)
        if (PutBackScope(self, loc, PyList_GET_ITEM(put_back.get(), i)) < 0) return -1;
    return 0;
}

// Takes the names known to be in the database minus the scopes now live. With a, b and c known and
// a live, it asks for b and c. If only c is left, the one-name path of ReadRecordsFromDb applies,
// which may widen the read or find it unneeded.
int Store_ReadUnreadRecordsFromDb(_CSerializedRecordStore *self, PyObject *loc) {
    PyRtRef entry(reinterpret_cast<PyObject *>(SV(self)->_GetPerFile(self, loc, 1)));
    if (!entry) return -1;
    if (entry.get() == Py_None) return 0;
    _CPerFileEntry *pf = reinterpret_cast<_CPerFileEntry *>(entry.get());
    PyRtRef live_scopes(SV(self)->GetScopesForLoc(self, loc, 0));
    PyRtRef unread(live_scopes ? PyList_New(0) : nullptr);
    PyRtRef it(unread ? PyObject_GetIter(pf->all_db_scope_names) : nullptr);
    if (!it) return -1;
    while (PyRtRef name{PyIter_Next(it.get())}) {
        int in = PySet_Contains(live_scopes.get(), name.get());
        if (in < 0 || (!in && PyList_Append(unread.get(), name.get()) < 0)) return -1;
    }
    // PyIter_Next returns null both at the end and on an error, so the exception state has to be
    // tested before the list is taken as complete.
    if (PyErr_Occurred()) return -1;
    if (PyList_GET_SIZE(unread.get()) == 0) return 0;
    return SV(self)->ReadRecordsFromDb(self, pf, unread.get());
}

// The self-check body; any exception goes to ReportCurrentException.
static int CheckScopeNames(_CSerializedRecordStore *self, PyObject *loc, double mtime,
                           int check_file) {
    if (!ValidOnDiskMtime(mtime, false)) return 0;
    PyRtRef entry(reinterpret_cast<PyObject *>(SV(self)->_GetPerFile(self, loc, 0)));
    if (!entry) return -1;
    if (entry.get() == Py_None) return PyRt_RaiseAssertion(nullptr);
    _CPerFileEntry *pf = reinterpret_cast<_CPerFileEntry *>(entry.get());
    // While a clear is still to be done, the database may hold rows the entry has already given
    // up, so a comparison would prove nothing.
    if (pf->clear_db) return 0;
    PyRtRef db(Database(self));
    PyRtRef mgr(db ? AnalysisManager(self) : nullptr);
    PyRtRef primary(mgr ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fPrimaryScanName")) : nullptr);
    PyRtRef t(primary ? PyFloat_FromDouble(mtime) : nullptr);
    PyRtRef names(
        t ? PyObject_CallMethod(db.get(), "ReadScopeNames", "OOO", loc, primary.get(), t.get())
          : nullptr);
    PyRtRef in_db(names ? PySet_New(names.get()) : nullptr);
    PyRtRef known(in_db ? PySet_New(pf->all_db_scope_names) : nullptr);
    if (!known) return -1;
    // Both sides must match exactly. If memory knows m and f while the database lists m and g, the
    // message gives f as not in the database and g as not in memory.
    int eq = PyObject_RichCompareBool(in_db.get(), known.get(), Py_EQ);
    if (eq < 0) return -1;
    if (!eq) {
        PyRtRef only_mem(PyNumber_Subtract(known.get(), in_db.get()));
        PyRtRef only_db(only_mem ? PyNumber_Subtract(in_db.get(), known.get()) : nullptr);
        PyRtRef msg(only_db ? PyUnicode_FromFormat(
                                  "Scope name mismatch for %S\n Not in db: %R\nNot in memory: %R",
                                  loc, only_mem.get(), only_db.get())
                            : nullptr);
        if (msg) PyErr_SetObject(PyExc_AssertionError, msg.get());
        return -1;
    }
    // The rest compares with the names from _DbgGetAllScopeNames, and runs only on request, once
    // the primary scan is done. Every name in the database must be among them, and a None result
    // ends the check without a verdict.
    if (!check_file) return 0;
    PyRtRef done(PyObject_CallMethod(entry.get(), "IsPrimaryScanDone", nullptr));
    if (!done) return -1;
    if (!PyObject_IsTrue(done.get())) return 0;
    PyObject *dbmod = ModuleGlobal(PYRT_NAME("analysisdb"));
    PyRtRef all(dbmod ? PyObject_CallMethod(dbmod, "_DbgGetAllScopeNames", "OO", loc, t.get())
                      : nullptr);
    if (!all) return -1;
    if (all.get() == Py_None) return 0;
    PyRtRef all_set(PySet_New(all.get()));
    if (!all_set) return -1;
    int covers = PyObject_RichCompareBool(all_set.get(), in_db.get(), Py_GE);
    if (covers <= 0) return covers < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
    PyRtRef extra(PyNumber_Subtract(all_set.get(), in_db.get()));
    PyRtRef extra_list(extra ? PySequence_List(extra.get()) : nullptr);
    if (!extra_list) return -1;
    if (PyList_GET_SIZE(extra_list.get()) == 0) return 0;
    // Names the database does not list may still have rows, but each such row must decode to a
    // record marked does_not_exist. If the file gives m, f and g and the database lists m and f, a
    // row for g has to carry that mark; having no row at all also passes.
    PyRtRef scans(PyList_Pack(1, primary.get()));
    PyRtRef rows(scans ? PyObject_CallMethod(db.get(), "ReadScopeDataRecords", "OOOO", loc,
                                             scans.get(), extra_list.get(), t.get())
                       : nullptr);
    PyRtRef ser(rows ? CacheAttr(self, PYRT_NAME("fInfoSerializer")) : nullptr);
    PyRtRef it(ser ? PyObject_GetIter(rows.get()) : nullptr);
    if (!it) return -1;
    while (PyRtRef row{PyIter_Next(it.get())}) {
        PyRtRef rec(PyObject_CallMethod(ser.get(), "SerializedRecordForDatabaseTuple", "OO",
                                        row.get(), t.get()));
        if (!rec || !PyObject_TypeCheck(rec.get(), &_CSerializedRecord_TypeObj)) return -1;
        _CSerializedRecord *r = reinterpret_cast<_CSerializedRecord *>(rec.get());
        CScopeRecordSerializer *s = reinterpret_cast<CScopeRecordSerializer *>(ser.get());
        if (!PyObject_TypeCheck(ser.get(), &CScopeRecordSerializer_TypeObj)) return -1;
        PyRtRef inc(PyBool_FromLong(r->incomplete));
        PyRtRef info(s->vtab->ReadScopeRecord(s, r->key, t.get(), inc.get(), r->serialized_data));
        if (!info) return -1;
        if (info.get() == Py_None || !reinterpret_cast<CScopeRecord *>(info.get())->does_not_exist)
            return PyRt_RaiseAssertion(nullptr);
    }
    return PyErr_Occurred() ? -1 : 0;
}

// A mismatch does not fail the caller: it is reported and 0 is returned. The result is -1 when the
// switch cannot be read, when the report cannot be made or fails, or when the exception was an
// interruption.
int Store_DbgCheckAllScopeNames(_CSerializedRecordStore *self, PyObject *loc, double mtime,
                                int check_file) {
    int verify = VerifyScopesWritten();
    if (verify <= 0) return verify;
    if (CheckScopeNames(self, loc, mtime, check_file) == 0) return 0;
    // The exception is the current one while the report runs, as in an except block.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    PyRtRef hold_type(type), hold_value(value), hold_tb(tb);
    PyObject *reflect = ModuleGlobal(PYRT_NAME("reflect"));
    PyRtRef report(reflect ? PyObject_GetAttr(reflect, PYRT_NAME("ReportCurrentException"))
                           : nullptr);
    PyRtRef kwargs(report ? Py_BuildValue("{s:O}", "suppress_gui", Py_True) : nullptr);
    PyRtRef args(kwargs ? PyTuple_New(0) : nullptr);
    if (!args) return -1;
    // The handled exception that was in place is saved and put back after the call, whether or not
    // the report succeeded, so the caller's own except state is unchanged.
    PyObject *saved = PyErr_GetHandledException();
    PyErr_SetHandledException(value);
    PyRtRef r(PyObject_Call(report.get(), args.get(), kwargs.get()));
    PyErr_SetHandledException(saved);
    Py_XDECREF(saved);
    if (!r) return -1;
    if (!PyRt_IsInterruption(value)) return 0;
    // Reported, not dropped: Ctrl-C and exit requests reach the caller.
    PyRt_RaiseAgain(hold_value.release());
    return -1;
}

// ---------------------------------------------------------------------------
// Python-visible methods

static _CSerializedRecordStore *AsStore(PyObject *o) {
    return reinterpret_cast<_CSerializedRecordStore *>(o);
}
static bool PerFileArg(PyObject *o) {
    return PyRt_ArgTypeTest(o, &_CPerFileEntry_TypeObj, true, "per_file", false);
}
// Gives the AttributeError Python would raise for reading the field on None. The entry points call
// it after the type test and before the cast, since the native methods read the entry's fields
// directly.
static int NoneField(PyObject *o, const char *field) {
    if (o != Py_None) return 0;
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", field);
    return -1;
}

static PyObject *py_WriteOneFileToDatabase(PyObject *self, PyObject *const *argv) {
    if (!PerFileArg(argv[0]) || NoneField(argv[0], "loc") < 0) return nullptr;
    return NoneOr(
        SV(AsStore(self))
            ->WriteOneFileToDatabase(AsStore(self), reinterpret_cast<_CPerFileEntry *>(argv[0])));
}

// Both arguments are tested before the native call, which uses unchecked list macros and casts the
// entry. A None list goes through to ReadRecordsFromDb, which raises the TypeError for it.
static PyObject *py_ReadRecordsFromDb(PyObject *self, PyObject *const *argv) {
    if (!PerFileArg(argv[0]) ||
        !PyRt_ArgTypeTest(argv[1], &PyList_Type, true, "scope_name_list", true) ||
        NoneField(argv[0], "loc") < 0)
        return nullptr;
    return NoneOr(SV(AsStore(self))
                      ->ReadRecordsFromDb(AsStore(self),
                                          reinterpret_cast<_CPerFileEntry *>(argv[0]), argv[1]));
}

static PyObject *py_ReadUnreadRecordsFromDb(PyObject *self, PyObject *const *argv) {
    return NoneOr(SV(AsStore(self))->ReadUnreadRecordsFromDb(AsStore(self), argv[0]));
}

static PyObject *py_GetPerFile(PyObject *self, PyObject *const *argv) {
    int create;
    if (PyRt_AsTruth(argv[1], &create) < 0) return nullptr;
    return reinterpret_cast<PyObject *>(
        SV(AsStore(self))->_GetPerFile(AsStore(self), argv[0], create));
}

static PyObject *py_GetScopeNamesToReadFromDb(PyObject *self, PyObject *const *argv) {
    if (!PerFileArg(argv[0]) ||
        !PyRt_ArgTypeTest(argv[1], &PyUnicode_Type, true, "scope_name", true) ||
        NoneField(argv[0], "all_db_scope_names") < 0)
        return nullptr;
    return SV(AsStore(self))
        ->__GetScopeNamesToReadFromDb(AsStore(self), reinterpret_cast<_CPerFileEntry *>(argv[0]),
                                      argv[1]);
}

static PyObject *py_DbgCheckAllScopeNames(PyObject *self, PyObject *const *argv) {
    double mtime;
    // check_file is optional: argv[2] is null when it is left out, and the default of 1 then asks
    // for the full comparison.
    int check = 1;
    if (TimeAsDouble(argv[1], &mtime) < 0 || (argv[2] && PyRt_AsTruth(argv[2], &check) < 0))
        return nullptr;
    return NoneOr(SV(AsStore(self))->_DbgCheckAllScopeNames(AsStore(self), argv[0], mtime, check));
}

// The long name with the class prefix is what Python makes of a double-underscore method used
// inside the class, so calls written as self.__GetScopeNamesToReadFromDb find this entry.
// PYRT_FUNC_END must stay last, as it marks the end of the table.
PyRtFunctionDef kStoreDbMethods[] = {
    PYRT_FUNC("WriteOneFileToDatabase", "per_file", py_WriteOneFileToDatabase,
              "Writes one file's waiting records and scans-done text."),
    PYRT_FUNC("ReadRecordsFromDb", "per_file, scope_name_list", py_ReadRecordsFromDb,
              "Reads scopes of one file from the database."),
    PYRT_FUNC("ReadUnreadRecordsFromDb", "loc", py_ReadUnreadRecordsFromDb,
              "Reads the database scopes of a file that are not in memory."),
    PYRT_FUNC("_GetPerFile", "loc, create", py_GetPerFile, "The record cache's per-file entry."),
    PYRT_FUNC("_CSerializedRecordStore__GetScopeNamesToReadFromDb", "per_file, scope_name",
              py_GetScopeNamesToReadFromDb, "The scopes a one-scope read fetches."),
    PYRT_FUNC("_DbgCheckAllScopeNames", "loc, mtime, check_file=True", py_DbgCheckAllScopeNames,
              "Compares the database with the store's bookkeeping (when switched on)."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::scoperecord::impl
