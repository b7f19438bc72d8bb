// The scan queue's model: construction and destruction of both classes, the
// scan orders, the single-queue lookup and the read-only queries.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

namespace td = tarvbase::disposable;
namespace rd = duvadera::recencydict;

namespace {

// CDisposable.__init__(signals=<signals>).
int InitBase(PyObject *o, PyObject *signals) {
    // Without signals the base initialiser is called with no arguments at all, so its own default
    // applies.
    PyRtRef args(signals ? PyTuple_Pack(1, signals) : PyTuple_New(0));
    if (!args) return -1;
    return td::CDisposable_Type->tp_init(o, args.get(), nullptr);
}

// source.connect_while_alive(signal, proc, alive).
int ConnectWhileAlive(PyObject *source, const char *signal, PyObject *proc, PyObject *alive) {
    PyRtRef r(PyObject_CallMethod(source, "connect_while_alive", "sOO", signal, proc, alive));
    return r ? 0 : -1;
}

// The method is looked up on the instance, so an override in a subclass is the one that gets
// connected.
int ConnectMethod(PyObject *source, const char *signal, PyObject *self, PyObject *method_name) {
    PyRtRef bound(PyObject_GetAttr(self, method_name));
    if (!bound) return -1;
    return ConnectWhileAlive(source, signal, bound.get(), self);
}

// Writes "Scan without order: <name>" as one line of standard output.
int PrintScanWithoutOrder(PyObject *scan_name) {
    // Bytes are decoded as UTF-8 so that the name prints without the b'' form; other objects go
    // through str(). Undecodable bytes raise an exception, which the caller passes on.
    PyRtRef text;
    if (PyUnicode_Check(scan_name))
        text.reset(Py_NewRef(scan_name));
    else if (PyBytes_Check(scan_name))
        text.reset(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(scan_name), PyBytes_GET_SIZE(scan_name),
                                        nullptr));
    else
        text.reset(PyObject_Str(scan_name));
    if (!text) return -1;
    PyRtRef line(PyUnicode_FromFormat("Scan without order: %U\n", text.get()));
    if (!line) return -1;
    PyObject *out = PySys_GetObject("stdout");  // borrowed
    // With no standard output the message is dropped and that counts as success, so a missing
    // console can't stop a scan from being queued.
    if (!out || out == Py_None) return 0;
    // PySys_GetObject lends its reference, and the write may run code that replaces sys.stdout, so
    // the stream is held during the call.
    Py_INCREF(out);
    int rc = PyFile_WriteObject(line.get(), out, Py_PRINT_RAW);
    Py_DECREF(out);
    return rc;
}

// A priority or order of the Python forms as a machine integer.
int AsPriority(PyObject *o, Py_ssize_t *out) {
    return PyRt_IndexAsSsize(o, out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

int _CSingleScanQueue_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "scan_name", "priority", "order");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    Py_ssize_t priority, order;
    // The numbers are converted before the base is initialised, so a wrong argument fails before
    // the object is touched.
    if (AsPriority(a[1], &priority) < 0 || AsPriority(a[2], &order) < 0) return -1;
    if (InitBase(o, nullptr) < 0) return -1;
    // The dictionary is created before any field is set, so a failure here doesn't leave a
    // half-filled queue.
    PyObject *dict = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(rd::CRecencyDict_Type));
    if (!dict) return -1;
    auto *self = reinterpret_cast<_CSingleScanQueue *>(o);
    Store(&self->fScanName, Py_NewRef(a[0]));
    self->fPriority = priority;
    self->fOrder = order;
    Store(&self->fOrderedDict, dict);
    return 0;
}

