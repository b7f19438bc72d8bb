// Visible documents: the queue follows the GUI manager's active document and
// raises the queued scans of the visible ones.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {

namespace rd = duvadera::recencydict;

namespace {

// An unchecked cast: the caller must have tested the type first, as
// _CScanQueue__MoveScansBetweenQueues does.
_CSingleScanQueue *AsSingle(PyObject *o) {
    return reinterpret_cast<_CSingleScanQueue *>(o);
}

// Raises the queued scans of one location: each (scan name, priority) of its
// pending dictionary once.
int RaiseLocation(_CScanQueue *self, PyObject *loc) {
    // The walk list of _CScanQueue_UpdateForVisibleDocuments starts with the active location even
    // when that is None, so None has to be accepted here.
    if (loc == Py_None) return 0;
    Py_hash_t hash = PyObject_Hash(loc);
    if (hash == -1) return -1;
    PyObject *entry, *counts, *pending;
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    // Zero means that nothing is recorded for the location, which is no error; a negative value is
    // passed on as one.
    if (has <= 0) return has;
    // The items are copied because _CScanQueue__MoveScansBetweenQueues writes to the pending
    // dictionary during the loop. The entry is held throughout, since the loop works on what
    // belongs to it.
    PyRtRef held(entry), snapshot(PyDict_Items(pending)), handled(PySet_New(nullptr));
    if (!snapshot || !handled) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
        PyObject *kv = PyList_GET_ITEM(snapshot.get(), i);
        PyObject *key = PyTuple_GET_ITEM(kv, 0), *priority = PyTuple_GET_ITEM(kv, 1);
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) {
            PyErr_SetString(PyExc_TypeError, "pending key is no (scope name, scan name) pair");
            return -1;
        }
        PyObject *scan_name = PyTuple_GET_ITEM(key, 1);
        // One move takes all scopes of a location for a scan name, so scopes a and b pending under
        // the same scan name and priority need one move, not two. The scope name is therefore left
        // out of this key.
        PyRtRef done(PyTuple_Pack(2, scan_name, priority));
        if (!done) return -1;
        int seen = PySet_Contains(handled.get(), done.get());
        // Nonzero covers both "already handled" and the error value -1, which are told apart
        // inside.
        if (seen) {
            if (seen < 0) return -1;
            continue;
        }
        if (PySet_Add(handled.get(), done.get()) < 0) return -1;
        Py_ssize_t p;
        if (PyRt_IndexAsSsize(priority, &p) < 0) return -1;
        PyRtRef queue(_CScanQueue__GetSingleQueue(self, scan_name, p));
        if (!queue) return -1;
        // Lower numbers are more urgent. Scans at the interactive priority or below it stay in
        // their queue, where the location is just moved to the front; moving them to the
        // interactive queue could lower their rank.
        if (p <= kInteractivePriority) {
            rd::CRecencyDict *d = QueueDict(queue.get());
            if (!d) return -1;
            PyRtRef moved(QueueGet(d, loc, hash, 1));
            // Null without an exception means that the queue does not hold the location, which is
            // accepted.
            if (!moved && PyErr_Occurred()) return -1;
            continue;
        }
        PyRtRef to(_CScanQueue__GetSingleQueue(self, scan_name, kInteractivePriority));
        if (!to) return -1;
        // Py_None as the names moves the location's whole list. The target queue puts the location
        // first, so these scans end up ahead of others of the same kind.
        PyRtRef r(_CScanQueue__MoveScansBetweenQueues(self, loc, Py_None, queue.get(), to.get()));
        if (!r) return -1;
    }
    return 0;
}

