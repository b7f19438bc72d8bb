// Small helpers of the tracer over the binding record: reference counts, type
// tests, calls, the debug log's macros, saved state, the clock and the
// process id, frame walks and hash-table shorthands.
#ifndef TARV_DEBUG_STEPTRACER_HELPERS_H
#define TARV_DEBUG_STEPTRACER_HELPERS_H

#include <errno.h>
#include <stdint.h>
#include <sys/types.h>

#include "dbgcommon.h"
#include "dbgtracerhash.h"
#include "dprintf.h"
#include "xpy_c_api.h"

#define TAPI global_XPy_C_API_Data
#define PYVER (TAPI.major_version * 100 + TAPI.minor_version)
#define PY3 (TAPI.major_version >= 3)

#define TS(x) ((PyThreadState *)(x))
#define IS(x) ((PyInterpreterState *)(x))
#define FR(x) (x)
#define EVALFN(f) ((XPyFrameEvalFunction)(void *)(f))

inline PyObject *tr_none() {
    return TAPI.Py_None;
}
inline void tr_incref(PyObject *o) {
    XPy_INCREF(o);
}
inline void tr_decref(PyObject *o) {
    XPy_DECREF(o);
}
inline void tr_xincref(PyObject *o) {
    XPy_XINCREF(o);
}
inline void tr_xdecref(PyObject *o) {
    XPy_XDECREF(o);
}
inline void tr_clear(PyObject **field) {
    XPy_CLEAR(*field);
}
// Stores a new reference to `value` (may be null) in `field`.
inline void tr_assign(PyObject **field, PyObject *value) {
    PyObject *old = *field;
    tr_xincref(value);
    *field = value;
    tr_xdecref(old);
}
inline PyObject *tr_newref(PyObject *o) {
    return XPy_NewRef(o);
}

inline PyObject *tr_type(PyObject *o) {
    return XPy_TYPE(o);
}
inline bool tr_is_instance(PyObject *o, const void *type) {
    if (!o || !type) return false;
    PyObject *t = tr_type(o);
    return t == (PyObject *)type || TAPI.PyType_IsSubtype((PyTypeObject *)t, (PyTypeObject *)type);
}
inline bool tr_is_exact(PyObject *o, const void *type) {
    return o && type && tr_type(o) == (PyObject *)type;
}
inline bool tr_is_frame(PyObject *o) {
    return tr_is_instance(o, TAPI.PyFrame_Type_ptr);
}
inline bool tr_is_code(PyObject *o) {
    return tr_is_instance(o, TAPI.PyCode_Type_ptr);
}
inline bool tr_is_dict(PyObject *o) {
    return tr_is_instance(o, TAPI.PyDict_Type_ptr);
}
inline bool tr_is_tuple(PyObject *o) {
    return tr_is_instance(o, TAPI.PyTuple_Type_ptr);
}
inline bool tr_is_list(PyObject *o) {
    return tr_is_instance(o, TAPI.PyList_Type_ptr);
}
inline bool tr_is_module(PyObject *o) {
    return tr_is_instance(o, TAPI.PyModule_Type_ptr);
}
inline bool tr_is_function(PyObject *o) {
    return tr_is_instance(o, TAPI.PyFunction_Type_ptr);
}
inline bool tr_is_method(PyObject *o) {
    return tr_is_instance(o, TAPI.PyMethod_Type_ptr);
}
inline bool tr_is_class(PyObject *o) {
    return tr_is_instance(o, TAPI.PyType_Type_ptr) ||
           (!PY3 && tr_is_instance(o, TAPI.PyClass_Type_ptr));
}
// The interpreter's text type: str (unicode) on Python 3, byte str on Python 2.
inline const void *tr_text_type() {
    return PY3 ? (const void *)TAPI.PyUnicode_Type_ptr : (const void *)TAPI.PyString_Type_ptr;
}
inline bool tr_is_text(PyObject *o) {
    return tr_is_instance(o, tr_text_type());
}

