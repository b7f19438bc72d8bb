// CValueFinderImpl: the finder of the constant values of names, made for a
// core by the factory ValueFinder. Its operations belong to literal
// evaluation.
#include "duvadera/literaleval/internal.h"

namespace duvadera::literaleval {

namespace fs = familysupport;

int CValueFinderImpl_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "engine");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || fs::InitDisposable(o) < 0 ||
        !PyRt_ArgTypeTest(a[0], inferencecore::CInferenceCore_Type, true, "engine", false))
        return -1;
    auto *self = reinterpret_cast<CValueFinderImpl *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(a[0]));
    self->kMaxValueCount = 5;
    if (fs::SetField(&self->_kNoValue,
                     PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))) < 0)
        return -1;
    // The converter class is looked up by name, through this module's
    // `treeinspect`, when it is needed.
    if (!gModule) {
        PyErr_SetString(PyExc_ImportError, "duvadera.literaleval is not initialised");
        return -1;
    }
    PyRtRef treeinspect(PyObject_GetAttr(gModule, PYRT_NAME("treeinspect")));
    if (!treeinspect) return -1;
    PyRtRef converter(PyObject_GetAttr(treeinspect.get(), PYRT_NAME("CNodeToTextConverterImpl")));
    if (!converter) return -1;
    PyRtRef kwnames(Py_BuildValue("(sss)", "include_arg_text", "include_bracket_text",
                                  "include_string_contents"));
    if (!kwnames) return -1;
    PyObject *flags[] = {Py_False, Py_False, Py_False};
    return fs::SetField(&self->base._fToText,
                        PyObject_Vectorcall(converter.get(), flags, 0, kwnames.get()));
}

PyObject *NewValueFinder(PyObject *engine) {
    return PyObject_CallOneArg(reinterpret_cast<PyObject *>(&CValueFinderImpl_Type_obj), engine);
}

}  // namespace duvadera::literaleval
