// tarvbase.disposable: CDisposable, its lifecycle (construction, destroy(),
// the finalizer that hands destruction back to the main thread) and its
// description.
#include "tarvbase/disposable/internal.h"

namespace tarvbase::disposable {

// What unraisable finalizer errors are reported against: CDisposable.__del__.
static PyObject *gFinalizerContext = nullptr;

// ---------------------------------------------------------------------------
// CDisposable: the method-table slots

// The Python-visible forms run this class's implementation directly; the
// slots below first give a Python subclass's override of the name its turn.
static PyObject *py_destroy(PyObject *self, PyObject *const *);
static PyObject *py_destroyed(PyObject *self, PyObject *const *);
static PyObject *py_get_impl_list(PyObject *self, PyObject *const *);

// An override that calls the base method arrives through py_destroyed, which passes skip_dispatch
// 1. The override search is then skipped, so the two do not call each other without end.
static PyObject *DestroyedSlot(CDisposable *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "destroyed", py_destroyed, return nullptr);
        if (ov) return PyRt_CallOverride(ov, nullptr);
    }
    return PyBool_FromLong(self->fDestroyed);
}

// Returns 1, 0, or -1 with an exception set. It asks through the method table, so a Python
// override of destroyed() decides the answer, not just the flag.
int IsDestroyed(CDisposable *self) {
    PyObject *flag = self->vtab->destroyed(self, 0);
    if (!flag) return -1;
    int r = PyObject_IsTrue(flag);
    Py_DECREF(flag);
    return r;
}

// The class's own "_destroy_impl", as its namespace holds it (borrowed), or null.
static PyObject *OwnHook(PyObject *cls, int *error) {
    *error = 0;
    if (!PyType_Check(cls)) return nullptr;
    PyObject *ns = reinterpret_cast<PyTypeObject *>(cls)->tp_dict;
    if (!ns) return nullptr;
    // Looks in this class's namespace alone, where an attribute look-up would also find inherited
    // hooks. If B derives from A and A alone defines _destroy_impl, the hook is listed once, for
    // A, and not again for B. A null result can mean absent or failed, so `error` tells them
    // apart.
    PyObject *hook = PyDict_GetItemWithError(ns, PYRT_NAME("_destroy_impl"));
    if (!hook && PyErr_Occurred()) *error = 1;
    return hook;
}

static PyObject *GetImplListSlot(CDisposable *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "_get_impl_list", py_get_impl_list, return nullptr);
        if (ov) return PyRt_CallOverride(ov, nullptr);
    }
    PyObject *me = reinterpret_cast<PyObject *>(self);
    // With assertions enabled, an object that is itself a class, being an instance of
    // CDisposable's metaclass, is rejected with an AssertionError.
    if (PyRt_AssertionsEnabled()) {
        int is_class =
            PyObject_IsInstance(me, reinterpret_cast<PyObject *>(Py_TYPE(&CDisposable_Type_obj)));
        if (is_class < 0) return nullptr;
        if (is_class) {
            PyRt_RaiseAssertion(nullptr);
            return nullptr;
        }
    }
    PyObject *cls = PyObject_GetAttr(me, PYRT_NAME("__class__"));
    if (!cls) return nullptr;
    PyObject *mro;
    if (PyType_Check(cls) && Py_IS_TYPE(cls, &PyType_Type) &&
        reinterpret_cast<PyTypeObject *>(cls)->tp_mro) {
        // type.mro() recomputes what a class of the plain metaclass caches.
        mro = PySequence_List(reinterpret_cast<PyTypeObject *>(cls)->tp_mro);
    } else {
        // Calls type's own mro with `cls` as the argument, so an mro() defined by a metaclass is
        // not consulted. If __class__ yields something that is not a type, this call raises.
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
        // A class that sets _destroy_impl to None contributes no hook. OwnHook returns a borrowed
        // reference; the append gives the list its own, which keeps the hook alive even if the
        // class drops it later.
        if (error || (hook && hook != Py_None && PyList_Append(hooks, hook) < 0)) {
            Py_DECREF(seq);
            Py_DECREF(hooks);
            return nullptr;
        }
    }
    Py_DECREF(seq);
    return hooks;
}

