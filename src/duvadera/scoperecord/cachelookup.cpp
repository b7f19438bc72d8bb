// The record cache's lookups: a scope's records from the four layers (merged
// records, live records, the store, the database) and the merged record.
#include "duvadera/scoperecord/cacheimpl.h"

namespace duvadera::scoperecord::impl {

// ---------------------------------------------------------------------------
// Lookups

static int IsPrimaryKeyImpl(Impl *self, PyObject *key) {
    // The answer is three-way: 1 for a primary key, 0 for another key, -1 with an exception set. A
    // None key fails with the AttributeError that the first attribute read would give.
    if (key == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'scanned_scope'");
        return -1;
    }
    // The sequence is held for the whole call because reading attributes of the key can run Python
    // code that replaces fScanNames. Its first item is the primary scan's name.
    PyRtRef names(Py_NewRef(self->fScanNames));
    PyRtRef primary(PySequence_GetItem(names.get(), 0));
    if (!primary) return -1;
    if (!PyUnicode_Check(primary.get())) return PyRt_RaiseExpected("unicode", primary.get());
    PyRtRef k(Py_NewRef(key));
    // In each row the first attribute must equal the second; the row without a second one is
    // compared with the primary scan's name. A key with scanned_scope "A.f" and for_scope "A"
    // gives 0 at the first row, before its locations are read. Equal scopes, equal locations and a
    // scan_name equal to the first of fScanNames give 1.
    const char *attrs[][2] = {
        {"scanned_scope", "for_scope"}, {"scanned_loc", "for_loc"}, {"scan_name", nullptr}};
    for (auto &pair : attrs) {
        PyRtRef a(PyObject_GetAttrString(k.get(), pair[0]));
        // When the first attribute can't be read, b stays null and eq becomes -1, so the exception
        // of the failed read is the one the caller gets.
        PyRtRef b(
            a ? (pair[1] ? PyObject_GetAttrString(k.get(), pair[1]) : Py_NewRef(primary.get()))
              : nullptr);
        int eq = b ? PyObject_RichCompareBool(a.get(), b.get(), Py_EQ) : -1;
        if (eq <= 0) return eq;
    }
    return 1;
}
// The table's entry for the test. CI_GetInfoListToMerge calls IsPrimaryKeyImpl directly, so
// putting another function in this slot does not change which record a merge starts from.
static int CI_IsPrimaryKey(Impl *self, PyObject *key) {
    return IsPrimaryKeyImpl(self, key);
}

// The item goes in through the object's own add method, not PySet_Add, so the caller may pass a
// set subclass or another object that has add.
static int AddTo(PyObject *set, PyObject *item) {
    return CallNoResult(PyObject_CallMethodOneArg(set, PYRT_NAME("add"), item));
}
// Callers pass the location first and the scope second. The order matters, since these pairs are
// later compared as whole tuples.
static int AddPair(PyObject *set, PyObject *a, PyObject *b) {
    PyRtRef t(PyTuple_Pack(2, a, b));
    return t ? AddTo(set, t.get()) : -1;
}
// The key's scan asked for; every triple brings its scope into the scopes
// seen, so the merged record is dropped once that scan has run.
static int KeyScanInto(PyObject *needs, PyObject *key, PyObject *seen) {
    // The three items are borrowed from the triple, so it has to stay alive until AddToNeedsScan
    // returns.
    PyRtRef t(ScanTriple(key));
    if (!t) return -1;
    return AddToNeedsScan(needs, PyTuple_GET_ITEM(t.get(), 0), PyTuple_GET_ITEM(t.get(), 1),
                          PyTuple_GET_ITEM(t.get(), 2), seen);
}
// Takes the scope the key's record was scanned from, not the for_loc and for_scope it was made
// for: a change there is what makes the record out of date.
static int KeyPairInto(PyObject *set, PyObject *key) {
    PyRtRef loc(PyObject_GetAttr(key, PYRT_NAME("scanned_loc")));
    PyRtRef scope(loc ? PyObject_GetAttr(key, PYRT_NAME("scanned_scope")) : nullptr);
    return scope ? AddPair(set, loc.get(), scope.get()) : -1;
}

// Returns the live records of the scope by key, or None when there are none. Stored records that
// are still current are turned into live ones on the way; those that are not are dropped from the
// store and marked for a new scan. The result therefore comes from the cross file data even when
// the records came from the store.
static PyObject *CI_GetInfoDictForScope(Impl *self, PyObject *loc, PyObject *scope) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    _CCrossFileData *cross = CrossOf(self);
    _CSerializedRecordStore *store = cross ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    PyRtRef live(XV(cross)->GetInfoDictForScope(cross, loc, scope));
    PyRtRef records(live ? SV(store)->GetRecordsForScope(store, loc, scope, 1) : nullptr);
    // Works on a list of its own, because the loops below call Python code and remove records from
    // the store while the records are still needed.
    PyRtRef list(records ? PySequence_List(records.get()) : nullptr);
    if (!list) return nullptr;
    if (live.get() != Py_None) {
        // The live dict is enough when it holds the key of every stored record. With k1 and k2
        // stored, a live dict of k1, k2 and k3 is returned at once; one with only k1 is not, and
        // then both stored records go through the loop below. With nothing stored, any live dict
        // is complete.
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
    // Keys of out-of-date records are collected here and dealt with after the loop, so the store
    // is not changed while its records are being gone through.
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
        // Three-way again: negative is an error, zero means that something the record was computed
        // from has changed. The key is registered in both cases, before a record is stored under
        // it or a scan is marked for it.
        int valid = SerializedSourcesCurrent(e, r, e->disk_mtime);
        if (valid < 0 || XV(cross)->AddInfoKey(cross, key.get()) < 0) return nullptr;
        if (!valid) {
            PyRtRef sloc(PyObject_GetAttr(key.get(), PYRT_NAME("scanned_loc")));
            PyRtRef sscope(sloc ? PyObject_GetAttr(key.get(), PYRT_NAME("scanned_scope"))
                                : nullptr);
            // The pair is only needed for the log message. A failure to build it still ends the
            // call, since an exception is then set.
            PyRtRef args(sscope ? PyTuple_Pack(2, sloc.get(), sscope.get()) : nullptr);
            if (!args || Log(self, "_CheckScopesSeen failed for %r: %r", args.get()) < 0 ||
                PyList_Append(stale.get(), key.get()) < 0)
                return nullptr;
            continue;
        }
        PyRtRef info(EV(e)->CreateInfoFromSerializedRecord(e, r));
        if (!info) return nullptr;
        // None here means that no live record came of the stored one. That is no error, and the
        // key keeps whatever it had.
        if (info.get() == Py_None) continue;
        // The rebuilt record keeps what it was computed from, so a change of
        // any of those scopes still reaches it once it is live.
        if (IsScopeRecord(info.get()) &&
            KeepSerializedSources(reinterpret_cast<CScopeRecord *>(info.get()), r) < 0)
            return nullptr;
        // The call hands back what was there before. Only null matters here; the reference is
        // dropped at the end of the round.
        PyRtRef prev(XV(cross)->UpdateExistingSourceInfo(cross, key.get(), info.get()));
        if (!prev) return nullptr;
    }
    // Each out-of-date key leaves the store and is marked as needing a scan. Without the removal
    // the next call would find the same record and reject it again; without the mark nothing would
    // ask for a new one.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stale.get()); i++) {
        PyObject *key = PyList_GET_ITEM(stale.get(), i);
        if (SV(store)->RemoveRecordForKey(store, key, 0) < 0 ||
            XV(cross)->AddNeedsScanInfoKey(cross, key, 0) < 0)
            return nullptr;
    }
    // The dict is fetched again because the first answer may have been None, or may predate the
    // records just added.
    return XV(cross)->GetInfoDictForScope(cross, loc, scope);
}

