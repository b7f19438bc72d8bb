// _CKeyedUsageDictByLocScope: values by record key, grouped by the key's
// (for_loc, for_scope) in a recency dictionary so whole groups can be evicted
// least recently used first, with a per-location count of keys per scope from
// which "loc-added" and "loc-removed" are emitted.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Stays an empty shell until ReadyUsageDictClass sets its tp_init and readies it from kUsageClass,
// so no instance can be made before that call has succeeded.
PyTypeObject _CKeyedUsageDictByLocScope_TypeObj;

// ---------------------------------------------------------------------------
// The recency dictionary through its method table

rd::CRecencyDict *RecencyField(PyObject *o) {
    // The exact type is required, so an instance of a subclass is refused like None, with the same
    // AttributeError. The pointer handed back is borrowed from `o`.
    if (o && Py_IS_TYPE(o, rd::CRecencyDict_Type)) return reinterpret_cast<rd::CRecencyDict *>(o);
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
    return nullptr;
}

// The default that tells a missing key from a stored value (kept for the
// process; null with an error when it cannot be made).
static PyObject *Missing() {
    static PyObject *sentinel;
    // A fresh plain object is identical to nothing that a caller could have stored, so comparing
    // by address is enough. If making it fails, the static stays null and the next call tries
    // again.
    if (!sentinel) sentinel = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type));
    return sentinel;
}

// Returns a new reference, or null in two cases that callers must tell apart with PyErr_Occurred:
// with an error set the lookup failed, without one the key is absent. A stored None comes back as
// None and is not taken for a missing key.
PyObject *RecencyGet(PyObject *o, PyObject *key, int move_to_first) {
    rd::CRecencyDict *d = RecencyField(o);
    if (!d) return nullptr;
    PyObject *missing = Missing();
    if (!missing) return nullptr;
    rd::CRecencyDict_get_opt opt = {2, missing, move_to_first};
    PyObject *r = d->vtab->get(d, key, &opt);
    // Drops the reference to the sentinel, so it never leaves this function and a miss becomes a
    // null without an error.
    if (r == missing) Py_CLEAR(r);
    return r;
}

// Same result contract as RecencyGet, but it reads the dictionary's own index with a hash the
// caller already has. `hash` must equal PyObject_Hash(key): it is used unchecked, and a wrong one
// makes a present key look absent.
PyObject *RecencyGetKnownHash(PyObject *o, PyObject *key, Py_hash_t hash, int move_to_first) {
    rd::CRecencyDict *d = RecencyField(o);
    if (!d) return nullptr;
    // Holds the index for the whole call, because comparing keys can run Python code that puts
    // another dictionary into fDict.
    PyRtRef index(Py_NewRef(d->fDict));
    if (!PyDict_Check(index.get())) {
        PyRt_RaiseExpected("dict", index.get());
        return nullptr;
    }
    PyObject *found = _PyDict_GetItem_KnownHash(index.get(), key, hash);
    if (!found) return nullptr;
    if (!Py_IS_TYPE(found, rd::CRecencyDictItem_Type)) {
        PyRt_RaiseCannotConvert(found, rd::CRecencyDictItem_Type);
        return nullptr;
    }
    // The lookup gave a borrowed reference. This one keeps the item alive through the move, so its
    // value can still be read at the end.
    PyRtRef item(Py_NewRef(found));
    // A key's __eq__ may have changed the dictionary: then the move is skipped.
    if (move_to_first && found != d->fFirst && d->fDict == index.get()) {
        PyObject *r = d->vtab->MoveToFirst(d, reinterpret_cast<rd::CRecencyDictItem *>(found), 0);
        if (!r) return nullptr;
        Py_DECREF(r);
    }
    return Py_NewRef(reinterpret_cast<rd::CRecencyDictItem *>(found)->val);
}

// Combines item hashes that are already known, so the hash of a tuple can be had without building
// the tuple. The result is usable for a lookup only if it equals the interpreter's own tuple hash,
// which TupleHashFromItems checks.
Py_hash_t TupleHashLanes(const Py_hash_t *lanes, Py_ssize_t n) {
    PyRtTupleHash h;
    for (Py_ssize_t i = 0; i < n; ++i) h.Add(lanes[i]);
    return h.Finish(n);
}

// Returns the hash a tuple with these item hashes would have, or -1 without an error when the
// computation here does not match the interpreter's. No real Python hash is -1, so a caller can
// take it as a sign to build the tuple and hash that.
Py_hash_t TupleHashFromItems(const Py_hash_t *lanes, Py_ssize_t n) {
    static int agrees = -1;
    // Decided once per process: -1 is undecided, 0 is no and 1 is yes. The answer is set to 0
    // before the probe, so a failure on the way leaves "no" in place for good.
    if (agrees < 0) {
        agrees = 0;
        PyRtRef probe(Py_BuildValue("(isd)", 12345, "tuple hash", 2.5));
        if (sizeof(Py_uhash_t) == 8 && probe) {
            Py_hash_t items[3];
            bool ok = true;
            for (Py_ssize_t i = 0; ok && i < 3; ++i) {
                items[i] = PyObject_Hash(PyTuple_GET_ITEM(probe.get(), i));
                ok = items[i] != -1;
            }
            // The probe (12345, "tuple hash", 2.5) is hashed both ways: by the interpreter as a
            // whole tuple, and here from its three item hashes. Only equal results allow the
            // shortcut.
            agrees = ok && PyObject_Hash(probe.get()) == TupleHashLanes(items, 3);
        }
        // A failed probe is not the caller's error, so whatever it raised is dropped.
        PyRt_ClearError();
    }
    return agrees ? TupleHashLanes(lanes, n) : -1;
}

