// tarvbase.disposable: signal emission, the emission stack and the callback
// adapters.
#include "tarvbase/disposable/internal.h"

namespace tarvbase::disposable {

// ---------------------------------------------------------------------------
// _CEmissionStackItem

PYRT_FREELIST(gItemFreeList, 64);

static _CEmissionStackItem *AsItem(PyObject *o) {
    return reinterpret_cast<_CEmissionStackItem *>(o);
}

// An emission record of the exact class, from the free list when it has one.
static PyObject *NewItem(PyObject *obj, PyObject *signal_name, PyObject *handlers) {
    PyObject *o = TakeInstance(&gItemFreeList, &_CEmissionStackItem_Type_obj);
    if (!o) return nullptr;
    _CEmissionStackItem *item = AsItem(o);
    item->obj = Py_NewRef(obj);
    item->signal_name = Py_NewRef(signal_name);
    item->handlers = Py_NewRef(handlers);
    item->stopped = 0;
    return o;
}

// Drops an emission's reference to its record: a record that nothing else
// holds goes straight back to the free list.
static void ReleaseItem(PyObject *o) {
    if (Py_REFCNT(o) != 1 || !Py_IS_TYPE(o, &_CEmissionStackItem_Type_obj) ||
        gItemFreeList.count >= gItemFreeList.capacity) {
        Py_DECREF(o);
        return;
    }
    PyObject_GC_UnTrack(o);
    _CEmissionStackItem *item = AsItem(o);
    PyObject *obj = item->obj, *signal_name = item->signal_name, *handlers = item->handlers;
    item->obj = item->signal_name = item->handlers = nullptr;
    Py_SET_REFCNT(o, 0);
    PyRt_FreeListPush(&gItemFreeList, o);
    Py_XDECREF(obj);
    Py_XDECREF(signal_name);
    Py_XDECREF(handlers);
}

static int Item_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"obj", "signal_name", "handlers", nullptr};
    PyObject *obj, *signal_name, *handlers;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO:_CEmissionStackItem",
                                     const_cast<char **>(kwlist), &obj, &signal_name, &handlers))
        return -1;
    if (!PyRt_ArgTypeTest(handlers, &PyList_Type, true, "handlers", true)) return -1;
    _CEmissionStackItem *item = AsItem(o);
    Py_XSETREF(item->obj, Py_NewRef(obj));
    Py_XSETREF(item->signal_name, Py_NewRef(signal_name));
    Py_XSETREF(item->handlers, Py_NewRef(handlers));
    item->stopped = 0;
    return 0;
}

// `stopped` cannot be deleted (the field description would make that a
// NotImplementedError); it stores the truth value of what it is given.
static PyObject *Item_GetStopped(PyObject *o, void *) {
    return PyBool_FromLong(AsItem(o)->stopped);
}

static int Item_SetStopped(PyObject *o, PyObject *v, void *) {
    if (!v) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete attribute 'stopped'");
        return -1;
    }
    return PyRt_AsTruth(v, &AsItem(o)->stopped);
}

