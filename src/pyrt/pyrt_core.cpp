// Module initialisation, entry tables, class binding, errors, conversions,
// free lists and the recursion guard of the binding runtime.
#include "pyrt/pyrt.h"

#include <cstring>
#include <exception>
#include <new>

// ---------------------------------------------------------------------------
// Modules

int PyRt_ModuleExecOnce(PyObject *m, bool *done, int (*exec)(PyObject *m)) {
    if (*done) {
        PyErr_Format(PyExc_ImportError,
                     "module '%s' was already initialised in this process and cannot be "
                     "initialised again",
                     PyModule_GetName(m));
        return -1;
    }
    *done = true;
    try {
        int rc = exec(m);
        if (rc < 0 && !PyErr_Occurred())
            PyErr_Format(PyExc_SystemError, "initialisation of '%s' failed without an error",
                         PyModule_GetName(m));
        return rc < 0 ? -1 : 0;
    } catch (...) {
        PyRt_SetErrorFromCppException();
        return -1;
    }
}

PyObject *PyRt_ImportModule(const char *name) { return PyImport_ImportModule(name); }

PyObject *PyRt_InternString(const char *text) {
    // The reference is kept for the life of the process on purpose.
    return PyUnicode_InternFromString(text);
}

static const char *ModuleName(PyObject *module) {
    const char *name = PyModule_Check(module) ? PyModule_GetName(module) : nullptr;
    if (!name) {
        PyErr_Clear();
        name = Py_TYPE(module)->tp_name;
    }
    return name;
}

// ---------------------------------------------------------------------------
// Entry tables

// New reference to the module's entry table; with `create` false a module
// without one gives an empty dict.
static PyObject *GetEntryTable(PyObject *module, bool create) {
    PyObject *table = PyObject_GetAttrString(module, PYRT_ENTRY_TABLE_NAME);
    if (table) {
        if (PyDict_Check(table)) return table;
        Py_DECREF(table);
        PyErr_Format(PyExc_ImportError, "module '%s' has a malformed entry table",
                     ModuleName(module));
        return nullptr;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    table = PyDict_New();
    if (!table || !create) return table;
    if (PyObject_SetAttrString(module, PYRT_ENTRY_TABLE_NAME, table) < 0) {
        Py_DECREF(table);
        return nullptr;
    }
    return table;
}

int PyRt_ExportEntries(PyObject *module, const PyRtExport *entries) {
    PyObject *table = GetEntryTable(module, true);
    if (!table) return -1;
    for (const PyRtExport *e = entries; e->name; ++e) {
        PyObject *cap = PyCapsule_New(e->address, e->signature, nullptr);
        if (!cap || PyDict_SetItemString(table, e->name, cap) < 0) {
            Py_XDECREF(cap);
            Py_DECREF(table);
            return -1;
        }
        Py_DECREF(cap);
    }
    Py_DECREF(table);
    return 0;
}

int PyRt_ImportEntries(PyObject *module, const PyRtImport *entries) {
    Py_ssize_t n = 0;
    while (entries[n].name) ++n;
    void **found = static_cast<void **>(PyMem_Malloc((n ? n : 1) * sizeof(void *)));
    if (!found) {
        PyErr_NoMemory();
        return -1;
    }
    PyObject *table = GetEntryTable(module, false);
    int rc = -1;
    if (!table) goto done;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const PyRtImport *e = &entries[i];
        PyObject *cap = PyDict_GetItemString(table, e->name);  // borrowed
        if (!cap) {
            PyErr_Format(PyExc_ImportError, "module '%.200s' has no typed entry '%.200s'",
                         ModuleName(module), e->name);
            goto done;
        }
        const char *sig = PyCapsule_CheckExact(cap) ? PyCapsule_GetName(cap) : nullptr;
        if (!sig || strcmp(sig, e->signature) != 0) {
            PyErr_Clear();
            PyErr_Format(PyExc_ImportError,
                         "typed entry '%.200s' of module '%.200s' has signature '%.500s', "
                         "expected '%.500s'",
                         e->name, ModuleName(module), sig ? sig : "?", e->signature);
            goto done;
        }
        found[i] = PyCapsule_GetPointer(cap, sig);
        if (!found[i]) goto done;
    }
    for (Py_ssize_t i = 0; i < n; ++i) *entries[i].slot = found[i];
    rc = 0;
done:
    Py_XDECREF(table);
    PyMem_Free(found);
    return rc;
}

// ---------------------------------------------------------------------------
// Classes and method tables

