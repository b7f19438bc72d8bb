// What the files of duvadera.scanscheduler share.
#ifndef TARV_DUVADERA_SCANSCHEDULER_INTERNAL_H
#define TARV_DUVADERA_SCANSCHEDULER_INTERNAL_H

#include "duvadera/scanscheduler.h"
#include "duvadera/inferfamily.h"

namespace duvadera::scanscheduler {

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

// ---------------------------------------------------------------------------
// What the scan queue's files share (queuesupport.cpp)

enum : Py_ssize_t {
    kTypingModulePriority = 0,
    kInteractivePriority = 1,
    kBackgroundPriority = 2,
    // The record cache's priority of a scan asked again because what it read
    // changed.
    kReaderRescanPriority = 3,
    kDefaultWholeFilesToCheckCount = 25,
};

// Keeps the module's namespace, CScanItem and collections.defaultdict once
// the module's statements have run.
int InitQueueSupport(PyObject *m);

// A name of the module's namespace (borrowed), looked up at each use so
// that a replaced module or attribute is the one called; NameError if absent.
PyObject *ModuleGlobal(PyObject *name);
// <bound module>.<attr>(args), both looked up now.
PyObject *CallOutside(PyObject *module_name, PyObject *attr, PyObject *const *args,
                      Py_ssize_t nargs);

// Replaces an object field; StoreNew stores a new object and leaves the
// field as it was when the allocation failed (null).
inline void Store(PyObject **field, PyObject *owned) {
    Py_XSETREF(*field, owned);
}
inline int StoreNew(PyObject **field, PyObject *owned) {
    if (!owned) return -1;
    Store(field, owned);
    return 0;
}

// A new CScanItem (loc, scope_name, scan_name, priority).
PyObject *NewScanItem(PyObject *loc, PyObject *scope_name, PyObject *scan_name, PyObject *priority);
// The four fields of a scan item (new references in out[]): a CScanItem's by
// position, any other object's by attribute.
int ScanItemFields(PyObject *item, PyObject *out[4]);
void ReleaseFields(PyObject *out[], int n);
// ValueError of unpacking `got` items into `expected` ones; returns -1.
int RaiseUnpackCount(Py_ssize_t got, Py_ssize_t expected);
// A new defaultdict(int).
PyObject *NewCountDict();

// Sorted scope-name lists: the leftmost position at which `x` would go
// (bisect.bisect_left), -1 with an error.
Py_ssize_t BisectLeft(PyObject *list, PyObject *x);
// Whether name is the whole-file scope name "*"; -1 with an error.
int IsWildcard(PyObject *name);
// (a, b) == (c, d) for the items of a two-item list or tuple; -1 on error.
int ObjectsEqual(PyObject *a, PyObject *b);

// The queue's containers, checked: null with TypeError on a queue whose
// __init__ has not run.
PyObject *CheckedDict(PyObject *field);
PyObject *CheckedSet(PyObject *field);
PyObject *CheckedList(PyObject *field);
// The recency dictionary of a single queue (any object); null with TypeError
// when it is no single queue or has none.
duvadera::recencydict::CRecencyDict *QueueDict(PyObject *queue);

// The location's per-location entry: 1 with (counts, pending) borrowed from
// *entry (a new reference to the 2-tuple), 0 when it has none, -1 on error.
int PerLocationEntry(_CScanQueue *self, PyObject *loc, Py_hash_t hash, PyObject **entry,
                     PyObject **counts, PyObject **pending);

// The value of `loc` in a single queue's dictionary (a new reference), moved
// first when asked; null without an error when the location is not there.
PyObject *QueueGet(duvadera::recencydict::CRecencyDict *d, PyObject *loc, Py_hash_t hash,
                   int move_first);
// `key in set` for a key whose hash is known; -1 with an error.
int SetContains(PyObject *set, PyObject *key, Py_hash_t hash);

// The operations below take the location's hash, so that a location is
// hashed once per pair or triple (the IDE's locations hash in Python), and
// the key (scope name, scan name) of the pending dictionaries with its hash.
struct PendingKey {
    PyRtRef tuple;
    Py_hash_t hash = -1;

