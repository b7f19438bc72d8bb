// What the scan queue's files share: the module's namespace, scan items,
// sorted scope lists and the checked reads of the queue's containers.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

namespace rd = duvadera::recencydict;

namespace {

PyObject *gModuleDict = nullptr;        // kept for the process
PyTypeObject *gScanItemType = nullptr;  // CScanItem as the module made it
PyObject *gDefaultDict = nullptr;       // collections.defaultdict
// Whether CScanItem is a plain tuple subclass that can be filled in place
// (what its __new__ does, without the call).
bool gScanItemInline = false;

// The shared error of the checked reads below. The text is the one Python gives for subscripting
// None, as a field that was never set up would.
int RaiseUninitialised() {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return -1;
}

}  // namespace

// Must run after the module's namespace has CScanItem and collections, and before the other
// helpers, which use these globals without a null check.
int InitQueueSupport(PyObject *m) {
    PyObject *d = PyModule_GetDict(m);
    PyObject *item = d ? PyDict_GetItemString(d, "CScanItem") : nullptr;
    PyObject *collections = d ? PyDict_GetItemString(d, "collections") : nullptr;
    if (!item || !collections || !PyType_Check(item)) {
        PyErr_SetString(PyExc_ImportError, "duvadera.scanscheduler: CScanItem is not set up");
        return -1;
    }
    PyObject *dd = PyObject_GetAttrString(collections, "defaultdict");
    if (!dd) return -1;
    // The former value is released, so running the set-up again doesn't leak.
    Py_XSETREF(gDefaultDict, dd);
    Py_XSETREF(gModuleDict, Py_NewRef(d));
    Py_XSETREF(gScanItemType, reinterpret_cast<PyTypeObject *>(Py_NewRef(item)));
    PyTypeObject *t = gScanItemType;
    // Filling in place needs a direct tuple subclass with the same layout, no instance dict and
    // the generic allocator. If one condition fails, NewScanItem calls the type instead.
    gScanItemInline = PyType_IsSubtype(t, &PyTuple_Type) && t->tp_base == &PyTuple_Type &&
                      t->tp_basicsize == PyTuple_Type.tp_basicsize &&
                      t->tp_itemsize == PyTuple_Type.tp_itemsize && t->tp_dictoffset == 0 &&
                      t->tp_alloc == PyType_GenericAlloc;
    return 0;
}

// Returns a borrowed reference. The name is looked up on each call, so a replaced module global
// takes effect at once.
PyObject *ModuleGlobal(PyObject *name) {
    if (!name) return nullptr;
    PyObject *v = PyDict_GetItemWithError(gModuleDict, name);
    if (!v && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return v;
}

PyObject *CallOutside(PyObject *module_name, PyObject *attr, PyObject *const *args,
                      Py_ssize_t nargs) {
    PyObject *mod = ModuleGlobal(module_name);
    if (!mod || !attr) return nullptr;
    // A plain module's attribute is its namespace's entry: read it there,
    // without the generic attribute look-up (this runs for every added pair).
    PyObject *found = nullptr;
    if (PyModule_CheckExact(mod)) {
        found = PyDict_GetItemWithError(PyModule_GetDict(mod), attr);
        if (!found && PyErr_Occurred()) return nullptr;
    }
    // A name missing from the namespace goes through the normal lookup, which honours a module's
    // __getattr__ and raises the usual AttributeError. The function is held because the call could
    // rebind it.
    PyRtRef fn(found ? Py_NewRef(found) : PyObject_GetAttr(mod, attr));
    if (!fn) return nullptr;
    return PyObject_Vectorcall(fn.get(), args, static_cast<size_t>(nargs), nullptr);
}

// Returns a new item with the fields in the order that ScanItemFields reads them back: location,
// scope name, scan name, priority.
PyObject *NewScanItem(PyObject *loc, PyObject *scope_name, PyObject *scan_name,
                      PyObject *priority) {
    PyObject *fields[4] = {loc, scope_name, scan_name, priority};
    if (!gScanItemInline)
        return PyObject_Vectorcall(reinterpret_cast<PyObject *>(gScanItemType), fields, 4, nullptr);
    PyObject *item = gScanItemType->tp_alloc(gScanItemType, 4);
    if (!item) return nullptr;
    // The tuple owns its elements, while the arguments are borrowed, so each slot needs a new
    // reference.
    for (int i = 0; i < 4; ++i) PyTuple_SET_ITEM(item, i, Py_NewRef(fields[i]));
    return item;
}

// On success the four results are new references, which the caller gives back with ReleaseFields.
// On failure nothing is left to release. An object of another type works too if it has the four
// attributes.
int ScanItemFields(PyObject *item, PyObject *out[4]) {
    if (Py_IS_TYPE(item, gScanItemType) && PyTuple_GET_SIZE(item) == 4) {
        for (int i = 0; i < 4; ++i) out[i] = Py_NewRef(PyTuple_GET_ITEM(item, i));
        return 0;
    }
    static PyRtName names[4] = {
        {"loc", nullptr}, {"scope_name", nullptr}, {"scan_name", nullptr}, {"priority", nullptr}};
    for (int i = 0; i < 4; ++i) {
        PyObject *name = PyRt_Name(&names[i]);
        out[i] = name ? PyObject_GetAttr(item, name) : nullptr;
        if (!out[i]) {
            // Just the fields before index i were fetched, so exactly i of them are released.
            ReleaseFields(out, i);
            return -1;
        }
    }
    return 0;
}

// The slots are set to null as well, so releasing the same array again does nothing.
void ReleaseFields(PyObject *out[], int n) {
    for (int i = 0; i < n; ++i) Py_CLEAR(out[i]);
}

// Called when the counts differ. Got 3 with 2 expected gives "too many values to unpack (expected
// 2)"; got 1 gives "need more than 1 value to unpack", and got 0 uses the plural.
int RaiseUnpackCount(Py_ssize_t got, Py_ssize_t expected) {
    if (got > expected)
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
    else
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got,
                     got == 1 ? "" : "s");
    return -1;
}

