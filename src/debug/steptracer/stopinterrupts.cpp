// Exceptions that arrive while a thread is stopped in the debugger.
//
// The interpreter raises an asynchronous exception at the next check of the
// evaluation loop of the thread state it finds by thread id, searching the
// newest state first.  For the time of a stop callback a fresh state carrying
// the stopped thread's id is put in front of the thread's own: what another
// thread leaves for the stopped one lands there and reaches no code until the
// callback returns.  The state has no frame, so frame walks pass over it.
//
// SIGINT runs the program's Python handler at the main thread's next check.
// For the time of a stop callback in the main thread the handler is replaced
// by one that only notes the signal.
#include "stopinterrupts.h"

#include "helpers.h"
#include "state.h"
#include "threadops.h"

enum { kSigInt = 2, kMaxDecoys = 8 };

static void *s_decoys[kMaxDecoys];
static int s_decoy_count = 0;

bool is_stop_decoy_tstate(void *tstate) {
    for (int i = 0; i < s_decoy_count; i++)
        if (s_decoys[i] == tstate) return true;
    return false;
}

typedef void (*tClearFunc)(PyThreadState *);
typedef void (*tVoidFunc)();
typedef int (*tIntFunc)();

static tClearFunc clear_func() {
    static tClearFunc f = (tClearFunc)lookup_python_function("PyThreadState_Clear");
    return f;
}

static PyObject **async_exc_slot(void *tstate) {
    return (PyObject **)((char *)tstate + TAPI.tstate_offsets.async_exc);
}

static void *new_decoy(void *tstate) {
    if (TAPI.tstate_offsets.async_exc == -1 || !clear_func() || s_decoy_count == kMaxDecoys)
        return nullptr;
    void *decoy = TAPI.PyThreadState_New(borrow_thread_state_interp(TS(tstate)));
    if (!decoy) return nullptr;
    set_thread_state_thread_id(TS(decoy), get_thread_state_thread_id(TS(tstate)));
    s_decoys[s_decoy_count++] = decoy;
    return decoy;
}

// Deletes the state and hands back what was left on it (owned), or null.
static PyObject *delete_decoy(void *decoy) {
    for (int i = 0; i < s_decoy_count; i++) {
        if (s_decoys[i] != decoy) continue;
        s_decoys[i] = s_decoys[--s_decoy_count];
        break;
    }
    PyObject **slot = async_exc_slot(decoy);
    PyObject *exc = *slot;
    *slot = nullptr;
    set_thread_state_thread_id(TS(decoy), 0);
    clear_func()(TS(decoy));
    TAPI.PyThreadState_Delete(TS(decoy));
    return exc;
}

// The signal module's functions and the noting handler, made once.
static PyObject *s_getsignal = nullptr;
static PyObject *s_signal = nullptr;
static PyObject *s_note_handler = nullptr;
static int s_sigint_noted = 0;

static PyObject *note_sigint(PyObject *, PyObject *) {
    s_sigint_noted = 1;
    return tr_newref(tr_none());
}

static XPyMethodDef s_note_def = {"_stopped_sigint", (void *)note_sigint, 1 /* METH_VARARGS */,
                                  nullptr};

static bool signal_functions() {
    if (s_note_handler) return true;
    PyObject *mod = TAPI.PyImport_ImportModule(PY3 ? "_signal" : "signal");
    PyObject *get = mod ? tr_getattr(mod, "getsignal") : nullptr;
    PyObject *set = mod ? tr_getattr(mod, "signal") : nullptr;
    PyObject *note = set ? TAPI.PyCFunction_NewEx(&s_note_def, nullptr, nullptr) : nullptr;
    tr_xdecref(mod);
    if (!get || !set || !note) {
        tr_xdecref(get);
        tr_xdecref(set);
        tr_xdecref(note);
        return false;
    }
    s_getsignal = get;
    s_signal = set;
    s_note_handler = note;
    return true;
}

// signal.signal(SIGINT, handler): the previous handler, or null (error set).
// Before it replaces a handler the interpreter runs those of signals that
// arrived meanwhile.
static PyObject *set_sigint_handler(PyObject *handler) {
    PyObject *num = tr_int(kSigInt);
    PyObject *prev = num ? tr_call2(s_signal, num, handler) : nullptr;
    tr_xdecref(num);
    return prev;
}

