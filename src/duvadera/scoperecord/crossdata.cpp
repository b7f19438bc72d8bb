// _CCrossFileData's operations: the live keys and their needs-scan marks,
// each indexed by the location and scope a record describes and by the
// location and scope whose scan produced it; the live and trimmed record
// stores; the dependency index; and trimming.
//
// Sets are walked as snapshots: a "needs-scan-keys-updated" or "loc-removed"
// handler may change them while an operation runs.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// An unchecked cast: the caller must already know that the object is a _CCrossFileData, as the
// Python-visible methods below do for their self argument.
static _CCrossFileData *AsCross(PyObject *o) {
    return reinterpret_cast<_CCrossFileData *>(o);
}
// The operations call one another through this table rather than by their Cross_ names, so an
// entry replaced in an object's table also takes effect inside the other operations.
static const _CCrossFileData_Table *CV(_CCrossFileData *self) {
    return reinterpret_cast<const _CCrossFileData_Table *>(self->base.vtab);
}

// Returns a borrowed pointer, or null with an exception set. None gets the AttributeError that
// reading for_loc from it in Python would raise; another wrong type gets a conversion error.
static CScopeRecordKey *KeyOf(PyObject *key) {
    if (IsKey(key)) return reinterpret_cast<CScopeRecordKey *>(key);
    if (key == Py_None)
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'for_loc'");
    else
        PyRt_RaiseCannotConvert(key, &CScopeRecordKey_TypeObj);
    return nullptr;
}

// None passes because it stands for "no filter" in the lookups. Sets, frozensets and their
// subclasses pass too.
static int CheckSet(PyObject *o) {
    return o == Py_None || PyAnySet_Check(o) ? 0 : PyRt_RaiseExpected("set", o);
}

// Handlers get (self, added, removed), with None for the side that does not apply. The callers
// emit after their own changes to the marks, so a handler that queries the marks sees the new
// state.
static int EmitKeysUpdated(_CCrossFileData *self, PyObject *added, PyObject *removed) {
    PyRtRef args(PyTuple_Pack(3, reinterpret_cast<PyObject *>(self), added, removed));
    return args ? EmitSignal(reinterpret_cast<PyObject *>(self), "needs-scan-keys-updated",
                             args.get())
                : -1;
}

// A one-key set.
static PyObject *SetOf(PyObject *key) {
    // Returns a new reference. When the add fails, Py_CLEAR sets s to null, so the return below
    // reports the failure with the exception still set.
    PyObject *s = PySet_New(nullptr);
    if (s && PySet_Add(s, key) < 0) Py_CLEAR(s);
    return s;
}

// ---------------------------------------------------------------------------
// By-dicts

static int Cross_AddToByDict(_CCrossFileData *, PyObject *by_dict, PyObject *loc, PyObject *scope,
                             PyObject *key) {
    // Files the key two levels deep and creates missing levels on the way: in an empty by_dict,
    // (loc, scope, key) gives {loc: {scope: {key}}}. Filing the same key again changes nothing, as
    // the innermost level is a set.
    if (!PyDict_Check(by_dict)) return PyRt_RaiseExpected("dict", by_dict);
    PyObject *inner = PyDict_GetItemWithError(by_dict, loc);
    if (!inner) {
        if (PyErr_Occurred()) return -1;
        PyRtRef d(PyDict_New());
        if (!d || PyDict_SetItem(by_dict, loc, d.get()) < 0) return -1;
        // The pointer stays valid after d goes out of scope, because by_dict now owns a reference
        // to the new dict. The same holds for the new set and inner below.
        inner = d.get();
    }
    if (!PyDict_Check(inner)) return PyRt_RaiseExpected("dict", inner);
    PyObject *keys = PyDict_GetItemWithError(inner, scope);
    if (!keys) {
        if (PyErr_Occurred()) return -1;
        PyRtRef s(PySet_New(nullptr));
        if (!s || PyDict_SetItem(inner, scope, s.get()) < 0) return -1;
        keys = s.get();
    }
    if (!PySet_Check(keys)) return PyRt_RaiseExpected("set", keys);
    return PySet_Add(keys, key);
}

static int Cross_DiscardFromByDict(_CCrossFileData *, PyObject *by_dict, PyObject *loc,
                                   PyObject *scope, PyObject *key) {
    // The reverse of Cross_AddToByDict. A missing location or scope counts as success, so a key
    // that was not filed can be discarded without a check first.
    if (!PyDict_Check(by_dict)) return PyRt_RaiseExpected("dict", by_dict);
    PyObject *inner = PyDict_GetItemWithError(by_dict, loc);
    if (!inner) return PyErr_Occurred() ? -1 : 0;
    if (!PyDict_Check(inner)) return PyRt_RaiseExpected("dict", inner);
    // Looking up and discarding can run Python-level hash and equality code, so inner is kept
    // alive by a reference of its own instead of depending on by_dict's.
    PyRtRef hold(Py_NewRef(inner));
    PyObject *keys = PyDict_GetItemWithError(inner, scope);
    if (!keys) return PyErr_Occurred() ? -1 : 0;
    if (!PySet_Check(keys)) return PyRt_RaiseExpected("set", keys);
    if (PySet_Discard(keys, key) < 0) return -1;
    // Emptied levels are removed from the inside out, so the index does not gather empty sets and
    // dicts. Discarding the last key of {loc: {scope: {key}}} leaves {}, and GetForLocDict then
    // answers None for that location.
    if (PySet_GET_SIZE(keys) == 0 && PyDict_DelItem(inner, scope) < 0) return -1;
    if (PyDict_GET_SIZE(inner) == 0 && PyDict_DelItem(by_dict, loc) < 0) return -1;
    return 0;
}

