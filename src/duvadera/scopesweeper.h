// duvadera.scopesweeper: the scanner base classes and scan states, per-file
// scan data, the scope-body finder and cache, and the primary and secondary
// scanners.
//
// Importers list duvadera::scopesweeper::kBinding: it binds the published classes
// with their method tables and the five scan states (shared by reference).
// CScanner, _CScannerBase, _CScopeBodyFinder, _CPerFileInfo, CScopeTextCache,
// CWholeFilePrimaryScanner and CWholeFileSecondaryScanner may be subclassed in
// Python; their overridable slots take `skip_dispatch` (0 lets an override win).
#ifndef TARV_DUVADERA_SCOPESWEEPER_H
#define TARV_DUVADERA_SCOPESWEEPER_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::scopesweeper {

namespace td = tarvbase::disposable;

struct CScanner;
#define CSCANNER_SLOTS(X) X(Scan, PyObject *, (CScanner * self, double end_time, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CScanner_Table, td::CDisposable_Table, CSCANNER_SLOTS)
struct CScanner {
    td::CDisposable base;
};

struct _CScopeStackItem;
#define CSCOPESTACKITEM_SLOTS(X) X(Clear, PyObject *, (_CScopeStackItem * self))
PYRT_METHOD_TABLE(_CScopeStackItem_Table, CSCOPESTACKITEM_SLOTS)
struct _CScopeStackItem {
    PyObject_HEAD const _CScopeStackItem_Table *vtab;
    PyObject *scope_name;
    PyObject *scope_def;
    PyObject *decorator_logicals;
    PyObject *body;
    PyObject *scanner;
    PyObject *child_method_list;
    int32_t is_async_def;
    int32_t not_parsed_count;
    PyObject *containing_class_def;
    int32_t scope_index;
};

