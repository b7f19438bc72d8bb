// The invalidation side of CScopeDependantCache: the keys that depend on
// scopes of a file, dropping them, the three signal handlers and the
// optional validity checks.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

static CScopeDependantCache *AsCache(PyObject *o) {
    return reinterpret_cast<CScopeDependantCache *>(o);
}

// The reference is borrowed, so callers must not release it.
static PyObject *WildcardScope() {
    return *sd::kWildcardScope;
}

// Returns a new set that holds just the wildcard scope, or null with an error set.
// InvalidateScopes takes its whole-location branch for such a set.
PyObject *WildcardScopeSet() {
    PyRtRef set(PySet_New(nullptr));
    if (!set || PySet_Add(set.get(), WildcardScope()) < 0) return nullptr;
    return set.release();
}

// The index's dictionary of a location (borrowed) or null; -1 on error.
static int LocDict(CScopeDependantCache *self, PyObject *loc, PyObject **out) {
    *out = nullptr;
    // A null or non-dict index is reported with the error Python gives for calling get on None, so
    // callers see an ordinary exception.
    if (!self->_fCacheKeysForLoc || !PyDict_Check(self->_fCacheKeysForLoc)) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
        return -1;
    }
    *out = PyDict_GetItemWithError(self->_fCacheKeysForLoc, loc);
    // The lookup gives null both for an absent location and for a failed one, such as an
    // unhashable key. The error indicator tells them apart: absent is 0 with *out null, failed is
    // -1.
    return !*out && PyErr_Occurred() ? -1 : 0;
}

// Gives 1 or 0 for found or not and -1 with an error set, so callers must test for a negative
// value before using it as a truth value.
static int ContainsWildcard(PyObject *names) {
    if (names == Py_None) {
        PyErr_SetString(PyExc_TypeError, "argument of type 'NoneType' is not iterable");
        return -1;
    }
    return PySequence_Contains(names, WildcardScope());
}

// Adds the keys of the values that hold a shared set filed under `scope`
// in `loc_dict` to `keys`.
static int AddKeysOfScope(CScopeDependantCache *self, PyObject *loc_dict, PyObject *scope,
                          PyObject *keys) {
    // The dictionary lends its reference, so a new one keeps the number alive while the keys are
    // gathered. Py_XNewRef passes null through for a scope that has no entry, which adds nothing
    // and is no error.
    PyRtRef number(Py_XNewRef(PyDict_GetItemWithError(loc_dict, scope)));
    if (!number) return PyErr_Occurred() ? -1 : 0;
    PyRtRef done(DepCache_KeysOfPair(self, number.get(), keys));
    return done ? 0 : -1;
}

// Returns a new set and changes nothing in the cache. With entries for a, b and the wildcard
// scope, asking for {a} gives the keys of a and of the wildcard entry but not those of b; asking
// for a set that contains the wildcard gives the keys of all three.
PyObject *DepCache_GetDependentKeys(CScopeDependantCache *self, PyObject *loc, PyObject *names) {
    PyObject *loc_dict;
    if (LocDict(self, loc, &loc_dict) < 0) return nullptr;
    PyRtRef result(PySet_New(nullptr));
    // A location without an entry gives an empty set, not null, so null is left to mean an error.
    if (!result || !loc_dict) return result.release();
    // loc_dict is borrowed from the index; this reference keeps it alive even if the index drops
    // its entry during the loop.
    PyRtRef hold(Py_NewRef(loc_dict));
    int all = ContainsWildcard(names);
    if (all < 0) return nullptr;
    // Either way the scopes are copied to a list, so the loop does not depend on the dictionary or
    // the set staying unchanged.
    PyRtRef scopes(all ? PyDict_Keys(loc_dict) : PySequence_List(names));
    if (!scopes) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scopes.get()); ++i)
        if (AddKeysOfScope(self, loc_dict, PyList_GET_ITEM(scopes.get(), i), result.get()) < 0)
            return nullptr;
    // Keys filed under the wildcard scope are returned whichever scopes were named. When all is
    // set, the key list of loc_dict has already covered that entry.
    if (!all && AddKeysOfScope(self, loc_dict, WildcardScope(), result.get()) < 0) return nullptr;
    return result.release();
}