// Whether the file can be scanned: modified in memory, or present on disk.
static int CanScan(_CPerFileEntry *e) {
    // A file modified in memory has contents to scan whatever the disk holds, so the resource is
    // not asked.
    if (e->disk_mtime == kFileModifiedInMemoryMtime) return 1;
    PyRtRef loc(Py_NewRef(e->loc));
    PyRtRef r(PyObject_CallMethodNoArgs(loc.get(), PYRT_NAME("DoesResourceExist")));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// Nothing of the scope is held: ask for its primary scan when it may run.
static int AskForUnheldScope(_CPerFileEntry *e, PyObject *loc, PyObject *scope, PyObject *primary,
                             PyObject *needs, PyObject *seen) {
    // Returns 0 both when a scan was asked for and when none is wanted; -1 means an exception is
    // set. The text of scans done is held because CanScan runs Python code that may replace it.
    PyRtRef done(Py_NewRef(e->fScansDone));
    if (!PyUnicode_Check(done.get())) return PyRt_RaiseExpected("str", done.get());
    if (!PyUnicode_Check(primary)) return PyRt_RaiseExpected("str", primary);
    // PyUnicode_Find gives -1 for "not found" and -2 for an error, so the two are told apart
    // before the negative result is read as "not done".
    Py_ssize_t found = PyUnicode_Find(done.get(), primary, 0, PY_SSIZE_T_MAX, 1);
    if (found == -2) return -1;
    if (found < 0) {
        int can = CanScan(e);
        return can <= 0 ? can : AddToNeedsScan(needs, loc, scope, primary, seen);
    }
    // With the primary scan recorded as done, a named scope that nobody holds is taken not to
    // exist, and no scan is asked for. Only the empty name, the module's top level, goes on, since
    // a scanned file should have that one.
    if (!PyUnicode_Check(scope) || PyUnicode_GET_LENGTH(scope) != 0) return 0;
    // Both the entry's own check and CanScan must give a positive answer. A 0 or -1 from the first
    // is carried through, so one test covers "no" and "error" for both.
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
    // All three messages are built before the first is logged, so a failure while formatting
    // leaves no half-written report.
    if (!a3 || CallCriticalLog(a1.get()) < 0 || CallCriticalLog(a2.get()) < 0 ||
        CallCriticalLog(a3.get()) < 0)
        return -1;
    return AddToNeedsScan(needs, loc, scope, primary, seen);
}

// Returns the scope's records with the primary one first, or None when there is no primary record.
// The two sets are results as well: seen collects the (location, scope) pairs the answer depends
// on, needs the scans still to run. Both can have grown even when the answer is None, so a caller
// must use them in that case too.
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
    // Either the scope is read from the database now, or the layers in memory are known to be up
    // to date. Only in the second case can an empty result mean that the scope has to be scanned.
    int read = SV(store)->GetDatabaseReadNeeded(store, loc, scope);
    if (read < 0) return nullptr;
    if (read) {
        PyRtRef one(PyList_New(1));
        if (!one) return nullptr;
        // PyList_SET_ITEM takes over a reference, hence the new one for the borrowed scope.
        PyList_SET_ITEM(one.get(), 0, Py_NewRef(scope));
        if (SV(store)->ReadRecordsFromDb(store, e, one.get()) < 0) return nullptr;
    } else {
        Py_ssize_t stored = SV(store)->GetRecordCountForScope(store, loc, scope, 1);
        // Live records are counted only when nothing is stored. Otherwise 1 stands in for the
        // count: with 3 stored records live is 1 and no scan is asked for, and with a stored count
        // of -1 the error test below still catches the failure.
        Py_ssize_t live = stored == 0 ? XV(cross)->GetInfoCountForScope(cross, loc, scope, 1) : 1;
        if (stored < 0 || live < 0) return nullptr;
        if (stored == 0 && live == 0 &&
            AskForUnheldScope(e, loc, scope, primary.get(), needs, seen) < 0)
            return nullptr;
    }
    // Trimmed records are put back among the live ones before _GetInfoDictForScope is called, so
    // that it finds them instead of building them again from the store.
    PyRtRef trimmed(XV(cross)->PopTrimmedTransientInfoDictForScope(cross, loc, scope));
    if (!trimmed) return nullptr;
    if (trimmed.get() != Py_None) {
        PyRtRef items(PyDict_Items(trimmed.get()));
        if (!items) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); i++) {
            PyObject *item = PyList_GET_ITEM(items.get(), i);
            PyObject *k = PyTuple_GET_ITEM(item, 0), *info = PyTuple_GET_ITEM(item, 1);
            // The key is registered first and the record stored second, the same order as in
            // CI_GetInfoDictForScope.
            if (XV(cross)->AddInfoKey(cross, k) < 0) return nullptr;
            PyRtRef prev(XV(cross)->UpdateExistingSourceInfo(cross, k, info));
            if (!prev) return nullptr;
        }
    }
    PyRtRef live(IV(self)->_GetInfoDictForScope(self, loc, scope));
    if (!live) return nullptr;
    if (live.get() == Py_None) Py_RETURN_NONE;
    // A copy of the values, because the loop runs Python code that could change the live dict
    // while it is walked.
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
        // A record that says its scope does not exist is left out before it can add anything to
        // seen or needs.
        if (r->does_not_exist) continue;
        PyRtRef k(Py_NewRef(r->key));
        int marked = PySet_Contains(cross->_fAllNeedsScanInfoKeys, k.get());
        if (marked < 0) return nullptr;
        // A marked record is used as it stands until its scan runs again, and
        // that scan is asked for: made again as it was, it changes nothing for
        // the scans that read it; made otherwise, it asks them again. Left out
        // meanwhile, what a reader made without it would stand when the record
        // came back unchanged.
        if (marked && KeyScanInto(needs, k.get(), seen) < 0) return nullptr;
        if (KeyPairInto(seen, k.get()) < 0) return nullptr;
        // Iterating a dict gives its keys, so the scopes this record was computed from become
        // dependencies of the merged record too. The field may be null or None, and then there are
        // none to add.
        if (r->scope_seen_dict && r->scope_seen_dict != Py_None) {
            PyRtRef pairs(PySequence_List(r->scope_seen_dict));
            if (!pairs) return nullptr;
            for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pairs.get()); j++)
                if (AddTo(seen, PyList_GET_ITEM(pairs.get(), j)) < 0) return nullptr;
        }
        int is_primary = IsPrimaryKeyImpl(self, k.get());
        if (is_primary < 0) return nullptr;
        // The primary record goes to the front wherever it turns up, since CI_GetScopeRecord uses
        // the first item as the base of the merge. Values s1, p, s2 come out as p, s1, s2.
        if (is_primary) {
            primary_rec.reset(Py_NewRef(info));
            if (PyList_Insert(out.get(), 0, info) < 0) return nullptr;
        } else if (PyList_Append(out.get(), info) < 0) {
            return nullptr;
        }
    }
    PyRtRef scope_set(PySet_New(nullptr));
    if (!scope_set || PySet_Add(scope_set.get(), scope) < 0) return nullptr;
    // The loop above asked only for marked keys that have a live record. This covers marked keys
    // of the scope without one, such as those whose stored record was just dropped as out of date.
    PyRtRef marked_keys(
        XV(cross)->GetForLocNeedsScanInfoKeys(cross, loc, scope_set.get(), Py_None));
    PyRtRef mlist(marked_keys ? PySequence_List(marked_keys.get()) : nullptr);
    if (!mlist) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(mlist.get()); i++) {
        PyObject *k = PyList_GET_ITEM(mlist.get(), i);
        if (KeyScanInto(needs, k, seen) < 0) return nullptr;
    }
    // Added before the test for a primary record, so that a cached "no record" is also dropped
    // when this scope changes.
    if (AddPair(seen, loc, scope) < 0) return nullptr;
    if (!primary_rec) Py_RETURN_NONE;
    // An instance scope also depends on its class, so the pair of the class is added and a change
    // of the class reaches the merged record.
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
    // The known-hash lookup goes past any overridden method, so it is used only on an exact dict.
    // For anything else the caller falls back to _GetPerFile.
    if (!PyDict_CheckExact(per_file)) return nullptr;
    PyObject *e = _PyDict_GetItem_KnownHash(per_file, loc, hash);
    // An entry whose database has changed is treated as unknown, which sends the caller through
    // _GetPerFile instead of using it as it stands.
    if (!e || !PyObject_TypeCheck(e, &_CPerFileEntry_TypeObj) ||
        reinterpret_cast<_CPerFileEntry *>(e)->fDatabaseChanged)
        return nullptr;
    return Py_NewRef(e);
}

