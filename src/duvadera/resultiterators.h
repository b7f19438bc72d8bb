// duvadera.resultiterators: the pooled iterators over compound info bytes,
// resolved-symbol records and scope records, and their five factories.
//
// Importers list duvadera::resultiterators::kBinding: it binds the three final
// classes with their method tables, the factories and kExhaustedIterValue, the
// end-of-iteration object, which is compared by identity through the pointer
// at each use.
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_RESULTITERATORS_H
#define TARV_DUVADERA_RESULTITERATORS_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::resultiterators {

namespace td = tarvbase::disposable;

struct CInfoBytesIter;
#define RESULTITERATORS_CINFOBYTESITER_SLOTS(X)                                                \
    X(Done, PyObject *, (CInfoBytesIter * self))                                               \
    X(_Init, PyObject *,                                                                       \
      (CInfoBytesIter * self, PyObject * compound_ibytes, PyObject * default_loc,              \
       PyObject * default_scope, PyObject * engine, PyObject * ctx, PyObject * prefix_filter)) \
    X(GetNext, PyObject *, (CInfoBytesIter * self))                                            \
    X(GetCurrentLocation, PyObject *, (CInfoBytesIter * self))                                 \
    X(GetCurrentScope, PyObject *, (CInfoBytesIter * self))                                    \
    X(GetCurrentInfoBytes, PyObject *, (CInfoBytesIter * self))                                \
    X(GetCurrentKind, int, (CInfoBytesIter * self))                                            \
    X(AdvanceToNext, int, (CInfoBytesIter * self))                                             \
    X(_ProcessSingleInfoBytesStart, PyObject *, (CInfoBytesIter * self))                       \
    X(_GetLocFromBytes, PyObject *, (CInfoBytesIter * self, Py_ssize_t start, Py_ssize_t end)) \
    X(_FindStringLiteralEnd, Py_ssize_t, (CInfoBytesIter * self, Py_ssize_t pos))
PYRT_METHOD_TABLE(CInfoBytesIter_Table, RESULTITERATORS_CINFOBYTESITER_SLOTS)
struct CInfoBytesIter {
    PyObject_HEAD const CInfoBytesIter_Table *vtab;
    PyObject *_fCompoundInfoBytes;
    PyObject *_fDefaultLoc;
    PyObject *_fDefaultScope;
    PyObject *_fEngine;
    PyObject *_fCtx;
    PyObject *_fPrefixFilter;
    Py_ssize_t _fNextPosition;
    PyObject *_fCurrentTriple;
};

struct CSingleResolvedIter;
#define RESULTITERATORS_CSINGLERESOLVEDITER_SLOTS(X)                                             \
    X(Done, PyObject *, (CSingleResolvedIter * self))                                            \
    X(_Clear, PyObject *, (CSingleResolvedIter * self))                                          \
    X(_Init, PyObject *,                                                                         \
      (CSingleResolvedIter * self, PyObject * compound_ibytes, PyObject * default_loc,           \
       PyObject * default_scope, PyObject * engine, PyObject * ctx, PyObject * prefix_filter))   \
    X(_InitWithNameLookupResults, PyObject *,                                                    \
      (CSingleResolvedIter * self, PyObject * lookup_results, PyObject * engine, PyObject * ctx, \
       PyObject * prefix_filter))                                                                \
    X(_PopNextLookupResultAndGetNext, PyObject *, (CSingleResolvedIter * self))                  \
    X(GetNext, PyObject *, (CSingleResolvedIter * self))                                         \
    X(_InitSpecializedClsInfo, PyObject *,                                                       \
      (CSingleResolvedIter * self, PyObject * default_loc, PyObject * default_scope,             \
       PyObject * engine, PyObject * ctx))
PYRT_METHOD_TABLE(CSingleResolvedIter_Table, RESULTITERATORS_CSINGLERESOLVEDITER_SLOTS)
struct CSingleResolvedIter {
    PyObject_HEAD const CSingleResolvedIter_Table *vtab;
    PyObject *_fInfoBytesIter;
    PyObject *_fSpecializedClsDetails;
    PyObject *_fPendingSingleList;
    PyObject *_fRemainingLookupResults;
    PyObject *_fEngine;
    PyObject *_fCtx;
    PyObject *_fPrefixFilter;
};

struct CScopeRecordIter;
// `_IsDefScope` answers 1 or 0, and fails with -2 (not -1) with an exception set.
#define RESULTITERATORS_CSCOPERECORDITER_SLOTS(X)                                               \
    X(Done, PyObject *, (CScopeRecordIter * self))                                              \
    X(_Init, PyObject *,                                                                        \
      (CScopeRecordIter * self, PyObject * loc, PyObject * scope, PyObject * engine,            \
       PyObject * ctx, int include_builtins, int attrib_resolution, int leaf_only,              \
       int skip_import_star, PyObject *fallback_leaf_loc))                                      \
    X(_InitNonBlank, PyObject *, (CScopeRecordIter * self))                                     \
    X(_AddInstanceScopesToExtraList, PyObject *,                                                \
      (CScopeRecordIter * self, PyObject * loc, PyObject * leaf_scope,                          \
       PyObject * fallback_leaf_loc))                                                           \
    X(_InitForClassAttribResolution, PyObject *,                                                \
      (CScopeRecordIter * self, PyObject * maybe_leaf_info))                                    \
    X(GetNext, PyObject *, (CScopeRecordIter * self))                                           \
    X(_IsDefScope, int, (CScopeRecordIter * self, PyObject * info))                             \
    X(_GetNextScope, PyObject *, (CScopeRecordIter * self, PyObject * scope))                   \
    X(_AddNonInstanceScopeBasesToExtraList, PyObject *, (CScopeRecordIter * self, int is_def))  \
    X(_FetchScope, PyObject *,                                                                  \
      (CScopeRecordIter * self, PyObject * loc, PyObject * scope, int add_extra))               \
    X(_FetchNonGlobalNoIndexScope, PyObject *,                                                  \
      (CScopeRecordIter * self, PyObject * loc, PyObject * scope, int add_extra))               \
    X(_AddToPendingList, PyObject *, (CScopeRecordIter * self, PyObject * info, int add_extra)) \
    X(_AddExtraToPendingList, PyObject *, (CScopeRecordIter * self, PyObject * info))           \
    X(_FetchBuiltins, PyObject *, (CScopeRecordIter * self))                                    \
    X(_AddImportStarInfoToExtraList, PyObject *, (CScopeRecordIter * self, PyObject * info))    \
    X(_GetScopeRecordForImportStar, PyObject *,                                                 \
      (CScopeRecordIter * self, PyObject * imp_loc, PyObject * info))                           \
    X(_AddImplicitPackageInfoToExtraList, PyObject *,                                           \
      (CScopeRecordIter * self, PyObject * init_loc, PyObject * init_info))
