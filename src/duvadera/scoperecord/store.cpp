// _CSerializedRecordStore: the record cache's serialized records, grouped by
// location and scope in a live index and two set-aside indexes (records
// evicted while still to be written, and transient ones), with the
// bookkeeping of the records that still have to be written. Trimming and the
// idle discard of emptied locations are here too.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Keeps each record reachable by key, location and scope, and tracks separately which records
// still await writing, per location and as a running total. A stored record enters the live index
// and, if it must be written, the pending dicts; trimming later moves it from the live index to a
// set-aside one, but its pending entry stays. When the live index reports a removed location, that
// location is queued and a single idle callback writes and discards the whole queue. Operations
// reach each other mostly through the method table found in the object, so a subclass table takes
// effect. Failures come back as -1 or null with a Python exception set, and the indexes must have
// been created by `__init__` before anything else is called.
PyTypeObject _CSerializedRecordStore_TypeObj;

static _CSerializedRecordStore *AsStore(PyObject *o) {
    return reinterpret_cast<_CSerializedRecordStore *>(o);
}
// Reads the table from the object itself rather than using `gStoreTable`, so a subclass that
// installs its own table has its entries called.
static const _CSerializedRecordStore_Table *SV(_CSerializedRecordStore *s) {
    return reinterpret_cast<const _CSerializedRecordStore_Table *>(s->base.vtab);
}

// Returns a borrowed reference, or null with an AttributeError when the field is unset or not a
// dict. Callers chain on the null, so the exception set here is the one that reaches Python.
static PyObject *ToWriteByLoc(_CSerializedRecordStore *self) {
    if (self->_fToWriteByLoc && PyDict_Check(self->_fToWriteByLoc)) return self->_fToWriteByLoc;
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
    return nullptr;
}

// Gives a new reference on both paths, which callers hold in a `PyRtRef`. A real key is read
// directly; another object goes through the ordinary attribute lookup and may raise.
static PyObject *LocOfKey(PyObject *key) {
    if (IsKey(key)) return Py_NewRef(reinterpret_cast<CScopeRecordKey *>(key)->for_loc);
    return PyObject_GetAttr(key, PYRT_NAME("for_loc"));
}

// The three indexes in lookup order: live, set aside to write, set aside transient.
static int Indexes(_CSerializedRecordStore *self, _CKeyedUsageDictByLocScope *out[3]) {
    // The pointers handed out are borrowed from the store's fields, so they hold only while those
    // fields keep the same indexes. Callers depend on the positions: 0 is live, 1 is to write, 2
    // is transient.
    PyObject *fields[] = {self->_fRecordsByForScope, self->_fTrimmedToWriteRecordsForScope,
                          self->_fTrimmedTransientRecordsForScope};
    for (int i = 0; i < 3; ++i)
        if (!(out[i] = UsageField(fields[i]))) return -1;
    return 0;
}

// A key that is not pending is no error: the result is 0 and the count stays. With two pending
// keys at a location, discarding one leaves a dict of one; discarding the other also deletes the
// location's entry, so emptied dicts do not pile up in the outer one.
int Store_DiscardFromToWrite(_CSerializedRecordStore *self, PyObject *key) {
    PyObject *by_loc = ToWriteByLoc(self);
    PyRtRef loc(by_loc ? LocOfKey(key) : nullptr);
    if (!loc) return -1;
    PyObject *pending = PyDict_GetItemWithError(by_loc, loc.get());
    if (!pending) return PyErr_Occurred() ? -1 : 0;
    if (!PyDict_Check(pending)) return PyRt_RaiseExpected("dict", pending);
    // Comparing keys and releasing a record can run Python code, which might drop this inner dict
    // from the outer one, so a reference is held until the end.
    PyRtRef hold(Py_NewRef(pending));
    PyObject *rec = PyDict_GetItemWithError(pending, key);
    if (!rec && PyErr_Occurred()) return -1;
    // The delete may free the record, since `rec` is only borrowed. From here on it serves as a
    // flag telling whether the count must go down, and must not be dereferenced.
    if (rec && PyDict_DelItem(pending, key) < 0) return -1;
    if (PyDict_GET_SIZE(pending) == 0 && PyDict_DelItem(by_loc, loc.get()) < 0) return -1;
    if (rec) self->_fToWriteRecordCount -= 1;
    return 0;
}

// The file times of the scopes a record is stored with, one per file: what
// the database keeps of them (every scope of a file collapses to the whole
// file, the last time seen winning).
static PyObject *SeenFileTimes(_CSerializedRecord *record) {
    PyRtRef files(PyDict_New());
    if (!files) return nullptr;
    // As the record is stored: what its scan read, then the redo sources it
    // did not read.
    PyObject *read = record->scopes_seen;
    for (PyObject *seen : {read, record->redo_sources}) {
        if (!seen || seen == Py_None) continue;
        if (!PyDict_Check(seen)) {
            PyRt_RaiseExpected("dict", seen);
            return nullptr;
        }
        Py_ssize_t pos = 0;
        PyObject *pair, *value;
        while (PyDict_Next(seen, &pos, &pair, &value)) {
            // A pair already in `scopes_seen` keeps the time the scan saw; the same pair among the
            // redo sources is skipped, otherwise the later pass would overwrite it. The test is on
            // the whole pair, so a different scope of the same file still goes through and can
            // replace the file's time.
            if (seen != read && read && read != Py_None && PyDict_Check(read)) {
                int both = PyDict_Contains(read, pair);
                if (both != 0) {
                    if (both < 0) return nullptr;
                    continue;
                }
            }
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) < 1) {
                PyRt_RaiseExpected("tuple", pair);
                return nullptr;
            }
            // Times are brought to float so that two records compare equal whatever number type
            // each held. The dict keeps only the first item of the pair: {(f, a): 5, (f, b): 6}
            // becomes {f: 6.0}.
            double t;
            if (TimeAsDouble(value, &t) < 0) return nullptr;
            PyRtRef time(PyFloat_FromDouble(t));
            if (!time || PyDict_SetItem(files.get(), PyTuple_GET_ITEM(pair, 0), time.get()) < 0)
                return nullptr;
        }
    }
    return files.release();
}