// Replaces the program's Python handler of SIGINT; only the main thread may,
// and a handler that is not a Python callable (default action, ignored, or
// set outside Python) stays.
static PyObject *replace_sigint_handler(int *seen) {
    if (!signal_functions()) return nullptr;
    PyObject *num = tr_int(kSigInt);
    PyObject *handler = num ? tr_call1(s_getsignal, num) : nullptr;
    tr_xdecref(num);
    if (!handler || handler == s_note_handler || !TAPI.PyCallable_Check(handler)) {
        tr_xdecref(handler);
        return nullptr;
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        PyObject *prev = set_sigint_handler(s_note_handler);
        if (prev) {
            tr_decref(prev);
            return handler;
        }
        // Another thread (ValueError) or a SIGINT that came before the stop:
        // its handler ran just now, and runs again once the stop ends.
        if (TAPI.PyErr_GivenExceptionMatches(TAPI.PyErr_Occurred(), TAPI.PyExc_ValueError)) break;
        *seen = 1;
        TAPI.PyErr_Clear();
    }
    TAPI.PyErr_Clear();
    tr_decref(handler);
    return nullptr;
}

tStopInterruptHold::tStopInterruptHold() {
    tSavedErr err;
    err.save();
    void *ts = tr_current_tstate();
    decoy_ = new_decoy(ts);
    s_sigint_noted = 0;
    sigint_handler_ = replace_sigint_handler(&sigint_seen_);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    err.restore();
}

void tStopInterruptHold::finish(tStopArrivals *out) {
    tSavedErr err;
    err.save();
    if (sigint_handler_) {
        PyObject *prev = set_sigint_handler(sigint_handler_);
        if (!prev) {
            TAPI.PyErr_Clear();
            prev = set_sigint_handler(sigint_handler_);
            if (!prev) TAPI.PyErr_Clear();
        }
        tr_xdecref(prev);
        tr_clear(&sigint_handler_);
        if (s_sigint_noted) sigint_seen_ = 1;
        s_sigint_noted = 0;
    }
    if (decoy_) {
        PyObject *exc = delete_decoy(decoy_);
        decoy_ = nullptr;
        if (exc) {
            tr_xdecref(out->async_exc);  // a later one replaces it, as the interpreter does
            out->async_exc = exc;
        }
    }
    if (sigint_seen_) out->sigint = 1;
    sigint_seen_ = 0;
    err.restore();
}

tStopInterruptHold::~tStopInterruptHold() {
    if (!decoy_ && !sigint_handler_ && !sigint_seen_) return;
    tStopArrivals lost;
    finish(&lost);
    rearm_stop_arrivals(&lost);
}

static tDispatchCtx *running_dispatch() {
    tThreadData *td = find_thread_data(&gSelf.thread_data, tr_current_tstate());
    return td ? td->active_dispatch_ctx : nullptr;
}

PyObject *call_stop_cb(PyObject *cb, PyObject *a, PyObject *b) {
    tStopInterruptHold hold;
    PyObject *res = b ? tr_call2(cb, a, b) : tr_call1(cb, a);
    tDispatchCtx *ctx = running_dispatch();
    if (ctx) {
        hold.finish(&ctx->arrivals);
    } else {
        tStopArrivals arrivals;
        hold.finish(&arrivals);
        rearm_stop_arrivals(&arrivals);
    }
    return res;
}

static void trip_sigint() {
    static tVoidFunc f = (tVoidFunc)lookup_python_function("PyErr_SetInterrupt");
    if (f) f();
}

int raise_stop_arrivals(tStopArrivals *arrivals) {
    int r = 0;
    if (arrivals->sigint) {
        arrivals->sigint = 0;
        trip_sigint();
        // With an exception to raise as well, the handler runs at the next check.
        static tIntFunc check = (tIntFunc)lookup_python_function("PyErr_CheckSignals");
        if (!arrivals->async_exc && check && check() < 0) r = -1;
    }
    if (PyObject *exc = arrivals->async_exc) {
        arrivals->async_exc = nullptr;
        tr_raise_object(exc);
        tr_decref(exc);
        r = -1;
    }
    return r;
}

void rearm_stop_arrivals(tStopArrivals *arrivals) {
    if (arrivals->sigint) trip_sigint();
    arrivals->sigint = 0;
    if (PyObject *exc = arrivals->async_exc) {
        arrivals->async_exc = nullptr;
        void *ts = tr_current_tstate();
        if (TAPI.PyThreadState_SetAsyncExc((unsigned long)get_thread_state_thread_id(TS(ts)),
                                           exc) == 0) {
            PyObject **slot = async_exc_slot(ts);
            tr_xdecref(*slot);
            *slot = exc;
            return;
        }
        tr_decref(exc);
    }
}
