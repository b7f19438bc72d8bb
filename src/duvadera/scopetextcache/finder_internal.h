// duvadera.scopetextcache: what the change finder's sources share.
#ifndef DUVADERA_SCOPETEXTCACHE_FINDER_INTERNAL_H
#define DUVADERA_SCOPETEXTCACHE_FINDER_INTERNAL_H

#include "duvadera/scopetextcache/internal.h"

namespace duvadera::scopetextcache::impl {

using Finder = CChangeFinder;

inline Finder *AsFinder(PyObject *o) {
    return reinterpret_cast<Finder *>(o);
}
inline const CChangeFinder_Table *Table(Finder *self) {
    return reinterpret_cast<const CChangeFinder_Table *>(self->base.vtab);
}

// The current list, held (its field may be reset by Python code a statement
// runs); its item i, bounds-checked; its length (TypeError for None).
inline PyObject *HeldList(Finder *self) {
    return Py_NewRef(self->_fLogicalList);
}
inline PyObject *ItemAt(Finder *self, Py_ssize_t i) {
    PyRtRef list(HeldList(self));
    return ListItem(list.get(), i);
}
inline Py_ssize_t Len(Finder *self) {
    PyRtRef list(HeldList(self));
    return ListLen(list.get());
}
// set.add(item) on a change-set field (AttributeError when it is None).
int AddTo(PyObject *set_field, PyObject *item);
// The class or function change set for a definition's fType, or null (no
// error) when it is neither; -1 on error.
int ChangeSetFor(Finder *self, PyObject *logical, PyObject **set);
// Debug check: statement i of the list is `logical` (only with assertions).
int CheckItemIs(Finder *self, Py_ssize_t i, PyObject *logical);

// _SetLogicalScopeNames with the pair unpacked; `starts` is the statement's
// IsScopeStartLogical when the caller knows it, else -2.
int SetLogicalScopeNames(Finder *self, PyObject *logical, Py_ssize_t i, PyObject *scope,
                         PyObject *local, int starts);

// _UpdateLogicalScopeName without its forward scan: returns 1 when the
// statement's local name changed (so the statements of its scope need the
// scan), 0 when not, -1 on error.
int UpdateLogicalScopeNameNoScan(Finder *self, PyObject *logical, Py_ssize_t i,
                                 PyObject *scope_name);

// Comments and blank lines. The incremental path names them by rules of
// its own (a comment is dedented when below the statement before it), which
// differ from the whole-list pass; so once the code statements have their
// final names, every run of comments and blank lines beside a place the edit
// changed is named again as the whole-list pass names it. While FindChanges
// runs its incremental path, `_fTouched` holds the places: statements whose
// names were set and the places of added and removed statements.
struct TouchedPlaces;
// Notes place i (a no-op outside FindChanges); -1 with MemoryError.
int Touched(Finder *self, Py_ssize_t i);
// Runs `body` with places being noted, then names the runs beside them.
int WithCommentRunsRenamed(Finder *self, int (*body)(Finder *, void *), void *arg);

// The slots of the scope-name and scopes-seen operations.
int Finder_LogicalInScopeChanged(Finder *self, PyObject *logical, PyObject *scope_name,
                                 PyObject *old_containing_scope, PyObject *old_leaf_scope);
int Finder_ScanForwardForChangedScopes(Finder *self, Py_ssize_t first_i);
int Finder_SetLogicalScopeNames(Finder *self, PyObject *logical, Py_ssize_t i, PyObject *pair);
PyObject *Finder_UpdateLogicalScopeName(Finder *self, PyObject *logical, Py_ssize_t i,
                                        PyObject *scope_name);
int Finder_UpdateContainingScope(Finder *self, PyObject *logical, Py_ssize_t i,
                                 PyObject *scope_name);
int Finder_UpdateScopesSeen(Finder *self, Py_ssize_t end_i);
int Finder_PropagateScopeIndexChangeForward(Finder *self, PyObject *old_scope_name,
                                            PyObject *new_scope_name, Py_ssize_t start_i,
                                            Py_ssize_t end_i);
Py_ssize_t Finder_FindScopeIndexForLogical(Finder *self, PyObject *logical, Py_ssize_t i);
Py_ssize_t Finder_UpdateScopesSeenWithStartScopeLogical(Finder *self, PyObject *logical,
                                                        PyObject *containing_scope,
                                                        int no_index_in_existing_name);
PyObject *Finder_FindScopeNameContainingLogical(Finder *self, Py_ssize_t i);
int Finder_DbgAssertScopeNamesCorrect(Finder *self);

}  // namespace duvadera::scopetextcache::impl

#endif  // DUVADERA_SCOPETEXTCACHE_FINDER_INTERNAL_H
