// Test-only client of tarvbase.disposable: binds it the way later modules do
// and defines a native subclass of CDisposable that extends its method table.
#include "tarvbase/disposable.h"

// Test-only client of tarvbase.disposable: binds it the way later modules do
// and describes native subclasses of CDisposable, one of which extends its
// method table.
#include "tarvbase/disposable.h"

namespace {

namespace td = tarvbase::disposable;
using td::CDisposable;
using td::CDisposable_Table;
using td::CDisposable_Table_desc;

// Declared early because the slot's signature names CProbe before the structure is defined.
struct CProbe;
#define CPROBE_SLOTS(X) X(describe, PyObject *, (CProbe * self, int skip_dispatch))
// The new table starts with a full CDisposable_Table, so code that knows only the base class can
// use it through the same pointer; describe comes after the inherited slots.
PYRT_METHOD_TABLE_EXTENDS(CProbe_Table, CDisposable_Table, CPROBE_SLOTS)

struct CProbe {
    // Has to stay first: the casts between PyObject, CDisposable and CProbe rely on all three
    // sharing one address.
    CDisposable base;
    PyObject *fName;  // "CProbe" from construction on
    Py_ssize_t fValue;
};

// This reference is kept for good, apart from the one the module holds, so the hook can still
// append when the module attribute is gone.
PyObject *gHookLog = nullptr;  // what CProbe._destroy_impl saw, in call order

// Declared early because the slot compares against this function and the function calls the slot.
PyObject *py_describe(PyObject *self, PyObject *const *);

// The native way in. With skip_dispatch 0 it first looks for a Python-level describe other than
// py_describe and calls that one; with 1 it goes straight to the native body.
PyObject *DescribeSlot(CProbe *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "describe", py_describe, return nullptr);
        if (ov) return PyRt_CallOverride(ov, nullptr);
    }
    return PyUnicode_FromFormat("probe %zd", self->fValue);
}

// Filled once CDisposable's table is bound.
CProbe_Table gProbeTable = {{}, DescribeSlot};

// Python's own attribute lookup has already chosen this method, so dispatch is skipped. Otherwise
// an override calling super().describe() would be found again and recurse without end.
PyObject *py_describe(PyObject *self, PyObject *const *) {
    return DescribeSlot(reinterpret_cast<CProbe *>(self), 1);
}

// Runs while the object's own fields are intact, also from the finalizer.
PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    CProbe *p = reinterpret_cast<CProbe *>(self);
    // A fresh probe that is not yet destroyed gives ("CProbe", False, 7). The tuple takes its own
    // references, so the entry stays valid after the object is gone.
    PyObject *entry =
        Py_BuildValue("(OOn)", p->fName, p->base.fDestroyed ? Py_True : Py_False, p->fValue);
    // Covers both a failed build, where entry is null, and a failed append.
    if (!entry || PyList_Append(gHookLog, entry) < 0) {
        Py_XDECREF(entry);
        return nullptr;
    }
    // The list holds its own reference, so the one from Py_BuildValue is given back.
    Py_DECREF(entry);
    Py_RETURN_NONE;
}

int Probe_OnNew(PyObject *self, PyObject *, PyObject *) {
    CProbe *p = reinterpret_cast<CProbe *>(self);
    // Py_SETREF releases the old value without a null check, so fName must already hold an object
    // when this hook runs. A failed string creation stores null, which the return statement turns
    // into -1.
    Py_SETREF(p->fName, PyUnicode_FromString("CProbe"));
    p->fValue = 7;
    return p->fName ? 0 : -1;
}

// Lists only the fields added by CProbe. The kind given for each has to agree with its C type,
// since the field is accessed through its offset.
const PyRtField kProbeFields[] = {
    PYRT_FIELD(CProbe, fName, PYRT_F_STR, PYRT_F_PRIVATE),
    PYRT_FIELD(CProbe, fValue, PYRT_F_SSIZE, PYRT_F_PRIVATE),
    PYRT_FIELDS_END,
};

PyRtFunctionDef kProbeMethods[] = {
    PYRT_FUNC("describe", "", py_describe, "Slot 3 of the probe's method table."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl, "Records the call in hook_log."),
    PYRT_FUNC_END,
};

