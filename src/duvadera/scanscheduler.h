// duvadera.scanscheduler: the scan queue and the idle scan scheduler.
//
// No module binds these classes; the row kBinding exists for tests.
// _CScanQueue and CScanScheduler are final, so their slots take no
// `skip_dispatch`. An `end_time` that the Python form converts is a double;
// one it passes on unconverted stays an object.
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
// This table adds no slots to td::CDisposable_Table, yet it is a type of its own because the
// class's row in kClasses has to name a table type and the address of a pointer to it. To give the
// class slots, replace PYRT_NO_SLOTS with an X list like the ones the other two classes use.
PYRT_METHOD_TABLE_EXTENDS(_CSingleScanQueue_Table, td::CDisposable_Table, PYRT_NO_SLOTS)
struct _CSingleScanQueue {
    // The base must stay the first member: a pointer to the struct can then also be used as a
    // pointer to its td::CDisposable part. A field placed ahead of it would shift the base, and
    // code that casts between the two would read the wrong memory.
    td::CDisposable base;
    PyObject *fScanName;
    // Held as a C integer, the same type _GetSingleQueue takes for its priority, while
    // GetFileCount and _AddScanToPerLocationMap take theirs as an object. A conversion is
    // therefore needed between the two forms. After PyLong_AsSsize_t, a result of -1 must be
    // checked with PyErr_Occurred(), since -1 is both an ordinary integer and the mark of a
    // failure.
    Py_ssize_t fPriority;
    Py_ssize_t fOrder;
    PyObject *fOrderedDict;
};

