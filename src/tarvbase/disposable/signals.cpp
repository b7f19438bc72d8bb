// tarvbase.disposable: signal declarations, handler records and connections.
#include "tarvbase/disposable/internal.h"

namespace tarvbase::disposable {

// ---------------------------------------------------------------------------
// _CHandlerRecord

PYRT_FREELIST(gRecordFreeList, 256);

// A record of the exact class, from the free list when it has one: connect's
// share of the work, without the generic constructor's defaults.
static _CHandlerRecord *NewRecord(PyObject *signal_name, PyObject *proc, PyObject *extra,
                                  PyObject *cls) {
    // A reused instance arrives already tracked by the collector and with stale pointers in its
    // fields. They are therefore overwritten by plain assignment, since Py_XSETREF would release
    // references the record no longer owns, and nothing that could start a collection may come
    // before the last assignment.
    PyObject *o = TakeInstance(&gRecordFreeList, &_CHandlerRecord_Type_obj);
    if (!o) return nullptr;
    _CHandlerRecord *r = AsRecord(o);
    r->signal_name = Py_NewRef(signal_name);
    r->proc = Py_NewRef(proc);
    r->extra = Py_NewRef(extra);
    r->cls = Py_NewRef(cls);
    r->while_alive = Py_NewRef(Py_None);
    return r;
}

// Python code can call __init__ again on a record in use, so each field is swapped with
// Py_XSETREF, which releases the old value after the new one is in place. Arguments are checked
// before the first swap, so a failing call leaves the record unchanged.
static int Record_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"signal_name", "proc", "extra", "cls", nullptr};
    PyObject *signal_name, *proc, *extra, *cls;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOO:_CHandlerRecord",
                                     const_cast<char **>(kwlist), &signal_name, &proc, &extra,
                                     &cls))
        return -1;
    // None is accepted, but a tuple subclass is refused, in keeping with the field's declaration
    // as a tuple.
    if (extra != Py_None && !PyTuple_CheckExact(extra)) return PyRt_RaiseExpected("tuple", extra);
    _CHandlerRecord *r = AsRecord(o);
    Py_XSETREF(r->signal_name, Py_NewRef(signal_name));
    Py_XSETREF(r->proc, Py_NewRef(proc));
    Py_XSETREF(r->extra, Py_NewRef(extra));
    Py_XSETREF(r->cls, Py_NewRef(cls));
    Py_XSETREF(r->while_alive, Py_NewRef(Py_None));
    return 0;
}

// Every field is an attribute; deleting one stores None. The fields stay
// non-null, so that native readers never see a hole.
static const PyRtField kRecordFields[] = {
    PYRT_FIELD(_CHandlerRecord, signal_name, PYRT_F_OBJECT, PYRT_F_PICKLED),
    PYRT_FIELD(_CHandlerRecord, proc, PYRT_F_OBJECT, PYRT_F_PICKLED),
    PYRT_FIELD(_CHandlerRecord, extra, PYRT_F_TUPLE, PYRT_F_PICKLED),
    PYRT_FIELD(_CHandlerRecord, cls, PYRT_F_OBJECT, PYRT_F_PICKLED),
    PYRT_FIELD(_CHandlerRecord, while_alive, PYRT_F_OBJECT, PYRT_F_PICKLED),
    PYRT_FIELDS_END,
};

static const _CHandlerRecord_Table kRecordTable = {};
PyTypeObject _CHandlerRecord_Type_obj;

// Python code may subclass the record, and IsHandlerRecord accepts such subclasses; NewRecord and
// its free list deal in the exact class.
static PyRtClassDef kRecordClass = {
    .name = "_CHandlerRecord",
    .size = sizeof(_CHandlerRecord),
    .doc =
        "_CHandlerRecord(signal_name, proc, extra, cls)\n--\n\nOne connection of a callable to a "
        "signal.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .table = &kRecordTable,
    .table_desc = &_CHandlerRecord_Table_desc,
    .fields = kRecordFields,
    .reconstructor = "_unpickle__CHandlerRecord",
    .freelist = &gRecordFreeList,
    // Long chains of records (a record whose callable is the next record, ...)
    // are freed through the interpreter's trashcan instead of deep C recursion.
    .flags = PYRT_CLASS_TRASHCAN | PYRT_CLASS_PICKLE_EXPECTED,
    .slots = PYRT_CLASS_SLOTS(kRecordClass),
};

// ---------------------------------------------------------------------------
// The callback connected to a QObject's `destroyed` signal by a while-alive
// connection: calls target.<method>(alive_obj, record), whatever it is given.

struct WhileAliveCallback {
    // All four are strong references. The collector may null target, alive_obj and record while
    // the object still exists; method stays until deallocation.
    PyObject_HEAD PyObject *target;
    PyObject *method;
    PyObject *alive_obj;
    PyObject *record;
};