static PyGetSetDef kItemGetSet[] = {
    {"stopped", Item_GetStopped, Item_SetStopped, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Deleting an object field stores None in it.
static const PyRtField kItemFields[] = {
    PYRT_FIELD(_CEmissionStackItem, obj, PYRT_F_OBJECT, PYRT_F_PICKLED),
    PYRT_FIELD(_CEmissionStackItem, signal_name, PYRT_F_OBJECT, PYRT_F_PICKLED),
    PYRT_FIELD(_CEmissionStackItem, handlers, PYRT_F_LIST, PYRT_F_PICKLED),
    PYRT_FIELD(_CEmissionStackItem, stopped, PYRT_F_BOOL, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELDS_END,
};

static const _CEmissionStackItem_Table kItemTable = {};
PyTypeObject _CEmissionStackItem_Type_obj;

static PyRtClassDef kItemClass = {
    .name = "_CEmissionStackItem",
    .size = sizeof(_CEmissionStackItem),
    .doc =
        "_CEmissionStackItem(obj, signal_name, handlers)\n--\n\nOne running emission on the "
        "emission stack.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .table = &kItemTable,
    .table_desc = &_CEmissionStackItem_Table_desc,
    .fields = kItemFields,
    .reconstructor = "_unpickle__CEmissionStackItem",
    .freelist = &gItemFreeList,
    .flags = PYRT_CLASS_TRASHCAN | PYRT_CLASS_PICKLE_EXPECTED,
    .slots = PYRT_CLASS_SLOTS(kItemClass),
};

// ---------------------------------------------------------------------------
// The log switch

PyObject *GetLogAllEmissionsImpl() {
    return PyBool_FromLong(gLogAllEmissions);
}

PyObject *SetLogAllEmissionsImpl(int log_all) {
    gLogAllEmissions = log_all != 0;
    Py_RETURN_NONE;
}

static PyObject *py_GetLogAllEmissions(PyObject *, PyObject *const *) {
    return GetLogAllEmissionsImpl();
}

static PyObject *py_SetLogAllEmissions(PyObject *, PyObject *const *argv) {
    int log_all;
    if (PyRt_AsTruth(argv[0], &log_all) < 0) return nullptr;
    return SetLogAllEmissionsImpl(log_all);
}

// print(template.format(a, b)) through the interpreter's own print.
static int PrintLine(const char *tmpl, PyObject *a, PyObject *b) {
    PyObject *fmt = PyUnicode_FromString(tmpl);
    if (!fmt) return -1;
    PyObject *line = b ? PyObject_CallMethodObjArgs(fmt, PYRT_NAME("format"), a, b, nullptr)
                       : PyObject_CallMethodOneArg(fmt, PYRT_NAME("format"), a);
    Py_DECREF(fmt);
    if (!line) return -1;
    PyObject *print = PyDict_GetItemString(PyEval_GetBuiltins(), "print");
    Py_XINCREF(print);
    PyObject *r = print ? PyObject_CallOneArg(print, line) : nullptr;
    if (!print) PyErr_SetString(PyExc_RuntimeError, "lost builtins.print");
    Py_XDECREF(print);
    Py_DECREF(line);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Emission

// Logs and drops the pending exception of a failed handler call. *text is the
// handler's repr when already taken (made here otherwise, and kept).
static int LogHandlerFailure(PyObject *proc, PyObject **text) {
    // Whatever the handler raised is logged and dropped, nothing of it stays
    // pending; an interruption (Ctrl-C, an exit request) is logged and stays
    // pending (-1): the emission passes it on once its handlers have run.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!*text) *text = PyObject_Repr(proc);
    PyObject *message = *text ? PyUnicode_FromFormat("Error during emit(): %R", *text) : nullptr;
    if (!message) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return -1;
    }
    PyErr_Restore(type, value, tb);
    int rc = LogPendingException(message);
    Py_DECREF(message);
    return rc;
}

// Calls one handler with argv[0:argc] followed by its extra arguments; `args`
// is the same arguments as a tuple when the caller has one. A failure of the
// handler is logged and dropped.
// The closing line of a handler whose interruption stays pending: printed
// as for any handler, the interruption pending again afterwards. 0, or -1
// with the printing's own error pending (the interruption then goes).
static int PrintFinishedKeeping(PyObject *text) {
    PyObject *held = PyRt_FetchError();
    if (PrintLine("Handler finished: {}", text, nullptr) < 0) {
        Py_XDECREF(held);
        return -1;
    }
    PyRt_RaiseAgain(held);
    return 0;
}

static PyObject *CallOneHandler(_CHandlerRecord *record, PyObject *const *argv, Py_ssize_t argc,
                                PyObject *args) {
    PyObject *proc = Py_NewRef(record->proc);
    PyObject *extra = Py_NewRef(record->extra);
    PyObject *call_args = nullptr;
    PyObject *text = nullptr;
    PyObject *result = nullptr;
    PyObject *r;
    if (PyTuple_Check(extra) && PyTuple_GET_SIZE(extra) > 0) {
        if (args) {
            call_args = PySequence_Concat(args, extra);
        } else {
            Py_ssize_t nextra = PyTuple_GET_SIZE(extra);
            call_args = PyTuple_New(argc + nextra);
            for (Py_ssize_t i = 0; call_args && i < argc; ++i)
                PyTuple_SET_ITEM(call_args, i, Py_NewRef(argv[i]));
            for (Py_ssize_t i = 0; call_args && i < nextra; ++i)
                PyTuple_SET_ITEM(call_args, argc + i, Py_NewRef(PyTuple_GET_ITEM(extra, i)));
        }
        if (!call_args) goto done;
    }
    if (gLogAllEmissions) {
        text = PyObject_Repr(proc);
        if (!text) goto done;
        PyObject *name = Py_NewRef(record->signal_name);
        int printed = PrintLine("Calling handler for signal {}: {}", name, text);
        Py_DECREF(name);
        if (printed < 0) goto done;
    }
    {
        // The closing line shows the text taken before the call, or None.
        bool printed_before = text != nullptr;
        r = call_args ? PyObject_Call(proc, call_args, nullptr)
                      : PyObject_Vectorcall(proc, argv, argc, nullptr);
        if (r) {
            Py_DECREF(r);
        } else if (LogHandlerFailure(proc, &text) < 0) {
            if (gLogAllEmissions && PyRt_IsInterruption(PyErr_Occurred()))
                PrintFinishedKeeping(printed_before ? text : Py_None);
            goto done;
        }
        if (gLogAllEmissions &&
            PrintLine("Handler finished: {}", printed_before ? text : Py_None, nullptr) < 0)
            goto done;
    }
    result = Py_NewRef(Py_None);
done:
    Py_XDECREF(text);
    Py_XDECREF(call_args);
    Py_DECREF(extra);
    Py_DECREF(proc);
    return result;
}

PyObject *EmitToSingleHandlerImpl(_CHandlerRecord *record, PyObject *args) {
    if (!PyTuple_Check(args)) {
        PyRt_RaiseExpected("tuple", args);
        return nullptr;
    }
    return CallOneHandler(record, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), args);
}

// Appends to *handlers (made on first need) the class-wide records of the
// signal that serve obj.
static int CollectClassWide(PyObject *obj, PyObject *signal_name, PyObject **handlers) {
    if (PyDict_GET_SIZE(gClassSignalHandlers) == 0) return 0;
    PyObject *wide = PyDict_GetItemWithError(gClassSignalHandlers, signal_name);
    if (!wide) return PyErr_Occurred() ? -1 : 0;
    if (wide == Py_None) return 0;
    if (!PyList_Check(wide)) return PyRt_RaiseExpected("list", wide);
    Py_INCREF(wide);
    int rc = 0;
    // The instance test may run Python code that changes the list.
    for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(wide); ++i) {
        PyObject *rec = Py_NewRef(PyList_GET_ITEM(wide, i));
        int serves;
        if (!IsHandlerRecord(rec)) {
            serves = RaiseNotARecord(rec);
        } else {
            PyObject *cls = Py_NewRef(AsRecord(rec)->cls);
            serves = PyObject_IsInstance(obj, cls);
            Py_DECREF(cls);
        }
        if (serves > 0 && !*handlers && !(*handlers = PyList_New(0))) serves = -1;
        if (serves > 0 && PyList_Append(*handlers, rec) < 0) serves = -1;
        Py_DECREF(rec);
        if (serves < 0) rc = -1;
    }
    Py_DECREF(wide);
    return rc;
}

// Lists of ended emissions and emptied table entries that nothing else
// referenced, kept empty with their item arrays so that the next emissions
// and first connections skip both allocations. Arrays above
// kSpareListMaxItems are not kept.
static constexpr int kNumSpareLists = 8;
static constexpr Py_ssize_t kSpareListMaxItems = 128;
static PyObject *gSpareLists[kNumSpareLists];
static int gNumSpareLists = 0;

// A spare list with room for at least n and at most max_room items (new
// reference), or null without an error.
static PyObject *TakeSpareList(Py_ssize_t n, Py_ssize_t max_room) {
    PyObject *lst = gNumSpareLists ? gSpareLists[gNumSpareLists - 1] : nullptr;
    if (!lst) return nullptr;
    Py_ssize_t room = reinterpret_cast<PyListObject *>(lst)->allocated;
    if (room < n || room > max_room) return nullptr;
    --gNumSpareLists;
    if (Py_REFCNT(lst) != 1 || Py_SIZE(lst) != 0) {
        // Found through the collector and taken by someone: no longer ours.
        Py_DECREF(lst);
        return nullptr;
    }
    return lst;
}

// Table lists live as long as their connections: they take only a spare
// whose array is as small as a first append would make it.
PyObject *NewList() {
    PyObject *lst = TakeSpareList(1, 4);
    return lst ? lst : PyList_New(0);
}

// A new list holding src[0:len] (src an exact list).
static PyObject *CopyList(PyObject *src) {
    Py_ssize_t n = PyList_GET_SIZE(src);
    PyObject *lst = TakeSpareList(n, kSpareListMaxItems);
    if (!lst) return PyList_GetSlice(src, 0, n);
    PyObject **to = reinterpret_cast<PyListObject *>(lst)->ob_item;
    PyObject **from = reinterpret_cast<PyListObject *>(src)->ob_item;
    for (Py_ssize_t i = 0; i < n; ++i) to[i] = Py_NewRef(from[i]);
    Py_SET_SIZE(lst, n);
    return lst;
}

void ReleaseList(PyObject *lst) {
    PyListObject *l = reinterpret_cast<PyListObject *>(lst);
    if (Py_REFCNT(lst) != 1 || !PyList_CheckExact(lst) || gNumSpareLists == kNumSpareLists ||
        l->allocated == 0 || l->allocated > kSpareListMaxItems) {
        Py_DECREF(lst);
        return;
    }
    // The items are released with the array detached: code they run sees an
    // empty list and cannot reach the array.
    PyObject **items = l->ob_item;
    Py_ssize_t n = Py_SIZE(l), allocated = l->allocated;
    l->ob_item = nullptr;
    l->allocated = 0;
    Py_SET_SIZE(l, 0);
    for (Py_ssize_t i = 0; i < n; ++i) Py_DECREF(items[i]);
    if (Py_REFCNT(lst) != 1 || l->ob_item || gNumSpareLists == kNumSpareLists) {
        PyMem_Free(items);
        Py_DECREF(lst);
        return;
    }
    l->ob_item = items;
    l->allocated = allocated;
    gSpareLists[gNumSpareLists++] = lst;
}

// The handler list of one emission: the object's own records, then the
// class-wide ones that serve it. *handlers stays null when there are none.
static int CollectHandlers(PyObject *obj, PyObject *handler_table, PyObject *signal_name,
                           PyObject **handlers) {
    *handlers = nullptr;
    if (handler_table && handler_table != Py_None) {
        if (!PyDict_Check(handler_table)) return PyRt_RaiseExpected("dict", handler_table);
        PyObject *own = PyDict_GetItemWithError(handler_table, signal_name);
        if (!own && PyErr_Occurred()) return -1;
        if (own && own != Py_None) {
            Py_INCREF(own);
            *handlers = PyList_CheckExact(own) ? CopyList(own) : PySequence_List(own);
            Py_DECREF(own);
            if (!*handlers) return -1;
        }
    }
    if (CollectClassWide(obj, signal_name, handlers) < 0) {
        Py_CLEAR(*handlers);
        return -1;
    }
    return 0;
}

PyObject *GetHandlersImpl(PyObject *obj, PyObject *handler_table, PyObject *signal_name) {
    PyObject *handlers;
    if (CollectHandlers(obj, handler_table, signal_name, &handlers) < 0) return nullptr;
    return handlers ? handlers : PyList_New(0);
}

// Takes this emission's own record off the stack. Found by identity, so that
// an emission on another thread that ended in between cannot take the wrong one.
static void PopItem(PyObject *item) {
    PyObject *stack = gEmissionStack;
    for (Py_ssize_t i = PyList_GET_SIZE(stack) - 1; i >= 0; --i) {
        if (PyList_GET_ITEM(stack, i) != item) continue;
        ListDeleteAt(stack, i);
        return;
    }
}

// Runs one emission over a non-empty handler list (consumed). Returns 1 when
// a handler stopped it, 0 when it ran to its end, -2 on error.
static int WalkHandlers(PyObject *obj, PyObject *signal_name, PyObject *handlers,
                        PyObject *const *argv, Py_ssize_t argc, PyObject *args);

static int RunEmission(PyObject *obj, PyObject *signal_name, PyObject *handlers,
                       PyObject *const *argv, Py_ssize_t argc, PyObject *args) {
    // An emission with an empty stack below it is nobody's nested emission.
    if (PyList_GET_SIZE(gEmissionStack) == 0)
        return WalkHandlers(obj, signal_name, handlers, argv, argc, args);
    // A native handler (another object's bound emit or destroy, say) nests
    // emissions without any Python frame in between; the guard bounds that.
    PyRtRecursionGuard guard(" in a nested signal emission");
    if (!guard.ok()) {
        Py_DECREF(handlers);
        return -2;
    }
    return WalkHandlers(obj, signal_name, handlers, argv, argc, args);
}

// RunEmission's body: pushes the emission record and calls the handlers.
static int WalkHandlers(PyObject *obj, PyObject *signal_name, PyObject *handlers,
                        PyObject *const *argv, Py_ssize_t argc, PyObject *args) {
    PyObject *item = NewItem(obj, signal_name, handlers);
    if (!item || PyList_Append(gEmissionStack, item) < 0) {
        Py_XDECREF(item);
        Py_DECREF(handlers);
        return -2;
    }
    int result = 0;
    PyObject *held = nullptr;  // a handler's interruption, passed on at the end
    // The length is read again at each step: handlers may change the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handlers); ++i) {
        PyObject *rec = Py_NewRef(PyList_GET_ITEM(handlers, i));
        if (!IsHandlerRecord(rec)) {
            RaiseNotARecord(rec);
            Py_DECREF(rec);
            result = -2;
            break;
        }
        PyObject *proc = AsRecord(rec)->proc;
        PyObject *extra = AsRecord(rec)->extra;
        if (proc == Py_None) {
            // Disconnected after the list was made; `stopped` is not looked at.
            Py_DECREF(rec);
            continue;
        }
        int ok;
        if (!gLogAllEmissions && PyTuple_CheckExact(extra) && PyTuple_GET_SIZE(extra) == 0) {
            // The common case: no extra arguments, nothing printed.
            Py_INCREF(proc);
            PyObject *r = PyObject_Vectorcall(proc, argv, argc, nullptr);
            if (r) {
                Py_DECREF(r);
                ok = 1;
            } else {
                PyObject *text = nullptr;
                ok = LogHandlerFailure(proc, &text) == 0;
                Py_XDECREF(text);
            }
            // The handler may have turned the switch on.
            if (ok && gLogAllEmissions)
                ok = PrintLine("Handler finished: {}", Py_None, nullptr) == 0;
            else if (!ok && gLogAllEmissions && PyRt_IsInterruption(PyErr_Occurred()))
                PrintFinishedKeeping(Py_None);
            Py_DECREF(proc);
        } else {
            PyObject *r = CallOneHandler(AsRecord(rec), argv, argc, args);
            ok = r != nullptr;
            Py_XDECREF(r);
        }
        Py_DECREF(rec);
        if (!ok && !held && PyRt_IsInterruption(PyErr_Occurred())) {
            held = PyRt_FetchError();
            ok = 1;
        }
        if (!ok) {
            result = -2;
            break;
        }
        if (AsItem(item)->stopped) {
            result = 1;
            break;
        }
    }
    if (held) {
        PyErr_Clear();
        PyRt_RaiseAgain(held);
        result = -2;
    }
    PopItem(item);
    ReleaseItem(item);
    ReleaseList(handlers);
    return result;
}