// Declared before its definition because the parameter lists in the slot macro name _CScanQueue *,
// and the table is expanded before the struct is complete. A pointer needs only the name. The _opt
// records below must also come before the table, since the slots refer to them without the struct
// keyword.
struct _CScanQueue;
// With n = 0, include_waiting counts as not given whatever it holds, so filling the field without
// setting n has no effect. With n = 1, a 0 in the field is an explicit choice and not a request
// for the default.
struct _CScanQueue_Empty_opt {
    int n;  // how many of the optional arguments below are given
    int include_waiting;
};
// Leaving scan_name out and passing None are different calls: n = 0 asks for the default, while n
// = 1 with scan_name set to Py_None hands None to the slot. A null record means the same as n = 0.
struct _CScanQueue_LocationInQueue_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *scan_name;
};
// _SetWholeFileCheckWaitingForInspect takes a check_whole_file_priority too, but as a required
// argument. Code that passes the value on from here has to settle the default first, because that
// slot has no record in which to leave it out.
struct _CScanQueue__MoveScansForLocToWaitingForInspect_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *check_whole_file_priority;
};
// The fields can only be given from the front. For example, n = 1 gives priority and leaves
// add_to_check at its default, and n = 2 gives both; no n gives add_to_check alone.
// _AddReadyScanPairs takes the same two as plain arguments, so both must be settled before it is
// called.
struct _CScanQueue_AddScanPairs_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *priority;
    int add_to_check;
};
// max_files is a C integer, so None cannot be passed through it. A value that comes from Python
// has to be converted before the call, and that conversion can itself fail with an exception set.
struct _CScanQueue_PopWholeFilesToCheck_opt {
    int n;  // how many of the optional arguments below are given
    Py_ssize_t max_files;
};
// To choose remove_waiting a caller must set n = 2 and also supply a real priority, since the
// earlier field then counts as given. Leaving priority null with n = 2 does not select its
// default.
struct _CScanQueue_RemoveScanTriple_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *priority;
    int remove_waiting;
};
// The leading field differs from the one in _CScanQueue_RemoveScanTriple_opt: here n = 1 gives a
// set of scan names, there it gives a priority. Both are PyObject *, so the compiler does not
// notice a value meant for the other record.
struct _CScanQueue_RemoveAllForLocations_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *scan_name_set;
    int remove_waiting;
};
// Each entry holds a slot name, a result type and a parenthesised parameter list; the parentheses
// keep the commas inside one macro argument. Every line but the last needs its trailing backslash,
// and a // comment inside the list would swallow the lines after it, because lines are joined
// before comments are removed. Many parameters share the type PyObject *, so swapping loc,
// scope_name and scan_name in a call still compiles. Test counts for -1 before adding them: 3 from
// one call plus -1 from a failed one gives a plausible 2.
#define SCANSCHEDULER_CSCANQUEUE_SLOTS(X)                                                         \
    X(_destroy_impl, PyObject *, (_CScanQueue * self))                                            \
    X(UpdateForVisibleDocuments, PyObject *,                                                      \
      (_CScanQueue * self, PyObject * active_loc, PyObject * visible_locs))                       \
    X(_MoveScansBetweenQueues, PyObject *,                                                        \
      (_CScanQueue * self, PyObject * loc, PyObject * names_to_move, PyObject * from_queue,       \
       PyObject * to_queue))                                                                      \
    X(_CB_ActiveDocChanged, PyObject *, (_CScanQueue * self))                                     \
    X(_CB_SingletonChanged, PyObject *, (_CScanQueue * self))                                     \
    X(Empty, int, (_CScanQueue * self, const _CScanQueue_Empty_opt *opt))                         \
    X(LocationInQueue, int,                                                                       \
      (_CScanQueue * self, PyObject * loc, const _CScanQueue_LocationInQueue_opt *opt))           \
    X(GetPendingDictForLoc, PyObject *, (_CScanQueue * self, PyObject * loc))                     \
    X(_MoveScansForLocToWaitingForInspect, PyObject *,                                            \
      (_CScanQueue * self, PyObject * loc,                                                        \
       const _CScanQueue__MoveScansForLocToWaitingForInspect_opt *opt))                           \
    X(GetFileCount, Py_ssize_t, (_CScanQueue * self, PyObject * scan_name, PyObject * priority))  \
    X(GetWaitingCount, Py_ssize_t, (_CScanQueue * self))                                          \
    X(_AddScanToPerLocationMap, PyObject *,                                                       \
      (_CScanQueue * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name,           \
       PyObject * priority))                                                                      \
    X(_RemoveScanFromPerLocationMap, int,                                                         \
      (_CScanQueue * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name,           \
       PyObject * priority))                                                                      \
    X(_FindScanPriority, PyObject *,                                                              \
      (_CScanQueue * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name))          \
    X(SetScansToOrder, PyObject *, (_CScanQueue * self, PyObject * scans_to_order))               \
    X(_GetSingleQueue, PyObject *,                                                                \
      (_CScanQueue * self, PyObject * scan_name, Py_ssize_t priority))                            \
    X(AddScanPairs, PyObject *,                                                                   \
      (_CScanQueue * self, PyObject * pair_seq, PyObject * scan_name,                             \
       const _CScanQueue_AddScanPairs_opt *opt))                                                  \
    X(PopWholeFilesToCheck, PyObject *,                                                           \
      (_CScanQueue * self, const _CScanQueue_PopWholeFilesToCheck_opt *opt))                      \
    X(_AddItemsWaitingForInspect, PyObject *,                                                     \
      (_CScanQueue * self, PyObject * loc, PyObject * item_seq))                                  \
    X(_SetWholeFileCheckWaitingForInspect, PyObject *,                                            \
      (_CScanQueue * self, PyObject * loc, PyObject * check_whole_file_priority))                 \
    X(_AddReadyScanPairs, PyObject *,                                                             \
      (_CScanQueue * self, PyObject * ready_pair_list, PyObject * scan_name, PyObject * priority, \
       int add_to_check))                                                                         \
    X(_FirstOrNone, PyObject *, (_CScanQueue * self))                                             \
    X(First, PyObject *, (_CScanQueue * self))                                                    \
    X(GetScanCount, Py_ssize_t, (_CScanQueue * self, PyObject * scan_item))                       \
    X(ScanCompleted, PyObject *, (_CScanQueue * self, PyObject * scan_item))                      \
    X(RemoveScanTriple, int,                                                                      \
      (_CScanQueue * self, PyObject * scan_triple, const _CScanQueue_RemoveScanTriple_opt *opt))  \
    X(RemoveAllForLocations, PyObject *,                                                          \
      (_CScanQueue * self, PyObject * loc_seq, const _CScanQueue_RemoveAllForLocations_opt *opt)) \
    X(Clear, PyObject *, (_CScanQueue * self))                                                    \
    X(_CB_TreeBranchesNowReady, PyObject *,                                                       \
      (_CScanQueue * self, PyObject * data, PyObject * ready_set))                                \
    X(_CB_InspectFailed, PyObject *,                                                              \
      (_CScanQueue * self, PyObject * loc_data_cache, PyObject * loc_set))                        \
    X(_CB_LocReadyCleared, PyObject *, (_CScanQueue * self, PyObject * loc_data_cache))           \
    X(StartWaitingForData, PyObject *, (_CScanQueue * self, PyObject * scan_item))                \
    X(FinishedWaitingForData, PyObject *, (_CScanQueue * self, PyObject * scan_item))             \
    X(_UpdatePendingSets, PyObject *,                                                             \
      (_CScanQueue * self, PyObject * added_set, PyObject * removed_set))                         \
    X(_SignalEmitIdle, PyObject *, (_CScanQueue * self))                                          \
    X(IsTreeBranchReady, int, (_CScanQueue * self, PyObject * leaf_loc))
