// Exceptions that arrive while the tracer runs the debugger's code for a
// thread.
//
// The interpreter raises an asynchronous exception at the next check of the
// evaluation loop of the thread state it finds by thread id, searching the
// newest state first.  For the time of a callback (or of a breakpoint
// condition) a stand-in state newer than the thread's own carries the
// thread's id: what another thread leaves for it lands there and reaches no
// code until the callback returns.  The state has no frame, so frame walks
// pass over it.
//
// SIGINT runs the program's Python handler at the main thread's next check.
// For the time of a callback in the main thread the handler is replaced by
// one that only notes the signal; a condition keeps the program's handler and
// passes on the KeyboardInterrupt it raises.
#include "stopinterrupts.h"

#include <stdlib.h>

#include "helpers.h"
#include "state.h"
#include "threadops.h"

enum { kSigInt = 2 };

// The stand-in states, one per thread that held: made at the thread's first
// hold and kept while the thread's own state lives, so a hold only lends it
// the thread's id (two stores).  The stand-in is newer than the thread's own
// state, so the interpreter finds it first.  An entry whose owner's state
// was cleared is `retired`, and its stand-in deleted at a later hold of any
// thread: the clearing may run under the interpreter's list lock, where no
// state may be deleted.  A subinterpreter's end fails while the interpreter
// has a state besides the ending thread's, checked before that thread's own
// is cleared: the stand-in of a subinterpreter's thread lives for one hold
// only (`transient`).  What was taken off a stand-in while its holds ran (at
// a fork, which frees the stand-in, or by the watcher below) is `kept` for
// them.
struct tDecoy {
    void *owner_ts;
    long owner;
    void *tstate;
    int depth;  // the thread's holds running now
    int retired;
    int transient;
    PyObject *kept;
};
static tDecoy **s_decoys = nullptr;
static int s_decoy_count = 0;
static int s_decoy_cap = 0;
static tDecoy *s_last_decoy = nullptr;  // the one found last

static const char kDecoyOwnerKey[] = "steptracer.stop_decoy";

static bool watch(int by);
static void *s_watch_ts = nullptr;  // the state of the watcher below

bool is_stop_decoy_tstate(void *tstate) {
    if (tstate == s_watch_ts && tstate) return true;
    for (int i = 0; i < s_decoy_count; i++)
        if (s_decoys[i]->tstate && s_decoys[i]->tstate == tstate) return true;
    return false;
}

typedef void (*tClearFunc)(PyThreadState *);
typedef void (*tVoidFunc)();
typedef int (*tIntFunc)();
typedef PyInterpreterState *(*tInterpFunc)();
typedef PyInterpreterState *(*tNextInterpFunc)(PyInterpreterState *);

// The main interpreter: the last of the interpreters' list before 3.7 has it.
static void *main_interpreter() {
    static void *s_main = nullptr;
    if (s_main) return s_main;
    tInterpFunc main_func = (tInterpFunc)lookup_python_function("PyInterpreterState_Main");
    tInterpFunc head = (tInterpFunc)lookup_python_function("PyInterpreterState_Head");
    tNextInterpFunc next = (tNextInterpFunc)lookup_python_function("PyInterpreterState_Next");
    if (main_func) {
        s_main = (void *)main_func();
    } else if (head && next) {
        for (PyInterpreterState *i = head(); i; i = next(i)) s_main = (void *)i;
    }
    return s_main;
}

static bool in_subinterpreter(void *tstate) {
    void *main = main_interpreter();
    return main && (void *)borrow_thread_state_interp(TS(tstate)) != main;
}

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

// Keeps an exception taken off a state; a later one replaces it.
static void keep_async_exc(PyObject **kept, PyObject *exc) {
    tr_xdecref(*kept);
    *kept = exc;
}

static void lend_id(tDecoy *d, bool on) {
    if (d->tstate) set_thread_state_thread_id(TS(d->tstate), on ? (unsigned long)d->owner : 0);
}