// Removes each key from the cache and then from the index entries of the scopes its value depended
// on. A value filed under scopes a and b that is dropped because of a must also leave b, or b
// would go on listing a key that the cache no longer holds, which _AssertValidImpl rejects.
int DepCache_ScopeKeysDifferenceUpdate(CScopeDependantCache *self, PyObject *keys,
                                       PyObject *invalidated) {
    // The list fixes the keys, so the loop and the update of invalidated work on the same ones
    // even if the container changes meanwhile.
    PyRtRef snapshot(PySequence_List(keys));
    if (!snapshot) return -1;
    if (!RecencyField(self->_fCache)) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
        PyObject *key = PyList_GET_ITEM(snapshot.get(), i);
        if (DepCache_MaybeLogKey(self, "Deleting key from {} cache: {}", key) < 0) return -1;
        // The entry is taken out of the cache first, and the popped reference keeps its scope set
        // alive for the discard below.
        PyRtRef entry(RecencyPop(self->_fCache, key));
        if (!entry) return -1;
        // An entry is a pair whose second item holds the scopes. None or another shape has no
        // scopes to unfile, so the key is still reported but the index is left as it is.
        if (entry.get() != Py_None && PyTuple_Check(entry.get()) &&
            PyTuple_GET_SIZE(entry.get()) == 2 &&
            self->vtab->__DiscardKeysFromKeysForLoc(self, key, PyTuple_GET_ITEM(entry.get(), 1)) <
                0)
            return -1;
    }
    // The caller's set is filled only after the whole loop has succeeded, and then with every key
    // asked for, including those without an entry. None means that the caller does not collect
    // them.
    if (invalidated != Py_None && _PySet_Update(invalidated, snapshot.get()) < 0) return -1;
    return 0;
}

int DepCache_InvalidateSingleScopeKey(CScopeDependantCache *self, PyObject *scope_name,
                                      PyObject *loc_dict, PyObject *invalidated) {
    PyObject *number = PyDict_GetItemWithError(loc_dict, scope_name);
    // A scope without an entry is no error: nothing depends on it, or an earlier step has already
    // removed it.
    if (!number) return PyErr_Occurred() ? -1 : 0;
    // Deleting the scope below releases the dictionary's reference to the number, which
    // DepCache_DropPair still needs.
    PyRtRef held(Py_NewRef(number));
    // The keys are read while the number still stands for this pair. The scope and the pair then
    // go before the values do, so the discards that follow find this scope already unfiled.
    PyRtRef keys(DepCache_KeysOfPair(self, held.get(), nullptr));
    if (!keys || PyDict_DelItem(loc_dict, scope_name) < 0 ||
        DepCache_DropPair(self, held.get()) < 0)
        return -1;
    return self->vtab->_ScopeKeysDifferenceUpdate(self, keys.get(), invalidated);
}