// Takes the named scopes out of a location's list in `from` (null list:
// none); the list goes when it is emptied.
PyObject *TakeNamed(rd::CRecencyDict *from, PyObject *loc, Py_hash_t hash, PyObject *names) {
    // Returns a new list of the names actually found, in the order of `names`. It is empty when
    // there was nothing to take; null means an error.
    PyRtRef collected(PyList_New(0));
    if (!collected) return nullptr;
    PyRtRef scopes(QueueGet(from, loc, hash, 0));
    if (!scopes) return PyErr_Occurred() ? nullptr : collected.release();
    if (!PyList_Check(scopes.get())) {
        PyRt_RaiseExpected("list", scopes.get());
        return nullptr;
    }
    PyObject *list = scopes.get();
    if (PyList_GET_SIZE(list) == 0) return collected.release();
    PyRtRef it(PyObject_GetIter(names));
    if (!it) return nullptr;
    while (PyObject *next = PyIter_Next(it.get())) {
        PyRtRef name(next);
        // The bisection relies on the list being sorted. In [a, c, d], c is found at 1 and
        // removed, leaving [a, d]; a following b also gives 1, but d is there, so b is skipped.
        Py_ssize_t i = BisectLeft(list, next);
        if (i < 0) return nullptr;
        if (i >= PyList_GET_SIZE(list)) continue;
        // The comparison may run Python code that changes the list, so the element is held by its
        // own reference.
        PyRtRef there(Py_NewRef(PyList_GET_ITEM(list, i)));
        int same = ObjectsEqual(there.get(), next);
        if (same < 0) return nullptr;
        if (!same) continue;
        if (PyList_Append(collected.get(), next) < 0) return nullptr;
        // The index is tested again for the same reason: the list may have become shorter since
        // the bisection.
        if (i < PyList_GET_SIZE(list) && PyList_SetSlice(list, i, i + 1, nullptr) < 0)
            return nullptr;
    }
    // PyIter_Next returns null at the end and on failure alike, so the exception state decides
    // whether the loop finished properly.
    if (PyErr_Occurred()) return nullptr;
    if (PyList_GET_SIZE(list) == 0) {
        PyRtRef r(from->vtab->pop(from, loc, Py_None));
        if (!r) return nullptr;
    }
    return collected.release();
}

// Puts the collected names into the location's list of `to` (moved first);
// 1 when the pending dictionary is to record them, 0 when the target's "*"
// covered them.
int PutNames(_CScanQueue *self, PyObject *loc, Py_hash_t hash, PyObject *collected,
             _CSingleScanQueue *from, _CSingleScanQueue *to, rd::CRecencyDict *d) {
    PyRtRef target(QueueGet(d, loc, hash, 1));
    if (!target && PyErr_Occurred()) return -1;
    // With no names at the target there is nothing to merge: the collected names become the
    // location's list, and the option asks for the front place.
    if (!target || (PyList_Check(target.get()) && PyList_GET_SIZE(target.get()) == 0)) {
        rd::CRecencyDict_Set_opt first = {1, Py_True};
        PyRtRef r(d->vtab->Set(d, loc, collected, &first));
        return r ? 1 : -1;
    }
    PyObject *list = target.get();
    if (!PyList_Check(list)) return PyRt_RaiseExpected("list", list);
    PyRtRef from_priority(PyLong_FromSsize_t(from->fPriority)),
        to_priority(PyLong_FromSsize_t(to->fPriority));
    if (!from_priority || !to_priority) return -1;
    // The list cannot be empty here, so index 0 exists. Only the head is tested for the wildcard,
    // as a list that holds it is cut down to that one name below.
    PyRtRef head(Py_NewRef(PyList_GET_ITEM(list, 0)));
    int covered = IsWildcard(head.get());
    if (covered < 0) return -1;
    // The target already scans the whole file. The names have left the source and are not added
    // here, so their records under the old priority are taken out, and 0 keeps the caller from
    // writing them back.
    if (covered)
        return UnindexNames(self, loc, hash, collected, to->fScanName, from_priority.get()) < 0 ? -1
                                                                                                : 0;
    // The caller has already returned on an empty collection, so this index is valid too.
    int whole = IsWildcard(PyList_GET_ITEM(collected, 0));
    if (whole < 0) return -1;
    if (whole) {
        // A wildcard that moves in replaces the narrower names. With [a, b] at the target, the
        // records of a and b go first, while the list still names them, and then the list becomes
        // just the wildcard.
        if (UnindexNames(self, loc, hash, list, to->fScanName, to_priority.get()) < 0) return -1;
        PyRtRef only(PyList_New(1));
        if (!only) return -1;
        PyList_SET_ITEM(only.get(), 0, Py_NewRef(PyList_GET_ITEM(collected, 0)));
        // Assigning to the full slice changes the list object in place, so the queue's own
        // reference sees the new content without another Set.
        return PyList_SetSlice(list, 0, PyList_GET_SIZE(list), only.get()) < 0 ? -1 : 1;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(collected); ++i) {
        PyObject *name = PyList_GET_ITEM(collected, i);
        // Each name is placed by a fresh bisection, which keeps the order that later searches
        // need: b put into [a, d] goes to index 1 and gives [a, b, d].
        Py_ssize_t at = BisectLeft(list, name);
        if (at < 0) return -1;
        if (at > PyList_GET_SIZE(list)) at = PyList_GET_SIZE(list);
        if (PyList_Insert(list, at, name) < 0) return -1;
    }
    return 1;
}

}  // namespace