// scopesweeper.CScopeTextCache: the scanners' scope-body cache (own slots not laid out yet).
struct CSweeperTextCache;
PYRT_METHOD_TABLE_EXTENDS(CSweeperTextCache_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct CSweeperTextCache {
    td::CDisposable base;
};

struct _CPerFileInfo;
PYRT_METHOD_TABLE_EXTENDS(_CPerFileInfo_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct _CPerFileInfo {
    td::CDisposable base;
    PyObject *fLocation;
    PyObject *fInfoCache;
    PyObject *fAstAnalyzer;
    PyObject *fPGenAnalyzer;
    PyObject *fPrimaryScanName;
    PyObject *fScopeTextCache;
    PyObject *_fAnalysis;
    int _fAttemptedToGetAnalysis;
    int _fConnectedToActiveLinenoSignal;
    int32_t _fActiveEditLineno;
    PyObject *fMatchedDiskMTime;
    PyObject *fIncompleteScopeSet;
    int fPyiFile;
};

struct _CScannerBase;
#define CSCANNERBASE_SLOTS(X) \
    X(_SetScanState, PyObject *, (_CScannerBase * self, PyObject * state, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(_CScannerBase_Table, CScanner_Table, CSCANNERBASE_SLOTS)
struct _CScannerBase {
    CScanner base;
    PyObject *fScanState;
    int _fScanCalled;
    PyObject *_fLog;
    PyObject *fLocation;
    PyObject *fScopeName;
    PyObject *fScanName;
};

struct CSingleScopePrimaryScanner;
PYRT_METHOD_TABLE_EXTENDS(CSingleScopePrimaryScanner_Table, _CScannerBase_Table, PYRT_NO_SLOTS)
struct CSingleScopePrimaryScanner {
    _CScannerBase base;
};

struct _CScopeBodyFinder;
PYRT_METHOD_TABLE_EXTENDS(_CScopeBodyFinder_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct _CScopeBodyFinder {
    td::CDisposable base;
    PyObject *fCompletedScopeList;
    PyObject *_fLogicalList;
    int32_t _fScanPos;
    PyObject *_fScopeStack;
    int32_t _fIgnoreSubScopes;
    int32_t _fIgnoredIndent;
    PyObject *_fPendingCommentLogicals;
};

struct CWholeFilePrimaryScanner;
PYRT_METHOD_TABLE_EXTENDS(CWholeFilePrimaryScanner_Table, _CScannerBase_Table, PYRT_NO_SLOTS)
struct CWholeFilePrimaryScanner {
    _CScannerBase base;
};

struct _CSharedObjectsForSecondaryScanners;
struct _CSharedObjectsForSecondaryScanners {
    PyObject_HEAD
};

struct CSingleScopeSecondaryScanner;
PYRT_METHOD_TABLE_EXTENDS(CSingleScopeSecondaryScanner_Table, _CScannerBase_Table, PYRT_NO_SLOTS)
struct CSingleScopeSecondaryScanner {
    _CScannerBase base;
};

struct CWholeFileSecondaryScanner;
PYRT_METHOD_TABLE_EXTENDS(CWholeFileSecondaryScanner_Table, _CScannerBase_Table, PYRT_NO_SLOTS)
struct CWholeFileSecondaryScanner {
    _CScannerBase base;
};

PYRT_VARIABLE(kReadyToScan, PyObject *)
PYRT_VARIABLE(kWaitingForData, PyObject *)
PYRT_VARIABLE(kFinishedScanning, PyObject *)
PYRT_VARIABLE(kTimedOut, PyObject *)
PYRT_VARIABLE(kScanAbandoned, PyObject *)

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CScanner_Type = nullptr;
inline const CScanner_Table *CScanner_vtab = nullptr;
inline PyTypeObject *_CScopeStackItem_Type = nullptr;
inline const _CScopeStackItem_Table *_CScopeStackItem_vtab = nullptr;
inline PyTypeObject *CSweeperTextCache_Type = nullptr;
inline const CSweeperTextCache_Table *CSweeperTextCache_vtab = nullptr;
inline PyTypeObject *_CPerFileInfo_Type = nullptr;
inline const _CPerFileInfo_Table *_CPerFileInfo_vtab = nullptr;
inline PyTypeObject *_CScannerBase_Type = nullptr;
inline const _CScannerBase_Table *_CScannerBase_vtab = nullptr;
inline PyTypeObject *CSingleScopePrimaryScanner_Type = nullptr;
inline const CSingleScopePrimaryScanner_Table *CSingleScopePrimaryScanner_vtab = nullptr;
inline PyTypeObject *_CScopeBodyFinder_Type = nullptr;
inline const _CScopeBodyFinder_Table *_CScopeBodyFinder_vtab = nullptr;
inline PyTypeObject *CWholeFilePrimaryScanner_Type = nullptr;
inline const CWholeFilePrimaryScanner_Table *CWholeFilePrimaryScanner_vtab = nullptr;
inline PyTypeObject *_CSharedObjectsForSecondaryScanners_Type = nullptr;
inline PyTypeObject *CSingleScopeSecondaryScanner_Type = nullptr;
inline const CSingleScopeSecondaryScanner_Table *CSingleScopeSecondaryScanner_vtab = nullptr;
inline PyTypeObject *CWholeFileSecondaryScanner_Type = nullptr;
inline const CWholeFileSecondaryScanner_Table *CWholeFileSecondaryScanner_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CScanner", CScanner, CScanner_Table, &CScanner_Type, &CScanner_vtab),
    PYRT_CLASS_IMPORT("_CScopeStackItem", _CScopeStackItem, _CScopeStackItem_Table,
                      &_CScopeStackItem_Type, &_CScopeStackItem_vtab),
    PYRT_CLASS_IMPORT("CScopeTextCache", CSweeperTextCache, CSweeperTextCache_Table,
                      &CSweeperTextCache_Type, &CSweeperTextCache_vtab),
    PYRT_CLASS_IMPORT("_CPerFileInfo", _CPerFileInfo, _CPerFileInfo_Table, &_CPerFileInfo_Type,
                      &_CPerFileInfo_vtab),
    PYRT_CLASS_IMPORT("_CScannerBase", _CScannerBase, _CScannerBase_Table, &_CScannerBase_Type,
                      &_CScannerBase_vtab),
    PYRT_CLASS_IMPORT("CSingleScopePrimaryScanner", CSingleScopePrimaryScanner,
                      CSingleScopePrimaryScanner_Table, &CSingleScopePrimaryScanner_Type,
                      &CSingleScopePrimaryScanner_vtab),
    PYRT_CLASS_IMPORT("_CScopeBodyFinder", _CScopeBodyFinder, _CScopeBodyFinder_Table,
                      &_CScopeBodyFinder_Type, &_CScopeBodyFinder_vtab),
    PYRT_CLASS_IMPORT("CWholeFilePrimaryScanner", CWholeFilePrimaryScanner,
                      CWholeFilePrimaryScanner_Table, &CWholeFilePrimaryScanner_Type,
                      &CWholeFilePrimaryScanner_vtab),
    PYRT_CLASS_IMPORT("CSingleScopeSecondaryScanner", CSingleScopeSecondaryScanner,
                      CSingleScopeSecondaryScanner_Table, &CSingleScopeSecondaryScanner_Type,
                      &CSingleScopeSecondaryScanner_vtab),
    PYRT_CLASS_IMPORT("CWholeFileSecondaryScanner", CWholeFileSecondaryScanner,
                      CWholeFileSecondaryScanner_Table, &CWholeFileSecondaryScanner_Type,
                      &CWholeFileSecondaryScanner_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {PYRT_IMPORT(duvadera::scopesweeper, kReadyToScan),
                                      PYRT_IMPORT(duvadera::scopesweeper, kWaitingForData),
                                      PYRT_IMPORT(duvadera::scopesweeper, kFinishedScanning),
                                      PYRT_IMPORT(duvadera::scopesweeper, kTimedOut),
                                      PYRT_IMPORT(duvadera::scopesweeper, kScanAbandoned),
                                      PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.scopesweeper", kEntries, kClasses, nullptr};

}  // namespace duvadera::scopesweeper

#endif  // TARV_DUVADERA_SCOPESWEEPER_H