// Whether `record`, to be written, would store again what the database
// already holds as `old`: a record read back from it (or written) with the
// same content, columns, file time and times of the files it was computed
// from. 1 when so, 0 when not, -1 with an exception.
static int AlreadyInDatabase(_CSerializedRecord *record, _CSerializedRecord *old) {
    // A previous record that is itself still to be written proves nothing about the database, so
    // it never counts as stored. The cheap tests come first; the content comparison and the
    // building of two dicts run only when these pass.
    if (!old || old->to_write || old->disk_mtime != record->disk_mtime) return 0;
    // `IsEquivalent` answers with a change code, not a boolean: 0 means no difference. A non-zero
    // code therefore gives 0 here, "not already stored", and a negative one is passed on as an
    // error.
    int same = record->vtab->IsEquivalent(record, old);
    if (same != 0) return same < 0 ? -1 : 0;
    PyObject *columns[][2] = {{record->class_ibytes, old->class_ibytes},
                              {record->import_ibytes, old->import_ibytes}};
    for (auto &c : columns) {
        // An unset column is compared as None, so null on one side and None on the other count as
        // the same. A result of 0 or -1 ends the comparison at once.
        same = PyObject_RichCompareBool(c[0] ? c[0] : Py_None, c[1] ? c[1] : Py_None, Py_EQ);
        if (same <= 0) return same;
    }
    PyRtRef mine(SeenFileTimes(record));
    PyRtRef stored(mine ? SeenFileTimes(old) : nullptr);
    if (!stored) return -1;
    return PyObject_RichCompareBool(mine.get(), stored.get(), Py_EQ);
}

// Returns the change code against the live record that was replaced, or 0 when the stored record
// is kept. Only the live index supplies the record compared against; one that sits solely in a
// set-aside index counts as no previous record.
int Store_StoreSerializedRecord(_CSerializedRecordStore *self, _CSerializedRecord *record) {
    // Callers may hand in None cast to a record pointer, so this test must come before any field
    // is read. With assertions off, the error is the one Python gives for reading `key` from None.
    if (reinterpret_cast<PyObject *>(record) == Py_None) {
        if (PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr);
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
        return -1;
    }
    _CKeyedUsageDictByLocScope *live = UsageField(self->_fRecordsByForScope);
    if (!live) return -1;
    PyObject *key = record->key;
    if (record->to_write) {
        // A rescan that gives back what the database holds (an instance scope
        // rebuilt on demand, say) keeps the stored record: writing it again
        // would make an up-to-date project write on every run.
        PyRtRef cur(UsageVtab(self->_fRecordsByForScope)->GetValueForKey(live, key, 0));
        if (!cur) return -1;
        _CSerializedRecord *old = PyObject_TypeCheck(cur.get(), &_CSerializedRecord_TypeObj)
                                      ? reinterpret_cast<_CSerializedRecord *>(cur.get())
                                      : nullptr;
        int stored = AlreadyInDatabase(record, old);
        // On a match the new record is dropped: neither the live index nor the pending dicts
        // change, and the caller sees 0, the code for no change.
        if (stored != 0) return stored < 0 ? -1 : 0;
    }
    PyRtRef prev(UsageVtab(self->_fRecordsByForScope)
                     ->SetValue(live, key, reinterpret_cast<PyObject *>(record)));
    if (!prev) return -1;
    _CSerializedRecord *old =
        prev.get() == Py_None ? nullptr : reinterpret_cast<_CSerializedRecord *>(prev.get());
    // `SetValue` gives None for a new key, and an object of another type may have been stored;
    // both become a null `old`, which `IsEquivalent` takes as having nothing to compare with.
    if (old && !PyObject_TypeCheck(prev.get(), &_CSerializedRecord_TypeObj)) old = nullptr;
    int result = record->vtab->IsEquivalent(record, old);
    if (result < 0) return -1;
    // A record that needs no writing supersedes a pending one under the same key. Without this
    // discard the older record would stay queued and could be written over newer content.
    if (!record->to_write) {
        if (SV(self)->_DiscardFromToWrite(self, key) < 0) return -1;
        return result;
    }
    PyObject *by_loc = ToWriteByLoc(self);
    PyRtRef loc(by_loc ? LocOfKey(key) : nullptr);
    if (!loc) return -1;
    PyObject *pending = PyDict_GetItemWithError(by_loc, loc.get());
    if (!pending) {
        if (PyErr_Occurred()) return -1;
        PyRtRef d(PyDict_New());
        if (!d || PyDict_SetItem(by_loc, loc.get(), d.get()) < 0) return -1;
        // `pending` stays valid after `d` goes out of scope because the outer dict now owns a
        // reference to it.
        pending = d.get();
    }
    if (!PyDict_Check(pending)) return PyRt_RaiseExpected("dict", pending);
    int had = PyDict_Contains(pending, key);
    if (had < 0) return -1;
    // The count is of distinct keys, not of calls: storing key k twice with `to_write` set adds
    // one the first time, and the second time merely replaces the pending record.
    if (!had) self->_fToWriteRecordCount += 1;
    if (PyDict_SetItem(pending, key, reinterpret_cast<PyObject *>(record)) < 0) return -1;
    return result;
}

// Takes the key out of the three indexes and the pending dicts, whichever of them hold it. The
// result tells only about the live index: a key found solely in a set-aside one is removed, yet
// the answer is 0.
static int Store_RemoveRecordForKey(_CSerializedRecordStore *self, PyObject *key,
                                    int remove_from_db) {
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return -1;
    PyRtRef removed(UsageVtab(self->_fRecordsByForScope)->DiscardValueForKey(ix[0], key));
    if (!removed) return -1;
    for (int i = 1; i < 3; ++i) {
        PyRtRef r(UsageVtab(reinterpret_cast<PyObject *>(ix[i]))->DiscardValueForKey(ix[i], key));
        if (!r) return -1;
    }
    if (SV(self)->_DiscardFromToWrite(self, key) < 0) return -1;
    // Comes last, once the old record has left the indexes and the pending dicts, so that it is
    // not still queued when the empty record is written for the key.
    if (remove_from_db && Store_WriteEmptyInPlaceOf(self, key) < 0) return -1;
    return removed.get() != Py_None;
}

