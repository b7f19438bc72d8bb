// Shared internals of duvadera.recencydict (not an interface of the module).
//
// Every link is a counted reference. Code that can run user code (hashing,
// comparison, __bool__, a finaliser of a released key or value) never holds a
// borrowed pointer across it, so a dictionary mutated from such code stays
// memory-safe even if its order becomes odd.
#ifndef DUVADERA_RECENCYDICT_INTERNAL_H
#define DUVADERA_RECENCYDICT_INTERNAL_H

#include "duvadera/recencydict.h"

namespace duvadera::recencydict {

// The classes (item.cpp, dict.cpp, iter.cpp), each readied by its own file.
extern PyTypeObject ItemType;
extern PyTypeObject DictType;
extern PyTypeObject IterType;
int ReadyItemClass(PyObject *m);
int ReadyDictClass(PyObject *m);
int ReadyIterClass(PyObject *m);

inline PyObject *AsObj(void *o) {
    return reinterpret_cast<PyObject *>(o);
}
inline bool IsItem(PyObject *o) {
    return Py_IS_TYPE(o, &ItemType);
}
inline CRecencyDictItem *AsItem(PyObject *o) {
    return reinterpret_cast<CRecencyDictItem *>(o);
}
inline CRecencyDict *AsDict(PyObject *o) {
    return reinterpret_cast<CRecencyDict *>(o);
}
inline CRecencyDictIter *AsIter(PyObject *o) {
    return reinterpret_cast<CRecencyDictIter *>(o);
}

// Stores a new reference to `value` in `*slot` and releases the old value.
inline void SetRef(PyObject **slot, PyObject *value) {
    PyObject *old = *slot;
    Py_INCREF(value);
    *slot = value;
    Py_DECREF(old);
}

// TypeError "Cannot convert <type> to duvadera.recencydict._CRecencyDictItem".
inline int RaiseCannotConvert(PyObject *o) {
    return PyRt_RaiseCannotConvert(o, &ItemType);
}

// A 32-bit count or kind: any integer, or an object with an integer
// conversion (truncating); out of range is "value too large to convert to int".
inline int AsCInt(PyObject *o, int *out) {
    if (PyRt_IntAsInt(o, out) == 0) return 0;
    if (PyErr_ExceptionMatches(PyExc_OverflowError))
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return -1;
}

// item.cpp ------------------------------------------------------------------

// A new tracked item holding `key` and `val` and no links.
CRecencyDictItem *NewItem(PyObject *key, PyObject *val);

// Whether releasing `n` fields frees one of the objects they hold: only then
// can a release nest one C frame per object of a long chain.
bool ReleaseFreesAField(PyObject *const *fields, int n);

// list.cpp: the index and the linked list behind the methods and the table.
// The operations fail on a dictionary without an index (TypeError).

PyObject *GetImpl(CRecencyDict *self, PyObject *key, PyObject *deflt, int move_to_first);
PyObject *SetImpl(CRecencyDict *self, PyObject *key, PyObject *value, PyObject *first);
PyObject *PopImpl(CRecencyDict *self, PyObject *key, PyObject *deflt);
int DelItemImpl(CRecencyDict *self, PyObject *key);
int ContainsImpl(CRecencyDict *self, PyObject *key);
PyObject *PopLastItemImpl(CRecencyDict *self);
Py_ssize_t LengthImpl(CRecencyDict *self);
PyObject *TrimImpl(CRecencyDict *self, int count);
PyObject *DifferenceUpdateImpl(CRecencyDict *self, PyObject *key_seq);
// A new, empty index and no ends; the former chain keeps its forward links.
int InitImpl(CRecencyDict *self);
PyObject *ClearImpl(CRecencyDict *self);
int DbgValidateImpl(CRecencyDict *self);
// The private moves of the method table: the index is not touched by
// UnlinkItem; MoveItem enters a new item into it.
PyObject *UnlinkItem(CRecencyDict *self, CRecencyDictItem *item);
PyObject *MoveItem(CRecencyDict *self, CRecencyDictItem *item, int is_new, bool to_first);

// iter.cpp ------------------------------------------------------------------

// An iterator over `dict` as the iteration methods make it.
PyObject *NewIter(PyObject *dict, bool reverse, int kind);

}  // namespace duvadera::recencydict

#endif
