// The index and the doubly linked list of a CRecencyDict, and the operations
// on them that the Python-visible methods and the method table share.
#include "duvadera/recencydict/internal.h"

namespace duvadera::recencydict {

namespace {

int RaiseNoIndex() {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return -1;
}

// The dictionary's index (borrowed); null with TypeError when __init__ has
// not run or the cycle collector reset the fields.
inline PyObject *Index(CRecencyDict *self) {
    if (PyDict_CheckExact(self->fDict)) return self->fDict;
    RaiseNoIndex();
    return nullptr;
}

// A counted reference to the index (null with TypeError when there is none),
// held for the length of one operation: hashing or comparing a key runs user
// code, which may replace the index (__init__, Clear).
inline PyObject *HoldIndex(CRecencyDict *self) {
    return Py_XNewRef(Index(self));
}

// Whether `index` is still the dictionary's own. An operation holds the index
// it started with; user code it runs (hashing, comparison, a truth value) may
// reset the dictionary, which gives it a new index and an empty list. The
// operation then counts as done before the reset: it leaves the new list
// alone, and only the discarded contents carry its effect.
inline bool IsCurrent(CRecencyDict *self, PyObject *index) {
    return self->fDict == index;
}

// Changes with every change of the index's contents, so that an operation
// can tell whether user code it ran changed them.
inline uint64_t IndexVersion(PyObject *index) {
    return reinterpret_cast<PyDictObject *>(index)->ma_version_tag;
}

// Takes `item` out of the list. Its own links stay; in a consistent list the
// only references that drop are ones to `item`, which the caller holds.
void UnlinkImpl(CRecencyDict *self, CRecencyDictItem *item) {
    // Links changed from Python need not be consistent; then a released
    // reference may be the last one to some other item, so both neighbours are
    // held until the end.
    PyObject *next = Py_NewRef(item->next), *prev = Py_NewRef(item->prev);
    if (next == Py_None)
        SetRef(&self->fLast, prev);
    else
        SetRef(&AsItem(next)->prev, prev);
    if (prev == Py_None)
        SetRef(&self->fFirst, next);
    else
        SetRef(&AsItem(prev)->next, next);
    Py_DECREF(next);
    Py_DECREF(prev);
}

int CheckNewItem(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, Py_hash_t hash) {
    if (item->next != Py_None || item->prev != Py_None || AsObj(item) == self->fFirst)
        return PyRt_RaiseAssertion(nullptr);
    int present = _PyDict_Contains_KnownHash(index, item->key, hash);
    if (present < 0) return -1;
    return present ? PyRt_RaiseAssertion(nullptr) : 0;
}

// Counts the items entered into any index, so that an entry can tell whether
// the key comparisons of its own insertion entered others meanwhile.
uint64_t gEntered = 0;

// Unlinks the items of the list that the index does not hold: those whose
// entry a nested entry's insertion replaced. Looking up an item's own key
// finds its entry by identity; a walk that user code disturbs ends after as
// many steps as the list can hold. 0, or -1 with an exception.
int UnlinkReplaced(CRecencyDict *self, PyObject *index, uint64_t nested) {
    Py_ssize_t steps = PyDict_GET_SIZE(index) + static_cast<Py_ssize_t>(nested);
    PyObject *item = Py_NewRef(self->fFirst);
    while (item != Py_None && steps-- > 0 && IsCurrent(self, index)) {
        if (!IsItem(item)) break;  // links set from Python end the walk
        PyObject *key = Py_NewRef(AsItem(item)->key);
        PyObject *found = PyDict_GetItemWithError(index, key);  // borrowed
        Py_DECREF(key);
        if (!found && PyErr_Occurred()) {
            Py_DECREF(item);
            return -1;
        }
        PyObject *next = Py_NewRef(AsItem(item)->next);
        if (found != item && IsCurrent(self, index)) UnlinkImpl(self, AsItem(item));
        Py_SETREF(item, next);
    }
    Py_DECREF(item);
    return 0;
}

// Enters a new item into the index (which the caller holds) under its key.
int EnterNew(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, Py_hash_t hash,
             bool checks) {
    if (hash == -1) {
        hash = PyObject_Hash(item->key);
        if (hash == -1) return -1;
    }
    if (checks && CheckNewItem(self, index, item, hash) < 0) return -1;
    uint64_t entered = ++gEntered;
    if (_PyDict_SetItem_KnownHash(index, item->key, AsObj(item), hash) < 0) return -1;
    // A key comparison that entered the same key meanwhile: the insertion has
    // replaced that item's entry, and the item is still linked.
    if (gEntered != entered && IsCurrent(self, index))
        return UnlinkReplaced(self, index, gEntered - entered);
    return 0;
}

// First half of a move: enters a new item into the index, or takes an
// existing one out of the list unless it already stands at `end`. 1 when
// there is nothing more to do, 0 to link the item, -1 on error. `hash` is the
// key's hash when the caller has it, else -1.
int DetachForMove(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, bool is_new,
                  Py_hash_t hash, bool checks, PyObject *end) {
    if (!IsCurrent(self, index)) return 1;
    int rc;
    if (is_new) {
        rc = EnterNew(self, index, item, hash, checks);
    } else if (AsObj(item) == end) {
        return 1;
    } else {
        UnlinkImpl(self, item);
        rc = 0;
    }
    return rc == 0 && !IsCurrent(self, index) ? 1 : rc;
}

int MoveToFirstImpl(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, bool is_new,
                    Py_hash_t hash, bool checks) {
    Py_INCREF(item);
    int rc = DetachForMove(self, index, item, is_new, hash, checks, self->fFirst);
    if (rc == 0 && checks && ((self->fFirst == Py_None) != (self->fLast == Py_None)))
        rc = PyRt_RaiseAssertion(nullptr);
    if (rc == 0) {
        SetRef(&item->prev, Py_None);
        SetRef(&item->next, self->fFirst);
        if (self->fFirst == Py_None)
            SetRef(&self->fLast, AsObj(item));
        else
            SetRef(&AsItem(self->fFirst)->prev, AsObj(item));
        SetRef(&self->fFirst, AsObj(item));
    }
    Py_DECREF(item);
    return rc < 0 ? -1 : 0;
}

int MoveToLastImpl(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, bool is_new,
                   Py_hash_t hash, bool checks) {
    Py_INCREF(item);
    int rc = DetachForMove(self, index, item, is_new, hash, checks, self->fLast);
    if (rc == 0) {
        if (self->fLast != Py_None) SetRef(&AsItem(self->fLast)->next, AsObj(item));
        SetRef(&item->prev, self->fLast);
        SetRef(&item->next, Py_None);
        SetRef(&self->fLast, AsObj(item));
        if (self->fFirst == Py_None) SetRef(&self->fFirst, AsObj(item));
    }
    Py_DECREF(item);
    return rc < 0 ? -1 : 0;
}

// The item stored under a key, as a new reference; null without an error when
// there is none. Only items are ever stored, but the index is reachable
// through the collector's referents, so anything else is refused.
PyObject *LookupItem(PyObject *index, PyObject *key, Py_hash_t hash) {
    PyObject *found = _PyDict_GetItem_KnownHash(index, key, hash);
    if (!found) return nullptr;
    if (!IsItem(found)) {
        RaiseCannotConvert(found);
        return nullptr;
    }
    return Py_NewRef(found);
}

// Removes the entry of `key`; 1 with the item in *removed (a new reference),
// 0 when absent, -1 on error.
int RemoveKey(CRecencyDict *self, PyObject *index, PyObject *key, PyObject **removed) {
    // The index maps only to items, so None marks a missing key.
    PyObject *found = _PyDict_Pop(index, key, Py_None);
    if (!found) return -1;
    if (found == Py_None) {
        Py_DECREF(found);
        return 0;
    }
    if (!IsItem(found)) {
        RaiseCannotConvert(found);
        Py_DECREF(found);
        return -1;
    }
    if (IsCurrent(self, index)) UnlinkImpl(self, AsItem(found));
    *removed = found;
    return 1;
}

// Removes the last entry; the removed item in *removed. 0 when empty.
int RemoveLast(CRecencyDict *self, PyObject *index, PyObject **removed) {
    if (self->fLast == Py_None) return 0;
    PyObject *last = Py_NewRef(self->fLast);
    PyObject *key = Py_NewRef(AsItem(last)->key);
    int rc = PyDict_DelItem(index, key);
    Py_DECREF(key);
    if (rc < 0) {
        Py_DECREF(last);
        return -1;
    }
    if (IsCurrent(self, index)) UnlinkImpl(self, AsItem(last));
    *removed = last;
    return 1;
}

// Runs the consistency check where assertions are on; it always passes.
inline int Validate(CRecencyDict *self) {
    if (PyRt_AssertionsEnabled() && !DbgValidateImpl(self)) return PyRt_RaiseAssertion(nullptr);
    return 0;
}

int RemoveOneKey(CRecencyDict *self, PyObject *key) {
    PyRtRef index(HoldIndex(self));
    if (!index) return -1;
    PyObject *item = nullptr;
    int rc = RemoveKey(self, index.get(), key, &item);
    Py_XDECREF(item);
    return rc < 0 ? -1 : 0;
}

// Drops the back links of a discarded chain, walking from its first item.
// Left doubly linked, the chain is one long cycle that only the collector
// frees; with its forward links alone it goes with its last holder, and a
// walk toward the last end made before still follows it. The walk stops at
// a link that does not point back (one set from Python), so a loop made
// from Python ends it too.
void DropBackLinks(PyObject *first) {
    PyObject *item = Py_NewRef(first);
    while (IsItem(item)) {
        PyObject *next = Py_NewRef(AsItem(item)->next);
        bool linked = IsItem(next) && AsItem(next)->prev == item;
        if (linked) SetRef(&AsItem(next)->prev, Py_None);
        Py_SETREF(item, next);
        if (!linked) break;
    }
    Py_DECREF(item);
}

// Drops the index and both ends at once; the former chain keeps its forward
// links only.
void ResetFields(CRecencyDict *self, PyObject *new_index) {
    PyObject *old[3] = {self->fDict, self->fFirst, self->fLast};
    self->fDict = new_index;
    self->fFirst = Py_NewRef(Py_None);
    self->fLast = Py_NewRef(Py_None);
    DropBackLinks(old[1]);
    for (PyObject *o : old) Py_DECREF(o);
}

}  // namespace

int DbgValidateImpl(CRecencyDict *) {
    return 1;
}

// ---------------------------------------------------------------------------
// The operations

PyObject *GetImpl(CRecencyDict *self, PyObject *key, PyObject *deflt, int move_to_first) {
    PyRtRef index(HoldIndex(self));
    if (!index) return nullptr;
    Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) return nullptr;
    PyObject *item = LookupItem(index.get(), key, hash);
    if (!item) return PyErr_Occurred() ? nullptr : Py_NewRef(deflt);
    PyObject *result = nullptr;
    if (move_to_first && item != self->fFirst && IsCurrent(self, index.get())) {
        bool checks = PyRt_AssertionsEnabled();
        if (checks && self->fFirst == Py_None) {
            PyRt_RaiseAssertion(nullptr);
            goto done;
        }
        if (MoveToFirstImpl(self, index.get(), AsItem(item), false, hash, checks) < 0) goto done;
    }
    result = Py_NewRef(AsItem(item)->val);
done:
    Py_DECREF(item);
    return result;
}

