// Interface of duvadera.scopetextcache: CScopeTextCache (the defining
// statement and body of any scope of one file's statement list, cached per
// completed scope name) and CChangeFinder (after an edit of that list, the
// new scope names of the statements and the scopes that changed).
//
// Both classes derive from tarvbase.disposable's CDisposable and are final:
// a call through the method table always reaches the class's own code. An
// importer lists `duvadera::scopetextcache::kBinding` in its PyRt_BindModules
// table, which checks the instance sizes and the tables slot by slot.
//
// Table slots return, unless a row says otherwise: object slots a new
// reference or null with an exception; int slots 0 (or a truth value, 0/1)
// and -1 with an exception; index slots the index, or -1 with an exception
// (their results are never negative otherwise).
#ifndef TARV_DUVADERA_SCOPETEXTCACHE_H
#define TARV_DUVADERA_SCOPETEXTCACHE_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::scopetextcache {

// ---------------------------------------------------------------------------
// CScopeTextCache

struct CScopeTextCache;

// GetBodyOfScope: the cached body (the list object itself).
// Clear: None. GetScopeDef/_FindScopeDef: the statement or None.
// _FindBodyOfScopeDef: a new list.
#define CSCOPETEXTCACHE_SLOTS(X)                                                  \
    X(GetBodyOfScope, PyObject *,                                                 \
      (CScopeTextCache * self, PyObject * scope_name, int include_comments))      \
    X(Clear, PyObject *, (CScopeTextCache * self, PyObject * scope_names))        \
    X(GetScopeDef, PyObject *, (CScopeTextCache * self, PyObject * scope_name))   \
    X(_FindScopeDef, PyObject *, (CScopeTextCache * self, PyObject * scope_name)) \
    X(_FindBodyOfScopeDef, PyObject *,                                            \
      (CScopeTextCache * self, PyObject * scope_def, int include_comments))
PYRT_METHOD_TABLE_EXTENDS(CScopeTextCache_Table, tarvbase::disposable::CDisposable_Table,
                          CSCOPETEXTCACHE_SLOTS)

struct CScopeTextCache {
    tarvbase::disposable::CDisposable base;
    PyObject *_fLogicalList;                 // list or None (the caller's own list)
    PyObject *_fScopeTextCache;              // dict or None: name -> body without comments
    PyObject *_fScopeBodyWithCommentsCache;  // dict or None: name -> body with comments
    PyObject *_fScopeDefCache;               // dict or None: name -> statement or None
};

// ---------------------------------------------------------------------------
// CChangeFinder

struct CChangeFinder;