inline PyObject *tr_int(long long v) {
    return XPy_Int_FromSsize_t((Py_ssize_t)v);
}
inline PyObject *tr_text(const char *s) {
    return XPy_NativeStr_FromString(s);
}
PyObject *tr_bool(int v);  // new reference to True/False
inline long long tr_as_long(PyObject *o) {
    return XPy_Int_AsSsize_t(o);
}
PyObject *tr_call(PyObject *callable, PyObject *args);  // args tuple may be null
PyObject *tr_call0(PyObject *callable);
PyObject *tr_call1(PyObject *callable, PyObject *a);
PyObject *tr_call2(PyObject *callable, PyObject *a, PyObject *b);
PyObject *tr_getattr(PyObject *o, const char *name);
// Sets an exception class or instance as the current error, as `raise` would.
void tr_raise_object(PyObject *exc);
const char *tr_text_of(PyObject *o);  // UTF-8 text or null (error cleared)
inline void *tr_current_tstate() {
    return (void *)TAPI.PyThreadState_Get();
}
char *tr_strdup(const char *s);

// Logging in a domain costs one test while the log is off.
#define DLOG(domain, ...)                                    \
    do {                                                     \
        if (gDPrintfFile) do_dprintf((domain), __VA_ARGS__); \
    } while (0)
#define DLOGEXC(domain)                                                          \
    do {                                                                         \
        if (gDPrintfFile && (get_dprintf_mask() & (domain))) do_dlogexception(); \
    } while (0)
#define CORELOG(...) DLOG(kLogCore, __VA_ARGS__)

// Logs a pending error that a caller drops, then clears it.
void tr_log_and_clear(int domain, const char *what);
// Logs a pending error and leaves it pending.
void tr_log_keep(int domain, const char *what);

struct tSavedErrno {
    int saved;
    int active;
    explicit tSavedErrno(int on) : saved(errno), active(on) {}
    ~tSavedErrno() {
        if (active) errno = saved;
    }
};

struct tSavedErr {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    void save() { TAPI.PyErr_Fetch(&type, &value, &tb); }
    void restore() {
        TAPI.PyErr_Restore(type, value, tb);
        type = value = tb = nullptr;
    }
};

// On 3.0 to 3.9 a RecursionError marks the thread state as handling an
// overflow, which lifts the recursion check by 50 levels until the depth
// drops well below the limit.  One raised and dropped inside the tracer (or
// beyond a raised limit) would leave the program without its RecursionError
// until the interpreter gives up on the stack: the mark is put back as the
// program had it.
struct tOverflowMark {
    char *mark;
    char saved;
    explicit tOverflowMark(void *tstate) : mark(nullptr), saved(0) {
        if (TAPI.tstate_offsets.overflowed != -1 && tstate) {
            mark = (char *)tstate + TAPI.tstate_offsets.overflowed;
            saved = *mark;
        }
    }
    ~tOverflowMark() {
        if (mark) *mark = saved;
    }
};

// An asynchronous exception left for a thread (PyThreadState_SetAsyncExc) is
// raised at the next check of the evaluation loop, which may come inside the
// debugger's own Python code that the tracer calls for the thread (callbacks,
// conditions, log streams); the tracer drops what that code raises, and the
// exception would be lost.  It is taken off the thread state for the time of
// the tracer's work and handed back after it, signalled again, so it reaches
// the program's next instruction (the dispatch and the import hook raise it
// themselves, at the event).  One left during the work wins, as the
// interpreter's own replacement does.
// The interpreter's request to deliver it outlives the taking (in
// stopinterrupts.cpp).
void note_async_request_stale();
struct tAsyncExcHold {
    void *tstate;
    PyObject **slot;
    PyObject *exc;
    explicit tAsyncExcHold(void *ts) : tstate(ts), slot(nullptr), exc(nullptr) {
        if (TAPI.tstate_offsets.async_exc != -1 && ts && TAPI.PyThreadState_SetAsyncExc) {
            slot = (PyObject **)((char *)ts + TAPI.tstate_offsets.async_exc);
            exc = *slot;
            *slot = nullptr;
            if (exc) note_async_request_stale();
        }
    }
    ~tAsyncExcHold() {
        if (!exc) return;
        // The interpreter's call sets the slot with a reference of its own
        // and signals the evaluation loop; a thread it cannot find by id gets
        // the exception back unsignalled (still raised at its next check).
        if (!*slot && TAPI.PyThreadState_SetAsyncExc(
                          (unsigned long)get_thread_state_thread_id(TS(tstate)), exc) == 0) {
            *slot = exc;
            return;
        }
        tr_decref(exc);
    }
    // A later exception replaces it.
    void discard() { tr_clear(&exc); }
    // Hands the exception over (owned) instead of leaving it for the thread.
    PyObject *take() {
        PyObject *taken = exc;
        exc = nullptr;
        return taken;
    }
};

