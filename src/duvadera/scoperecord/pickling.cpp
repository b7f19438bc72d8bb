// Pickling of the classes whose pickled field order and checksums are fixed
// by earlier releases rather than derived from their field names: the state
// is the listed fields in the listed order, and every restored value is
// checked against its field's type, since pickles are untrusted.
#include "duvadera/scoperecord/internal.h"

#include <cstring>

namespace duvadera::scoperecord::impl {

// The most fields a fixed layout has (the record cache's 19, with room).
constexpr Py_ssize_t kMaxFixedFields = 32;

PyObject *FixedPickleReduce(FixedPickle *fp, PyObject *self) {
    PyObject *fn = ModuleGlobal(PyRt_InternString(fp->reconstructor));
    if (!fn) return nullptr;
    PyObject *fields = PyTuple_New(fp->nfields);
    if (!fields) return nullptr;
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
        case PYRT_F_SSIZE:
            v = PyLong_FromSsize_t(*reinterpret_cast<Py_ssize_t *>(base + f.offset));
            break;
        case PYRT_F_DOUBLE:
            v = PyFloat_FromDouble(*reinterpret_cast<double *>(base + f.offset));
            break;
        default: {
            PyObject *o = *reinterpret_cast<PyObject **>(base + f.offset);
            v = Py_NewRef(o ? o : Py_None);
        }
        }
        if (!v) {
            Py_DECREF(fields);
            return nullptr;
        }
        PyTuple_SET_ITEM(fields, i, v);
    }
    PyObject *state = PyRt_StateWithDict(self, fields);
    return fp->use_setstate ? PyRt_ReduceLate(self, fn, &fp->layout, state)
                            : PyRt_Reduce(self, fn, &fp->layout, state);
}

// Checks one restored value against its field: 0 when it passes.
static int CheckValue(const FixedPickleField &f, PyObject *v) {
    if (v == Py_None) return 0;
    switch (f.kind) {
    case PYRT_F_DICT:
        return PyDict_Check(v) ? 0 : PyRt_RaiseExpected("dict", v);
    case PYRT_F_SET:
        return PySet_Check(v) ? 0 : PyRt_RaiseExpected("set", v);
    case PYRT_F_FROZENSET:  // a set or the shared empty frozenset
        return PyAnySet_Check(v) ? 0 : PyRt_RaiseExpected("set", v);
    case PYRT_F_LIST:
        return PyList_Check(v) ? 0 : PyRt_RaiseExpected("list", v);
    case PYRT_F_STR:
        return PyUnicode_Check(v) ? 0 : PyRt_RaiseExpected("str", v);
    case PYRT_F_INSTANCE:
        return PyObject_TypeCheck(v, *f.type) ? 0 : PyRt_RaiseCannotConvert(v, *f.type);
    default:
        return 0;
    }
}

// A scalar field's restored value.
union Scalar {
    int64_t i;
    Py_ssize_t n;
    double d;
};

int FixedPickleSetState(FixedPickle *fp, PyObject *self, PyObject *state) {
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    Py_ssize_t size = PyTuple_GET_SIZE(state);
    PyObject **dictptr = _PyObject_GetDictPtr(self);
    // The instance dictionary of a Python subclass follows the fields.
    bool with_dict = size == fp->nfields + 1 && dictptr;
    if (size != fp->nfields && !with_dict) {
        PyErr_Format(PyExc_ValueError, "pickled state has %zd fields, expected %zd", size,
                     fp->nfields);
        return -1;
    }
    if (with_dict && !PyDict_Check(PyTuple_GET_ITEM(state, fp->nfields)))
        return PyRt_RaiseExpected("dict", PyTuple_GET_ITEM(state, fp->nfields));
    // Every value is checked before any is stored; the values are held while
    // the checks run, as a truth test or an index may run Python code.
    PyRtRef hold(Py_NewRef(state));
    Scalar scalars[kMaxFixedFields];
    for (Py_ssize_t i = 0; i < fp->nfields; ++i) {
        const FixedPickleField &f = fp->fields[i];
        PyObject *v = PyTuple_GET_ITEM(state, i);
        int rc = 0;
        if (f.kind == PYRT_F_BOOL) {
            int t;
            rc = PyRt_AsTruth(v, &t);
            scalars[i].i = t;
        } else if (f.kind == PYRT_F_INT64) {
            rc = PyRt_IndexAsInt64(v, &scalars[i].i);
        } else if (f.kind == PYRT_F_SSIZE) {
            rc = PyRt_IndexAsSsize(v, &scalars[i].n);
        } else if (f.kind == PYRT_F_DOUBLE) {
            scalars[i].d = PyFloat_AsDouble(v);
            rc = scalars[i].d == -1.0 && PyErr_Occurred() ? -1 : 0;
        } else {
            rc = CheckValue(f, v);
        }
        if (rc < 0) return -1;
    }
    char *base = reinterpret_cast<char *>(self);
    for (Py_ssize_t i = 0; i < fp->nfields; ++i) {
        const FixedPickleField &f = fp->fields[i];
        char *at = base + f.offset;
        if (f.kind == PYRT_F_BOOL)
            *reinterpret_cast<int *>(at) = static_cast<int>(scalars[i].i);
        else if (f.kind == PYRT_F_INT64)
            *reinterpret_cast<int64_t *>(at) = scalars[i].i;
        else if (f.kind == PYRT_F_SSIZE)
            *reinterpret_cast<Py_ssize_t *>(at) = scalars[i].n;
        else if (f.kind == PYRT_F_DOUBLE)
            *reinterpret_cast<double *>(at) = scalars[i].d;
        else
            StoreRef(reinterpret_cast<PyObject **>(at), PyTuple_GET_ITEM(state, i));
    }
    if (!with_dict) return 0;
    PyRtRef dict(PyObject_GenericGetDict(self, nullptr));
    return dict ? PyDict_Update(dict.get(), PyTuple_GET_ITEM(state, fp->nfields)) : -1;
}

int FixedPickleInit(FixedPickle *fp, const FixedPickleField *fields, Py_ssize_t nfields,
                    const char **names, const char *reconstructor, PyTypeObject *type,
                    int (*set_state)(PyObject *, PyObject *), bool use_setstate) {
    if (nfields > kMaxFixedFields) {
        PyErr_Format(PyExc_SystemError, "%s: too many pickled fields", reconstructor);
        return -1;
    }
    for (Py_ssize_t i = 0; i < nfields; ++i) {
        if (i && strcmp(fields[i - 1].name, fields[i].name) >= 0) {
            PyErr_Format(PyExc_SystemError, "%s: pickled field %s out of order", reconstructor,
                         fields[i].name);
            return -1;
        }
        names[i] = fields[i].name;
    }
    fp->fields = fields;
    fp->nfields = nfields;
    fp->reconstructor = reconstructor;
    fp->use_setstate = use_setstate;
    fp->layout = PyRtPickleLayout{names, nfields, set_state, {0, 0, 0}, false, type, nullptr};
    return PyRt_PickleLayoutInit(&fp->layout);
}

}  // namespace duvadera::scoperecord::impl