// The first index that has the key wins, so a live record hides a set-aside one under the same
// key. `move` is applied within the index where the record is found; a set-aside record is
// returned from where it is and is not put back into the live index here.
static PyObject *Store_LookupSerializedRecord(_CSerializedRecordStore *self, PyObject *key,
                                              int move, int include_trimmed) {
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return nullptr;
    for (int i = 0; i < (include_trimmed ? 3 : 1); ++i) {
        PyRtRef r(UsageVtab(reinterpret_cast<PyObject *>(ix[i]))->GetValueForKey(ix[i], key, move));
        if (!r) return nullptr;
        if (r.get() != Py_None) return r.release();
    }
    Py_RETURN_NONE;
}

// Forgets a location in memory only; nothing is written first, so its pending records are lost to
// the database. A location unknown to the pending dicts returns 0 after the indexes are cleared.
static int Store_RemoveRecordsForLoc(_CSerializedRecordStore *self, PyObject *loc) {
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return -1;
    for (int i = 0; i < 3; ++i)
        if (UsageVtab(reinterpret_cast<PyObject *>(ix[i]))->RemoveValuesForLoc(ix[i], loc) < 0)
            return -1;
    PyObject *by_loc = ToWriteByLoc(self);
    if (!by_loc) return -1;
    PyObject *pending = PyDict_GetItemWithError(by_loc, loc);
    if (!pending) return PyErr_Occurred() ? -1 : 0;
    // The size has to be taken before the entry is deleted, as it is what keeps the total right:
    // with 10 records pending overall and 3 of them here, the total becomes 7.
    Py_ssize_t n = PyObject_Size(pending);
    if (n < 0) return -1;
    self->_fToWriteRecordCount -= n;
    return PyDict_DelItem(by_loc, loc);
}

// Appends the records of one group of one index (read with promotion).
static int AppendGroup(_CKeyedUsageDictByLocScope *ix, PyObject *loc, PyObject *scope,
                       PyObject *list, Py_ssize_t *count) {
    PyRtRef group(
        UsageVtab(reinterpret_cast<PyObject *>(ix))->GetValueDictForScope(ix, loc, scope));
    if (!group) return -1;
    if (group.get() == Py_None) return 0;
    // Without a list this is the counting mode: only `count` is used, and the group's records are
    // not copied. With a list, `count` is not touched and may be null, so exactly one of the two
    // has to be given.
    if (!list) {
        Py_ssize_t n = PyObject_Size(group.get());
        if (n < 0) return -1;
        *count += n;
        return 0;
    }
    // A group can be a dict, whose values are the records, or another iterable that yields them
    // directly. Either way a separate list is made before extending.
    PyRtRef values(PyDict_Check(group.get()) ? PyDict_Values(group.get())
                                             : PySequence_List(group.get()));
    if (!values) return -1;
    PyRtRef r(_PyList_Extend(reinterpret_cast<PyListObject *>(list), values.get()));
    return r ? 0 : -1;
}

// Joins the groups from the three indexes in lookup order without comparing keys between them. A
// scope that none of them knows gives an empty list, not an error. Reading promotes the group, so
// even a plain query affects what `Trim` evicts next.
static PyObject *Store_GetRecordsForScope(_CSerializedRecordStore *self, PyObject *loc,
                                          PyObject *scope, int) {
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return nullptr;
    PyRtRef list(PyList_New(0));
    if (!list) return nullptr;
    for (int i = 0; i < 3; ++i)
        if (AppendGroup(ix[i], loc, scope, list.get(), nullptr) < 0) return nullptr;
    return list.release();
}

// Sums the group sizes over the same three indexes, so it agrees with the length of the list
// `GetRecordsForScope` builds: 2 live records and 1 set aside give 3. It promotes the groups it
// reads as well.
static Py_ssize_t Store_GetRecordCountForScope(_CSerializedRecordStore *self, PyObject *loc,
                                               PyObject *scope, int) {
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return -1;
    Py_ssize_t n = 0;
    for (int i = 0; i < 3; ++i)
        if (AppendGroup(ix[i], loc, scope, nullptr, &n) < 0) return -1;
    return n;
}

// Adds the set-aside scopes into the very set that the live index returned, so that set has to be
// a fresh one and not the index's own. The moves are switched off: listing scopes does not change
// the eviction order.
PyObject *Store_GetScopesForLoc(_CSerializedRecordStore *self, PyObject *loc, int include_trimmed) {
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return nullptr;
    PyRtRef result(UsageVtab(self->_fRecordsByForScope)->GetScopesForLoc(ix[0], loc, 0));
    if (!result || !include_trimmed) return result.release();
    for (int i = 1; i < 3; ++i) {
        PyRtRef more(
            UsageVtab(reinterpret_cast<PyObject *>(ix[i]))->GetScopesForLoc(ix[i], loc, 0));
        if (!more || _PySet_Update(result.get(), more.get()) < 0) return nullptr;
    }
    return result.release();
}

// Collects the scope names first and then the records scope by scope. Working from that separate
// set matters, because reading a group promotes it and so changes the index during the loop.
// `include_trimmed` decides which scopes are visited; each visited scope is then read with trimmed
// records included.
static PyObject *Store_GetRecordsForLoc(_CSerializedRecordStore *self, PyObject *loc,
                                        int include_trimmed) {
    PyRtRef scopes(SV(self)->GetScopesForLoc(self, loc, include_trimmed));
    PyRtRef list(scopes ? PyList_New(0) : nullptr);
    PyRtRef it(list ? PyObject_GetIter(scopes.get()) : nullptr);
    if (!it) return nullptr;
    while (PyRtRef scope{PyIter_Next(it.get())}) {
        PyRtRef part(SV(self)->GetRecordsForScope(self, loc, scope.get(), 1));
        if (!part) return nullptr;
        PyRtRef r(_PyList_Extend(reinterpret_cast<PyListObject *>(list.get()), part.get()));
        if (!r) return nullptr;
    }
    // `PyIter_Next` returns null both at the end and on an error, so only the exception state
    // tells a complete list from a broken one.
    return PyErr_Occurred() ? nullptr : list.release();
}

