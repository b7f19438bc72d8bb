// The classes of duvadera.scanscheduler: field tables, method tables and descriptions.
#include "duvadera/scanscheduler/schedsupport.h"

// The abstract operations and the default slots take the slots' full
// signatures and need none of them.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::scanscheduler {

namespace {

namespace fs = familysupport;

// How many of the `count` optional arguments the Python form was given, up
// to the last one present; the ones before it take their defaults.
int OptionalsGiven(PyObject *const *a, int count) {
    while (count > 0 && !a[count - 1]) --count;
    // With a count of 2, {null, X} gives 2 because the last slot is filled, {X, null} gives 1 and
    // {null, null} gives 0. A result above zero says nothing about the earlier entries, so a
    // wrapper with two optionals still has to test the first for null before using it. A count of
    // 0 ends the loop before anything is read from a.
    return count;
}

// The py_ wrappers share this one signature, self plus an array of argument slots, so that the
// method tables below can hold them all. A wrapper unpacks its slots by fixed index and calls the
// C function directly, not through the instance's vtab, so putting another function in a table
// slot would not change what a call by Python name runs. The cast of self is unchecked and relies
// on the method being called on an instance of its own class.
PyObject *py__CScanQueue__destroy_impl(PyObject *self, PyObject *const *a) {
    return _CScanQueue__destroy_impl(reinterpret_cast<_CScanQueue *>(self));
}
// The indexes follow the order of names in this method's signature string in k_CScanQueueMethods,
// "active_loc, visible_locs". Only position ties the two together, so inserting or reordering a
// name there means renumbering here. The compiler can't notice a swap, because both arguments are
// plain PyObject pointers.
PyObject *py__CScanQueue_UpdateForVisibleDocuments(PyObject *self, PyObject *const *a) {
    return _CScanQueue_UpdateForVisibleDocuments(reinterpret_cast<_CScanQueue *>(self), a[0], a[1]);
}
// a[2] is from_queue and a[3] is to_queue in the signature string. They have the same type, so
// exchanging them would still compile and would hand over the move in the opposite direction.
PyObject *py__CScanQueue__MoveScansBetweenQueues(PyObject *self, PyObject *const *a) {
    return _CScanQueue__MoveScansBetweenQueues(reinterpret_cast<_CScanQueue *>(self), a[0], a[1],
                                               a[2], a[3]);
}
PyObject *py__CScanQueue__CB_ActiveDocChanged(PyObject *self, PyObject *const *a) {
    return _CScanQueue__CB_ActiveDocChanged(reinterpret_cast<_CScanQueue *>(self));
}
PyObject *py__CScanQueue__CB_SingletonChanged(PyObject *self, PyObject *const *a) {
    return _CScanQueue__CB_SingletonChanged(reinterpret_cast<_CScanQueue *>(self));
}
// The C form takes its optional argument in an opt struct whose n field says how many were given.
// A Python call Empty() leaves a[0] null, so n is 0 and include_waiting keeps the zero from the
// initializer, although the signature's default is True. That zero is not the default; n is what
// marks the argument as left out.
PyObject *py__CScanQueue_Empty(PyObject *self, PyObject *const *a) {
    _CScanQueue_Empty_opt opt = {};
    opt.n = OptionalsGiven(a + 0, 1);
    // n above 0 guarantees that a[0] is non-null here, as it is the only optional. The converter
    // reports failure through its return value and writes the flag through the pointer. A null
    // return tells Python that an exception was raised, so the queue must not be asked anything
    // after a failed conversion.
    if (opt.n > 0 && fs::FlagFromPython(a[0], &opt.include_waiting) < 0) return nullptr;
    return fs::FlagToPython(_CScanQueue_Empty(reinterpret_cast<_CScanQueue *>(self), &opt));
}
// The optionals start at a + 1 because loc fills a[0] and is required. LocationInQueue(loc) gives
// n = 0, LocationInQueue(loc, name) gives n = 1. The offset must equal the number of required
// arguments, or a required one would be counted as optional.
PyObject *py__CScanQueue_LocationInQueue(PyObject *self, PyObject *const *a) {
    _CScanQueue_LocationInQueue_opt opt = {};
    opt.n = OptionalsGiven(a + 1, 1);
    // The pointer is stored without taking a reference. That is enough while opt lives only for
    // the length of this call and the argument array keeps the object alive.
    if (opt.n > 0) opt.scan_name = a[1];
    return fs::FlagToPython(
        _CScanQueue_LocationInQueue(reinterpret_cast<_CScanQueue *>(self), a[0], &opt));
}
PyObject *py__CScanQueue_GetPendingDictForLoc(PyObject *self, PyObject *const *a) {
    return _CScanQueue_GetPendingDictForLoc(reinterpret_cast<_CScanQueue *>(self), a[0]);
}
// check_whole_file_priority travels as a Python object and is not converted to a number here. An
// explicit None therefore still counts as given, with n = 1 and Py_None in the field, while an
// omitted argument gives n = 0 and a null field.
PyObject *py__CScanQueue__MoveScansForLocToWaitingForInspect(PyObject *self, PyObject *const *a) {
    _CScanQueue__MoveScansForLocToWaitingForInspect_opt opt = {};
    opt.n = OptionalsGiven(a + 1, 1);
    if (opt.n > 0) opt.check_whole_file_priority = a[1];
    return _CScanQueue__MoveScansForLocToWaitingForInspect(reinterpret_cast<_CScanQueue *>(self),
                                                           a[0], &opt);
}
// priority is passed on as an object here, whereas _GetSingleQueue takes a Py_ssize_t. The wrapper
// for each method has to follow the C signature of that method; a parameter called priority has no
// one representation across the class.
PyObject *py__CScanQueue_GetFileCount(PyObject *self, PyObject *const *a) {
    return fs::IntToPython(
        _CScanQueue_GetFileCount(reinterpret_cast<_CScanQueue *>(self), a[0], a[1]));
}
// Only the result needs converting: the C function yields an integer, and fs::IntToPython turns it
// into the object that Python expects.
PyObject *py__CScanQueue_GetWaitingCount(PyObject *self, PyObject *const *a) {
    return fs::IntToPython(_CScanQueue_GetWaitingCount(reinterpret_cast<_CScanQueue *>(self)));
}
// Takes the same four arguments in the same order as _RemoveScanFromPerLocationMap: loc,
// scope_name, scan_name, priority. The results differ, though. Adding returns an object that is
// passed through as it comes, while removing returns a flag that has to go through
// fs::FlagToPython.
PyObject *py__CScanQueue__AddScanToPerLocationMap(PyObject *self, PyObject *const *a) {
    return _CScanQueue__AddScanToPerLocationMap(reinterpret_cast<_CScanQueue *>(self), a[0], a[1],
                                                a[2], a[3]);
}
PyObject *py__CScanQueue__RemoveScanFromPerLocationMap(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(_CScanQueue__RemoveScanFromPerLocationMap(
        reinterpret_cast<_CScanQueue *>(self), a[0], a[1], a[2], a[3]));
}
// Takes the first three of the arguments used by the two map methods above, without the priority,
// which is what it is asked to find. The answer is already a Python object, so there is no integer
// conversion on the way out.
PyObject *py__CScanQueue__FindScanPriority(PyObject *self, PyObject *const *a) {
    return _CScanQueue__FindScanPriority(reinterpret_cast<_CScanQueue *>(self), a[0], a[1], a[2]);
}
PyObject *py__CScanQueue_SetScansToOrder(PyObject *self, PyObject *const *a) {
    return _CScanQueue_SetScansToOrder(reinterpret_cast<_CScanQueue *>(self), a[0]);
}
// The C function wants a Py_ssize_t priority, so a[1] is converted before the call and scan_name
// in a[0] stays an object. priority has no initial value; it may be read only once the converter
// has succeeded, which the early return ensures.
PyObject *py__CScanQueue__GetSingleQueue(PyObject *self, PyObject *const *a) {
    Py_ssize_t priority;
    if (fs::SsizeFromPython(a[1], &priority) < 0) return nullptr;
    return _CScanQueue__GetSingleQueue(reinterpret_cast<_CScanQueue *>(self), a[0], priority);
}
// Two required arguments come first, so the optionals are a[2] and a[3]. A call that names only
// add_to_check leaves a[2] null and a[3] set: n is then 2, and the skipped priority has to be
// filled in here, because n now claims that both are present.
PyObject *py__CScanQueue_AddScanPairs(PyObject *self, PyObject *const *a) {
    _CScanQueue_AddScanPairs_opt opt = {};
    opt.n = OptionalsGiven(a + 2, 2);
    // Puts in the signature's default, None, when priority was skipped but add_to_check was given.
    // Without this the struct would hold a null pointer under an n of 2. When n is 1, a[2] is
    // known to be non-null and is used as it stands.
    if (opt.n > 0) opt.priority = a[2] ? a[2] : Py_None;
    // This test needs n above 1, not above 0: with only priority given, a[3] is null and must not
    // reach the converter. add_to_check then keeps its zero, which is the same as the signature's
    // default of False.
    if (opt.n > 1 && fs::FlagFromPython(a[3], &opt.add_to_check) < 0) return nullptr;
    return _CScanQueue_AddScanPairs(reinterpret_cast<_CScanQueue *>(self), a[0], a[1], &opt);
}
// For PopWholeFilesToCheck() n is 0 and max_files stays 0, even though the signature advertises
// 25. The 25 in the signature string is not turned into a value anywhere in this wrapper, so the
// limit that applies without an argument is chosen by the C function from n, not from the field.
PyObject *py__CScanQueue_PopWholeFilesToCheck(PyObject *self, PyObject *const *a) {
    _CScanQueue_PopWholeFilesToCheck_opt opt = {};
    opt.n = OptionalsGiven(a + 0, 1);
    // The status is returned and the number written through the pointer, so each max_files value
    // that fits, negative ones included, can be told apart from a conversion error.
    if (opt.n > 0 && fs::SsizeFromPython(a[0], &opt.max_files) < 0) return nullptr;
    return _CScanQueue_PopWholeFilesToCheck(reinterpret_cast<_CScanQueue *>(self), &opt);
}
PyObject *py__CScanQueue__AddItemsWaitingForInspect(PyObject *self, PyObject *const *a) {
    return _CScanQueue__AddItemsWaitingForInspect(reinterpret_cast<_CScanQueue *>(self), a[0],
                                                  a[1]);
}
PyObject *py__CScanQueue__SetWholeFileCheckWaitingForInspect(PyObject *self, PyObject *const *a) {
    return _CScanQueue__SetWholeFileCheckWaitingForInspect(reinterpret_cast<_CScanQueue *>(self),
                                                           a[0], a[1]);
}
// All four arguments are required by the signature, unlike in AddScanPairs, where the last two are
// optional. That is why there is no opt struct and why a[3] goes to the converter without a null
// test. Giving add_to_check a default in the signature string would also require a change here.
PyObject *py__CScanQueue__AddReadyScanPairs(PyObject *self, PyObject *const *a) {
    int add_to_check;
    if (fs::FlagFromPython(a[3], &add_to_check) < 0) return nullptr;
    return _CScanQueue__AddReadyScanPairs(reinterpret_cast<_CScanQueue *>(self), a[0], a[1], a[2],
                                          add_to_check);
}
PyObject *py__CScanQueue__FirstOrNone(PyObject *self, PyObject *const *a) {
    return _CScanQueue__FirstOrNone(reinterpret_cast<_CScanQueue *>(self));
}
PyObject *py__CScanQueue_First(PyObject *self, PyObject *const *a) {
    return _CScanQueue_First(reinterpret_cast<_CScanQueue *>(self));
}
// The count is asked for by scan item and not by name and priority as in GetFileCount. The integer
// result has to be wrapped before it goes back to Python.
PyObject *py__CScanQueue_GetScanCount(PyObject *self, PyObject *const *a) {
    return fs::IntToPython(_CScanQueue_GetScanCount(reinterpret_cast<_CScanQueue *>(self), a[0]));
}
PyObject *py__CScanQueue_ScanCompleted(PyObject *self, PyObject *const *a) {
    return _CScanQueue_ScanCompleted(reinterpret_cast<_CScanQueue *>(self), a[0]);
}
// Follows the same scheme as AddScanPairs, with one required argument in place of two, so the
// optionals are a[1] and a[2].
PyObject *py__CScanQueue_RemoveScanTriple(PyObject *self, PyObject *const *a) {
    _CScanQueue_RemoveScanTriple_opt opt = {};
    opt.n = OptionalsGiven(a + 1, 2);
    // Given only remove_waiting, a[1] is null while n is 2, and None stands in for the missing
    // priority. The flag in a[2] can't be skipped in that way, because n reaches 2 only when that
    // last slot is filled.
    if (opt.n > 0) opt.priority = a[1] ? a[1] : Py_None;
    // With n below 2, remove_waiting holds the initializer's zero while the signature says True. A
    // C caller that fills this struct itself has to set n to 2 for its remove_waiting to count as
    // given.
    if (opt.n > 1 && fs::FlagFromPython(a[2], &opt.remove_waiting) < 0) return nullptr;
    return fs::FlagToPython(
        _CScanQueue_RemoveScanTriple(reinterpret_cast<_CScanQueue *>(self), a[0], &opt));
}
// The arguments are handled in a fixed order: n first, then scan_name_set with its default, then
// its type check, then the flag. The C function is reached only when both checks have passed, so a
// bad argument leaves the queue as it was.
PyObject *py__CScanQueue_RemoveAllForLocations(PyObject *self, PyObject *const *a) {
    _CScanQueue_RemoveAllForLocations_opt opt = {};
    opt.n = OptionalsGiven(a + 1, 2);
    // Replacing null by None comes before the type check, so the check below has a real object to
    // look at in each case where n is above 0.
    if (opt.n > 0) opt.scan_name_set = a[1] ? a[1] : Py_None;
    // Tests the value after the default has been put in. For a call that gives loc_seq and
    // remove_waiting only, a[1] is null, n is 2 and it is None that gets tested, so None has to be
    // let through beside a set. With n at 0 the test is skipped, as the field is still null.
    if (opt.n > 0 && !PyRt_ArgTypeTest(opt.scan_name_set, &PySet_Type, true, "scan_name_set", true))
        return nullptr;
    if (opt.n > 1 && fs::FlagFromPython(a[2], &opt.remove_waiting) < 0) return nullptr;
    return _CScanQueue_RemoveAllForLocations(reinterpret_cast<_CScanQueue *>(self), a[0], &opt);
}
PyObject *py__CScanQueue_Clear(PyObject *self, PyObject *const *a) {
    return _CScanQueue_Clear(reinterpret_cast<_CScanQueue *>(self));
}
// The parameter order, data before ready_set, is that of the signature string. Whoever invokes
// this by its Python name has to supply both, since neither has a default.
PyObject *py__CScanQueue__CB_TreeBranchesNowReady(PyObject *self, PyObject *const *a) {
    return _CScanQueue__CB_TreeBranchesNowReady(reinterpret_cast<_CScanQueue *>(self), a[0], a[1]);
}
PyObject *py__CScanQueue__CB_InspectFailed(PyObject *self, PyObject *const *a) {
    return _CScanQueue__CB_InspectFailed(reinterpret_cast<_CScanQueue *>(self), a[0], a[1]);
}
PyObject *py__CScanQueue__CB_LocReadyCleared(PyObject *self, PyObject *const *a) {
    return _CScanQueue__CB_LocReadyCleared(reinterpret_cast<_CScanQueue *>(self), a[0]);
}
// StartWaitingForData and FinishedWaitingForData take the same scan item and have matching
// signatures. Exchanging the two C functions in the wrappers or in FillTables would compile
// without complaint.
PyObject *py__CScanQueue_StartWaitingForData(PyObject *self, PyObject *const *a) {
    return _CScanQueue_StartWaitingForData(reinterpret_cast<_CScanQueue *>(self), a[0]);
}
PyObject *py__CScanQueue_FinishedWaitingForData(PyObject *self, PyObject *const *a) {
    return _CScanQueue_FinishedWaitingForData(reinterpret_cast<_CScanQueue *>(self), a[0]);
}
PyObject *py__CScanQueue__UpdatePendingSets(PyObject *self, PyObject *const *a) {
    return _CScanQueue__UpdatePendingSets(reinterpret_cast<_CScanQueue *>(self), a[0], a[1]);
}
PyObject *py__CScanQueue__SignalEmitIdle(PyObject *self, PyObject *const *a) {
    return _CScanQueue__SignalEmitIdle(reinterpret_cast<_CScanQueue *>(self));
}
// The C result is an integer flag and can't be returned as it is; fs::FlagToPython makes the
// object out of it.
PyObject *py__CScanQueue_IsTreeBranchReady(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(
        _CScanQueue_IsTreeBranchReady(reinterpret_cast<_CScanQueue *>(self), a[0]));
}
// The two optionals are treated differently. A missing write is replaced by None here, while limit
// is handed on as the raw slot, so the 100 shown in the signature is not supplied by this wrapper.
// There is no opt struct and no count: the null itself is what shows that limit was left out.
PyObject *py__CScanQueue_PrintScanQueues(PyObject *self, PyObject *const *a) {
    return _CScanQueue_PrintScanQueues(reinterpret_cast<_CScanQueue *>(self), a[0] ? a[0] : Py_None,
                                       a[1]);
}

// From here on the wrappers belong to CScanScheduler and are listed in kCScanSchedulerMethods.
// They follow the same rules as the queue's: fixed indexes, a direct call to the C function and an
// unchecked cast of self.
PyObject *py_CScanScheduler_Quitting(PyObject *self, PyObject *const *a) {
    return CScanScheduler_Quitting(reinterpret_cast<CScanScheduler *>(self));
}
PyObject *py_CScanScheduler__destroy_impl(PyObject *self, PyObject *const *a) {
    return CScanScheduler__destroy_impl(reinterpret_cast<CScanScheduler *>(self));
}
PyObject *py_CScanScheduler_SuspendIdleScans(PyObject *self, PyObject *const *a) {
    return CScanScheduler_SuspendIdleScans(reinterpret_cast<CScanScheduler *>(self));
}
PyObject *py_CScanScheduler_ResumeIdleScans(PyObject *self, PyObject *const *a) {
    return CScanScheduler_ResumeIdleScans(reinterpret_cast<CScanScheduler *>(self));
}
PyObject *py_CScanScheduler_GetStatus(PyObject *self, PyObject *const *a) {
    return CScanScheduler_GetStatus(reinterpret_cast<CScanScheduler *>(self));
}
// new_lineno is passed on as a Python object and not converted to an integer, so a value of the
// wrong type is not caught at this point.
PyObject *py_CScanScheduler__CB_ActiveEditLinenoChanged(PyObject *self, PyObject *const *a) {
    return CScanScheduler__CB_ActiveEditLinenoChanged(reinterpret_cast<CScanScheduler *>(self),
                                                      a[0], a[1]);
}
PyObject *py_CScanScheduler__CB_NeedsScanAdded(PyObject *self, PyObject *const *a) {
    return CScanScheduler__CB_NeedsScanAdded(reinterpret_cast<CScanScheduler *>(self), a[0], a[1],
                                             a[2]);
}
PyObject *py_CScanScheduler_AddNeedsScanSetToQueues(PyObject *self, PyObject *const *a) {
    return CScanScheduler_AddNeedsScanSetToQueues(reinterpret_cast<CScanScheduler *>(self), a[0]);
}
// end_time, in a[3], stays a Python object here and in TryToScanNow, _TryToScanInstanceScopeNow
// and BuildInstanceScopeNoScanning. Methods such as _QueueBasicModules and __DoScans want a C
// double instead. Check the C signature before copying one wrapper's handling of end_time into
// another.
PyObject *py_CScanScheduler_TryToScanDictNow(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(CScanScheduler_TryToScanDictNow(
        reinterpret_cast<CScanScheduler *>(self), a[0], a[1], a[2], a[3]));
}
// Four required arguments precede the optional one, so OptionalsGiven looks at a[4] alone. If
// do_secondary is left out, n is 0 and the field is 0 while the signature's default is True; as in
// Empty, the count and not the field tells the callee which case it has.
PyObject *py_CScanScheduler_TryToScanNow(PyObject *self, PyObject *const *a) {
    CScanScheduler_TryToScanNow_opt opt = {};
    opt.n = OptionalsGiven(a + 4, 1);
    if (opt.n > 0 && fs::FlagFromPython(a[4], &opt.do_secondary) < 0) return nullptr;
    return CScanScheduler_TryToScanNow(reinterpret_cast<CScanScheduler *>(self), a[0], a[1], a[2],
                                       a[3], &opt);
}
// Shares its argument list, loc, scope_name, end_time, with BuildInstanceScopeNoScanning below.
// The types can't tell the two calls apart, so the function name is the only thing that keeps each
// wrapper on the right one.
PyObject *py_CScanScheduler__TryToScanInstanceScopeNow(PyObject *self, PyObject *const *a) {
    return CScanScheduler__TryToScanInstanceScopeNow(reinterpret_cast<CScanScheduler *>(self), a[0],
                                                     a[1], a[2]);
}
PyObject *py_CScanScheduler_BuildInstanceScopeNoScanning(PyObject *self, PyObject *const *a) {
    return CScanScheduler_BuildInstanceScopeNoScanning(reinterpret_cast<CScanScheduler *>(self),
                                                       a[0], a[1], a[2]);
}
// Here the deadline is needed as a C double. It is converted before the scheduler is touched, so a
// call with an unusable end_time fails without queuing anything.
PyObject *py_CScanScheduler__QueueBasicModules(PyObject *self, PyObject *const *a) {
    double end_time;
    // The double is written through a pointer and success is reported separately. An end_time of
    // -1.0 is thus an ordinary value, unlike with PyFloat_AsDouble, where -1.0 may also mean an
    // error and needs a further look at PyErr_Occurred.
    if (fs::DoubleFromPython(a[0], &end_time) < 0) return nullptr;
    return fs::FlagToPython(
        CScanScheduler__QueueBasicModules(reinterpret_cast<CScanScheduler *>(self), end_time));
}
// Has the same optional argument and the same treatment as _CScanQueue.Empty, but with an opt
// struct type of its own. The two structs are separate types, so adding an option to one method
// does not change the other.
PyObject *py_CScanScheduler_QueuesEmpty(PyObject *self, PyObject *const *a) {
    CScanScheduler_QueuesEmpty_opt opt = {};
    opt.n = OptionalsGiven(a + 0, 1);
    if (opt.n > 0 && fs::FlagFromPython(a[0], &opt.include_waiting) < 0) return nullptr;
    return fs::FlagToPython(
        CScanScheduler_QueuesEmpty(reinterpret_cast<CScanScheduler *>(self), &opt));
}
// The signature shows priority=2, but no 2 is stored here. AddParseablesToQueue(locs) gives n = 0
// and a null priority; AddParseablesToQueue(locs, 5) gives n = 1 and the Python object 5, not a C
// integer.
PyObject *py_CScanScheduler_AddParseablesToQueue(PyObject *self, PyObject *const *a) {
    CScanScheduler_AddParseablesToQueue_opt opt = {};
    opt.n = OptionalsGiven(a + 1, 1);
    if (opt.n > 0) opt.priority = a[1];
    return CScanScheduler_AddParseablesToQueue(reinterpret_cast<CScanScheduler *>(self), a[0],
                                               &opt);
}
// Both arguments are required, and the yes-or-no answer comes back as an integer that is wrapped
// for Python.
PyObject *py_CScanScheduler__CanSendToHelperProcess(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(CScanScheduler__CanSendToHelperProcess(
        reinterpret_cast<CScanScheduler *>(self), a[0], a[1]));
}
// Unlike the wrappers that leave zeros in opt, this one stores a default before it reads the
// arguments. Three calls show why: (pairs) gives n = 0 and first = 1, (pairs, False) gives n = 1
// and first = 0, and (pairs, priority=p) gives n = 2 and first = 1.
PyObject *py_CScanScheduler_AddPairsToPrimaryQueue(PyObject *self, PyObject *const *a) {
    CScanScheduler_AddPairsToPrimaryQueue_opt opt = {};
    opt.n = OptionalsGiven(a + 1, 2);
    // True is the signature's default for first. It must be set before the conversion below, which
    // overwrites it only when the argument is present; otherwise a call naming only priority would
    // pass n = 2 with first at 0.
    opt.first = 1;
    // The test for a[1] is needed beside the one for n: with only priority given, n is 2 and a[1]
    // is null. Dropping it would hand a null pointer to the converter.
    if (opt.n > 0 && a[1] && fs::FlagFromPython(a[1], &opt.first) < 0) return nullptr;
    // No None has to be filled in here. priority is the last optional, so an n of 2 already proves
    // that a[2] is non-null.
    if (opt.n > 1) opt.priority = a[2];
    return CScanScheduler_AddPairsToPrimaryQueue(reinterpret_cast<CScanScheduler *>(self), a[0],
                                                 &opt);
}
// Mirrors AddPairsToPrimaryQueue step by step, including the default for first and the extra null
// test, but fills its own opt type. A change to how optionals are handled in one of the two should
// normally be made in both.
PyObject *py_CScanScheduler_AddPairsToSecondaryQueue(PyObject *self, PyObject *const *a) {
    CScanScheduler_AddPairsToSecondaryQueue_opt opt = {};
    opt.n = OptionalsGiven(a + 1, 2);
    opt.first = 1;
    if (opt.n > 0 && a[1] && fs::FlagFromPython(a[1], &opt.first) < 0) return nullptr;
    if (opt.n > 1) opt.priority = a[2];
    return CScanScheduler_AddPairsToSecondaryQueue(reinterpret_cast<CScanScheduler *>(self), a[0],
                                                   &opt);
}
PyObject *py_CScanScheduler__CB_QueueLocationsAdded(PyObject *self, PyObject *const *a) {
    return CScanScheduler__CB_QueueLocationsAdded(reinterpret_cast<CScanScheduler *>(self), a[0],
                                                  a[1]);
}
PyObject *py_CScanScheduler__ScheduleIdle(PyObject *self, PyObject *const *a) {
    return CScanScheduler__ScheduleIdle(reinterpret_cast<CScanScheduler *>(self));
}
PyObject *py_CScanScheduler__CancelIdle(PyObject *self, PyObject *const *a) {
    return CScanScheduler__CancelIdle(reinterpret_cast<CScanScheduler *>(self));
}
// This wrapper, the one for the secondary queue and LocationInScanQueues take one loc and return a
// flag. With the shapes alike, a wrong function in one of them would compile and show up only as a
// wrong answer.
PyObject *py_CScanScheduler_LocationInPrimaryScanQueue(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(
        CScanScheduler_LocationInPrimaryScanQueue(reinterpret_cast<CScanScheduler *>(self), a[0]));
}
PyObject *py_CScanScheduler_LocationInSecondaryScanQueue(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(CScanScheduler_LocationInSecondaryScanQueue(
        reinterpret_cast<CScanScheduler *>(self), a[0]));
}
PyObject *py_CScanScheduler_LocationInScanQueues(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(
        CScanScheduler_LocationInScanQueues(reinterpret_cast<CScanScheduler *>(self), a[0]));
}
PyObject *py_CScanScheduler_RemoveLocationsFromQueue(PyObject *self, PyObject *const *a) {
    return CScanScheduler_RemoveLocationsFromQueue(reinterpret_cast<CScanScheduler *>(self), a[0]);
}
PyObject *py_CScanScheduler_FlushQueue(PyObject *self, PyObject *const *a) {
    return CScanScheduler_FlushQueue(reinterpret_cast<CScanScheduler *>(self));
}
// No slot is filled for this function in FillTables, so from Python it is reached through the
// entry near the end of kCScanSchedulerMethods. The same holds for SetAnalyzeFoundImports and
// SetScansToOrder.
PyObject *py_CScanScheduler_GetCompletedScanCounts(PyObject *self, PyObject *const *a) {
    return CScanScheduler_GetCompletedScanCounts(reinterpret_cast<CScanScheduler *>(self));
}
// The flag is converted first, so an object whose conversion fails leaves the setting unchanged.
// The argument is required, which is why a[0] is used without a null test.
PyObject *py_CScanScheduler_SetAnalyzeFoundImports(PyObject *self, PyObject *const *a) {
    int flag;
    if (fs::FlagFromPython(a[0], &flag) < 0) return nullptr;
    return CScanScheduler_SetAnalyzeFoundImports(reinterpret_cast<CScanScheduler *>(self), flag);
}
// Has the same Python name and argument as the queue's SetScansToOrder but expects a
// CScanScheduler as self. The queue's method has a table slot; this one is available by name only.
PyObject *py_CScanScheduler_SetScansToOrder(PyObject *self, PyObject *const *a) {
    return CScanScheduler_SetScansToOrder(reinterpret_cast<CScanScheduler *>(self), a[0]);
}
PyObject *py_CScanScheduler__CB_DoIdleAnalysis(PyObject *self, PyObject *const *a) {
    return CScanScheduler__CB_DoIdleAnalysis(reinterpret_cast<CScanScheduler *>(self));
}
// The run of three underscores is the separator after the class name followed by the two that
// begin the method's own name, __GetAnalysis. Python code sees the method under its mangled name,
// _CScanScheduler__GetAnalysis, which is what the method table uses.
PyObject *py_CScanScheduler___GetAnalysis(PyObject *self, PyObject *const *a) {
    return CScanScheduler___GetAnalysis(reinterpret_cast<CScanScheduler *>(self), a[0], a[1]);
}
PyObject *py_CScanScheduler___CheckWholeFiles(PyObject *self, PyObject *const *a) {
    double end_time;
    if (fs::DoubleFromPython(a[0], &end_time) < 0) return nullptr;
    return fs::FlagToPython(
        CScanScheduler___CheckWholeFiles(reinterpret_cast<CScanScheduler *>(self), end_time));
}
// Takes the deadline as a double like __CheckWholeFiles, but returns an object and not a flag, so
// the result is passed back without fs::FlagToPython.
PyObject *py_CScanScheduler___DoScans(PyObject *self, PyObject *const *a) {
    double end_time;
    if (fs::DoubleFromPython(a[0], &end_time) < 0) return nullptr;
    return CScanScheduler___DoScans(reinterpret_cast<CScanScheduler *>(self), end_time);
}
// The scan item comes first, so the deadline is a[1] here and not a[0] as in __DoScans. Only the
// deadline is converted; the item is passed on as the object it is.
PyObject *py_CScanScheduler__DoSingleScan(PyObject *self, PyObject *const *a) {
    double end_time;
    if (fs::DoubleFromPython(a[1], &end_time) < 0) return nullptr;
    return fs::FlagToPython(
        CScanScheduler__DoSingleScan(reinterpret_cast<CScanScheduler *>(self), a[0], end_time));
}
PyObject *py_CScanScheduler___GetModtimeDict(PyObject *self, PyObject *const *a) {
    return CScanScheduler___GetModtimeDict(reinterpret_cast<CScanScheduler *>(self), a[0]);
}
// Takes a scan item and a deadline, as do _DoSingleScan and the two whole-file scans. These four
// agree in argument order and result, so they can be called in the same way; the secondary
// single-scope scan is the exception.
PyObject *py_CScanScheduler___DoPrimarySingleScopeScan(PyObject *self, PyObject *const *a) {
    double end_time;
    if (fs::DoubleFromPython(a[1], &end_time) < 0) return nullptr;
    return fs::FlagToPython(CScanScheduler___DoPrimarySingleScopeScan(
        reinterpret_cast<CScanScheduler *>(self), a[0], end_time));
}
PyObject *py_CScanScheduler___DoPrimaryWholeFileScan(PyObject *self, PyObject *const *a) {
    double end_time;
    if (fs::DoubleFromPython(a[1], &end_time) < 0) return nullptr;
    return fs::FlagToPython(CScanScheduler___DoPrimaryWholeFileScan(
        reinterpret_cast<CScanScheduler *>(self), a[0], end_time));
}
// Matches the primary whole-file wrapper except for the function it calls. The Primary or
// Secondary in the name is the only difference to watch for when editing either.
PyObject *py_CScanScheduler___DoSecondaryWholeFileScan(PyObject *self, PyObject *const *a) {
    double end_time;
    if (fs::DoubleFromPython(a[1], &end_time) < 0) return nullptr;
    return fs::FlagToPython(CScanScheduler___DoSecondaryWholeFileScan(
        reinterpret_cast<CScanScheduler *>(self), a[0], end_time));
}
// This scan is given loc and scope_name as two arguments where the other three kinds take one
// scan_item. The deadline therefore moves to a[2]; reading a[1], as in the neighbouring wrappers,
// would try to turn the scope name into a double.
PyObject *py_CScanScheduler___DoSecondarySingleScopeScan(PyObject *self, PyObject *const *a) {
    double end_time;
    if (fs::DoubleFromPython(a[2], &end_time) < 0) return nullptr;
    return fs::FlagToPython(CScanScheduler___DoSecondarySingleScopeScan(
        reinterpret_cast<CScanScheduler *>(self), a[0], a[1], end_time));
}
// The result is wrapped as a flag, whereas _CB_WriteToDatabase and _CB_DoIdleAnalysis return
// objects of their own. The C signatures of the callbacks differ, so their wrappers are not
// interchangeable.
PyObject *py_CScanScheduler__CB_UpdateStatus(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(
        CScanScheduler__CB_UpdateStatus(reinterpret_cast<CScanScheduler *>(self)));
}
PyObject *py_CScanScheduler___EnsureStatusTimeout(PyObject *self, PyObject *const *a) {
    return CScanScheduler___EnsureStatusTimeout(reinterpret_cast<CScanScheduler *>(self));
}
PyObject *py_CScanScheduler__ScheduleWriteToDatabaseIdle(PyObject *self, PyObject *const *a) {
    return CScanScheduler__ScheduleWriteToDatabaseIdle(reinterpret_cast<CScanScheduler *>(self));
}
PyObject *py_CScanScheduler__CB_WriteToDatabase(PyObject *self, PyObject *const *a) {
    return CScanScheduler__CB_WriteToDatabase(reinterpret_cast<CScanScheduler *>(self));
}
// The C function has no underscore before UpdateForHelperProcess, although the Python name does.
// The same shortening is found in the wrappers for _WaitForScannerToBeReady,
// __AddImportEquivsToQueue and __GetModtimes. Search for the C name without the leading
// underscores when following these calls.
PyObject *py_CScanScheduler__UpdateForHelperProcess(PyObject *self, PyObject *const *a) {
    return CScanScheduler_UpdateForHelperProcess(reinterpret_cast<CScanScheduler *>(self));
}
PyObject *py_CScanScheduler_ClearLastScanInfo(PyObject *self, PyObject *const *a) {
    return CScanScheduler_ClearLastScanInfo(reinterpret_cast<CScanScheduler *>(self), a[0]);
}
// scanner is a[0] and scan_item is a[1]. FillTables sets no slot for this function or for the
// other four in this run, from _UpdateForHelperProcess to __GetModtimes, so the method table is
// where their Python names are bound.
PyObject *py_CScanScheduler__WaitForScannerToBeReady(PyObject *self, PyObject *const *a) {
    return CScanScheduler_WaitForScannerToBeReady(reinterpret_cast<CScanScheduler *>(self), a[0],
                                                  a[1]);
}
PyObject *py_CScanScheduler___AddImportEquivsToQueue(PyObject *self, PyObject *const *a) {
    return CScanScheduler_AddImportEquivsToQueue(reinterpret_cast<CScanScheduler *>(self), a[0],
                                                 a[1], a[2]);
}
// force is optional in the signature but gets no opt struct and no conversion. a[2] is passed on
// just as it arrives, and the False of the signature is not supplied here.
PyObject *py_CScanScheduler___GetModtimes(PyObject *self, PyObject *const *a) {
    return CScanScheduler_GetModtimes(reinterpret_cast<CScanScheduler *>(self), a[0], a[1], a[2]);
}

}  // namespace