// Whatever arguments the toolkit's signal passes are ignored; the object and the record come from
// the fields stored when the connection was made.
static PyObject *Callback_Call(PyObject *o, PyObject *, PyObject *) {
    WhileAliveCallback *cb = reinterpret_cast<WhileAliveCallback *>(o);
    // A null target means the collector has already cleared this callback, so there is no
    // connection left to end.
    if (!cb->target) Py_RETURN_NONE;
    // Disconnecting drops the toolkit's reference to this callback, and with
    // it the fields, while the call still uses them.
    PyObject *target = Py_NewRef(cb->target), *alive_obj = Py_NewRef(cb->alive_obj),
             *record = Py_NewRef(cb->record);
    // The method is one of the two *_disconnect_on_destroy names, and both of those read just
    // their second argument, the record.
    PyObject *r = PyObject_CallMethodObjArgs(target, cb->method, alive_obj, record, nullptr);
    Py_DECREF(target);
    Py_DECREF(alive_obj);
    Py_DECREF(record);
    return r;
}

// The callback is part of real cycles: a record's while_alive pair holds the callback, and the
// callback holds the record. Without these visits the collector could not find them. The method
// name is left out because a string cannot close a cycle.
static int Callback_Traverse(PyObject *o, visitproc visit, void *arg) {
    WhileAliveCallback *cb = reinterpret_cast<WhileAliveCallback *>(o);
    Py_VISIT(cb->target);
    Py_VISIT(cb->alive_obj);
    Py_VISIT(cb->record);
    return 0;
}

// Breaks the cycles by dropping the three visited fields. Py_CLEAR nulls each field before
// releasing it, which is what lets Callback_Call detect a cleared callback.
static int Callback_Clear(PyObject *o) {
    WhileAliveCallback *cb = reinterpret_cast<WhileAliveCallback *>(o);
    Py_CLEAR(cb->target);
    Py_CLEAR(cb->alive_obj);
    Py_CLEAR(cb->record);
    return 0;
}

static void Callback_Dealloc(PyObject *o) {
    PyObject_GC_UnTrack(o);
    // The object is untracked before this point so that the collector cannot visit it half torn
    // down. The trashcan bounds the C recursion when releasing one field frees a record whose link
    // holds the next callback, and so on.
    Py_TRASHCAN_BEGIN(o, Callback_Dealloc) Callback_Clear(o);
    // Callback_Clear leaves the method name alone, so it is released here.
    Py_CLEAR(reinterpret_cast<WhileAliveCallback *>(o)->method);
    PyObject_GC_Del(o);
    Py_TRASHCAN_END
}

// Just the name is given here; size, flags and slots are filled in by ReadySignalClasses, which
// has to run before the first callback is made.
static PyTypeObject WhileAliveCallbackType = {
    PyVarObject_HEAD_INIT(nullptr, 0) "tarvbase.disposable._WhileAliveCallback"};

static PyObject *NewWhileAliveCallback(PyObject *target, PyObject *method, PyObject *alive_obj,
                                       PyObject *record) {
    // PyObject_GC_New does not zero the fields, so all four are written before the object is
    // tracked; a collection in between would otherwise visit garbage pointers.
    WhileAliveCallback *cb = PyObject_GC_New(WhileAliveCallback, &WhileAliveCallbackType);
    if (!cb) return nullptr;
    cb->target = Py_NewRef(target);
    cb->method = Py_NewRef(method);
    cb->alive_obj = Py_NewRef(alive_obj);
    cb->record = Py_NewRef(record);
    PyObject_GC_Track(cb);
    return reinterpret_cast<PyObject *>(cb);
}

// ---------------------------------------------------------------------------
// Tables

int RemoveFromDictImpl(PyObject *table, _CHandlerRecord *record) {
    // Results are 1 for removed, 0 for not found and -2 for an error. DisconnectImpl relies on 0
    // to go on to the next table and on a negative value to stop.
    if (!PyDict_Check(table)) {
        PyRt_RaiseExpected("dict", table);
        return -2;
    }
    // Held for the whole call, because hashing or comparing a key can run Python code that assigns
    // a new signal_name to the record.
    PyObject *key = Py_NewRef(record->signal_name);
    // The search covers just the list filed under the record's present signal_name; a record
    // renamed since it was connected is reported as not found.
    PyObject *lst = PyDict_GetItemWithError(table, key);
    int rc = 0;
    if (!lst) {
        rc = PyErr_Occurred() ? -2 : 0;
    } else if (lst == Py_None) {
        rc = 0;
    } else if (!PyList_Check(lst)) {
        PyRt_RaiseExpected("list", lst);
        rc = -2;
    } else {
        // The dictionary lends the list, and deleting the key below would otherwise free it while
        // it is still in use.
        Py_INCREF(lst);
        PyObject *target = reinterpret_cast<PyObject *>(record);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lst); ++i) {
            // Matching is by identity, so no Python code runs during the scan. A record that is
            // listed twice loses its first entry only.
            if (PyList_GET_ITEM(lst, i) != target) continue;
            ListDeleteAt(lst, i);
            // An emptied list takes its key with it. With [A, B], removing A leaves [B] and the
            // key; removing B then empties the list, deletes the key and again gives 1, or -2 if
            // the deletion fails.
            rc = PyList_GET_SIZE(lst) == 0 && PyDict_DelItem(table, key) < 0 ? -2 : 1;
            break;
        }
        ReleaseList(lst);
    }
    Py_DECREF(key);
    return rc;
}