// Without a location the running total is returned and no dict is touched. With one, the size of
// its pending dict is read, and a location that has none gives 0.
static Py_ssize_t Store_GetToWriteCount(_CSerializedRecordStore *self, PyObject *loc) {
    if (!loc || loc == Py_None) return static_cast<Py_ssize_t>(self->_fToWriteRecordCount);
    PyObject *by_loc = ToWriteByLoc(self);
    if (!by_loc) return -1;
    PyObject *pending = PyDict_GetItemWithError(by_loc, loc);
    if (!pending) return PyErr_Occurred() ? -1 : 0;
    return PyObject_Size(pending);
}

// Decides from what memory holds, without reading any record. Suppose nothing is set aside to
// write, the file entry names database scopes {a, b} and the live index has only a: then a gives
// 0, b gives 1, and c gives 0 because the database has nothing for it.
int Store_GetDatabaseReadNeeded(_CSerializedRecordStore *self, PyObject *loc, PyObject *scope) {
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return -1;
    PyRtRef aside(UsageVtab(self->_fTrimmedToWriteRecordsForScope)->GetScopeDictForLoc(ix[1], loc));
    if (!aside) return -1;
    if (aside.get() != Py_None) {
        // Checked before the live index on purpose: a scope with evicted records still to be
        // written is reported as needing a read even if a live group exists, since that group may
        // lack the evicted ones.
        int in = PySequence_Contains(aside.get(), scope);
        if (in != 0) return in;
    }
    PyRtRef entry(reinterpret_cast<PyObject *>(SV(self)->_GetPerFile(self, loc, 1)));
    if (!entry) return -1;
    if (entry.get() == Py_None) return 0;
    PyObject *names = reinterpret_cast<_CPerFileEntry *>(entry.get())->all_db_scope_names;
    int in = names && names != Py_None ? PySequence_Contains(names, scope) : 0;
    if (in <= 0) return in;
    PyRtRef live(UsageVtab(self->_fRecordsByForScope)->GetScopeDictForLoc(ix[0], loc));
    if (!live) return -1;
    // No live scopes at all for the location means that a scope the database knows must be read.
    // The test also keeps None out of the membership check below, where it would raise.
    if (live.get() == Py_None || PyObject_Size(live.get()) == 0) return 1;
    int is_live = PySequence_Contains(live.get(), scope);
    return is_live < 0 ? -1 : !is_live;
}

static int CancelIdleDiscard(_CSerializedRecordStore *self) {
    if (!self->_fScheduledIdleToMaybeDiscardLocs ||
        self->_fScheduledIdleToMaybeDiscardLocs == Py_None)
        return 0;
    PyObject *tgtk = ModuleGlobal(PYRT_NAME("tgtk"));
    if (!tgtk) return -1;
    // The tag gets its own reference because resetting the field releases the field's one. The
    // field is reset before the call, so code that runs during `idle_remove` already sees that
    // nothing is scheduled and may schedule anew.
    PyRtRef tag(Py_NewRef(self->_fScheduledIdleToMaybeDiscardLocs));
    StoreRef(&self->_fScheduledIdleToMaybeDiscardLocs, Py_None);
    PyRtRef r(PyObject_CallMethodOneArg(tgtk, PYRT_NAME("idle_remove"), tag.get()));
    return r ? 0 : -1;
}

// Drops everything in memory, including pending records, which are not written. The indexes go
// first: should emptying them report removed locations, those land in the queue and may schedule a
// callback, and the steps after it then clear both.
static int Store_Clear(_CSerializedRecordStore *self) {
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return -1;
    for (int i = 0; i < 3; ++i)
        if (UsageVtab(reinterpret_cast<PyObject *>(ix[i]))->Clear(ix[i]) < 0) return -1;
    PyObject *by_loc = ToWriteByLoc(self);
    if (!by_loc) return -1;
    PyDict_Clear(by_loc);
    self->_fToWriteRecordCount = 0;
    if (self->_fMaybeDiscardLocs && PySet_Check(self->_fMaybeDiscardLocs) &&
        PySet_Clear(self->_fMaybeDiscardLocs) < 0)
        return -1;
    return CancelIdleDiscard(self);
}

// ---------------------------------------------------------------------------
// Trimming and the idle discard of locations