int EmitImpl(PyObject *obj, PyObject *handler_table, PyObject *signal_name, PyObject *args) {
    if (!PyTuple_Check(args)) {
        PyRt_RaiseExpected("tuple", args);
        return -2;
    }
    PyObject *handlers;
    if (CollectHandlers(obj, handler_table, signal_name, &handlers) < 0) return -2;
    if (!handlers || PyList_GET_SIZE(handlers) == 0) {
        Py_XDECREF(handlers);
        return 0;
    }
    return RunEmission(obj, signal_name, handlers, &PyTuple_GET_ITEM(args, 0),
                       PyTuple_GET_SIZE(args), args);
}

// Python's `a == b` taken as a truth value (no identity shortcut).
static int Equal(PyObject *a, PyObject *b) {
    PyObject *r = PyObject_RichCompare(a, b, Py_EQ);
    if (!r) return -1;
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    return t;
}

int EmitStopByNameImpl(PyObject *obj, PyObject *signal_name) {
    PyObject *stack = gEmissionStack;
    for (Py_ssize_t i = PyList_GET_SIZE(stack) - 1; i >= 0; --i) {
        // Comparisons run Python code; another thread may shorten the stack.
        if (i >= PyList_GET_SIZE(stack)) continue;
        PyObject *o = Py_NewRef(PyList_GET_ITEM(stack, i));
        if (!PyObject_TypeCheck(o, &_CEmissionStackItem_Type_obj)) {
            Py_DECREF(o);
            continue;
        }
        _CEmissionStackItem *item = AsItem(o);
        // The comparisons may run code that replaces the record's fields.
        PyObject *field = Py_NewRef(item->obj);
        int match = Equal(field, obj);
        Py_DECREF(field);
        if (match > 0) {
            field = Py_NewRef(item->signal_name);
            match = Equal(field, signal_name);
            Py_DECREF(field);
        }
        if (match > 0) item->stopped = 1;
        Py_DECREF(o);
        if (match < 0) return -2;
        if (match > 0) return 0;
    }
    return 0;
}