PyObject *SetImpl(CRecencyDict *self, PyObject *key, PyObject *value, PyObject *first) {
    PyRtRef index(HoldIndex(self));
    if (!index) return nullptr;
    Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) return nullptr;
    uint64_t version = IndexVersion(index.get());
    PyObject *item = LookupItem(index.get(), key, hash);
    PyObject *old_val = nullptr;
    bool is_new = !item;
    int rc = -1, to_first;
    if (item) {
        // The old value goes only after the move: its finaliser may run code.
        old_val = AsItem(item)->val;
        AsItem(item)->val = Py_NewRef(value);
    } else {
        if (PyErr_Occurred()) return nullptr;
        item = AsObj(NewItem(key, value));
        if (!item) return nullptr;
    }
    to_first = PyObject_IsTrue(first);
    // The key's comparison or the truth value may have entered the key
    // meanwhile. Entering a second item would leave the first one linked with
    // no index entry; the entry made meanwhile takes the value instead.
    while (is_new && to_first >= 0 && IsCurrent(self, index.get()) &&
           IndexVersion(index.get()) != version) {
        version = IndexVersion(index.get());
        PyObject *found = LookupItem(index.get(), key, hash);
        if (!found && PyErr_Occurred()) {
            to_first = -1;
        } else if (found) {
            Py_DECREF(item);
            item = found;
            is_new = false;
            old_val = AsItem(item)->val;
            AsItem(item)->val = Py_NewRef(value);
        }
    }
    if (to_first > 0)
        rc = MoveToFirstImpl(self, index.get(), AsItem(item), is_new, hash,
                             PyRt_AssertionsEnabled());
    else if (to_first == 0)
        rc =
            MoveToLastImpl(self, index.get(), AsItem(item), is_new, hash, PyRt_AssertionsEnabled());
    Py_DECREF(item);
    Py_XDECREF(old_val);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *PopImpl(CRecencyDict *self, PyObject *key, PyObject *deflt) {
    PyRtRef index(HoldIndex(self));
    if (!index) return nullptr;
    PyObject *item = nullptr;
    int rc = RemoveKey(self, index.get(), key, &item);
    if (rc <= 0) return rc < 0 ? nullptr : Py_NewRef(deflt);
    PyObject *val = Py_NewRef(AsItem(item)->val);
    Py_DECREF(item);
    return val;
}

