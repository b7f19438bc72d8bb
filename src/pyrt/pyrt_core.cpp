// Module initialisation, entry tables, class binding, errors, conversions,
// free lists and the recursion guard of the binding runtime.
#include "pyrt/pyrt.h"
#include "pyrt/pyrt_internal.h"

#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>

// ---------------------------------------------------------------------------
// Modules

bool gPyRtExiting = false;
// The thread that ran the exit handlers: the one that shuts the interpreter down.
static unsigned long gPyRtExitThread = 0;

// Run by the interpreter's exit handlers, before shutdown starts ending
// daemon threads.
static PyObject *MarkExiting(PyObject *, PyObject *) {
    gPyRtExitThread = PyThread_get_thread_ident();
    gPyRtExiting = true;
    Py_RETURN_NONE;
}

static PyMethodDef kMarkExitingDef = {"_pyrt_mark_exiting", MarkExiting, METH_NOARGS, nullptr};

// Registers MarkExiting once per shared object (each has its own flag).
int PyRt_WatchExit() {
    static bool registered = false;
    if (registered) return 0;
    PyObject *atexit = PyImport_ImportModule("atexit");
    if (!atexit) return -1;
    PyObject *fn = PyCFunction_New(&kMarkExitingDef, nullptr);
    PyObject *r = fn ? PyObject_CallMethod(atexit, "register", "O", fn) : nullptr;
    Py_XDECREF(fn);
    Py_DECREF(atexit);
    if (!r) return -1;
    Py_DECREF(r);
    registered = true;
    return 0;
}

// Once shutdown has begun no other thread runs again. A thread it ends may
// unwind after the interpreter is gone, when PyGILState_Check() answers 1 to
// every thread: Py_IsInitialized() is already false then.
bool PyRt_ThreadMayNotRunSlow() noexcept {
    if (PyThread_get_thread_ident() == gPyRtExitThread) return false;
    return !Py_IsInitialized() || !PyGILState_Check();
}

static int RunExec(PyObject *m, int (*exec)(PyObject *m)) {
    PYRT_CPP_GUARD_BEGIN
    if (PyRt_WatchExit() < 0) return -1;
    if (PyObject_SetAttrString(m, PYRT_INITIALISING_NAME, Py_True) < 0) return -1;
    int rc = exec(m);
    if (rc < 0 && !PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "initialisation of '%s' failed without an error",
                     PyRt_ModuleName(m));
    if (rc == 0) rc = PyRt_CheckNoPending(m);
    if (rc == 0) return PyObject_DelAttrString(m, PYRT_INITIALISING_NAME);
    return -1;
    PYRT_CPP_GUARD_END(-1)
}

int PyRt_ModuleExecOnce(PyObject *m, bool *done, int (*exec)(PyObject *m)) {
    if (*done) {
        PyErr_Format(PyExc_ImportError,
                     "module '%s' was already initialised in this process and cannot be "
                     "initialised again",
                     PyModule_GetName(m));
        return -1;
    }
    // Only a finished initialisation counts: after a failure the import
    // machinery drops the module, and a later import runs `exec` again.
    if (RunExec(m, exec) < 0) return -1;
    *done = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Interned names

PyObject *PyRt_NameSlow(PyRtName *name) {
    if (!name->obj) name->obj = PyUnicode_InternFromString(name->text);  // kept for the process
    return name->obj;
}

PyObject *PyRt_BytesSlow(PyRtName *name) {
    if (!name->obj) name->obj = PyBytes_FromString(name->text);  // kept for the process
    return name->obj;
}

PyObject *PyRt_InternString(const char *text) {
    // One reference per distinct text, kept for the process; the table is
    // keyed by the text's address.
    static auto *table = new std::unordered_map<const char *, PyObject *>();
    PYRT_CPP_GUARD_BEGIN
    auto it = table->find(text);
    if (it != table->end()) return it->second;
    PyObject *s = PyUnicode_InternFromString(text);
    if (s) table->emplace(text, s);
    return s;
    PYRT_CPP_GUARD_END(nullptr)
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

bool PyRt_IsInterruption(PyObject *exc) {
    return exc && (PyErr_GivenExceptionMatches(exc, PyExc_KeyboardInterrupt) ||
                   PyErr_GivenExceptionMatches(exc, PyExc_SystemExit));
}

// The interruption that PyRt_ClearError took, until the pending call raises
// it again; while one is on its way, a later one is dropped.
static PyObject *gHeldInterruption = nullptr;

static int RaiseHeldInterruption(void *) {
    PyObject *exc = gHeldInterruption;
    gHeldInterruption = nullptr;
    if (!exc) return 0;
    PyRt_RaiseAgain(exc);
    return -1;
}

PyObject *PyRt_FetchError(void) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

void PyRt_RaiseAgain(PyObject *exc) {
    PyObject *tb = PyException_GetTraceback(exc);
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(exc))), exc, tb);
}

void PyRt_ClearError(void) {
    if (!PyRt_IsInterruption(PyErr_Occurred()) || !_PyOS_IsMainThread() || gPyRtExiting) {
        PyErr_Clear();
        return;
    }
    PyObject *value = PyRt_FetchError();
    if (gHeldInterruption || !value) {
        Py_XDECREF(value);
        return;
    }
    gHeldInterruption = value;
    if (Py_AddPendingCall(RaiseHeldInterruption, nullptr) < 0) {
        // The queue is full: a simulated SIGINT stops the program all the same.
        Py_CLEAR(gHeldInterruption);
        PyErr_SetInterrupt();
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
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", argname,
                 type->tp_name, Py_TYPE(o)->tp_name);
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

bool PyRt_EnterRecursionSlow(PyThreadState *tstate, const char *where) noexcept {
    if (tstate->recursion_limit - tstate->recursion_remaining >= PYRT_HARD_RECURSION_LIMIT) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        return false;
    }
    return Py_EnterRecursiveCall(where) == 0;
}
