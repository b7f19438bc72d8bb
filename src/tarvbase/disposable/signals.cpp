// tarvbase.disposable: signal declarations, handler records and connections.
#include "tarvbase/disposable_internal.h"

#include <cstddef>

namespace disposable {

// ---------------------------------------------------------------------------
// _CHandlerRecord

PYRT_FREELIST(gRecordFreeList, 256);

static PyObject **RecordField(PyObject *o, void *offset) {
    return reinterpret_cast<PyObject **>(reinterpret_cast<char *>(o) +
                                         reinterpret_cast<std::ptrdiff_t>(offset));
}

static void FillRecord(_CHandlerRecord *r, PyObject *signal_name, PyObject *proc, PyObject *extra,
                       PyObject *cls) {
    r->signal_name = Py_NewRef(signal_name);
    r->proc = Py_NewRef(proc);
    r->extra = Py_NewRef(extra);
    r->cls = Py_NewRef(cls);
    r->while_alive = Py_NewRef(Py_None);
}

// A record of the exact class, from the free list when it has one.
static _CHandlerRecord *NewRecord(PyObject *signal_name, PyObject *proc, PyObject *extra,
                                  PyObject *cls) {
    PyObject *o = nullptr;
    if (gRecordFreeList.count > 0) {
        // Freed records have every field cleared already.
        o = PyObject_Init(gRecordFreeList.items[--gRecordFreeList.count], &HandlerRecordType);
        PyObject_GC_Track(o);
    } else {
        o = HandlerRecordType.tp_alloc(&HandlerRecordType, 0);
        if (!o) return nullptr;
    }
    FillRecord(AsRecord(o), signal_name, proc, extra, cls);
    return AsRecord(o);
}

static PyObject *Record_New(PyTypeObject *type, PyObject *, PyObject *) {
    if (type == &HandlerRecordType)
        return reinterpret_cast<PyObject *>(NewRecord(Py_None, Py_None, Py_None, Py_None));
    PyObject *o = type->tp_alloc(type, 0);
    if (o) FillRecord(AsRecord(o), Py_None, Py_None, Py_None, Py_None);
    return o;
}

static int CheckExtra(PyObject *v) {
    if (v == Py_None || PyTuple_CheckExact(v)) return 0;
    return PyRt_RaiseExpected("tuple", v);
}

static int Record_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"signal_name", "proc", "extra", "cls", nullptr};
    PyObject *signal_name, *proc, *extra, *cls;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOO:_CHandlerRecord", const_cast<char **>(kwlist),
                                     &signal_name, &proc, &extra, &cls))
        return -1;
    if (CheckExtra(extra) < 0) return -1;
    _CHandlerRecord *r = AsRecord(o);
    Py_XSETREF(r->signal_name, Py_NewRef(signal_name));
    Py_XSETREF(r->proc, Py_NewRef(proc));
    Py_XSETREF(r->extra, Py_NewRef(extra));
    Py_XSETREF(r->cls, Py_NewRef(cls));
    Py_XSETREF(r->while_alive, Py_NewRef(Py_None));
    return 0;
}

static int Record_Traverse(PyObject *o, visitproc visit, void *arg) {
    _CHandlerRecord *r = AsRecord(o);
    Py_VISIT(r->signal_name);
    Py_VISIT(r->proc);
    Py_VISIT(r->extra);
    Py_VISIT(r->cls);
    Py_VISIT(r->while_alive);
    return 0;
}

// Fields stay non-null so that native readers never see a hole.
static int Record_Clear(PyObject *o) {
    _CHandlerRecord *r = AsRecord(o);
    Py_XSETREF(r->signal_name, Py_NewRef(Py_None));
    Py_XSETREF(r->proc, Py_NewRef(Py_None));
    Py_XSETREF(r->extra, Py_NewRef(Py_None));
    Py_XSETREF(r->cls, Py_NewRef(Py_None));
    Py_XSETREF(r->while_alive, Py_NewRef(Py_None));
    return 0;
}