PyObject *ClearWhileAliveImpl(_CHandlerRecord *record) {
    if (record->while_alive == Py_None) Py_RETURN_NONE;
    // Links are plain attributes: a chain of them made by hand is followed
    // through native calls only.
    PyRtRecursionGuard guard(" while ending a while-alive link");
    if (!guard.ok()) return nullptr;
    // Cleared first, so that re-entrant calls find nothing to do.
    PyObject *pair = record->while_alive;
    // The field's old reference now belongs to pair. As the field is None from here on, an error
    // further down is not repeated by a second call, which returns at once.
    record->while_alive = Py_NewRef(Py_None);
    // while_alive can be set from Python, so its value is not assumed to be a tuple. Any iterable
    // is accepted here, and the length is checked next: three values give "expected a pair, got 3
    // values".
    PyObject *seq = PySequence_Fast(pair, "cannot unpack a while-alive link");
    Py_DECREF(pair);
    if (!seq) return nullptr;
    if (PySequence_Fast_GET_SIZE(seq) != 2) {
        PyErr_Format(PyExc_ValueError, "expected a pair, got %zd values",
                     PySequence_Fast_GET_SIZE(seq));
        Py_DECREF(seq);
        return nullptr;
    }
    // Both items are borrowed from seq, which may hold the last reference to them, so they are
    // retained before it is released.
    PyObject *alive = Py_NewRef(PySequence_Fast_GET_ITEM(seq, 0));
    PyObject *link = Py_NewRef(PySequence_Fast_GET_ITEM(seq, 1));
    Py_DECREF(seq);
    PyObject *result = nullptr;
    if (IsDisposable(alive)) {
        CDisposable *d = AsDisposable(alive);
        // An object that is already destroyed needs no disconnect, so the link is just dropped. A
        // negative answer leaves result null and passes the error on.
        int dying = IsDestroyed(d);
        if (dying == 0)
            result = PyObject_CallMethodOneArg(alive, PYRT_NAME("disconnect"), link);
        else if (dying > 0)
            result = Py_NewRef(Py_None);
    } else {
        // The other kind of link is a callback on a QObject. Where the class could not be imported
        // this is None, and no object is taken for a QObject.
        PyObject *qobject = GetQObjectClassImpl();
        int is_qobject =
            !qobject ? -1 : (qobject == Py_None ? 0 : PyObject_IsInstance(alive, qobject));
        Py_XDECREF(qobject);
        if (is_qobject == 0) {
            // Neither a disposable nor a QObject: there is no known way to disconnect, so the link
            // is forgotten without an error.
            result = Py_NewRef(Py_None);
        } else if (is_qobject > 0) {
            PyObject *signal = PyObject_GetAttr(alive, PYRT_NAME("destroyed"));
            result =
                signal ? PyObject_CallMethodOneArg(signal, PYRT_NAME("disconnect"), link) : nullptr;
            Py_XDECREF(signal);
            // The toolkit object is gone already.
            if (!result && PyErr_ExceptionMatches(PyExc_RuntimeError)) {
                PyRt_ClearError();
                result = Py_NewRef(Py_None);
            }
        }
    }
    Py_DECREF(alive);
    Py_DECREF(link);
    if (!result) return nullptr;
    Py_DECREF(result);
    Py_RETURN_NONE;
}

// Turns the record into an inert one by dropping its callable, arguments and class, so that
// whoever still holds it does not keep them alive. The link is ended first: if that fails, the
// other fields are left as they were. signal_name is kept.
PyObject *ClearHandlerImpl(_CHandlerRecord *record) {
    PyObject *r = ClearWhileAliveImpl(record);
    if (!r) return nullptr;
    Py_DECREF(r);
    Py_SETREF(record->proc, Py_NewRef(Py_None));
    Py_SETREF(record->extra, PyTuple_New(0));
    Py_SETREF(record->cls, Py_NewRef(Py_None));
    Py_RETURN_NONE;
}