// The slot list is only text until it is expanded here, so a misspelled type in an entry shows up
// as an error at this use. _CScanQueue_vtab points to the resulting table type, and calls made
// through it follow the signatures in the list.
PYRT_METHOD_TABLE_EXTENDS(_CScanQueue_Table, td::CDisposable_Table, SCANSCHEDULER_CSCANQUEUE_SLOTS)
struct _CScanQueue {
    td::CDisposable base;
    // A plain C int with no reference count, so it must stay out of code that visits, clears or
    // releases the object fields after it.
    int fAnyAsyncInspectLocation;
    // From here to the end of the struct every field is a PyObject *, so the compiler cannot tell
    // a dict from a set or notice two fields swapped. Where a field owns its value, store the new
    // pointer before dropping the old reference: releasing an object can run Python code that
    // reads this field again.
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

struct CScanScheduler;
struct CScanScheduler_TryToScanNow_opt {
    int n;  // how many of the optional arguments below are given
    int do_secondary;
};
struct CScanScheduler_QueuesEmpty_opt {
    int n;  // how many of the optional arguments below are given
    int include_waiting;
};
struct CScanScheduler_AddParseablesToQueue_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *priority;
};
struct CScanScheduler_AddPairsToPrimaryQueue_opt {
    int n;  // how many of the optional arguments below are given
    int first;
    PyObject *priority;
};
struct CScanScheduler_AddPairsToSecondaryQueue_opt {
    int n;  // how many of the optional arguments below are given
    int first;
    PyObject *priority;
};
#define SCANSCHEDULER_CSCANSCHEDULER_SLOTS(X)                                                      \
    X(Quitting, PyObject *, (CScanScheduler * self))                                               \
    X(_destroy_impl, PyObject *, (CScanScheduler * self))                                          \
    X(SuspendIdleScans, PyObject *, (CScanScheduler * self))                                       \
    X(ResumeIdleScans, PyObject *, (CScanScheduler * self))                                        \
    X(GetStatus, PyObject *, (CScanScheduler * self))                                              \
    X(_CB_ActiveEditLinenoChanged, PyObject *,                                                     \
      (CScanScheduler * self, PyObject * ana, PyObject * new_lineno))                              \
    X(_CB_NeedsScanAdded, PyObject *,                                                              \
      (CScanScheduler * self, PyObject * info_cache, PyObject * needs_scan_added,                  \
       PyObject * priority))                                                                       \
    X(AddNeedsScanSetToQueues, PyObject *, (CScanScheduler * self, PyObject * needs_scan_set))     \
    X(TryToScanDictNow, int,                                                                       \
      (CScanScheduler * self, PyObject * for_loc, PyObject * for_scope, PyObject * needs_scan_set, \
       PyObject * end_time))                                                                       \
    X(TryToScanNow, PyObject *,                                                                    \
      (CScanScheduler * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name_list,    \
       PyObject * end_time, const CScanScheduler_TryToScanNow_opt *opt))                           \
    X(_TryToScanInstanceScopeNow, PyObject *,                                                      \
      (CScanScheduler * self, PyObject * loc, PyObject * scope_name, PyObject * end_time))         \
    X(BuildInstanceScopeNoScanning, PyObject *,                                                    \
      (CScanScheduler * self, PyObject * loc, PyObject * scope_name, PyObject * end_time))         \
    X(_QueueBasicModules, int, (CScanScheduler * self, double end_time))                           \
    X(QueuesEmpty, int, (CScanScheduler * self, const CScanScheduler_QueuesEmpty_opt *opt))        \
    X(AddParseablesToQueue, PyObject *,                                                            \
      (CScanScheduler * self, PyObject * loc_seq,                                                  \
       const CScanScheduler_AddParseablesToQueue_opt *opt))                                        \
    X(_CanSendToHelperProcess, int,                                                                \
      (CScanScheduler * self, PyObject * loc, PyObject * scope_name))                              \
    X(AddPairsToPrimaryQueue, PyObject *,                                                          \
      (CScanScheduler * self, PyObject * pairs,                                                    \
       const CScanScheduler_AddPairsToPrimaryQueue_opt *opt))                                      \
    X(AddPairsToSecondaryQueue, PyObject *,                                                        \
      (CScanScheduler * self, PyObject * pairs,                                                    \
       const CScanScheduler_AddPairsToSecondaryQueue_opt *opt))                                    \
    X(_CB_QueueLocationsAdded, PyObject *,                                                         \
      (CScanScheduler * self, PyObject * queue, PyObject * added))                                 \
    X(_ScheduleIdle, PyObject *, (CScanScheduler * self))                                          \
    X(_CancelIdle, PyObject *, (CScanScheduler * self))                                            \
    X(LocationInPrimaryScanQueue, int, (CScanScheduler * self, PyObject * loc))                    \
    X(LocationInSecondaryScanQueue, int, (CScanScheduler * self, PyObject * loc))                  \
    X(LocationInScanQueues, int, (CScanScheduler * self, PyObject * loc))                          \
    X(RemoveLocationsFromQueue, PyObject *, (CScanScheduler * self, PyObject * to_remove))         \
    X(FlushQueue, PyObject *, (CScanScheduler * self))                                             \
    X(_CB_DoIdleAnalysis, PyObject *, (CScanScheduler * self))                                     \
    X(__GetAnalysis, PyObject *, (CScanScheduler * self, PyObject * loc, PyObject * create))       \
    X(__CheckWholeFiles, int, (CScanScheduler * self, double end_time))                            \
    X(__DoScans, PyObject *, (CScanScheduler * self, double end_time))                             \
    X(_DoSingleScan, int, (CScanScheduler * self, PyObject * scan_item, double end_time))          \
    X(__GetModtimeDict, PyObject *, (CScanScheduler * self, PyObject * loc_seq))                   \
    X(__DoPrimarySingleScopeScan, int,                                                             \
      (CScanScheduler * self, PyObject * scan_item, double end_time))                              \
    X(__DoPrimaryWholeFileScan, int,                                                               \
      (CScanScheduler * self, PyObject * scan_item, double end_time))                              \
    X(__DoSecondaryWholeFileScan, int,                                                             \
      (CScanScheduler * self, PyObject * scan_item, double end_time))                              \
    X(__DoSecondarySingleScopeScan, int,                                                           \
      (CScanScheduler * self, PyObject * loc, PyObject * scope_name, double end_time))             \
    X(_CB_UpdateStatus, int, (CScanScheduler * self))                                              \
    X(__EnsureStatusTimeout, PyObject *, (CScanScheduler * self))                                  \
    X(_ScheduleWriteToDatabaseIdle, PyObject *, (CScanScheduler * self))                           \
    X(_CB_WriteToDatabase, PyObject *, (CScanScheduler * self))
