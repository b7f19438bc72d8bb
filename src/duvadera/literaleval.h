// duvadera.literaleval: literal typing (CLiteralSupport) and the finder of
// constant values of names (CValueFinder, its implementation and the factory
// ValueFinder).
//
// Importers list duvadera::literaleval::kBinding. CValueFinder may be
// subclassed in Python and native calls of its two operations reach an
// override; CLiteralSupport and CValueFinderImpl are final.
#ifndef TARV_DUVADERA_LITERALEVAL_H
#define TARV_DUVADERA_LITERALEVAL_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::literaleval {

namespace td = tarvbase::disposable;

struct CLiteralSupport;
PYRT_METHOD_TABLE_EXTENDS(CLiteralSupport_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct CLiteralSupport {
    td::CDisposable base;
    PyObject *_fEngine;
    PyObject *_fLocCache;
};

struct CValueFinder;
struct CValueFinder_FindValues_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
struct CValueFinder_FindValuesFromNode_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
#define CVALUEFINDER_SLOTS(X)                                                                     \
    X(FindValues, PyObject *,                                                                     \
      (CValueFinder * self, PyObject * term, int skip_dispatch,                                   \
       const CValueFinder_FindValues_opt *opt))                                                   \
    X(FindValuesFromNode, PyObject *,                                                             \
      (CValueFinder * self, PyObject * node, PyObject * loc, PyObject * scope, int skip_dispatch, \
       const CValueFinder_FindValuesFromNode_opt *opt))
PYRT_METHOD_TABLE_EXTENDS(CValueFinder_Table, td::CDisposable_Table, CVALUEFINDER_SLOTS)
struct CValueFinder {
    td::CDisposable base;
    PyObject *_fToText;
};

struct CValueFinderImpl;
PYRT_METHOD_TABLE_EXTENDS(CValueFinderImpl_Table, CValueFinder_Table, PYRT_NO_SLOTS)
struct CValueFinderImpl {
    CValueFinder base;
    PyObject *_fEngine;
    Py_ssize_t kMaxValueCount;
    PyObject *_kNoValue;
};

PYRT_ENTRY(ValueFinder, PyObject *, (PyObject * engine))

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CLiteralSupport_Type = nullptr;
inline const CLiteralSupport_Table *CLiteralSupport_vtab = nullptr;
inline PyTypeObject *CValueFinder_Type = nullptr;
inline const CValueFinder_Table *CValueFinder_vtab = nullptr;
inline PyTypeObject *CValueFinderImpl_Type = nullptr;
inline const CValueFinderImpl_Table *CValueFinderImpl_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CLiteralSupport", CLiteralSupport, CLiteralSupport_Table,
                      &CLiteralSupport_Type, &CLiteralSupport_vtab),
    PYRT_CLASS_IMPORT("CValueFinder", CValueFinder, CValueFinder_Table, &CValueFinder_Type,
                      &CValueFinder_vtab),
    PYRT_CLASS_IMPORT("CValueFinderImpl", CValueFinderImpl, CValueFinderImpl_Table,
                      &CValueFinderImpl_Type, &CValueFinderImpl_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {PYRT_IMPORT(duvadera::literaleval, ValueFinder),
                                      PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.literaleval", kEntries, kClasses, nullptr};

}  // namespace duvadera::literaleval

#endif  // TARV_DUVADERA_LITERALEVAL_H
