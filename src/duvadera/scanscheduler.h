// duvadera.scanscheduler: the scan queue and the idle scan scheduler.
//
// No module binds these classes; the row kBinding exists for tests.
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_SCANSCHEDULER_H
#define TARV_DUVADERA_SCANSCHEDULER_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::scanscheduler {

namespace td = tarvbase::disposable;

struct _CSingleScanQueue;
PYRT_METHOD_TABLE_EXTENDS(_CSingleScanQueue_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct _CSingleScanQueue {
    td::CDisposable base;
    PyObject *fScanName;
    Py_ssize_t fPriority;
    Py_ssize_t fOrder;
    PyObject *fOrderedDict;
};

// Own slots are laid out when the queue operations are built.
struct _CScanQueue;
PYRT_METHOD_TABLE_EXTENDS(_CScanQueue_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct _CScanQueue {
    td::CDisposable base;
    int fAnyAsyncInspectLocation;
    PyObject *_fScansToOrder;
    PyObject *_fOrderedQueues;
    PyObject *_fPerLocationInfo;
    PyObject *_fPerScanNameCounts;
    PyObject *_fCompletedCount;
    PyObject *_fPendingLocationsAdded;
    PyObject *_fPendingLocationsRemoved;
    PyObject *_fSignalEmitIdle;
    PyObject *_fLocationDataCache;
    PyObject *_fWaitingForInspectByLoc;
    PyObject *_fScanItemsWaitingForData;
    PyObject *_fActiveDocLoc;
    PyObject *_fVisibleDocLocs;
    PyObject *_fGuiMgr;
    PyObject *_fWholeFilesToCheck;
};

// Own slots are laid out when the scheduler operations are built.
struct CScanScheduler;
PYRT_METHOD_TABLE_EXTENDS(CScanScheduler_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct CScanScheduler {
    td::CDisposable base;
    PyObject *fAnaMgr;
    PyObject *_fInfoCache;
    PyObject *_fInferenceCore;
    PyObject *fPrefMgr;
    PyObject *fCacheMgr;
    PyObject *fSingletons;
    PyObject *_fScanQueue;
    PyObject *__fActiveLoc;
    PyObject *__fActivePrimaryWholeFileScanners;
    PyObject *__fActivePrimarySingleScopeSweepers;
    PyObject *__fActiveSecondaryWholeFileScanners;
    PyObject *__fActiveSecondarySingleScopeSweepers;
    PyObject *_fIncompleteScansByLoc;
    PyObject *_fCompletedScanCount;
    PyObject *_fIdleProcId;
    PyObject *_fMTimeAtLastWholeFileCheck;
    int32_t fIdlePriority;
    PyObject *__fCompletedLocs;
    PyObject *__fStatusTimeout;
    PyObject *_fLastScanCompleted;
    int __fQuitting;
    int _fAllBasicModuleQueued;
    int _fAnalyzeFoundImports;
    PyObject *_fRemoteLocationsReady;
    PyObject *_fActiveScanNowTriples;
    PyObject *_fPendingScanNowTriples;
    PyObject *fActiveScanItem;
    PyObject *_fScanTripleCompletedCount;
    PyObject *fLog;
    double _fActiveIdleStart;
    double _fLastLogQueue;
    int fWaitingForRemote;
    PyObject *_fLocsQueuedInHelper;
    PyObject *_fIdleToWriteToDatabase;
    PyObject *_fHelperCallbackObjConnected;
    int64_t _fIdleScanSuspendCount;
};

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *_CSingleScanQueue_Type = nullptr;
inline const _CSingleScanQueue_Table *_CSingleScanQueue_vtab = nullptr;
inline PyTypeObject *_CScanQueue_Type = nullptr;
inline const _CScanQueue_Table *_CScanQueue_vtab = nullptr;
inline PyTypeObject *CScanScheduler_Type = nullptr;
inline const CScanScheduler_Table *CScanScheduler_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("_CSingleScanQueue", _CSingleScanQueue, _CSingleScanQueue_Table,
                      &_CSingleScanQueue_Type, &_CSingleScanQueue_vtab),
    PYRT_CLASS_IMPORT("_CScanQueue", _CScanQueue, _CScanQueue_Table, &_CScanQueue_Type,
                      &_CScanQueue_vtab),
    PYRT_CLASS_IMPORT("CScanScheduler", CScanScheduler, CScanScheduler_Table, &CScanScheduler_Type,
                      &CScanScheduler_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.scanscheduler", kEntries, kClasses, nullptr};

}  // namespace duvadera::scanscheduler

#endif  // TARV_DUVADERA_SCANSCHEDULER_H