int DelItemImpl(CRecencyDict *self, PyObject *key) {
    PyRtRef index(HoldIndex(self));
    if (!index || Validate(self) < 0) return -1;
    PyObject *item = nullptr;
    int rc = RemoveKey(self, index.get(), key, &item);
    Py_XDECREF(item);
    if (rc < 0) return -1;
    return Validate(self);
}

int ContainsImpl(CRecencyDict *self, PyObject *key) {
    PyRtRef index(HoldIndex(self));
    return index ? PyDict_Contains(index.get(), key) : -1;
}

PyObject *PopLastItemImpl(CRecencyDict *self) {
    PyRtRef index(HoldIndex(self));
    if (!index || Validate(self) < 0) return nullptr;
    PyObject *item = nullptr;
    int rc = RemoveLast(self, index.get(), &item);
    if (rc <= 0) return rc < 0 ? nullptr : Py_NewRef(Py_None);
    PyObject *result = PyTuple_Pack(2, AsItem(item)->key, AsItem(item)->val);
    Py_DECREF(item);
    if (result && Validate(self) < 0) Py_CLEAR(result);
    return result;
}

Py_ssize_t LengthImpl(CRecencyDict *self) {
    PyObject *index = Index(self);
    if (!index) return -1;
    return PyDict_GET_SIZE(index);
}