PYRT_METHOD_TABLE_EXTENDS(CScanScheduler_Table, td::CDisposable_Table,
                          SCANSCHEDULER_CSCANSCHEDULER_SLOTS)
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
    // {location: {scope: None}}: the derived rescans that rescans asked
    // for, held until the queue has run the scans it holds.
    PyObject *_fDeferredRescans;
};

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *_CSingleScanQueue_Type = nullptr;
// Null until binding fills it in, so it must not be dereferenced before that. Being inline, the
// variable is one object shared by all sources that include this header, and a single binding
// serves them all. The table is reached through a pointer to const, so callers can read slots but
// not replace them.
inline const _CSingleScanQueue_Table *_CSingleScanQueue_vtab = nullptr;
inline PyTypeObject *_CScanQueue_Type = nullptr;
inline const _CScanQueue_Table *_CScanQueue_vtab = nullptr;
inline PyTypeObject *CScanScheduler_Type = nullptr;
// Needed for calls to the scheduler's slots; CScanScheduler_Type serves type checks and does not
// give the slot signatures. Both pointers are borrowed, so neither type nor table may be released
// through them.
inline const CScanScheduler_Table *CScanScheduler_vtab = nullptr;

// Each row ties a Python class name to its struct, its table type and the addresses of the two
// pointers above. The array is const, but those addresses point to writable variables, so binding
// can still store its results. A new class needs a row before PYRT_CLASS_IMPORT_END: kBinding
// passes no length, so the end row is what marks where the table stops.
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("_CSingleScanQueue", _CSingleScanQueue, _CSingleScanQueue_Table,
                      &_CSingleScanQueue_Type, &_CSingleScanQueue_vtab),
    PYRT_CLASS_IMPORT("_CScanQueue", _CScanQueue, _CScanQueue_Table, &_CScanQueue_Type,
                      &_CScanQueue_vtab),
    PYRT_CLASS_IMPORT("CScanScheduler", CScanScheduler, CScanScheduler_Table, &CScanScheduler_Type,
                      &CScanScheduler_vtab),
    PYRT_CLASS_IMPORT_END};
// There are no entries to import besides the classes. The array still holds its end row, so
// kBinding can point to a real, empty table.
inline const PyRtImport kEntries[] = {PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.scanscheduler", kEntries, kClasses, nullptr};

}  // namespace duvadera::scanscheduler

#endif  // TARV_DUVADERA_SCANSCHEDULER_H