// Returns 0, or -1 with an error set. The object returned by the table's Set serves only to tell
// success from failure and is released at once.
int RecencySet(PyObject *o, PyObject *key, PyObject *value, int first) {
    rd::CRecencyDict *d = RecencyField(o);
    if (!d) return -1;
    rd::CRecencyDict_Set_opt opt = {1, first ? Py_True : Py_False};
    PyObject *r = d->vtab->Set(d, key, value, &opt);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

PyObject *RecencyPop(PyObject *o, PyObject *key) {
    rd::CRecencyDict *d = RecencyField(o);
    return d ? d->vtab->pop(d, key, Py_None) : nullptr;
}

Py_ssize_t RecencyLength(PyObject *o) {
    rd::CRecencyDict *d = RecencyField(o);
    return d ? d->vtab->length(d) : -1;
}

// ---------------------------------------------------------------------------

static _CKeyedUsageDictByLocScope *AsU(PyObject *o) {
    return reinterpret_cast<_CKeyedUsageDictByLocScope *>(o);
}

// Unlike RecencyField this accepts subclasses too, since they share the layout of the base struct.
// The result is borrowed.
_CKeyedUsageDictByLocScope *UsageField(PyObject *o) {
    if (o && PyObject_TypeCheck(o, &_CKeyedUsageDictByLocScope_TypeObj)) return AsU(o);
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'SetValue'");
    return nullptr;
}

// Builds the pair under which a key's group is stored: a key with for_loc L and for_scope S gives
// the new tuple (L, S). Keys that differ in other respects but share both fields fall into one
// group. Returns null with an error.
PyObject *GroupOfKey(PyObject *key) {
    if (IsKey(key)) {
        CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(key);
        return PyTuple_Pack(2, k->for_loc, k->for_scope);
    }
    // Other key objects work as long as they have both attributes. The second is read only if the
    // first was found, so the first error is the one reported.
    PyRtRef loc(PyObject_GetAttr(key, PYRT_NAME("for_loc")));
    PyRtRef scope(loc ? PyObject_GetAttr(key, PYRT_NAME("for_scope")) : nullptr);
    return scope ? PyTuple_Pack(2, loc.get(), scope.get()) : nullptr;
}

static PyObject *ScopesForLoc(_CKeyedUsageDictByLocScope *self) {
    // The result is borrowed from the field, so callers must not release it.
    if (self->_fScopesForLoc && PyDict_Check(self->_fScopesForLoc)) return self->_fScopesForLoc;
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
    return nullptr;
}

// Returns the size of the largest inner dictionary and, if asked, the key it is stored under, as a
// borrowed reference. With sizes 2, 5 and 5 it gives 5 and the second key, since a tie keeps the
// earlier one. If nothing is larger than zero, the result is 0 and the key stays null.
Py_ssize_t LargestInnerDict(PyObject *by_loc, PyObject **loc_out) {
    if (loc_out) *loc_out = nullptr;
    if (!by_loc || !PyDict_Check(by_loc)) return 0;
    Py_ssize_t pos = 0, most = 0;
    PyObject *loc, *scopes;
    while (PyDict_Next(by_loc, &pos, &loc, &scopes)) {
        if (!PyDict_Check(scopes) || PyDict_GET_SIZE(scopes) <= most) continue;
        most = PyDict_GET_SIZE(scopes);
        if (loc_out) *loc_out = loc;
    }
    return most;
}

// A group looked up without moving it (a new reference), or null.
static PyObject *GroupNoMove(PyObject *loc_scope_dict, PyObject *group_key) {
    // The exact type can go through the method table. Anything else is called as a Python object,
    // with None as the default, so there a stored None also reads as a missing group.
    if (loc_scope_dict && Py_IS_TYPE(loc_scope_dict, rd::CRecencyDict_Type))
        return RecencyGet(loc_scope_dict, group_key, 0);
    PyObject *r = PyObject_CallMethod(loc_scope_dict, "get", "OOO", group_key, Py_None, Py_False);
    if (r == Py_None) Py_CLEAR(r);
    return r;
}

// Stores a value under its group, or removes it when the value is None, and returns the previous
// value or None as a new reference. The group is looked up without a move and a new one is added
// without asking for the front, so writing does not count as a use. The scope counts are not
// touched here; U_SetValue and U_DiscardValueForKey keep those in step.
PyObject *SetInLocScopeKeyedDict(PyObject *lsd, PyObject *key, PyObject *value) {
    PyRtRef group_key(GroupOfKey(key));
    if (!group_key) return nullptr;
    PyRtRef group(GroupNoMove(lsd, group_key.get()));
    if (!group && PyErr_Occurred()) return nullptr;
    if (value == Py_None) {
        // Removing from a group that does not exist is no error and creates no empty group.
        if (!group) Py_RETURN_NONE;
        PyRtRef popped(PyObject_CallMethod(group.get(), "pop", "OO", key, Py_None));
        if (!popped) return nullptr;
        Py_ssize_t left = PyObject_Size(group.get());
        if (left < 0) return nullptr;
        // No empty group may stay behind, since Length counts groups. With a group {k1: v1},
        // removing k1 pops v1, leaves size 0, deletes the group and returns v1.
        if (left == 0 && PyObject_DelItem(lsd, group_key.get()) < 0) return nullptr;
        return popped.release();
    }
    PyRtRef prev(Py_NewRef(Py_None));
    // The new group goes into the recency dictionary while still empty and is filled by the shared
    // store below. The reference in `group` keeps it usable until then.
    if (!group) {
        group.reset(PyDict_New());
        if (!group) return nullptr;
        int rc = Py_IS_TYPE(lsd, rd::CRecencyDict_Type)
                     ? RecencySet(lsd, group_key.get(), group.get(), 0)
                     : [&] {
                           PyRtRef r(PyObject_CallMethod(lsd, "Set", "OOO", group_key.get(),
                                                         group.get(), Py_False));
                           return r ? 0 : -1;
                       }();
        if (rc < 0) return nullptr;
    } else {
        PyObject *old =
            PyDict_Check(group.get()) ? PyDict_GetItemWithError(group.get(), key) : nullptr;
        if (!old && PyErr_Occurred()) return nullptr;
        // Takes its own reference before the store below replaces the value, which could otherwise
        // free it.
        if (old) prev.reset(Py_NewRef(old));
    }
    if (PyObject_SetItem(group.get(), key, value) < 0) return nullptr;
    return prev.release();
}

// Handlers get the index itself and the location as arguments. Returns -1 if the argument tuple or
// the emission fails.
static int U_Emit(_CKeyedUsageDictByLocScope *self, const char *signal, PyObject *loc) {
    PyRtRef args(PyTuple_Pack(2, reinterpret_cast<PyObject *>(self), loc));
    return args ? EmitSignal(reinterpret_cast<PyObject *>(self), signal, args.get()) : -1;
}

// Whether the key holds a value, without moving its group: 1, 0 or -1.
static int HoldsValue(_CKeyedUsageDictByLocScope *self, PyObject *key) {
    PyRtRef group_key(GroupOfKey(key));
    if (!group_key) return -1;
    PyRtRef group(RecencyGet(self->_fRecencyDict, group_key.get(), 0));
    if (!group) return PyErr_Occurred() ? -1 : 0;
    PyObject *v = PyDict_Check(group.get()) ? PyDict_GetItemWithError(group.get(), key) : nullptr;
    if (!v) return PyErr_Occurred() ? -1 : 0;
    return 1;
}

// The groups go first, and the counts are emptied only once that has worked, so a failing clear
// does not lose the counts. The outer dictionary is emptied in place and stays the same object.
static int U_Clear(_CKeyedUsageDictByLocScope *self) {
    PyRtRef r(PyObject_CallMethod(self->_fRecencyDict, "clear", nullptr));
    PyObject *by_loc = r ? ScopesForLoc(self) : nullptr;
    if (!by_loc) return -1;
    PyDict_Clear(by_loc);
    return 0;
}

static PyObject *U_SetValue(_CKeyedUsageDictByLocScope *self, PyObject *key, PyObject *value) {
    // None is the removal marker of SetInLocScopeKeyedDict and so cannot be a stored value.
    if (value == Py_None && PyRt_AssertionsEnabled()) {
        PyRt_RaiseAssertion(nullptr);
        return nullptr;
    }
    // The counts are per key, not per store, so only a key without a value is counted. Storing k1,
    // k2 and then k1 again in one scope gives a count of 2.
    int holds = HoldsValue(self, key);
    if (holds < 0) return nullptr;
    // Counting comes before storing, so a failure here stores nothing. It also means that
    // "loc-added" is emitted while the new value is not yet in its group. The call goes through
    // the object's table, so a replaced entry is honoured.
    if (!holds && UsageVtab(reinterpret_cast<PyObject *>(self))->_AddToScopesForLoc(self, key) < 0)
        return nullptr;
    return SetInLocScopeKeyedDict(self->_fRecencyDict, key, value);
}

// Mirrors U_SetValue: the key is uncounted first and its value removed afterwards, so
// "loc-removed" is emitted while the value is still stored. A key without a value changes no count
// and gives None.
static PyObject *U_DiscardValueForKey(_CKeyedUsageDictByLocScope *self, PyObject *key) {
    int holds = HoldsValue(self, key);
    if (holds < 0) return nullptr;
    if (holds &&
        UsageVtab(reinterpret_cast<PyObject *>(self))->_DiscardFromScopesForLoc(self, key) < 0)
        return nullptr;
    return SetInLocScopeKeyedDict(self->_fRecencyDict, key, Py_None);
}

static PyObject *U_GetValueForKey(_CKeyedUsageDictByLocScope *self, PyObject *key, int move) {
    PyRtRef group_key(GroupOfKey(key));
    if (!group_key) return nullptr;
    // The move applies to the whole group and is asked for before the key is looked up in it. A
    // key missing from an existing group therefore still marks that group as used.
    PyRtRef group(RecencyGet(self->_fRecencyDict, group_key.get(), move));
    if (!group) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    PyObject *v = PyDict_Check(group.get()) ? PyDict_GetItemWithError(group.get(), key) : nullptr;
    if (!v && PyErr_Occurred()) return nullptr;
    return Py_NewRef(v ? v : Py_None);
}

static PyObject *Pair(PyObject *a, PyObject *b) {
    return PyTuple_Pack(2, a, b);
}

// Hands out the live group, not a copy, and asks for it to be moved to the front. Adding or
// deleting keys in it directly bypasses the scope counts.
static PyObject *U_GetValueDictForScope(_CKeyedUsageDictByLocScope *self, PyObject *loc,
                                        PyObject *scope) {
    PyRtRef group_key(Pair(loc, scope));
    if (!group_key) return nullptr;
    PyObject *group = RecencyGet(self->_fRecencyDict, group_key.get(), 1);
    if (!group && PyErr_Occurred()) return nullptr;
    return group ? group : Py_NewRef(Py_None);
}

// Measures the group itself without moving it, so counting does not disturb the eviction order. A
// missing group has size 0, and -1 means an error.
static Py_ssize_t GroupSize(_CKeyedUsageDictByLocScope *self, PyObject *loc, PyObject *scope) {
    PyRtRef group_key(Pair(loc, scope));
    if (!group_key) return -1;
    PyRtRef group(RecencyGet(self->_fRecencyDict, group_key.get(), 0));
    if (!group) return PyErr_Occurred() ? -1 : 0;
    return PyObject_Size(group.get());
}

static Py_ssize_t U_GetValueCount(_CKeyedUsageDictByLocScope *self, PyObject *loc,
                                  PyObject *scope) {
    // A scope narrows the count to one group. Null or None asks for the whole location.
    if (scope && scope != Py_None) return GroupSize(self, loc, scope);
    PyObject *by_loc = ScopesForLoc(self);
    if (!by_loc) return -1;
    PyObject *scopes = PyDict_GetItemWithError(by_loc, loc);
    if (!scopes) return PyErr_Occurred() ? -1 : 0;
    // Works on a copied list of scopes, since looking up a group can run Python code that changes
    // the counts. The total is the sum of the real group sizes: groups of 2 and 3 values give 5.
    PyRtRef names(PyDict_Keys(scopes));
    if (!names) return -1;
    Py_ssize_t total = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
        Py_ssize_t n = GroupSize(self, loc, PyList_GET_ITEM(names.get(), i));
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

// Deletes a scope from a location's counts whatever its count, and the
// location when that was its last scope; "loc-removed" only when `emit`.
static int DropScope(_CKeyedUsageDictByLocScope *self, PyObject *loc, PyObject *scope, bool emit) {
    PyObject *by_loc = ScopesForLoc(self);
    if (!by_loc) return -1;
    PyObject *scopes = PyDict_GetItemWithError(by_loc, loc);
    if (!scopes) return PyErr_Occurred() ? -1 : 0;
    // Deleting the entry from the outer dictionary may drop the last other reference, so the inner
    // dictionary is held until the end.
    PyRtRef hold(Py_NewRef(scopes));
    if (PyDict_Contains(scopes, scope) == 1 && PyDict_DelItem(scopes, scope) < 0) return -1;
    // Also reached when the scope was not listed, so a location whose inner dictionary is already
    // empty is removed as well.
    if (PyDict_GET_SIZE(scopes) > 0) return 0;
    if (PyDict_DelItem(by_loc, loc) < 0) return -1;
    return emit ? U_Emit(self, "loc-removed", loc) : 0;
}

// The scope leaves the counts in one step, however many keys it had, because its whole group goes.
// This stays silent even if the location disappears with it, unlike U_PopLastItem and
// U_RemoveValuesForLoc.
static PyObject *U_PopValueDictForScope(_CKeyedUsageDictByLocScope *self, PyObject *loc,
                                        PyObject *scope) {
    if (DropScope(self, loc, scope, false) < 0) return nullptr;
    PyRtRef group_key(Pair(loc, scope));
    return group_key ? RecencyPop(self->_fRecencyDict, group_key.get()) : nullptr;
}

static PyObject *U_GetScopesForLoc(_CKeyedUsageDictByLocScope *self, PyObject *loc, int) {
    PyObject *by_loc = ScopesForLoc(self);
    if (!by_loc) return nullptr;
    PyObject *scopes = PyDict_GetItemWithError(by_loc, loc);
    if (!scopes && PyErr_Occurred()) return nullptr;
    // For an unknown location `scopes` is null, which PySet_New turns into an empty set. The
    // caller owns the set and may change it freely.
    return PySet_New(scopes);
}

static PyObject *U_GetScopeDictForLoc(_CKeyedUsageDictByLocScope *self, PyObject *loc) {
    PyObject *by_loc = ScopesForLoc(self);
    if (!by_loc) return nullptr;
    PyObject *scopes = PyDict_GetItemWithError(by_loc, loc);
    if (!scopes && PyErr_Occurred()) return nullptr;
    // This is the live dictionary of counts, so changes made by a caller change the index's
    // bookkeeping. An unknown location gives None, not an empty dictionary.
    return Py_NewRef(scopes ? scopes : Py_None);
}

// A new list of the scope names `loc` has groups of; null with an error.
static PyObject *ScopeNamesOfLoc(_CKeyedUsageDictByLocScope *self, PyObject *loc) {
    PyObject *by_loc = ScopesForLoc(self);
    if (!by_loc) return nullptr;
    PyObject *scopes = PyDict_GetItemWithError(by_loc, loc);
    if (!scopes) return PyErr_Occurred() ? nullptr : PyList_New(0);
    return PyDict_Keys(scopes);
}

// Marks all groups of a location as used by fetching each one for the sake of its move. The scopes
// are taken in the order of the counts, so with a, b and c it is c that is moved last. An unknown
// location is no error.
int UsageTouchLocation(_CKeyedUsageDictByLocScope *self, PyObject *loc) {
    PyRtRef names(ScopeNamesOfLoc(self, loc));
    if (!names) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
        PyRtRef group(U_GetValueDictForScope(self, loc, PyList_GET_ITEM(names.get(), i)));
        if (!group) return -1;
    }
    return 0;
}

static int U_RemoveValuesForLoc(_CKeyedUsageDictByLocScope *self, PyObject *loc) {
    PyRtRef names(ScopeNamesOfLoc(self, loc));
    if (!names) return -1;
    // A location without scopes returns here, so no "loc-removed" is emitted for something that
    // was not there.
    if (PyList_GET_SIZE(names.get()) == 0) return 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
        PyRtRef group_key(Pair(loc, PyList_GET_ITEM(names.get(), i)));
        PyRtRef popped(group_key ? RecencyPop(self->_fRecencyDict, group_key.get()) : nullptr);
        // On a failure part of the way the location keeps its entry in the counts, and no signal
        // is sent.
        if (!popped) return -1;
    }
    PyObject *by_loc = ScopesForLoc(self);
    // The location is dropped whole after its last group has gone, and only then is the signal
    // emitted, so handlers see neither its groups nor its counts.
    if (!by_loc || PyDict_DelItem(by_loc, loc) < 0) return -1;
    return U_Emit(self, "loc-removed", loc);
}

