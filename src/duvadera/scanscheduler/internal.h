// What the files of duvadera.scanscheduler share.
#ifndef TARV_DUVADERA_SCANSCHEDULER_INTERNAL_H
#define TARV_DUVADERA_SCANSCHEDULER_INTERNAL_H

#include "duvadera/scanscheduler.h"
#include "duvadera/inferfamily.h"

namespace duvadera::scanscheduler {

using familysupport::RaiseNotBuilt;

extern PyRtClassDef k_CSingleScanQueueClass;
extern PyTypeObject _CSingleScanQueue_Type_obj;
extern _CSingleScanQueue_Table g_CSingleScanQueueTable;
extern PyRtClassDef k_CScanQueueClass;
extern PyTypeObject _CScanQueue_Type_obj;
extern _CScanQueue_Table g_CScanQueueTable;
extern PyRtClassDef kCScanSchedulerClass;
extern PyTypeObject CScanScheduler_Type_obj;
extern CScanScheduler_Table gCScanSchedulerTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::scanscheduler

#endif  // TARV_DUVADERA_SCANSCHEDULER_INTERNAL_H