int Store_Trim(_CSerializedRecordStore *self, int64_t count) {
    // -1 selects the default limit, and only then is room for the largest location added. With a
    // limit of 100 and 40 groups in the largest location, nothing happens below 140, and then
    // trimming goes down to 75 + 40 = 115. An explicit 100 trims from 100 down to 75, and an
    // explicit 0 empties the live index.
    int by_default = count == -1;
    if (by_default) count = self->fMaxRecordCount;
    _CKeyedUsageDictByLocScope *ix[3];
    if (Indexes(self, ix) < 0) return -1;
    const _CKeyedUsageDictByLocScope_Table *lv = UsageVtab(self->_fRecordsByForScope);
    Py_ssize_t n = lv->Length(ix[0]);
    if (n < 0) return -1;
    // Settles the common case before the largest location is searched for. It also bounds `count`
    // by the index length further down, so `3 * count` cannot overflow.
    if (n < count) return 0;
    // Counts below zero (not used) trim nothing.
    if (count < 0) return 0;
    // Room for one whole file beside the default limit: the groups of the
    // location with the most are kept, the others trimmed to the limit. A
    // file with more scopes than the limit would otherwise evict its own
    // records while its scans read them, and its analysis grew with the
    // square of its size.
    PyObject *largest = nullptr;
    int64_t room = by_default ? LargestInnerDict(ix[0]->_fScopesForLoc, &largest) : 0;
    if (n < count + room) return 0;
    if (largest) {
        // `largest` is borrowed from the index that is about to be reordered, so it is held during
        // the call. Touching makes its groups the most recently used; as the target is never below
        // `room`, the loop stops before it gets to them.
        PyRtRef hold(Py_NewRef(largest));
        if (UsageTouchLocation(ix[0], largest) < 0) return -1;
    }
    // Going down to three quarters rather than just to the limit leaves slack, so that the next
    // few new groups do not each cause another trim. The division rounds down: a limit of 10 gives
    // 7.
    int64_t target = (3 * count) / 4 + room;
    for (;;) {
        // The length is read anew on each round instead of counted down, since a pop can run
        // handlers that change the index.
        n = lv->Length(ix[0]);
        if (n < 0) return -1;
        if (n <= target) break;
        PyRtRef item(lv->PopLastItem(ix[0]));
        if (!item) return -1;
        PyObject *group = PyTuple_GET_ITEM(item.get(), 1);
        // The records are copied to a list of their own, so the `SetValue` calls below cannot
        // disturb the walk. `group` is borrowed from `item`, which lives until the end of the
        // round.
        PyRtRef values(PyDict_Check(group) ? PyDict_Values(group) : PySequence_List(group));
        if (!values) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
            PyObject *rec = PyList_GET_ITEM(values.get(), i);
            if (!PyObject_TypeCheck(rec, &_CSerializedRecord_TypeObj)) continue;
            _CSerializedRecord *r = reinterpret_cast<_CSerializedRecord *>(rec);
            int transient = r->vtab->IsTransient(r);
            if (transient < 0) return -1;
            // Transience is tested first, so a transient record goes to the transient index even
            // if `to_write` is set. One that is neither is let go, having nothing left to write.
            // The pending dicts are not touched, so the counts of records to write stay as they
            // were.
            _CKeyedUsageDictByLocScope *to = transient ? ix[2] : r->to_write ? ix[1] : nullptr;
            if (!to) continue;
            PyRtRef prev(UsageVtab(reinterpret_cast<PyObject *>(to))->SetValue(to, r->key, rec));
            if (!prev) return -1;
        }
    }
    int verify = VerifyScopesWritten();
    // 0 means the check is switched off and the trim is done; a positive value goes on to compare
    // the scope names of every file entry.
    if (verify <= 0) return verify;
    PyRtRef per_files(self->_fInfoCache && self->_fInfoCache != Py_None
                          ? PyObject_GetAttr(self->_fInfoCache, PYRT_NAME("_fPerFileDict"))
                          : nullptr);
    if (!per_files) return PyErr_Occurred() ? -1 : 0;
    // This gives a separate list, so entries that come or go in the info cache during the checks
    // do not upset the loop.
    PyRtRef entries(PyMapping_Values(per_files.get()));
    if (!entries) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
        PyObject *e = PyList_GET_ITEM(entries.get(), i);
        if (!PyObject_TypeCheck(e, &_CPerFileEntry_TypeObj)) continue;
        _CPerFileEntry *pf = reinterpret_cast<_CPerFileEntry *>(e);
        if (SV(self)->_DbgCheckAllScopeNames(self, pf->loc, pf->disk_mtime, 1) < 0) return -1;
    }
    return 0;
}

// Queues a location and makes sure one callback is scheduled. The queue is a set, so a location
// reported twice is handled once, and three locations queued before the application is idle share
// a single `idle_add`.
int Store_MaybeDiscardLocInIdle(_CSerializedRecordStore *self, PyObject *loc) {
    if (!self->_fMaybeDiscardLocs || !PySet_Check(self->_fMaybeDiscardLocs))
        return PyRt_RaiseExpected("set",
                                  self->_fMaybeDiscardLocs ? self->_fMaybeDiscardLocs : Py_None);
    if (PySet_Add(self->_fMaybeDiscardLocs, loc) < 0) return -1;
    if (self->_fScheduledIdleToMaybeDiscardLocs &&
        self->_fScheduledIdleToMaybeDiscardLocs != Py_None)
        return 0;
    PyObject *tgtk = ModuleGlobal(PYRT_NAME("tgtk"));
    if (!tgtk) return -1;
    // Fetched as a Python attribute, so a Python subclass that overrides the method gets the call.
    // The bound method refers to the store, which thus stays alive for as long as the callback is
    // kept.
    PyRtRef cb(
        PyObject_GetAttr(reinterpret_cast<PyObject *>(self), PYRT_NAME("_IdleToMaybeDiscardLocs")));
    PyRtRef tag(cb ? PyObject_CallMethodOneArg(tgtk, PYRT_NAME("idle_add"), cb.get()) : nullptr);
    if (!tag) return -1;
    StoreRef(&self->_fScheduledIdleToMaybeDiscardLocs, tag.get());
    return 0;
}

int Store_IdleToMaybeDiscardLocs(_CSerializedRecordStore *self) {
    // The callback is running, so its tag is spent. Resetting it first lets a location queued
    // during the work below schedule a new callback; with the old tag in place it would wait in
    // the set with nothing to handle it.
    StoreRef(&self->_fScheduledIdleToMaybeDiscardLocs, Py_None);
    PyRtRef taken(Py_NewRef(self->_fMaybeDiscardLocs ? self->_fMaybeDiscardLocs : Py_None));
    PyRtRef fresh(PySet_New(nullptr));
    if (!fresh) return -1;
    // The queue is swapped for an empty set before any work. Locations added while files are
    // written go to the new set and wait for the next callback, and the list walked below does not
    // change under the loop.
    StoreRef(&self->_fMaybeDiscardLocs, fresh.get());
    if (!PySet_Check(taken.get())) return 0;
    PyRtRef locs(PySequence_List(taken.get()));
    if (!locs) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
        PyObject *loc = PyList_GET_ITEM(locs.get(), i);
        PyRtRef entry(reinterpret_cast<PyObject *>(SV(self)->_GetPerFile(self, loc, 0)));
        if (!entry) return -1;
        // The info cache has no entry for this location any more, so there is nothing to write or
        // discard.
        if (entry.get() == Py_None) continue;
        // The write has to precede the discard: once the file's entry is dropped, its pending
        // records would no longer have it to be written with.
        if (SV(self)->WriteOneFileToDatabase(self,
                                             reinterpret_cast<_CPerFileEntry *>(entry.get())) < 0)
            return -1;
        PyRtRef r(PyObject_CallMethod(self->_fInfoCache, "MaybeDiscardPerFile", "O", loc));
        if (!r) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Table, construction and Python-visible methods

static _CSerializedRecordStore_Table gStoreTable = {
    {},
    Store_Clear,
    Store_StoreSerializedRecord,
    Store_RemoveRecordForKey,
    Store_LookupSerializedRecord,
    Store_RemoveRecordsForLoc,
    Store_GetRecordsForScope,
    Store_GetRecordCountForScope,
    Store_GetRecordsForLoc,
    Store_GetToWriteCount,
    Store_DiscardFromToWrite,
    Store_GetScopesForLoc,
    Store_GetDatabaseReadNeeded,
    Store_Trim,
    Store_WriteOneFileToDatabase,
    Store_ReadRecordsFromDb,
    Store_ReadUnreadRecordsFromDb,
    Store_GetPerFile,
    Store_GetScopeNamesToReadFromDb,
    Store_MaybeDiscardLocInIdle,
    Store_IdleToMaybeDiscardLocs,
    Store_DbgCheckAllScopeNames,
};

// The live index's "loc-removed" handler: (index, location).
static PyObject *CbLocRemoved(PyObject *store, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "cb_loc_removed() takes 2 positional arguments (%zd given)",
                     nargs);
        return nullptr;
    }
    if (Store_MaybeDiscardLocInIdle(AsStore(store), args[1]) < 0) return nullptr;
    Py_RETURN_NONE;
}
// Has static storage because `PyCFunction_New` keeps the pointer and does not copy the definition,
// so it must outlive every handler made from it.
static PyMethodDef kCbLocRemovedDef = {
    "cb_loc_removed", reinterpret_cast<PyCFunction>(reinterpret_cast<void *>(CbLocRemoved)),
    METH_FASTCALL, nullptr};