// Long chains of records (a record whose callable is the next record, ...)
// are freed through the interpreter's trashcan instead of deep C recursion.
static void Record_Dealloc(PyObject *o) {
    PyObject_GC_UnTrack(o);
    Py_TRASHCAN_BEGIN(o, Record_Dealloc)
    _CHandlerRecord *r = AsRecord(o);
    Py_CLEAR(r->signal_name);
    Py_CLEAR(r->proc);
    Py_CLEAR(r->extra);
    Py_CLEAR(r->cls);
    Py_CLEAR(r->while_alive);
    if (!Py_IS_TYPE(o, &HandlerRecordType) || !PyRt_FreeListPush(&gRecordFreeList, o))
        Py_TYPE(o)->tp_free(o);
    Py_TRASHCAN_END
}

static PyObject *Record_GetField(PyObject *o, void *offset) {
    PyObject *v = *RecordField(o, offset);
    return Py_NewRef(v ? v : Py_None);
}

// Deleting a field stores None in it.
static int Record_SetField(PyObject *o, PyObject *v, void *offset) {
    Py_XSETREF(*RecordField(o, offset), Py_NewRef(v ? v : Py_None));
    return 0;
}

static int Record_SetExtra(PyObject *o, PyObject *v, void *offset) {
    if (v && CheckExtra(v) < 0) return -1;
    return Record_SetField(o, v, offset);
}

#define RECORD_FIELD(name, setter)                                                   \
    {#name, Record_GetField, setter, nullptr,                                        \
     reinterpret_cast<void *>(offsetof(_CHandlerRecord, name))}

static PyGetSetDef kRecordGetSet[] = {
    RECORD_FIELD(signal_name, Record_SetField),
    RECORD_FIELD(proc, Record_SetField),
    RECORD_FIELD(extra, Record_SetExtra),
    RECORD_FIELD(cls, Record_SetField),
    RECORD_FIELD(while_alive, Record_SetField),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

static const char *const kRecordFields[] = {"cls", "extra", "proc", "signal_name", "while_alive"};

static int Record_SetState(PyObject *obj, PyObject *state) {
    if (!IsHandlerRecord(obj)) return PyRt_RaiseExpected("_CHandlerRecord", obj);
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    if (PyTuple_GET_SIZE(state) < 5) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return -1;
    }
    if (CheckExtra(PyTuple_GET_ITEM(state, 1)) < 0) return -1;
    _CHandlerRecord *r = AsRecord(obj);
    Py_XSETREF(r->cls, Py_NewRef(PyTuple_GET_ITEM(state, 0)));
    Py_XSETREF(r->extra, Py_NewRef(PyTuple_GET_ITEM(state, 1)));
    Py_XSETREF(r->proc, Py_NewRef(PyTuple_GET_ITEM(state, 2)));
    Py_XSETREF(r->signal_name, Py_NewRef(PyTuple_GET_ITEM(state, 3)));
    Py_XSETREF(r->while_alive, Py_NewRef(PyTuple_GET_ITEM(state, 4)));
    return UpdateDictFromPickledState(obj, state, 5);
}

static PyRtPickleLayout gRecordLayout = {kRecordFields, 5, Record_SetState, {0, 0, 0}, false};

static PyObject *py_Record_reduce(PyObject *self, PyObject *const *) {
    _CHandlerRecord *r = AsRecord(self);
    PyObject *fields = PyTuple_Pack(5, r->cls, r->extra, r->proc, r->signal_name, r->while_alive);
    return ReduceWithLayout(self, &gRecordLayout, "_unpickle__CHandlerRecord", fields);
}

static PyObject *py_unpickle_record(PyObject *, PyObject *const *argv) {
    return PyRt_Reconstruct(&gRecordLayout, argv[0], argv[1], argv[2]);
}

static PyRtFunctionDef kRecordMethods[] = {
    PYRT_FUNC("__reduce__", "", py_Record_reduce, nullptr),
    PYRT_FUNC_END,
};

PyTypeObject HandlerRecordType = {PyVarObject_HEAD_INIT(nullptr, 0) "tarvbase.disposable._CHandlerRecord"};
static const _CHandlerRecord_Table kRecordTable = {};

