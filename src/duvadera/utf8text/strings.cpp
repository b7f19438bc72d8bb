// Interning through sys.intern, and the test that a sequence holds only text.
#include "duvadera/utf8text/internal.h"

namespace duvadera::utf8text {
namespace {

PyObject *gSysIntern = nullptr;  // sys.intern, kept for the process

inline bool IsTextItem(PyObject *o) {
    return PyUnicode_Check(o) || PyBytes_Check(o);
}

}  // namespace

int BindSysIntern() {
    if (gSysIntern) return 0;
    PyObject *sys = PyRt_ImportModule("sys");
    if (!sys) return -1;
    gSysIntern = PyObject_GetAttrString(sys, "intern");
    Py_DECREF(sys);
    return gSysIntern ? 0 : -1;
}

PyObject *InternImpl(PyObject *s) {
    PyObject *r = PyObject_CallOneArg(gSysIntern, s);
    if (r && !PyUnicode_Check(r)) {
        PyRt_RaiseExpected("unicode", r);
        Py_CLEAR(r);
    }
    return r;
}

// Lists and tuples are read in place; anything else is iterated, which may
// run Python code (__iter__, __getitem__, __len__ of the sequence).
int IsSequenceOfStringsImpl(PyObject *o) {
    if (PyList_CheckExact(o)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
            if (!IsTextItem(PyList_GET_ITEM(o, i))) return 0;
        return 1;
    }
    if (PyTuple_CheckExact(o)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i)
            if (!IsTextItem(PyTuple_GET_ITEM(o, i))) return 0;
        return 1;
    }
    PyObject *it = PyObject_GetIter(o);
    if (!it) return -1;
    int result = 1;
    PyObject *item;
    while ((item = PyIter_Next(it))) {
        bool text = IsTextItem(item);
        Py_DECREF(item);
        if (!text) {
            result = 0;
            break;
        }
    }
    Py_DECREF(it);
    if (result == 1 && PyErr_Occurred()) return -1;
    return result;
}

// ---------------------------------------------------------------------------
// Python-visible forms

PyObject *py_Intern(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyUnicode_Type, true, "s", false)) return nullptr;
    return InternImpl(argv[0]);
}

PyObject *py_IsSequenceOfStrings(PyObject *, PyObject *const *argv) {
    int r = IsSequenceOfStringsImpl(argv[0]);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

}  // namespace duvadera::utf8text