static Py_ssize_t U_Length(_CKeyedUsageDictByLocScope *self) {
    return RecencyLength(self->_fRecencyDict);
}

static PyObject *U_PopLastItem(_CKeyedUsageDictByLocScope *self) {
    rd::CRecencyDict *d = RecencyField(self->_fRecencyDict);
    if (!d) return nullptr;
    PyRtRef item(d->vtab->PopLastItem(d));
    if (!item) return nullptr;
    // A None result has no key to read below, so it becomes the error that subscripting None gives
    // in Python.
    if (item.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return nullptr;
    }
    // The item is a pair of group key and group, and the group key is itself the (loc, scope) pair
    // built by GroupOfKey or Pair. The unchecked tuple reads rely on that shape. These references
    // are borrowed from `item`.
    PyObject *group_key = PyTuple_GET_ITEM(item.get(), 0);
    // The scope goes whatever its count. If a location has {a: 2, b: 1}, evicting a leaves {b: 1}
    // and is silent, while evicting b afterwards removes the location and emits "loc-removed".
    if (DropScope(self, PyTuple_GET_ITEM(group_key, 0), PyTuple_GET_ITEM(group_key, 1), true) < 0)
        return nullptr;
    return item.release();
}

// Adds one to the count of the key's scope without checking whether the key was counted before.
// Callers must do that, as U_SetValue does with HoldsValue, or the count drifts away from the
// group's size.
static int U_AddToScopesForLoc(_CKeyedUsageDictByLocScope *self, PyObject *key) {
    PyRtRef group_key(GroupOfKey(key));
    PyObject *by_loc = group_key ? ScopesForLoc(self) : nullptr;
    if (!by_loc) return -1;
    PyObject *loc = PyTuple_GET_ITEM(group_key.get(), 0);
    PyObject *scope = PyTuple_GET_ITEM(group_key.get(), 1);
    PyObject *scopes = PyDict_GetItemWithError(by_loc, loc);
    bool created = false;
    if (!scopes) {
        if (PyErr_Occurred()) return -1;
        PyRtRef d(PyDict_New());
        if (!d || PyDict_SetItem(by_loc, loc, d.get()) < 0) return -1;
        // Remains valid after `d` is released, because the outer dictionary now owns the new inner
        // one.
        scopes = d.get();
        created = true;
    }
    PyObject *count = PyDict_GetItemWithError(scopes, scope);
    if (!count && PyErr_Occurred()) return -1;
    long n = count ? PyLong_AsLong(count) : 0;
    // -1 can be a real number as well as the failure result, so the error indicator decides.
    if (n == -1 && PyErr_Occurred()) return -1;
    PyRtRef next(PyLong_FromLong(n + 1));
    if (!next || PyDict_SetItem(scopes, scope, next.get()) < 0) return -1;
    // Emitted only for a location that had no entry, and only after its first count is written:
    // the first key gives the signal, a second scope or key does not.
    return created ? U_Emit(self, "loc-added", loc) : 0;
}