// Raises the recursion limit for the time of a dispatch or callback (inside
// a tOverflowMark's scope).  From 3.11 setting the limit walks every thread
// state, twice per dispatch: the calling thread's own budget is raised there
// instead, and the limit is set only when the program set one meanwhile.
struct tRecursionBump {
    int old;
    int by;
    int *remaining = nullptr, *limit = nullptr;  // the thread's own budget
    int raised = 0;
    explicit tRecursionBump(int n) : old(-1), by(n) {
        if (!TAPI.Py_GetRecursionLimit || !TAPI.Py_SetRecursionLimit) return;
        old = TAPI.Py_GetRecursionLimit();
        if (old == -1) return;
        Py_ssize_t r = TAPI.tstate_offsets.recursion_remaining;
        Py_ssize_t l = TAPI.tstate_offsets.recursion_limit;
        if (r != -1 && l != -1) {
            char *ts = (char *)tr_current_tstate();
            remaining = (int *)(ts + r);
            limit = (int *)(ts + l);
            *remaining += by;
            *limit += by;
            raised = *limit;
            return;
        }
        TAPI.Py_SetRecursionLimit(old + by);
    }
    ~tRecursionBump() {
        if (limit && *limit == raised) {
            *remaining -= by;
            *limit -= by;
        } else if (old != -1) {
            TAPI.Py_SetRecursionLimit(old);
        }
    }
    tRecursionBump(const tRecursionBump &) = delete;
    tRecursionBump &operator=(const tRecursionBump &) = delete;
};

// Clock and process id.

// The process id, kept current across fork so that the dispatch does not
// make a system call per event.
extern pid_t gCachedPid __attribute__((visibility("hidden")));
void tr_refresh_pid();  // in a forked child
inline pid_t tr_getpid() {
    if (!gCachedPid) tr_refresh_pid();
    return gCachedPid;
}
uint64_t get_ticks();
uint64_t get_ticks_per_second();
uint64_t seconds_to_ticks(double seconds);

// A name for the log: "(NULL)" or "(non-ascii string)" for text the log
// cannot show as it is.
inline const char *log_name(const char *s) {
    if (!s) return "(NULL)";
    for (const unsigned char *p = (const unsigned char *)s; *p; p++)
        if (*p >= 128) return "(non-ascii string)";
    return s;
}

// The co_flags of a frame's code; 0 when they cannot be read (error cleared).
long long frame_code_flags(PyObject *frame);

inline PyObject *innermost_frame_of(void *tstate) {
    return get_thread_state_frame(TS(tstate));
}

// Walks the frames of a thread from the innermost outward.  `fn` returns
// non-zero to stop the walk.
template <typename F>
void for_each_frame(PyObject *innermost, F fn) {
    PyObject *f = innermost ? tr_newref(innermost) : nullptr;
    while (f) {
        if (fn(f)) {
            tr_decref(f);
            return;
        }
        PyObject *back = get_frame_back(FR(f));
        tr_decref(f);
        f = back;
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
}

inline CUt_HashEntry *tr_find(CUt_HashTable *t, const void *key) {
    return t->findProc(t, (const char *)key);
}
inline CUt_HashEntry *tr_create(CUt_HashTable *t, const void *key, int *is_new) {
    return t->createProc(t, (const char *)key, is_new);
}

#endif  // TARV_DEBUG_STEPTRACER_HELPERS_H