// Drops the values that depend on the named scopes of one location and adds their keys to
// invalidated unless that is None. A name set containing the wildcard clears the whole location at
// once; otherwise the scopes are handled one by one. An error can leave part of the work done.
int DepCache_InvalidateScopes(CScopeDependantCache *self, PyObject *loc, PyObject *names,
                              PyObject *invalidated) {
    PyObject *loc_dict_b;
    if (LocDict(self, loc, &loc_dict_b) < 0) return -1;
    if (!loc_dict_b) return 0;
    // The index may lose its entry for this location before the work ends, so the borrowed
    // dictionary is held here.
    PyRtRef loc_dict(Py_NewRef(loc_dict_b));
    int all = ContainsWildcard(names);
    if (all < 0) return -1;
    if (all) {
        // The list owns references to the numbers, so they outlive the clearing of the dictionary.
        // Clearing before the pairs are dropped means that no scope in it still refers to a
        // dropped number.
        PyRtRef numbers(PyDict_Values(loc_dict.get()));
        if (!numbers) return -1;
        PyDict_Clear(loc_dict.get());
        // All the keys first: the pairs' numbers are free once dropped.
        PyRtRef keys(PySet_New(nullptr));
        // One set serves all scopes, so a key filed under both a and b is removed from the cache
        // and logged once.
        if (!keys) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(numbers.get()); ++i) {
            PyObject *number = PyList_GET_ITEM(numbers.get(), i);
            PyRtRef done(DepCache_KeysOfPair(self, number, keys.get()));
            if (!done || DepCache_DropPair(self, number) < 0) return -1;
        }
        if (self->vtab->_ScopeKeysDifferenceUpdate(self, keys.get(), invalidated) < 0) return -1;
        // Discarding the keys may already have removed the location, and deleting an absent key
        // raises KeyError, so its presence is tested again here.
        if (PyDict_Contains(self->_fCacheKeysForLoc, loc) == 1 &&
            PyDict_DelItem(self->_fCacheKeysForLoc, loc) < 0)
            return -1;
    } else {
        // Each name is handled completely, values included, before the next. A value that depended
        // on two of the names is gone by the second, whose entry may then be smaller or missing.
        PyRtRef list(PySequence_List(names));
        if (!list) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
            if (self->vtab->__InvalidateSingleScopeKey(self, PyList_GET_ITEM(list.get(), i),
                                                       loc_dict.get(), invalidated) < 0)
                return -1;
    }
    // Checked only here, when the cache and the index should agree again; between the steps above
    // they do not.
    return self->vtab->_AssertValid(self);
}

int DepCache_InvalidateScopesInChangedDict(CScopeDependantCache *self, PyObject *changed,
                                           PyObject *invalidated) {
    if (changed == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
        return -1;
    }
    if (!PyDict_Check(changed)) return PyRt_RaiseExpected("dict", changed);
    // The list and its tuples own the locations and name sets, so the loop survives a change to
    // the caller's dictionary.
    PyRtRef items(PyDict_Items(changed));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        PyObject *names = PyTuple_GET_ITEM(item, 1);
        // None passes this test, but ContainsWildcard raises TypeError for it when the location
        // has an entry. Locations handled before an error stay invalidated.
        if (names != Py_None && !PySet_Check(names)) return PyRt_RaiseExpected("set", names);
        if (self->vtab->InvalidateScopes(self, PyTuple_GET_ITEM(item, 0), names, invalidated) < 0)
            return -1;
    }
    return 0;
}

// Both the assertion switch and the cache's own flag must be on; otherwise this costs two tests,
// which is why each invalidation can afford to call it.
int DepCache_AssertValid(CScopeDependantCache *self) {
    if (!PyRt_AssertionsEnabled() || !self->_fEnableValidityChecks) return 0;
    return self->vtab->_AssertValidImpl(self);
}

