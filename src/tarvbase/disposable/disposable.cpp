// tarvbase.disposable: module set-up, the lifecycle of CDisposable (construction,
// destroy(), the finalizer) and the lazy imports of the GUI modules.
#include "tarvbase/disposable_internal.h"

#include <cstring>

namespace disposable {

PyObject *gSignalsForCls = nullptr;
PyObject *gEmptyFrozenset = nullptr;
PyObject *gClassSignalHandlers = nullptr;
PyObject *gEmissionStack = nullptr;
int gLogAllEmissions = 0;
PyObject *gQtMainloopMod = nullptr;
int gTriedToImportQtMainloopMod = 0;
PyObject *gQObjectClass = nullptr;
int gTriedToImportQObject = 0;

Names kNames;

// The module's namespace, read for `miscutils` each time the finalizer needs it.
static PyObject *gModuleDict = nullptr;
// What unraisable finalizer errors are reported against: CDisposable.__del__.
static PyObject *gFinalizerContext = nullptr;

// ---------------------------------------------------------------------------
// Helpers shared by the module's files

int RaiseNotARecord(PyObject *o) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name,
                 "disposable._CHandlerRecord");
    return -1;
}

static int RaiseMissing(const char *fname, const char *const *names, int n, PyObject **out) {
    int missing = 0;
    for (int i = 0; i < n; ++i)
        if (!out[i]) ++missing;
    PyObject *list = PyUnicode_FromString("");
    int seen = 0;
    for (int i = 0; list && i < n; ++i) {
        if (out[i]) continue;
        ++seen;
        const char *sep = seen == 1 ? "" : (seen == missing ? (missing > 2 ? ", and " : " and ") : ", ");
        PyObject *part = PyUnicode_FromFormat("%s'%s'", sep, names[i]);
        if (!part) {
            Py_CLEAR(list);
            break;
        }
        PyObject *joined = PyUnicode_Concat(list, part);
        Py_DECREF(part);
        Py_SETREF(list, joined);
    }
    if (!list) return -1;
    PyErr_Format(PyExc_TypeError, "%s() missing %d required positional argument%s: %U", fname,
                 missing, missing == 1 ? "" : "s", list);
    Py_DECREF(list);
    return -1;
}

int ParseLeadingArgs(const char *fname, const char *const *names, int n, PyObject *const *args,
                     Py_ssize_t nargs, PyObject *kwnames, PyObject **out, PyObject **rest) {
    if (!kwnames && nargs >= n && rest) {
        for (int i = 0; i < n; ++i) out[i] = args[i];
        *rest = TupleFromArray(args + n, nargs - n);
        return *rest ? 0 : -1;
    }
    for (int i = 0; i < n; ++i) out[i] = i < nargs ? args[i] : nullptr;
    if (!rest && nargs > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes %d positional argument%s but %zd were given",
                     fname, n, n == 1 ? "" : "s", nargs);
        return -1;
    }
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i)
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, names[i]) == 0)
                found = i;
        if (found < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", fname,
                         key);
            return -1;
        }
        if (out[found]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                         names[found]);
            return -1;
        }
        out[found] = args[nargs + k];
    }
    for (int i = 0; i < n; ++i)
        if (!out[i]) return RaiseMissing(fname, names, n, out);
    if (rest) {
        *rest = TupleFromArray(args + n, nargs > n ? nargs - n : 0);
        if (!*rest) return -1;
    }
    return 0;
}

int HandlePendingWith(PyObject *(*call)(PyObject *arg), PyObject *arg) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    // Loggers read the exception being handled (sys.exc_info()).
    PyObject *previous = PyErr_GetHandledException();
    PyErr_SetHandledException(value);
    PyObject *r = call(arg);
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);
    Py_XDECREF(value);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// The logging module, imported with this module so that it stays reachable
// while the interpreter shuts down.
static PyObject *gLogging = nullptr;

// logging.exception(message)
static PyObject *CallLoggingException(PyObject *message) {
    return PyObject_CallMethodOneArg(gLogging, kNames.exception, message);
}

int LogPendingException(PyObject *message) { return HandlePendingWith(CallLoggingException, message); }