int PyRt_SetMethodTable(PyTypeObject *type, const void *method_table) {
    PyObject *cap = PyCapsule_New(const_cast<void *>(method_table), nullptr, nullptr);
    if (!cap) return -1;
    int rc = PyDict_SetItemString(type->tp_dict, PYRT_METHOD_TABLE_NAME, cap);
    Py_DECREF(cap);
    if (rc == 0) PyType_Modified(type);
    return rc;
}

const void *PyRt_GetMethodTable(PyTypeObject *type) {
    if (!type->tp_dict) return nullptr;
    PyObject *cap = PyDict_GetItemString(type->tp_dict, PYRT_METHOD_TABLE_NAME);
    if (!cap || !PyCapsule_CheckExact(cap)) return nullptr;
    void *table = PyCapsule_GetPointer(cap, PyCapsule_GetName(cap));
    if (!table) PyErr_Clear();
    return table;
}

int PyRt_ReadyClass(PyObject *module, PyTypeObject *type, const void *method_table,
                    PyRtFunctionDef *methods) {
    if (PyType_Ready(type) < 0) return -1;
    if (methods && PyRt_AddMethods(type, methods) < 0) return -1;
    if (method_table && PyRt_SetMethodTable(type, method_table) < 0) return -1;
    const char *shortname = strrchr(type->tp_name, '.');
    shortname = shortname ? shortname + 1 : type->tp_name;
    return PyModule_AddObjectRef(module, shortname, reinterpret_cast<PyObject *>(type));
}

PyTypeObject *PyRt_ImportClass(PyObject *module, const char *name, Py_ssize_t size,
                               const void **method_table) {
    const char *modname = ModuleName(module);
    PyObject *obj = PyObject_GetAttrString(module, name);
    if (!obj) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "module '%.200s' has no class '%.200s'", modname,
                     name);
        return nullptr;
    }
    // The module keeps the class alive for the life of the process.
    Py_DECREF(obj);
    if (!PyType_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a class", modname, name);
        return nullptr;
    }
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(obj);
    if (type->tp_basicsize < size) {
        PyErr_Format(PyExc_ImportError,
                     "%.200s.%.200s has instance size %zd, smaller than the %zd this module "
                     "was built for",
                     modname, name, type->tp_basicsize, size);
        return nullptr;
    }
    if (type->tp_basicsize > size &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 0,
                         "%.200s.%.200s has instance size %zd, larger than the %zd this "
                         "module was built for",
                         modname, name, type->tp_basicsize, size) < 0)
        return nullptr;
    const void *table = PyRt_GetMethodTable(type);
    if (!table) {
        PyErr_SetString(PyExc_RuntimeError, "invalid vtable found for imported type");
        return nullptr;
    }
    if (method_table) *method_table = table;
    return type;
}

// ---------------------------------------------------------------------------
// Errors

void PyRt_SetErrorFromCppException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_Format(PyExc_RuntimeError, "internal error: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "internal error: unknown C++ exception");
    }
}

int PyRt_RaiseExpected(const char *kind, PyObject *got) {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", kind, Py_TYPE(got)->tp_name);
    return -1;
}

int PyRt_ArgTypeTest(PyObject *o, PyTypeObject *type, bool none_allowed, const char *argname,
                     bool exact) {
    if (Py_IS_TYPE(o, type)) return 1;
    if (none_allowed && o == Py_None) return 1;
    if (!exact && PyObject_TypeCheck(o, type)) return 1;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 argname, type->tp_name, Py_TYPE(o)->tp_name);
    return 0;
}

int PyRt_RaiseCannotConvert(PyObject *o, PyTypeObject *to) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name,
                 to->tp_name);
    return -1;
}

int PyRt_RaiseNoLen(PyObject *o) {
    PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(o)->tp_name);
    return -1;
}

bool PyRt_AssertionsEnabled(void) {
    return _PyInterpreterState_GetConfig(PyInterpreterState_Get())->optimization_level == 0;
}

int PyRt_RaiseAssertion(const char *message) {
    if (message)
        PyErr_SetString(PyExc_AssertionError, message);
    else
        PyErr_SetNone(PyExc_AssertionError);
    return -1;
}

// ---------------------------------------------------------------------------
// Conversions

int PyRt_IndexAsSsize(PyObject *o, Py_ssize_t *out) {
    Py_ssize_t v;
    if (PyLong_CheckExact(o)) {
        v = PyLong_AsSsize_t(o);
    } else {
        PyObject *i = PyNumber_Index(o);
        if (!i) return -1;
        v = PyLong_AsSsize_t(i);
        Py_DECREF(i);
    }
    if (v == -1 && PyErr_Occurred()) return -1;
    *out = v;
    return 0;
}

int PyRt_IndexAsInt64(PyObject *o, int64_t *out) {
    Py_ssize_t v;
    static_assert(sizeof(Py_ssize_t) == sizeof(int64_t), "64-bit builds only");
    if (PyRt_IndexAsSsize(o, &v) < 0) return -1;
    *out = v;
    return 0;
}