// Files a key in the two by-dicts of a set (by for location first).
static int FileKey(_CCrossFileData *self, PyObject *by_for, PyObject *by_scanned, PyObject *key,
                   bool add) {
    // Both index pairs of this class go through here, so adding and discarding use the same two
    // positions: (for_loc, for_scope) in by_for and (scanned_loc, scanned_scope) in by_scanned.
    // These fields must not change while a key is filed, or the discard would look in the wrong
    // place.
    CScopeRecordKey *k = KeyOf(key);
    if (!k) return -1;
    auto op = add ? CV(self)->_AddToByDict : CV(self)->_DiscardFromByDict;
    if (op(self, by_for, k->for_loc, k->for_scope, key) < 0) return -1;
    return op(self, by_scanned, k->scanned_loc, k->scanned_scope, key);
}

// ---------------------------------------------------------------------------
// Keys and marks

static int Cross_AddInfoKey(_CCrossFileData *self, PyObject *key) {
    // Adding a live key again returns 0 at once and leaves its mark and records alone. A new key
    // starts without a needs-scan mark.
    int in = PySet_Contains(self->_fAllInfoKeys, key);
    if (in != 0) return in < 0 ? -1 : 0;
    // KeyOf runs before the add, so an object that is not a key fails without entering
    // _fAllInfoKeys.
    if (!KeyOf(key) || PySet_Add(self->_fAllInfoKeys, key) < 0) return -1;
    return FileKey(self, self->_fInfoKeysByForLoc, self->_fInfoKeysByScannedLoc, key, true);
}

// Returns 1 when the key is newly marked, 0 when there was nothing to do and -1 on failure.
// Cross_AddNeedsScanInfoKeySet relies on the 1 to collect what it reports.
static int Cross_AddNeedsScanInfoKey(_CCrossFileData *self, PyObject *key, int emit_signal) {
    int live = PySet_Contains(self->_fAllInfoKeys, key);
    int marked = live > 0 ? PySet_Contains(self->_fAllNeedsScanInfoKeys, key) : 0;
    if (live < 0 || marked < 0) return -1;
    // Only live keys can be marked, which keeps the marked set within _fAllInfoKeys. A key that is
    // not live is skipped without an error.
    if (!live || marked) return 0;
    if (PySet_Add(self->_fAllNeedsScanInfoKeys, key) < 0 ||
        FileKey(self, self->_fNeedsScanInfoKeyByForLoc, self->_fNeedsScanInfoKeyByScannedLoc, key,
                true) < 0)
        return -1;
    // The signal comes last, when the set and both indexes already agree. Callers that mark
    // several keys pass 0 and decide for themselves whether to emit.
    if (emit_signal) {
        PyRtRef added(SetOf(key));
        if (!added || EmitKeysUpdated(self, added.get(), Py_None) < 0) return -1;
    }
    return 1;
}

// Marks many keys with a single signal. If A is live, B is already marked and C is not live, the
// set {A, B, C} marks A and the signal carries {A}.
static int Cross_AddNeedsScanInfoKeySet(_CCrossFileData *self, PyObject *key_set) {
    PyRtRef keys(PySequence_List(key_set));
    PyRtRef added(keys ? PySet_New(nullptr) : nullptr);
    if (!added) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject *key = PyList_GET_ITEM(keys.get(), i);
        int r = CV(self)->AddNeedsScanInfoKey(self, key, 0);
        if (r < 0 || (r && PySet_Add(added.get(), key) < 0)) return -1;
    }
    // This signal goes out even when nothing was newly marked; handlers then get an empty set.
    return EmitKeysUpdated(self, added.get(), Py_None);
}

// Takes the mark out of the set and its two indexes without a signal. Emitting is left to the
// caller, which must have the key in a set of its own by then.
static int Unmark(_CCrossFileData *self, PyObject *key) {
    if (PySet_Discard(self->_fAllNeedsScanInfoKeys, key) < 0) return -1;
    return FileKey(self, self->_fNeedsScanInfoKeyByForLoc, self->_fNeedsScanInfoKeyByScannedLoc,
                   key, false);
}

static int Cross_RemoveNeedsScanInfoKey(_CCrossFileData *self, PyObject *key) {
    int marked = PySet_Contains(self->_fAllNeedsScanInfoKeys, key);
    // An unmarked key returns 0 here, so handlers hear only of real changes; -1 passes a failed
    // lookup on.
    if (marked <= 0) return marked;
    // The caller's reference may be borrowed from one of the containers that Unmark is about to
    // shrink, so the key is held until the signal has gone out.
    PyRtRef hold(Py_NewRef(key));
    PyRtRef removed(SetOf(key));
    if (!removed || Unmark(self, key) < 0) return -1;
    return EmitKeysUpdated(self, Py_None, removed.get());
}

static int Cross_RemoveNeedsScanInfoKeySet(_CCrossFileData *self, PyObject *key_set) {
    // The intersection limits the work and the signal to keys that are really marked. With A and B
    // marked, removing {B, C} reports {B}; when nothing is left, the method returns without
    // emitting.
    PyRtRef marked(PyNumber_And(self->_fAllNeedsScanInfoKeys, key_set));
    if (!marked) return -1;
    if (PyObject_Size(marked.get()) == 0) return 0;
    PyRtRef keys(PySequence_List(marked.get()));
    if (!keys) return -1;
    // The marks leave the set first and the indexes second, and the one signal follows both
    // passes, so handlers do not see a half-removed batch.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i)
        if (PySet_Discard(self->_fAllNeedsScanInfoKeys, PyList_GET_ITEM(keys.get(), i)) < 0)
            return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i)
        if (FileKey(self, self->_fNeedsScanInfoKeyByForLoc, self->_fNeedsScanInfoKeyByScannedLoc,
                    PyList_GET_ITEM(keys.get(), i), false) < 0)
            return -1;
    PyRtRef removed(PySet_New(marked.get()));
    return removed ? EmitKeysUpdated(self, Py_None, removed.get()) : -1;
}