    int Make(PyObject *scope_name, PyObject *scan_name) {
        tuple.reset(PyTuple_New(2));
        if (!tuple) return -1;
        PyTuple_SET_ITEM(tuple.get(), 0, Py_NewRef(scope_name));
        PyTuple_SET_ITEM(tuple.get(), 1, Py_NewRef(scan_name));
        // Two strings: nothing the collector need follow (it would untrack
        // the key itself at its first pass), nor the pending dictionaries
        // that hold such keys.
        if (PyUnicode_CheckExact(scope_name) && PyUnicode_CheckExact(scan_name))
            PyObject_GC_UnTrack(tuple.get());
        return Hash();
    }
    // A key the pending dictionary already holds.
    int Use(PyObject *key) {
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) {
            PyErr_SetString(PyExc_TypeError, "pending key is no (scope name, scan name) pair");
            return -1;
        }
        tuple.reset(Py_NewRef(key));
        return Hash();
    }
    int Hash() {
        hash = PyObject_Hash(tuple.get());
        return hash == -1 ? -1 : 0;
    }
    PyObject *Scope() const { return PyTuple_GET_ITEM(tuple.get(), 0); }
    PyObject *Scan() const { return PyTuple_GET_ITEM(tuple.get(), 1); }
};

// The forms of _UpdatePendingSets for one location (parks.cpp).
int NoteLocationAdded(_CScanQueue *self, PyObject *loc);
int NoteLocationRemoved(_CScanQueue *self, PyObject *loc);
int IsReady(_CScanQueue *self, PyObject *loc);
// _FindScanPriority: *out is a new reference, None when the triple has none.
int FindPriority(_CScanQueue *self, PyObject *loc, Py_hash_t hash, const PendingKey &key,
                 PyObject **out);
int AddToPerLocation(_CScanQueue *self, PyObject *loc, Py_hash_t hash, const PendingKey &key,
                     PyObject *priority);
int RemoveFromPerLocation(_CScanQueue *self, PyObject *loc, Py_hash_t hash, const PendingKey &key,
                          PyObject *priority);
// RemoveFromPerLocation for each scope name of a list, in list order.
int UnindexNames(_CScanQueue *self, PyObject *loc, Py_hash_t hash, PyObject *names,
                 PyObject *scan_name, PyObject *priority);
// The same on the location's entry (a checked (counts, pending) pair the
// caller holds); `recorded`, when given, is the priority the caller found
// recorded for the key, which is then not looked up again.
int RemoveFromEntry(_CScanQueue *self, PyObject *loc, Py_hash_t hash, PyObject *entry,
                    const PendingKey &key, PyObject *priority, PyObject *recorded);
// RemoveScanTriple on an unpacked triple (removing.cpp).
int RemoveTriple(_CScanQueue *self, PyObject *loc, Py_hash_t hash, const PendingKey &key,
                 PyObject *priority, int remove_waiting);
// AddScanPairs (adding.cpp).
PyObject *AddPairs(_CScanQueue *self, PyObject *pair_seq, PyObject *scan_name, PyObject *priority,
                   int add_to_check);

// ---------------------------------------------------------------------------
// The operations of _CScanQueue's table, one function per slot.

#define SCANSCHEDULER_DECLARE_QUEUE_SLOT(name, ret, params) ret _CScanQueue_##name params;
SCANSCHEDULER_CSCANQUEUE_SLOTS(SCANSCHEDULER_DECLARE_QUEUE_SLOT)
#undef SCANSCHEDULER_DECLARE_QUEUE_SLOT

// Construction and the Python-only dump.
int _CSingleScanQueue_Init(PyObject *o, PyObject *args, PyObject *kwds);
int _CScanQueue_Init(PyObject *o, PyObject *args, PyObject *kwds);
PyObject *_CScanQueue_PrintScanQueues(_CScanQueue *self, PyObject *write, PyObject *limit);

}  // namespace duvadera::scanscheduler

#endif  // TARV_DUVADERA_SCANSCHEDULER_INTERNAL_H