// Calls each hook with the object; a hook's failure is logged and the next
// runs. An interruption (Ctrl-C, an exit request) is logged too, and passed
// on once the hooks have run.
static int RunHooks(CDisposable *self, PyObject *hooks) {
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyObject *it = PyObject_GetIter(hooks);
    if (!it) return -1;
    PyObject *held = nullptr;
    PyObject *hook;
    while ((hook = PyIter_Next(it)) != nullptr) {
        PyObject *r = PyObject_CallOneArg(hook, me);
        if (r) {
            Py_DECREF(r);
        } else {
            PyObject *type, *value, *tb;
            // The hook's exception is set aside because repr() and string formatting must not run
            // with an error pending. It is restored before LogPendingException, which works on the
            // pending exception.
            PyErr_Fetch(&type, &value, &tb);
            PyObject *text = PyObject_Repr(hook);
            PyObject *message =
                text ? PyUnicode_FromFormat("Exception raised while calling: %U", text) : nullptr;
            Py_XDECREF(text);
            int rc = -1;
            if (message) {
                PyErr_Restore(type, value, tb);
                rc = LogPendingException(message);
                Py_DECREF(message);
            } else {
                // The message could not be built, so the hook's exception is dropped and the error
                // from building the message stays pending. Unless that is an interruption, it ends
                // the loop.
                Py_XDECREF(type);
                Py_XDECREF(value);
                Py_XDECREF(tb);
            }
            // Keeps the first interruption and lets the loop go on. If a second one arrives while
            // one is held, this test fails, and the branch below drops the held one and returns
            // with the newer one pending.
            if (rc < 0 && !held && PyRt_IsInterruption(PyErr_Occurred())) {
                held = PyRt_FetchError();
                rc = 0;
            }
            if (rc < 0) {
                Py_XDECREF(held);
                Py_DECREF(hook);
                Py_DECREF(it);
                return -1;
            }
        }
        Py_DECREF(hook);
    }
    Py_DECREF(it);
    if (held) {
        // A failure of the iterator itself may be pending here; the held interruption takes
        // precedence over it.
        PyErr_Clear();
        PyRt_RaiseAgain(held);
        return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// Ends the while-alive links of every record in the handler table.
static int UnlinkRecords(PyObject *table) {
    if (!PyDict_Check(table)) return PyRt_RaiseExpected("dict", table);
    // PyDict_Values makes a new list, so the outer loop is unaffected if clearing a link adds or
    // removes signal names in the table.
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
            // The table holds ordinary Python objects, so the type has to be checked before
            // AsRecord treats the item as a record struct.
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
    // An instance without a dictionary has nothing to clear. This look-up
    // reports a missing attribute without making an AttributeError, which a
    // plain getattr made and dropped on every destroy() of a native instance.
    PyObject *d;
    int found = _PyObject_LookupAttr(me, PYRT_NAME("__dict__"), &d);
    // Zero means there is no such attribute and counts as success; a negative value means the
    // look-up raised. Both already match this function's return convention.
    if (found <= 0) return found;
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

// Runs the destruction in a fixed order: emit "destroy", run the hooks, end the while-alive links,
// drop the handler table, clear the instance dictionary. Handlers and hooks therefore still see
// the object's attributes and connections. A failing step leaves its exception set and skips the
// steps after it.
static PyObject *DestroyImpl(CDisposable *self) {
    PyObject *me = reinterpret_cast<PyObject *>(self);
    int already = IsDestroyed(self);
    if (already < 0) return nullptr;
    if (already) Py_RETURN_NONE;

    Py_INCREF(me);  // handlers and hooks may drop every other reference
    PyObject *result = nullptr;
    PyObject *hooks = nullptr;
    // Set before the emission, so that a handler or hook calling destroy() again finds the object
    // destroyed and gets None instead of starting a second round.
    self->fDestroyed = 1;
    // Calls emit by name, so a subclass's version of it is used. The object is passed as the
    // signal's one argument.
    PyObject *r =
        PyObject_CallMethodObjArgs(me, PYRT_NAME("emit"), PYRT_NAME("destroy"), me, nullptr);
    if (!r) goto done;
    Py_DECREF(r);
    hooks = self->vtab->_get_impl_list(self, 0);
    if (!hooks || RunHooks(self, hooks) < 0) goto done;
    if (self->fSignalCatchers && self->fSignalCatchers != Py_None) {
        // The extra reference keeps the table alive during the walk, even if code run by clearing
        // a link replaces the field.
        PyObject *table = Py_NewRef(self->fSignalCatchers);
        int rc = UnlinkRecords(table);
        Py_DECREF(table);
        if (rc < 0) goto done;
    }
    // None also tells Disposable_Finalize that nothing is left to do for this object.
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
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "destroy", py_destroy, return nullptr);
        if (ov) return PyRt_CallOverride(ov, nullptr);
    }
    return DestroyImpl(self);
}

// The initialiser is positional, so its order must follow CDISPOSABLE_SLOTS: destroy, destroyed,
// _get_impl_list. Two of the three share a signature shape, and the compiler would accept them
// swapped.
static const CDisposable_Table kDisposableTable = {DestroySlot, DestroyedSlot, GetImplListSlot};

// Passing 1 lets a Python override reach this implementation through super().destroy() without
// being dispatched back to itself.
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

// Registers the class's signal names on its first construction, else checks
// them against the registered set while assertions are enabled.
static int RegisterSignals(PyObject *cls, PyObject *signals) {
    // The key is the exact class, so a subclass registers a set of its own and does not add to its
    // base's. The result is borrowed.
    PyObject *stored = PyDict_GetItemWithError(gSignalsForCls, cls);
    if (!stored && PyErr_Occurred()) return -1;
    if (!stored || stored == Py_None) {
        PyObject *names = PySet_New(signals);
        if (!names) return -1;
        // "destroy" belongs to every registered set because DestroyImpl emits it. A first
        // construction with ("changed",) registers {"changed", "destroy"}. Later, () passes the
        // check below, since a subset is enough, while ("closed",) raises an AssertionError.
        int rc = PySet_Add(names, PYRT_NAME("destroy"));
        if (rc == 0) rc = PyDict_SetItem(gSignalsForCls, cls, names);
        Py_DECREF(names);
        return rc;
    }
    // Without assertions the names given to later constructions are ignored, and the set from the
    // first one stays in force.
    if (!PyRt_AssertionsEnabled()) return 0;
    // Iterating `signals` can run Python code that changes gSignalsForCls, so the borrowed set
    // needs its own reference until the checks are done.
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
        int has = PySequence_Contains(stored, PYRT_NAME("destroy"));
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
    // Registration comes before any field is changed, so rejected signal names leave the object's
    // fields as they were.
    int rc = RegisterSignals(reinterpret_cast<PyObject *>(Py_TYPE(o)), signals);
    Py_XDECREF(empty);
    if (rc < 0) return -1;

    CDisposable *self = AsDisposable(o);
    PyObject *table = PyDict_New();
    if (!table) return -1;
    // From here on the finalizer acts on this object, since it skips those whose table is null or
    // None. Running __init__ again releases the previous table and its connections.
    Py_XSETREF(self->fSignalCatchers, table);
    self->fDestroyed = 0;
    self->fAlwaysDestroyOnMainThread = 0;

    PyObject *mainloop = GetQtMainloopModImpl();
    if (!mainloop) return -1;
    // Without a main-loop module the flag stays 0, and the object is destroyed on whichever thread
    // finalizes it.
    if (mainloop == Py_None) {
        Py_DECREF(mainloop);
        return 0;
    }
    PyObject *on_main = PyObject_CallMethodNoArgs(mainloop, PYRT_NAME("OnMainThread"));
    Py_DECREF(mainloop);
    if (!on_main) return -1;
    int truth = PyObject_IsTrue(on_main);
    Py_DECREF(on_main);
    if (truth < 0) return -1;
    // An object constructed on the main thread must also be destroyed there; one constructed on
    // another thread may be destroyed anywhere.
    self->fAlwaysDestroyOnMainThread = truth;
    return 0;
}

// ---------------------------------------------------------------------------
// CDisposable: finalizer

// Prints the pending exception with its traceback, then hands it to the
// runtime's unraisable hook.
static void ReportUnraisable() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // A fetched error may still be a bare type with unconverted arguments. Normalizing makes a
    // real exception instance, to which the traceback can then be attached.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    if (type) PyErr_Display(type, value, tb);
    PyRt_ClearError();
    // PyErr_Display does not take over the references, so the same three can be handed back here.
    // PyErr_WriteUnraisable then reports the error and clears it.
    PyErr_Restore(type, value, tb);
    PyErr_WriteUnraisable(gFinalizerContext);
}