static int DependencyRemove(_CCrossFileData *self, PyObject *key) {
    // The type is checked before the cast because the call goes through a C table stored in the
    // object. Reading that table from an object of another type would be undefined behaviour.
    if (!self->_fDependentScans ||
        !PyObject_TypeCheck(self->_fDependentScans, &CScopeDependantCache_TypeObj))
        return PyRt_RaiseExpected("CScopeDependantCache", self->_fDependentScans);
    CScopeDependantCache *deps = reinterpret_cast<CScopeDependantCache *>(self->_fDependentScans);
    return deps->vtab->RemoveFromCache(deps, key);
}

// Removes all that is kept under one key: its record in either store, its mark, its place in the
// live set and indexes, and its dependencies. Removing the mark may emit a signal.
static int Cross_RemoveInfoKey(_CCrossFileData *self, PyObject *key) {
    PyRtRef hold(Py_NewRef(key));
    // This must come before the key leaves _fAllInfoKeys, as UpdateExistingSourceInfo asserts that
    // the key is live. The record it returns is dropped when old goes out of scope.
    PyRtRef old(CV(self)->UpdateExistingSourceInfo(self, key, Py_None));
    if (!old || CV(self)->RemoveNeedsScanInfoKey(self, key) < 0 ||
        PySet_Discard(self->_fAllInfoKeys, key) < 0 ||
        FileKey(self, self->_fInfoKeysByForLoc, self->_fInfoKeysByScannedLoc, key, false) < 0)
        return -1;
    return DependencyRemove(self, key);
}

static int Cross_RemoveInfoKeySet(_CCrossFileData *self, PyObject *key_set) {
    // The snapshot is taken before the marks are removed, since that step emits a signal and a
    // handler could change key_set. It also allows a caller to pass one of this object's own sets.
    PyRtRef keys(PySequence_List(key_set));
    // All marks go first, so the batch causes at most one "needs-scan-keys-updated" signal instead
    // of one per key.
    if (!keys || CV(self)->RemoveNeedsScanInfoKeySet(self, key_set) < 0) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject *key = PyList_GET_ITEM(keys.get(), i);
        PyRtRef old(CV(self)->UpdateExistingSourceInfo(self, key, Py_None));
        if (!old ||
            FileKey(self, self->_fInfoKeysByForLoc, self->_fInfoKeysByScannedLoc, key, false) < 0 ||
            DependencyRemove(self, key) < 0)
            return -1;
    }
    // The live set is emptied of the batch only after the loop above, because
    // UpdateExistingSourceInfo asserts for each key that it is still live.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i)
        if (PySet_Discard(self->_fAllInfoKeys, PyList_GET_ITEM(keys.get(), i)) < 0) return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Finding keys

// A set holding "*" stands for all (None).
static int AllIfWildcard(PyObject **names) {
    // Rewrites the caller's pointer in place. {"*", "f"} becomes None, so the names beside the
    // wildcard no longer matter; a set without "*" stays as it is, and an empty set selects
    // nothing.
    if (*names == Py_None) return 0;
    if (CheckSet(*names) < 0) return -1;
    int all = PySet_Contains(*names, *sd::kWildcardScope);
    if (all < 0) return -1;
    if (all) *names = Py_None;
    return 0;
}

static int Cross_AddKeysFromSingleScopeKeySet(_CCrossFileData *, PyObject *keys, PyObject *key_set,
                                              PyObject *scan_names) {
    // None means no filter, so the whole set is merged in one step without looking at the keys.
    // Otherwise a key is taken only if its scan_name is in scan_names.
    if (scan_names == Py_None) return _PySet_Update(keys, key_set);
    PyRtRef list(PySequence_List(key_set));
    if (!list) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        CScopeRecordKey *k = KeyOf(PyList_GET_ITEM(list.get(), i));
        if (!k) return -1;
        int in = PySet_Contains(scan_names, k->scan_name);
        if (in < 0 || (in && PySet_Add(keys, reinterpret_cast<PyObject *>(k)) < 0)) return -1;
    }
    return 0;
}

static Py_ssize_t Cross_GetSingleScopeKeySetCount(_CCrossFileData *, PyObject *key_set,
                                                  PyObject *scan_names) {
    // Must apply the same filter as _AddKeysFromSingleScopeKeySet, or counts and key sets would
    // disagree for the same arguments.
    if (scan_names == Py_None) return PyObject_Size(key_set);
    PyRtRef list(PySequence_List(key_set));
    if (!list) return -1;
    Py_ssize_t n = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        CScopeRecordKey *k = KeyOf(PyList_GET_ITEM(list.get(), i));
        if (!k) return -1;
        int in = PySet_Contains(scan_names, k->scan_name);
        if (in < 0) return -1;
        // PySet_Contains gives 1 for a match and 0 otherwise, so adding its result counts the
        // matches.
        n += in;
    }
    return n;
}