// The owner's state is being cleared (its thread ended, or the interpreter
// ends): the stand-in, which holds the id only while a hold runs, goes later.
// It is not touched now: the interpreter's end may have freed it already.
static void decoy_owner_cleared(PyObject *capsule) {
    tDecoy *d = (tDecoy *)TAPI.PyCapsule_GetPointer(capsule, kDecoyOwnerKey);
    if (!d) {
        TAPI.PyErr_Clear();
        return;
    }
    d->retired = 1;
    if (d == s_last_decoy) s_last_decoy = nullptr;
}

// The owner's end retires the entry; without that watch the entry serves one
// hold only.
static void watch_owner_end(tDecoy *d) {
    tSavedErr err;
    err.save();
    PyObject *dict = TAPI.PyThreadState_GetDict();
    PyObject *capsule =
        dict ? TAPI.PyCapsule_New((void *)d, kDecoyOwnerKey, decoy_owner_cleared) : nullptr;
    if (!capsule || TAPI.PyDict_SetItemString(dict, kDecoyOwnerKey, capsule) < 0) d->retired = 1;
    tr_xdecref(capsule);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    err.restore();
}

static void delete_decoy_tstate(tDecoy *d) {
    tr_xdecref(take_async_exc(d->tstate));
    clear_func()(TS(d->tstate));
    TAPI.PyThreadState_Delete(TS(d->tstate));
    d->tstate = nullptr;
}

// Deletes the stand-ins of retired entries no hold uses.
static void delete_retired_decoys() {
    int kept = 0;
    for (int i = 0; i < s_decoy_count; i++) {
        tDecoy *d = s_decoys[i];
        if (!d->retired || d->depth > 0) {
            s_decoys[kept++] = d;
            continue;
        }
        // What it holds was aimed at a thread that has ended.
        if (d->tstate) delete_decoy_tstate(d);
        tr_xdecref(d->kept);
        if (d == s_last_decoy) s_last_decoy = nullptr;
        free(d);
    }
    s_decoy_count = kept;
}

static bool table_room() {
    if (s_decoy_count < s_decoy_cap) return true;
    int cap = s_decoy_cap ? 2 * s_decoy_cap : 16;
    tDecoy **grown = (tDecoy **)realloc(s_decoys, (size_t)cap * sizeof(tDecoy *));
    if (!grown) return false;
    s_decoys = grown;
    s_decoy_cap = cap;
    return true;
}

// The calling thread's entry with a stand-in, made when missing; null when
// none can be made (logged).
static tDecoy *decoy_for(void *ts) {
    // The interpreter's end frees the states it finds, stand-ins included.
    if (TAPI.tstate_offsets.async_exc == -1 || !clear_func() || TAPI._Py_IsFinalizing())
        return nullptr;
    tDecoy *d = s_last_decoy;
    if (!d || d->owner_ts != ts || d->retired) {
        d = nullptr;
        for (int i = 0; i < s_decoy_count && !d; i++)
            if (s_decoys[i]->owner_ts == ts && !s_decoys[i]->retired) d = s_decoys[i];
    }
    if (d && d->tstate) return s_last_decoy = d;
    if (!d) delete_retired_decoys();
    if (!d && table_room()) {
        d = (tDecoy *)calloc(1, sizeof(tDecoy));
        if (d) {
            d->owner_ts = ts;
            d->owner = thread_id_of(ts);
            s_decoys[s_decoy_count++] = d;
            watch_owner_end(d);
        }
    }
    if (d && !d->tstate) {
        d->tstate = TAPI.PyThreadState_New(borrow_thread_state_interp(TS(ts)));
        if (d->tstate) set_thread_state_thread_id(TS(d->tstate), 0);
        d->transient = in_subinterpreter(ts);
    }
    if (!d || !d->tstate) {
        if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
        DLOG(kLogInternalFailures,
             "Failure: no stand-in thread state: asynchronous exceptions reach thread %ld's "
             "callback\n",
             thread_id_of(ts));
        return nullptr;
    }
    return s_last_decoy = d;
}