// Builds the indexes, dict and set in locals, each only if the one before succeeded, and assigns
// them to the store at the end. A failure on the way therefore leaves those fields as they were,
// and a single test of the last one covers the chain.
static int Store_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "info_cache", "record_trim_count", "all_scope_read_max");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || InitDisposableWithSignals(o) < 0) return -1;
    _CSerializedRecordStore *self = AsStore(o);
    int64_t all_max, trim;
    if (PyRt_IndexAsInt64(a[2], &all_max) < 0 || PyRt_IndexAsInt64(a[1], &trim) < 0) return -1;
    if (a[0] != Py_None && !IsInfoCache(a[0]))
        return PyRt_RaiseCannotConvert(a[0], &CInfoCache_TypeObj);
    self->fMaxForAllScopeRead = all_max;
    self->fMaxRecordCount = trim;
    StoreRef(&self->_fInfoCache, a[0]);
    // The handler holds a reference to the store, so while the live index keeps it connected the
    // two keep each other alive. Only the live index gets it: locations that leave a set-aside
    // index do not queue a discard through this handler.
    PyRtRef handler(PyCFunction_New(&kCbLocRemovedDef, o));
    PyRtRef live(handler ? reinterpret_cast<PyObject *>(NewUsageDict()) : nullptr);
    PyRtRef conn(
        live ? PyObject_CallMethod(live.get(), "connect", "sO", "loc-removed", handler.get())
             : nullptr);
    PyRtRef aside(conn ? reinterpret_cast<PyObject *>(NewUsageDict()) : nullptr);
    PyRtRef transient(aside ? reinterpret_cast<PyObject *>(NewUsageDict()) : nullptr);
    PyRtRef pending(transient ? PyDict_New() : nullptr);
    PyRtRef discard(pending ? PySet_New(nullptr) : nullptr);
    if (!discard) return -1;
    StoreRef(&self->_fRecordsByForScope, live.get());
    StoreRef(&self->_fTrimmedToWriteRecordsForScope, aside.get());
    StoreRef(&self->_fTrimmedTransientRecordsForScope, transient.get());
    StoreRef(&self->_fToWriteByLoc, pending.get());
    self->_fToWriteRecordCount = 0;
    StoreRef(&self->_fMaybeDiscardLocs, discard.get());
    StoreRef(&self->_fScheduledIdleToMaybeDiscardLocs, Py_None);
    return 0;
}

// An optional argument that was omitted arrives as null and takes `dflt`. The result has three
// states, 0, 1 and -1 for an object whose truth test raised, so callers must check for a negative
// value before using it as a flag.
static int Truth(PyObject *o, int dflt) {
    int t = dflt;
    if (o && PyRt_AsTruth(o, &t) < 0) return -1;
    return t;
}
static bool KeyArg(PyObject *o) {
    return PyRt_ArgTypeTest(o, &CScopeRecordKey_TypeObj, true, "key", false);
}

// Like the other `py_` wrappers, this goes through the object's table instead of calling the C
// function by name, and turns a negative or null result into a raised exception.
static PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return NoneOr(SV(AsStore(self))->Clear(AsStore(self)));
}
static PyObject *py_StoreSerializedRecord(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &_CSerializedRecord_TypeObj, true, "record", false))
        return nullptr;
    int r =
        SV(AsStore(self))
            ->StoreSerializedRecord(AsStore(self), reinterpret_cast<_CSerializedRecord *>(argv[0]));
    // Returned as an integer, not a bool, because the change code can have more values than two.
    return r < 0 ? nullptr : PyLong_FromLong(r);
}
static PyObject *py_RemoveRecordForKey(PyObject *self, PyObject *const *argv) {
    int db = Truth(argv[1], 0);
    if (db < 0 || !KeyArg(argv[0])) return nullptr;
    int r = SV(AsStore(self))->RemoveRecordForKey(AsStore(self), argv[0], db);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}
