// duvadera.canonicalize: the resolved-set reducer interface CResolvedReducer,
// its implementation and the factory ResolvedReducer.
//
// Importers list duvadera::canonicalize::kBinding. A Python subclass of
// CResolvedReducer serves native callers of ReduceResolved. The factory takes
// keep_hints before keep_any (the core's ReduceResolved takes them the other
// way round).
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_CANONICALIZE_H
#define TARV_DUVADERA_CANONICALIZE_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::canonicalize {

namespace td = tarvbase::disposable;

struct CResolvedReducer;
struct CResolvedReducer_ReduceResolved_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
#define CANONICALIZE_CRESOLVEDREDUCER_SLOTS(X)                          \
    X(ReduceResolved, PyObject *,                                       \
      (CResolvedReducer * self, PyObject * resolved, int skip_dispatch, \
       const CResolvedReducer_ReduceResolved_opt *opt))
PYRT_METHOD_TABLE(CResolvedReducer_Table, CANONICALIZE_CRESOLVEDREDUCER_SLOTS)
struct CResolvedReducer {
    PyObject_HEAD const CResolvedReducer_Table *vtab;
};

struct CResolvedReducerImpl;
struct CResolvedReducerImpl__Init_opt {
    int n;  // how many of the optional arguments below are given
    int keep_hints;
    int keep_any;
};
struct CResolvedReducerImpl__ReduceSpecialFormSingle_opt {
    int n;  // how many of the optional arguments below are given
    int ignore_type_var;
};
#define CANONICALIZE_CRESOLVEDREDUCERIMPL_SLOTS(X)                                                 \
    X(_Init, PyObject *,                                                                           \
      (CResolvedReducerImpl * self, PyObject * engine, const CResolvedReducerImpl__Init_opt *opt)) \
    X(Clear, PyObject *, (CResolvedReducerImpl * self))                                            \
    X(_IsAlwaysCanonicalKind, int, (CResolvedReducerImpl * self, int kind))                        \
    X(_IsTypeHintKind, int, (CResolvedReducerImpl * self, int kind))                               \
    X(_AddToReducedSet, PyObject *,                                                                \
      (CResolvedReducerImpl * self, PyObject * resolved, PyObject * ctx))                          \
    X(_AddSingleToReducedSet, PyObject *,                                                          \
      (CResolvedReducerImpl * self, PyObject * single, PyObject * ctx))                            \
    X(_ReduceGenerics, PyObject *, (CResolvedReducerImpl * self, PyObject * ctx))                  \
    X(_ReduceSpecializedList, PyObject *,                                                          \
      (CResolvedReducerImpl * self, PyObject * loc, PyObject * no_subscripts,                      \
       PyObject * specialized_list, PyObject * ctx))                                               \
    X(_AllSubscriptsSubset, int,                                                                   \
      (CResolvedReducerImpl * self, PyObject * union_choices_list,                                 \
       PyObject * other_union_choices_list))                                                       \
    X(_GetUnionChoices, PyObject *,                                                                \
      (CResolvedReducerImpl * self, PyObject * loc, PyObject * no_subscripts, PyObject * hint,     \
       PyObject * ctx))                                                                            \
    X(_GetClassNameOfClassOrInstance, PyObject *,                                                  \
      (CResolvedReducerImpl * self, PyObject * single))                                            \
    X(_ReduceSpecialFormSingle, PyObject *,                                                        \
      (CResolvedReducerImpl * self, PyObject * single, PyObject * ctx,                             \
       const CResolvedReducerImpl__ReduceSpecialFormSingle_opt *opt))                              \
    X(_ReduceTypeHintSingleResolved, PyObject *,                                                   \
      (CResolvedReducerImpl * self, PyObject * single, PyObject * ctx))                            \
    X(_ReduceGenericSubscripts, PyObject *,                                                        \
      (CResolvedReducerImpl * self, PyObject * subscripts_text, int is_hint, PyObject *loc,        \
       PyObject *scope, PyObject *ctx))                                                            \
    X(_ConvertSingleResolvedFromHint, PyObject *, (CResolvedReducerImpl * self, PyObject * single))
PYRT_METHOD_TABLE_EXTENDS(CResolvedReducerImpl_Table, CResolvedReducer_Table,
                          CANONICALIZE_CRESOLVEDREDUCERIMPL_SLOTS)
struct CResolvedReducerImpl {
    CResolvedReducer base;
    PyObject *_fEngine;
    PyObject *_fTypingSupportImpl;
    PyObject *_fLocCache;
    int _fKeepHints;
    int _fKeepAny;
    PyObject *_fReducedSet;
    PyObject *_fGenericDict;
    PyObject *_fPrimitivesForAddedHints;
    PyObject *_fSubscriptReducer;
};

PYRT_ENTRY(ResolvedReducer, PyObject *, (PyObject * engine, int keep_hints, int keep_any))

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CResolvedReducer_Type = nullptr;
inline const CResolvedReducer_Table *CResolvedReducer_vtab = nullptr;
inline PyTypeObject *CResolvedReducerImpl_Type = nullptr;
inline const CResolvedReducerImpl_Table *CResolvedReducerImpl_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CResolvedReducer", CResolvedReducer, CResolvedReducer_Table,
                      &CResolvedReducer_Type, &CResolvedReducer_vtab),
    PYRT_CLASS_IMPORT("CResolvedReducerImpl", CResolvedReducerImpl, CResolvedReducerImpl_Table,
                      &CResolvedReducerImpl_Type, &CResolvedReducerImpl_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {PYRT_IMPORT(duvadera::canonicalize, ResolvedReducer),
                                      PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.canonicalize", kEntries, kClasses, nullptr};

}  // namespace duvadera::canonicalize

#endif  // TARV_DUVADERA_CANONICALIZE_H