// Looks for a merged record under (location, scope, secondary files). On a miss it gathers the
// lists of the file and its secondary files, merges them into a copy of the first record, and
// stores the outcome with the scans it needs and the scopes it depends on. Returns None when no
// primary record is found. A set passed in needs_scan_set is filled in place.
static PyObject *CI_GetScopeRecord(CInfoCache *o, PyObject *loc, PyObject *scope_name,
                                   int merge_secondary, PyObject *needs_scan_set, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef keep(Py_NewRef(Obj(self)));
    if (!needs_scan_set) needs_scan_set = Py_None;
    if (PyRt_AssertionsEnabled()) {
        if (loc == Py_None) return PyRt_RaiseAssertion(nullptr), nullptr;
        if (needs_scan_set != Py_None) {
            // A negative length already has its own exception set, so only a non-empty set raises
            // the assertion here.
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
    // PyObject_Hash gives -1 only for an error, so it can't be mistaken for a hash.
    if (loc_hash == -1) return nullptr;
    PyRtRef entry(KnownEntry(self, loc, loc_hash));
    // Null without an exception means "not usable as it is", and the full lookup follows. An
    // exception from comparing locations must not be hidden by it.
    if (!entry && PyErr_Occurred()) return nullptr;
    if (!entry) {
        entry.reset(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 1)));
        if (!entry) return nullptr;
    }
    PyRtRef secondary;
    // Without secondary files the empty tuple still goes into the key. A call that merges and
    // finds an empty tuple of secondary files therefore shares its cached record with a call that
    // does not merge.
    if (!merge_secondary) {
        secondary.reset(PyTuple_New(0));
    } else {
        PyObject *fwd = self->__fSecondaryFiles;
        PyObject *known =
            PyDict_CheckExact(fwd) ? _PyDict_GetItem_KnownHash(fwd, loc, loc_hash) : nullptr;
        if (!known && PyErr_Occurred()) return nullptr;
        // The value in the dict is borrowed, so it gets a reference of its own. It has to be a
        // tuple: its size and items are read further down without a type check.
        secondary.reset(known ? Py_NewRef(known) : IV(self)->_GetSecondaryFiles(self, loc));
    }
    PyRtRef cache_key(secondary ? PyTuple_Pack(3, loc, scope_name, secondary.get()) : nullptr);
    if (!cache_key) return nullptr;
    // The key's hash from the location's, taken once above: hashing the tuple
    // would call the location's __hash__ again.
    Py_hash_t lanes[3] = {loc_hash, PyObject_Hash(scope_name), PyObject_Hash(secondary.get())};
    if (lanes[1] == -1 || lanes[2] == -1) return nullptr;
    // Must equal the hash Python computes for the tuple itself, because AddToCache is later given
    // the key without a hash. If they differed, stored records would not be found again.
    Py_hash_t key_hash = TupleHashFromItems(lanes, 3);
    PyRtRef merged_cache(Py_NewRef(self->_fMergedInfoCache));
    if (!PyObject_TypeCheck(merged_cache.get(), &CScopeDependantCache_TypeObj)) {
        PyRt_RaiseCannotConvert(merged_cache.get(), &CScopeDependantCache_TypeObj);
        return nullptr;
    }
    CScopeDependantCache *mc = reinterpret_cast<CScopeDependantCache *>(merged_cache.get());
    PyRtRef cached(Py_NewRef(mc->_fCache));
    // -1 is no valid hash, so in that case the lookup hashes the key in the ordinary way.
    PyRtRef held(key_hash != -1 ? RecencyGetKnownHash(cached.get(), cache_key.get(), key_hash, 1)
                                : RecencyGet(cached.get(), cache_key.get(), 1));
    if (!held && PyErr_Occurred()) return nullptr;
    if (PyObject *hit = held.get()) {
        // (value, frozenset of (loc, scope)) -> value is (merged, frozen triples).
        PyObject *value =
            PyTuple_Check(hit) && PyTuple_GET_SIZE(hit) == 2 ? PyTuple_GET_ITEM(hit, 0) : nullptr;
        if (!value || !PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
            PyRt_RaiseExpected("tuple", value ? value : hit);
            return nullptr;
        }
        PyObject *merged = PyTuple_GET_ITEM(value, 0), *frozen = PyTuple_GET_ITEM(value, 1);
        // The scans still needed are kept with the record, so a hit reports them as the first call
        // did. An empty set costs no method call.
        if (needs_scan_set != Py_None) {
            Py_ssize_t n = PyObject_Length(frozen);
            if (n < 0 || (n > 0 && CallNoResult(PyObject_CallMethodOneArg(
                                       needs_scan_set, PYRT_NAME("update"), frozen)) < 0))
                return nullptr;
        }
        // "No record" is cached like any other answer, so asking again for an absent scope does
        // not repeat the search.
        if (merged == Py_None) Py_RETURN_NONE;
        if (IsScopeRecord(merged)) {
            // Hits are the hot path: keep the float when the time is unchanged.
            double now = reinterpret_cast<_CPerFileEntry *>(entry.get())->disk_mtime;
            // The file's time can move on while the merged record stays valid, so it is brought up
            // to date here. This changes the cached object itself, and whoever holds it sees the
            // new time.
            PyObject *&slot = reinterpret_cast<CScopeRecord *>(merged)->disk_mtime;
            if (!(slot && PyFloat_CheckExact(slot) && PyFloat_AS_DOUBLE(slot) == now)) {
                PyRtRef t(PyFloat_FromDouble(now));
                if (!t) return nullptr;
                StoreRef(&slot, t.get());
            }
        }
        // The cached object itself is returned, not a copy, so a change made by one caller shows
        // up for the others.
        return Py_NewRef(merged);
    }
    PyRtRef pair(PyTuple_Pack(2, loc, scope_name));
    if (!pair || Log(self, "GetScopeRecord(%r, %r): not in _fMergedInfoCache", pair.get()) < 0)
        return nullptr;
    // The scope asked for is added at once, so the answer depends on it even if nothing is found
    // in any file.
    PyRtRef seen(PySet_New(nullptr));
    // The caller's set is filled directly. When there is none a private set is used, since the
    // scans needed are stored with the record and a later caller may want them.
    PyRtRef needs(needs_scan_set != Py_None ? Py_NewRef(needs_scan_set) : PySet_New(nullptr));
    if (!seen || !needs || AddPair(seen.get(), loc, scope_name) < 0) return nullptr;
    PyRtRef list(IV(self)->_GetInfoListToMerge(self, loc, scope_name, seen.get(), needs.get()));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(secondary.get()); i++) {
        PyRtRef more(IV(self)->_GetInfoListToMerge(self, PyTuple_GET_ITEM(secondary.get(), i),
                                                   scope_name, seen.get(), needs.get()));
        if (!more) return nullptr;
        if (more.get() == Py_None) continue;
        // The first list that isn't None supplies the base record. If the file gives None and two
        // secondary files give [p1, s1] and [p2], the list becomes p1, s1, p2 and p1 is the base.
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
        // The base leaves the list, which then holds only the records to be merged into it.
        if (!first || PySequence_DelItem(list.get(), 0) < 0) return nullptr;
        if (!IsScopeRecord(first.get())) {
            PyRt_RaiseCannotConvert(first.get(), &CScopeRecord_TypeObj);
            return nullptr;
        }
        CScopeRecord *p = reinterpret_cast<CScopeRecord *>(first.get());
        // The merge works on a copy because the base is a live record, still held by the cross
        // file data and used by other merges.
        PyRtRef copy(reinterpret_cast<PyObject *>(p->vtab->Copy(p, 0, 0, 0, Py_None)));
        PyRtRef insts(copy ? PyList_New(0) : nullptr);
        if (!insts) return nullptr;
        merged.reset(MergeScopeRecordSeqImpl(reinterpret_cast<CScopeRecord *>(copy.get()),
                                             list.get(), insts.get()));
        if (!merged) return nullptr;
    }
    // Checks that the location and scope of every scan asked for are in seen. A scan missing there
    // could finish without the merged record being dropped, and its old content would stay in use.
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
    // The layout the hit path above unpacks: the merged record or None, then the frozen triples.
    // The set is frozen because the caller may go on changing its own.
    PyRtRef stored(frozen_needs ? PyTuple_Pack(2, merged.get(), frozen_needs.get()) : nullptr);
    if (!stored || mc->vtab->AddToCache(mc, cache_key.get(), stored.get(), seen.get()) < 0)
        return nullptr;
    PyRtRef args(PyTuple_Pack(3, loc, scope_name, needs.get()));
    if (!args || Log(self, "GetScopeRecord(%r, %r): returning merged_info\n  needs_scan_set = %r",
                     args.get()) < 0)
        return nullptr;
    return merged.release();
}