static PyObject *py_LookupSerializedRecord(PyObject *self, PyObject *const *argv) {
    int move = Truth(argv[1], 1), inc = Truth(argv[2], 0);
    if (move < 0 || inc < 0 || !KeyArg(argv[0])) return nullptr;
    return SV(AsStore(self))->LookupSerializedRecord(AsStore(self), argv[0], move, inc);
}
static PyObject *py_RemoveRecordsForLoc(PyObject *self, PyObject *const *argv) {
    return NoneOr(SV(AsStore(self))->RemoveRecordsForLoc(AsStore(self), argv[0]));
}
static PyObject *py_GetRecordsForScope(PyObject *self, PyObject *const *argv) {
    int inc = Truth(argv[2], 1);
    if (inc < 0) return nullptr;
    return SV(AsStore(self))->GetRecordsForScope(AsStore(self), argv[0], argv[1], inc);
}
static PyObject *py_GetRecordCountForScope(PyObject *self, PyObject *const *argv) {
    int inc = Truth(argv[2], 1);
    if (inc < 0) return nullptr;
    return SizeOr(SV(AsStore(self))->GetRecordCountForScope(AsStore(self), argv[0], argv[1], inc));
}
static PyObject *py_GetRecordsForLoc(PyObject *self, PyObject *const *argv) {
    int inc = Truth(argv[1], 1);
    if (inc < 0) return nullptr;
    return SV(AsStore(self))->GetRecordsForLoc(AsStore(self), argv[0], inc);
}
static PyObject *py_GetToWriteCount(PyObject *self, PyObject *const *argv) {
    return SizeOr(SV(AsStore(self))->GetToWriteCount(AsStore(self), argv[0] ? argv[0] : Py_None));
}
static PyObject *py_DiscardFromToWrite(PyObject *self, PyObject *const *argv) {
    if (!KeyArg(argv[0])) return nullptr;
    return NoneOr(SV(AsStore(self))->_DiscardFromToWrite(AsStore(self), argv[0]));
}
static PyObject *py_GetScopesForLoc(PyObject *self, PyObject *const *argv) {
    int inc = Truth(argv[1], 0);
    if (inc < 0) return nullptr;
    return SV(AsStore(self))->GetScopesForLoc(AsStore(self), argv[0], inc);
}
static PyObject *py_GetDatabaseReadNeeded(PyObject *self, PyObject *const *argv) {
    int r = SV(AsStore(self))->GetDatabaseReadNeeded(AsStore(self), argv[0], argv[1]);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}
// Destruction clears the store through the same path as `Clear`: the idle callback is cancelled,
// and records still pending are dropped rather than written.
static PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    return NoneOr(SV(AsStore(self))->Clear(AsStore(self)));
}
static PyObject *py_Trim(PyObject *self, PyObject *const *argv) {
    // An omitted argument and an explicit -1 are the same request, so both use the default limit
    // with the room for the largest location.
    int64_t count = -1;
    if (argv[0] && PyRt_IndexAsInt64(argv[0], &count) < 0) return nullptr;
    return NoneOr(SV(AsStore(self))->Trim(AsStore(self), count));
}
static PyObject *py_MaybeDiscardLocInIdle(PyObject *self, PyObject *const *argv) {
    return NoneOr(SV(AsStore(self))->_MaybeDiscardLocInIdle(AsStore(self), argv[0]));
}
static PyObject *py_IdleToMaybeDiscardLocs(PyObject *self, PyObject *const *) {
    return NoneOr(SV(AsStore(self))->_IdleToMaybeDiscardLocs(AsStore(self)));
}

// Shared by pickling, rebuilding and restoring state. It is empty until `ReadyStoreClass` fills
// it, so none of the three may run before that.
static FixedPickle gStorePickle;
static PyObject *py_reduce(PyObject *self, PyObject *const *) {
    return FixedPickleReduce(&gStorePickle, self);
}

// The defaults in these signatures are repeated in the wrappers, which supply them when an
// argument is omitted. Change both together, or the documented default and the one in effect will
// differ.
static PyRtFunctionDef kStoreMethods[] = {
    PYRT_FUNC("Clear", "", py_Clear, "Empties the store and cancels the idle discard."),
    PYRT_FUNC("StoreSerializedRecord", "record", py_StoreSerializedRecord,
              "Stores a record; the change code against the record it replaces."),
    PYRT_FUNC("RemoveRecordForKey", "key, remove_from_db=False", py_RemoveRecordForKey,
              "Removes a key everywhere (with remove_from_db, a derived record's database row too, "
              "by an empty record written over it); whether a live record was removed."),
    PYRT_FUNC("LookupSerializedRecord", "key, move_to_first=True, include_trimmed=False",
              py_LookupSerializedRecord, "A key's record, or None."),
    PYRT_FUNC("RemoveRecordsForLoc", "loc", py_RemoveRecordsForLoc,
              "Removes every record of a location."),
    PYRT_FUNC("GetRecordsForScope", "loc, scope, include_trimmed=True", py_GetRecordsForScope,
              "The records of a scope, live ones first."),
    PYRT_FUNC("GetRecordCountForScope", "loc, scope, include_trimmed=True",
              py_GetRecordCountForScope, "The number of records of a scope."),
    PYRT_FUNC("GetRecordsForLoc", "loc, include_trimmed=True", py_GetRecordsForLoc,
              "The records of a location."),
    PYRT_FUNC("GetToWriteCount", "loc=None", py_GetToWriteCount,
              "The number of records waiting to be written."),
    PYRT_FUNC("_DiscardFromToWrite", "key", py_DiscardFromToWrite,
              "Takes a key out of the records to write."),
    PYRT_FUNC("GetScopesForLoc", "loc, include_trimmed=False", py_GetScopesForLoc,
              "A new set of a location's scopes in memory."),
    PYRT_FUNC("GetDatabaseReadNeeded", "loc, scope", py_GetDatabaseReadNeeded,
              "Whether a scope must be read from the database first."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl, "Clears the store."),
    PYRT_FUNC("Trim", "count=-1", py_Trim, "Evicts least recently used groups."),
    PYRT_FUNC("_MaybeDiscardLocInIdle", "loc", py_MaybeDiscardLocInIdle,
              "Queues a location for the idle discard."),
    PYRT_FUNC("_IdleToMaybeDiscardLocs", "", py_IdleToMaybeDiscardLocs,
              "Writes and discards the queued locations."),
    PYRT_FUNC("__reduce__", "", py_reduce, "Pickles the store."),
    PYRT_FUNC_END,
};

static PyObject *py_unpickle(PyObject *, PyObject *const *argv) {
    return PyRt_Reconstruct(&gStorePickle.layout, argv[0], argv[1], argv[2]);
}

PyRtFunctionDef kStoreFunctions[] = {
    PYRT_FUNC("__pyx_unpickle__CSerializedRecordStore", "cls, checksum, state", py_unpickle,
              "Rebuilds a pickled store."),
    PYRT_FUNC_END,
};