// The factory is int, so reading a missing key through the dict's subscript gives 0 and stores it.
PyObject *NewCountDict() {
    return PyObject_CallOneArg(gDefaultDict, reinterpret_cast<PyObject *>(&PyLong_Type));
}

// a[mid] < x as bisect_left asks it; exact str compares without a call.
static int LessThan(PyObject *a, PyObject *x) {
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(x)) {
        int c = PyUnicode_Compare(a, x);
        // PyUnicode_Compare returns -1 both for "less" and for an error, so the pending exception
        // has to decide.
        return c == -1 && PyErr_Occurred() ? -1 : c < 0;
    }
    return PyObject_RichCompareBool(a, x, Py_LT);
}

// Returns the first index whose element is not less than x, or -1 on error. For ["a", "c", "c",
// "e"] and "c", mid goes 2, 1, 0 and the result is 1, the first of the equal elements. The list
// must already be sorted.
Py_ssize_t BisectLeft(PyObject *list, PyObject *x) {
    if (!PyList_Check(list)) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not a sorted list",
                     Py_TYPE(list)->tp_name);
        return -1;
    }
    Py_ssize_t lo = 0, hi = PyList_GET_SIZE(list);
    while (lo < hi) {
        Py_ssize_t mid = lo + (hi - lo) / 2;
        // A comparison may run code that shortens the list.
        if (mid >= PyList_GET_SIZE(list)) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -1;
        }
        // The element is held because the comparison may remove it from the list.
        PyObject *item = Py_NewRef(PyList_GET_ITEM(list, mid));
        int lt = LessThan(item, x);
        Py_DECREF(item);
        if (lt < 0) return -1;
        if (lt)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Tries the cheapest test first: identity, then the single character of an exact str, then a
// general comparison. Only the last can fail, with -1.
int IsWildcard(PyObject *name) {
    PyObject *wild = *symboldata::kWildcardScope;
    if (name == wild) return 1;
    if (PyUnicode_CheckExact(name))
        return PyUnicode_GET_LENGTH(name) == 1 && PyUnicode_READ_CHAR(name, 0) == '*';
    return PyObject_RichCompareBool(name, wild, Py_EQ);
}

