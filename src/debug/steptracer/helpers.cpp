// Small helpers of the tracer, its clock and its cached process id.
#include "helpers.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

pid_t gCachedPid = 0;
void tr_refresh_pid() {
    gCachedPid = getpid();
}

PyObject *tr_bool(int v) {
    return tr_newref(v ? TAPI.Py_True : TAPI.Py_False);
}

PyObject *tr_call(PyObject *callable, PyObject *args) {
    return TAPI.PyObject_CallObject(callable, args);
}
PyObject *tr_call0(PyObject *callable) {
    return TAPI.PyObject_CallObject(callable, nullptr);
}
PyObject *tr_call1(PyObject *callable, PyObject *a) {
    return do_one_arg_call(callable, a);
}
PyObject *tr_call2(PyObject *callable, PyObject *a, PyObject *b) {
    return do_two_arg_call(callable, a, b);
}

// Attribute names are literals: their name objects are made once and kept,
// so a read on the dispatch path allocates nothing.
PyObject *tr_getattr(PyObject *o, const char *name) {
    static struct {
        const char *text;
        cached_name_obj cache;
    } s_names[64];
    static int s_count = 0;
    for (int i = 0; i < s_count; i++)
        if (s_names[i].text == name) {
            PyObject *n = get_cached_name(name, &s_names[i].cache);
            return n ? TAPI.PyObject_GetAttr(o, n) : nullptr;
        }
    if (s_count < 64) {
        s_names[s_count].text = name;
        PyObject *n = get_cached_name(name, &s_names[s_count++].cache);
        return n ? TAPI.PyObject_GetAttr(o, n) : nullptr;
    }
    return TAPI.PyObject_GetAttrString(o, name);
}

void tr_raise_object(PyObject *exc) {
    if (tr_is_class(exc)) {
        TAPI.PyErr_SetObject(exc, tr_none());
        return;
    }
    // A Python 2 classic instance is raised as its class, like `raise`.
    PyObject *cls = PY3 ? nullptr : tr_getattr(exc, "__class__");
    if (!PY3 && !cls) TAPI.PyErr_Clear();
    TAPI.PyErr_SetObject(cls && tr_is_exact(cls, TAPI.PyClass_Type_ptr) ? cls : tr_type(exc), exc);
    tr_xdecref(cls);
}

const char *tr_text_of(PyObject *o) {
    if (!o) return nullptr;
    if (PY3 && !tr_is_instance(o, TAPI.PyUnicode_Type_ptr)) return nullptr;
    if (!PY3 && !tr_is_instance(o, TAPI.PyString_Type_ptr)) return nullptr;
    const char *s = _pystring_to_c_string(o);
    if (!s && TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    return s;
}

char *tr_strdup(const char *s) {
    return s ? strdup(s) : nullptr;
}

void tr_log_keep(int domain, const char *what) {
    if (!TAPI.PyErr_Occurred()) return;
    if (gDPrintfFile && (get_dprintf_mask() & domain)) {
        do_dprintf(domain, "%s", what);
        do_dlogexception();
    }
}

void tr_log_and_clear(int domain, const char *what) {
    if (!TAPI.PyErr_Occurred()) return;
    if (gDPrintfFile && (get_dprintf_mask() & domain)) {
        do_dprintf(domain, "%s", what);
        do_dlogexception();
    }
    TAPI.PyErr_Clear();
}

// The tracer clock counts nanoseconds of a monotonic clock, so idle periods
// under a second work on every platform.
uint64_t get_ticks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t get_ticks_per_second() {
    return 1000000000ull;
}

// Negative, NaN and absurdly long periods are clamped to [0, one day].
uint64_t seconds_to_ticks(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds > 86400.0) seconds = 86400.0;
    return (uint64_t)(seconds * (double)get_ticks_per_second());
}

long long frame_code_flags(PyObject *frame) {
    PyObject *code = get_frame_code(FR(frame));
    PyObject *flags = code ? tr_getattr(code, "co_flags") : nullptr;
    long long f = flags ? tr_as_long(flags) : 0;
    tr_xdecref(flags);
    tr_xdecref(code);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    return f;
}