// Read-only covers the attribute, not the object behind it: Python code cannot rebind
// `_fToWriteByLoc`, but it can still alter the dict, and `_fToWriteRecordCount` would not follow.
static const PyRtField kStoreFields[] = {
    PYRT_FIELD(_CSerializedRecordStore, fMaxRecordCount, PYRT_F_INT64, PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecordStore, fMaxForAllScopeRead, PYRT_F_INT64, PYRT_F_READONLY),
    PYRT_FIELD_INSTANCE(_CSerializedRecordStore, _fInfoCache, &CInfoCache_Type, PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecordStore, _fRecordsByForScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecordStore, _fToWriteByLoc, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecordStore, _fTrimmedToWriteRecordsForScope, PYRT_F_OBJECT,
               PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecordStore, _fTrimmedTransientRecordsForScope, PYRT_F_OBJECT,
               PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecordStore, _fToWriteRecordCount, PYRT_F_INT64, PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecordStore, _fMaybeDiscardLocs, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecordStore, _fScheduledIdleToMaybeDiscardLocs, PYRT_F_OBJECT,
               PYRT_F_READONLY),
    PYRT_FIELDS_END,
};

// `vtab_offset` names the base class member that `SV` reads, so the table given here is the one
// calls on the store go through. The methods listed are not all: `ReadyStoreClass` adds the
// database ones afterwards.
static PyRtClassDef kStoreClass = {
    .name = "_CSerializedRecordStore",
    .size = sizeof(_CSerializedRecordStore),
    .doc =
        "_CSerializedRecordStore(info_cache, record_trim_count, all_scope_read_max)\n--\n\n"
        "The record cache's serialized records.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gStoreTable,
    .table_desc = &_CSerializedRecordStore_Table_desc,
    .fields = kStoreFields,
    .methods = kStoreMethods,
    .slots = PYRT_CLASS_SLOTS(kStoreClass),
};

// Takes the name and the offset from the same token, so a renamed member cannot leave the two out
// of step.
#define STORE_PICKLED(member, kind, type)                              \
    FixedPickleField {                                                 \
#member, offsetof(_CSerializedRecordStore, member), kind, type \
    }
// The ten fields here follow the base class ones, and the order has to match `kStorePickleNames`
// entry for entry. A new field belongs in both arrays, at the same place, with both counts of 13
// raised.
static const FixedPickleField kStorePickleFields[] = {
    FIXED_PICKLE_DISPOSABLE_FIELDS,
    STORE_PICKLED(_fInfoCache, PYRT_F_INSTANCE, &CInfoCache_Type),
    STORE_PICKLED(_fMaybeDiscardLocs, PYRT_F_SET, nullptr),
    STORE_PICKLED(_fRecordsByForScope, PYRT_F_INSTANCE, &_CKeyedUsageDictByLocScope_Type),
    STORE_PICKLED(_fScheduledIdleToMaybeDiscardLocs, PYRT_F_OBJECT, nullptr),
    STORE_PICKLED(_fToWriteByLoc, PYRT_F_DICT, nullptr),
    STORE_PICKLED(_fToWriteRecordCount, PYRT_F_INT64, nullptr),
    STORE_PICKLED(_fTrimmedToWriteRecordsForScope, PYRT_F_INSTANCE,
                  &_CKeyedUsageDictByLocScope_Type),
    STORE_PICKLED(_fTrimmedTransientRecordsForScope, PYRT_F_INSTANCE,
                  &_CKeyedUsageDictByLocScope_Type),
    STORE_PICKLED(fMaxForAllScopeRead, PYRT_F_INT64, nullptr),
    STORE_PICKLED(fMaxRecordCount, PYRT_F_INT64, nullptr),
};
// Sorted by character code, capitals before lower case and the underscore before letters like `f`.
// The first three names have the form Python gives to double-underscore attributes of a class,
// `_Class__name`.
static const char *const kStorePickleNames[] = {"_CDisposable__fAlwaysDestroyOnMainThread",
                                                "_CDisposable__fDestroyed",
                                                "_CDisposable__fSignalCatchers",
                                                "_fInfoCache",
                                                "_fMaybeDiscardLocs",
                                                "_fRecordsByForScope",
                                                "_fScheduledIdleToMaybeDiscardLocs",
                                                "_fToWriteByLoc",
                                                "_fToWriteRecordCount",
                                                "_fTrimmedToWriteRecordsForScope",
                                                "_fTrimmedTransientRecordsForScope",
                                                "fMaxForAllScopeRead",
                                                "fMaxRecordCount"};

static int StoreSetState(PyObject *self, PyObject *state) {
    return FixedPickleSetState(&gStorePickle, self, state);
}

// Must run after the base class is ready, since its table is copied through `CDisposable_vtab`
// into the start of this one. That copy and `tp_init` have to be in place before
// `PyRt_ReadyClass`, as a type's `__init__` is derived from its slots when it is readied.
int ReadyStoreClass(PyObject *m) {
    gStoreTable.base = *td::CDisposable_vtab;
    _CSerializedRecordStore_TypeObj.tp_init = Store_tp_init;
    if (PyRt_ReadyClass(m, &_CSerializedRecordStore_TypeObj, &kStoreClass) < 0 ||
        PyRt_AddMethods(&_CSerializedRecordStore_TypeObj, kStoreDbMethods) < 0)
        return -1;
    gStorePickle.fields = kStorePickleFields;
    gStorePickle.nfields = 13;
    gStorePickle.reconstructor = "__pyx_unpickle__CSerializedRecordStore";
    gStorePickle.layout = PyRtPickleLayout{kStorePickleNames,
                                           13,
                                           StoreSetState,
                                           {0x432fe26, 0x542f00e, 0x1602430},
                                           true,
                                           &_CSerializedRecordStore_TypeObj,
                                           nullptr};
    // These signals are declared on the store class itself. The "loc-removed" that `__init__`
    // connects to is a different one, sent by the live index.
    PyRtRef signals(Py_BuildValue("[ss]", "loc-added", "loc-removed"));
    return SetClassSignals(&_CSerializedRecordStore_TypeObj, signals.get());
}

}  // namespace duvadera::scoperecord::impl
