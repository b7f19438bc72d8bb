// duvadera.recencydict: a dictionary that keeps its entries in order of use.
//
// Interface for the modules that bind these classes at import: the instance
// layouts (read directly by importers), the typed method tables and the
// binding row an importer lists in its PyRt_BindModules table:
//
//     static const PyRtModuleImport kBindings[] = {duvadera::recencydict::kBinding,
//                                                  PYRT_BINDING_END};
#ifndef DUVADERA_RECENCYDICT_H
#define DUVADERA_RECENCYDICT_H

#include "pyrt/pyrt.h"

namespace duvadera::recencydict {

// One entry and node of the doubly linked list. `next` and `prev` hold either
// None or a _CRecencyDictItem; removal relinks only the neighbours, so a
// removed item keeps the links it had last.
struct CRecencyDictItem {
    PyObject_HEAD PyObject *key;
    PyObject *val;
    PyObject *next;  // toward the last end
    PyObject *prev;  // toward the first end
};

// Items have no typed methods; the class carries this empty table.
PYRT_METHOD_TABLE(CRecencyDictItem_Table, PYRT_NO_SLOTS)

struct CRecencyDict;

// Optional arguments of `get`: how many are given, then their values.
struct CRecencyDict_get_opt {
    int n;
    PyObject *default_;
    int move_to_first;
};

// Optional arguments of `Set`.
struct CRecencyDict_Set_opt {
    int n;
    PyObject *first;
};

// `length` fails with -1 and a pending exception.
#define CRECENCYDICT_SLOTS(X)                                                                   \
    X(get, PyObject *, (CRecencyDict * self, PyObject * key, const CRecencyDict_get_opt *opt))  \
    X(Set, PyObject *,                                                                          \
      (CRecencyDict * self, PyObject * key, PyObject * value, const CRecencyDict_Set_opt *opt)) \
    X(pop, PyObject *, (CRecencyDict * self, PyObject * key, PyObject * default_))              \
    X(Unlink, PyObject *, (CRecencyDict * self, CRecencyDictItem * item))                       \
    X(MoveToFirst, PyObject *, (CRecencyDict * self, CRecencyDictItem * item, int is_new))      \
    X(MoveToLast, PyObject *, (CRecencyDict * self, CRecencyDictItem * item, int is_new))       \
    X(PopLastItem, PyObject *, (CRecencyDict * self))                                           \
    X(length, Py_ssize_t, (CRecencyDict * self))                                                \
    X(DbgValidate, int, (CRecencyDict * self))
PYRT_METHOD_TABLE(CRecencyDict_Table, CRECENCYDICT_SLOTS)

struct CRecencyDict {
    PyObject_HEAD const CRecencyDict_Table *vtab;
    PyObject *fDict;   // key -> item; None until __init__ runs
    PyObject *fFirst;  // most recently used item or None
    PyObject *fLast;   // least recently used item or None
};

struct CRecencyDictIter;

// One step: a new reference, or null with StopIteration (or another error) set.
#define CRECENCYDICTITER_SLOTS(X) X(nextimpl, PyObject *, (CRecencyDictIter * self))
PYRT_METHOD_TABLE(CRecencyDictIter_Table, CRECENCYDICTITER_SLOTS)

enum : int { kKeyIterKind = 1, kValueIterKind = 2, kItemIterKind = 3 };

struct CRecencyDictIter {
    PyObject_HEAD const CRecencyDictIter_Table *vtab;
    PyObject *fODict;
    PyObject *fNext;  // item yielded by the next step, or None
    int fKind;
    int fReverse;
};

// Bound by the row below (borrowed: the module keeps them alive).
inline PyTypeObject *CRecencyDictItem_Type = nullptr;
inline PyTypeObject *CRecencyDict_Type = nullptr;
inline PyTypeObject *CRecencyDictIter_Type = nullptr;
inline const CRecencyDict_Table *CRecencyDict_vtab = nullptr;
inline const CRecencyDictIter_Table *CRecencyDictIter_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CRecencyDict", CRecencyDict, CRecencyDict_Table, &CRecencyDict_Type,
                      &CRecencyDict_vtab),
    PYRT_CLASS_IMPORT("_CRecencyDictItem", CRecencyDictItem, CRecencyDictItem_Table,
                      &CRecencyDictItem_Type, nullptr),
    PYRT_CLASS_IMPORT("_CRecencyDictIter", CRecencyDictIter, CRecencyDictIter_Table,
                      &CRecencyDictIter_Type, &CRecencyDictIter_vtab),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.recencydict", nullptr, kClasses, nullptr};

}  // namespace duvadera::recencydict

#endif