// ---------------------------------------------------------------------------
// Lazy imports of the GUI modules

// Tries `import` once per process; an error outside the Exception hierarchy
// propagates and leaves the import to be tried again.
static PyObject *LazyImport(PyObject **value, int *tried, const char *modname,
                            const char *fromname) {
    if (*tried) return Py_NewRef(*value ? *value : Py_None);
    PyObject *fromlist = Py_BuildValue("(s)", fromname);
    PyObject *result = nullptr;
    if (fromlist) {
        PyObject *mod = PyImport_ImportModuleLevel(modname, nullptr, nullptr, fromlist, 0);
        Py_DECREF(fromlist);
        if (mod) {
            result = PyObject_GetAttrString(mod, fromname);
            Py_DECREF(mod);
        }
    }
    if (!result) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
        PyErr_Clear();
        result = Py_NewRef(Py_None);
    }
    Py_XSETREF(*value, result);
    *tried = 1;
    return Py_NewRef(result);
}

PyObject *GetQtMainloopModImpl() {
    return LazyImport(&gQtMainloopMod, &gTriedToImportQtMainloopMod, "guiutils", "qt_mainloop");
}

PyObject *GetQObjectClassImpl() {
    return LazyImport(&gQObjectClass, &gTriedToImportQObject, "guiutils.qt_base", "QObject");
}

// ---------------------------------------------------------------------------
// CDisposable: the method-table slots

// CDisposable's own Python-visible methods of the three slots, by slot.
static PyObject *gOwnSlotMethods[3];

// Runs a Python-level override of slot `slot` when there is one; gives 0 when
// the native implementation should run. Only classes made by Python code and
// native classes whose instances have a dictionary can carry an override; for
// them the name is looked up on the object without making a bound method.
static int CallOverride(CDisposable *self, int skip_dispatch, int slot, PyObject *name,
                        PyObject **result) {
    *result = nullptr;
    if (skip_dispatch) return 0;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyTypeObject *tp = Py_TYPE(me);
    if (!(tp->tp_flags & Py_TPFLAGS_HEAPTYPE) && tp->tp_dictoffset == 0) return 0;
    PyObject *method = nullptr;
    int unbound = _PyObject_GetMethod(me, name, &method);
    if (!method) return -1;
    if (unbound && method == gOwnSlotMethods[slot]) {
        Py_DECREF(method);
        return 0;
    }
    *result = unbound ? PyObject_CallOneArg(method, me) : PyObject_CallNoArgs(method);
    Py_DECREF(method);
    return 1;
}

static PyObject *DestroyedSlot(CDisposable *self, int skip_dispatch) {
    PyObject *r;
    int found = CallOverride(self, skip_dispatch, 1, kNames.destroyed, &r);
    if (found != 0) return found < 0 ? nullptr : r;
    return PyBool_FromLong(self->fDestroyed);
}

// The class's own "_destroy_impl", as its namespace holds it (borrowed), or null.
static PyObject *OwnHook(PyObject *cls, int *error) {
    *error = 0;
    if (!PyType_Check(cls)) return nullptr;
    PyObject *ns = reinterpret_cast<PyTypeObject *>(cls)->tp_dict;
    if (!ns) return nullptr;
    PyObject *hook = PyDict_GetItemWithError(ns, kNames.destroy_impl);
    if (!hook && PyErr_Occurred()) *error = 1;
    return hook;
}