// `now` takes three values: positive destroys on this thread, 0 queues the work for the main
// thread, and negative means an exception is set. The last one falls through both branches and
// returns -1.
static int FinalizeDestroy(CDisposable *self) {
    PyObject *me = reinterpret_cast<PyObject *>(self);
    int now = IsDestroyed(self);
    if (now < 0) return -1;
    PyObject *mainloop = nullptr;
    // Once the interpreter is shutting down no main loop runs any more, and
    // the main-loop module's globals may already be wiped: the object is
    // destroyed at once, as when there is no main-loop module.
    if (!now && self->fAlwaysDestroyOnMainThread && !_Py_IsFinalizing()) {
        mainloop = GetQtMainloopModImpl();
        if (!mainloop) return -1;
        if (mainloop == Py_None) {
            now = 1;
        } else {
            PyObject *on_main = PyObject_CallMethodNoArgs(mainloop, PYRT_NAME("OnMainThread"));
            now = on_main ? PyObject_IsTrue(on_main) : -1;
            Py_XDECREF(on_main);
        }
    } else {
        // An object that already counts as destroyed also comes here; DestroyImpl then returns
        // without doing anything.
        now = 1;
    }
    int rc = -1;
    if (now > 0) {
        // Goes through the method table with dispatch on, so a Python override of destroy() runs
        // during finalization too.
        PyObject *r = self->vtab->destroy(self, 0);
        rc = r ? 0 : -1;
        Py_XDECREF(r);
    } else if (now == 0) {
        // The bound method keeps the object alive until the main thread runs it.
        PyObject *bound = PyObject_GetAttr(me, PYRT_NAME("destroy"));
        if (bound) {
            // `mainloop` cannot be null here: `now` becomes 0 solely from OnMainThread's answer,
            // after the module was fetched. The call just queues the method, so success does not
            // mean the object has been destroyed yet.
            PyObject *r =
                PyObject_CallMethodOneArg(mainloop, PYRT_NAME("RunLaterOnMainThread"), bound);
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
    PyObject *miscutils =
        gModuleDict ? PyDict_GetItemWithError(gModuleDict, PYRT_NAME("miscutils")) : nullptr;
    if (!miscutils) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", PYRT_NAME("miscutils"));
        return nullptr;
    }
    // The dictionary look-up returned a borrowed reference, and LogException may run code that
    // rebinds the global.
    Py_INCREF(miscutils);
    PyObject *r = PyObject_CallMethodNoArgs(miscutils, PYRT_NAME("LogException"));
    Py_DECREF(miscutils);
    return r;
}

// Finalizers can run while another exception is propagating. That exception is set aside first and
// restored at the end, so the interrupted code finds its error state unchanged.
static void Disposable_Finalize(PyObject *o) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    CDisposable *self = AsDisposable(o);
    if (self->fSignalCatchers && self->fSignalCatchers != Py_None && FinalizeDestroy(self) < 0) {
        // With assertions enabled, miscutils.LogException gets the first chance to deal with the
        // error. ReportUnraisable takes over when that fails, or straight away when assertions are
        // off. A finalizer has no caller to raise to, so the error ends here.
        if (!PyRt_AssertionsEnabled() || HandlePendingWith(CallMiscLogException, nullptr) < 0)
            ReportUnraisable();
    }
    PyErr_Restore(type, value, tb);
}

