// Exceptions that arrive while the tracer runs the debugger's code for a
// thread.
//
// The interpreter raises an asynchronous exception at the next check of the
// evaluation loop of the thread state it finds by thread id, searching the
// newest state first.  For the time of a callback a fresh state carrying the
// thread's id is put in front of the thread's own: what another thread leaves
// for it lands there and reaches no code until the callback returns.  The
// state has no frame, so frame walks pass over it.
//
// SIGINT runs the program's Python handler at the main thread's next check.
// For the time of a callback in the main thread the handler is replaced by
// one that only notes the signal.
#include "stopinterrupts.h"

#include "helpers.h"
#include "state.h"
#include "threadops.h"

enum { kSigInt = 2, kMaxDecoys = 8 };

// The holds' own states, by hold.  One the child of a fork freed is `gone`;
// what it had received then is `rescued` for its hold.
struct tDecoy {
    const void *hold;
    void *tstate;
    long owner;
    int gone;
    PyObject *rescued;
};
static tDecoy s_decoys[kMaxDecoys];
static int s_decoy_count = 0;

bool is_stop_decoy_tstate(void *tstate) {
    for (int i = 0; i < s_decoy_count; i++)
        if (!s_decoys[i].gone && s_decoys[i].tstate == tstate) return true;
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

static long thread_id_of(void *tstate) {
    return (long)get_thread_state_thread_id(TS(tstate));
}

// Takes what another thread left on a state (owned), or null.
static PyObject *take_async_exc(void *tstate) {
    if (TAPI.tstate_offsets.async_exc == -1 || !tstate) return nullptr;
    PyObject **slot = async_exc_slot(tstate);
    PyObject *exc = *slot;
    *slot = nullptr;
    return exc;
}

static bool new_decoy(const void *hold, void *tstate) {
    if (TAPI.tstate_offsets.async_exc == -1 || !clear_func() || s_decoy_count == kMaxDecoys)
        return false;
    void *decoy = TAPI.PyThreadState_New(borrow_thread_state_interp(TS(tstate)));
    if (!decoy) return false;
    long owner = thread_id_of(tstate);
    set_thread_state_thread_id(TS(decoy), (unsigned long)owner);
    s_decoys[s_decoy_count++] = {hold, decoy, owner, 0, nullptr};
    return true;
}

// Deletes the hold's state and hands back what was left on it (owned), or
// null.
static PyObject *delete_decoy(const void *hold) {
    tDecoy d = {};
    bool found = false;
    for (int i = 0; i < s_decoy_count && !found; i++) {
        if (s_decoys[i].hold != hold) continue;
        d = s_decoys[i];
        s_decoys[i] = s_decoys[--s_decoy_count];
        found = true;
    }
    if (!found) return nullptr;
    if (d.gone) return d.rescued;
    PyObject *exc = take_async_exc(d.tstate);
    set_thread_state_thread_id(TS(d.tstate), 0);
    clear_func()(TS(d.tstate));
    TAPI.PyThreadState_Delete(TS(d.tstate));
    return exc;
}

void forget_stop_decoys_at_fork() {
    if (PYVER < 307) return;  // the child keeps every thread state
    long me = (long)TAPI.PyThread_get_thread_ident();
    int kept = 0;
    for (int i = 0; i < s_decoy_count; i++) {
        tDecoy d = s_decoys[i];
        if (d.owner != me) continue;  // its thread and hold are gone
        if (!d.gone) {
            d.rescued = take_async_exc(d.tstate);
            d.gone = 1;
        }
        s_decoys[kept++] = d;
    }
    s_decoy_count = kept;
}

// While the interpreter is handed an exception for the calling thread, its
// holds' states give up the thread's id, so the thread's own state gets it.
struct tOwnDecoysMasked {
    long owner;
    explicit tOwnDecoysMasked(long id) : owner(id) {
        for (int i = 0; i < s_decoy_count; i++)
            if (!s_decoys[i].gone && s_decoys[i].owner == owner)
                set_thread_state_thread_id(TS(s_decoys[i].tstate), 0);
    }
    ~tOwnDecoysMasked() {
        for (int i = 0; i < s_decoy_count; i++)
            if (!s_decoys[i].gone && s_decoys[i].owner == owner)
                set_thread_state_thread_id(TS(s_decoys[i].tstate), (unsigned long)owner);
    }
};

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

// The import runs the import hook, whose callbacks come here again: they go
// without the SIGINT hold meanwhile.
static bool signal_functions() {
    static int s_importing = 0;
    if (s_note_handler) return true;
    if (s_importing) return false;
    s_importing = 1;
    PyObject *mod = TAPI.PyImport_ImportModule(PY3 ? "_signal" : "signal");
    s_importing = 0;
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
// signal.getsignal(SIGINT), or null (error set).
static PyObject *current_sigint_handler() {
    PyObject *num = tr_int(kSigInt);
    PyObject *handler = num ? tr_call1(s_getsignal, num) : nullptr;
    tr_xdecref(num);
    return handler;
}

// The hold of a nested stop finds the noting handler in place: the outer
// hold keeps it, and what it noted.
static PyObject *replace_sigint_handler(int *seen) {
    if (!signal_functions()) return nullptr;
    PyObject *handler = current_sigint_handler();
    if (!handler || handler == s_note_handler || !TAPI.PyCallable_Check(handler)) {
        tr_xdecref(handler);
        return nullptr;
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        PyObject *prev = set_sigint_handler(s_note_handler);
        if (prev) {
            tr_decref(prev);
            s_sigint_noted = 0;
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

// Puts the program's handler back unless the callback installed one of its
// own, which stays.
static void restore_sigint_handler(PyObject *program_handler) {
    PyObject *now = current_sigint_handler();
    if (now == s_note_handler) {
        PyObject *prev = set_sigint_handler(program_handler);
        if (!prev) {
            // A SIGINT noted just now made the call fail: once more.
            TAPI.PyErr_Clear();
            prev = set_sigint_handler(program_handler);
        }
        tr_xdecref(prev);
    }
    tr_xdecref(now);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
}

tStopInterruptHold::tStopInterruptHold() {
    tSavedErr err;
    err.save();
    void *ts = tr_current_tstate();
    // One that reached the thread's own state since the tracer's work began
    // (a wait for the mutex) must not reach the callback's code either.
    taken_ = take_async_exc(ts);
    has_decoy_ = new_decoy(this, ts);
    sigint_handler_ = replace_sigint_handler(&sigint_seen_);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    err.restore();
}

void tStopInterruptHold::finish(tStopArrivals *out) {
    tSavedErr err;
    err.save();
    if (sigint_handler_) {
        restore_sigint_handler(sigint_handler_);
        tr_clear(&sigint_handler_);
        if (s_sigint_noted) sigint_seen_ = 1;
        s_sigint_noted = 0;
    }
    PyObject *exc = taken_;
    taken_ = nullptr;
    if (has_decoy_) {
        has_decoy_ = false;
        // A later one replaces it, as the interpreter does.
        if (PyObject *later = delete_decoy(this)) {
            tr_xdecref(exc);
            exc = later;
        }
    }
    if (exc) {
        tr_xdecref(out->async_exc);
        out->async_exc = exc;
    }
    if (sigint_seen_) out->sigint = 1;
    sigint_seen_ = 0;
    err.restore();
}

tStopInterruptHold::~tStopInterruptHold() {
    if (!taken_ && !has_decoy_ && !sigint_handler_ && !sigint_seen_) return;
    tStopArrivals lost;
    finish(&lost);
    rearm_stop_arrivals(&lost);
}

static tDispatchCtx *running_dispatch() {
    tThreadData *td = find_thread_data(&gSelf.thread_data, tr_current_tstate());
    return td ? td->active_dispatch_ctx : nullptr;
}

PyObject *call_held_cb(PyObject *cb, PyObject *a, PyObject *b) {
    tStopInterruptHold hold;
    PyObject *res = !a ? tr_call0(cb) : b ? tr_call2(cb, a, b) : tr_call1(cb, a);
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

void collect_landed_async_exc(tStopArrivals *out) {
    if (PyObject *exc = take_async_exc(tr_current_tstate())) {
        tr_xdecref(out->async_exc);
        out->async_exc = exc;
    }
}

static void trip_sigint() {
    static tVoidFunc f = (tVoidFunc)lookup_python_function("PyErr_SetInterrupt");
    if (f) f();
}

// A Python function of the tracer's own, whose call serves as the
// interpreter's next check.  (PyRun_String would also note a
// KeyboardInterrupt as unhandled, and the interpreter's main would end by
// SIGINT.)
static PyObject *check_function() {
    static PyObject *s_check = nullptr;
    if (s_check || !TAPI.PyRun_String) return s_check;
    PyObject *globals = TAPI.PyDict_New();
    if (globals) s_check = TAPI.PyRun_String("lambda: None", XPy_eval_input, globals, globals);
    tr_xdecref(globals);
    if (!s_check) TAPI.PyErr_Clear();
    return s_check;
}

// Hands the exception (a reference taken over) to the interpreter for the
// calling thread and lets it deliver the exception at once: on 3.x the
// interpreter keeps a request that only its own delivery clears (a request
// left set made the evaluation loop of 3.11 run the first instruction of a
// traced function for good).
static int deliver_async_exc(PyObject *exc) {
    void *ts = tr_current_tstate();
    long id = thread_id_of(ts);
    PyObject *check = PY3 ? check_function() : nullptr;
    int found = 0;
    if (check) {
        tOwnDecoysMasked masked(id);
        found = TAPI.PyThreadState_SetAsyncExc((unsigned long)id, exc);
    }
    if (found != 1) {
        // 2.x keeps no request: its delivery is this raise.
        tr_raise_object(exc);
        tr_decref(exc);
        return -1;
    }
    tr_decref(exc);
    PyObject *res = tr_call0(check);
    if (res) {
        // Not delivered yet: the interpreter raises it at its next check.
        tr_decref(res);
        return 0;
    }
    if (!TAPI.PyErr_Occurred()) return 0;
    // The traceback names the call only: the event's frame is added as the
    // exception leaves the trace function.
    PyObject *type, *value, *tb;
    TAPI.PyErr_Fetch(&type, &value, &tb);
    tr_xdecref(tb);
    if (value && value != tr_none() &&
        TAPI.PyObject_SetAttrString(value, "__traceback__", tr_none()) < 0)
        TAPI.PyErr_Clear();
    TAPI.PyErr_Restore(type, value, nullptr);
    return -1;
}

int raise_stop_arrivals(tStopArrivals *arrivals) {
    int r = 0;
    if (arrivals->sigint) {
        arrivals->sigint = 0;
        trip_sigint();
        // With an exception to deliver as well, the interpreter runs the
        // handler first, as at any check.
        static tIntFunc check = (tIntFunc)lookup_python_function("PyErr_CheckSignals");
        if (!arrivals->async_exc && check && check() < 0) r = -1;
    }
    if (PyObject *exc = arrivals->async_exc) {
        arrivals->async_exc = nullptr;
        r = deliver_async_exc(exc);
    }
    return r;
}

void rearm_stop_arrivals(tStopArrivals *arrivals) {
    if (arrivals->sigint) trip_sigint();
    arrivals->sigint = 0;
    if (PyObject *exc = arrivals->async_exc) {
        arrivals->async_exc = nullptr;
        void *ts = tr_current_tstate();
        if (TAPI.PyThreadState_SetAsyncExc((unsigned long)thread_id_of(ts), exc) == 0) {
            PyObject **slot = async_exc_slot(ts);
            tr_xdecref(*slot);
            *slot = exc;
            return;
        }
        tr_decref(exc);
    }
}
