// Pickling of the classes whose pickled field order and checksums are fixed
// by earlier releases rather than derived from their field names: the state
// is the listed fields in the listed order, and every restored value is
// checked against its field's type, since pickles are untrusted.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

PyObject *FixedPickleReduce(FixedPickle *fp, PyObject *self) {
    PyObject *fn = ModuleGlobal(PyRt_InternString(fp->reconstructor));
    if (!fn) return nullptr;
    PyObject *state = PyTuple_New(fp->nfields);
    if (!state) return nullptr;
    char *base = reinterpret_cast<char *>(self);
    for (Py_ssize_t i = 0; i < fp->nfields; ++i) {
        const FixedPickleField &f = fp->fields[i];
        PyObject *v;
        switch (f.kind) {
        case PYRT_F_BOOL:
            v = PyBool_FromLong(*reinterpret_cast<int *>(base + f.offset));
            break;
        case PYRT_F_INT64:
            v = PyLong_FromLongLong(*reinterpret_cast<int64_t *>(base + f.offset));
            break;
        default: {
            PyObject *o = *reinterpret_cast<PyObject **>(base + f.offset);
            v = Py_NewRef(o ? o : Py_None);
        }
        }
        if (!v) {
            Py_DECREF(state);
            return nullptr;
        }
        PyTuple_SET_ITEM(state, i, v);
    }
    return PyRt_Reduce(self, fn, &fp->layout, state);
}

// Checks one restored value against its field: null when it passes.
static int CheckValue(const FixedPickleField &f, PyObject *v) {
    if (v == Py_None) return 0;
    switch (f.kind) {
    case PYRT_F_DICT:
        return PyDict_Check(v) ? 0 : PyRt_RaiseExpected("dict", v);
    case PYRT_F_SET:
        return PySet_Check(v) ? 0 : PyRt_RaiseExpected("set", v);
    case PYRT_F_INSTANCE:
        return PyObject_TypeCheck(v, *f.type) ? 0 : PyRt_RaiseCannotConvert(v, *f.type);
    default:
        return 0;
    }
}

int FixedPickleSetState(FixedPickle *fp, PyObject *self, PyObject *state) {
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    if (PyTuple_GET_SIZE(state) != fp->nfields) {
        PyErr_Format(PyExc_ValueError, "pickled state has %zd fields, expected %zd",
                     PyTuple_GET_SIZE(state), fp->nfields);
        return -1;
    }
    // Every value is checked before any is stored.
    int64_t ints[32];
    for (Py_ssize_t i = 0; i < fp->nfields; ++i) {
        const FixedPickleField &f = fp->fields[i];
        PyObject *v = PyTuple_GET_ITEM(state, i);
        if (f.kind == PYRT_F_BOOL) {
            int t;
            if (PyRt_AsTruth(v, &t) < 0) return -1;
            ints[i] = t;
        } else if (f.kind == PYRT_F_INT64) {
            if (PyRt_IndexAsInt64(v, &ints[i]) < 0) return -1;
        } else if (CheckValue(f, v) < 0) {
            return -1;
        }
    }
    char *base = reinterpret_cast<char *>(self);
    for (Py_ssize_t i = 0; i < fp->nfields; ++i) {
        const FixedPickleField &f = fp->fields[i];
        if (f.kind == PYRT_F_BOOL)
            *reinterpret_cast<int *>(base + f.offset) = static_cast<int>(ints[i]);
        else if (f.kind == PYRT_F_INT64)
            *reinterpret_cast<int64_t *>(base + f.offset) = ints[i];
        else
            StoreRef(reinterpret_cast<PyObject **>(base + f.offset), PyTuple_GET_ITEM(state, i));
    }
    return 0;
}

}  // namespace duvadera::scoperecord::impl