// ---------------------------------------------------------------------------
// The class

// None of the fields is an attribute; pickles carry them under the names the
// class's private attributes would have.
static const PyRtField kDisposableFields[] = {
    PYRT_FIELD_NAMED(CDisposable, fSignalCatchers, "_CDisposable__fSignalCatchers", PYRT_F_DICT,
                     PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CDisposable, fDestroyed, "_CDisposable__fDestroyed", PYRT_F_BOOL,
                     PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CDisposable, fAlwaysDestroyOnMainThread,
                     "_CDisposable__fAlwaysDestroyOnMainThread", PYRT_F_BOOL,
                     PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELDS_END,
};

static PyRtFunctionDef kLifecycleMethods[] = {
    PYRT_FUNC("destroy", "", py_destroy,
              "Ends the object's life: emits \"destroy\", runs every class's _destroy_impl hook, "
              "drops every connection."),
    PYRT_FUNC("destroyed", "", py_destroyed, "Whether destroy() has been started on this object."),
    PYRT_FUNC("_get_impl_list", "", py_get_impl_list,
              "The _destroy_impl hooks destroy() calls, most derived class first."),
    PYRT_FUNC_END,
};

// Starts zeroed; ReadyDisposableClass fills it in, and it must not be used as a type before that.
PyTypeObject CDisposable_Type_obj;

static PyRtClassDef kDisposableClass = {
    .name = "CDisposable",
    .size = sizeof(CDisposable),
    .doc = "CDisposable(signals=())\n--\n\nBase class with explicit destruction and named signals.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CDisposable, vtab),
    .table = &kDisposableTable,
    .table_desc = &CDisposable_Table_desc,
    .fields = kDisposableFields,
    .methods = kLifecycleMethods,
    .reconstructor = "_unpickle_CDisposable",
    // Chains of objects that hold the next one through a connection die one by one.
    .flags = PYRT_CLASS_TRASHCAN | PYRT_CLASS_PICKLE_EXPECTED,
    .slots = PYRT_CLASS_SLOTS(kDisposableClass),
};

// tp_init and tp_finalize have to be set before the class is readied, because that is when Python
// creates the matching __init__ and __del__ entries. The look-up below relies on the __del__ entry
// being there.
int ReadyDisposableClass(PyObject *m) {
    PyTypeObject *t = &CDisposable_Type_obj;
    t->tp_init = Disposable_Init;
    t->tp_finalize = Disposable_Finalize;
    if (PyRt_ReadyClass(m, t, &kDisposableClass) < 0) return -1;
    if (PyRt_AddMethods(t, kSignalMethods) < 0 || PyRt_AddMethods(t, kEmitMethods) < 0 ||
        PyRt_AddClassMethods(t, kSignalClassMethods) < 0)
        return -1;
    // PyDict_GetItemString returns a borrowed reference and leaves no exception when the key is
    // missing, so the error has to be raised here.
    PyObject *context = PyDict_GetItemString(t->tp_dict, "__del__");
    if (!context) {
        PyErr_SetString(PyExc_SystemError, "CDisposable has no __del__");
        return -1;
    }
    Py_XSETREF(gFinalizerContext, Py_NewRef(context));
    return 0;
}

}  // namespace tarvbase::disposable