// The value of `o` via __index__ as a long, with overflow reported in *overflow
// (-1 below, +1 above the long range) instead of an exception.
static int IndexAsLong(PyObject *o, long *out, int *overflow) {
    PyObject *i = PyLong_CheckExact(o) ? (Py_INCREF(o), o) : PyNumber_Index(o);
    if (!i) return -1;
    long v = PyLong_AsLongAndOverflow(i, overflow);
    Py_DECREF(i);
    if (v == -1 && PyErr_Occurred()) return -1;
    *out = v;
    return 0;
}

// The value of `o` via __index__ within [lo, hi], else OverflowError
// "value too large to convert to <ctype>".
static int IndexInRange(PyObject *o, long lo, long hi, const char *ctype, long *out) {
    int overflow;
    if (IndexAsLong(o, out, &overflow) < 0) return -1;
    if (overflow || *out < lo || *out > hi) {
        PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", ctype);
        return -1;
    }
    return 0;
}

int PyRt_IndexAsInt(PyObject *o, int *out) {
    long v;
    if (IndexInRange(o, INT_MIN, INT_MAX, "int", &v) < 0) return -1;
    *out = static_cast<int>(v);
    return 0;
}

int PyRt_IndexAsChar(PyObject *o, signed char *out) {
    long v;
    if (IndexInRange(o, -128, 127, "char", &v) < 0) return -1;
    *out = static_cast<signed char>(v);
    return 0;
}

int PyRt_IndexAsUChar(PyObject *o, unsigned char *out) {
    long v;
    int overflow;
    if (IndexAsLong(o, &v, &overflow) < 0) return -1;
    if (overflow < 0 || (!overflow && v < 0)) {
        PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned char");
        return -1;
    }
    if (overflow > 0 || v > 255) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to unsigned char");
        return -1;
    }
    *out = static_cast<unsigned char>(v);
    return 0;
}

// New reference to the int value of `o` by __index__, else __int__.
static PyObject *TruncatingInt(PyObject *o) {
    if (PyLong_Check(o)) {
        Py_INCREF(o);
        return o;
    }
    PyNumberMethods *nb = Py_TYPE(o)->tp_as_number;
    if (nb && nb->nb_index) return PyNumber_Index(o);
    if (nb && nb->nb_int) {
        PyObject *r = nb->nb_int(o);
        if (r && !PyLong_Check(r)) {
            PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                         Py_TYPE(r)->tp_name);
            Py_CLEAR(r);
        }
        return r;
    }
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return nullptr;
}

int PyRt_IntAsSsize(PyObject *o, Py_ssize_t *out) {
    PyObject *i = TruncatingInt(o);
    if (!i) return -1;
    Py_ssize_t v = PyLong_AsSsize_t(i);
    Py_DECREF(i);
    if (v == -1 && PyErr_Occurred()) return -1;
    *out = v;
    return 0;
}

int PyRt_IntAsInt(PyObject *o, int *out) {
    Py_ssize_t v;
    if (PyRt_IntAsSsize(o, &v) < 0) return -1;
    if (v < INT_MIN || v > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return -1;
    }
    *out = static_cast<int>(v);
    return 0;
}

int PyRt_AsTruth(PyObject *o, int *out) {
    int t = PyObject_IsTrue(o);
    if (t < 0) return -1;
    *out = t;
    return 0;
}

// ---------------------------------------------------------------------------
// Free lists

PyObject *PyRt_FreeListPop(PyRtFreeList *list, PyTypeObject *type) {
    if (list->count == 0) return nullptr;
    PyObject *o = list->items[--list->count];
    memset(reinterpret_cast<char *>(o) + sizeof(PyObject), 0,
           static_cast<size_t>(type->tp_basicsize) - sizeof(PyObject));
    return PyObject_Init(o, type);
}

int PyRt_FreeListPush(PyRtFreeList *list, PyObject *o) {
    if (list->count >= list->capacity) return 0;
    list->items[list->count++] = o;
    return 1;
}

// ---------------------------------------------------------------------------
// Recursion guard

static thread_local int gGuardDepth = 0;

PyRtRecursionGuard::PyRtRecursionGuard(const char *where) noexcept : entered_(false) {
    if (gGuardDepth >= PYRT_HARD_RECURSION_LIMIT) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        return;
    }
    if (Py_EnterRecursiveCall(where) != 0) return;
    ++gGuardDepth;
    entered_ = true;
}

PyRtRecursionGuard::~PyRtRecursionGuard() {
    if (!entered_) return;
    --gGuardDepth;
    Py_LeaveRecursiveCall();
}