// ---------------------------------------------------------------------------
// The callback connected to a QObject's `destroyed` signal by a while-alive
// connection: calls target.<method>(alive_obj, record), whatever it is given.

struct WhileAliveCallback {
    PyObject_HEAD
    PyObject *target;
    PyObject *method;
    PyObject *alive_obj;
    PyObject *record;
};

static PyObject *Callback_Call(PyObject *o, PyObject *, PyObject *) {
    WhileAliveCallback *cb = reinterpret_cast<WhileAliveCallback *>(o);
    if (!cb->target) Py_RETURN_NONE;
    // Disconnecting drops the toolkit's reference to this callback, and with
    // it the fields, while the call still uses them.
    PyObject *target = Py_NewRef(cb->target), *alive_obj = Py_NewRef(cb->alive_obj),
             *record = Py_NewRef(cb->record);
    PyObject *r = PyObject_CallMethodObjArgs(target, cb->method, alive_obj, record, nullptr);
    Py_DECREF(target);
    Py_DECREF(alive_obj);
    Py_DECREF(record);
    return r;
}

static int Callback_Traverse(PyObject *o, visitproc visit, void *arg) {
    WhileAliveCallback *cb = reinterpret_cast<WhileAliveCallback *>(o);
    Py_VISIT(cb->target);
    Py_VISIT(cb->alive_obj);
    Py_VISIT(cb->record);
    return 0;
}

static int Callback_Clear(PyObject *o) {
    WhileAliveCallback *cb = reinterpret_cast<WhileAliveCallback *>(o);
    Py_CLEAR(cb->target);
    Py_CLEAR(cb->alive_obj);
    Py_CLEAR(cb->record);
    return 0;
}

static void Callback_Dealloc(PyObject *o) {
    PyObject_GC_UnTrack(o);
    Py_TRASHCAN_BEGIN(o, Callback_Dealloc)
    Callback_Clear(o);
    Py_CLEAR(reinterpret_cast<WhileAliveCallback *>(o)->method);
    PyObject_GC_Del(o);
    Py_TRASHCAN_END
}

static PyTypeObject WhileAliveCallbackType = {PyVarObject_HEAD_INIT(nullptr, 0) "tarvbase.disposable._WhileAliveCallback"};

