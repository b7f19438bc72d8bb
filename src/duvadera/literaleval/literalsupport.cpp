// CLiteralSupport: the typing of literal expressions for the inference core.
// It keeps the core and the core's location cache; its operations belong to
// literal evaluation.
#include "duvadera/literaleval/internal.h"

namespace duvadera::literaleval {

namespace fs = familysupport;

int CLiteralSupport_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "engine");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 ||
        !PyRt_ArgTypeTest(a[0], inferencecore::CInferenceCore_Type, true, "engine", false) ||
        fs::InitDisposable(o) < 0)
        return -1;
    auto *self = reinterpret_cast<CLiteralSupport *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(a[0]));
    // The core sets its location cache before it makes this support.
    return fs::SetField(&self->_fLocCache,
                        fs::CheckInstanceOrNone(PyObject_GetAttr(a[0], PYRT_NAME("_fLocCache")),
                                                symboldata::CLocationCache_Type));
}

}  // namespace duvadera::literaleval