int DisconnectImpl(PyObject *handler_table, PyObject *class_table, _CHandlerRecord *record) {
    // The list may hold the last reference to the record, and ClearHandlerImpl still needs it
    // after the removal.
    Py_INCREF(record);
    int removed = 0;
    if (handler_table && handler_table != Py_None)
        removed = RemoveFromDictImpl(handler_table, record);
    // The class-wide table is searched when the object's own table was absent or did not contain
    // the record. An error (-2) skips both this search and the clearing.
    if (removed == 0) removed = RemoveFromDictImpl(class_table, record);
    if (removed >= 0) {
        // A record found in neither table is cleared as well, which also ends its while-alive
        // link.
        PyObject *r = ClearHandlerImpl(record);
        if (!r) removed = -2;
        Py_XDECREF(r);
    }
    Py_DECREF(record);
    return removed;
}

// Removes the first record of `table` whose proc == func. Returns 1 when one
// was removed, 0 when none matched, -1 on error.
static int RemoveFirstByFunc(PyObject *table, PyObject *func) {
    if (!PyDict_Check(table)) return PyRt_RaiseExpected("dict", table);
    // The comparisons below can run Python code that changes the table, so the loop walks a
    // snapshot. The snapshot also keeps each key and list alive, but the lists are the live ones,
    // hence the size read anew on every pass.
    PyObject *items = PyDict_Items(table);
    if (!items) return -1;
    int rc = 0;
    for (Py_ssize_t k = 0; rc == 0 && k < PyList_GET_SIZE(items); ++k) {
        PyObject *key = PyTuple_GET_ITEM(PyList_GET_ITEM(items, k), 0);
        PyObject *lst = PyTuple_GET_ITEM(PyList_GET_ITEM(items, k), 1);
        if (!PyList_Check(lst)) {
            rc = PyRt_RaiseExpected("list", lst);
            break;
        }
        for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(lst); ++i) {
            PyObject *rec = Py_NewRef(PyList_GET_ITEM(lst, i));
            int equal;
            if (!IsHandlerRecord(rec)) {
                equal = RaiseNotARecord(rec);
            } else {
                // The comparison may clear the record and with it the field, so the callable is
                // held separately.
                PyObject *proc = Py_NewRef(AsRecord(rec)->proc);
                // Equality is used instead of identity because each access to obj.method makes a
                // new bound method object; two of them compare equal without being the same
                // object.
                PyObject *cmp = PyObject_RichCompare(proc, func, Py_EQ);
                Py_DECREF(proc);
                equal = cmp ? PyObject_IsTrue(cmp) : -1;
                Py_XDECREF(cmp);
            }
            if (equal > 0) {
                // The comparison may have run code that moved the record.
                Py_ssize_t at = i < PyList_GET_SIZE(lst) && PyList_GET_ITEM(lst, i) == rec ? i : -1;
                // Suppose C matched at index 2 of [A, B, C] and the comparison removed A. The list
                // is now [B, C], index 2 is past its end, and this search finds C at 1.
                for (Py_ssize_t j = 0; at < 0 && j < PyList_GET_SIZE(lst); ++j)
                    if (PyList_GET_ITEM(lst, j) == rec) at = j;
                // A record that has vanished from the list during the comparison leaves nothing to
                // delete, yet still counts as the match and is cleared below.
                if (at >= 0) ListDeleteAt(lst, at);
                if (PyList_GET_SIZE(lst) == 0) {
                    PyObject *current = PyDict_GetItemWithError(table, key);
                    // The key is deleted only while it still leads to this very list; code run by
                    // the comparison may have filed a new list under the same name.
                    if (current == lst && PyDict_DelItem(table, key) < 0) equal = -1;
                    if (!current && PyErr_Occurred()) equal = -1;
                }
                if (equal > 0) {
                    PyObject *r = ClearHandlerImpl(AsRecord(rec));
                    equal = r ? 1 : -1;
                    Py_XDECREF(r);
                }
            }
            Py_DECREF(rec);
            // Any non-zero value, a removal or an error, ends both loops; 0 moves on to the next
            // record.
            if (equal != 0) rc = equal;
        }
    }
    Py_DECREF(items);
    return rc;
}

// ---------------------------------------------------------------------------
// Signal names

// The registered names of exactly `cls`, or the empty frozenset (new reference).
static PyObject *SignalsOf(PyObject *cls) {
    // Base classes are not consulted: a subclass without an entry of its own gets the empty set
    // here even if its base has names.
    PyObject *names = PyDict_GetItemWithError(gSignalsForCls, cls);
    if (names) return Py_NewRef(names);
    if (PyErr_Occurred()) return nullptr;
    return Py_NewRef(gEmptyFrozenset);
}

// The class method object of CDisposable.signals, to recognise classes that
// do not redefine it.
static PyObject *gSignalsDescr = nullptr;

