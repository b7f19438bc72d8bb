// duvadera.completionsmaker: the completion builder CCompletionsMaker, the
// single-scope name finder and the module's own definedness support.
//
// Importers list duvadera::completionsmaker::kBinding. CCompletionsMaker and
// _CIsDefinedSupport are final; CSingleScopeNameFinder may be subclassed and
// native calls through its table reach an override.
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_COMPLETIONSMAKER_H
#define TARV_DUVADERA_COMPLETIONSMAKER_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"
#include "duvadera/inferencecore.h"

namespace duvadera::completionsmaker {

namespace td = tarvbase::disposable;

struct CCompletionsMaker;
#define COMPLETIONSMAKER_CCOMPLETIONSMAKER_SLOTS(X)                                                \
    X(Build, PyObject *, (CCompletionsMaker * self, PyObject * resolved, PyObject * ctx))          \
    X(_FindInvocationKeywordArgs, PyObject *,                                                      \
      (CCompletionsMaker * self, PyObject * reduced, PyObject * ctx))                              \
    X(_AddAllNamesFromResolved, PyObject *,                                                        \
      (CCompletionsMaker * self, PyObject * resolved, Py_ssize_t depth, PyObject * ctx))           \
    X(GetCompletionsDict, PyObject *, (CCompletionsMaker * self))                                  \
    X(_AddToCompletionNames, PyObject *,                                                           \
      (CCompletionsMaker * self, PyObject * info_iter, PyObject * ctx))                            \
    X(_AddNamesFromInfoBytesDict, PyObject *,                                                      \
      (CCompletionsMaker * self, PyObject * info_iter, PyObject * info, int inst_names,            \
       int include_private, PyObject *imported, PyObject *ctx))                                    \
    X(_MaybeAddSingleName, PyObject *,                                                             \
      (CCompletionsMaker * self, PyObject * info_iter, PyObject * info, PyObject * name,           \
       PyObject * compound_ibytes, int inst_names, PyObject *scope, int imported,                  \
       int from_base_cls, PyObject *ctx))                                                          \
    X(_AddFullyScopedToDicts, PyObject *,                                                          \
      (CCompletionsMaker * self, PyObject * fully_scoped, PyObject * domains, PyObject * resolved, \
       PyObject * incomplete_reason))                                                              \
    X(_AddToDomainsFromSingleNameResolved, PyObject *,                                             \
      (CCompletionsMaker * self, PyObject * domains, PyObject * resolved))
PYRT_METHOD_TABLE_EXTENDS(CCompletionsMaker_Table, td::CDisposable_Table,
                          COMPLETIONSMAKER_CCOMPLETIONSMAKER_SLOTS)
struct CCompletionsMaker {
    td::CDisposable base;
    PyObject *_fEngine;
    PyObject *_fVisibleFrom;
    int _fForAttrib;
    int _fLeafOnly;
    int _fInvocationKeywordArgsOnly;
    int _fIncludeBuiltins;
    int _fIncludeUsed;
    int _fIncludePosOnlyArgs;
    PyObject *_fOnlyTheseNames;
    PyObject *_fFullyScopedDict;
    PyObject *_fResolvedDict;
    PyObject *_fCompletionsDict;
    PyObject *_fIncompleteDict;
    int _fRewriteScopesIfInstanceScope;
    PyObject *_fIsDefinedSupport;
};

// The module's own definedness support: the inference core's layout and table, a distinct class.
struct _CIsDefinedSupport;
#define COMPLETIONSMAKER_CISDEFINEDSUPPORT_SLOTS(X)                                                \
    X(_GetInfoFilterIndex, int32_t,                                                                \
      (_CIsDefinedSupport * self, const inferencecore::IsDefinedOptions *options, int completion)) \
    X(_GetInfoFilter, PyObject *,                                                                  \
      (_CIsDefinedSupport * self, const inferencecore::IsDefinedOptions *options,                  \
       PyObject *completion))                                                                      \
    X(_BuildInfoFilter, PyObject *,                                                                \
      (_CIsDefinedSupport * self, const inferencecore::IsDefinedOptions *options,                  \
       PyObject *completion))                                                                      \
    X(_IsDefinedInBytes, PyObject *,                                                               \
      (_CIsDefinedSupport * self, PyObject * fully_scoped, PyObject * compound_ibytes,             \
       PyObject * info, const inferencecore::IsDefinedOptions *options, PyObject *ctx))            \
    X(_IsDefinedFromCompleteLoopData, PyObject *,                                                  \
      (_CIsDefinedSupport * self, PyObject * name, PyObject * key, PyObject * first_other_loc,     \
       const inferencecore::IsDefinedLoopData *loop_data))                                         \
    X(_IsDefinedProcessCurrentMatch, PyObject *,                                                   \
      (_CIsDefinedSupport * self, PyObject * info_iter, PyObject * own_loc,                        \
       inferencecore::IsDefinedLoopData * loop_data))
PYRT_METHOD_TABLE(_CIsDefinedSupport_Table, COMPLETIONSMAKER_CISDEFINEDSUPPORT_SLOTS)
struct _CIsDefinedSupport {
    PyObject_HEAD const _CIsDefinedSupport_Table *vtab;
    PyObject *_fEngine;
    PyObject *_fLocCache;
    PyObject *_fInfoFilterList;
};

struct CSingleScopeNameFinder;
#define COMPLETIONSMAKER_CSINGLESCOPENAMEFINDER_SLOTS(X)                                 \
    X(Find, PyObject *,                                                                  \
      (CSingleScopeNameFinder * self, PyObject * info, int inst_names, PyObject *ctx,    \
       int skip_dispatch))                                                               \
    X(_MaybeAddSingleName, PyObject *,                                                   \
      (CSingleScopeNameFinder * self, PyObject * info, PyObject * name,                  \
       PyObject * compound_ibytes, PyObject * scope, PyObject * ctx, int skip_dispatch)) \
    X(_IsFromFutureImportName, int,                                                      \
      (CSingleScopeNameFinder * self, PyObject * ibytes, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CSingleScopeNameFinder_Table, td::CDisposable_Table,
                          COMPLETIONSMAKER_CSINGLESCOPENAMEFINDER_SLOTS)
struct CSingleScopeNameFinder {
    td::CDisposable base;
    PyObject *_fEngine;
    PyObject *fNamesUsed;
    PyObject *fDefinedNames;
    PyObject *fFromFutureNames;
    PyObject *_fNamesForKind;
    int _fIncludeDotted;
    int _fIncludeSubscripted;
    int _fIncludePrivate;
    PyObject *_fNamesToSkip;
    PyObject *_fIsDefinedSupport;
};

// The scope-record iterator over the scopes whose names the record
// `single_r` offers, as the completion builder `builder` makes it (a new
// reference; None when there is none): a CCompletionsMaker's own, any other
// builder's through its Python method _GetScopeIter. Null with an exception
// set.
PYRT_ENTRY(GetScopeIter, PyObject *, (PyObject * builder, PyObject *single_r, PyObject *ctx))

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CCompletionsMaker_Type = nullptr;
inline const CCompletionsMaker_Table *CCompletionsMaker_vtab = nullptr;
inline PyTypeObject *_CIsDefinedSupport_Type = nullptr;
inline const _CIsDefinedSupport_Table *_CIsDefinedSupport_vtab = nullptr;
inline PyTypeObject *CSingleScopeNameFinder_Type = nullptr;
inline const CSingleScopeNameFinder_Table *CSingleScopeNameFinder_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CCompletionsMaker", CCompletionsMaker, CCompletionsMaker_Table,
                      &CCompletionsMaker_Type, &CCompletionsMaker_vtab),
    PYRT_CLASS_IMPORT("_CIsDefinedSupport", _CIsDefinedSupport, _CIsDefinedSupport_Table,
                      &_CIsDefinedSupport_Type, &_CIsDefinedSupport_vtab),
    PYRT_CLASS_IMPORT("CSingleScopeNameFinder", CSingleScopeNameFinder,
                      CSingleScopeNameFinder_Table, &CSingleScopeNameFinder_Type,
                      &CSingleScopeNameFinder_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {PYRT_IMPORT(duvadera::completionsmaker, GetScopeIter),
                                      PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.completionsmaker", kEntries, kClasses, nullptr};

}  // namespace duvadera::completionsmaker

#endif  // TARV_DUVADERA_COMPLETIONSMAKER_H
