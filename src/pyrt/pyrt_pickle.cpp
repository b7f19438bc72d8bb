// Pickling helpers: field-list checksums and the reconstructor body.
#include "pyrt/pyrt.h"

#include <cstdio>
#include <string>

// The first seven hex digits of hashlib.<algo>(text).hexdigest() as a number.
static int DigestPrefix(PyObject *hashlib, const char *algo, PyObject *data, unsigned long *out) {
    PyObject *h = PyObject_CallMethod(hashlib, algo, "O", data);
    if (!h) return -1;
    PyObject *hex = PyObject_CallMethod(h, "hexdigest", nullptr);
    Py_DECREF(h);
    if (!hex) return -1;
    // Seven hex digits give at most 0xfffffff, which is 28 bits. The value therefore fits an
    // unsigned long even where that type has 32 bits, and it cannot be confused with the -1 that
    // PyLong_AsUnsignedLong returns on failure.
    PyObject *prefix = PyUnicode_Substring(hex, 0, 7);
    Py_DECREF(hex);
    if (!prefix) return -1;
    PyObject *num = PyLong_FromUnicodeObject(prefix, 16);
    Py_DECREF(prefix);
    if (!num) return -1;
    *out = PyLong_AsUnsignedLong(num);
    Py_DECREF(num);
    return PyErr_Occurred() ? -1 : 0;
}

// Fills the checksums on first use and returns at once after that. `ready` is set when all three
// digests have succeeded, so a failed attempt leaves it false and the next call computes
// everything again.
int PyRt_PickleLayoutInit(PyRtPickleLayout *layout) {
    if (layout->ready) return 0;
    std::string joined;
    for (Py_ssize_t i = 0; i < layout->nfields; ++i) {
        // Fields "a" and "b" are hashed as the text "a b". Order counts, so renaming, adding or
        // reordering a field changes the checksums, and PyRt_Reconstruct then refuses pickles made
        // with the earlier list.
        if (i) joined += ' ';
        joined += layout->fields[i];
    }
    PyObject *hashlib = PyImport_ImportModule("hashlib");
    if (!hashlib) return -1;
    PyObject *data =
        PyBytes_FromStringAndSize(joined.data(), static_cast<Py_ssize_t>(joined.size()));
    int rc = -1;
    if (data && DigestPrefix(hashlib, "sha256", data, &layout->checksums[0]) == 0 &&
        DigestPrefix(hashlib, "sha1", data, &layout->checksums[1]) == 0 &&
        DigestPrefix(hashlib, "md5", data, &layout->checksums[2]) == 0) {
        layout->ready = true;
        rc = 0;
    }
    Py_XDECREF(data);
    Py_DECREF(hashlib);
    return rc;
}

static void RaiseIncompatible(PyRtPickleLayout *layout, unsigned long got) {
    PyObject *pickle = PyImport_ImportModule("pickle");
    if (!pickle) return;
    PyObject *exc = PyObject_GetAttrString(pickle, "PickleError");
    Py_DECREF(pickle);
    if (!exc) return;
    std::string names;
    for (Py_ssize_t i = 0; i < layout->nfields; ++i) {
        if (i) names += ", ";
        names += layout->fields[i];
    }
    char head[128];
    // The fixed text takes 46 characters and the four numbers at most 16 hex digits each, 110 in
    // all, so the head fits its buffer. The field names have no such bound and are passed to
    // PyErr_Format separately.
    snprintf(head, sizeof head, "Incompatible checksums (0x%lx vs (0x%lx, 0x%lx, 0x%lx) = (", got,
             layout->checksums[0], layout->checksums[1], layout->checksums[2]);
    PyErr_Format(exc, "%s%s))", head, names.c_str());
    Py_DECREF(exc);
}