// Visits the inner sets of a location that `scopes` selects: fn(set) < 0 stops.
template <typename Fn>
static int VisitSets(PyObject *by_dict, PyObject *loc, PyObject *scopes, Fn fn) {
    // With assertions enabled, loc must be a CResourceLocation. Without them a wrong type is
    // simply looked up as a dict key and most likely found missing.
    if (PyRt_AssertionsEnabled()) {
        PyObject *location = ModuleGlobal(PYRT_NAME("location"));
        PyRtRef cls(location ? PyObject_GetAttr(location, PYRT_NAME("CResourceLocation"))
                             : nullptr);
        if (!cls) return -1;
        int ok = PyObject_IsInstance(loc, cls.get());
        if (ok <= 0) return ok < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
    }
    if (!PyDict_Check(by_dict)) return PyRt_RaiseExpected("dict", by_dict);
    PyObject *inner = PyDict_GetItemWithError(by_dict, loc);
    // An unknown location is not an error: fn is not called, and the callers return an empty set
    // or a count of 0.
    if (!inner) return PyErr_Occurred() ? -1 : 0;
    if (!PyDict_Check(inner)) return PyRt_RaiseExpected("dict", inner);
    // The chosen sets are collected in a list before the first call of fn. The list owns
    // references to them, so they stay alive even if the index changes during the visit.
    PyRtRef sets;
    if (scopes == Py_None) {
        sets.reset(PyDict_Values(inner));
    } else {
        sets.reset(PyList_New(0));
        PyRtRef names(sets ? PySequence_List(scopes) : nullptr);
        if (!names) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
            PyObject *s = PyDict_GetItemWithError(inner, PyList_GET_ITEM(names.get(), i));
            if (!s && PyErr_Occurred()) return -1;
            // Selected names that have no entry in the index are passed over. For scopes {"f",
            // "g"} and an index that knows only "f", fn runs once.
            if (s && PyList_Append(sets.get(), s) < 0) return -1;
        }
    }
    if (!sets) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sets.get()); ++i)
        if (fn(PyList_GET_ITEM(sets.get(), i)) < 0) return -1;
    return 0;
}

static PyObject *Cross_GetInfoKeys(_CCrossFileData *self, PyObject *by_dict, PyObject *loc,
                                   PyObject *scopes, PyObject *scan_names) {
    // Both filters are normalised first, so the code below has to deal only with None for
    // everything or a set of names. The result is a new set, which the caller may change without
    // touching the index.
    if (AllIfWildcard(&scopes) < 0 || AllIfWildcard(&scan_names) < 0) return nullptr;
    PyRtRef result(PySet_New(nullptr));
    if (!result || VisitSets(by_dict, loc, scopes, [&](PyObject *keys) {
                       return CV(self)->_AddKeysFromSingleScopeKeySet(self, result.get(), keys,
                                                                      scan_names);
                   }) < 0)
        return nullptr;
    return result.release();
}

static Py_ssize_t Cross_GetInfoKeyCount(_CCrossFileData *self, PyObject *by_dict, PyObject *loc,
                                        PyObject *scopes, PyObject *scan_names) {
    if (AllIfWildcard(&scopes) < 0 || AllIfWildcard(&scan_names) < 0) return -1;
    Py_ssize_t total = 0;
    int rc = VisitSets(by_dict, loc, scopes, [&](PyObject *keys) -> int {
        Py_ssize_t n = CV(self)->_GetSingleScopeKeySetCount(self, keys, scan_names);
        if (n < 0) return -1;
        // Adding up the sets counts no key twice: a key is filed under one location and scope in
        // any one by-dict. Two selected sets with 3 and 2 keys give 5 when scan_names is None.
        total += n;
        return 0;
    });
    return rc < 0 ? -1 : total;
}

// Asks which keys describe the location, wherever the scan ran. Its counterpart below asks which
// keys came from scanning the location, whatever they describe.
static PyObject *Cross_GetInfoKeysByForLoc(_CCrossFileData *self, PyObject *loc, PyObject *scopes,
                                           PyObject *scan_names) {
    return CV(self)->_GetInfoKeys(self, self->_fInfoKeysByForLoc, loc, scopes, scan_names);
}
static PyObject *Cross_GetScannedLocInfoKeys(_CCrossFileData *self, PyObject *loc, PyObject *scopes,
                                             PyObject *scan_names) {
    return CV(self)->_GetInfoKeys(self, self->_fInfoKeysByScannedLoc, loc, scopes, scan_names);
}
// Searches the index of marked keys, so live keys without a mark do not appear in the result.
static PyObject *Cross_GetScannedLocNeedsScanInfoKeys(_CCrossFileData *self, PyObject *loc,
                                                      PyObject *scopes, PyObject *scan_names) {
    return CV(self)->_GetInfoKeys(self, self->_fNeedsScanInfoKeyByScannedLoc, loc, scopes,
                                  scan_names);
}
static PyObject *Cross_GetForLocNeedsScanInfoKeys(_CCrossFileData *self, PyObject *loc,
                                                  PyObject *scopes, PyObject *scan_names) {
    return CV(self)->_GetInfoKeys(self, self->_fNeedsScanInfoKeyByForLoc, loc, scopes, scan_names);
}

// Hands out the index's own inner dict, not a copy as the key lookups do. Changing it would change
// the index, and later adds and removals show through it. An unknown location gives None.
static PyObject *Cross_GetForLocDict(_CCrossFileData *self, PyObject *loc) {
    PyObject *inner = PyDict_GetItemWithError(self->_fInfoKeysByForLoc, loc);
    if (!inner && PyErr_Occurred()) return nullptr;
    return Py_NewRef(inner ? inner : Py_None);
}