static int U_DiscardFromScopesForLoc(_CKeyedUsageDictByLocScope *self, PyObject *key) {
    PyRtRef group_key(GroupOfKey(key));
    PyObject *by_loc = group_key ? ScopesForLoc(self) : nullptr;
    if (!by_loc) return -1;
    PyObject *loc = PyTuple_GET_ITEM(group_key.get(), 0);
    PyObject *scope = PyTuple_GET_ITEM(group_key.get(), 1);
    PyObject *scopes = PyDict_GetItemWithError(by_loc, loc);
    if (!scopes) return PyErr_Occurred() ? -1 : 0;
    // Held because the outer entry may be deleted below and the size of this dictionary is still
    // read.
    PyRtRef hold(Py_NewRef(scopes));
    PyObject *count = PyDict_GetItemWithError(scopes, scope);
    if (!count && PyErr_Occurred()) return -1;
    if (count) {
        long n = PyLong_AsLong(count);
        if (n == -1 && PyErr_Occurred()) return -1;
        // A scope with no keys left is deleted, not kept at zero, so that the listed scopes are
        // those in use. A count of 3 becomes 2, while a count of 1 removes the scope.
        if (n - 1 <= 0) {
            if (PyDict_DelItem(scopes, scope) < 0) return -1;
        } else {
            PyRtRef next(PyLong_FromLong(n - 1));
            if (!next || PyDict_SetItem(scopes, scope, next.get()) < 0) return -1;
        }
    }
    if (PyDict_GET_SIZE(scopes) == 0) {
        if (PyDict_DelItem(by_loc, loc) < 0) return -1;
        return U_Emit(self, "loc-removed", loc);
    }
    return 0;
}