static PyObject *GetImplListSlot(CDisposable *self, int skip_dispatch) {
    PyObject *r;
    int found = CallOverride(self, skip_dispatch, 2, kNames.get_impl_list, &r);
    if (found != 0) return found < 0 ? nullptr : r;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    if (PyRt_AssertionsEnabled()) {
        int is_class = PyObject_IsInstance(me, reinterpret_cast<PyObject *>(Py_TYPE(&CDisposableType)));
        if (is_class < 0) return nullptr;
        if (is_class) {
            PyRt_RaiseAssertion(nullptr);
            return nullptr;
        }
    }
    PyObject *cls = PyObject_GetAttr(me, kNames.cls);
    if (!cls) return nullptr;
    PyObject *mro;
    if (PyType_Check(cls) && Py_IS_TYPE(cls, &PyType_Type) &&
        reinterpret_cast<PyTypeObject *>(cls)->tp_mro) {
        // type.mro() recomputes what a class of the plain metaclass caches.
        mro = PySequence_List(reinterpret_cast<PyTypeObject *>(cls)->tp_mro);
    } else {
        mro = PyObject_CallMethod(reinterpret_cast<PyObject *>(&PyType_Type), "mro", "O", cls);
    }
    Py_DECREF(cls);
    if (!mro) return nullptr;
    PyObject *hooks = PyList_New(0);
    PyObject *seq = hooks ? PySequence_Fast(mro, "mro() must return a sequence") : nullptr;
    Py_DECREF(mro);
    if (!seq) {
        Py_XDECREF(hooks);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
        int error;
        PyObject *hook = OwnHook(PySequence_Fast_GET_ITEM(seq, i), &error);
        if (error || (hook && hook != Py_None && PyList_Append(hooks, hook) < 0)) {
            Py_DECREF(seq);
            Py_DECREF(hooks);
            return nullptr;
        }
    }
    Py_DECREF(seq);
    return hooks;
}

// Calls each hook with the object; a hook's failure is logged and the next runs.
static int RunHooks(CDisposable *self, PyObject *hooks) {
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyObject *it = PyObject_GetIter(hooks);
    if (!it) return -1;
    PyObject *hook;
    while ((hook = PyIter_Next(it)) != nullptr) {
        PyObject *r = PyObject_CallOneArg(hook, me);
        if (r) {
            Py_DECREF(r);
        } else {
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            PyObject *text = PyObject_Repr(hook);
            PyObject *message = text ? PyUnicode_FromFormat("Exception raised while calling: %U", text) : nullptr;
            Py_XDECREF(text);
            int rc = -1;
            if (message) {
                PyErr_Restore(type, value, tb);
                rc = LogPendingException(message);
                Py_DECREF(message);
            } else {
                Py_XDECREF(type);
                Py_XDECREF(value);
                Py_XDECREF(tb);
            }
            if (rc < 0) {
                Py_DECREF(hook);
                Py_DECREF(it);
                return -1;
            }
        }
        Py_DECREF(hook);
    }
    Py_DECREF(it);
    return PyErr_Occurred() ? -1 : 0;
}

// Ends the while-alive links of every record in the handler table.
static int UnlinkRecords(PyObject *table) {
    if (!PyDict_Check(table)) return PyRt_RaiseExpected("dict", table);
    PyObject *lists = PyDict_Values(table);
    if (!lists) return -1;
    int rc = 0;
    for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(lists); ++i) {
        PyObject *it = PyObject_GetIter(PyList_GET_ITEM(lists, i));
        if (!it) {
            rc = -1;
            break;
        }
        PyObject *rec;
        while (rc == 0 && (rec = PyIter_Next(it)) != nullptr) {
            if (!IsHandlerRecord(rec)) {
                rc = RaiseNotARecord(rec);
            } else {
                PyObject *r = ClearWhileAliveImpl(AsRecord(rec));
                if (!r) rc = -1;
                Py_XDECREF(r);
            }
            Py_DECREF(rec);
        }
        if (rc == 0 && PyErr_Occurred()) rc = -1;
        Py_DECREF(it);
    }
    Py_DECREF(lists);
    return rc;
}

static int ClearInstanceDict(PyObject *me) {
    PyObject *d = PyObject_GetAttr(me, kNames.dict);
    if (!d) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    int rc = 0;
    if (PyDict_Check(d)) {
        PyDict_Clear(d);
    } else {
        PyObject *r = PyObject_CallMethod(d, "clear", nullptr);
        rc = r ? 0 : -1;
        Py_XDECREF(r);
    }
    Py_DECREF(d);
    return rc;
}

