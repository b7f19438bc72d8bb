// The classes of duvadera.scanscheduler: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/scanscheduler/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::scanscheduler {

namespace {}  // namespace

static const PyRtField k_CSingleScanQueueFields[] = {
    PYRT_FIELD(_CSingleScanQueue, fScanName, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleScanQueue, fPriority, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleScanQueue, fOrder, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleScanQueue, fOrderedDict, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
_CSingleScanQueue_Table g_CSingleScanQueueTable;
PyTypeObject _CSingleScanQueue_Type_obj;
PyRtFunctionDef k_CSingleScanQueueMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CSingleScanQueueClass = {
    .name = "_CSingleScanQueue",
    .size = sizeof(_CSingleScanQueue),
    .doc = "_CSingleScanQueue",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CSingleScanQueueTable,
    .table_desc = &_CSingleScanQueue_Table_desc,
    .fields = k_CSingleScanQueueFields,
    .methods = k_CSingleScanQueueMethods,
    .slots = PYRT_CLASS_SLOTS(k_CSingleScanQueueClass),
};
constexpr Py_ssize_t _CSingleScanQueue_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField k_CScanQueueFields[] = {
    PYRT_FIELD(_CScanQueue, fAnyAsyncInspectLocation, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fScansToOrder, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fOrderedQueues, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fPerLocationInfo, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fPerScanNameCounts, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fCompletedCount, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fPendingLocationsAdded, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fPendingLocationsRemoved, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fSignalEmitIdle, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fLocationDataCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fWaitingForInspectByLoc, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fScanItemsWaitingForData, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fActiveDocLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fVisibleDocLocs, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fGuiMgr, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScanQueue, _fWholeFilesToCheck, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CScanQueue_Table g_CScanQueueTable;
PyTypeObject _CScanQueue_Type_obj;
PyRtFunctionDef k_CScanQueueMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CScanQueueClass = {
    .name = "_CScanQueue",
    .size = sizeof(_CScanQueue),
    .doc = "_CScanQueue",
    .tp_flags = 0,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CScanQueueTable,
    .table_desc = &_CScanQueue_Table_desc,
    .fields = k_CScanQueueFields,
    .methods = k_CScanQueueMethods,
    .slots = PYRT_CLASS_SLOTS(k_CScanQueueClass),
};
constexpr Py_ssize_t _CScanQueue_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField kCScanSchedulerFields[] = {
    PYRT_FIELD(CScanScheduler, fAnaMgr, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fInfoCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fInferenceCore, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, fPrefMgr, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, fCacheMgr, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, fSingletons, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fScanQueue, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScanScheduler, __fActiveLoc, "_CScanScheduler__fActiveLoc", PYRT_F_OBJECT,
                     PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScanScheduler, __fActivePrimaryWholeFileScanners,
                     "_CScanScheduler__fActivePrimaryWholeFileScanners", PYRT_F_DICT,
                     PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScanScheduler, __fActivePrimarySingleScopeSweepers,
                     "_CScanScheduler__fActivePrimarySingleScopeSweepers", PYRT_F_DICT,
                     PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScanScheduler, __fActiveSecondaryWholeFileScanners,
                     "_CScanScheduler__fActiveSecondaryWholeFileScanners", PYRT_F_DICT,
                     PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScanScheduler, __fActiveSecondarySingleScopeSweepers,
                     "_CScanScheduler__fActiveSecondarySingleScopeSweepers", PYRT_F_DICT,
                     PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fIncompleteScansByLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fCompletedScanCount, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fIdleProcId, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fMTimeAtLastWholeFileCheck, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, fIdlePriority, PYRT_F_INT32, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScanScheduler, __fCompletedLocs, "_CScanScheduler__fCompletedLocs",
                     PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScanScheduler, __fStatusTimeout, "_CScanScheduler__fStatusTimeout",
                     PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fLastScanCompleted, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CScanScheduler, __fQuitting, "_CScanScheduler__fQuitting", PYRT_F_BOOL,
                     PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fAllBasicModuleQueued, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fAnalyzeFoundImports, PYRT_F_BOOL, 0),
    PYRT_FIELD(CScanScheduler, _fRemoteLocationsReady, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fActiveScanNowTriples, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fPendingScanNowTriples, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, fActiveScanItem, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fScanTripleCompletedCount, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, fLog, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fActiveIdleStart, PYRT_F_DOUBLE, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fLastLogQueue, PYRT_F_DOUBLE, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, fWaitingForRemote, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fLocsQueuedInHelper, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fIdleToWriteToDatabase, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fHelperCallbackObjConnected, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScanScheduler, _fIdleScanSuspendCount, PYRT_F_INT64, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CScanScheduler_Table gCScanSchedulerTable;
PyTypeObject CScanScheduler_Type_obj;
PyRtFunctionDef kCScanSchedulerMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCScanSchedulerClass = {
    .name = "CScanScheduler",
    .size = sizeof(CScanScheduler),
    .doc = "CScanScheduler",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCScanSchedulerTable,
    .table_desc = &CScanScheduler_Table_desc,
    .fields = kCScanSchedulerFields,
    .methods = kCScanSchedulerMethods,
    .slots = PYRT_CLASS_SLOTS(kCScanSchedulerClass),
};
constexpr Py_ssize_t CScanScheduler_VtabOffset = offsetof(td::CDisposable, vtab);

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    g_CSingleScanQueueTable.base = *td::CDisposable_vtab;
    g_CScanQueueTable.base = *td::CDisposable_vtab;
    gCScanSchedulerTable.base = *td::CDisposable_vtab;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &_CSingleScanQueue_Type_obj, &k_CSingleScanQueueClass) < 0) return -1;
    _CSingleScanQueue_Type = &_CSingleScanQueue_Type_obj;
    _CSingleScanQueue_vtab = &g_CSingleScanQueueTable;
    if (PyRt_ReadyClass(m, &_CScanQueue_Type_obj, &k_CScanQueueClass) < 0) return -1;
    _CScanQueue_Type = &_CScanQueue_Type_obj;
    _CScanQueue_vtab = &g_CScanQueueTable;
    if (PyRt_ReadyClass(m, &CScanScheduler_Type_obj, &kCScanSchedulerClass) < 0) return -1;
    CScanScheduler_Type = &CScanScheduler_Type_obj;
    CScanScheduler_vtab = &gCScanSchedulerTable;
    return 0;
}

}  // namespace duvadera::scanscheduler