// obj.signals(), without the bound-method call for classes that keep ours and
// whose instances have no dictionary to shadow it.
static PyObject *CallSignals(PyObject *obj) {
    PyTypeObject *tp = Py_TYPE(obj);
    // _PyType_Lookup searches the base classes too and returns the stored object without binding
    // it, so comparing it with gSignalsDescr shows whether any class on the way has overridden
    // `signals`.
    if (tp->tp_dictoffset == 0 && _PyType_Lookup(tp, PYRT_NAME("signals")) == gSignalsDescr)
        return SignalsOf(reinterpret_cast<PyObject *>(tp));
    return PyObject_CallMethodNoArgs(obj, PYRT_NAME("signals"));
}

static PyObject *RaiseNoneHasNo(const char *attr) {
    // Words the error as the interpreter does for an attribute access on None. The null result
    // lets callers return the call directly.
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attr);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Instance methods

static PyObject *py_num_catchers(PyObject *o, PyObject *const *argv) {
    CDisposable *self = AsDisposable(o);
    int dead = IsDestroyed(self);
    if (dead < 0) return nullptr;
    // A destroyed object reports 0 before its table is looked at, so a table set to None raises
    // only on a live object.
    if (dead) return PyLong_FromLong(0);
    if (self->fSignalCatchers == Py_None) return RaiseNoneHasNo("get");
    // The name's hash or comparison may run code that replaces the table.
    PyObject *table = Py_NewRef(self->fSignalCatchers);
    PyObject *lst = PyDict_GetItemWithError(table, argv[0]);
    // Retained before the table is released, since the table may hold the last reference to the
    // list.
    Py_XINCREF(lst);
    Py_DECREF(table);
    if (!lst || lst == Py_None) {
        Py_XDECREF(lst);
        // The lookup gives null both for a missing name and for a failed hash or comparison; the
        // pending error tells them apart.
        return PyErr_Occurred() ? nullptr : PyLong_FromLong(0);
    }
    Py_ssize_t n = PyObject_Size(lst);
    Py_DECREF(lst);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

static int AppendTo(PyObject *lst, PyObject *item) {
    // A list subclass or another container goes through its own append method, so that an override
    // there is respected.
    if (PyList_CheckExact(lst)) return PyList_Append(lst, item);
    PyObject *r = PyObject_CallMethod(lst, "append", "O", item);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

// Files `record` at the end of table[name], making the list when missing.
static int FileRecord(PyObject *table, PyObject *name, PyObject *record) {
    PyObject *lst = PyDict_GetItemWithError(table, name);
    if (!lst) {
        if (PyErr_Occurred()) return -1;
        lst = NewList();
        // The new list is stored before the record is appended; the reference kept here is
        // released at the end of the function, as for a list that was found.
        if (!lst || PyDict_SetItem(table, name, lst) < 0) {
            Py_XDECREF(lst);
            return -1;
        }
    } else {
        // Makes the borrowed list an owned one, so both branches reach the append with one
        // reference to give back. Appending can run Python code that removes the list from the
        // table.
        Py_INCREF(lst);
    }
    int rc = AppendTo(lst, record);
    Py_DECREF(lst);
    return rc;
}

static PyObject *Connect(PyObject *o, PyObject *signal_name, PyObject *proc, PyObject *extra) {
    // The names come from the instance's signals(), so an override decides which names connect
    // accepts.
    PyObject *names = CallSignals(o);
    if (!names) return nullptr;
    int known = PyAnySet_CheckExact(names) ? PySet_Contains(names, signal_name)
                                           : PySequence_Contains(names, signal_name);
    Py_DECREF(names);
    if (known < 0) return nullptr;
    if (!known) {
        PyErr_Format(PyExc_TypeError, "Bad signal %S passed to connect", signal_name);
        return nullptr;
    }
    // None as the class marks a connection of a single object; class_connect stores the class
    // instead.
    _CHandlerRecord *rec = NewRecord(signal_name, proc, extra, Py_None);
    if (!rec) return nullptr;
    PyObject *record = reinterpret_cast<PyObject *>(rec);
    // Read after signals() has run, because an override of it may have replaced the table.
    PyObject *table = AsDisposable(o)->fSignalCatchers;
    if (table == Py_None) {
        Py_DECREF(record);
        return RaiseNoneHasNo("get");
    }
    Py_INCREF(table);
    int rc = FileRecord(table, signal_name, record);
    Py_DECREF(table);
    // On failure the new record is dropped and the null is returned with the error set. On success
    // the caller owns one reference and the list another.
    if (rc < 0) Py_CLEAR(record);
    return record;
}

// connect(signal_name, proc, *extra)
static PyObject *py_connect(PyObject *self, PyObject *const *argv) {
    return Connect(self, argv[0], argv[1], argv[2]);
}

// Makes the connection of `record` end when `alive_obj` dies: a callback on a
// QObject's `destroyed`, else a "destroy" handler target.<method>(other, record).
// The link is stored in record.while_alive when `keep_link` is set.
static int LinkWhileAlive(PyObject *target, PyObject *method, PyObject *alive_obj, PyObject *record,
                          bool keep_link) {
    PyObject *qobject = GetQObjectClassImpl();
    if (!qobject) return -1;
    // Without an importable QObject class, every object is treated as one that has a connect
    // method and a "destroy" signal.
    int is_qobject = qobject == Py_None ? 0 : PyObject_IsInstance(alive_obj, qobject);
    Py_DECREF(qobject);
    if (is_qobject < 0) return -1;
    PyObject *link = nullptr;
    if (is_qobject) {
        link = NewWhileAliveCallback(target, method, alive_obj, record);
        PyObject *signal = link ? PyObject_GetAttr(alive_obj, PYRT_NAME("destroyed")) : nullptr;
        PyObject *r =
            signal ? PyObject_CallMethodOneArg(signal, PYRT_NAME("connect"), link) : nullptr;
        Py_XDECREF(signal);
        // If connecting failed, the callback is dropped and the null link reports the error below.
        if (!r) Py_CLEAR(link);
        Py_XDECREF(r);
    } else {
        PyObject *bound = PyObject_GetAttr(target, method);
        if (bound) {
            // The record is passed as the extra argument, which is how it becomes the second
            // argument of the disconnect method when "destroy" is emitted. The value connect
            // returns is kept as the link to disconnect later.
            link = PyObject_CallMethodObjArgs(alive_obj, PYRT_NAME("connect"), PYRT_NAME("destroy"),
                                              bound, record, nullptr);
            Py_DECREF(bound);
        }
    }
    if (!link) return -1;
    int rc = 0;
    if (keep_link) {
        // The order, object first and link second, is the one ClearWhileAliveImpl unpacks.
        PyObject *pair = PyTuple_Pack(2, alive_obj, link);
        // Stored through the attribute because an overridden connect may have returned an object
        // that is not a _CHandlerRecord; writing the native field would then corrupt it.
        rc = pair ? PyObject_SetAttr(record, PYRT_NAME("while_alive"), pair) : -1;
        Py_XDECREF(pair);
    }
    Py_DECREF(link);
    return rc;
}

// Calls target.<method>(signal_name, proc, *extra).
static PyObject *CallConnect(PyObject *target, PyObject *method, PyObject *signal_name,
                             PyObject *proc, PyObject *extra) {
    Py_ssize_t n = PyTuple_GET_SIZE(extra);
    // With extra = (a, b), n is 2 and the tuple has four places: the name, the callable, a and b.
    PyObject *args = PyTuple_New(n + 2);
    if (!args) return nullptr;
    // PyTuple_SET_ITEM steals a reference, so each borrowed value is retained first.
    PyTuple_SET_ITEM(args, 0, Py_NewRef(signal_name));
    PyTuple_SET_ITEM(args, 1, Py_NewRef(proc));
    for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(args, i + 2, Py_NewRef(PyTuple_GET_ITEM(extra, i)));
    // Looked up by name on the target, so a subclass that overrides connect or class_connect also
    // sees the while-alive connections.
    PyObject *bound = PyObject_GetAttr(target, method);
    PyObject *r = bound ? PyObject_Call(bound, args, nullptr) : nullptr;
    Py_XDECREF(bound);
    Py_DECREF(args);
    return r;
}

// argv: signal_name, proc, alive_obj, the tuple of extra arguments.
static PyObject *ConnectWhileAlive(PyObject *target, PyObject *connect_method,
                                   PyObject *disconnect_method, bool keep_link,
                                   PyObject *const *argv) {
    // The connection is made first, since linking needs the record it returns.
    PyObject *record = CallConnect(target, connect_method, argv[0], argv[1], argv[3]);
    if (record && LinkWhileAlive(target, disconnect_method, argv[2], record, keep_link) < 0)
        Py_CLEAR(record);
    return record;
}

// connect_while_alive(signal_name, proc, alive_obj, *extra)
static PyObject *py_connect_while_alive(PyObject *self, PyObject *const *argv) {
    // The link is kept in the record, so an early disconnect also removes the handler or callback
    // left on alive_obj.
    return ConnectWhileAlive(self, PYRT_NAME("connect"),
                             PYRT_NAME("_CDisposable__disconnect_on_destroy"), true, argv);
}

static PyObject *py_disconnect(PyObject *o, PyObject *const *argv) {
    PyObject *record = argv[0];
    // With assertions enabled None raises AssertionError; without them it is accepted and does
    // nothing, apart from the check for destruction that still runs first.
    if (record == Py_None && PyRt_AssertionsEnabled()) {
        PyRt_RaiseAssertion(nullptr);
        return nullptr;
    }
    CDisposable *self = AsDisposable(o);
    int dead = IsDestroyed(self);
    if (dead < 0) return nullptr;
    if (record == Py_None) Py_RETURN_NONE;
    if (!IsHandlerRecord(record)) {
        RaiseNotARecord(record);
        return nullptr;
    }
    // A destroyed object's own records go with its table; a class-wide record
    // still leaves the class-wide table, where a cleared one would break every
    // later emission of its signal name.
    PyObject *table = dead ? nullptr : Py_NewRef(self->fSignalCatchers);
    // A null or None table makes DisconnectImpl go straight to the class-wide one. A record found
    // in neither is no error: the method returns None either way.
    int rc = DisconnectImpl(table, gClassSignalHandlers, AsRecord(record));
    Py_XDECREF(table);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_disconnect_by_func(PyObject *o, PyObject *const *argv) {
    CDisposable *self = AsDisposable(o);
    int dead = IsDestroyed(self);
    if (dead < 0) return nullptr;
    // Unlike disconnect, a destroyed object returns here without touching the class-wide table.
    if (dead) Py_RETURN_NONE;
    int rc = 0;
    if (self->fSignalCatchers != Py_None) {
        PyObject *table = Py_NewRef(self->fSignalCatchers);
        rc = RemoveFirstByFunc(table, argv[0]);
        Py_DECREF(table);
    }
    // Class-wide handlers are tried only when no handler of this object matched, so one call
    // removes at most one connection. Finding none is not an error.
    if (rc == 0) rc = RemoveFirstByFunc(gClassSignalHandlers, argv[0]);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_disconnect_on_destroy(PyObject *self, PyObject *const *argv) {
    // The first argument, the object that died, is not needed. Going through the attribute lets an
    // overridden disconnect take part.
    PyObject *r = PyObject_CallMethodOneArg(self, PYRT_NAME("disconnect"), argv[1]);
    if (!r) return nullptr;
    Py_DECREF(r);
    Py_RETURN_NONE;
}

// Connections take their arguments as functions written in Python would, and
// word argument errors as the interpreter does for those.
#define SIGNAL_FUNC(name, params, impl, doc) \
    PYRT_FUNC_GIVEN(name, params, impl, doc, PYRT_GIVEN_PYTHON)

PyRtFunctionDef kSignalMethods[] = {
    PYRT_FUNC("num_catchers", "signal_name", py_num_catchers,
              "Number of handlers connected to the signal on this object."),
    SIGNAL_FUNC("connect", "signal_name, proc, *extra", py_connect,
                "Connects proc to a declared signal of this object; returns the handler record."),
    SIGNAL_FUNC("connect_while_alive", "signal_name, proc, alive_obj, *extra",
                py_connect_while_alive,
                "Like connect(), but the connection ends when alive_obj dies."),
    PYRT_FUNC("disconnect", "record", py_disconnect, "Disconnects a handler record."),
    PYRT_FUNC("disconnect_by_func", "func", py_disconnect_by_func,
              "Disconnects the first handler whose callable equals func."),
    PYRT_FUNC("_CDisposable__disconnect_on_destroy", "other, handler", py_disconnect_on_destroy,
              nullptr),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// Class methods: `cls` is the class they are called on (an object's class).

static PyObject *cm_signals(PyObject *cls, PyObject *const *) {
    return SignalsOf(cls);
}

static PyObject *cm_add_signal(PyObject *cls, PyObject *const *argv) {
    // Starts from what signals() reports, so an override's names are carried into the stored set.
    PyObject *current = PyObject_CallMethodNoArgs(cls, PYRT_NAME("signals"));
    if (!current) return nullptr;
    PyObject *one = PyList_New(1);
    PyObject *names_now = nullptr;
    if (one) {
        // union takes an iterable of names. Passed bare, the string "moved" would add the five
        // letters m, o, v, e and d as signals.
        PyList_SET_ITEM(one, 0, Py_NewRef(argv[0]));
        names_now = PyObject_CallMethodOneArg(current, PYRT_NAME("union"), one);
        Py_DECREF(one);
    }
    Py_DECREF(current);
    if (!names_now) return nullptr;
    // The union is a new set stored under this class alone; the previous set is not modified, so
    // anyone still holding it sees no change.
    int rc = PyDict_SetItem(gSignalsForCls, cls, names_now);
    Py_DECREF(names_now);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

// class_connect(signal_name, proc, *extra)
static PyObject *cm_class_connect(PyObject *cls, PyObject *const *argv) {
    // The name is not checked against signals(), as connect does. The record carries the class
    // because gClassSignalHandlers is keyed by signal name alone and mixes the records of all
    // classes.
    _CHandlerRecord *rec = NewRecord(argv[0], argv[1], argv[2], cls);
    if (!rec) return nullptr;
    PyObject *record = reinterpret_cast<PyObject *>(rec);
    if (FileRecord(gClassSignalHandlers, argv[0], record) < 0) Py_CLEAR(record);
    return record;
}

// class_connect_while_alive(signal_name, proc, alive_obj, *extra)
static PyObject *cm_class_connect_while_alive(PyObject *cls, PyObject *const *argv) {
    // The link is not stored in the record here, so class_disconnect leaves the handler on
    // alive_obj. When that handler fires later, it finds the record in no table and merely clears
    // it again.
    return ConnectWhileAlive(cls, PYRT_NAME("class_connect"),
                             PYRT_NAME("_CDisposable__class_disconnect_on_destroy"), false, argv);
}

static PyObject *ClassDisconnect(PyObject *handler) {
    // None raises AttributeError here, whereas the instance method disconnect raises
    // AssertionError or ignores it.
    if (handler == Py_None) return RaiseNoneHasNo("signal_name");
    if (!IsHandlerRecord(handler)) {
        RaiseNotARecord(handler);
        return nullptr;
    }
    // No object is involved, so the null table sends the search directly to the class-wide one.
    if (DisconnectImpl(nullptr, gClassSignalHandlers, AsRecord(handler)) < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *cm_class_disconnect(PyObject *, PyObject *const *argv) {
    // The class it is called on plays no part: a record connected through another class is removed
    // just the same.
    return ClassDisconnect(argv[0]);
}

static PyObject *cm_class_disconnect_on_destroy(PyObject *, PyObject *const *argv) {
    // Called when alive_obj dies, with that object first and the handler record second.
    return ClassDisconnect(argv[1]);
}

PyRtFunctionDef kSignalClassMethods[] = {
    PYRT_FUNC("signals", "", cm_signals,
              "The set of signal names registered for exactly this class."),
    SIGNAL_FUNC("add_signal", "signal_name", cm_add_signal,
                "Adds a name to the class's registered signals."),
    SIGNAL_FUNC("class_connect", "signal_name, proc, *extra", cm_class_connect,
                "Connects proc to the signal of every instance of the class."),
    SIGNAL_FUNC("class_connect_while_alive", "signal_name, proc, alive_obj, *extra",
                cm_class_connect_while_alive, "Like class_connect(), until alive_obj dies."),
    SIGNAL_FUNC("class_disconnect", "handler", cm_class_disconnect,
                "Disconnects a class-wide handler record."),
    SIGNAL_FUNC("_CDisposable__class_disconnect_on_destroy", "other, handler",
                cm_class_disconnect_on_destroy, nullptr),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// Module functions and set-up

static PyObject *py_GetSignalsForCls(PyObject *, PyObject *const *) {
    // Hands out the live dictionary, not a copy, so changes made by the caller affect which names
    // connect accepts.
    return Py_NewRef(gSignalsForCls);
}

PyRtFunctionDef kSignalFunctions[] = {
    PYRT_FUNC("_GetSignalsForCls", "", py_GetSignalsForCls,
              "The dictionary from class to its registered signal names."),
    PYRT_FUNC_END,
};

int ReadySignalClasses(PyObject *module) {
    // Set before the class is readied, because readying derives the Python-visible __init__ from
    // this slot.
    _CHandlerRecord_Type_obj.tp_init = Record_Init;
    if (PyRt_ReadyClass(module, &_CHandlerRecord_Type_obj, &kRecordClass) < 0) return -1;

    PyTypeObject *c = &WhileAliveCallbackType;
    // A repeated initialisation must not assign the flags again: that would erase the ready bit
    // and other flags which PyType_Ready has added.
    if (!(c->tp_flags & Py_TPFLAGS_READY)) {
        c->tp_basicsize = sizeof(WhileAliveCallback);
        c->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
        c->tp_call = Callback_Call;
        c->tp_dealloc = Callback_Dealloc;
        c->tp_traverse = Callback_Traverse;
        c->tp_clear = Callback_Clear;
        if (PyType_Ready(c) < 0) return -1;
    }

    // Looks in the class's own dictionary and gets the unbound class method object, the same one
    // _PyType_Lookup returns in CallSignals. The result is borrowed, so a reference is taken when
    // it is stored.
    PyObject *descr = PyDict_GetItemWithError(CDisposable_Type_obj.tp_dict, PYRT_NAME("signals"));
    if (!descr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "CDisposable.signals missing");
        return -1;
    }
    Py_XSETREF(gSignalsDescr, Py_NewRef(descr));
    return 0;
}

}  // namespace tarvbase::disposable