static PyObject *DestroyImpl(CDisposable *self) {
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyObject *flag = self->tab->destroyed(self, 0);
    if (!flag) return nullptr;
    int already = PyObject_IsTrue(flag);
    Py_DECREF(flag);
    if (already < 0) return nullptr;
    if (already) Py_RETURN_NONE;

    Py_INCREF(me);  // handlers and hooks may drop every other reference
    PyObject *result = nullptr;
    PyObject *hooks = nullptr;
    self->fDestroyed = 1;
    PyObject *r = PyObject_CallMethodObjArgs(me, kNames.emit, kNames.destroy, me, nullptr);
    if (!r) goto done;
    Py_DECREF(r);
    hooks = self->tab->_get_impl_list(self, 0);
    if (!hooks || RunHooks(self, hooks) < 0) goto done;
    if (self->fSignalCatchers && self->fSignalCatchers != Py_None) {
        PyObject *table = Py_NewRef(self->fSignalCatchers);
        int rc = UnlinkRecords(table);
        Py_DECREF(table);
        if (rc < 0) goto done;
    }
    Py_XSETREF(self->fSignalCatchers, Py_NewRef(Py_None));
    if (ClearInstanceDict(me) < 0) goto done;
    self->fDestroyed = 1;
    result = Py_NewRef(Py_None);
done:
    Py_XDECREF(hooks);
    Py_DECREF(me);
    return result;
}

static PyObject *DestroySlot(CDisposable *self, int skip_dispatch) {
    PyObject *r;
    int found = CallOverride(self, skip_dispatch, 0, kNames.destroy, &r);
    if (found != 0) return found < 0 ? nullptr : r;
    return DestroyImpl(self);
}

const CDisposable_Table kDisposableTable = {DestroySlot, DestroyedSlot, GetImplListSlot};

// The Python-visible forms run this class's implementation directly.
static PyObject *py_destroy(PyObject *self, PyObject *const *) {
    return DestroySlot(AsDisposable(self), 1);
}

static PyObject *py_destroyed(PyObject *self, PyObject *const *) {
    return DestroyedSlot(AsDisposable(self), 1);
}

static PyObject *py_get_impl_list(PyObject *self, PyObject *const *) {
    return GetImplListSlot(AsDisposable(self), 1);
}

// ---------------------------------------------------------------------------
// CDisposable: construction

static PyObject *Disposable_New(PyTypeObject *type, PyObject *, PyObject *) {
    PyObject *o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    CDisposable *self = AsDisposable(o);
    self->tab = &kDisposableTable;
    self->fSignalCatchers = Py_NewRef(Py_None);
    self->fDestroyed = 0;
    self->fAlwaysDestroyOnMainThread = 0;
    return o;
}

// Registers the class's signal names on its first construction, else checks
// them against the registered set while assertions are enabled.
static int RegisterSignals(PyObject *cls, PyObject *signals) {
    PyObject *stored = PyDict_GetItemWithError(gSignalsForCls, cls);
    if (!stored && PyErr_Occurred()) return -1;
    if (!stored || stored == Py_None) {
        PyObject *names = PySet_New(signals);
        if (!names) return -1;
        int rc = PySet_Add(names, kNames.destroy);
        if (rc == 0) rc = PyDict_SetItem(gSignalsForCls, cls, names);
        Py_DECREF(names);
        return rc;
    }
    if (!PyRt_AssertionsEnabled()) return 0;
    Py_INCREF(stored);
    int rc = 0;
    PyObject *it = PyObject_GetIter(signals);
    if (!it) rc = -1;
    PyObject *name;
    while (rc == 0 && (name = PyIter_Next(it)) != nullptr) {
        int has = PySequence_Contains(stored, name);
        Py_DECREF(name);
        if (has <= 0) rc = has < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
    }
    if (rc == 0 && PyErr_Occurred()) rc = -1;
    Py_XDECREF(it);
    if (rc == 0) {
        int has = PySequence_Contains(stored, kNames.destroy);
        if (has <= 0) rc = has < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
    }
    Py_DECREF(stored);
    return rc;
}