// Starts out zeroed and is filled by PyRt_ReadyClass in probe_exec; its address can be used before
// that.
PyTypeObject CProbe_Type_obj;
// The base is given as the address of the CDisposable_Type pointer, because the pointer itself is
// set only when tarvbase.disposable is bound. The table is likewise named here and completed in
// probe_exec, before the class is made ready.
PyRtClassDef kProbeClass = {
    .name = "CProbe",
    .size = sizeof(CProbe),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(CDisposable, vtab),
    .table = &gProbeTable,
    .table_desc = &CProbe_Table_desc,
    .fields = kProbeFields,
    .methods = kProbeMethods,
    .on_new = Probe_OnNew,
    .slots = PYRT_CLASS_SLOTS(kProbeClass),
};

// A native subclass whose instances carry a dictionary, with CDisposable's own table.
struct CDictProbe {
    CDisposable base;
    // Null until first needed; PyObject_GenericGetDict creates the dictionary on demand at the
    // offset given in the class definition.
    PyObject *dict;
};

// A dictionary offset alone gives a static type no visible __dict__ attribute, so the getter and
// setter are listed here.
PyGetSetDef kDictProbeGetSet[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject CDictProbe_Type_obj;
PyRtClassDef kDictProbeClass = {
    .name = "CDictProbe",
    .size = sizeof(CDictProbe),
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(CDisposable, vtab),
    .table_desc = &CDisposable_Table_desc,  // the table itself once bound
    .dict_offset = offsetof(CDictProbe, dict),
    .slots = PYRT_CLASS_SLOTS(kDictProbeClass),
};

// Accepts subclasses too and returns the same object without a new reference. On null a TypeError
// is set, so callers just return null.
CDisposable *AsDisposable(PyObject *o) {
    if (!PyObject_TypeCheck(o, td::CDisposable_Type)) {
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
    // The conversion sets its own exception, so a bad index type is told apart from a slot number
    // out of range.
    if (PyRt_IndexAsSsize(argv[1], &slot) < 0) return nullptr;
    switch (slot) {
    case 0:
        // Passing 0 asks the slot to look for a Python override first, as a native caller would
        // want.
        return d->vtab->destroy(d, 0);
    case 1:
        return d->vtab->destroyed(d, 0);
    case 2:
        return d->vtab->_get_impl_list(d, 0);
    case 3:
        // The table of a plain CDisposable ends after slot 2, so reading a fourth entry through it
        // would run past its end. Other objects leave the switch and get the IndexError.
        if (!PyObject_TypeCheck(argv[0], &CProbe_Type_obj)) break;
        return reinterpret_cast<const CProbe_Table *>(d->vtab)->describe(
            reinterpret_cast<CProbe *>(d), 0);
    }
    PyErr_SetString(PyExc_IndexError, "no such slot");
    return nullptr;
}

// The probe's table starts with CDisposable's three slots.
PyObject *py_base_slots_match(PyObject *, PyObject *const *) {
    const CDisposable_Table *base = td::CDisposable_vtab;
    const CDisposable_Table *own =
        static_cast<const CDisposable_Table *>(PyRt_GetMethodTable(&CProbe_Type_obj));
    // Compares the function pointers and not the table addresses, since CProbe has its own table
    // with a copy of the base slots.
    bool same = own && own->destroy == base->destroy && own->destroyed == base->destroyed &&
                own->_get_impl_list == base->_get_impl_list;
    return PyBool_FromLong(same);
}

PyObject *py_handler_table(PyObject *, PyObject *const *argv) {
    CDisposable *d = AsDisposable(argv[0]);
    if (!d) return nullptr;
    // An object without a handler table has null here, shown as None. The field is borrowed from
    // the object, so the result takes a new reference.
    return Py_NewRef(d->fSignalCatchers ? d->fSignalCatchers : Py_None);
}

PyObject *py_flags(PyObject *, PyObject *const *argv) {
    CDisposable *d = AsDisposable(argv[0]);
    if (!d) return nullptr;
    return Py_BuildValue("(ii)", d->fDestroyed, d->fAlwaysDestroyOnMainThread);
}

// The exported variables, read through the bound addresses.
PyObject *py_variables(PyObject *, PyObject *const *) {
    using namespace td;
    // The bound names are pointers to the other module's variables, so each call reads the current
    // values. In the format, "O" goes with objects and "i" with the int flags, in the order of the
    // pairs below.
    return Py_BuildValue(
        "{sOsOsOsOsisOsisOsi}", "_gSignalsForCls", *_gSignalsForCls, "_kEmptyFrozenset",
        *_kEmptyFrozenset, "_gClassSignalHandlers", *_gClassSignalHandlers, "_gEmissionStack",
        *_gEmissionStack, "_gLogAllEmissions", *_gLogAllEmissions, "_gQtMainloopMod",
        *_gQtMainloopMod, "_gTriedToImportQtMainloopMod", *_gTriedToImportQtMainloopMod,
        "_gQObjectClass", *_gQObjectClass, "_gTriedToImportQObject", *_gTriedToImportQObject);
}

// Binds every typed entry and runs _Emit with the object's own handler table.
PyObject *py_typed_emit(PyObject *, PyObject *const *argv) {
    // Only _Emit is called below; the others are listed so that an entry that cannot be bound
    // makes this function fail.
    static const PyRtImport kEntries[] = {PYRT_IMPORT(td, _GetQtMainloopMod),
                                          PYRT_IMPORT(td, _GetQObjectClass),
                                          PYRT_IMPORT(td, _Disconnect),
                                          PYRT_IMPORT(td, _RemoveFromDict),
                                          PYRT_IMPORT(td, _ClearHandler),
                                          PYRT_IMPORT(td, _ClearWhileAlive),
                                          PYRT_IMPORT(td, GetLogAllEmissions),
                                          PYRT_IMPORT(td, SetLogAllEmissions),
                                          PYRT_IMPORT(td, _Emit),
                                          PYRT_IMPORT(td, _EmitStopByName),
                                          PYRT_IMPORT(td, _GetHandlers),
                                          PYRT_IMPORT(td, _EmitToSingleHandler),
                                          PYRT_IMPORT_END};
    PyObject *mod = PyRt_ImportModule("tarvbase.disposable");
    if (!mod) return nullptr;
    int rc = PyRt_ImportEntries(mod, kEntries);
    // The module reference is needed only for the lookup and is dropped on both outcomes before rc
    // is checked.
    Py_DECREF(mod);
    if (rc < 0) return nullptr;
    if (!PyTuple_Check(argv[2])) {
        PyRt_RaiseExpected("tuple", argv[2]);
        return nullptr;
    }
    CDisposable *d = AsDisposable(argv[0]);
    if (!d) return nullptr;
    int r = td::_Emit(argv[0], d->fSignalCatchers, argv[1], argv[2]);
    // -2 is the value that signals an exception; other results, -1 included, go back to the caller
    // as numbers.
    if (r == -2) return nullptr;
    return PyLong_FromLong(r);
}

// Binds CDisposable as a module built for an instance `delta` bytes larger.
PyObject *py_bind_with_size(PyObject *, PyObject *const *argv) {
    Py_ssize_t delta;
    if (PyRt_IndexAsSsize(argv[0], &delta) < 0) return nullptr;
    PyObject *mod = PyRt_ImportModule("tarvbase.disposable");
    if (!mod) return nullptr;
    PyTypeObject *t =
        PyRt_ImportClass(mod, "CDisposable", sizeof(CDisposable) + delta, nullptr, nullptr);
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
    static const PyRtModuleImport kBindings[] = {td::kBinding, PYRT_BINDING_END};
    // Binding comes first, because the base type and CDisposable_vtab used below have no usable
    // value until it has succeeded.
    if (PyRt_BindModules(kBindings) < 0) return -1;
    // Copies the three inherited slots into the probe's table and leaves describe as it is.
    // CDictProbe adds no slots, so it uses the original table directly.
    gProbeTable.base = *td::CDisposable_vtab;
    kDictProbeClass.table = td::CDisposable_vtab;
    // Created before the classes exist, so the hook never finds a null log.
    gHookLog = PyList_New(0);
    if (!gHookLog || PyModule_AddObjectRef(m, "hook_log", gHookLog) < 0) return -1;
    // Set before the type is made ready, since that step turns the entries into attributes of the
    // type.
    CDictProbe_Type_obj.tp_getset = kDictProbeGetSet;
    if (PyRt_ReadyClass(m, &CProbe_Type_obj, &kProbeClass) < 0 ||
        PyRt_ReadyClass(m, &CDictProbe_Type_obj, &kDictProbeClass) < 0)
        return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

// Makes probe_exec the module's set-up step; its -1 makes the import fail with the pending
// exception.
PYRT_MODULE(disposable_probe, "disposable_probe", "Test client of tarvbase.disposable.", probe_exec)