// The same object counts as equal without asking its own comparison, as Python's containers do.
// Other types are compared by their __eq__, which may run code or fail with -1.
int ObjectsEqual(PyObject *a, PyObject *b) {
    if (a == b) return 1;
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return _PyUnicode_EQ(a, b);
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// Returns the field itself as a borrowed pointer, or null with an exception set. After a call that
// may run Python code the field has to be read again.
PyObject *CheckedDict(PyObject *field) {
    if (field && PyDict_Check(field)) return field;
    RaiseUninitialised();
    return nullptr;
}

// Frozen sets pass this check too, so it vouches for reading but not for changing.
PyObject *CheckedSet(PyObject *field) {
    if (field && PyAnySet_Check(field)) return field;
    RaiseUninitialised();
    return nullptr;
}

PyObject *CheckedList(PyObject *field) {
    if (field && PyList_Check(field)) return field;
    RaiseUninitialised();
    return nullptr;
}

// Checks the queue, its dictionary and the index inside, so that callers can use fDict directly.
// The result is borrowed and stays valid while the queue holds it.
rd::CRecencyDict *QueueDict(PyObject *queue) {
    if (!PyObject_TypeCheck(queue, _CSingleScanQueue_Type)) {
        PyRt_RaiseExpected("_CSingleScanQueue", queue);
        return nullptr;
    }
    PyObject *d = reinterpret_cast<_CSingleScanQueue *>(queue)->fOrderedDict;
    if (d && PyObject_TypeCheck(d, rd::CRecencyDict_Type) &&
        PyDict_Check(reinterpret_cast<rd::CRecencyDict *>(d)->fDict))
        return reinterpret_cast<rd::CRecencyDict *>(d);
    RaiseUninitialised();
    return nullptr;
}

// Returns a new reference to the value. A null without an exception means the location isn't
// there, so callers have to check PyErr_Occurred. The hash must be that of loc.
PyObject *QueueGet(rd::CRecencyDict *d, PyObject *loc, Py_hash_t hash, int move_first) {
    if (!PyDict_Check(d->fDict)) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return nullptr;
    }
    PyObject *item = _PyDict_GetItem_KnownHash(d->fDict, loc, hash);
    if (!item) return nullptr;
    if (!PyObject_TypeCheck(item, rd::CRecencyDictItem_Type)) {
        // Only items belong in the index; the dictionary's own get reports it.
        rd::CRecencyDict_get_opt opt = {2, Py_None, move_first};
        return d->vtab->get(d, loc, &opt);
    }
    // The item is held because moving it to the front may run code that drops it from the
    // dictionary. An item that is already first is not moved.
    Py_INCREF(item);
    if (move_first && item != d->fFirst) {
        PyObject *r = d->vtab->MoveToFirst(d, reinterpret_cast<rd::CRecencyDictItem *>(item), 0);
        if (!r) {
            Py_DECREF(item);
            return nullptr;
        }
        Py_DECREF(r);
    }
    PyObject *val = Py_NewRef(reinterpret_cast<rd::CRecencyDictItem *>(item)->val);
    Py_DECREF(item);
    return val;
}

// Answers 1, 0 or -1, and hash must be the hash of key. Up to 64 entries are walked, which calls
// the key's __hash__ not once; larger sets use the normal lookup, where hashing again costs less
// than a long walk.
int SetContains(PyObject *set, PyObject *key, Py_hash_t hash) {
    Py_ssize_t n = PySet_GET_SIZE(set);
    if (n == 0) return 0;
    if (n > 64) return PySet_Contains(set, key);
    // A small set is walked by the stored hashes: no second hash of the key.
    Py_ssize_t pos = 0;
    PyObject *k;
    Py_hash_t h;
    while (_PySet_NextEntry(set, &pos, &k, &h)) {
        if (h != hash) continue;
        if (k == key) return 1;
        Py_INCREF(k);
        int eq = PyObject_RichCompareBool(k, key, Py_EQ);
        Py_DECREF(k);
        // A nonzero result is either a match or an error, and both end the walk.
        if (eq != 0) return eq;
        // The comparison may have changed the set; start over is not needed
        // for an answer, but the walk must not go on over a changed table.
        if (PySet_GET_SIZE(set) != n) return PySet_Contains(set, key);
    }
    return 0;
}

// Returns 1 if the location has an entry, 0 if not and -1 on error; the outputs are set only for
// 1. entry is then a new reference, while counts and pending are borrowed from it, so the caller
// releases entry last.
int PerLocationEntry(_CScanQueue *self, PyObject *loc, Py_hash_t hash, PyObject **entry,
                     PyObject **counts, PyObject **pending) {
    PyObject *info = CheckedDict(self->_fPerLocationInfo);
    if (!info) return -1;
    PyObject *found = _PyDict_GetItem_KnownHash(info, loc, hash);
    if (!found) return PyErr_Occurred() ? -1 : 0;
    // The pair and both dicts are checked once here, so callers can use the dict functions on them
    // without further tests.
    if (!PyTuple_CheckExact(found) || PyTuple_GET_SIZE(found) != 2 ||
        !PyDict_Check(PyTuple_GET_ITEM(found, 0)) || !PyDict_Check(PyTuple_GET_ITEM(found, 1))) {
        PyErr_Format(PyExc_TypeError, "per-location entry is no (counts, pending) pair: %.200s",
                     Py_TYPE(found)->tp_name);
        return -1;
    }
    *entry = Py_NewRef(found);
    *counts = PyTuple_GET_ITEM(found, 0);
    *pending = PyTuple_GET_ITEM(found, 1);
    return 1;
}

}  // namespace duvadera::scanscheduler