static int Disposable_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"signals", nullptr};
    PyObject *signals = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:CDisposable", const_cast<char **>(kwlist),
                                     &signals))
        return -1;
    PyObject *empty = nullptr;
    if (!signals) {
        empty = PyTuple_New(0);
        if (!empty) return -1;
        signals = empty;
    }
    int rc = RegisterSignals(reinterpret_cast<PyObject *>(Py_TYPE(o)), signals);
    Py_XDECREF(empty);
    if (rc < 0) return -1;

    CDisposable *self = AsDisposable(o);
    PyObject *table = PyDict_New();
    if (!table) return -1;
    Py_XSETREF(self->fSignalCatchers, table);
    self->fDestroyed = 0;
    self->fAlwaysDestroyOnMainThread = 0;

    PyObject *mainloop = GetQtMainloopModImpl();
    if (!mainloop) return -1;
    if (mainloop == Py_None) {
        Py_DECREF(mainloop);
        return 0;
    }
    PyObject *on_main = PyObject_CallMethodNoArgs(mainloop, kNames.OnMainThread);
    Py_DECREF(mainloop);
    if (!on_main) return -1;
    int truth = PyObject_IsTrue(on_main);
    Py_DECREF(on_main);
    if (truth < 0) return -1;
    self->fAlwaysDestroyOnMainThread = truth;
    return 0;
}

// ---------------------------------------------------------------------------
// CDisposable: finalizer, collection

// Prints the pending exception with its traceback, then hands it to the
// runtime's unraisable hook.
static void ReportUnraisable() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    if (type) PyErr_Display(type, value, tb);
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    PyErr_WriteUnraisable(gFinalizerContext);
}

static int FinalizeDestroy(CDisposable *self) {
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyObject *flag = self->tab->destroyed(self, 0);
    if (!flag) return -1;
    int now = PyObject_IsTrue(flag);
    Py_DECREF(flag);
    if (now < 0) return -1;
    PyObject *mainloop = nullptr;
    if (!now && self->fAlwaysDestroyOnMainThread) {
        mainloop = GetQtMainloopModImpl();
        if (!mainloop) return -1;
        if (mainloop == Py_None) {
            now = 1;
        } else {
            PyObject *on_main = PyObject_CallMethodNoArgs(mainloop, kNames.OnMainThread);
            now = on_main ? PyObject_IsTrue(on_main) : -1;
            Py_XDECREF(on_main);
        }
    } else {
        now = 1;
    }
    int rc = -1;
    if (now > 0) {
        PyObject *r = self->tab->destroy(self, 0);
        rc = r ? 0 : -1;
        Py_XDECREF(r);
    } else if (now == 0) {
        // The bound method keeps the object alive until the main thread runs it.
        PyObject *bound = PyObject_GetAttr(me, kNames.destroy);
        if (bound) {
            PyObject *r = PyObject_CallMethodOneArg(mainloop, kNames.RunLaterOnMainThread, bound);
            rc = r ? 0 : -1;
            Py_XDECREF(r);
            Py_DECREF(bound);
        }
    }
    Py_XDECREF(mainloop);
    return rc;
}

// miscutils.LogException(), miscutils being read from the module's globals.
static PyObject *CallMiscLogException(PyObject *) {
    PyObject *miscutils = gModuleDict ? PyDict_GetItemWithError(gModuleDict, kNames.miscutils) : nullptr;
    if (!miscutils) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", kNames.miscutils);
        return nullptr;
    }
    Py_INCREF(miscutils);
    PyObject *r = PyObject_CallMethodNoArgs(miscutils, kNames.LogException);
    Py_DECREF(miscutils);
    return r;
}

static void Disposable_Finalize(PyObject *o) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    CDisposable *self = AsDisposable(o);
    if (self->fSignalCatchers && self->fSignalCatchers != Py_None && FinalizeDestroy(self) < 0) {
        if (!PyRt_AssertionsEnabled() || HandlePendingWith(CallMiscLogException, nullptr) < 0)
            ReportUnraisable();
    }
    PyErr_Restore(type, value, tb);
}

static int Disposable_Traverse(PyObject *o, visitproc visit, void *arg) {
    Py_VISIT(AsDisposable(o)->fSignalCatchers);
    return 0;
}

static int Disposable_Clear(PyObject *o) {
    Py_XSETREF(AsDisposable(o)->fSignalCatchers, Py_NewRef(Py_None));
    return 0;
}