PyObject *PyRt_Reconstruct(PyRtPickleLayout *layout, PyObject *cls, PyObject *checksum,
                           PyObject *state) {
    PYRT_CPP_GUARD_BEGIN
    if (PyRt_PickleLayoutInit(layout) < 0) return nullptr;
    if (!PyType_Check(cls)) {
        PyRt_RaiseExpected("type", cls);
        return nullptr;
    }
    // The mask variant wraps an out-of-range integer instead of raising OverflowError. A checksum
    // of -1 becomes all ones, which is also the error value, hence the PyErr_Occurred test.
    unsigned long sum = PyLong_AsUnsignedLongMask(checksum);
    if (sum == static_cast<unsigned long>(-1) && PyErr_Occurred()) return nullptr;
    if (sum != layout->checksums[0] && sum != layout->checksums[1] && sum != layout->checksums[2]) {
        RaiseIncompatible(layout, sum);
        return nullptr;
    }
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(cls);
    if (layout->type && !PyType_IsSubtype(type, layout->type)) {
        if (layout->expected_name)
            PyErr_Format(PyExc_TypeError, "Expected %.200s, got %.200s", layout->expected_name,
                         type->tp_name);
        else
            PyErr_Format(PyExc_TypeError, "%.200s is not a subtype of %.200s", type->tp_name,
                         layout->type->tp_name);
        return nullptr;
    }
    if (!type->tp_new) {
        PyErr_Format(PyExc_TypeError, "cannot create '%.200s' instances", type->tp_name);
        return nullptr;
    }
    PyObject *args = PyTuple_New(0);
    if (!args) return nullptr;
    // Calling tp_new directly means __init__ does not run. The object starts with what tp_new
    // gives it, and the state supplies the rest.
    PyObject *obj = type->tp_new(type, args, nullptr);
    Py_DECREF(args);
    // None is what the late form of PyRt_ReduceWithChecksum stores here. The bare instance is
    // returned, and the unpickler applies the state afterwards.
    if (!obj || state == Py_None) return obj;
    int rc;
    if (layout->set_state) {
        rc = layout->set_state(obj, state);
    } else {
        PyObject *r = PyObject_CallMethod(obj, "__setstate__", "O", state);
        rc = r ? 0 : -1;
        Py_XDECREF(r);
    }
    // Drops the half-restored object and nulls `obj`, so the return below reports the failure.
    if (rc < 0) Py_CLEAR(obj);
    return obj;
    PYRT_CPP_GUARD_END(nullptr)
}

// Takes over the caller's reference to `state` through the "N" format. A null `state` means that
// building it already failed, so a caller can pass the result of another call unchecked. The early
// form puts the state among the reconstructor's arguments; the late form puts None there and the
// state in third place.
PyObject *PyRt_ReduceWithChecksum(PyObject *self, PyObject *reconstructor, unsigned long checksum,
                                  PyObject *state, bool late) {
    if (!state) return nullptr;
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(self));
    return late ? Py_BuildValue("(O(OkO)N)", reconstructor, type, checksum, Py_None, state)
                : Py_BuildValue("(O(OkN))", reconstructor, type, checksum, state);
}

static PyObject *ReduceForm(PyObject *self, PyObject *reconstructor, PyRtPickleLayout *layout,
                            PyObject *state, bool late) {
    if (!state) return nullptr;
    // The reference to `state` belongs to this function from the start, so it has to be released
    // when the checksums cannot be computed.
    if (PyRt_PickleLayoutInit(layout) < 0) {
        Py_DECREF(state);
        return nullptr;
    }
    return PyRt_ReduceWithChecksum(self, reconstructor, layout->checksums[0], state, late);
}

PyObject *PyRt_Reduce(PyObject *self, PyObject *reconstructor, PyRtPickleLayout *layout,
                      PyObject *state) {
    return ReduceForm(self, reconstructor, layout, state, false);
}

PyObject *PyRt_ReduceLate(PyObject *self, PyObject *reconstructor, PyRtPickleLayout *layout,
                          PyObject *state) {
    return ReduceForm(self, reconstructor, layout, state, true);
}

// Consumes `fields` and returns either that same tuple or a longer one. With fields (1, 2) and a
// non-empty instance dictionary d, the result is (1, 2, d); with no dictionary or an empty one it
// stays (1, 2).
PyObject *PyRt_StateWithDict(PyObject *self, PyObject *fields) {
    if (!fields) return nullptr;
    PyObject **dictptr = _PyObject_GetDictPtr(self);
    if (!dictptr || !*dictptr || PyDict_GET_SIZE(*dictptr) == 0) return fields;
    Py_ssize_t n = PyTuple_GET_SIZE(fields);
    PyObject *state = PyTuple_New(n + 1);
    if (state) {
        for (Py_ssize_t i = 0; i < n; ++i)
            PyTuple_SET_ITEM(state, i, Py_NewRef(PyTuple_GET_ITEM(fields, i)));
        PyTuple_SET_ITEM(state, n, Py_NewRef(*dictptr));
    }
    Py_DECREF(fields);
    return state;
}