// Marks the live keys that scans of the location produced, for the given scopes or for all with
// None. The 0 passed below means that no signal is emitted, unlike in AddNeedsScanInfoKeySet, so a
// caller that wants handlers told must do so itself.
static int Cross_InvalidateForScannedLoc(_CCrossFileData *self, PyObject *loc, PyObject *scopes) {
    PyRtRef keys(CV(self)->GetScannedLocInfoKeys(self, loc, scopes, Py_None));
    PyRtRef list(keys ? PySequence_List(keys.get()) : nullptr);
    if (!list) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
        if (CV(self)->AddNeedsScanInfoKey(self, PyList_GET_ITEM(list.get(), i), 0) < 0) return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Records

static _CKeyedUsageDictByLocScope *Live(_CCrossFileData *self) {
    // Null means failure and must be tested before use. Callers that need both stores fetch them
    // together, so a bad field is noticed before either store is changed.
    return UsageField(self->_fInfoDictByScope);
}
static _CKeyedUsageDictByLocScope *Trimmed(_CCrossFileData *self) {
    return UsageField(self->_fTrimmedTransientInfoDict);
}

// Stores a key's record, or removes it when info is None, and brings the dependency index in line.
// Returns a new reference to the record that was there before, to None if there was none, or null
// on failure.
static PyObject *Cross_UpdateExistingSourceInfo(_CCrossFileData *self, PyObject *key,
                                                PyObject *info) {
    if (PyRt_AssertionsEnabled()) {
        int live = PySet_Contains(self->_fAllInfoKeys, key);
        if (live <= 0) {
            if (!live) PyRt_RaiseAssertion(nullptr);
            return nullptr;
        }
    }
    if (info != Py_None && !IsScopeRecord(info)) {
        PyRt_RaiseCannotConvert(info, &CScopeRecord_TypeObj);
        return nullptr;
    }
    _CKeyedUsageDictByLocScope *live = Live(self), *trimmed = live ? Trimmed(self) : nullptr;
    if (!trimmed) return nullptr;
    const _CKeyedUsageDictByLocScope_Table *lv = UsageVtab(self->_fInfoDictByScope);
    PyRtRef prev(info != Py_None ? lv->SetValue(live, key, info)
                                 : lv->DiscardValueForKey(live, key));
    if (!prev) return nullptr;
    // With no live record, a trimmed one counts as the previous record and is taken out of the
    // trimmed store. If it stayed, the key would have a record in both stores and
    // GetInfoCountForScope would count it twice.
    if (prev.get() == Py_None) {
        const _CKeyedUsageDictByLocScope_Table *tv = UsageVtab(self->_fTrimmedTransientInfoDict);
        PyRtRef aside(tv->GetValueForKey(trimmed, key, 0));
        if (!aside) return nullptr;
        if (aside.get() != Py_None) {
            PyRtRef gone(tv->DiscardValueForKey(trimmed, key));
            if (!gone) return nullptr;
            prev.reset(aside.release());
        }
    }
    // scope_seen_dict can be null or None. Both are treated like a removal below, which drops
    // dependencies that an earlier record of this key may have left in the index.
    PyObject *seen =
        info != Py_None ? reinterpret_cast<CScopeRecord *>(info)->scope_seen_dict : Py_None;
    if (seen && seen != Py_None) {
        CScopeDependantCache *deps =
            reinterpret_cast<CScopeDependantCache *>(self->_fDependentScans);
        if (!PyObject_TypeCheck(self->_fDependentScans, &CScopeDependantCache_TypeObj)) {
            PyRt_RaiseExpected("CScopeDependantCache", self->_fDependentScans);
            return nullptr;
        }
        if (deps->vtab->AddToCache(deps, key, Py_True, seen) < 0) return nullptr;
    } else if (DependencyRemove(self, key) < 0) {
        return nullptr;
    }
    return prev.release();
}

// Looks in the live store alone; a group whose records were trimmed has to be taken with
// PopTrimmedTransientInfoDictForScope.
static PyObject *Cross_GetInfoDictForScope(_CCrossFileData *self, PyObject *loc, PyObject *scope) {
    _CKeyedUsageDictByLocScope *live = Live(self);
    return live ? UsageVtab(self->_fInfoDictByScope)->GetValueDictForScope(live, loc, scope)
                : nullptr;
}

static Py_ssize_t CountIn(PyObject *index, PyObject *loc, PyObject *scope) {
    _CKeyedUsageDictByLocScope *ix = UsageField(index);
    if (!ix) return -1;
    // "*" is turned into None, which asks the store for the whole location. The type test comes
    // first because PyUnicode_Compare raises an error for objects that are not strings.
    int all = PyUnicode_Check(scope) ? PyUnicode_Compare(scope, *sd::kWildcardScope) == 0 : 0;
    return UsageVtab(index)->GetValueCount(ix, loc, all ? Py_None : scope);
}

// With 4 live and 2 trimmed records for the scope the answer is 6, or 4 when include_trimmed is 0.
// The sum relies on a key's record being in one store at a time.
static Py_ssize_t Cross_GetInfoCountForScope(_CCrossFileData *self, PyObject *loc, PyObject *scope,
                                             int include_trimmed) {
    Py_ssize_t n = CountIn(self->_fInfoDictByScope, loc, scope);
    if (n < 0 || !include_trimmed) return n;
    Py_ssize_t m = CountIn(self->_fTrimmedTransientInfoDict, loc, scope);
    return m < 0 ? -1 : n + m;
}

// The live store is asked first and the trimmed one only when it answers None. A record found
// among the trimmed ones is returned from there and not put back into the live store.
static PyObject *Cross_LookupExistingSourceInfo(_CCrossFileData *self, PyObject *key) {
    _CKeyedUsageDictByLocScope *live = Live(self), *trimmed = live ? Trimmed(self) : nullptr;
    if (!trimmed) return nullptr;
    PyRtRef r(UsageVtab(self->_fInfoDictByScope)->GetValueForKey(live, key, 1));
    if (!r || r.get() != Py_None) return r.release();
    return UsageVtab(self->_fTrimmedTransientInfoDict)->GetValueForKey(trimmed, key, 1);
}

static PyObject *Cross_GetScopesWithExistingInfo(_CCrossFileData *self, PyObject *loc,
                                                 int include_trimmed) {
    _CKeyedUsageDictByLocScope *live = Live(self), *trimmed = live ? Trimmed(self) : nullptr;
    if (!trimmed) return nullptr;
    // This set is extended in place below, so it must belong to this call and not be one that the
    // store keeps for itself.
    PyRtRef scopes(UsageVtab(self->_fInfoDictByScope)->GetScopesForLoc(live, loc, 0));
    if (!scopes || !include_trimmed) return scopes.release();
    PyRtRef more(UsageVtab(self->_fTrimmedTransientInfoDict)->GetScopesForLoc(trimmed, loc, 0));
    if (!more || _PySet_Update(scopes.get(), more.get()) < 0) return nullptr;
    return scopes.release();
}

// Takes the records out of the trimmed store but leaves their keys live, indexed and possibly
// marked. A caller that wants the keys gone as well has to remove them separately.
static PyObject *Cross_PopTrimmedTransientInfoDictForScope(_CCrossFileData *self, PyObject *loc,
                                                           PyObject *scope) {
    _CKeyedUsageDictByLocScope *trimmed = Trimmed(self);
    return trimmed ? UsageVtab(self->_fTrimmedTransientInfoDict)
                         ->PopValueDictForScope(trimmed, loc, scope)
                   : nullptr;
}

static PyObject *Cross_GetDependentScanKeys(_CCrossFileData *self, PyObject *loc,
                                            PyObject *scope_name_set) {
    if (!PyObject_TypeCheck(self->_fDependentScans, &CScopeDependantCache_TypeObj)) {
        PyRt_RaiseExpected("CScopeDependantCache", self->_fDependentScans);
        return nullptr;
    }
    CScopeDependantCache *deps = reinterpret_cast<CScopeDependantCache *>(self->_fDependentScans);
    return deps->vtab->GetDependentKeys(deps, loc, scope_name_set);
}

// Moves the held scopes that have live groups to the front of the recency
// order, so that the least recently used groups behind them go first.
static int TouchHeldScopes(_CCrossFileData *self, _CKeyedUsageDictByLocScope *live) {
    PyRtRef held(PySequence_List(self->_fHeldScopes));
    if (!held) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(held.get()); ++i) {
        // A held scope without a live group gives null with no exception set, which is fine. Only
        // a real error stops the loop.
        PyRtRef group(RecencyGet(live->_fRecencyDict, PyList_GET_ITEM(held.get(), i), 1));
        if (!group && PyErr_Occurred()) return -1;
    }
    return 0;
}