static void Disposable_Dealloc(PyObject *o) {
    if (PyObject_CallFinalizerFromDealloc(o) < 0) return;  // handed to the main thread
    PyObject_GC_UnTrack(o);
    Py_TRASHCAN_BEGIN(o, Disposable_Dealloc)
    Py_CLEAR(AsDisposable(o)->fSignalCatchers);
    Py_TYPE(o)->tp_free(o);
    Py_TRASHCAN_END
}

// ---------------------------------------------------------------------------
// CDisposable: pickling

static const char *const kDisposableFields[] = {"_CDisposable__fAlwaysDestroyOnMainThread",
                                                "_CDisposable__fDestroyed",
                                                "_CDisposable__fSignalCatchers"};

// Applies the rest of a pickled state (the instance dictionary) to obj.
int UpdateDictFromPickledState(PyObject *obj, PyObject *state, Py_ssize_t nfields) {
    if (PyTuple_GET_SIZE(state) <= nfields) return 0;
    PyObject *d = PyObject_GetAttr(obj, kNames.dict);
    if (!d) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    PyObject *r = PyObject_CallMethod(d, "update", "O", PyTuple_GET_ITEM(state, nfields));
    Py_DECREF(d);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

static int Disposable_SetState(PyObject *obj, PyObject *state) {
    if (!IsDisposable(obj)) return PyRt_RaiseExpected("CDisposable", obj);
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    if (PyTuple_GET_SIZE(state) < 3) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return -1;
    }
    int always, destroyed;
    if (PyRt_AsTruth(PyTuple_GET_ITEM(state, 0), &always) < 0 ||
        PyRt_AsTruth(PyTuple_GET_ITEM(state, 1), &destroyed) < 0)
        return -1;
    PyObject *table = PyTuple_GET_ITEM(state, 2);
    if (table != Py_None && !PyDict_CheckExact(table)) return PyRt_RaiseExpected("dict", table);
    CDisposable *self = AsDisposable(obj);
    self->fAlwaysDestroyOnMainThread = always;
    self->fDestroyed = destroyed;
    Py_XSETREF(self->fSignalCatchers, Py_NewRef(table));
    return UpdateDictFromPickledState(obj, state, 3);
}

static PyRtPickleLayout gDisposableLayout = {kDisposableFields, 3, Disposable_SetState, {0, 0, 0}, false};

PyObject *ReduceWithLayout(PyObject *self, PyRtPickleLayout *layout, const char *reconstructor,
                           PyObject *fields) {
    PyObject *state = PyRt_StateWithDict(self, fields);
    if (!state) return nullptr;
    if (PyRt_PickleLayoutInit(layout) < 0) {
        Py_DECREF(state);
        return nullptr;
    }
    PyObject *fn = gModuleDict ? PyDict_GetItemString(gModuleDict, reconstructor) : nullptr;
    if (!fn) {
        Py_DECREF(state);
        PyErr_Format(PyExc_AttributeError, "module has no attribute '%s'", reconstructor);
        return nullptr;
    }
    return Py_BuildValue("O(OkN)", fn, reinterpret_cast<PyObject *>(Py_TYPE(self)),
                         layout->checksums[0], state);
}

static PyObject *py_Disposable_reduce(PyObject *self, PyObject *const *) {
    CDisposable *d = AsDisposable(self);
    PyObject *fields = Py_BuildValue("(NNO)", PyBool_FromLong(d->fAlwaysDestroyOnMainThread),
                                     PyBool_FromLong(d->fDestroyed),
                                     d->fSignalCatchers ? d->fSignalCatchers : Py_None);
    return ReduceWithLayout(self, &gDisposableLayout, "_unpickle_CDisposable", fields);
}

static PyObject *py_unpickle_CDisposable(PyObject *, PyObject *const *argv) {
    return PyRt_Reconstruct(&gDisposableLayout, argv[0], argv[1], argv[2]);
}

// ---------------------------------------------------------------------------
// The class and the module

