// The classes of duvadera.scanscheduler: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/scanscheduler/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::scanscheduler {

namespace {}  // namespace

_CScanQueue_Table g_CScanQueueTable;
PyTypeObject _CScanQueue_Type_obj;
PyRtFunctionDef k_CScanQueueMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CScanQueueClass = {
    .name = "_CScanQueue",
    .size = sizeof(_CScanQueue),
    .doc = "_CScanQueue",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CScanQueueTable,
    .table_desc = &_CScanQueue_Table_desc,
    .methods = k_CScanQueueMethods,
    .slots = PYRT_CLASS_SLOTS(k_CScanQueueClass),
};
constexpr Py_ssize_t _CScanQueue_VtabOffset = offsetof(td::CDisposable, vtab);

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
    .methods = kCScanSchedulerMethods,
    .slots = PYRT_CLASS_SLOTS(kCScanSchedulerClass),
};
constexpr Py_ssize_t CScanScheduler_VtabOffset = offsetof(td::CDisposable, vtab);

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    g_CScanQueueTable.base = *td::CDisposable_vtab;
    gCScanSchedulerTable.base = *td::CDisposable_vtab;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &_CScanQueue_Type_obj, &k_CScanQueueClass) < 0) return -1;
    _CScanQueue_Type = &_CScanQueue_Type_obj;
    _CScanQueue_vtab = &g_CScanQueueTable;
    if (PyRt_ReadyClass(m, &CScanScheduler_Type_obj, &kCScanSchedulerClass) < 0) return -1;
    CScanScheduler_Type = &CScanScheduler_Type_obj;
    CScanScheduler_vtab = &gCScanSchedulerTable;
    return 0;
}

}  // namespace duvadera::scanscheduler