// The containers for queue contents and signals are made before the first connect, since
// connecting calls out to other objects. Each failure returns -1 at once and leaves the later
// fields unset.
int _CScanQueue_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "location_data_cache");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyRtRef signals(Py_BuildValue("(ss)", "locations-added", "locations-removed"));
    if (!signals || InitBase(o, signals.get()) < 0) return -1;
    auto *self = reinterpret_cast<_CScanQueue *>(o);
    self->fAnyAsyncInspectLocation = 0;
    // The completed counts use a defaultdict(int), so a key not seen before reads as 0; the other
    // dicts are plain.
    if (StoreNew(&self->_fScansToOrder, PyDict_New()) < 0 ||
        StoreNew(&self->_fOrderedQueues, PyList_New(0)) < 0 ||
        StoreNew(&self->_fPerLocationInfo, PyDict_New()) < 0 ||
        StoreNew(&self->_fPerScanNameCounts, PyDict_New()) < 0 ||
        StoreNew(&self->_fCompletedCount, NewCountDict()) < 0 ||
        StoreNew(&self->_fPendingLocationsAdded, PySet_New(nullptr)) < 0 ||
        StoreNew(&self->_fPendingLocationsRemoved, PySet_New(nullptr)) < 0)
        return -1;
    // None stands for "nothing scheduled". A null would look like a pending idle to
    // EnsureSignalIdle, and no signal would ever be scheduled.
    Store(&self->_fSignalEmitIdle, Py_NewRef(Py_None));
    Store(&self->_fLocationDataCache, Py_NewRef(a[0]));
    // The first of these signals brings parked scans back into the queue. The handlers for the
    // other two return without changing anything.
    if (ConnectMethod(a[0], "now-tree-branch-ready", o, PYRT_NAME("_CB_TreeBranchesNowReady")) <
            0 ||
        ConnectMethod(a[0], "inspect-failed", o, PYRT_NAME("_CB_InspectFailed")) < 0 ||
        ConnectMethod(a[0], "cleared", o, PYRT_NAME("_CB_LocReadyCleared")) < 0)
        return -1;
    Store(&self->_fActiveDocLoc, Py_NewRef(Py_None));
    if (StoreNew(&self->_fVisibleDocLocs, PySet_New(nullptr)) < 0 ||
        StoreNew(&self->_fWaitingForInspectByLoc, PyDict_New()) < 0 ||
        StoreNew(&self->_fScanItemsWaitingForData, PySet_New(nullptr)) < 0)
        return -1;
    Store(&self->_fGuiMgr, Py_NewRef(Py_None));
    // The handler runs without the signal's arguments, at the first
    // "changed" only: the GUI manager may not exist yet.
    PyRtRef registry(CallOutside(PYRT_NAME("singleton"), PYRT_NAME("GetSingletons"), nullptr, 0));
    if (!registry) return -1;
    PyRtRef handler(PyObject_GetAttr(o, PYRT_NAME("_CB_SingletonChanged")));
    if (!handler) return -1;
    PyObject *arg = handler.get();
    PyRtRef callback(CallOutside(PYRT_NAME("tgtk"), PYRT_NAME("NoArgCallback"), &arg, 1));
    if (!callback || ConnectWhileAlive(registry.get(), "changed", callback.get(), o) < 0) return -1;
    return StoreNew(&self->_fWholeFilesToCheck, PyDict_New());
}

