// What the scheduler's files share: checked reads of its fields, the log,
// signals and the toolkit calls.
#ifndef TARV_DUVADERA_SCANSCHEDULER_SCHEDSUPPORT_H
#define TARV_DUVADERA_SCANSCHEDULER_SCHEDSUPPORT_H

#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

// A destroyed scheduler's plain connections (record cache, savable
// manager, factory) stay; their handlers do nothing.
inline bool SchedDestroyed(CScanScheduler *self) {
    return self->base.fDestroyed != 0;
}

// The scan states of scopesweeper, bound at import (borrowed).
inline int StateConstants(PyObject **waiting, PyObject **finished, PyObject **abandoned) {
    namespace ss = duvadera::scopesweeper;
    if (!ss::kWaitingForData || !ss::kFinishedScanning || !ss::kScanAbandoned) {
        PyErr_SetString(PyExc_ImportError, "duvadera.scopesweeper's scan states are not bound");
        return -1;
    }
    *waiting = *ss::kWaitingForData;
    *finished = *ss::kFinishedScanning;
    *abandoned = *ss::kScanAbandoned;
    return 0;
}

// The scheduler's queue; TypeError when it has none (a scheduler made by
// __new__, or one whose constructor stopped early).
_CScanQueue *SchedQueue(CScanScheduler *self);
// Raises the TypeError of a scheduler whose constructor has not set a field
// it needs (one made by __new__, or whose constructor stopped early); null.
PyObject *RaiseNotInitialised();
// A dict or set field, checked: the field, or null with that TypeError.
PyObject *SchedDict(PyObject *field);
PyObject *SchedSet(PyObject *field);

// fLog(fmt) or fLog(fmt, arg): nothing when the logger writes nowhere.
int SchedLog(CScanScheduler *self, const char *fmt, PyObject *arg = nullptr);
int SchedLogArgs(CScanScheduler *self, PyObject *args);
// Whether the logger has an output file (-1 on error).
int SchedLogHasOutput(CScanScheduler *self);

// self.emit(signal, *args).
int SchedEmit(CScanScheduler *self, const char *signal, std::initializer_list<PyObject *> args);
// tgtk.<name>(*args); a new reference.
PyObject *Toolkit(PyObject *name, std::initializer_list<PyObject *> args);
// obj.<name>(*args); a new reference.
PyObject *CallMethodArgs(PyObject *obj, PyObject *name, std::initializer_list<PyObject *> args);

// A tuple of strings kept for the process (borrowed), made at first use.
PyObject *NamesTuple(PyObject **cache, std::initializer_list<const char *> names);

// fAnaMgr.<attr>, read now (new reference).
PyObject *ManagerAttr(CScanScheduler *self, PyObject *attr);
// The truth of the manager's scan name equality: `name == fPrimaryScanName`.
int IsScanName(CScanScheduler *self, PyObject *name, PyObject *attr);
// WantDerivedInfo of the record cache's location cache.
int WantDerivedInfo(CScanScheduler *self, PyObject *loc);
// GetNeedsScanTriples(loc) of the record cache: the (loc, scope, scan)
// triples whose records are marked as needing that scan again (new reference).
PyObject *NeedsScanTriples(CScanScheduler *self, PyObject *loc);
// ClearNeedsScanMarks() of the record cache.
int ClearNeedsScanMarks(CScanScheduler *self);
// DoesCacheBufferExist(loc, True) of the cache manager (new reference).
PyObject *CacheBuffer(CScanScheduler *self, PyObject *loc);

// What a rescan asks again waits until the queue has run every scan it
// holds: the rescans go in passes, and a scan that several of one pass ask
// again runs once in the next, with all their changes, not once for each.
// HoldRescan keeps one back, HoldsRescans tells whether any is kept, and
// ReleaseHeldRescans queues them.
int CScanScheduler_HoldRescan(CScanScheduler *self, PyObject *loc, PyObject *scope);
int CScanScheduler_HoldsRescans(CScanScheduler *self);
int CScanScheduler_ReleaseHeldRescans(CScanScheduler *self);

// The priority rule of the queuing operations (new reference).
PyObject *ChoosePriority(CScanScheduler *self, PyObject *priority, int first);

// Python-only operations.
PyObject *CScanScheduler_UpdateForHelperProcess(CScanScheduler *self);
PyObject *CScanScheduler_ClearLastScanInfo(CScanScheduler *self, PyObject *loc_iterable);
// Operations for the IDE's own Python code, outside the method table: what
// it would otherwise read or set through the scheduler's private fields.
PyObject *CScanScheduler_GetCompletedScanCounts(CScanScheduler *self);
PyObject *CScanScheduler_SetAnalyzeFoundImports(CScanScheduler *self, int flag);
PyObject *CScanScheduler_SetScansToOrder(CScanScheduler *self, PyObject *scans_to_order);
PyObject *CScanScheduler_WaitForScannerToBeReady(CScanScheduler *self, PyObject *scanner,
                                                 PyObject *scan_item);
PyObject *CScanScheduler_AddImportEquivsToQueue(CScanScheduler *self, PyObject *imported_equivs,
                                                PyObject *dirloc, PyObject *priority);
PyObject *CScanScheduler_GetModtimes(CScanScheduler *self, PyObject *loc_seq,
                                     PyObject *completion_cb, PyObject *force);
int CScanScheduler_Init(PyObject *o, PyObject *args, PyObject *kwds);

// The slots of CScanScheduler's table, one function per slot.
#define SCANSCHEDULER_DECLARE_SCHED_SLOT(name, ret, params) ret CScanScheduler_##name params;
SCANSCHEDULER_CSCANSCHEDULER_SLOTS(SCANSCHEDULER_DECLARE_SCHED_SLOT)
#undef SCANSCHEDULER_DECLARE_SCHED_SLOT

}  // namespace duvadera::scanscheduler

#endif  // TARV_DUVADERA_SCANSCHEDULER_SCHEDSUPPORT_H