static void forget_watcher_at_fork();

void forget_stop_decoys_at_fork() {
    s_last_decoy = nullptr;
    long me = (long)TAPI.PyThread_get_thread_ident();
    // On 3.x (3.6.15 included) the child's interpreter frees every state but
    // the forking thread's, after this; the others' entries retire as it
    // clears their owners' states.  2.7 keeps them.
    bool freed = PYVER >= 306;
    for (int i = 0; i < s_decoy_count; i++) {
        tDecoy *d = s_decoys[i];
        if (d->owner != me) {
            d->depth = 0;  // its thread is gone
            lend_id(d, false);
        } else if (freed && d->tstate && d->depth > 0) {
            if (PyObject *exc = take_async_exc(d->tstate)) keep_async_exc(&d->kept, exc);
        }
        if (freed) d->tstate = nullptr;
    }
    forget_watcher_at_fork();
}

// While the interpreter is handed an exception for the calling thread, its
// stand-in gives up the thread's id, so the thread's own state gets it.
struct tOwnDecoysMasked {
    tDecoy *decoy;
    explicit tOwnDecoysMasked(void *ts) : decoy(nullptr) {
        for (int i = 0; i < s_decoy_count && !decoy; i++)
            if (s_decoys[i]->owner_ts == ts && s_decoys[i]->depth > 0) decoy = s_decoys[i];
        if (decoy) lend_id(decoy, false);
    }
    ~tOwnDecoysMasked() {
        if (decoy && decoy->depth > 0 && !decoy->retired) lend_id(decoy, true);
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

tStopInterruptHold::tStopInterruptHold(bool hold_sigint) {
    tSavedErr err;
    err.save();
    void *ts = tr_current_tstate();
    // One that reached the thread's own state since the tracer's work began
    // (a wait for the mutex) must not reach the callback's code either.
    taken_ = take_async_exc(ts);
    decoy_ = decoy_for(ts);
    if (decoy_ && decoy_->depth++ == 0) lend_id(decoy_, true);
    if (hold_sigint) {
        sigint_handler_ = replace_sigint_handler(&sigint_seen_);
        // A callback may run for long: exceptions for the thread wait.
        watched_ = watch(1);
    }
    if (taken_) watch(0);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    err.restore();
}

static void replace_async_exc(tStopArrivals *out, PyObject *exc) {
    tr_xdecref(out->async_exc);
    out->async_exc = exc;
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
    if (taken_) replace_async_exc(out, taken_);
    taken_ = nullptr;
    if (tDecoy *d = decoy_) {
        decoy_ = nullptr;
        // A later one replaces it, as the interpreter does.
        PyObject *later = d->tstate ? take_async_exc(d->tstate) : nullptr;
        if (!later) {
            later = d->kept;
            d->kept = nullptr;
        }
        if (later) {
            replace_async_exc(out, later);
            // Taken off undelivered: the request stays set until one is
            // delivered, which may come late (a held exception).
            watch(0);
        }
        if (--d->depth == 0) {
            lend_id(d, false);
            if (d->transient && d->tstate) delete_decoy_tstate(d);
        }
    }
    if (sigint_seen_) out->sigint = 1;
    sigint_seen_ = 0;
    if (watched_) watch(-1);
    watched_ = false;
    err.restore();
}

tStopInterruptHold::~tStopInterruptHold() {
    if (!taken_ && !decoy_ && !sigint_handler_ && !sigint_seen_ && !watched_) return;
    tStopArrivals lost;
    finish(&lost);
    rearm_stop_arrivals(&lost);
}

// An exception instance's own traceback (3.x) names the frames it left.
static void drop_traceback(PyObject *value) {
    if (PY3 && value && value != tr_none() &&
        TAPI.PyObject_SetAttrString(value, "__traceback__", tr_none()) < 0)
        TAPI.PyErr_Clear();
}

bool take_interruption(tStopArrivals *out) {
    PyObject *type = TAPI.PyErr_Occurred();
    if (!type || (!TAPI.PyErr_GivenExceptionMatches(type, TAPI.PyExc_KeyboardInterrupt) &&
                  !TAPI.PyErr_GivenExceptionMatches(type, TAPI.PyExc_SystemExit)))
        return false;
    PyObject *value, *tb;
    TAPI.PyErr_Fetch(&type, &value, &tb);
    // Raised at the program's line: the debugger's frames leave the traceback.
    tr_xdecref(tb);
    drop_traceback(value);
    tr_xdecref(out->raised_type);
    tr_xdecref(out->raised_value);
    out->raised_type = type;
    out->raised_value = value;
    return true;
}

static tDispatchCtx *running_dispatch() {
    tThreadData *td = find_thread_data(&gSelf.thread_data, tr_current_tstate());
    return td ? td->active_dispatch_ctx : nullptr;
}

// What arrived goes to the calling thread's running dispatch, which raises
// it at its event; with none running it is left for the interpreter.
static void finish_held(tStopInterruptHold *hold) {
    if (tDispatchCtx *ctx = running_dispatch()) {
        hold->finish(&ctx->arrivals);
        return;
    }
    tStopArrivals arrivals;
    hold->finish(&arrivals);
    rearm_stop_arrivals(&arrivals);
}

PyObject *call_held_cb(PyObject *cb, PyObject *a, PyObject *b) {
    holder_runs_debugger_code();
    tStopInterruptHold hold;
    PyObject *res = !a ? tr_call0(cb) : b ? tr_call2(cb, a, b) : tr_call1(cb, a);
    finish_held(&hold);
    return res;
}

PyObject *call_held_method(PyObject *obj, const char *name, PyObject *args) {
    if (!args) return nullptr;
    holder_runs_debugger_code();
    tStopInterruptHold hold;
    PyObject *method = tr_getattr(obj, name);
    PyObject *res = method ? tr_call(method, args) : nullptr;
    tr_xdecref(method);
    tr_decref(args);
    finish_held(&hold);
    return res;
}

void collect_landed_async_exc(tStopArrivals *out) {
    if (PyObject *exc = take_async_exc(tr_current_tstate())) {
        replace_async_exc(out, exc);
        note_async_request_stale();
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

void prepare_stop_interrupts() {
    // The signal module is imported now, before the import hook is placed:
    // imported in a hold, its import would start tracing the thread there.
    if (!signal_functions() || (PY3 && !check_function())) TAPI.PyErr_Clear();
}

// ---------------------------------------------------------------------------
// 3.11's pending request.
//
// The interpreter keeps one request for all threads to look for an exception
// left for them, which only a delivery clears.  An exception left on a
// stand-in, on the state of a thread that waits for the debug-server mutex,
// or taken off a state by the tracer keeps it set with nobody to deliver it;
// 3.11's traced threads then run the first instruction of their next call
// again and again.  While a callback runs or a thread waits (and once an
// exception was taken off a state), the tracer's watcher thread looks every
// 20 ms: it takes what landed on the states that cannot deliver now (their
// holds and waits find it kept) and, when no other state holds one, has the
// interpreter deliver an exception to its own state, which ends the request.
//
// The program itself may leave an exception for a thread blocked in a call
// (an Event's wait): the request then stays set until that thread wakes,
// and a traced thread that meanwhile calls a function never gets past its
// first instruction, so it may never let the blocked one go.  While traced
// threads run, the watcher also looks at the program's states every 100 ms:
// an exception that stayed undelivered on a traced thread's state from one
// look to the next is withheld from that state, and the thread's next event
// raises it (a call event holds it until the call has run, as for the thread
// policy).

enum { kWatchPollUs = 20000, kLookUs = 100000 };

static void *s_watch_lock = nullptr;  // guards the counts and s_watch_idle
static void *s_wake = nullptr;        // released once to wake the idle watcher
static int s_watch_started = 0;
static int s_watch_idle = 0;
static int s_watch_due = 0;  // callbacks running and threads waiting
static int s_request_stale = 0;
static int s_watch_traced = 0;  // the program's states are looked at (traced threads run)
static tParkedWait *s_waits = nullptr;

// An exception withheld from a program thread's state (owned), and what the
// last look saw undelivered.
struct tWithheld {
    void *tstate;
    long thread_id;
    PyObject *exc;
};
enum { kMaxWithheld = 32 };
static tWithheld s_withheld[kMaxWithheld];
static int s_withheld_count = 0;
static tWithheld s_undelivered[kMaxWithheld];  // `exc` borrowed, compared only
static int s_undelivered_count = 0;

bool tParkedWait::is_parked(void *ts) {
    for (tParkedWait *w = s_waits; w; w = w->next_)
        if (w->tstate_ == ts) return true;
    return is_stop_decoy_tstate(ts);
}

static bool watch_needed() {
    return PYVER == 311 && TAPI.tstate_offsets.async_exc != -1 && TAPI.PyThread_acquire_lock_timed;
}

// Whether a state that can deliver holds an exception: the request then is
// as it should be.
static bool deliverable_exc_pending() {
    void *interp = (void *)borrow_thread_state_interp(TS(s_watch_ts));
    for (void *ts = (void *)TAPI.PyInterpreterState_ThreadHead(IS(interp)); ts;
         ts = (void *)TAPI.PyThreadState_Next(TS(ts)))
        if (!tParkedWait::is_parked(ts) && *async_exc_slot(ts)) return true;
    return false;
}

static bool thread_state_listed(void *interp, void *tstate) {
    for (void *ts = (void *)TAPI.PyInterpreterState_ThreadHead(IS(interp)); ts;
         ts = (void *)TAPI.PyThreadState_Next(TS(ts)))
        if (ts == tstate) return true;
    return false;
}

static void drop_withheld(int i) {
    tr_xdecref(s_withheld[i].exc);
    s_withheld[i] = s_withheld[--s_withheld_count];
    gSelf.pending_exc_count--;
}

static bool was_undelivered(void *tstate, PyObject *exc) {
    for (int i = 0; i < s_undelivered_count; i++)
        if (s_undelivered[i].tstate == tstate && s_undelivered[i].exc == exc) return true;
    return false;
}

// Takes off the traced threads' states what stayed undelivered since the
// last look; true when something was taken.  A withheld exception counts as
// pending, so every event reaches the dispatch that raises it.
static bool withhold_undelivered() {
    void *interp = (void *)borrow_thread_state_interp(TS(s_watch_ts));
    // A thread that ended without running Python code again gets nothing.
    for (int i = s_withheld_count - 1; i >= 0; i--)
        if (!thread_state_listed(interp, s_withheld[i].tstate)) drop_withheld(i);
    bool taken = false;
    int seen = 0;
    for (void *ts = (void *)TAPI.PyInterpreterState_ThreadHead(IS(interp)); ts;
         ts = (void *)TAPI.PyThreadState_Next(TS(ts))) {
        PyObject *exc = *async_exc_slot(ts);
        if (!exc || tParkedWait::is_parked(ts) ||
            borrow_thread_state_traceobj(TS(ts)) != gSelf.trace_function)
            continue;
        if (!was_undelivered(ts, exc)) {
            if (seen < kMaxWithheld) s_undelivered[seen++] = {ts, 0, exc};
            continue;
        }
        int i = 0;
        while (i < s_withheld_count && s_withheld[i].tstate != ts) i++;
        if (i == kMaxWithheld) continue;
        if (i == s_withheld_count) {
            s_withheld[s_withheld_count++] = {ts, thread_id_of(ts), nullptr};
            gSelf.pending_exc_count++;
        }
        keep_async_exc(&s_withheld[i].exc, take_async_exc(ts));
        taken = true;
    }
    s_undelivered_count = seen;
    return taken;
}

void leave_withheld() {
    s_undelivered_count = 0;
    while (s_withheld_count > 0) {
        tWithheld *w = &s_withheld[s_withheld_count - 1];
        PyObject *exc = w->exc;
        long id = w->thread_id;
        w->exc = nullptr;
        drop_withheld(s_withheld_count - 1);
        TAPI.PyThreadState_SetAsyncExc((unsigned long)id, exc);
        tr_decref(exc);
    }
}

bool take_withheld_async_exc(void *tstate, tStopArrivals *out) {
    for (int i = 0; i < s_withheld_count; i++) {
        tWithheld *w = &s_withheld[i];
        if (w->tstate != tstate || w->thread_id != thread_id_of(tstate)) continue;
        PyObject *exc = w->exc;
        w->exc = nullptr;
        drop_withheld(i);
        replace_async_exc(out, exc);
        return true;
    }
    return false;
}

// On the watcher, with the interpreter lock.
void settle_request() {
    TAPI.PyThread_acquire_lock(s_watch_lock, 1);
    bool taken = s_request_stale != 0;
    s_request_stale = 0;
    bool traced = s_watch_traced != 0;
    if (traced && gSelf.tracing != 1) s_watch_traced = 0;
    TAPI.PyThread_release_lock(s_watch_lock);
    if (traced && gSelf.tracing != 1)
        leave_withheld();
    else if (traced && withhold_undelivered())
        taken = true;
    for (int i = 0; i < s_decoy_count; i++) {
        tDecoy *d = s_decoys[i];
        PyObject *exc = d->depth > 0 ? take_async_exc(d->tstate) : nullptr;
        if (exc) {
            keep_async_exc(&d->kept, exc);
            taken = true;
        }
    }
    for (tParkedWait *w = s_waits; w; w = w->next_) {
        if (PyObject *exc = take_async_exc(w->tstate_)) {
            keep_async_exc(&w->kept_, exc);
            taken = true;
        }
    }
    PyObject *check = check_function();
    if (!taken || !check || deliverable_exc_pending()) return;
    PyObject **own = async_exc_slot(s_watch_ts);
    *own = tr_newref(TAPI.PyExc_RuntimeError);
    PyObject *res = tr_call0(check);
    if (res)
        tr_decref(res);
    else
        TAPI.PyErr_Clear();
    tr_xdecref(take_async_exc(s_watch_ts));  // not delivered: no request was set
}

// Between looks at the program's states alone the watcher naps, counted as
// idle: a callback or wait that begins wakes it.
static void watch_func(void *) {
    bool idle = false, napping = false;
    for (;;) {
        if (idle) {
            TAPI.PyThread_acquire_lock(s_wake, 1);
        } else if (napping &&
                   !TAPI.PyThread_acquire_lock_timed(s_wake, kLookUs - kWatchPollUs, 0)) {
            TAPI.PyThread_acquire_lock(s_watch_lock, 1);
            bool woken = !s_watch_idle;  // the release is on its way
            s_watch_idle = 0;
            TAPI.PyThread_release_lock(s_watch_lock);
            if (woken) TAPI.PyThread_acquire_lock(s_wake, 1);
        }
        // Nothing to do for callbacks that end within a poll.
        TAPI.PyThread_acquire_lock_timed(s_wake, kWatchPollUs, 0);
        TAPI.PyThread_acquire_lock(s_watch_lock, 1);
        bool due = s_watch_due > 0 || s_request_stale || s_watch_traced;
        TAPI.PyThread_release_lock(s_watch_lock);
        if (due) {
            TAPI.PyEval_AcquireThread(TS(s_watch_ts));
            settle_request();
            TAPI.PyEval_ReleaseThread(TS(s_watch_ts));
        }
        TAPI.PyThread_acquire_lock(s_watch_lock, 1);
        bool busy = s_watch_due > 0 || s_request_stale;
        idle = !busy && !s_watch_traced;
        napping = !busy && s_watch_traced;
        s_watch_idle = idle || napping;
        TAPI.PyThread_release_lock(s_watch_lock);
    }
}

// With the interpreter lock.  A watcher that cannot start is logged; the
// request then stays as before.
static void start_watcher() {
    s_watch_started = 1;
    s_watch_lock = TAPI.PyThread_allocate_lock();
    s_wake = TAPI.PyThread_allocate_lock();
    void *ts = tr_current_tstate();
    // No Python code runs here: a traced thread that runs code while the
    // request is stale meets 3.11's loop itself.
    s_watch_ts = TAPI.PyThreadState_New(borrow_thread_state_interp(TS(ts)));
    if (s_watch_lock && s_wake && s_watch_ts) {
        // No thread has id 0: nothing is aimed at the watcher's state, and
        // the tracer never traces it.
        set_thread_state_thread_id(TS(s_watch_ts), 0);
        increment_thread_state_tracing(TS(s_watch_ts));
        TAPI.PyThread_acquire_lock(s_wake, 1);
        if (TAPI.PyThread_start_new_thread(watch_func, nullptr) != (unsigned long)-1) return;
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    DLOG(kLogInternalFailures, "Failure: no watcher thread for the pending exception request\n");
    s_watch_lock = nullptr;  // the failure is for good; the locks are let go
}

// Whether a thread of the program besides the calling one has a state (no
// thread has id 0: the tracer's own states and idle stand-ins have it).
static bool other_program_threads(void *me) {
    void *interp = (void *)borrow_thread_state_interp(TS(me));
    for (void *ts = (void *)TAPI.PyInterpreterState_ThreadHead(IS(interp)); ts;
         ts = (void *)TAPI.PyThreadState_Next(TS(ts)))
        if (ts != me && thread_id_of(ts) != 0 && !is_stop_decoy_tstate(ts)) return true;
    return false;
}

// Whether the watcher runs; it starts once another thread could meet the
// request.
static bool watcher_running(bool may_start) {
    if (!watch_needed()) return false;
    if (!s_watch_started) {
        // Its state would keep a subinterpreter from ending.
        void *ts = tr_current_tstate();
        if (!may_start || in_subinterpreter(ts) || !other_program_threads(ts)) return false;
        start_watcher();
    }
    return s_watch_lock != nullptr;
}

// Counts a callback or wait (by +1, its end by -1) or notes a stale request
// (0), and wakes the watcher when it idles; false when nothing was counted.
static bool watch(int by) {
    if (!watcher_running(by >= 0)) return false;
    TAPI.PyThread_acquire_lock(s_watch_lock, 1);
    s_watch_due += by;
    if (by == 0) s_request_stale = 1;
    bool wake = s_watch_idle && by >= 0;
    if (wake) s_watch_idle = 0;
    TAPI.PyThread_release_lock(s_watch_lock);
    if (wake) TAPI.PyThread_release_lock(s_wake);
    return true;
}

void note_async_request_stale() {
    watch(0);
}

void watch_traced_threads() {
    if (s_watch_traced || !watcher_running(true)) return;
    TAPI.PyThread_acquire_lock(s_watch_lock, 1);
    s_watch_traced = 1;
    bool wake = s_watch_idle != 0;
    s_watch_idle = 0;
    TAPI.PyThread_release_lock(s_watch_lock);
    if (wake) TAPI.PyThread_release_lock(s_wake);
}

static void forget_watcher_at_fork() {
    // The watcher did not survive, and its state is freed with the others;
    // it may have held its lock.
    s_watch_lock = nullptr;
    s_wake = nullptr;
    s_watch_started = 0;
    s_watch_idle = 0;
    s_watch_due = 0;
    s_request_stale = 0;
    s_watch_traced = 0;
    s_watch_ts = nullptr;
    s_waits = nullptr;
    // The other threads are gone: what was withheld from them too.
    for (int i = 0; i < s_withheld_count; i++) tr_xdecref(s_withheld[i].exc);
    gSelf.pending_exc_count -= s_withheld_count;
    s_withheld_count = 0;
    s_undelivered_count = 0;
}

tParkedWait::tParkedWait() : tstate_(nullptr), kept_(nullptr), next_(nullptr) {
    if (!watch(1)) return;
    tstate_ = tr_current_tstate();
    next_ = s_waits;
    s_waits = this;
}

tParkedWait::~tParkedWait() {
    if (!tstate_) return;
    tParkedWait **p = &s_waits;
    while (*p && *p != this) p = &(*p)->next_;
    if (*p) *p = next_;
    watch(-1);
    // Left for the thread again, unless a later one came: its dispatch takes
    // it, or the interpreter raises it at its next check.
    if (kept_ && !*async_exc_slot(tstate_)) {
        tOwnDecoysMasked masked(tstate_);
        TAPI.PyThreadState_SetAsyncExc((unsigned long)thread_id_of(tstate_), kept_);
    }
    tr_xdecref(kept_);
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
        tOwnDecoysMasked masked(ts);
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
    drop_traceback(value);
    TAPI.PyErr_Restore(type, value, nullptr);
    return -1;
}

int raise_stop_arrivals(tStopArrivals *arrivals) {
    if (arrivals->raised_type) {
        // It is on its way already: what else arrived waits for the next check.
        PyObject *type = arrivals->raised_type, *value = arrivals->raised_value;
        arrivals->raised_type = arrivals->raised_value = nullptr;
        rearm_stop_arrivals(arrivals);
        TAPI.PyErr_Restore(type, value, nullptr);
        return -1;
    }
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

// Trips a noted SIGINT and makes a raised interruption an asynchronous
// exception of its class, in place of one that arrived (which it would have
// preceded).
static void prepare_to_leave(tStopArrivals *arrivals) {
    if (arrivals->sigint) trip_sigint();
    arrivals->sigint = 0;
    if (arrivals->raised_type) {
        tr_xdecref(arrivals->async_exc);
        arrivals->async_exc = arrivals->raised_type;
        arrivals->raised_type = nullptr;
        tr_clear(&arrivals->raised_value);
    }
}

void move_stop_arrivals(tStopArrivals *to, tStopArrivals *from) {
    if (from->async_exc) replace_async_exc(to, from->async_exc);
    from->async_exc = nullptr;
    if (from->sigint) to->sigint = 1;
    from->sigint = 0;
    if (from->raised_type) {
        tr_xdecref(to->raised_type);
        tr_xdecref(to->raised_value);
        to->raised_type = from->raised_type;
        to->raised_value = from->raised_value;
        from->raised_type = from->raised_value = nullptr;
    }
}

void leave_stop_arrivals_for(long thread_id, tStopArrivals *arrivals) {
    prepare_to_leave(arrivals);
    if (PyObject *exc = arrivals->async_exc) {
        arrivals->async_exc = nullptr;
        // A thread that has ended gets nothing.
        TAPI.PyThreadState_SetAsyncExc((unsigned long)thread_id, exc);
        tr_decref(exc);
    }
}

void drop_stop_arrivals(tStopArrivals *arrivals) {
    tr_clear(&arrivals->async_exc);
    tr_clear(&arrivals->raised_type);
    tr_clear(&arrivals->raised_value);
    arrivals->sigint = 0;
}

void rearm_stop_arrivals(tStopArrivals *arrivals) {
    prepare_to_leave(arrivals);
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