static PyRtFunctionDef kLifecycleMethods[] = {
    PYRT_FUNC("destroy", "", py_destroy, "Ends the object's life: emits \"destroy\", runs every class's _destroy_impl hook, drops every connection."),
    PYRT_FUNC("destroyed", "", py_destroyed, "Whether destroy() has been started on this object."),
    PYRT_FUNC("_get_impl_list", "", py_get_impl_list, "The _destroy_impl hooks destroy() calls, most derived class first."),
    PYRT_FUNC("__reduce__", "", py_Disposable_reduce, nullptr),
    PYRT_FUNC_END,
};

PyTypeObject CDisposableType = {PyVarObject_HEAD_INIT(nullptr, 0) "tarvbase.disposable.CDisposable"};

static PyRtFunctionDef kModuleFunctions[] = {
    PYRT_FUNC("_unpickle_CDisposable", "cls, checksum, state", py_unpickle_CDisposable, nullptr),
    PYRT_FUNC_END,
};

static int InitNames() {
    struct {
        PyObject **slot;
        const char *text;
    } names[] = {
        {&kNames.destroy, "destroy"},
        {&kNames.destroyed, "destroyed"},
        {&kNames.get_impl_list, "_get_impl_list"},
        {&kNames.destroy_impl, "_destroy_impl"},
        {&kNames.emit, "emit"},
        {&kNames.signals, "signals"},
        {&kNames.connect, "connect"},
        {&kNames.disconnect, "disconnect"},
        {&kNames.class_connect, "class_connect"},
        {&kNames.disconnect_on_destroy, "_CDisposable__disconnect_on_destroy"},
        {&kNames.class_disconnect_on_destroy, "_CDisposable__class_disconnect_on_destroy"},
        {&kNames.while_alive, "while_alive"},
        {&kNames.dict, "__dict__"},
        {&kNames.cls, "__class__"},
        {&kNames.union_, "union"},
        {&kNames.OnMainThread, "OnMainThread"},
        {&kNames.RunLaterOnMainThread, "RunLaterOnMainThread"},
        {&kNames.LogException, "LogException"},
        {&kNames.miscutils, "miscutils"},
        {&kNames.exception, "exception"},
        {&kNames.format, "format"},
    };
    for (auto &n : names) {
        *n.slot = PyRt_InternString(n.text);
        if (!*n.slot) return -1;
    }
    return 0;
}

static int ReadyDisposableClass(PyObject *m) {
    PyTypeObject *t = &CDisposableType;
    t->tp_basicsize = sizeof(CDisposable);
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t->tp_doc = "CDisposable(signals=())\n--\n\nBase class with explicit destruction and named signals.";
    t->tp_new = Disposable_New;
    t->tp_init = Disposable_Init;
    t->tp_dealloc = Disposable_Dealloc;
    t->tp_finalize = Disposable_Finalize;
    t->tp_traverse = Disposable_Traverse;
    t->tp_clear = Disposable_Clear;
    t->tp_methods = kSignalClassMethods;
    if (PyRt_ReadyClass(m, t, &kDisposableTable, kLifecycleMethods) < 0) return -1;
    if (PyRt_AddMethods(t, kSignalMethods) < 0 || PyRt_AddMethods(t, kEmitMethods) < 0) return -1;
    PyObject *slot_names[3] = {kNames.destroy, kNames.destroyed, kNames.get_impl_list};
    for (int i = 0; i < 3; ++i) {
        gOwnSlotMethods[i] = PyDict_GetItemWithError(t->tp_dict, slot_names[i]);
        if (!gOwnSlotMethods[i]) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "CDisposable slot method missing");
            return -1;
        }
        Py_INCREF(gOwnSlotMethods[i]);
    }
    gFinalizerContext = PyDict_GetItemString(t->tp_dict, "__del__");
    if (!gFinalizerContext) {
        PyErr_SetString(PyExc_SystemError, "CDisposable has no __del__");
        return -1;
    }
    Py_INCREF(gFinalizerContext);
    return 0;
}