// The entries are matched by position, so their order must follow the table's declaration. The
// empty first entry stands for the base class's table, which ReadyUsageDictClass copies in.
static _CKeyedUsageDictByLocScope_Table gUsageTable = {
    {},
    U_Clear,
    U_SetValue,
    U_DiscardValueForKey,
    U_GetValueForKey,
    U_GetValueDictForScope,
    U_GetValueCount,
    U_PopValueDictForScope,
    U_GetScopesForLoc,
    U_GetScopeDictForLoc,
    U_RemoveValuesForLoc,
    U_Length,
    U_PopLastItem,
    U_AddToScopesForLoc,
    U_DiscardFromScopesForLoc,
};

// ---------------------------------------------------------------------------
// Python-visible methods

static const _CKeyedUsageDictByLocScope_Table *T(PyObject *o) {
    // Read from the object and not from gUsageTable, so the Python methods run the same entries as
    // calls from C++.
    return UsageVtab(o);
}
// A key argument: a CScopeRecordKey, or None (which fails on its fields).
static bool KeyArg(PyObject *o) {
    return PyRt_ArgTypeTest(o, &CScopeRecordKey_TypeObj, true, "key", false);
}
static int TruthArg(PyObject *o, int dflt) {
    // An argument that was not given is null and keeps the default. A truth test that raises gives
    // -1, which callers must check before using the result.
    int t = dflt;
    if (o && PyRt_AsTruth(o, &t) < 0) return -1;
    return t;
}

static PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return NoneOr(T(self)->Clear(AsU(self)));
}
static PyObject *py_SetValue(PyObject *self, PyObject *const *argv) {
    // The key's type is not tested here: GroupOfKey accepts any object with for_loc and for_scope.
    return T(self)->SetValue(AsU(self), argv[0], argv[1]);
}
static PyObject *py_DiscardValueForKey(PyObject *self, PyObject *const *argv) {
    if (!KeyArg(argv[0])) return nullptr;
    return T(self)->DiscardValueForKey(AsU(self), argv[0]);
}
static PyObject *py_GetValueForKey(PyObject *self, PyObject *const *argv) {
    // When move_to_first is left out the lookup counts as a use, so a caller that only wants to
    // look must pass False.
    int move = TruthArg(argv[1], 1);
    if (move < 0 || !KeyArg(argv[0])) return nullptr;
    return T(self)->GetValueForKey(AsU(self), argv[0], move);
}
static PyObject *py_GetValueDictForScope(PyObject *self, PyObject *const *argv) {
    return T(self)->GetValueDictForScope(AsU(self), argv[0], argv[1]);
}
static PyObject *py_GetValueCount(PyObject *self, PyObject *const *argv) {
    return SizeOr(T(self)->GetValueCount(AsU(self), argv[0], argv[1] ? argv[1] : Py_None));
}
static PyObject *py_PopValueDictForScope(PyObject *self, PyObject *const *argv) {
    return T(self)->PopValueDictForScope(AsU(self), argv[0], argv[1]);
}
static PyObject *py_GetScopesForLoc(PyObject *self, PyObject *const *argv) {
    int inc = TruthArg(argv[1], 0);
    return inc < 0 ? nullptr : T(self)->GetScopesForLoc(AsU(self), argv[0], inc);
}
static PyObject *py_GetScopeDictForLoc(PyObject *self, PyObject *const *argv) {
    return T(self)->GetScopeDictForLoc(AsU(self), argv[0]);
}
static PyObject *py_RemoveValuesForLoc(PyObject *self, PyObject *const *argv) {
    return NoneOr(T(self)->RemoveValuesForLoc(AsU(self), argv[0]));
}
static PyObject *py_Length(PyObject *self, PyObject *const *) {
    return SizeOr(T(self)->Length(AsU(self)));
}
static PyObject *py_PopLastItem(PyObject *self, PyObject *const *) {
    return T(self)->PopLastItem(AsU(self));
}
static PyObject *py_AddToScopesForLoc(PyObject *self, PyObject *const *argv) {
    return NoneOr(T(self)->_AddToScopesForLoc(AsU(self), argv[0]));
}
static PyObject *py_DiscardFromScopesForLoc(PyObject *self, PyObject *const *argv) {
    if (!KeyArg(argv[0])) return nullptr;
    return NoneOr(T(self)->_DiscardFromScopesForLoc(AsU(self), argv[0]));
}