// The queue is cleared first and the idle cancelled second, so a callback scheduled by the
// clearing is cancelled as well.
PyObject *_CScanQueue__destroy_impl(_CScanQueue *self) {
    PyRtRef cleared(_CScanQueue_Clear(self));
    if (!cleared) return nullptr;
    // Location signals still pending are never emitted once the queue is gone.
    if (self->_fSignalEmitIdle && self->_fSignalEmitIdle != Py_None) {
        // The id gets its own reference and the field goes back to None before the call, so code
        // run by idle_remove already finds no idle pending.
        PyObject *id = Py_NewRef(self->_fSignalEmitIdle);
        Store(&self->_fSignalEmitIdle, Py_NewRef(Py_None));
        PyRtRef r(CallOutside(PYRT_NAME("tgtk"), PYRT_NAME("idle_remove"), &id, 1));
        Py_DECREF(id);
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Scan orders and single queues

PyObject *_CScanQueue_SetScansToOrder(_CScanQueue *self, PyObject *scans_to_order) {
    if (!PyRt_ArgTypeTest(scans_to_order, &PyDict_Type, true, "scans_to_order", true))
        return nullptr;
    // The dict is shared with the caller, not copied, so later changes to it affect later lookups.
    // Queues that already exist keep the order they were created with.
    Py_XSETREF(self->_fScansToOrder, Py_NewRef(scans_to_order));
    Py_RETURN_NONE;
}

// Finds the queue for a priority and the scan's order, or creates it at its place. The list stays
// sorted by priority, then order: with (1, 0), (1, 2), (3, 0), asking for priority 1 and order 1
// stops at (1, 2) and inserts before it at index 1. The scan name is not compared, so names with
// equal order and priority share a queue.
PyObject *_CScanQueue__GetSingleQueue(_CScanQueue *self, PyObject *scan_name, Py_ssize_t priority) {
    // The dict is held because hashing, comparing or printing the name may run code that sets
    // other orders.
    PyRtRef orders(Py_XNewRef(self->_fScansToOrder));
    if (!orders || !PyDict_Check(orders.get())) {
        PyErr_Format(PyExc_TypeError, "argument of type '%.200s' is not iterable",
                     orders ? Py_TYPE(orders.get())->tp_name : "NoneType");
        return nullptr;
    }
    PyObject *found = PyDict_GetItemWithError(orders.get(), scan_name);
    if (!found && PyErr_Occurred()) return nullptr;
    Py_XINCREF(found);
    PyRtRef order_obj(found);
    // A scan without an order is still accepted and gets order 0. The message appears only when
    // assertions are enabled.
    if (!found && PyRt_AssertionsEnabled() && PrintScanWithoutOrder(scan_name) < 0) return nullptr;
    Py_ssize_t order = 0;
    if (found && AsPriority(found, &order) < 0) return nullptr;
    PyObject *queues = CheckedList(self->_fOrderedQueues);
    if (!queues) return nullptr;
    // The position starts at the end, so a queue that sorts after all the others is appended.
    Py_ssize_t n = PyList_GET_SIZE(queues), at = n;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *q = PyList_GET_ITEM(queues, i);
        if (!PyObject_TypeCheck(q, _CSingleScanQueue_Type)) {
            PyRt_RaiseExpected("_CSingleScanQueue", q);
            return nullptr;
        }
        auto *single = reinterpret_cast<_CSingleScanQueue *>(q);
        if (single->fPriority == priority && single->fOrder == order) return Py_NewRef(q);
        // The list is sorted, so the first queue that sorts higher proves there is no match
        // further on, and it marks the place for the new one.
        if (single->fPriority > priority ||
            (single->fPriority == priority && single->fOrder > order)) {
            at = i;
            break;
        }
    }
    PyRtRef args(Py_BuildValue("(Onn)", scan_name, priority, order));
    if (!args) return nullptr;
    PyRtRef created(
        PyObject_Call(reinterpret_cast<PyObject *>(_CSingleScanQueue_Type), args.get(), nullptr));
    if (!created) return nullptr;
    // Creating the queue ran code; the list is the queue's own again.
    queues = CheckedList(self->_fOrderedQueues);
    if (!queues) return nullptr;
    // The position was found before the constructor ran, and the list may have become shorter
    // since.
    if (at > PyList_GET_SIZE(queues)) at = PyList_GET_SIZE(queues);
    // The list takes its own reference; the one held here goes to the caller.
    if (PyList_Insert(queues, at, created.get()) < 0) return nullptr;
    return created.release();
}

// ---------------------------------------------------------------------------
// Queries

int _CScanQueue_Empty(_CScanQueue *self, const _CScanQueue_Empty_opt *opt) {
    // Without options the parked work counts too, so a queue whose scans are all waiting is not
    // empty.
    int include_waiting = opt && opt->n >= 1 ? opt->include_waiting : 1;
    // The order matters: index 0 is the queue proper and the only one read without waiting work,
    // and index 2 is the one set among dicts.
    PyObject *fields[3] = {self->_fPerLocationInfo, self->_fWaitingForInspectByLoc,
                           self->_fScanItemsWaitingForData};
    for (int i = 0; i < (include_waiting ? 3 : 1); ++i) {
        PyObject *f = i == 2 ? CheckedSet(fields[i]) : CheckedDict(fields[i]);
        if (!f) return -1;
        if ((i == 2 ? PySet_GET_SIZE(f) : PyDict_GET_SIZE(f)) != 0) return 0;
    }
    return 1;
}

int _CScanQueue_LocationInQueue(_CScanQueue *self, PyObject *loc,
                                const _CScanQueue_LocationInQueue_opt *opt) {
    PyObject *scan_name = opt && opt->n >= 1 ? opt->scan_name : Py_None;
    // The hash is computed once and passed down for the lookup. A result of -1 always means that
    // hashing failed.
    Py_hash_t hash = PyObject_Hash(loc);
    if (hash == -1) return -1;
    PyObject *entry, *counts, *pending;
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    if (has <= 0) return has;
    // Without a scan name the location's entry is enough. With one, the name must be a key of the
    // entry's counts.
    int r = scan_name == Py_None ? 1 : PyDict_Contains(counts, scan_name);
    // counts is borrowed from the entry, so the entry is released only after the lookup.
    Py_DECREF(entry);
    return r;
}

// Returns the live pending dict, or None for a location without an entry. Code that changes the
// queue while walking it must take a copy first, as the move to the inspection park does.
PyObject *_CScanQueue_GetPendingDictForLoc(_CScanQueue *self, PyObject *loc) {
    Py_hash_t hash = PyObject_Hash(loc);
    if (hash == -1) return nullptr;
    PyObject *entry, *counts, *pending;
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    if (has <= 0) return has < 0 ? nullptr : Py_NewRef(Py_None);
    // The dict gets its own reference before the entry that lends it is released.
    Py_INCREF(pending);
    Py_DECREF(entry);
    return pending;
}

// Whether a queue's field matches a query argument (None matches all).
static int Matches(PyObject *wanted, PyObject *have) {
    if (wanted == Py_None) return 1;
    return ObjectsEqual(have, wanted);
}

// Adds up the index sizes of the matching queues, with None matching any name or priority. A
// location that sits in two matching queues counts twice.
Py_ssize_t _CScanQueue_GetFileCount(_CScanQueue *self, PyObject *scan_name, PyObject *priority) {
    PyRtRef queues(Py_XNewRef(CheckedList(self->_fOrderedQueues)));
    if (!queues) return -1;
    Py_ssize_t total = 0;
    // The comparisons can run code that changes the list, so its size is read again on each pass
    // and the current queue is held.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
        PyRtRef q(Py_NewRef(PyList_GET_ITEM(queues.get(), i)));
        rd::CRecencyDict *d = QueueDict(q.get());
        if (!d) return -1;
        auto *single = reinterpret_cast<_CSingleScanQueue *>(q.get());
        // The priority is boxed so that it can be compared with whatever object the caller passed,
        // by Python equality.
        PyRtRef prio(PyLong_FromSsize_t(single->fPriority));
        if (!prio) return -1;
        int m = Matches(priority, prio.get());
        if (m > 0) m = Matches(scan_name, single->fScanName);
        if (m < 0) return -1;
        if (m) total += PyDict_GET_SIZE(d->fDict);
    }
    return total;
}

// The two parks are counted in different units: locations for inspection, single items for data.
// One location with five parked items plus two items waiting for data gives 3.
Py_ssize_t _CScanQueue_GetWaitingCount(_CScanQueue *self) {
    PyObject *waiting = CheckedDict(self->_fWaitingForInspectByLoc);
    PyObject *data = waiting ? CheckedSet(self->_fScanItemsWaitingForData) : nullptr;
    if (!data) return -1;
    return PyDict_GET_SIZE(waiting) + PySet_GET_SIZE(data);
}

}  // namespace duvadera::scanscheduler
