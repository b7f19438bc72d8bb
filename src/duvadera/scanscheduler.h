// duvadera.scanscheduler: the scan queue and the idle scan scheduler.
//
// No module binds these classes; the row kBinding exists for tests.
#ifndef TARV_DUVADERA_SCANSCHEDULER_H
#define TARV_DUVADERA_SCANSCHEDULER_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::scanscheduler {

namespace td = tarvbase::disposable;

struct _CScanQueue;
PYRT_METHOD_TABLE_EXTENDS(_CScanQueue_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct _CScanQueue {
    td::CDisposable base;
};

struct CScanScheduler;
PYRT_METHOD_TABLE_EXTENDS(CScanScheduler_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct CScanScheduler {
    td::CDisposable base;
};

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *_CScanQueue_Type = nullptr;
inline const _CScanQueue_Table *_CScanQueue_vtab = nullptr;
inline PyTypeObject *CScanScheduler_Type = nullptr;
inline const CScanScheduler_Table *CScanScheduler_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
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