// Replaces the held scopes with the given (loc, scope) pairs; it does not add to them. None
// releases the ones held so far. The set is created on first use, which is why Cross_Trim also
// accepts a missing one.
int CrossHoldScopes(_CCrossFileData *self, PyObject *scopes) {
    if (CrossLazyField(&self->_fHeldScopes, [] { return PySet_New(nullptr); }) < 0) return -1;
    PyObject *held = self->_fHeldScopes;
    if (!PySet_Check(held)) return PyRt_RaiseExpected("set", held);
    if (PySet_Clear(held) < 0) return -1;
    if (scopes == Py_None) return 0;
    PyRtRef it(PyObject_GetIter(scopes));
    if (!it) return -1;
    while (PyRtRef pair{PyIter_Next(it.get())}) {
        if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
            PyRt_RaiseExpected("tuple of (loc, scope)", pair.get());
            break;
        }
        if (PySet_Add(held, pair.get()) < 0) break;
    }
    // PyIter_Next returns null both at the end and on an error, and the breaks above leave an
    // exception set, so the exception state tells success from failure.
    if (!PyErr_Occurred()) return 0;
    // A failed call holds nothing, as it would hold only part.
    PySet_Clear(held);
    return -1;
}

static int Cross_Trim(_CCrossFileData *self, Py_ssize_t count) {
    // A negative count, such as the -1 that py_Trim passes when the argument is omitted, selects
    // the object's own limit.
    if (count < 0) count = self->_fActiveScopeTrimCount;
    _CKeyedUsageDictByLocScope *live = Live(self), *trimmed = live ? Trimmed(self) : nullptr;
    if (!trimmed) return -1;
    const _CKeyedUsageDictByLocScope_Table *lv = UsageVtab(self->_fInfoDictByScope);
    Py_ssize_t n = lv->Length(live);
    if (n < 0) return -1;
    // Held scopes stay beyond the limit: the trim leaves room for all of them
    // and moves them out of its way.
    PyObject *held_set = self->_fHeldScopes;
    Py_ssize_t held = held_set && PySet_Check(held_set) ? PySet_GET_SIZE(held_set) : 0;
    // Nothing happens below the limit. With count 100 and no held scopes, 99 groups are left
    // alone, while 100 start a trim; with 10 held scopes the trim starts at 110.
    if (n < count + held) return 0;
    if (held > 0 && TouchHeldScopes(self, live) < 0) return -1;
    // Trimming goes down to three quarters of count plus the held scopes, so the next few
    // additions do not start another trim. Count 100 with 10 held gives 85; the division rounds
    // down, so count 10 with none held gives 7.
    Py_ssize_t target = (3 * count) / 4 + held;
    for (;;) {
        // The length is read again on each pass, because removing keys can emit signals whose
        // handlers may change the store.
        n = lv->Length(live);
        if (n < 0) return -1;
        if (n <= target) return 0;
        // The group has left the live store from here on. The item owns it, so it stays valid
        // while its records are sorted into those to keep aside and those to drop.
        PyRtRef item(lv->PopLastItem(live));
        if (!item) return -1;
        PyObject *group = PyTuple_GET_ITEM(item.get(), 1);
        // Building a set from a dict takes its keys. The loop below removes the transient ones, so
        // what remains is the set of keys to drop entirely.
        PyRtRef keys(PySet_New(group));
        PyRtRef items(keys && PyDict_Check(group) ? PyDict_Items(group) : nullptr);
        if (!items) return PyErr_Occurred() ? -1 : PyRt_RaiseExpected("dict", group);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject *key = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
            PyObject *rec = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
            PyRtRef transient(PyObject_CallMethod(rec, "IsTransient", nullptr));
            if (!transient) return -1;
            int t = PyObject_IsTrue(transient.get());
            if (t < 0) return -1;
            if (!t) continue;
            // A transient record moves to the trimmed store and its key stays live, with its
            // indexes, mark and dependencies. For a group of transient A and non-transient B, A's
            // record is set aside and RemoveInfoKeySet gets {B}.
            PyRtRef prev(UsageVtab(self->_fTrimmedTransientInfoDict)->SetValue(trimmed, key, rec));
            if (!prev || PySet_Discard(keys.get(), key) < 0) return -1;
        }
        // The popped records are no longer in the live store, so for these keys this call clears
        // the marks, the live set, the indexes and the dependencies. An empty set is harmless and
        // emits nothing.
        if (CV(self)->RemoveInfoKeySet(self, keys.get()) < 0) return -1;
    }
}