// Checks both directions: first that each cached value is filed under every scope it depends on,
// then that each key reached from the index is still cached. It walks the whole cache and index,
// so its cost grows with their size.
int DepCache_AssertValidImpl(CScopeDependantCache *self) {
    if (!PyRt_AssertionsEnabled() || !self->_fEnableValidityChecks) return 0;
    if (!RecencyField(self->_fCache)) return -1;
    PyObject *by_loc = self->_fCacheKeysForLoc;
    if (!by_loc || !PyDict_Check(by_loc)) return PyRt_RaiseExpected("dict", by_loc);
    PyRtRef items(PyObject_CallMethod(self->_fCache, "items", nullptr));
    PyRtRef list(items ? PySequence_List(items.get()) : nullptr);
    if (!list) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(list.get(), i);
        PyObject *key = PyTuple_GET_ITEM(item, 0), *entry = PyTuple_GET_ITEM(item, 1);
        PyObject *scopes = PyTuple_GET_ITEM(entry, 1);
        // A value's set is the shared one, and it lists the value's key.
        if (PyAnySet_Check(scopes) && PySet_GET_SIZE(scopes) > 0) {
            PyObject *shared = self->_fSharedScopes && PyDict_Check(self->_fSharedScopes)
                                   ? PyDict_GetItemWithError(self->_fSharedScopes, scopes)
                                   : nullptr;
            // The lookup finds an equal set, but the test is for the same object, so an equal copy
            // fails. In the table the item at 0 is the shared set and the item at 1 is the set of
            // keys using it.
            if (!shared || PyTuple_GET_ITEM(shared, 0) != scopes)
                return PyErr_Occurred() ? -1 : PyRt_RaiseAssertion(nullptr);
            int in = PySet_Contains(PyTuple_GET_ITEM(shared, 1), key);
            if (in <= 0) return in < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
        }
        PyRtRef it(PyObject_GetIter(scopes));
        if (!it) return -1;
        while (PyRtRef pair{PyIter_Next(it.get())}) {
            PyObject *loc = PyTuple_GET_ITEM(pair.get(), 0),
                     *scope = PyTuple_GET_ITEM(pair.get(), 1);
            PyObject *loc_dict = PyDict_GetItemWithError(by_loc, loc);
            // This case names the cache and the location in its message. If building the text
            // fails, that error is left set instead.
            if (!loc_dict) {
                if (PyErr_Occurred()) return -1;
                PyRtRef pattern(PyUnicode_FromString("{} cache -- no loc_dict: {}"));
                PyRtRef text(
                    pattern ? PyObject_CallMethod(pattern.get(), "format", "OO", self->fName, loc)
                            : nullptr);
                if (text) PyErr_SetObject(PyExc_AssertionError, text.get());
                return -1;
            }
            PyObject *number = PyDict_GetItemWithError(loc_dict, scope);
            if (!number) return PyErr_Occurred() ? -1 : PyRt_RaiseAssertion(nullptr);
            PyObject *shared = PyDict_GetItemWithError(self->_fSharedScopes, scopes);
            if (!shared) return PyErr_Occurred() ? -1 : PyRt_RaiseAssertion(nullptr);
            // The scope's number must lead back to this very set; having some entry for the scope
            // is not enough.
            int in = DepCache_PairHoldsSet(self, number, shared);
            if (in <= 0) return in < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
        }
        // PyIter_Next returns null both at the end and on failure, so the loop alone cannot tell a
        // finished walk from a broken one.
        if (PyErr_Occurred()) return -1;
    }
    // Second direction: a key left in the index after its value was dropped shows up here.
    PyObject *loc, *loc_dict;
    Py_ssize_t pos = 0;
    while (PyDict_Next(by_loc, &pos, &loc, &loc_dict)) {
        PyObject *scope, *number;
        Py_ssize_t pos2 = 0;
        while (PyDict_Next(loc_dict, &pos2, &scope, &number)) {
            PyRtRef klist(DepCache_KeysOfPair(self, number, nullptr));
            // PySequence_List runs before reset releases the old object, so reusing the same
            // holder is fine; the list allows access by position.
            if (klist) klist.reset(PySequence_List(klist.get()));
            if (!klist) return -1;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(klist.get()); ++i) {
                int in = PySequence_Contains(self->_fCache, PyList_GET_ITEM(klist.get(), i));
                if (in <= 0) return in < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Python-visible methods and handlers

static bool SetOrNone(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PySet_Type, true, name, true);
}

static PyObject *py_GetDependentKeys(PyObject *self, PyObject *const *argv) {
    if (!SetOrNone(argv[1], "scope_name_set")) return nullptr;
    // The call goes through the table, so a replaced entry takes effect for Python callers as
    // well.
    return AsCache(self)->vtab->GetDependentKeys(AsCache(self), argv[0], argv[1]);
}

static PyObject *py_InvalidateScopes(PyObject *self, PyObject *const *argv) {
    if (!SetOrNone(argv[1], "scope_names") || !SetOrNone(argv[2], "invalidated_keys"))
        return nullptr;
    return NoneOr(AsCache(self)->vtab->InvalidateScopes(AsCache(self), argv[0], argv[1], argv[2]));
}

static PyObject *py_InvalidateScopesInChangedDict(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyDict_Type, true, "changed_dict", true) ||
        !SetOrNone(argv[1], "invalidated_keys"))
        return nullptr;
    return NoneOr(
        AsCache(self)->vtab->InvalidateScopesInChangedDict(AsCache(self), argv[0], argv[1]));
}

