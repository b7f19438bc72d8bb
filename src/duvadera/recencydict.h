// duvadera.recencydict: a dictionary that keeps its entries in order of use.
//
// Interface for the modules that bind these classes at import: the instance
// layouts (read directly by importers) and the typed method tables.
#ifndef DUVADERA_RECENCYDICT_H
#define DUVADERA_RECENCYDICT_H

#include <Python.h>

namespace duvadera::recencydict {

// One entry and node of the doubly linked list. `next` and `prev` hold either
// None or a _CRecencyDictItem; removal relinks only the neighbours, so a
// removed item keeps the links it had last.
struct CRecencyDictItem {
  PyObject_HEAD
  PyObject *key;
  PyObject *val;
  PyObject *next;  // toward the last end
  PyObject *prev;  // toward the first end
};

// Items have no typed methods; the class carries this empty table.
struct CRecencyDictItem_vtab {};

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

struct CRecencyDict_vtab {
  PyObject *(*get)(CRecencyDict *self, PyObject *key, const CRecencyDict_get_opt *opt);
  PyObject *(*Set)(CRecencyDict *self, PyObject *key, PyObject *value,
                   const CRecencyDict_Set_opt *opt);
  PyObject *(*pop)(CRecencyDict *self, PyObject *key, PyObject *default_);
  PyObject *(*Unlink)(CRecencyDict *self, CRecencyDictItem *item);
  PyObject *(*MoveToFirst)(CRecencyDict *self, CRecencyDictItem *item, int is_new);
  PyObject *(*MoveToLast)(CRecencyDict *self, CRecencyDictItem *item, int is_new);
  PyObject *(*PopLastItem)(CRecencyDict *self);
  Py_ssize_t (*length)(CRecencyDict *self);  // failure: -1 and a pending exception
  int (*DbgValidate)(CRecencyDict *self);
};

struct CRecencyDict {
  PyObject_HEAD
  const CRecencyDict_vtab *vtab;
  PyObject *fDict;   // key -> item; None until __init__ runs
  PyObject *fFirst;  // most recently used item or None
  PyObject *fLast;   // least recently used item or None
};

struct CRecencyDictIter;

struct CRecencyDictIter_vtab {
  // One step: a new reference, or null with StopIteration (or another error) set.
  PyObject *(*nextimpl)(CRecencyDictIter *self);
};

enum : int { kKeyIterKind = 1, kValueIterKind = 2, kItemIterKind = 3 };

struct CRecencyDictIter {
  PyObject_HEAD
  const CRecencyDictIter_vtab *vtab;
  PyObject *fODict;
  PyObject *fNext;  // item yielded by the next step, or None
  int fKind;
  int fReverse;
};

}  // namespace duvadera::recencydict

#endif