// Shared by __reduce__, the unpickle function and the state setter. ReadyUsageDictClass fills it
// in, so none of them can work earlier.
static FixedPickle gUsagePickle;

static PyObject *py_reduce(PyObject *self, PyObject *const *) {
    return FixedPickleReduce(&gUsagePickle, self);
}

static PyRtFunctionDef kUsageMethods[] = {
    PYRT_FUNC("Clear", "", py_Clear, "Empties the index without signals."),
    PYRT_FUNC("SetValue", "key, value", py_SetValue, "Stores a value; the previous one or None."),
    PYRT_FUNC("DiscardValueForKey", "key", py_DiscardValueForKey, "Removes a key's value."),
    PYRT_FUNC("GetValueForKey", "key, move_to_first=True", py_GetValueForKey,
              "A key's value, or None."),
    PYRT_FUNC("GetValueDictForScope", "loc, scope", py_GetValueDictForScope,
              "The group of a scope itself, or None."),
    PYRT_FUNC("GetValueCount", "loc, scope=None", py_GetValueCount,
              "The number of values of a scope or of a location."),
    PYRT_FUNC("PopValueDictForScope", "loc, scope", py_PopValueDictForScope,
              "Removes a scope's group without signals."),
    PYRT_FUNC("GetScopesForLoc", "loc, include_trimmed=False", py_GetScopesForLoc,
              "A new set of the scopes of a location."),
    PYRT_FUNC("GetScopeDictForLoc", "loc", py_GetScopeDictForLoc,
              "The scope counts of a location itself, or None."),
    PYRT_FUNC("RemoveValuesForLoc", "loc", py_RemoveValuesForLoc,
              "Removes every group of a location."),
    PYRT_FUNC("Length", "", py_Length, "The number of groups."),
    PYRT_FUNC("PopLastItem", "", py_PopLastItem, "Evicts the least recently used group."),
    PYRT_FUNC("_AddToScopesForLoc", "key", py_AddToScopesForLoc, "Counts a key."),
    PYRT_FUNC("_DiscardFromScopesForLoc", "key", py_DiscardFromScopesForLoc, "Uncounts a key."),
    PYRT_FUNC("__reduce__", "", py_reduce, "Pickles the index."),
    PYRT_FUNC_END,
};

static PyObject *py_SetInLocScopeKeyedDict(PyObject *, PyObject *const *argv) {
    return SetInLocScopeKeyedDict(argv[0], argv[1], argv[2]);
}

static PyObject *py_unpickle(PyObject *, PyObject *const *argv) {
    return PyRt_Reconstruct(&gUsagePickle.layout, argv[0], argv[1], argv[2]);
}

