// Test-only client of tarvbase.disposable: binds it the way later modules do
// and defines a native subclass of CDisposable that extends its method table.
#include "tarvbase/disposable.h"

namespace {

using disposable::CDisposable;
using disposable::CDisposable_Table;

struct CProbe;

struct CProbe_Table {
    CDisposable_Table base;
    PyObject *(*describe)(CProbe *self, int skip_dispatch);
};

struct CProbe {
    CDisposable base;
    long fValue;
};

PyTypeObject CProbeType = {PyVarObject_HEAD_INIT(nullptr, 0) "disposable_probe.CProbe"};
CProbe_Table gProbeTable;
PyObject *gHookLog = nullptr;  // what CProbe._destroy_impl saw, in call order

PyObject *py_describe(PyObject *self, PyObject *const *);

PyObject *DescribeSlot(CProbe *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *override = nullptr;
        int found = PyRt_FindOverride(reinterpret_cast<PyObject *>(self), PyRt_InternString("describe"),
                                      reinterpret_cast<const void *>(py_describe), &override);
        if (found < 0) return nullptr;
        if (found) {
            PyObject *r = PyObject_CallNoArgs(override);
            Py_DECREF(override);
            return r;
        }
    }
    return PyUnicode_FromFormat("probe %ld", self->fValue);
}

PyObject *py_describe(PyObject *self, PyObject *const *) {
    return gProbeTable.describe(reinterpret_cast<CProbe *>(self), 1);
}

PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    CProbe *p = reinterpret_cast<CProbe *>(self);
    PyObject *entry = Py_BuildValue("(sOl)", "CProbe", p->base.fDestroyed ? Py_True : Py_False,
                                    p->fValue);
    if (!entry || PyList_Append(gHookLog, entry) < 0) {
        Py_XDECREF(entry);
        return nullptr;
    }
    Py_DECREF(entry);
    Py_RETURN_NONE;
}

PyObject *Probe_New(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *o = disposable::CDisposable_Type->tp_new(type, args, kwds);
    if (!o) return nullptr;
    reinterpret_cast<CProbe *>(o)->base.tab = &gProbeTable.base;
    reinterpret_cast<CProbe *>(o)->fValue = 7;
    return o;
}

// A native subclass whose instances carry a dictionary.
struct CDictProbe {
    CDisposable base;
    PyObject *dict;
};

PyTypeObject CDictProbeType = {PyVarObject_HEAD_INIT(nullptr, 0) "disposable_probe.CDictProbe"};

int DictProbe_Traverse(PyObject *o, visitproc visit, void *arg) {
    Py_VISIT(reinterpret_cast<CDictProbe *>(o)->dict);
    return disposable::CDisposable_Type->tp_traverse(o, visit, arg);
}

int DictProbe_Clear(PyObject *o) {
    Py_CLEAR(reinterpret_cast<CDictProbe *>(o)->dict);
    return disposable::CDisposable_Type->tp_clear(o);
}

void DictProbe_Dealloc(PyObject *o) {
    if (PyObject_CallFinalizerFromDealloc(o) < 0) return;
    PyObject_GC_UnTrack(o);
    Py_CLEAR(reinterpret_cast<CDictProbe *>(o)->dict);
    disposable::CDisposable_Type->tp_dealloc(o);
}

