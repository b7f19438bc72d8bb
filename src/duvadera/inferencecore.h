// duvadera.inferencecore: the inference core interface CInferenceCore and its
// implementation, the simple-condition evaluator, class details and the typing
// support.
//
// Importers list duvadera::inferencecore::kBinding: it binds the ten published
// classes with their method tables and the entry ParseTextToNode. Native calls
// of CInferenceCore's eleven operations reach a Python subclass's override;
// trailing defaulted parameters travel in an option struct whose `n` counts the
// ones given (a caller passes a leading part; null gives none).
#ifndef TARV_DUVADERA_INFERENCECORE_H
#define TARV_DUVADERA_INFERENCECORE_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::inferencecore {

namespace td = tarvbase::disposable;

struct CSimpleConditionEvaluator;
#define CSIMPLECONDITIONEVALUATOR_SLOTS(X)                                        \
    X(_destroy_impl, PyObject *, (CSimpleConditionEvaluator * self))              \
    X(EvaluateSimpleCondition, int,                                               \
      (CSimpleConditionEvaluator * self, PyObject * loc, PyObject * scope_name,   \
       PyObject * condition, PyObject * ctx))                                     \
    X(_EvaluateSimpleConditionImpl, int,                                          \
      (CSimpleConditionEvaluator * self, PyObject * loc, PyObject * scope_name,   \
       PyObject * condition, PyObject * ctx))                                     \
    X(_EvalHasattr, PyObject *,                                                   \
      (CSimpleConditionEvaluator * self, PyObject * hasattr_toks, PyObject * loc, \
       PyObject * scope_name, PyObject * ctx))
PYRT_METHOD_TABLE_EXTENDS(CSimpleConditionEvaluator_Table, td::CDisposable_Table,
                          CSIMPLECONDITIONEVALUATOR_SLOTS)
struct CSimpleConditionEvaluator {
    td::CDisposable base;
    PyObject *_fEngine;
    PyObject *_fEvaluationCache;
};

struct CClassDetails;
#define CCLASSDETAILS_SLOTS(X) \
    X(SpecializeSingle, PyObject *, (CClassDetails * self, PyObject * single))
PYRT_METHOD_TABLE(CClassDetails_Table, CCLASSDETAILS_SLOTS)
struct CClassDetails {
    PyObject_HEAD const CClassDetails_Table *vtab;
    int fIsGenericClass;
    int fIsGenericSubClass;
    PyObject *fDefinedScopeName;
    PyObject *fNoSubscriptsDefinedScopeName;
    PyObject *fSubscripts;
    PyObject *fPrimarySingle;
    PyObject *fAllSingles;
    PyObject *fOrderedTypeVars;
    PyObject *fPyiOrderedTypeVars;
    PyObject *fRawTree;
    PyObject *fResolvedBaseList;
    PyObject *fImmediateBaseList;
    PyObject *fAllBaseDetailsList;
    int fFinalized;
    int fAllBasesResolved;
};

struct CTypingGenericSupport;
struct CTypingGenericSupport_IsSpecialForm_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *arg1;
};
struct CTypingGenericSupport_GetSingleForSpecialFormName_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *loc;
};
#define CTYPINGGENERICSUPPORT_SLOTS(X)                                                          \
    X(IsSpecialForm, int,                                                                       \
      (CTypingGenericSupport * self, PyObject * arg0,                                           \
       const CTypingGenericSupport_IsSpecialForm_opt *opt))                                     \
    X(GetSingleForSpecialFormName, PyObject *,                                                  \
      (CTypingGenericSupport * self, PyObject * name,                                           \
       const CTypingGenericSupport_GetSingleForSpecialFormName_opt *opt))                       \
    X(GetClassDetailsByName, PyObject *,                                                        \
      (CTypingGenericSupport * self, PyObject * loc, PyObject * cls_name, PyObject * ctx))      \
    X(GetClassDetails, PyObject *,                                                              \
      (CTypingGenericSupport * self, PyObject * single_or_resolved, PyObject * ctx))            \
    X(_PrefixSingleExprForNewScope, PyObject *,                                                 \
      (CTypingGenericSupport * self, PyObject * expr, PyObject * new_default_loc,               \
       PyObject * new_default_scope, PyObject * ctx))                                           \
    X(IsAny, int, (CTypingGenericSupport * self, PyObject * term, PyObject * ctx))              \
    X(IsSpecializedTupleInstanceSingle, int, (CTypingGenericSupport * self, PyObject * single)) \
    X(IsSingleResolvedAny, int,                                                                 \
      (CTypingGenericSupport * self, PyObject * single_r, int can_resolve, PyObject *ctx))      \
    X(GetSpecialFormName, PyObject *,                                                           \
      (CTypingGenericSupport * self, PyObject * single_r, int can_resolve, PyObject *ctx))      \
    X(IsSingleAnyStr, int,                                                                      \
      (CTypingGenericSupport * self, PyObject * single_r, int can_resolve, PyObject *ctx))      \
    X(IsAnything, int, (CTypingGenericSupport * self, PyObject * term, PyObject * ctx))