PyRtFunctionDef kUsageDictFunctions[] = {
    PYRT_FUNC("_SetInLocScopeKeyedDict", "loc_scope_dict, key, value", py_SetInLocScopeKeyedDict,
              "Stores (or with None removes) a value in a recency dictionary of groups."),
    PYRT_FUNC("__pyx_unpickle__CKeyedUsageDictByLocScope", "cls, checksum, state", py_unpickle,
              "Rebuilds a pickled index."),
    PYRT_FUNC_END,
};

// Goes through the normal call of the type, so U_tp_init runs and both dictionaries exist. Returns
// a new reference, or null with an error.
_CKeyedUsageDictByLocScope *NewUsageDict() {
    return reinterpret_cast<_CKeyedUsageDictByLocScope *>(
        PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&_CKeyedUsageDictByLocScope_TypeObj)));
}

static int U_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const PyRtArgSpec spec = {"__init__", nullptr, 0, 0, PYRT_GIVEN_FIRST_UNSET, nullptr};
    if (PyRt_ParseInitArgs(&spec, args, kwds, nullptr) < 0 || InitDisposableWithSignals(o) < 0)
        return -1;
    // Both containers are made before either is stored, so a failure leaves the fields as they
    // were. Calling __init__ again replaces both together, which keeps groups and counts in
    // agreement.
    PyRtRef rdict(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(rd::CRecencyDict_Type)));
    PyRtRef scopes(rdict ? PyDict_New() : nullptr);
    if (!scopes) return -1;
    StoreRef(&AsU(o)->_fRecencyDict, rdict.get());
    StoreRef(&AsU(o)->_fScopesForLoc, scopes.get());
    return 0;
}

// Python code can read both fields but not rebind them. Their contents can still be changed from
// there, which would bypass the counting.
static const PyRtField kUsageFields[] = {
    PYRT_FIELD_INSTANCE(_CKeyedUsageDictByLocScope, _fRecencyDict, &rd::CRecencyDict_Type,
                        PYRT_F_READONLY),
    PYRT_FIELD(_CKeyedUsageDictByLocScope, _fScopesForLoc, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELDS_END,
};

// The class can be subclassed. Its table pointer lives in the slot inherited from td::CDisposable,
// which is why the offset is taken from the base struct.
static PyRtClassDef kUsageClass = {
    .name = "_CKeyedUsageDictByLocScope",
    .size = sizeof(_CKeyedUsageDictByLocScope),
    .doc =
        "_CKeyedUsageDictByLocScope()\n--\n\nValues by record key, grouped by location and "
        "scope in usage order.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gUsageTable,
    .table_desc = &_CKeyedUsageDictByLocScope_Table_desc,
    .fields = kUsageFields,
    .methods = kUsageMethods,
    .slots = PYRT_CLASS_SLOTS(kUsageClass),
};

// Must agree in order and number with kUsagePickleNames and with the two 5s in
// ReadyUsageDictClass. The macro supplies the three fields of the base class, and the two listed
// here make five.
static const FixedPickleField kUsagePickleFields[] = {
    FIXED_PICKLE_DISPOSABLE_FIELDS,
    {"_fScopesForLoc", offsetof(_CKeyedUsageDictByLocScope, _fScopesForLoc), PYRT_F_DICT, nullptr},
    {"_fRecencyDict", offsetof(_CKeyedUsageDictByLocScope, _fRecencyDict), PYRT_F_INSTANCE,
     &rd::CRecencyDict_Type},
};
static const char *const kUsagePickleNames[] = {
    "_CDisposable__fAlwaysDestroyOnMainThread", "_CDisposable__fDestroyed",
    "_CDisposable__fSignalCatchers", "_fScopesForLoc", "_fRecencyDict"};

static int UsageSetState(PyObject *self, PyObject *state) {
    return FixedPickleSetState(&gUsagePickle, self, state);
}

int ReadyUsageDictClass(PyObject *m) {
    // Copied at run time because the base table is reached through a pointer. It has to happen
    // before the class is readied, or the inherited entries would still be empty when the type
    // comes into use.
    gUsageTable.base = *td::CDisposable_vtab;
    _CKeyedUsageDictByLocScope_TypeObj.tp_init = U_tp_init;
    if (PyRt_ReadyClass(m, &_CKeyedUsageDictByLocScope_TypeObj, &kUsageClass) < 0) return -1;
    gUsagePickle.fields = kUsagePickleFields;
    gUsagePickle.nfields = 5;
    gUsagePickle.reconstructor = "__pyx_unpickle__CKeyedUsageDictByLocScope";
    gUsagePickle.layout = PyRtPickleLayout{kUsagePickleNames,
                                           5,
                                           UsageSetState,
                                           {0x478828d, 0x0ad2c00, 0x918f4c0},
                                           true,
                                           &_CKeyedUsageDictByLocScope_TypeObj,
                                           nullptr};
    // These names must match the strings given to U_Emit, and a new signal has to be added here
    // too.
    PyRtRef signals(Py_BuildValue("[ss]", "loc-added", "loc-removed"));
    return SetClassSignals(&_CKeyedUsageDictByLocScope_TypeObj, signals.get());
}

}  // namespace duvadera::scoperecord::impl