PyObject *_CScanQueue_UpdateForVisibleDocuments(_CScanQueue *self, PyObject *active_loc,
                                                PyObject *visible_locs) {
    // A new set is built, so adding the active location does not change the caller's collection,
    // and duplicates in it collapse.
    PyRtRef visible(PySet_New(visible_locs));
    if (!visible) return nullptr;
    if (active_loc != Py_None && PySet_Add(visible.get(), active_loc) < 0) return nullptr;
    // The sets are compared only if the active location is unchanged. Both must match for the
    // early return, which spares the queues a reordering when nothing changed.
    int same = ObjectsEqual(active_loc, self->_fActiveDocLoc);
    if (same > 0) same = PyObject_RichCompareBool(visible.get(), self->_fVisibleDocLocs, Py_EQ);
    if (same < 0) return nullptr;
    if (same) Py_RETURN_NONE;
    Py_XSETREF(self->_fActiveDocLoc, Py_NewRef(active_loc));
    Py_XSETREF(self->_fVisibleDocLocs, Py_NewRef(visible.get()));
    // The walk list, handled from its end so that the active location is
    // moved to the front last.
    PyRtRef walk(PyList_New(1));
    if (!walk) return nullptr;
    PyList_SET_ITEM(walk.get(), 0, Py_NewRef(active_loc));
    // The walk runs over a list copy, since comparing locations may run Python code.
    PyRtRef members(PySequence_List(visible.get()));
    if (!members) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
        PyObject *loc = PyList_GET_ITEM(members.get(), i);
        // The active location is already at index 0 and is left out here so that it is raised
        // once. For active A and visible A, B, C the walk list holds A and then B and C in set
        // order.
        int eq = ObjectsEqual(loc, active_loc);
        if (eq < 0) return nullptr;
        if (!eq && PyList_Append(walk.get(), loc) < 0) return nullptr;
    }
    // Each raise puts its location in front of the earlier ones, so going down to index 0 leaves
    // the active location first.
    for (Py_ssize_t i = PyList_GET_SIZE(walk.get()); i-- > 0;)
        if (RaiseLocation(self, PyList_GET_ITEM(walk.get(), i)) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Moves one location's names from one queue to another of the same scan name, then brings the
// pending dictionary in line with the new priority. Py_None for names_to_move means all of them.
PyObject *_CScanQueue__MoveScansBetweenQueues(_CScanQueue *self, PyObject *loc,
                                              PyObject *names_to_move, PyObject *from_queue,
                                              PyObject *to_queue) {
    if (!PyRt_ArgTypeTest(from_queue, _CSingleScanQueue_Type, false, "from_queue", false) ||
        !PyRt_ArgTypeTest(to_queue, _CSingleScanQueue_Type, false, "to_queue", false))
        return nullptr;
    _CSingleScanQueue *from = AsSingle(from_queue), *to = AsSingle(to_queue);
    // Both queues must serve the same scan name, because the records below are written under the
    // target's name alone. This is checked only while assertions are enabled.
    if (PyRt_AssertionsEnabled()) {
        int same = ObjectsEqual(to->fScanName, from->fScanName);
        if (same <= 0) return same < 0 ? nullptr : (PyRt_RaiseAssertion(nullptr), nullptr);
    }
    rd::CRecencyDict *source = QueueDict(from_queue);
    rd::CRecencyDict *target = source ? QueueDict(to_queue) : nullptr;
    if (!target) return nullptr;
    // Both queues are kept alive, as hashing and comparing below may run Python code that drops
    // them elsewhere.
    PyRtRef hold_from(Py_NewRef(from_queue)), hold_to(Py_NewRef(to_queue));
    Py_hash_t hash = PyObject_Hash(loc);
    if (hash == -1) return nullptr;
    PyObject *entry, *counts, *pending;
    int has = PerLocationEntry(self, loc, hash, &entry, &counts, &pending);
    // A location without an entry has nothing to move, so the call succeeds without touching
    // either queue.
    if (has <= 0) return has < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef held(entry);
    PyRtRef collected;
    if (names_to_move == Py_None) {
        // The pop takes the whole list at once; its default Py_None stands for a location that is
        // not in the source queue.
        collected.reset(source->vtab->pop(source, loc, Py_None));
        if (!collected) return nullptr;
        if (collected.get() != Py_None && !PyList_Check(collected.get())) {
            PyRt_RaiseExpected("list", collected.get());
            return nullptr;
        }
    } else {
        collected.reset(TakeNamed(source, loc, hash, names_to_move));
        if (!collected) return nullptr;
    }
    // Returning before PutNames keeps an empty list out of the target and leaves the location's
    // place there unchanged.
    if (collected.get() == Py_None || PyList_GET_SIZE(collected.get()) == 0) Py_RETURN_NONE;
    int record = PutNames(self, loc, hash, collected.get(), from, to, target);
    if (record <= 0) return record < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef priority(PyLong_FromSsize_t(to->fPriority));
    if (!priority) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(collected.get()); ++i) {
        // The key has no priority in it, so the old record is overwritten rather than doubled: a
        // scope recorded with 7 and moved to a queue of priority 2 now reads 2.
        PyRtRef key(PyTuple_Pack(2, PyList_GET_ITEM(collected.get(), i), to->fScanName));
        if (!key || PyDict_SetItem(pending, key.get(), priority.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *_CScanQueue__CB_ActiveDocChanged(_CScanQueue *self) {
    PyRtRef editor(PyImport_ImportModule("edit.editor"));
    if (!editor) return nullptr;
    // The manager is held for the whole call, since the Python calls below could replace the
    // field.
    PyRtRef mgr(Py_NewRef(self->_fGuiMgr));
    PyRtRef doc(PyObject_CallMethodNoArgs(mgr.get(), PYRT_NAME("GetActiveDocument")));
    if (!doc) return nullptr;
    PyRtRef cls(PyObject_GetAttr(editor.get(), PYRT_NAME("CSourceEditor")));
    if (!cls) return nullptr;
    int is_editor = PyObject_IsInstance(doc.get(), cls.get());
    // When the active document is not a source editor, the callback leaves the remembered active
    // and visible locations as they were.
    if (is_editor <= 0) return is_editor < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef cache(PyObject_GetAttr(doc.get(), PYRT_NAME("fCache")));
    PyRtRef loc(cache ? PyObject_GetAttr(cache.get(), PYRT_NAME("fLocation")) : nullptr);
    if (!loc) return nullptr;
    PyRtRef method(PyObject_GetAttr(mgr.get(), PYRT_NAME("GetDocuments")));
    // If the attribute lookup failed, no keyword dictionary is built, and the single test below
    // catches either failure.
    PyRtRef kwargs(method
                       ? Py_BuildValue("{sOsO}", "visible_only", Py_True, "include_help", Py_False)
                       : nullptr);
    // PyObject_Call needs a tuple for the positional arguments even when there are none.
    PyRtRef empty(PyTuple_New(0));
    if (!kwargs || !empty) return nullptr;
    PyRtRef visible(PyObject_Call(method.get(), empty.get(), kwargs.get()));
    if (!visible) return nullptr;
    return _CScanQueue_UpdateForVisibleDocuments(self, loc.get(), visible.get());
}

PyObject *_CScanQueue__CB_SingletonChanged(_CScanQueue *self) {
    // Once a manager is stored, later notifications return here, so the handler is not connected a
    // second time.
    if (self->_fGuiMgr != Py_None) Py_RETURN_NONE;
    PyRtRef registry(CallOutside(PYRT_NAME("singleton"), PYRT_NAME("GetSingletons"), nullptr, 0));
    PyRtRef mgr(registry ? PyObject_GetAttr(registry.get(), PYRT_NAME("fGuiMgr")) : nullptr);
    if (!mgr) return nullptr;
    // The manager may not exist yet. Leaving the field at None lets a later notification try
    // again.
    if (mgr.get() == Py_None) Py_RETURN_NONE;
    Py_XSETREF(self->_fGuiMgr, Py_NewRef(mgr.get()));
    PyObject *me = reinterpret_cast<PyObject *>(self);
    // The handler is looked up as an attribute of the Python object, which gives a bound method
    // that can be called without arguments.
    PyRtRef handler(PyObject_GetAttr(me, PYRT_NAME("_CB_ActiveDocChanged")));
    if (!handler) return nullptr;
    PyObject *arg = handler.get();
    PyRtRef callback(CallOutside(PYRT_NAME("tgtk"), PYRT_NAME("NoArgCallback"), &arg, 1));
    if (!callback) return nullptr;
    PyRtRef r(PyObject_CallMethod(mgr.get(), "connect_while_alive", "sOO",
                                  "active-document-changed", callback.get(), me));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace duvadera::scanscheduler