PyObject *TrimImpl(CRecencyDict *self, int count) {
    PyRtRef index(HoldIndex(self));
    if (!index || Validate(self) < 0) return nullptr;
    // A negative count empties the dictionary. Code run by removing an entry
    // may replace the index; the trim ends there.
    while (IsCurrent(self, index.get()) && PyDict_GET_SIZE(index.get()) > count) {
        PyObject *item = nullptr;
        int rc = RemoveLast(self, index.get(), &item);
        Py_XDECREF(item);
        if (rc < 0) return nullptr;
        if (rc == 0) break;  // the list and the index disagree; nothing more to take
    }
    if (Validate(self) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *DifferenceUpdateImpl(CRecencyDict *self, PyObject *key_seq) {
    if (!Index(self) || Validate(self) < 0) return nullptr;
    if (PyList_CheckExact(key_seq) || PyTuple_CheckExact(key_seq)) {
        for (Py_ssize_t i = 0; i < Py_SIZE(key_seq); ++i) {
            PyObject *key = Py_NewRef(PyList_CheckExact(key_seq) ? PyList_GET_ITEM(key_seq, i)
                                                                 : PyTuple_GET_ITEM(key_seq, i));
            int rc = RemoveOneKey(self, key);
            Py_DECREF(key);
            if (rc < 0) return nullptr;
        }
    } else {
        PyObject *it = PyObject_GetIter(key_seq);
        if (!it) return nullptr;
        PyObject *key;
        while ((key = PyIter_Next(it))) {
            int rc = RemoveOneKey(self, key);
            Py_DECREF(key);
            if (rc < 0) break;
        }
        Py_DECREF(it);
        if (PyErr_Occurred()) return nullptr;
    }
    if (Validate(self) < 0) return nullptr;
    Py_RETURN_NONE;
}

int InitImpl(CRecencyDict *self) {
    PyObject *index = PyDict_New();
    if (!index) return -1;
    ResetFields(self, index);
    return 0;
}

// A new index rather than the old one emptied, so that an operation under way
// sees the reset as __init__ makes it.
PyObject *ClearImpl(CRecencyDict *self) {
    if (!Index(self) || InitImpl(self) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *UnlinkItem(CRecencyDict *self, CRecencyDictItem *item) {
    Py_INCREF(item);
    UnlinkImpl(self, item);
    Py_DECREF(item);
    Py_RETURN_NONE;
}

PyObject *MoveItem(CRecencyDict *self, CRecencyDictItem *item, int is_new, bool to_first) {
    PyRtRef index(HoldIndex(self));
    if (!index) return nullptr;
    bool checks = PyRt_AssertionsEnabled();
    int rc = to_first ? MoveToFirstImpl(self, index.get(), item, is_new != 0, -1, checks)
                      : MoveToLastImpl(self, index.get(), item, is_new != 0, -1, checks);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace duvadera::recencydict