PYRT_METHOD_TABLE_EXTENDS(CTypingGenericSupport_Table, td::CDisposable_Table,
                          CTYPINGGENERICSUPPORT_SLOTS)
struct CTypingGenericSupport {
    td::CDisposable base;
    PyObject *_fLocCache;
};

struct CInferenceCore;
struct CInferenceCore_NewContext_opt {
    int n;  // how many of the optional arguments below are given
    double end_time;
    int dont_scan;
    PyObject *terms_looked_for;
};
struct CInferenceCore_Resolve_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
struct CInferenceCore_GetScopeRecord_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
    int primary_only;
};
struct CInferenceCore_GetLocForNameInImportNamespace_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
struct CInferenceCore__SingleResolvedInfo_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *condition;
    int pop_leading;
};
struct CInferenceCore_ReduceResolved_opt {
    int n;  // how many of the optional arguments below are given
    int keep_any;
    int keep_hints;
    PyObject *ctx;
};
struct CInferenceCore_LookupName_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
    int non_none_only;
    int check_for_dummy_variable;
    int pyi_file_only;
};
struct CInferenceCore_SingleIterFromLookupResults_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *kind_filter;
    PyObject *ctx;
    int defined_only;
};
#define CINFERENCECORE_SLOTS(X)                                                             \
    X(NewContext, PyObject *,                                                               \
      (CInferenceCore * self, int skip_dispatch, const CInferenceCore_NewContext_opt *opt)) \
    X(Resolve, PyObject *,                                                                  \
      (CInferenceCore * self, PyObject * fully_scoped, int skip_dispatch,                   \
       const CInferenceCore_Resolve_opt *opt))                                              \
    X(GetScopeRecord, PyObject *,                                                           \
      (CInferenceCore * self, PyObject * loc, PyObject * scope_name, int skip_dispatch,     \
       const CInferenceCore_GetScopeRecord_opt *opt))                                       \
    X(GetLocForNameInImportNamespace, PyObject *,                                           \
      (CInferenceCore * self, PyObject * mod_name, PyObject * from_loc, int skip_dispatch,  \
       const CInferenceCore_GetLocForNameInImportNamespace_opt *opt))                       \
    X(_GetInstanceScopeList, PyObject *,                                                    \
      (CInferenceCore * self, PyObject * leaf_loc, PyObject * leaf_scope_name,              \
       PyObject * fallback_leaf_loc, PyObject * ctx, int skip_dispatch))                    \
    X(_SingleResolvedInfo, PyObject *,                                                      \
      (CInferenceCore * self, PyObject * ibytes, PyObject * loc, PyObject * scope_name,     \
       int skip_dispatch, const CInferenceCore__SingleResolvedInfo_opt *opt))               \
    X(_PopPrefixesFromWithinTypeHint, PyObject *,                                           \
      (CInferenceCore * self, PyObject * single, PyObject * ctx, int skip_dispatch))        \
    X(ReduceResolved, PyObject *,                                                           \
      (CInferenceCore * self, PyObject * resolved, int skip_dispatch,                       \
       const CInferenceCore_ReduceResolved_opt *opt))                                       \
    X(_TypeHintForResolved, PyObject *,                                                     \
      (CInferenceCore * self, PyObject * resolved, PyObject * loc, PyObject * scope,        \
       PyObject * ctx, int skip_dispatch))                                                  \
    X(LookupName, PyObject *,                                                               \
      (CInferenceCore * self, PyObject * fully_scoped, int skip_dispatch,                   \
       const CInferenceCore_LookupName_opt *opt))                                           \
    X(SingleIterFromLookupResults, PyObject *,                                              \
      (CInferenceCore * self, PyObject * lookup_results, int skip_dispatch,                 \
       const CInferenceCore_SingleIterFromLookupResults_opt *opt))
PYRT_METHOD_TABLE_EXTENDS(CInferenceCore_Table, td::CDisposable_Table, CINFERENCECORE_SLOTS)
struct CInferenceCore {
    td::CDisposable base;
    PyObject *_fLocCache;
    PyObject *_fSimpleConditionEvaluator;
    PyObject *_fTypingGenericSupport;
    PyObject *fValueFinder;
    PyObject *fLog;
};

struct _CIsDefinedSupport;
PYRT_METHOD_TABLE(_CIsDefinedSupport_Table, PYRT_NO_SLOTS)
struct _CIsDefinedSupport {
    PyObject_HEAD const _CIsDefinedSupport_Table *vtab;
};

struct CClassDetailsImpl;
PYRT_METHOD_TABLE_EXTENDS(CClassDetailsImpl_Table, CClassDetails_Table, PYRT_NO_SLOTS)
struct CClassDetailsImpl {
    CClassDetails base;
    PyObject *_fTypeVarSubstitutionDict;
    PyObject *_fPyiTypeVarSubstitutionDict;
    PyObject *_fTypingSupportImpl;
    PyObject *_fLocCache;
};