static int Cross_Clear(_CCrossFileData *self) {
    // The containers are emptied in place rather than replaced, so anyone who holds a reference to
    // one sees it empty. No "needs-scan-keys-updated" signal is emitted here for the marks that
    // go, and the held scopes are kept.
    for (PyObject *s : {self->_fAllInfoKeys, self->_fAllNeedsScanInfoKeys})
        if (PySet_Check(s) && PySet_Clear(s) < 0) return -1;
    for (PyObject *d : {self->_fInfoKeysByScannedLoc, self->_fInfoKeysByForLoc,
                        self->_fNeedsScanInfoKeyByScannedLoc, self->_fNeedsScanInfoKeyByForLoc})
        if (PyDict_Check(d)) PyDict_Clear(d);
    _CKeyedUsageDictByLocScope *live = Live(self), *trimmed = live ? Trimmed(self) : nullptr;
    if (!trimmed || UsageVtab(self->_fInfoDictByScope)->Clear(live) < 0 ||
        UsageVtab(self->_fTrimmedTransientInfoDict)->Clear(trimmed) < 0)
        return -1;
    PyRtRef r(PyObject_CallMethod(self->_fDependentScans, "Clear", nullptr));
    if (!r) return -1;
    // What the scans read stays: it is what they read when they last ran,
    // whatever the memory holds of the records. A scan that made no record
    // is tied to what it read by nothing else, and a later change of it
    // (the next round of a redo clears the cache) would leave the scan's
    // outcome standing.
    return CrossEndStaleScans(self);
}

// The operations above reach one another through these entries, so a table must be filled before
// the first operation runs on an object that uses it. A new operation needs its line here.
void FillCrossTable(_CCrossFileData_Table *t) {
    t->Clear = Cross_Clear;
    t->AddInfoKey = Cross_AddInfoKey;
    t->RemoveInfoKey = Cross_RemoveInfoKey;
    t->RemoveInfoKeySet = Cross_RemoveInfoKeySet;
    t->AddNeedsScanInfoKey = Cross_AddNeedsScanInfoKey;
    t->AddNeedsScanInfoKeySet = Cross_AddNeedsScanInfoKeySet;
    t->RemoveNeedsScanInfoKey = Cross_RemoveNeedsScanInfoKey;
    t->RemoveNeedsScanInfoKeySet = Cross_RemoveNeedsScanInfoKeySet;
    t->InvalidateForScannedLoc = Cross_InvalidateForScannedLoc;
    t->GetInfoKeysByForLoc = Cross_GetInfoKeysByForLoc;
    t->GetForLocDict = Cross_GetForLocDict;
    t->GetScannedLocInfoKeys = Cross_GetScannedLocInfoKeys;
    t->GetScannedLocNeedsScanInfoKeys = Cross_GetScannedLocNeedsScanInfoKeys;
    t->GetForLocNeedsScanInfoKeys = Cross_GetForLocNeedsScanInfoKeys;
    t->_GetInfoKeys = Cross_GetInfoKeys;
    t->_AddKeysFromSingleScopeKeySet = Cross_AddKeysFromSingleScopeKeySet;
    t->_GetInfoKeyCount = Cross_GetInfoKeyCount;
    t->_GetSingleScopeKeySetCount = Cross_GetSingleScopeKeySetCount;
    t->_AddToByDict = Cross_AddToByDict;
    t->_DiscardFromByDict = Cross_DiscardFromByDict;
    t->UpdateExistingSourceInfo = Cross_UpdateExistingSourceInfo;
    t->GetInfoDictForScope = Cross_GetInfoDictForScope;
    t->GetInfoCountForScope = Cross_GetInfoCountForScope;
    t->LookupExistingSourceInfo = Cross_LookupExistingSourceInfo;
    t->GetScopesWithExistingInfo = Cross_GetScopesWithExistingInfo;
    t->PopTrimmedTransientInfoDictForScope = Cross_PopTrimmedTransientInfoDictForScope;
    t->GetDependentScanKeys = Cross_GetDependentScanKeys;
    t->Trim = Cross_Trim;
}

// ---------------------------------------------------------------------------
// Python-visible methods

static int TruthArg(PyObject *o, int dflt) {
    // A null argument means that the caller omitted it, and dflt is returned. Otherwise the result
    // is the object's truth value, or -1 if working that out failed.
    int t = dflt;
    if (o && PyRt_AsTruth(o, &t) < 0) return -1;
    return t;
}

static PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return NoneOr(CV(AsCross(self))->Clear(AsCross(self)));
}
static PyObject *py_GetInfoDictForScope(PyObject *self, PyObject *const *argv) {
    return CV(AsCross(self))->GetInfoDictForScope(AsCross(self), argv[0], argv[1]);
}
static PyObject *py_GetInfoCountForScope(PyObject *self, PyObject *const *argv) {
    // When include_trimmed is omitted, trimmed records are counted.
    int inc = TruthArg(argv[2], 1);
    if (inc < 0) return nullptr;
    return SizeOr(CV(AsCross(self))->GetInfoCountForScope(AsCross(self), argv[0], argv[1], inc));
}
static PyObject *py_GetScopesWithExistingInfo(PyObject *self, PyObject *const *argv) {
    int inc = TruthArg(argv[1], 1);
    if (inc < 0) return nullptr;
    return CV(AsCross(self))->GetScopesWithExistingInfo(AsCross(self), argv[0], inc);
}
static PyObject *py_PopTrimmedTransientInfoDictForScope(PyObject *self, PyObject *const *argv) {
    return CV(AsCross(self))->PopTrimmedTransientInfoDictForScope(AsCross(self), argv[0], argv[1]);
}
static PyObject *py_Trim(PyObject *self, PyObject *const *argv) {
    // The -1 stays when the argument is omitted and makes Cross_Trim use the object's own limit.
    // An explicit negative number has the same effect.
    Py_ssize_t count = -1;
    if (argv[0] && PyRt_IndexAsSsize(argv[0], &count) < 0) return nullptr;
    return NoneOr(CV(AsCross(self))->Trim(AsCross(self), count));
}

int AddToNeedsScan(PyObject *needs, PyObject *loc, PyObject *scope, PyObject *scan,
                   PyObject *seen) {
    // A None container fails as its missing "add" would: the triple goes in
    // before the scopes seen are looked at.
    PyObject *containers[] = {needs, seen};
    // The needs set gets the triple and the seen set the pair without the scan name. Two different
    // scans of one scope therefore give two requests but one scope seen, and repeating a request
    // adds nothing.
    PyRtRef items[] = {PyRtRef(PyTuple_Pack(3, loc, scope, scan)),
                       PyRtRef(PyTuple_Pack(2, loc, scope))};
    for (int i = 0; i < 2; ++i) {
        if (!items[i]) return -1;
        if (containers[i] == Py_None) {
            PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'add'");
            return -1;
        }
        if (PySet_Add(containers[i], items[i].get()) < 0) return -1;
    }
    return 0;
}

// _AddToNeedsScan(needs_scan_set, loc, scope_name, scan_name, all_scopes_seen)
static PyObject *py_AddToNeedsScan(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PySet_Type, true, "needs_scan_set", true) ||
        !PyRt_ArgTypeTest(argv[4], &PySet_Type, true, "all_scopes_seen", true))
        return nullptr;
    return NoneOr(AddToNeedsScan(argv[0], argv[1], argv[2], argv[3], argv[4]));
}

int AddToChangedDict(PyObject *changed, PyObject *loc, PyObject *scope) {
    // The scope name is checked to be a string only while assertions are enabled.
    if (PyRt_AssertionsEnabled() && !PyUnicode_Check(scope)) return PyRt_RaiseAssertion(nullptr);
    if (changed == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
        return -1;
    }
    // The reference is owned, so the set survives the steps below even if the dict drops it. For a
    // new location an empty set is stored first: adding "f" and then "g" for one location gives
    // {loc: {"f", "g"}}.
    PyRtRef scopes(Py_XNewRef(PyDict_GetItemWithError(changed, loc)));
    if (!scopes) {
        if (PyErr_Occurred()) return -1;
        scopes.reset(PySet_New(nullptr));
        if (!scopes || PyDict_SetItem(changed, loc, scopes.get()) < 0) return -1;
    } else if (!PySet_Check(scopes.get())) {
        return PyRt_RaiseExpected("set", scopes.get());
    }
    return PySet_Add(scopes.get(), scope);
}

// _AddToChangedDict(changed_dict, loc, scope_name)
static PyObject *py_AddToChangedDict(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyDict_Type, true, "changed_dict", true)) return nullptr;
    return NoneOr(AddToChangedDict(argv[0], argv[1], argv[2]));
}

// The parameter strings list the arguments in the order in which the py_ functions index argv, so
// a change to one must be made in the other. The end marker has to stay last.
PyRtFunctionDef kCrossFunctions[] = {
    PYRT_FUNC("_AddToNeedsScan", "needs_scan_set, loc, scope_name, scan_name, all_scopes_seen",
              py_AddToNeedsScan, "Adds a scan request and the scope it is for."),
    PYRT_FUNC("_AddToChangedDict", "changed_dict, loc, scope_name", py_AddToChangedDict,
              "Adds a scope name to a location's set of changed scopes."),
    PYRT_FUNC_END,
};

// A default written in a parameter string must match the one that the wrapper applies to a null
// argument: True goes with TruthArg(..., 1), and -1 with the initial count in py_Trim.
PyRtFunctionDef kCrossMethods[] = {
    PYRT_FUNC("Clear", "", py_Clear, "Empties every key set, index and record store."),
    PYRT_FUNC("GetInfoDictForScope", "loc, scope", py_GetInfoDictForScope,
              "The live group of a scope itself, or None."),
    PYRT_FUNC("GetInfoCountForScope", "loc, scope, include_trimmed=True", py_GetInfoCountForScope,
              "The number of records held for a scope ('*': the file)."),
    PYRT_FUNC("GetScopesWithExistingInfo", "loc, include_trimmed=True",
              py_GetScopesWithExistingInfo, "A new set of the scopes of a file with records."),
    PYRT_FUNC("PopTrimmedTransientInfoDictForScope", "loc, scope",
              py_PopTrimmedTransientInfoDictForScope, "Takes a scope's trimmed group, or None."),
    PYRT_FUNC("Trim", "count=-1", py_Trim, "Evicts least recently used live groups."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::scoperecord::impl