PYRT_METHOD_TABLE(CScopeRecordIter_Table, RESULTITERATORS_CSCOPERECORDITER_SLOTS)
struct CScopeRecordIter {
    PyObject_HEAD const CScopeRecordIter_Table *vtab;
    PyObject *_fEngine;
    PyObject *_fCtx;
    PyObject *fLeafLoc;
    PyObject *fLeafScope;
    int fLeafIsInstance;
    int fLeafIsClass;
    int fLeafIsDefLine;
    PyObject *fFallbackLeafLoc;
    int _fIncludeBuiltins;
    PyObject *_fNextScope;
    PyObject *_fInfoForNextScope;
    PyObject *_fPendingNextInfoList;
    int _fAttribResolution;
    PyObject *_fRemainingClassScopeList;
    int _fLeafOnly;
    int _fSkipImportStar;
    int _fLexicalDefSeen;
    PyObject *_fPairsSeen;
    PyObject *fCurrScopeRecord;
    int fCurrIncludeNames;
    int fCurrIncludeTypeParams;
};

// Optional trailing arguments of the factories: how many are given, then
// their values (those not given take None or false).
struct OptPrefixFilter {
    int n;
    PyObject *prefix_filter;
};
struct OptScopeRecordIter {
    int n;
    int leaf_only;
    int skip_import_star;
    PyObject *fallback_leaf_loc;
};

PYRT_ENTRY(InfoBytesIter, PyObject *,
           (PyObject * compound_ibytes, PyObject *default_loc, PyObject *default_scope,
            PyObject *engine, PyObject *ctx, const OptPrefixFilter *opt))
PYRT_ENTRY(ClearedSingleResolvedIter, PyObject *, (void))
PYRT_ENTRY(SingleResolvedIter, PyObject *,
           (PyObject * compound_ibytes, PyObject *default_loc, PyObject *default_scope,
            PyObject *engine, PyObject *ctx, const OptPrefixFilter *opt))
PYRT_ENTRY(SingleResolvedIterForLookupResults, PyObject *,
           (PyObject * lookup_results, PyObject *engine, PyObject *ctx, const OptPrefixFilter *opt))
PYRT_ENTRY(ScopeRecordIter, PyObject *,
           (PyObject * loc, PyObject *scope, PyObject *engine, PyObject *ctx, int include_builtins,
            int attrib_resolution, const OptScopeRecordIter *opt))
// Whether any entry of compound info bytes carries a condition among its
// leading prefixes: 2 when such an entry declares the name, 1 when each is
// a plain or from import (a stub's private name), 0 when none carries one,
// -1 with an error.
PYRT_ENTRY(HasConditionalEntry, int, (PyObject * compound_ibytes))
PYRT_VARIABLE(kExhaustedIterValue, PyObject *)

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CInfoBytesIter_Type = nullptr;
inline const CInfoBytesIter_Table *CInfoBytesIter_vtab = nullptr;
inline PyTypeObject *CSingleResolvedIter_Type = nullptr;
inline const CSingleResolvedIter_Table *CSingleResolvedIter_vtab = nullptr;
inline PyTypeObject *CScopeRecordIter_Type = nullptr;
inline const CScopeRecordIter_Table *CScopeRecordIter_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CInfoBytesIter", CInfoBytesIter, CInfoBytesIter_Table, &CInfoBytesIter_Type,
                      &CInfoBytesIter_vtab),
    PYRT_CLASS_IMPORT("CSingleResolvedIter", CSingleResolvedIter, CSingleResolvedIter_Table,
                      &CSingleResolvedIter_Type, &CSingleResolvedIter_vtab),
    PYRT_CLASS_IMPORT("CScopeRecordIter", CScopeRecordIter, CScopeRecordIter_Table,
                      &CScopeRecordIter_Type, &CScopeRecordIter_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {
    PYRT_IMPORT(duvadera::resultiterators, InfoBytesIter),
    PYRT_IMPORT(duvadera::resultiterators, ClearedSingleResolvedIter),
    PYRT_IMPORT(duvadera::resultiterators, SingleResolvedIter),
    PYRT_IMPORT(duvadera::resultiterators, SingleResolvedIterForLookupResults),
    PYRT_IMPORT(duvadera::resultiterators, ScopeRecordIter),
    PYRT_IMPORT(duvadera::resultiterators, HasConditionalEntry),
    PYRT_IMPORT(duvadera::resultiterators, kExhaustedIterValue),
    PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.resultiterators", kEntries, kClasses, nullptr};

}  // namespace duvadera::resultiterators

#endif  // TARV_DUVADERA_RESULTITERATORS_H
