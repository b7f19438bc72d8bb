// CSpecialCasedTypesSupport, the dispatcher over the four special-case
// supports, and the supports' common base: construction and clean-up. The
// questions they answer belong to the special-cased types.
#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

namespace fs = familysupport;

namespace {

// The two arguments every one of these classes takes, checked.
int EngineAndTypingSupport(PyObject *args, PyObject *kwds, PyObject **engine, PyObject **typing) {
    PYRT_ARGSPEC(spec, "__init__", 2, "engine", "typing_support");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 ||
        !PyRt_ArgTypeTest(a[0], inferencecore::CInferenceCore_Type, true, "engine", false) ||
        !PyRt_ArgTypeTest(a[1], inferencecore::CTypingGenericSupport_Type, true, "typing_support",
                          false))
        return -1;
    *engine = a[0];
    *typing = a[1];
    return 0;
}

int SupportInit(PyObject *o, PyObject *args, PyObject *kwds) {
    PyObject *engine, *typing;
    if (EngineAndTypingSupport(args, kwds, &engine, &typing) < 0 || fs::InitDisposable(o) < 0)
        return -1;
    auto *self = reinterpret_cast<_CSingleSpecialCasedSupport *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(engine));
    Py_XSETREF(self->_fTypingSupport, Py_NewRef(typing));
    return fs::SetField(&self->_fLocCache,
                        fs::CheckInstanceOrNone(PyObject_GetAttr(engine, PYRT_NAME("_fLocCache")),
                                                symboldata::CLocationCache_Type));
}

int DispatcherInit(PyObject *o, PyObject *args, PyObject *kwds) {
    PyObject *engine, *typing;
    if (EngineAndTypingSupport(args, kwds, &engine, &typing) < 0 || fs::InitDisposable(o) < 0)
        return -1;
    auto *self = reinterpret_cast<CSpecialCasedTypesSupport *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(engine));
    Py_XSETREF(self->_fTypingSupport, Py_NewRef(typing));
    PyTypeObject *const kinds[] = {&_CEnumSupport_Type_obj, &_CNamedTupleSupport_Type_obj,
                                   &_CSpecializedTupleSupport_Type_obj, &_CTypeVarSupport_Type_obj};
    PyRtRef list(PyList_New(0));
    if (!list) return -1;
    for (PyTypeObject *kind : kinds) {
        PyObject *argv[] = {engine, typing};
        PyRtRef support(PyObject_Vectorcall(reinterpret_cast<PyObject *>(kind), argv, 2, nullptr));
        if (!support || PyList_Append(list.get(), support.get()) < 0) return -1;
    }
    return fs::SetField(&self->_fSingleSpecialCasedList, list.release());
}

PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    return CSpecialCasedTypesSupport__destroy_impl(
        reinterpret_cast<CSpecialCasedTypesSupport *>(self));
}

}  // namespace

// Destroys the four supports in list order.
PyObject *CSpecialCasedTypesSupport__destroy_impl(CSpecialCasedTypesSupport *self) {
    PyRtRef list(Py_NewRef(self->_fSingleSpecialCasedList));
    PyRtRef it(PyObject_GetIter(list.get()));
    if (!it) return nullptr;
    while (PyObject *support = PyIter_Next(it.get())) {
        int rc = fs::DestroyObject(support);
        Py_DECREF(support);
        if (rc < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyRtFunctionDef kCSpecialCasedTypesSupportMethods[] = {
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl, "Destroys the four supports."), PYRT_FUNC_END};

void InstallConstructors() {
    CSpecialCasedTypesSupport_Type_obj.tp_init = DispatcherInit;
    _CSingleSpecialCasedSupport_Type_obj.tp_init = SupportInit;
}

}  // namespace duvadera::specialforms