// Reads all missing scopes in one database call and then fetches the records one by one. The
// result has one item for each name, in the same order, with None where no record was found; a
// name given twice appears twice.
static PyObject *CI_GetMultipleScopeRecords(Impl *self, PyObject *loc, PyObject *scope_name_seq,
                                            int merge_secondary) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 1)));
    _CSerializedRecordStore *store = entry ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    // The names are walked twice, so a list is made first; an iterator would be used up after the
    // first pass.
    PyRtRef names(PySequence_List(scope_name_seq));
    PyRtRef to_read(names ? PyList_New(0) : nullptr);
    if (!to_read) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyObject *name = PyList_GET_ITEM(names.get(), i);
        int need = SV(store)->GetDatabaseReadNeeded(store, loc, name);
        if (need < 0 || (need && PyList_Append(to_read.get(), name) < 0)) return nullptr;
    }
    // Without this joint read, each GetScopeRecord below would read its own scope from the
    // database.
    if (PyList_GET_SIZE(to_read.get()) != 0 &&
        SV(store)->ReadRecordsFromDb(store, reinterpret_cast<_CPerFileEntry *>(entry.get()),
                                     to_read.get()) < 0)
        return nullptr;
    PyRtRef out(PyList_New(0));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        // No set is passed, so the caller isn't told which scans are needed. They are kept with
        // the cached record, and a later call that passes a set gets them.
        PyRtRef r(IV(self)->base.GetScopeRecord(&self->base, loc, PyList_GET_ITEM(names.get(), i),
                                                merge_secondary, Py_None, 1));
        if (!r || PyList_Append(out.get(), r.get()) < 0) return nullptr;
    }
    return out.release();
}

// The functions above call one another mostly through the table, so a slot filled here takes
// effect in those calls as well. FillCacheWriteSlots fills other slots of the same table.
void FillCacheLookupSlots(CInfoCacheImpl_Table *t) {
    t->base.GetScopeRecord = CI_GetScopeRecord;
    t->_GetInfoListToMerge = CI_GetInfoListToMerge;
    t->_GetInfoDictForScope = CI_GetInfoDictForScope;
    t->_IsPrimaryKey = CI_IsPrimaryKey;
    t->GetMultipleScopeRecords = CI_GetMultipleScopeRecords;
}

}  // namespace duvadera::scoperecord::impl