// `from . import miscutils`, bound to the module global of that name.
static int ImportMiscutils(PyObject *m) {
    PyObject *fromlist = Py_BuildValue("(s)", "miscutils");
    if (!fromlist) return -1;
    PyObject *pkg = PyImport_ImportModuleLevel("", gModuleDict, nullptr, fromlist, 1);
    Py_DECREF(fromlist);
    if (!pkg) return -1;
    PyObject *misc = PyObject_GetAttr(pkg, kNames.miscutils);
    Py_DECREF(pkg);
    if (!misc) return -1;
    int rc = PyModule_AddObjectRef(m, "miscutils", misc);
    Py_DECREF(misc);
    return rc;
}

static int disposable_exec(PyObject *m) {
    if (InitNames() < 0) return -1;
    gModuleDict = Py_NewRef(PyModule_GetDict(m));
    gLogging = PyImport_ImportModule("logging");
    if (!gLogging) return -1;
    gSignalsForCls = PyDict_New();
    gEmptyFrozenset = PyFrozenSet_New(nullptr);
    gClassSignalHandlers = PyDict_New();
    gEmissionStack = PyList_New(0);
    gQtMainloopMod = Py_NewRef(Py_None);
    gQObjectClass = Py_NewRef(Py_None);
    if (!gSignalsForCls || !gEmptyFrozenset || !gClassSignalHandlers || !gEmissionStack)
        return -1;

    static const PyRtExport kExports[] = {
        PYRT_EXPORT(disposable, _GetQtMainloopMod, GetQtMainloopModImpl),
        PYRT_EXPORT(disposable, _GetQObjectClass, GetQObjectClassImpl),
        PYRT_EXPORT(disposable, _Disconnect, DisconnectImpl),
        PYRT_EXPORT(disposable, _RemoveFromDict, RemoveFromDictImpl),
        PYRT_EXPORT(disposable, _ClearHandler, ClearHandlerImpl),
        PYRT_EXPORT(disposable, _ClearWhileAlive, ClearWhileAliveImpl),
        PYRT_EXPORT(disposable, GetLogAllEmissions, GetLogAllEmissionsImpl),
        PYRT_EXPORT(disposable, SetLogAllEmissions, SetLogAllEmissionsImpl),
        PYRT_EXPORT(disposable, _Emit, EmitImpl),
        PYRT_EXPORT(disposable, _EmitStopByName, EmitStopByNameImpl),
        PYRT_EXPORT(disposable, _GetHandlers, GetHandlersImpl),
        PYRT_EXPORT(disposable, _EmitToSingleHandler, EmitToSingleHandlerImpl),
        PYRT_EXPORT_VARIABLE(disposable, _gSignalsForCls, &gSignalsForCls),
        PYRT_EXPORT_VARIABLE(disposable, _kEmptyFrozenset, &gEmptyFrozenset),
        PYRT_EXPORT_VARIABLE(disposable, _gClassSignalHandlers, &gClassSignalHandlers),
        PYRT_EXPORT_VARIABLE(disposable, _gEmissionStack, &gEmissionStack),
        PYRT_EXPORT_VARIABLE(disposable, _gLogAllEmissions, &gLogAllEmissions),
        PYRT_EXPORT_VARIABLE(disposable, _gQtMainloopMod, &gQtMainloopMod),
        PYRT_EXPORT_VARIABLE(disposable, _gTriedToImportQtMainloopMod, &gTriedToImportQtMainloopMod),
        PYRT_EXPORT_VARIABLE(disposable, _gQObjectClass, &gQObjectClass),
        PYRT_EXPORT_VARIABLE(disposable, _gTriedToImportQObject, &gTriedToImportQObject),
        PYRT_EXPORT_END,
    };
    if (PyRt_ExportEntries(m, kExports) < 0) return -1;
    if (ReadyDisposableClass(m) < 0 || ReadySignalClasses(m) < 0 || ReadyEmitClasses(m) < 0)
        return -1;
    if (PyRt_AddFunctions(m, kModuleFunctions) < 0 || PyRt_AddFunctions(m, kSignalFunctions) < 0 ||
        PyRt_AddFunctions(m, kEmitFunctions) < 0)
        return -1;
    return ImportMiscutils(m);
}

}  // namespace disposable

PYRT_MODULE(disposable, "tarvbase.disposable",
            "Disposable objects: explicit destruction, named signals and their handlers.",
            disposable::disposable_exec)