static PyObject *NewWhileAliveCallback(PyObject *target, PyObject *method, PyObject *alive_obj,
                                       PyObject *record) {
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
    if (!PyDict_Check(table)) {
        PyRt_RaiseExpected("dict", table);
        return -2;
    }
    PyObject *key = Py_NewRef(record->signal_name);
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
        Py_INCREF(lst);
        PyObject *target = reinterpret_cast<PyObject *>(record);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lst); ++i) {
            if (PyList_GET_ITEM(lst, i) != target) continue;
            ListDeleteAt(lst, i);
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
    record->while_alive = Py_NewRef(Py_None);
    PyObject *seq = PySequence_Fast(pair, "cannot unpack a while-alive link");
    Py_DECREF(pair);
    if (!seq) return nullptr;
    if (PySequence_Fast_GET_SIZE(seq) != 2) {
        PyErr_Format(PyExc_ValueError, "expected a pair, got %zd values",
                     PySequence_Fast_GET_SIZE(seq));
        Py_DECREF(seq);
        return nullptr;
    }
    PyObject *alive = Py_NewRef(PySequence_Fast_GET_ITEM(seq, 0));
    PyObject *link = Py_NewRef(PySequence_Fast_GET_ITEM(seq, 1));
    Py_DECREF(seq);
    PyObject *result = nullptr;
    if (IsDisposable(alive)) {
        CDisposable *d = AsDisposable(alive);
        PyObject *flag = d->tab->destroyed(d, 0);
        int dying = flag ? PyObject_IsTrue(flag) : -1;
        Py_XDECREF(flag);
        if (dying == 0)
            result = PyObject_CallMethodOneArg(alive, kNames.disconnect, link);
        else if (dying > 0)
            result = Py_NewRef(Py_None);
    } else {
        PyObject *qobject = GetQObjectClassImpl();
        int is_qobject = !qobject ? -1 : (qobject == Py_None ? 0 : PyObject_IsInstance(alive, qobject));
        Py_XDECREF(qobject);
        if (is_qobject == 0) {
            result = Py_NewRef(Py_None);
        } else if (is_qobject > 0) {
            PyObject *signal = PyObject_GetAttr(alive, kNames.destroyed);
            result = signal ? PyObject_CallMethodOneArg(signal, kNames.disconnect, link) : nullptr;
            Py_XDECREF(signal);
            // The toolkit object is gone already.
            if (!result && PyErr_ExceptionMatches(PyExc_RuntimeError)) {
                PyErr_Clear();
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
    Py_INCREF(record);
    int removed = 0;
    if (handler_table && handler_table != Py_None) removed = RemoveFromDictImpl(handler_table, record);
    if (removed == 0) removed = RemoveFromDictImpl(class_table, record);
    if (removed >= 0) {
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
                PyObject *proc = Py_NewRef(AsRecord(rec)->proc);
                PyObject *cmp = PyObject_RichCompare(proc, func, Py_EQ);
                Py_DECREF(proc);
                equal = cmp ? PyObject_IsTrue(cmp) : -1;
                Py_XDECREF(cmp);
            }
            if (equal > 0) {
                // The comparison may have run code that moved the record.
                Py_ssize_t at = i < PyList_GET_SIZE(lst) && PyList_GET_ITEM(lst, i) == rec ? i : -1;
                for (Py_ssize_t j = 0; at < 0 && j < PyList_GET_SIZE(lst); ++j)
                    if (PyList_GET_ITEM(lst, j) == rec) at = j;
                if (at >= 0) ListDeleteAt(lst, at);
                if (PyList_GET_SIZE(lst) == 0) {
                    PyObject *current = PyDict_GetItemWithError(table, key);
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
    if (tp->tp_dictoffset == 0 && _PyType_Lookup(tp, kNames.signals) == gSignalsDescr)
        return SignalsOf(reinterpret_cast<PyObject *>(tp));
    return PyObject_CallMethodNoArgs(obj, kNames.signals);
}

static PyObject *RaiseNoneHasNo(const char *attr) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attr);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Instance methods

static int IsDestroyed(CDisposable *self) {
    PyObject *flag = self->tab->destroyed(self, 0);
    if (!flag) return -1;
    int r = PyObject_IsTrue(flag);
    Py_DECREF(flag);
    return r;
}

static PyObject *py_num_catchers(PyObject *o, PyObject *const *argv) {
    CDisposable *self = AsDisposable(o);
    int dead = IsDestroyed(self);
    if (dead < 0) return nullptr;
    if (dead) return PyLong_FromLong(0);
    if (self->fSignalCatchers == Py_None) return RaiseNoneHasNo("get");
    // The name's hash or comparison may run code that replaces the table.
    PyObject *table = Py_NewRef(self->fSignalCatchers);
    PyObject *lst = PyDict_GetItemWithError(table, argv[0]);
    Py_XINCREF(lst);
    Py_DECREF(table);
    if (!lst || lst == Py_None) {
        Py_XDECREF(lst);
        return PyErr_Occurred() ? nullptr : PyLong_FromLong(0);
    }
    Py_ssize_t n = PyObject_Size(lst);
    Py_DECREF(lst);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

static int AppendTo(PyObject *lst, PyObject *item) {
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
        if (!lst || PyDict_SetItem(table, name, lst) < 0) {
            Py_XDECREF(lst);
            return -1;
        }
    } else {
        Py_INCREF(lst);
    }
    int rc = AppendTo(lst, record);
    Py_DECREF(lst);
    return rc;
}

static PyObject *Connect(PyObject *o, PyObject *signal_name, PyObject *proc, PyObject *extra) {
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
    _CHandlerRecord *rec = NewRecord(signal_name, proc, extra, Py_None);
    if (!rec) return nullptr;
    PyObject *record = reinterpret_cast<PyObject *>(rec);
    PyObject *table = AsDisposable(o)->fSignalCatchers;
    if (table == Py_None) {
        Py_DECREF(record);
        return RaiseNoneHasNo("get");
    }
    Py_INCREF(table);
    int rc = FileRecord(table, signal_name, record);
    Py_DECREF(table);
    if (rc < 0) Py_CLEAR(record);
    return record;
}

static PyObject *py_connect(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    static const char *const names[] = {"signal_name", "proc"};
    PyObject *argv[2], *extra;
    if (ParseLeadingArgs("connect", names, 2, args, nargs, kwnames, argv, &extra) < 0)
        return nullptr;
    PyObject *r = Connect(self, argv[0], argv[1], extra);
    Py_DECREF(extra);
    return r;
}

// Makes the connection of `record` end when `alive_obj` dies: a callback on a
// QObject's `destroyed`, else a "destroy" handler target.<method>(other, record).
// The link is stored in record.while_alive when `keep_link` is set.
static int LinkWhileAlive(PyObject *target, PyObject *method, PyObject *alive_obj,
                          PyObject *record, bool keep_link) {
    PyObject *qobject = GetQObjectClassImpl();
    if (!qobject) return -1;
    int is_qobject = qobject == Py_None ? 0 : PyObject_IsInstance(alive_obj, qobject);
    Py_DECREF(qobject);
    if (is_qobject < 0) return -1;
    PyObject *link = nullptr;
    if (is_qobject) {
        link = NewWhileAliveCallback(target, method, alive_obj, record);
        PyObject *signal = link ? PyObject_GetAttr(alive_obj, kNames.destroyed) : nullptr;
        PyObject *r = signal ? PyObject_CallMethodOneArg(signal, kNames.connect, link) : nullptr;
        Py_XDECREF(signal);
        if (!r) Py_CLEAR(link);
        Py_XDECREF(r);
    } else {
        PyObject *bound = PyObject_GetAttr(target, method);
        if (bound) {
            link = PyObject_CallMethodObjArgs(alive_obj, kNames.connect, kNames.destroy, bound,
                                              record, nullptr);
            Py_DECREF(bound);
        }
    }
    if (!link) return -1;
    int rc = 0;
    if (keep_link) {
        PyObject *pair = PyTuple_Pack(2, alive_obj, link);
        rc = pair ? PyObject_SetAttr(record, kNames.while_alive, pair) : -1;
        Py_XDECREF(pair);
    }
    Py_DECREF(link);
    return rc;
}

// Calls target.<method>(signal_name, proc, *extra).
static PyObject *CallConnect(PyObject *target, PyObject *method, PyObject *signal_name,
                             PyObject *proc, PyObject *extra) {
    Py_ssize_t n = PyTuple_GET_SIZE(extra);
    PyObject *args = PyTuple_New(n + 2);
    if (!args) return nullptr;
    PyTuple_SET_ITEM(args, 0, Py_NewRef(signal_name));
    PyTuple_SET_ITEM(args, 1, Py_NewRef(proc));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(args, i + 2, Py_NewRef(PyTuple_GET_ITEM(extra, i)));
    PyObject *bound = PyObject_GetAttr(target, method);
    PyObject *r = bound ? PyObject_Call(bound, args, nullptr) : nullptr;
    Py_XDECREF(bound);
    Py_DECREF(args);
    return r;
}

static PyObject *ConnectWhileAlive(const char *fname, PyObject *target, PyObject *connect_method,
                                   PyObject *disconnect_method, bool keep_link,
                                   PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"signal_name", "proc", "alive_obj"};
    PyObject *argv[3], *extra;
    if (ParseLeadingArgs(fname, names, 3, args, nargs, kwnames, argv, &extra) < 0) return nullptr;
    PyObject *record = CallConnect(target, connect_method, argv[0], argv[1], extra);
    Py_DECREF(extra);
    if (record && LinkWhileAlive(target, disconnect_method, argv[2], record, keep_link) < 0)
        Py_CLEAR(record);
    return record;
}

static PyObject *py_connect_while_alive(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) {
    return ConnectWhileAlive("connect_while_alive", self, kNames.connect,
                             kNames.disconnect_on_destroy, true, args, nargs, kwnames);
}

static PyObject *py_disconnect(PyObject *o, PyObject *const *argv) {
    PyObject *record = argv[0];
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
    if (dead) return ClearHandlerImpl(AsRecord(record));
    PyObject *table = Py_NewRef(self->fSignalCatchers);
    int rc = DisconnectImpl(table, gClassSignalHandlers, AsRecord(record));
    Py_DECREF(table);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_disconnect_by_func(PyObject *o, PyObject *const *argv) {
    CDisposable *self = AsDisposable(o);
    int dead = IsDestroyed(self);
    if (dead < 0) return nullptr;
    if (dead) Py_RETURN_NONE;
    int rc = 0;
    if (self->fSignalCatchers != Py_None) {
        PyObject *table = Py_NewRef(self->fSignalCatchers);
        rc = RemoveFirstByFunc(table, argv[0]);
        Py_DECREF(table);
    }
    if (rc == 0) rc = RemoveFirstByFunc(gClassSignalHandlers, argv[0]);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_disconnect_on_destroy(PyObject *self, PyObject *const *argv) {
    PyObject *r = PyObject_CallMethodOneArg(self, kNames.disconnect, argv[1]);
    if (!r) return nullptr;
    Py_DECREF(r);
    Py_RETURN_NONE;
}

PyRtFunctionDef kSignalMethods[] = {
    PYRT_FUNC("num_catchers", "signal_name", py_num_catchers,
              "Number of handlers connected to the signal on this object."),
    PYRT_FUNC_FAST("connect", "signal_name, proc, *extra", py_connect,
                   "Connects proc to a declared signal of this object; returns the handler record."),
    PYRT_FUNC_FAST("connect_while_alive", "signal_name, proc, alive_obj, *extra",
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
// Class methods

static PyObject *cm_signals(PyObject *cls, PyObject *) { return SignalsOf(cls); }

static PyObject *cm_add_signal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    static const char *const names[] = {"signal_name"};
    PyObject *argv[1];
    if (ParseLeadingArgs("add_signal", names, 1, args, nargs, kwnames, argv, nullptr) < 0)
        return nullptr;
    PyObject *current = PyObject_CallMethodNoArgs(cls, kNames.signals);
    if (!current) return nullptr;
    PyObject *one = PyList_New(1);
    PyObject *names_now = nullptr;
    if (one) {
        PyList_SET_ITEM(one, 0, Py_NewRef(argv[0]));
        names_now = PyObject_CallMethodOneArg(current, kNames.union_, one);
        Py_DECREF(one);
    }
    Py_DECREF(current);
    if (!names_now) return nullptr;
    int rc = PyDict_SetItem(gSignalsForCls, cls, names_now);
    Py_DECREF(names_now);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *cm_class_connect(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames) {
    static const char *const names[] = {"signal_name", "proc"};
    PyObject *argv[2], *extra;
    if (ParseLeadingArgs("class_connect", names, 2, args, nargs, kwnames, argv, &extra) < 0)
        return nullptr;
    _CHandlerRecord *rec = NewRecord(argv[0], argv[1], extra, cls);
    Py_DECREF(extra);
    if (!rec) return nullptr;
    PyObject *record = reinterpret_cast<PyObject *>(rec);
    if (FileRecord(gClassSignalHandlers, argv[0], record) < 0) Py_CLEAR(record);
    return record;
}

static PyObject *cm_class_connect_while_alive(PyObject *cls, PyObject *const *args,
                                              Py_ssize_t nargs, PyObject *kwnames) {
    return ConnectWhileAlive("class_connect_while_alive", cls, kNames.class_connect,
                             kNames.class_disconnect_on_destroy, false, args, nargs, kwnames);
}

static PyObject *ClassDisconnect(PyObject *handler) {
    if (handler == Py_None) return RaiseNoneHasNo("signal_name");
    if (!IsHandlerRecord(handler)) {
        RaiseNotARecord(handler);
        return nullptr;
    }
    if (DisconnectImpl(nullptr, gClassSignalHandlers, AsRecord(handler)) < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *cm_class_disconnect(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) {
    static const char *const names[] = {"handler"};
    PyObject *argv[1];
    if (ParseLeadingArgs("class_disconnect", names, 1, args, nargs, kwnames, argv, nullptr) < 0)
        return nullptr;
    return ClassDisconnect(argv[0]);
}

static PyObject *cm_class_disconnect_on_destroy(PyObject *, PyObject *const *args,
                                                Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"other", "handler"};
    PyObject *argv[2];
    if (ParseLeadingArgs("_CDisposable__class_disconnect_on_destroy", names, 2, args, nargs,
                         kwnames, argv, nullptr) < 0)
        return nullptr;
    return ClassDisconnect(argv[1]);
}

#define CLASS_FAST(name, fn, doc)                                                         \
    {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)),            \
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS, doc}

PyMethodDef kSignalClassMethods[] = {
    {"signals", cm_signals, METH_NOARGS | METH_CLASS,
     "signals()\n--\n\nThe set of signal names registered for exactly this class."},
    CLASS_FAST("add_signal", cm_add_signal,
               "add_signal(signal_name)\n--\n\nAdds a name to the class's registered signals."),
    CLASS_FAST("class_connect", cm_class_connect,
               "class_connect(signal_name, proc, *extra)\n--\n\nConnects proc to the signal of every instance of the class."),
    CLASS_FAST("class_connect_while_alive", cm_class_connect_while_alive,
               "class_connect_while_alive(signal_name, proc, alive_obj, *extra)\n--\n\nLike class_connect(), until alive_obj dies."),
    CLASS_FAST("class_disconnect", cm_class_disconnect,
               "class_disconnect(handler)\n--\n\nDisconnects a class-wide handler record."),
    CLASS_FAST("_CDisposable__class_disconnect_on_destroy", cm_class_disconnect_on_destroy,
               nullptr),
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Module functions and set-up

static PyObject *py_GetSignalsForCls(PyObject *, PyObject *const *) {
    return Py_NewRef(gSignalsForCls);
}

PyRtFunctionDef kSignalFunctions[] = {
    PYRT_FUNC("_GetSignalsForCls", "", py_GetSignalsForCls,
              "The dictionary from class to its registered signal names."),
    PYRT_FUNC("_unpickle__CHandlerRecord", "cls, checksum, state", py_unpickle_record, nullptr),
    PYRT_FUNC_END,
};

int ReadySignalClasses(PyObject *module) {
    PyTypeObject *t = &HandlerRecordType;
    t->tp_basicsize = sizeof(_CHandlerRecord);
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t->tp_doc = "_CHandlerRecord(signal_name, proc, extra, cls)\n--\n\nOne connection of a callable to a signal.";
    t->tp_new = Record_New;
    t->tp_init = Record_Init;
    t->tp_dealloc = Record_Dealloc;
    t->tp_traverse = Record_Traverse;
    t->tp_clear = Record_Clear;
    t->tp_getset = kRecordGetSet;
    if (PyRt_ReadyClass(module, t, &kRecordTable, kRecordMethods) < 0) return -1;

    PyTypeObject *c = &WhileAliveCallbackType;
    c->tp_basicsize = sizeof(WhileAliveCallback);
    c->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    c->tp_call = Callback_Call;
    c->tp_dealloc = Callback_Dealloc;
    c->tp_traverse = Callback_Traverse;
    c->tp_clear = Callback_Clear;
    if (PyType_Ready(c) < 0) return -1;

    gSignalsDescr = PyDict_GetItemWithError(CDisposableType.tp_dict, kNames.signals);
    if (!gSignalsDescr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "CDisposable.signals missing");
        return -1;
    }
    Py_INCREF(gSignalsDescr);
    return 0;
}

}  // namespace disposable