PyGetSetDef kDictProbeGetSet[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyRtFunctionDef kProbeMethods[] = {
    PYRT_FUNC("describe", "", py_describe, "Slot 3 of the probe's method table."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl, "Records the call in hook_log."),
    PYRT_FUNC_END,
};

CDisposable *AsDisposable(PyObject *o) {
    if (!PyObject_TypeCheck(o, disposable::CDisposable_Type)) {
        PyErr_SetString(PyExc_TypeError, "not a CDisposable");
        return nullptr;
    }
    return reinterpret_cast<CDisposable *>(o);
}

// Calls through the method table, as other native modules do.
PyObject *py_call_slot(PyObject *, PyObject *const *argv) {
    CDisposable *d = AsDisposable(argv[0]);
    if (!d) return nullptr;
    Py_ssize_t slot;
    if (PyRt_IndexAsSsize(argv[1], &slot) < 0) return nullptr;
    switch (slot) {
        case 0: return d->tab->destroy(d, 0);
        case 1: return d->tab->destroyed(d, 0);
        case 2: return d->tab->_get_impl_list(d, 0);
        case 3:
            if (!PyObject_TypeCheck(argv[0], &CProbeType)) break;
            return reinterpret_cast<const CProbe_Table *>(d->tab)->describe(reinterpret_cast<CProbe *>(d), 0);
    }
    PyErr_SetString(PyExc_IndexError, "no such slot");
    return nullptr;
}

// The probe's table starts with CDisposable's three slots.
PyObject *py_base_slots_match(PyObject *, PyObject *const *) {
    const CDisposable_Table *base = disposable::CDisposable_BaseTable;
    const CDisposable_Table *own = static_cast<const CDisposable_Table *>(PyRt_GetMethodTable(&CProbeType));
    bool same = own && own->destroy == base->destroy && own->destroyed == base->destroyed &&
                own->_get_impl_list == base->_get_impl_list;
    return PyBool_FromLong(same);
}

PyObject *py_handler_table(PyObject *, PyObject *const *argv) {
    CDisposable *d = AsDisposable(argv[0]);
    if (!d) return nullptr;
    return Py_NewRef(d->fSignalCatchers ? d->fSignalCatchers : Py_None);
}

PyObject *py_flags(PyObject *, PyObject *const *argv) {
    CDisposable *d = AsDisposable(argv[0]);
    if (!d) return nullptr;
    return Py_BuildValue("(ii)", d->fDestroyed, d->fAlwaysDestroyOnMainThread);
}

// The exported variables, read through the bound addresses.
PyObject *py_variables(PyObject *, PyObject *const *) {
    using namespace disposable;
    return Py_BuildValue("{sOsOsOsOsisOsisOsi}", "_gSignalsForCls", *_gSignalsForCls,
                         "_kEmptyFrozenset", *_kEmptyFrozenset, "_gClassSignalHandlers",
                         *_gClassSignalHandlers, "_gEmissionStack", *_gEmissionStack,
                         "_gLogAllEmissions", *_gLogAllEmissions, "_gQtMainloopMod", *_gQtMainloopMod,
                         "_gTriedToImportQtMainloopMod", *_gTriedToImportQtMainloopMod,
                         "_gQObjectClass", *_gQObjectClass, "_gTriedToImportQObject",
                         *_gTriedToImportQObject);
}

// Binds every typed entry and runs _Emit with the object's own handler table.
PyObject *py_typed_emit(PyObject *, PyObject *const *argv) {
    static const PyRtImport kEntries[] = {
        PYRT_IMPORT(disposable, _GetQtMainloopMod), PYRT_IMPORT(disposable, _GetQObjectClass),
        PYRT_IMPORT(disposable, _Disconnect),       PYRT_IMPORT(disposable, _RemoveFromDict),
        PYRT_IMPORT(disposable, _ClearHandler),     PYRT_IMPORT(disposable, _ClearWhileAlive),
        PYRT_IMPORT(disposable, GetLogAllEmissions), PYRT_IMPORT(disposable, SetLogAllEmissions),
        PYRT_IMPORT(disposable, _Emit),             PYRT_IMPORT(disposable, _EmitStopByName),
        PYRT_IMPORT(disposable, _GetHandlers),      PYRT_IMPORT(disposable, _EmitToSingleHandler),
        PYRT_IMPORT_END};
    PyObject *mod = PyRt_ImportModule("tarvbase.disposable");
    if (!mod) return nullptr;
    int rc = PyRt_ImportEntries(mod, kEntries);
    Py_DECREF(mod);
    if (rc < 0) return nullptr;
    if (!PyTuple_Check(argv[2])) {
        PyRt_RaiseExpected("tuple", argv[2]);
        return nullptr;
    }
    CDisposable *d = AsDisposable(argv[0]);
    if (!d) return nullptr;
    int r = disposable::_Emit(argv[0], d->fSignalCatchers, argv[1], argv[2]);
    if (r == -2) return nullptr;
    return PyLong_FromLong(r);
}

// Binds CDisposable as a module built for an instance `delta` bytes larger.
PyObject *py_bind_with_size(PyObject *, PyObject *const *argv) {
    Py_ssize_t delta;
    if (PyRt_IndexAsSsize(argv[0], &delta) < 0) return nullptr;
    PyObject *mod = PyRt_ImportModule("tarvbase.disposable");
    if (!mod) return nullptr;
    PyTypeObject *t = PyRt_ImportClass(mod, "CDisposable", sizeof(CDisposable) + delta, nullptr);
    Py_DECREF(mod);
    return t ? Py_NewRef(reinterpret_cast<PyObject *>(t)) : nullptr;
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("call_slot", "obj, slot", py_call_slot, nullptr),
    PYRT_FUNC("base_slots_match", "", py_base_slots_match, nullptr),
    PYRT_FUNC("handler_table", "obj", py_handler_table, nullptr),
    PYRT_FUNC("flags", "obj", py_flags, nullptr),
    PYRT_FUNC("variables", "", py_variables, nullptr),
    PYRT_FUNC("typed_emit", "obj, signal_name, args", py_typed_emit, nullptr),
    PYRT_FUNC("bind_with_size", "delta", py_bind_with_size, nullptr),
    PYRT_FUNC_END,
};

int probe_exec(PyObject *m) {
    if (disposable::Disposable_Import() < 0) return -1;
    gProbeTable.base = *disposable::CDisposable_BaseTable;
    gProbeTable.describe = DescribeSlot;
    gHookLog = PyList_New(0);
    if (!gHookLog || PyModule_AddObjectRef(m, "hook_log", gHookLog) < 0) return -1;
    PyTypeObject *t = &CProbeType;
    t->tp_base = disposable::CDisposable_Type;
    t->tp_basicsize = sizeof(CProbe);
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;  // GC slots come from the base
    t->tp_new = Probe_New;
    if (PyRt_ReadyClass(m, t, &gProbeTable, kProbeMethods) < 0) return -1;
    PyTypeObject *d = &CDictProbeType;
    d->tp_base = disposable::CDisposable_Type;
    d->tp_basicsize = sizeof(CDictProbe);
    d->tp_dictoffset = offsetof(CDictProbe, dict);
    d->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    d->tp_traverse = DictProbe_Traverse;
    d->tp_clear = DictProbe_Clear;
    d->tp_dealloc = DictProbe_Dealloc;
    d->tp_getset = kDictProbeGetSet;
    if (PyRt_ReadyClass(m, d, disposable::CDisposable_BaseTable, nullptr) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(disposable_probe, "disposable_probe", "Test client of tarvbase.disposable.", probe_exec)