// Describes the members that Python may read as attributes. The kind given for each has to agree
// with the member's C type, since it decides how the memory is read: fPriority and fOrder are
// Py_ssize_t values, the other two are object pointers. PYRT_FIELDS_END has to stay last, as the
// array carries no separate length.
static const PyRtField k_CSingleScanQueueFields[] = {
    PYRT_FIELD(_CSingleScanQueue, fScanName, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleScanQueue, fPriority, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleScanQueue, fOrder, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleScanQueue, fOrderedDict, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
// Only the part copied from the base is filled for this class; FillTables gives it no slots of its
// own.
_CSingleScanQueue_Table g_CSingleScanQueueTable;
// Starts out zeroed, as a global. ReadyClasses sets tp_init and then hands the object to
// PyRt_ReadyClass together with the class description, so it must not be used to create instances
// before that.
PyTypeObject _CSingleScanQueue_Type_obj;
// Holds just the end marker, so Python gets no named methods from this table. What this class
// itself offers is its initializer and the four read-only fields.
PyRtFunctionDef k_CSingleScanQueueMethods[] = {PYRT_FUNC_END};
// Gathers what PyRt_ReadyClass needs for the class: name, instance size, base, tables and slots.
// Py_TPFLAGS_BASETYPE is the CPython flag that lets Python code subclass a type; of the three
// descriptions here, this is the only one that sets it.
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
// The vtab pointer lies in the td::CDisposable part, so a derived instance does not have one of
// its own. Using the base's offset for the derived struct is right only while that base part sits
// at the very start of the instance.
constexpr Py_ssize_t _CSingleScanQueue_VtabOffset = offsetof(td::CDisposable, vtab);

// All the queue's state is exposed read-only, which stops Python from rebinding an attribute but
// not from changing the dict, list or set it refers to. The kinds distinguish fields known to be a
// dict, list or set from general objects; when a member starts to hold another type, its kind here
// must change with it.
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
// One table serves all instances of the class. FillTables writes it, and ReadyClasses publishes
// its address in _CScanQueue_vtab once the type is ready.
_CScanQueue_Table g_CScanQueueTable;
PyTypeObject _CScanQueue_Type_obj;
// Each entry joins a Python name, a signature string, a wrapper and a docstring. The signature
// decides which slot of the wrapper's array a value lands in, whether it was passed by position or
// by name, so the string and the wrapper's indexes must be changed together. A default shown there
// still has to be honoured by the wrapper or the C function, because an omitted argument reaches
// the wrapper as null.
PyRtFunctionDef k_CScanQueueMethods[] = {
    PYRT_FUNC("_destroy_impl", "", py__CScanQueue__destroy_impl, "_CScanQueue._destroy_impl."),
    PYRT_FUNC("UpdateForVisibleDocuments", "active_loc, visible_locs",
              py__CScanQueue_UpdateForVisibleDocuments, "_CScanQueue.UpdateForVisibleDocuments."),
    PYRT_FUNC("_MoveScansBetweenQueues", "loc, names_to_move, from_queue, to_queue",
              py__CScanQueue__MoveScansBetweenQueues, "_CScanQueue._MoveScansBetweenQueues."),
    PYRT_FUNC("_CB_ActiveDocChanged", "", py__CScanQueue__CB_ActiveDocChanged,
              "_CScanQueue._CB_ActiveDocChanged."),
    PYRT_FUNC("_CB_SingletonChanged", "", py__CScanQueue__CB_SingletonChanged,
              "_CScanQueue._CB_SingletonChanged."),
    PYRT_FUNC("Empty", "include_waiting=True", py__CScanQueue_Empty, "_CScanQueue.Empty."),
    PYRT_FUNC("LocationInQueue", "loc, scan_name=None", py__CScanQueue_LocationInQueue,
              "_CScanQueue.LocationInQueue."),
    PYRT_FUNC("GetPendingDictForLoc", "loc", py__CScanQueue_GetPendingDictForLoc,
              "_CScanQueue.GetPendingDictForLoc."),
    PYRT_FUNC("_MoveScansForLocToWaitingForInspect", "loc, check_whole_file_priority=None",
              py__CScanQueue__MoveScansForLocToWaitingForInspect,
              "_CScanQueue._MoveScansForLocToWaitingForInspect."),
    PYRT_FUNC("GetFileCount", "scan_name, priority", py__CScanQueue_GetFileCount,
              "_CScanQueue.GetFileCount."),
    PYRT_FUNC("GetWaitingCount", "", py__CScanQueue_GetWaitingCount,
              "_CScanQueue.GetWaitingCount."),
    PYRT_FUNC("_AddScanToPerLocationMap", "loc, scope_name, scan_name, priority",
              py__CScanQueue__AddScanToPerLocationMap, "_CScanQueue._AddScanToPerLocationMap."),
    PYRT_FUNC("_RemoveScanFromPerLocationMap", "loc, scope_name, scan_name, priority",
              py__CScanQueue__RemoveScanFromPerLocationMap,
              "_CScanQueue._RemoveScanFromPerLocationMap."),
    PYRT_FUNC("_FindScanPriority", "loc, scope_name, scan_name", py__CScanQueue__FindScanPriority,
              "_CScanQueue._FindScanPriority."),
    PYRT_FUNC("SetScansToOrder", "scans_to_order", py__CScanQueue_SetScansToOrder,
              "_CScanQueue.SetScansToOrder."),
    PYRT_FUNC("_GetSingleQueue", "scan_name, priority", py__CScanQueue__GetSingleQueue,
              "_CScanQueue._GetSingleQueue."),
    PYRT_FUNC("AddScanPairs", "pair_seq, scan_name, priority=None, add_to_check=False",
              py__CScanQueue_AddScanPairs, "_CScanQueue.AddScanPairs."),
    PYRT_FUNC("PopWholeFilesToCheck", "max_files=25", py__CScanQueue_PopWholeFilesToCheck,
              "_CScanQueue.PopWholeFilesToCheck."),
    PYRT_FUNC("_AddItemsWaitingForInspect", "loc, item_seq",
              py__CScanQueue__AddItemsWaitingForInspect, "_CScanQueue._AddItemsWaitingForInspect."),
    PYRT_FUNC("_SetWholeFileCheckWaitingForInspect", "loc, check_whole_file_priority",
              py__CScanQueue__SetWholeFileCheckWaitingForInspect,
              "_CScanQueue._SetWholeFileCheckWaitingForInspect."),
    PYRT_FUNC("_AddReadyScanPairs", "ready_pair_list, scan_name, priority, add_to_check",
              py__CScanQueue__AddReadyScanPairs, "_CScanQueue._AddReadyScanPairs."),
    PYRT_FUNC("_FirstOrNone", "", py__CScanQueue__FirstOrNone, "_CScanQueue._FirstOrNone."),
    PYRT_FUNC("First", "", py__CScanQueue_First, "_CScanQueue.First."),
    PYRT_FUNC("GetScanCount", "scan_item", py__CScanQueue_GetScanCount,
              "_CScanQueue.GetScanCount."),
    PYRT_FUNC("ScanCompleted", "scan_item", py__CScanQueue_ScanCompleted,
              "_CScanQueue.ScanCompleted."),
    PYRT_FUNC("RemoveScanTriple", "scan_triple, priority=None, remove_waiting=True",
              py__CScanQueue_RemoveScanTriple, "_CScanQueue.RemoveScanTriple."),
    PYRT_FUNC("RemoveAllForLocations", "loc_seq, scan_name_set=None, remove_waiting=True",
              py__CScanQueue_RemoveAllForLocations, "_CScanQueue.RemoveAllForLocations."),
    PYRT_FUNC("Clear", "", py__CScanQueue_Clear, "_CScanQueue.Clear."),
    PYRT_FUNC("_CB_TreeBranchesNowReady", "data, ready_set",
              py__CScanQueue__CB_TreeBranchesNowReady, "_CScanQueue._CB_TreeBranchesNowReady."),
    PYRT_FUNC("_CB_InspectFailed", "loc_data_cache, loc_set", py__CScanQueue__CB_InspectFailed,
              "_CScanQueue._CB_InspectFailed."),
    PYRT_FUNC("_CB_LocReadyCleared", "loc_data_cache", py__CScanQueue__CB_LocReadyCleared,
              "_CScanQueue._CB_LocReadyCleared."),
    PYRT_FUNC("StartWaitingForData", "scan_item", py__CScanQueue_StartWaitingForData,
              "_CScanQueue.StartWaitingForData."),
    PYRT_FUNC("FinishedWaitingForData", "scan_item", py__CScanQueue_FinishedWaitingForData,
              "_CScanQueue.FinishedWaitingForData."),
    PYRT_FUNC("_UpdatePendingSets", "added_set, removed_set", py__CScanQueue__UpdatePendingSets,
              "_CScanQueue._UpdatePendingSets."),
    PYRT_FUNC("_SignalEmitIdle", "", py__CScanQueue__SignalEmitIdle,
              "_CScanQueue._SignalEmitIdle."),
    PYRT_FUNC("IsTreeBranchReady", "leaf_loc", py__CScanQueue_IsTreeBranchReady,
              "_CScanQueue.IsTreeBranchReady."),
    PYRT_FUNC("PrintScanQueues", "write=None, limit=100", py__CScanQueue_PrintScanQueues,
              "_CScanQueue.PrintScanQueues."),
    PYRT_FUNC_END};
// tp_flags is 0, so Py_TPFLAGS_BASETYPE is not requested here as it is for _CSingleScanQueue. The
// size must be that of the whole derived struct and not of the base, because it covers the queue's
// own fields as well.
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

// Members beginning with two underscores use PYRT_FIELD_NAMED to give the Python name explicitly.
// Python rewrites self.__fActiveLoc inside class CScanScheduler to
// self._CScanScheduler__fActiveLoc, so the attribute has to exist under that longer name.
// _fAnalyzeFoundImports is the one entry without PYRT_F_READONLY. The numeric kinds follow the C
// types: fIdlePriority is 32 bits wide and _fIdleScanSuspendCount 64, and exchanging such kinds
// would read the wrong bytes.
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
    PYRT_FIELD(CScanScheduler, _fDeferredRescans, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
// Shared by all schedulers and empty until FillTables has run. Until then its function pointers
// are null, as it is a zero-initialized global.
CScanScheduler_Table gCScanSchedulerTable;
PyTypeObject CScanScheduler_Type_obj;
// The entries use PYRT_FUNC_GIVEN with PYRT_GIVEN_POSITIONAL, where the queue's table uses plain
// PYRT_FUNC; a new scheduler method should follow its neighbours. Methods whose own name starts
// with two underscores are listed under the mangled form, such as _CScanScheduler__DoScans,
// because that is the name Python looks up for self.__DoScans inside the class. As in the queue's
// table, the signature string and the wrapper's indexes must agree.
PyRtFunctionDef kCScanSchedulerMethods[] = {
    PYRT_FUNC_GIVEN("Quitting", "", py_CScanScheduler_Quitting, "CScanScheduler.Quitting.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_destroy_impl", "", py_CScanScheduler__destroy_impl,
                    "CScanScheduler._destroy_impl.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("SuspendIdleScans", "", py_CScanScheduler_SuspendIdleScans,
                    "CScanScheduler.SuspendIdleScans.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("ResumeIdleScans", "", py_CScanScheduler_ResumeIdleScans,
                    "CScanScheduler.ResumeIdleScans.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("GetStatus", "", py_CScanScheduler_GetStatus, "CScanScheduler.GetStatus.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CB_ActiveEditLinenoChanged", "ana, new_lineno",
                    py_CScanScheduler__CB_ActiveEditLinenoChanged,
                    "CScanScheduler._CB_ActiveEditLinenoChanged.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CB_NeedsScanAdded", "info_cache, needs_scan_added, priority",
                    py_CScanScheduler__CB_NeedsScanAdded, "CScanScheduler._CB_NeedsScanAdded.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("AddNeedsScanSetToQueues", "needs_scan_set",
                    py_CScanScheduler_AddNeedsScanSetToQueues,
                    "CScanScheduler.AddNeedsScanSetToQueues.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("TryToScanDictNow", "for_loc, for_scope, needs_scan_set, end_time",
                    py_CScanScheduler_TryToScanDictNow, "CScanScheduler.TryToScanDictNow.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("TryToScanNow", "loc, scope_name, scan_name_list, end_time, do_secondary=True",
                    py_CScanScheduler_TryToScanNow, "CScanScheduler.TryToScanNow.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_TryToScanInstanceScopeNow", "loc, scope_name, end_time",
                    py_CScanScheduler__TryToScanInstanceScopeNow,
                    "CScanScheduler._TryToScanInstanceScopeNow.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("BuildInstanceScopeNoScanning", "loc, scope_name, end_time",
                    py_CScanScheduler_BuildInstanceScopeNoScanning,
                    "CScanScheduler.BuildInstanceScopeNoScanning.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_QueueBasicModules", "end_time", py_CScanScheduler__QueueBasicModules,
                    "CScanScheduler._QueueBasicModules.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("QueuesEmpty", "include_waiting=True", py_CScanScheduler_QueuesEmpty,
                    "CScanScheduler.QueuesEmpty.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("AddParseablesToQueue", "loc_seq, priority=2",
                    py_CScanScheduler_AddParseablesToQueue, "CScanScheduler.AddParseablesToQueue.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CanSendToHelperProcess", "loc, scope_name",
                    py_CScanScheduler__CanSendToHelperProcess,
                    "CScanScheduler._CanSendToHelperProcess.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("AddPairsToPrimaryQueue", "pairs, first=True, priority=None",
                    py_CScanScheduler_AddPairsToPrimaryQueue,
                    "CScanScheduler.AddPairsToPrimaryQueue.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("AddPairsToSecondaryQueue", "pairs, first=True, priority=None",
                    py_CScanScheduler_AddPairsToSecondaryQueue,
                    "CScanScheduler.AddPairsToSecondaryQueue.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CB_QueueLocationsAdded", "queue, added",
                    py_CScanScheduler__CB_QueueLocationsAdded,
                    "CScanScheduler._CB_QueueLocationsAdded.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ScheduleIdle", "", py_CScanScheduler__ScheduleIdle,
                    "CScanScheduler._ScheduleIdle.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CancelIdle", "", py_CScanScheduler__CancelIdle, "CScanScheduler._CancelIdle.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("LocationInPrimaryScanQueue", "loc",
                    py_CScanScheduler_LocationInPrimaryScanQueue,
                    "CScanScheduler.LocationInPrimaryScanQueue.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("LocationInSecondaryScanQueue", "loc",
                    py_CScanScheduler_LocationInSecondaryScanQueue,
                    "CScanScheduler.LocationInSecondaryScanQueue.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("LocationInScanQueues", "loc", py_CScanScheduler_LocationInScanQueues,
                    "CScanScheduler.LocationInScanQueues.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("RemoveLocationsFromQueue", "to_remove",
                    py_CScanScheduler_RemoveLocationsFromQueue,
                    "CScanScheduler.RemoveLocationsFromQueue.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("FlushQueue", "", py_CScanScheduler_FlushQueue, "CScanScheduler.FlushQueue.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CB_DoIdleAnalysis", "", py_CScanScheduler__CB_DoIdleAnalysis,
                    "CScanScheduler._CB_DoIdleAnalysis.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__GetAnalysis", "loc, create", py_CScanScheduler___GetAnalysis,
                    "CScanScheduler._CScanScheduler__GetAnalysis.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__CheckWholeFiles", "end_time",
                    py_CScanScheduler___CheckWholeFiles,
                    "CScanScheduler._CScanScheduler__CheckWholeFiles.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__DoScans", "end_time", py_CScanScheduler___DoScans,
                    "CScanScheduler._CScanScheduler__DoScans.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_DoSingleScan", "scan_item, end_time", py_CScanScheduler__DoSingleScan,
                    "CScanScheduler._DoSingleScan.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__GetModtimeDict", "loc_seq",
                    py_CScanScheduler___GetModtimeDict,
                    "CScanScheduler._CScanScheduler__GetModtimeDict.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__DoPrimarySingleScopeScan", "scan_item, end_time",
                    py_CScanScheduler___DoPrimarySingleScopeScan,
                    "CScanScheduler._CScanScheduler__DoPrimarySingleScopeScan.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__DoPrimaryWholeFileScan", "scan_item, end_time",
                    py_CScanScheduler___DoPrimaryWholeFileScan,
                    "CScanScheduler._CScanScheduler__DoPrimaryWholeFileScan.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__DoSecondaryWholeFileScan", "scan_item, end_time",
                    py_CScanScheduler___DoSecondaryWholeFileScan,
                    "CScanScheduler._CScanScheduler__DoSecondaryWholeFileScan.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__DoSecondarySingleScopeScan", "loc, scope_name, end_time",
                    py_CScanScheduler___DoSecondarySingleScopeScan,
                    "CScanScheduler._CScanScheduler__DoSecondarySingleScopeScan.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CB_UpdateStatus", "", py_CScanScheduler__CB_UpdateStatus,
                    "CScanScheduler._CB_UpdateStatus.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__EnsureStatusTimeout", "",
                    py_CScanScheduler___EnsureStatusTimeout,
                    "CScanScheduler._CScanScheduler__EnsureStatusTimeout.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ScheduleWriteToDatabaseIdle", "",
                    py_CScanScheduler__ScheduleWriteToDatabaseIdle,
                    "CScanScheduler._ScheduleWriteToDatabaseIdle.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CB_WriteToDatabase", "", py_CScanScheduler__CB_WriteToDatabase,
                    "CScanScheduler._CB_WriteToDatabase.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_UpdateForHelperProcess", "", py_CScanScheduler__UpdateForHelperProcess,
                    "CScanScheduler._UpdateForHelperProcess.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("ClearLastScanInfo", "loc_iterable", py_CScanScheduler_ClearLastScanInfo,
                    "CScanScheduler.ClearLastScanInfo.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_WaitForScannerToBeReady", "scanner, scan_item",
                    py_CScanScheduler__WaitForScannerToBeReady,
                    "CScanScheduler._WaitForScannerToBeReady.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__AddImportEquivsToQueue", "imported_equivs, dirloc, priority",
                    py_CScanScheduler___AddImportEquivsToQueue,
                    "CScanScheduler._CScanScheduler__AddImportEquivsToQueue.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CScanScheduler__GetModtimes", "loc_seq, completion_cb, force=False",
                    py_CScanScheduler___GetModtimes, "CScanScheduler._CScanScheduler__GetModtimes.",
                    PYRT_GIVEN_POSITIONAL),
    // Outside the method table: for the IDE's own Python code.
    PYRT_FUNC_GIVEN("GetCompletedScanCounts", "", py_CScanScheduler_GetCompletedScanCounts,
                    "{scan name: number of scans completed}.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("SetAnalyzeFoundImports", "flag", py_CScanScheduler_SetAnalyzeFoundImports,
                    "Whether modules named by imports found while scanning are queued.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("SetScansToOrder", "scans_to_order", py_CScanScheduler_SetScansToOrder,
                    "SetScansToOrder of the scan queue.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_END};
// Like the queue's description, this one leaves Py_TPFLAGS_BASETYPE out and takes the base's vtab
// offset. The table, field and method pointers refer to globals, so the description can be built
// before FillTables has put anything into the table.
PyRtClassDef kCScanSchedulerClass = {
    .name = "CScanScheduler",
    .size = sizeof(CScanScheduler),
    .doc = "CScanScheduler",
    .tp_flags = 0,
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
    // Reads through td::CDisposable_vtab, so the base class's table must have been obtained before
    // this function is called. The copy is by value: a later change to the base's table would not
    // show up in the three derived ones.
    g_CSingleScanQueueTable.base = *td::CDisposable_vtab;
    g_CScanQueueTable.base = *td::CDisposable_vtab;
    // The assignments from here on go to the queue's own slots and leave the copied base part
    // alone. C callers that go through the vtab get these functions, and Python callers get the
    // same ones by way of the wrappers. A slot left out here would stay null, and calling through
    // it would crash.
    g_CScanQueueTable._destroy_impl = _CScanQueue__destroy_impl;
    g_CScanQueueTable.UpdateForVisibleDocuments = _CScanQueue_UpdateForVisibleDocuments;
    g_CScanQueueTable._MoveScansBetweenQueues = _CScanQueue__MoveScansBetweenQueues;
    g_CScanQueueTable._CB_ActiveDocChanged = _CScanQueue__CB_ActiveDocChanged;
    g_CScanQueueTable._CB_SingletonChanged = _CScanQueue__CB_SingletonChanged;
    g_CScanQueueTable.Empty = _CScanQueue_Empty;
    // The slot holds the C form, which takes an opt struct, not the py_ wrapper. A caller through
    // the table therefore passes C values and sets n itself; no argument parsing happens on this
    // path.
    g_CScanQueueTable.LocationInQueue = _CScanQueue_LocationInQueue;
    g_CScanQueueTable.GetPendingDictForLoc = _CScanQueue_GetPendingDictForLoc;
    g_CScanQueueTable._MoveScansForLocToWaitingForInspect =
        _CScanQueue__MoveScansForLocToWaitingForInspect;
    g_CScanQueueTable.GetFileCount = _CScanQueue_GetFileCount;
    g_CScanQueueTable.GetWaitingCount = _CScanQueue_GetWaitingCount;
    g_CScanQueueTable._AddScanToPerLocationMap = _CScanQueue__AddScanToPerLocationMap;
    g_CScanQueueTable._RemoveScanFromPerLocationMap = _CScanQueue__RemoveScanFromPerLocationMap;
    g_CScanQueueTable._FindScanPriority = _CScanQueue__FindScanPriority;
    g_CScanQueueTable.SetScansToOrder = _CScanQueue_SetScansToOrder;
    g_CScanQueueTable._GetSingleQueue = _CScanQueue__GetSingleQueue;
    g_CScanQueueTable.AddScanPairs = _CScanQueue_AddScanPairs;
    g_CScanQueueTable.PopWholeFilesToCheck = _CScanQueue_PopWholeFilesToCheck;
    g_CScanQueueTable._AddItemsWaitingForInspect = _CScanQueue__AddItemsWaitingForInspect;
    g_CScanQueueTable._SetWholeFileCheckWaitingForInspect =
        _CScanQueue__SetWholeFileCheckWaitingForInspect;
    g_CScanQueueTable._AddReadyScanPairs = _CScanQueue__AddReadyScanPairs;
    g_CScanQueueTable._FirstOrNone = _CScanQueue__FirstOrNone;
    g_CScanQueueTable.First = _CScanQueue_First;
    g_CScanQueueTable.GetScanCount = _CScanQueue_GetScanCount;
    g_CScanQueueTable.ScanCompleted = _CScanQueue_ScanCompleted;
    g_CScanQueueTable.RemoveScanTriple = _CScanQueue_RemoveScanTriple;
    g_CScanQueueTable.RemoveAllForLocations = _CScanQueue_RemoveAllForLocations;
    g_CScanQueueTable.Clear = _CScanQueue_Clear;
    g_CScanQueueTable._CB_TreeBranchesNowReady = _CScanQueue__CB_TreeBranchesNowReady;
    g_CScanQueueTable._CB_InspectFailed = _CScanQueue__CB_InspectFailed;
    g_CScanQueueTable._CB_LocReadyCleared = _CScanQueue__CB_LocReadyCleared;
    // The next slot takes a function with the same parameters. The assignments are matched by name
    // only, so keep the slot name and the function name in step when adding or moving lines.
    g_CScanQueueTable.StartWaitingForData = _CScanQueue_StartWaitingForData;
    g_CScanQueueTable.FinishedWaitingForData = _CScanQueue_FinishedWaitingForData;
    g_CScanQueueTable._UpdatePendingSets = _CScanQueue__UpdatePendingSets;
    g_CScanQueueTable._SignalEmitIdle = _CScanQueue__SignalEmitIdle;
    g_CScanQueueTable.IsTreeBranchReady = _CScanQueue_IsTreeBranchReady;
    // The scheduler's table gets its own copy of the base before its slots are set. The base copy
    // and the own slots occupy separate parts of the struct, so neither step overwrites the other.
    gCScanSchedulerTable.base = *td::CDisposable_vtab;
    gCScanSchedulerTable.Quitting = CScanScheduler_Quitting;
    gCScanSchedulerTable._destroy_impl = CScanScheduler__destroy_impl;
    // The suspend and resume functions have matching signatures, so assigning them crosswise would
    // compile and turn each request into its opposite.
    gCScanSchedulerTable.SuspendIdleScans = CScanScheduler_SuspendIdleScans;
    gCScanSchedulerTable.ResumeIdleScans = CScanScheduler_ResumeIdleScans;
    gCScanSchedulerTable.GetStatus = CScanScheduler_GetStatus;
    gCScanSchedulerTable._CB_ActiveEditLinenoChanged = CScanScheduler__CB_ActiveEditLinenoChanged;
    gCScanSchedulerTable._CB_NeedsScanAdded = CScanScheduler__CB_NeedsScanAdded;
    gCScanSchedulerTable.AddNeedsScanSetToQueues = CScanScheduler_AddNeedsScanSetToQueues;
    gCScanSchedulerTable.TryToScanDictNow = CScanScheduler_TryToScanDictNow;
    gCScanSchedulerTable.TryToScanNow = CScanScheduler_TryToScanNow;
    gCScanSchedulerTable._TryToScanInstanceScopeNow = CScanScheduler__TryToScanInstanceScopeNow;
    gCScanSchedulerTable.BuildInstanceScopeNoScanning = CScanScheduler_BuildInstanceScopeNoScanning;
    gCScanSchedulerTable._QueueBasicModules = CScanScheduler__QueueBasicModules;
    gCScanSchedulerTable.QueuesEmpty = CScanScheduler_QueuesEmpty;
    gCScanSchedulerTable.AddParseablesToQueue = CScanScheduler_AddParseablesToQueue;
    gCScanSchedulerTable._CanSendToHelperProcess = CScanScheduler__CanSendToHelperProcess;
    gCScanSchedulerTable.AddPairsToPrimaryQueue = CScanScheduler_AddPairsToPrimaryQueue;
    gCScanSchedulerTable.AddPairsToSecondaryQueue = CScanScheduler_AddPairsToSecondaryQueue;
    gCScanSchedulerTable._CB_QueueLocationsAdded = CScanScheduler__CB_QueueLocationsAdded;
    gCScanSchedulerTable._ScheduleIdle = CScanScheduler__ScheduleIdle;
    gCScanSchedulerTable._CancelIdle = CScanScheduler__CancelIdle;
    gCScanSchedulerTable.LocationInPrimaryScanQueue = CScanScheduler_LocationInPrimaryScanQueue;
    gCScanSchedulerTable.LocationInSecondaryScanQueue = CScanScheduler_LocationInSecondaryScanQueue;
    gCScanSchedulerTable.LocationInScanQueues = CScanScheduler_LocationInScanQueues;
    gCScanSchedulerTable.RemoveLocationsFromQueue = CScanScheduler_RemoveLocationsFromQueue;
    gCScanSchedulerTable.FlushQueue = CScanScheduler_FlushQueue;
    gCScanSchedulerTable._CB_DoIdleAnalysis = CScanScheduler__CB_DoIdleAnalysis;
    // A slot keeps the plain name with two underscores, __GetAnalysis. Name mangling is a rule of
    // Python and not of C++, so the longer name is needed only in the tables that Python reads.
    gCScanSchedulerTable.__GetAnalysis = CScanScheduler___GetAnalysis;
    gCScanSchedulerTable.__CheckWholeFiles = CScanScheduler___CheckWholeFiles;
    gCScanSchedulerTable.__DoScans = CScanScheduler___DoScans;
    gCScanSchedulerTable._DoSingleScan = CScanScheduler__DoSingleScan;
    gCScanSchedulerTable.__GetModtimeDict = CScanScheduler___GetModtimeDict;
    gCScanSchedulerTable.__DoPrimarySingleScopeScan = CScanScheduler___DoPrimarySingleScopeScan;
    gCScanSchedulerTable.__DoPrimaryWholeFileScan = CScanScheduler___DoPrimaryWholeFileScan;
    gCScanSchedulerTable.__DoSecondaryWholeFileScan = CScanScheduler___DoSecondaryWholeFileScan;
    gCScanSchedulerTable.__DoSecondarySingleScopeScan = CScanScheduler___DoSecondarySingleScopeScan;
    gCScanSchedulerTable._CB_UpdateStatus = CScanScheduler__CB_UpdateStatus;
    gCScanSchedulerTable.__EnsureStatusTimeout = CScanScheduler___EnsureStatusTimeout;
    gCScanSchedulerTable._ScheduleWriteToDatabaseIdle = CScanScheduler__ScheduleWriteToDatabaseIdle;
    // The scheduler's slots end here. Functions such as CScanScheduler_ClearLastScanInfo and
    // CScanScheduler_GetModtimes have entries in the Python method table but none in this one.
    gCScanSchedulerTable._CB_WriteToDatabase = CScanScheduler__CB_WriteToDatabase;
}

// Readies the three types one after another and publishes each only after it has succeeded. The
// first failure returns -1 at once: later classes are not attempted, and those already published
// stay so, as nothing is rolled back here.
int ReadyClasses(PyObject *m) {
    // The initializers go in before any type is readied. CPython's PyType_Ready creates __init__
    // from a filled tp_init and inherits the base's when it finds null, so setting these
    // afterwards could leave the classes with the base's initializer under the name __init__.
    _CSingleScanQueue_Type_obj.tp_init = _CSingleScanQueue_Init;
    _CScanQueue_Type_obj.tp_init = _CScanQueue_Init;
    CScanScheduler_Type_obj.tp_init = CScanScheduler_Init;
    if (PyRt_ReadyClass(m, &_CSingleScanQueue_Type_obj, &k_CSingleScanQueueClass) < 0) return -1;
    // The exported pointers are set only after the class is ready, so code that finds them
    // non-null does not meet a half-built type. The table's address is published whether or not
    // FillTables has filled it; this function neither calls FillTables nor checks for it.
    _CSingleScanQueue_Type = &_CSingleScanQueue_Type_obj;
    _CSingleScanQueue_vtab = &g_CSingleScanQueueTable;
    if (PyRt_ReadyClass(m, &_CScanQueue_Type_obj, &k_CScanQueueClass) < 0) return -1;
    _CScanQueue_Type = &_CScanQueue_Type_obj;
    _CScanQueue_vtab = &g_CScanQueueTable;
    // By this point the two queue classes have been published. If this call fails, the function
    // reports -1 although _CSingleScanQueue_Type and _CScanQueue_Type are already set, so the
    // caller has to treat -1 as the failure of the whole step and not infer success from those
    // pointers.
    if (PyRt_ReadyClass(m, &CScanScheduler_Type_obj, &kCScanSchedulerClass) < 0) return -1;
    CScanScheduler_Type = &CScanScheduler_Type_obj;
    CScanScheduler_vtab = &gCScanSchedulerTable;
    return 0;
}

}  // namespace duvadera::scanscheduler