// FindChanges: (contents, classes, functions). _ProcessRemovedLogicals: a
// new list of indexes. _SetLogicalScopeNames: 1 when a name changed, else 0.
// _UpdateLogicalScopeName: scope_name. _FindScopeNameContainingLogical: a str
// or None. _DbgAssertScopeNamesCorrect: 1.
#define CCHANGEFINDER_SLOTS(X)                                                                  \
    X(_Clear, int, (CChangeFinder * self))                                                      \
    X(_PrepareForFind, int, (CChangeFinder * self))                                             \
    X(FindChanges, PyObject *,                                                                  \
      (CChangeFinder * self, PyObject * added_list, PyObject * removed_list))                   \
    X(_FindChangesEntireListAdded, int, (CChangeFinder * self))                                 \
    X(_GetLeafScopeWithIndex, PyObject *,                                                       \
      (CChangeFinder * self, PyObject * logical, Py_ssize_t scope_index))                       \
    X(_ProcessRemovedLogicals, PyObject *, (CChangeFinder * self, PyObject * removed_list))     \
    X(_ProcessAddedLogicals, int,                                                               \
      (CChangeFinder * self, PyObject * added_list, PyObject * indicies_to_check))              \
    X(_ProcessNonDedentedComment, int,                                                          \
      (CChangeFinder * self, PyObject * logical, Py_ssize_t logical_i))                         \
    X(_ProcessDedentedComments, Py_ssize_t, (CChangeFinder * self, Py_ssize_t first_comment_i)) \
    X(_LogicalInScopeChanged, int,                                                              \
      (CChangeFinder * self, PyObject * logical, PyObject * scope_name,                         \
       PyObject * old_containing_scope, PyObject * old_leaf_scope))                             \
    X(_ScanForwardForChangedScopes, int, (CChangeFinder * self, Py_ssize_t first_i))            \
    X(_SetLogicalScopeNames, int,                                                               \
      (CChangeFinder * self, PyObject * logical, Py_ssize_t i, PyObject * scope_name_pair))     \
    X(_UpdateLogicalScopeName, PyObject *,                                                      \
      (CChangeFinder * self, PyObject * logical, Py_ssize_t i, PyObject * scope_name))          \
    X(_UpdateContainingScope, int,                                                              \
      (CChangeFinder * self, PyObject * logical, Py_ssize_t i, PyObject * scope_name))          \
    X(_UpdateScopesSeen, int, (CChangeFinder * self, Py_ssize_t end_i))                         \
    X(_PropagateScopeIndexChangeForward, int,                                                   \
      (CChangeFinder * self, PyObject * old_scope_name, PyObject * new_scope_name,              \
       Py_ssize_t start_i, Py_ssize_t end_i))                                                   \
    X(_FindScopeIndexForLogical, Py_ssize_t,                                                    \
      (CChangeFinder * self, PyObject * logical, Py_ssize_t i))                                 \
    X(_UpdateScopesSeenWithStartScopeLogical, Py_ssize_t,                                       \
      (CChangeFinder * self, PyObject * logical, PyObject * containing_scope,                   \
       int no_index_in_existing_name))                                                          \
    X(_FindScopeNameContainingLogical, PyObject *, (CChangeFinder * self, Py_ssize_t i))        \
    X(_DbgAssertScopeNamesCorrect, int, (CChangeFinder * self))
PYRT_METHOD_TABLE_EXTENDS(CChangeFinder_Table, tarvbase::disposable::CDisposable_Table,
                          CCHANGEFINDER_SLOTS)

struct CChangeFinder {
    tarvbase::disposable::CDisposable base;
    PyObject *_fLogicalList;                 // list or None
    PyObject *_fCurrentClassChanges;         // set or None (None between calls)
    PyObject *_fCurrentFunctionChanges;      // set or None
    PyObject *_fCurrentContentsChanges;      // set while FindChanges runs, else None
    PyObject *_fScopesSeen;                  // dict str -> int, or None
    Py_ssize_t _fEndIndexForScopesSeen;      // 0 between calls
    Py_ssize_t _fNextChangeIndex;            // -1 between calls
    Py_ssize_t _fLastProcessedIndex;         // -1 between calls
    Py_ssize_t _fLastAddedScopeIndentLevel;  // -1 between calls
    void *_fTouched;  // private to the module: the places an edit changed, while FindChanges runs
};

// ---------------------------------------------------------------------------
// Binding

inline PyTypeObject *CScopeTextCache_Type = nullptr;
inline const CScopeTextCache_Table *CScopeTextCache_vtab = nullptr;
inline PyTypeObject *CChangeFinder_Type = nullptr;
inline const CChangeFinder_Table *CChangeFinder_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CScopeTextCache", CScopeTextCache, CScopeTextCache_Table,
                      &CScopeTextCache_Type, &CScopeTextCache_vtab),
    PYRT_CLASS_IMPORT("CChangeFinder", CChangeFinder, CChangeFinder_Table, &CChangeFinder_Type,
                      &CChangeFinder_vtab),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.scopetextcache", nullptr, kClasses, nullptr};

}  // namespace duvadera::scopetextcache

#endif  // TARV_DUVADERA_SCOPETEXTCACHE_H
