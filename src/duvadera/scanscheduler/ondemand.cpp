// On-demand scans of the scheduler and instance scopes from cached records.
#include "duvadera/scanscheduler/schedsupport.h"

// Interim: the stubs take the slots' full signatures until the on-demand
// scans are built.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::scanscheduler {

int CScanScheduler_TryToScanDictNow(CScanScheduler *self, PyObject *for_loc, PyObject *for_scope,
                                    PyObject *needs_scan_set, PyObject *end_time) {
    return RaiseNotBuilt<int>("CScanScheduler.TryToScanDictNow");
}

PyObject *CScanScheduler_TryToScanNow(CScanScheduler *self, PyObject *loc, PyObject *scope_name,
                                      PyObject *scan_name_list, PyObject *end_time,
                                      const CScanScheduler_TryToScanNow_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CScanScheduler.TryToScanNow");
}

PyObject *CScanScheduler__TryToScanInstanceScopeNow(CScanScheduler *self, PyObject *loc,
                                                    PyObject *scope_name, PyObject *end_time) {
    return RaiseNotBuilt<PyObject *>("CScanScheduler._TryToScanInstanceScopeNow");
}

PyObject *CScanScheduler_BuildInstanceScopeNoScanning(CScanScheduler *self, PyObject *loc,
                                                      PyObject *scope_name, PyObject *end_time) {
    return RaiseNotBuilt<PyObject *>("CScanScheduler.BuildInstanceScopeNoScanning");
}

}  // namespace duvadera::scanscheduler