struct _CTypingGenericSupportImpl;
PYRT_METHOD_TABLE_EXTENDS(_CTypingGenericSupportImpl_Table, CTypingGenericSupport_Table,
                          PYRT_NO_SLOTS)
struct _CTypingGenericSupportImpl {
    CTypingGenericSupport base;
    PyObject *_fEngine;
    PyObject *_fAnalysisFactory;
    PyObject *_fInfoCache;
    PyObject *_fClassDetailsCache;
    PyObject *_fBuiltinNames;
    PyObject *_fSpecialFormNames;
};

struct _CCallableMatchData;
struct _CCallableMatchData {
    PyObject_HEAD
};

struct _CCallableSupport;
PYRT_METHOD_TABLE_EXTENDS(_CCallableSupport_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct _CCallableSupport {
    td::CDisposable base;
};

struct CInferenceCoreImpl;
PYRT_METHOD_TABLE_EXTENDS(CInferenceCoreImpl_Table, CInferenceCore_Table, PYRT_NO_SLOTS)
struct CInferenceCoreImpl {
    CInferenceCore base;
};

PYRT_ENTRY(ParseTextToNode, PyObject *, (PyObject * text))

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CSimpleConditionEvaluator_Type = nullptr;
inline const CSimpleConditionEvaluator_Table *CSimpleConditionEvaluator_vtab = nullptr;
inline PyTypeObject *CClassDetails_Type = nullptr;
inline const CClassDetails_Table *CClassDetails_vtab = nullptr;
inline PyTypeObject *CTypingGenericSupport_Type = nullptr;
inline const CTypingGenericSupport_Table *CTypingGenericSupport_vtab = nullptr;
inline PyTypeObject *CInferenceCore_Type = nullptr;
inline const CInferenceCore_Table *CInferenceCore_vtab = nullptr;
inline PyTypeObject *_CIsDefinedSupport_Type = nullptr;
inline const _CIsDefinedSupport_Table *_CIsDefinedSupport_vtab = nullptr;
inline PyTypeObject *CClassDetailsImpl_Type = nullptr;
inline const CClassDetailsImpl_Table *CClassDetailsImpl_vtab = nullptr;
inline PyTypeObject *_CTypingGenericSupportImpl_Type = nullptr;
inline const _CTypingGenericSupportImpl_Table *_CTypingGenericSupportImpl_vtab = nullptr;
inline PyTypeObject *_CCallableMatchData_Type = nullptr;
inline PyTypeObject *_CCallableSupport_Type = nullptr;
inline const _CCallableSupport_Table *_CCallableSupport_vtab = nullptr;
inline PyTypeObject *CInferenceCoreImpl_Type = nullptr;
inline const CInferenceCoreImpl_Table *CInferenceCoreImpl_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CSimpleConditionEvaluator", CSimpleConditionEvaluator,
                      CSimpleConditionEvaluator_Table, &CSimpleConditionEvaluator_Type,
                      &CSimpleConditionEvaluator_vtab),
    PYRT_CLASS_IMPORT("CClassDetails", CClassDetails, CClassDetails_Table, &CClassDetails_Type,
                      &CClassDetails_vtab),
    PYRT_CLASS_IMPORT("CTypingGenericSupport", CTypingGenericSupport, CTypingGenericSupport_Table,
                      &CTypingGenericSupport_Type, &CTypingGenericSupport_vtab),
    PYRT_CLASS_IMPORT("CInferenceCore", CInferenceCore, CInferenceCore_Table, &CInferenceCore_Type,
                      &CInferenceCore_vtab),
    PYRT_CLASS_IMPORT("_CIsDefinedSupport", _CIsDefinedSupport, _CIsDefinedSupport_Table,
                      &_CIsDefinedSupport_Type, &_CIsDefinedSupport_vtab),
    PYRT_CLASS_IMPORT("CClassDetailsImpl", CClassDetailsImpl, CClassDetailsImpl_Table,
                      &CClassDetailsImpl_Type, &CClassDetailsImpl_vtab),
    PYRT_CLASS_IMPORT("_CTypingGenericSupportImpl", _CTypingGenericSupportImpl,
                      _CTypingGenericSupportImpl_Table, &_CTypingGenericSupportImpl_Type,
                      &_CTypingGenericSupportImpl_vtab),
    PYRT_CLASS_IMPORT("_CCallableSupport", _CCallableSupport, _CCallableSupport_Table,
                      &_CCallableSupport_Type, &_CCallableSupport_vtab),
    PYRT_CLASS_IMPORT("CInferenceCoreImpl", CInferenceCoreImpl, CInferenceCoreImpl_Table,
                      &CInferenceCoreImpl_Type, &CInferenceCoreImpl_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {PYRT_IMPORT(duvadera::inferencecore, ParseTextToNode),
                                      PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.inferencecore", kEntries, kClasses, nullptr};

}  // namespace duvadera::inferencecore

#endif  // TARV_DUVADERA_INFERENCECORE_H