static PyObject *py_CB_ImportResolutionChanged(PyObject *self, PyObject *const *) {
    // Clear is looked up by name on the object, so a Python override is honoured. Nothing here
    // tells which values are affected, hence all of them go.
    PyRtRef r(PyObject_CallMethod(self, "Clear", nullptr));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

// Takes the changed scopes always, and the incomplete ones only when the cache tracks them. The
// first dictionary is fully processed before the second is looked at, so a wrong type in the
// second leaves the first one's invalidation in place.
static PyObject *py_CB_ScopeRecordModified(PyObject *self, PyObject *const *argv) {
    CScopeDependantCache *c = AsCache(self);
    for (int i : {1, 2}) {
        if (i == 2 && !c->_fTrackIncompleteChanges) break;
        // PyDict_Check decides; PyRt_ArgTypeTest is called just to raise the error with the
        // argument's name. None passes here and is rejected by InvalidateScopesInChangedDict.
        if (argv[i] != Py_None && !PyDict_Check(argv[i])) {
            PyRt_ArgTypeTest(argv[i], &PyDict_Type, true, i == 1 ? "changed" : "incomplete_changed",
                             true);
            return nullptr;
        }
        if (c->vtab->InvalidateScopesInChangedDict(c, argv[i], Py_None) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

static PyObject *py_CB_ScopeLogicalsModified(PyObject *self, PyObject *const *argv) {
    PyRtRef loc(PyObject_GetAttr(argv[0], PYRT_NAME("fLocation")));
    // None for the scope names: the logical statements of the whole file changed.
    PyRtRef names(argv[1] == Py_None ? WildcardScopeSet() : Py_NewRef(argv[1]));
    if (!loc || !names) return nullptr;
    return NoneOr(
        AsCache(self)->vtab->InvalidateScopes(AsCache(self), loc.get(), names.get(), Py_None));
}

static PyObject *py_AssertValid(PyObject *self, PyObject *const *) {
    return NoneOr(AsCache(self)->vtab->_AssertValid(AsCache(self)));
}

// The handlers carry the class name as a prefix because Python mangles names with two leading
// underscores that way inside a class. The order in each argument string is the order of argv in
// the function.
PyRtFunctionDef kInvalidateMethods[] = {
    PYRT_FUNC("GetDependentKeys", "loc, scope_name_set", py_GetDependentKeys,
              "The keys that depend on the given scopes of a location."),
    PYRT_FUNC("InvalidateScopes", "loc, scope_names, invalidated_keys", py_InvalidateScopes,
              "Drops the values that depend on the given scopes of a location."),
    PYRT_FUNC("InvalidateScopesInChangedDict", "changed_dict, invalidated_keys",
              py_InvalidateScopesInChangedDict, "InvalidateScopes for each location of the dict."),
    PYRT_FUNC("_CScopeDependantCache__CB_ImportResolutionChanged", "",
              py_CB_ImportResolutionChanged, "Empties the cache."),
    PYRT_FUNC("_CScopeDependantCache__CB_ScopeRecordModified",
              "info_cache, changed, incomplete_changed", py_CB_ScopeRecordModified,
              "Drops the values of the changed scopes."),
    PYRT_FUNC("_CScopeDependantCache__CB_ScopeLogicalsModified", "ana, scope_names",
              py_CB_ScopeLogicalsModified, "Drops the values of the edited scopes."),
    PYRT_FUNC("_AssertValid", "", py_AssertValid, "Checks the index when checks are on."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::scoperecord::impl
