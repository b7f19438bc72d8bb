// duvadera.completionsmaker: the completion builder CCompletionsMaker, the
// single-scope name finder and the module's own definedness support.
//
// Importers list duvadera::completionsmaker::kBinding. CCompletionsMaker and
// _CIsDefinedSupport are final; CSingleScopeNameFinder may be subclassed and
// native calls through its table reach an override.
#ifndef TARV_DUVADERA_COMPLETIONSMAKER_H
#define TARV_DUVADERA_COMPLETIONSMAKER_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::completionsmaker {

namespace td = tarvbase::disposable;

struct CCompletionsMaker;
PYRT_METHOD_TABLE_EXTENDS(CCompletionsMaker_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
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

struct _CIsDefinedSupport;
PYRT_METHOD_TABLE(_CIsDefinedSupport_Table, PYRT_NO_SLOTS)
struct _CIsDefinedSupport {
    PyObject_HEAD const _CIsDefinedSupport_Table *vtab;
};

struct CSingleScopeNameFinder;
PYRT_METHOD_TABLE_EXTENDS(CSingleScopeNameFinder_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct CSingleScopeNameFinder {
    td::CDisposable base;
};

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
inline const PyRtImport kEntries[] = {PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.completionsmaker", kEntries, kClasses, nullptr};

}  // namespace duvadera::completionsmaker

#endif  // TARV_DUVADERA_COMPLETIONSMAKER_H