// emit(signal_name, *args). A raw call: a function row would make the tuple
// of `args` on every emission, which bench/disposable shows as some 10 ns
// (over 10 %) more for one handler. Handlers get the caller's array, and a
// tuple only when they have extra arguments.
static PyObject *py_emit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    PyObject *signal_name = nargs > 0 ? args[0] : nullptr;
    if (kwnames || nargs < 1) {
        static PyRtSignature *sig = nullptr;
        if (PyRt_UnpackArgsGiven("emit", "signal_name, *args", PYRT_GIVEN_PYTHON, args, nargs,
                                 kwnames, &signal_name, &sig) < 0)
            return nullptr;
    }
    PyObject *table = AsDisposable(self)->fSignalCatchers;
    if (!table || table == Py_None) Py_RETURN_NONE;
    Py_INCREF(table);
    PyObject *handlers;
    int r = CollectHandlers(self, table, signal_name, &handlers) < 0 ? -2 : 0;
    Py_DECREF(table);
    if (handlers && PyList_GET_SIZE(handlers) == 0) Py_CLEAR(handlers);
    if (handlers)
        r = RunEmission(self, signal_name, handlers, nargs > 0 ? args + 1 : args,
                        nargs > 0 ? nargs - 1 : 0, nullptr);
    if (r < 0) return nullptr;
    return PyBool_FromLong(r);
}

static PyObject *py_emit_stop_by_name(PyObject *self, PyObject *const *argv) {
    if (EmitStopByNameImpl(self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyRtFunctionDef kEmitMethods[] = {
    PYRT_FUNC_FAST("emit", "signal_name, *args", py_emit,
                   "Calls every handler of the signal; True when one stopped the emission."),
    PYRT_FUNC("emit_stop_by_name", "name", py_emit_stop_by_name,
              "Stops the innermost running emission of the signal on this object."),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// Callback adapters

struct Adapter {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject *callback;
};

static int Adapter_Traverse(PyObject *o, visitproc visit, void *arg) {
    Py_VISIT(reinterpret_cast<Adapter *>(o)->callback);
    return 0;
}

static int Adapter_Clear(PyObject *o) {
    Py_CLEAR(reinterpret_cast<Adapter *>(o)->callback);
    return 0;
}

static void Adapter_Dealloc(PyObject *o) {
    PyObject_GC_UnTrack(o);
    Py_TRASHCAN_BEGIN(o, Adapter_Dealloc) Adapter_Clear(o);
    PyObject_GC_Del(o);
    Py_TRASHCAN_END
}

// Adapters may wrap adapters; the guard bounds how deep such a chain calls.
static PyObject *CallCallback(PyObject *o, PyObject *const *args, Py_ssize_t nargs) {
    PyObject *cb = reinterpret_cast<Adapter *>(o)->callback;
    if (!cb) Py_RETURN_NONE;
    PyRtRecursionGuard guard(" while calling a callback adapter");
    if (!guard.ok()) return nullptr;
    Py_INCREF(cb);
    PyObject *r = PyObject_Vectorcall(cb, args, nargs, nullptr);
    Py_DECREF(cb);
    return r;
}

// (_obj, *args) -> callback(*args), called as the lambda it stands for would be.
static PyObject *NoObj_Vectorcall(PyObject *o, PyObject *const *args, size_t nargsf,
                                  PyObject *kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (kwnames || nargs == 0) {
        static PyRtSignature *sig = nullptr;
        PyObject *obj;
        if (PyRt_UnpackArgsGiven("NoObjCallback.<locals>.<lambda>", "_obj, *args",
                                 PYRT_GIVEN_PYTHON, args, nargs, kwnames, &obj, &sig) < 0)
            return nullptr;
    }
    return CallCallback(o, nargs > 0 ? args + 1 : args, nargs > 0 ? nargs - 1 : 0);
}

// (*args) -> callback()
static PyObject *NoArg_Vectorcall(PyObject *o, PyObject *const *, size_t, PyObject *kwnames) {
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                     "NoArgCallback.<locals>.<lambda>", PyTuple_GET_ITEM(kwnames, 0));
        return nullptr;
    }
    return CallCallback(o, nullptr, 0);
}

static PyTypeObject NoObjAdapterType = {
    PyVarObject_HEAD_INIT(nullptr, 0) "tarvbase.disposable._NoObjCallback"};
static PyTypeObject NoArgAdapterType = {
    PyVarObject_HEAD_INIT(nullptr, 0) "tarvbase.disposable._NoArgCallback"};

static PyObject *NewAdapter(PyTypeObject *type, vectorcallfunc call, PyObject *callback) {
    Adapter *a = PyObject_GC_New(Adapter, type);
    if (!a) return nullptr;
    a->vectorcall = call;
    a->callback = Py_NewRef(callback);
    PyObject_GC_Track(a);
    return reinterpret_cast<PyObject *>(a);
}

static PyObject *py_NoObjCallback(PyObject *, PyObject *const *argv) {
    return NewAdapter(&NoObjAdapterType, NoObj_Vectorcall, argv[0]);
}

static PyObject *py_NoArgCallback(PyObject *, PyObject *const *argv) {
    return NewAdapter(&NoArgAdapterType, NoArg_Vectorcall, argv[0]);
}

static int ReadyAdapterType(PyTypeObject *t) {
    if (t->tp_flags & Py_TPFLAGS_READY) return 0;  // a retried initialisation
    t->tp_basicsize = sizeof(Adapter);
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
    t->tp_vectorcall_offset = offsetof(Adapter, vectorcall);
    t->tp_call = PyVectorcall_Call;
    t->tp_dealloc = Adapter_Dealloc;
    t->tp_traverse = Adapter_Traverse;
    t->tp_clear = Adapter_Clear;
    return PyType_Ready(t);
}

PyRtFunctionDef kEmitFunctions[] = {
    PYRT_FUNC("GetLogAllEmissions", "", py_GetLogAllEmissions,
              "Whether every handler call is printed."),
    PYRT_FUNC("SetLogAllEmissions", "log_all", py_SetLogAllEmissions,
              "Turns printing of every handler call on or off."),
    PYRT_FUNC("NoObjCallback", "callback", py_NoObjCallback,
              "A handler that drops its first argument and calls callback with the rest."),
    PYRT_FUNC("NoArgCallback", "callback", py_NoArgCallback,
              "A handler that calls callback with no arguments."),
    PYRT_FUNC_END,
};

int ReadyEmitClasses(PyObject *module) {
    _CEmissionStackItem_Type_obj.tp_init = Item_Init;
    _CEmissionStackItem_Type_obj.tp_getset = kItemGetSet;
    if (PyRt_ReadyClass(module, &_CEmissionStackItem_Type_obj, &kItemClass) < 0) return -1;
    return ReadyAdapterType(&NoObjAdapterType) < 0 ? -1 : ReadyAdapterType(&NoArgAdapterType);
}

}  // namespace tarvbase::disposable
