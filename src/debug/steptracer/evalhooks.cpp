// Frame-evaluation hooks, which give threads started outside the threading
// module their trace function, and the new-thread bootstrap.
#include "evalhooks.h"

#include "dispatch.h"
#include "helpers.h"
#include "lifecycle.h"
#include "state.h"
#include "stepping.h"
#include "threadops.h"

// Gives threads that reach the interpreter on their own a trace function, by standing in for its
// frame evaluator. One of three hooks is installed, matching the evaluator signature the
// interpreter offers; on a thread's outermost frame it applies the thread policy, then hands the
// frame to the evaluator saved in gSelf. A saved evaluator that is not null doubles as the mark
// that a hook is in place, and update_eval_frame installs or removes hooks by it. The bootstrap
// takes a trace event from Python, asks the policy, and either installs the tracer and dispatches
// the event or turns tracing off for the thread.
typedef PyObject *(*tEvalNoTState)(PyObject *frame, int throwflag);
typedef PyObject *(*tEvalWithTState)(void *tstate, PyObject *frame, int throwflag);
typedef PyObject *(*tEvalInterpFrame)(void *tstate, void *iframe, int throwflag);

// Each hook takes the evaluator it hands the frame to before anything that
// can run Python code (the thread policy, a log line written through a file
// object): a reset on another thread meanwhile puts the interpreter's own
// evaluator back and forgets the saved one.
static PyObject *tarvdb_eval_frame_no_thread_state(PyObject *frame, int throwflag) {
    tEvalNoTState eval = (tEvalNoTState)gSelf.default_eval_frame_no_thread_state;
    // Nested calls skip the policy, so they pay just for this test and the hand-over.
    if (is_outermost_frame(FR(frame))) ensure_tstate_tracing_function(tr_current_tstate());
    return eval(frame, throwflag);
}

static PyObject *tarvdb_eval_frame_with_thread_state(void *tstate, PyObject *frame, int throwflag) {
    tEvalWithTState eval = (tEvalWithTState)gSelf.default_eval_frame_with_thread_state;
    if (is_outermost_frame(FR(frame))) {
        CORELOG("In tarvdb_eval_frame(); thread:%ld\n", get_thread_ident());
        ensure_tstate_tracing_function(tstate);
    }
    return eval(tstate, frame, throwflag);
}

static PyObject *tarvdb_eval_frame_py_interpreter_frame(void *tstate, void *iframe, int throwflag) {
    tEvalInterpFrame eval = (tEvalInterpFrame)gSelf.default_eval_frame_py_interpreter_frame;
    // An offset of -1 means the field's place is not known. The test below is then skipped, first
    // stays true, and each evaluated frame goes through the thread check.
    intptr_t cf_off = TAPI.tstate_offsets.cframe, cur_off = TAPI.cframe_offsets.current_frame;
    bool first = true;
    if (cf_off != -1 && cur_off != -1) {
        void *cframe = *(void **)((char *)tstate + cf_off);
        // The evaluator called at the end links iframe in, so current_frame still names the caller
        // here. Null means the thread is running no Python frame yet.
        first = !cframe || !*(void **)((char *)cframe + cur_off);
    }
    if (first) {
        CORELOG("In tarvdb_eval_frame_py_interpreter_frame(); thread:%ld\n", get_thread_ident());
        ensure_tstate_tracing_function(tstate);
    }
    return eval(tstate, iframe, throwflag);
}

// Brings the installed hook in line with use_eval_frame and tracing: both set installs, anything
// else restores. Repeated calls are harmless, because the saved evaluators show what has been done
// already.
void update_eval_frame() {
    if (gSelf.use_eval_frame && gSelf.tracing) {
        // Already installed. Reading the evaluator again would save our own hook as the default,
        // and it would then call itself without end.
        if (gSelf.default_eval_frame_no_thread_state ||
            gSelf.default_eval_frame_with_thread_state ||
            gSelf.default_eval_frame_py_interpreter_frame)
            return;
        void *with = (void *)XPy_GetEvalFrameFunctionWithThreadState();
        void *none = (void *)XPy_GetEvalFrameFunctionNoThreadState();
        void *iframe = (void *)XPy_GetEvalFrameFunctionPyInterpreterFrame();
        if (!with && !none && !iframe) return;
        // The same recursion threatens when the interpreter still runs one of our hooks though no
        // evaluator is saved, so nothing is touched then.
        if (with == (void *)tarvdb_eval_frame_with_thread_state ||
            none == (void *)tarvdb_eval_frame_no_thread_state ||
            iframe == (void *)tarvdb_eval_frame_py_interpreter_frame)
            return;
        // One variant is replaced, in this order of preference: with thread state, without it,
        // interpreter frame. The evaluator is saved after the setter succeeds, so a failed install
        // leaves the mark null and a later call tries again.
        if (with) {
            if (XPy_SetEvalFrameFunctionWithThreadState(
                    EVALFN(tarvdb_eval_frame_with_thread_state)) == 0) {
                gSelf.default_eval_frame_with_thread_state = with;
                CORELOG("Succeeded to set eval_frame_with_thread_state function\n");
            } else {
                CORELOG("Failed to set eval_frame_with_thread_state function\n");
            }
        } else if (none) {
            if (XPy_SetEvalFrameFunctionNoThreadState(EVALFN(tarvdb_eval_frame_no_thread_state)) ==
                0) {
                gSelf.default_eval_frame_no_thread_state = none;
                CORELOG("Succeeded to set eval_frame_no_thread_state function (no tstate)\n");
            } else {
                CORELOG("Failed to set eval_frame_no_thread_state function (no tstate)\n");
            }
        } else {
            if (XPy_SetEvalFrameFunctionPyInterpreterFrame(
                    EVALFN(tarvdb_eval_frame_py_interpreter_frame)) == 0) {
                gSelf.default_eval_frame_py_interpreter_frame = iframe;
                CORELOG("Succeeded to set eval_frame_py_interpreter_frame function\n");
            } else {
                CORELOG("Failed to set eval_frame_py_interpreter_frame function\n");
            }
        }
        return;
    }
    // Each saved evaluator is forgotten only once the interpreter has taken it back. After a
    // failure it stays, so a hook still in place can go on handing frames to it and the next call
    // can retry.
    if (gSelf.default_eval_frame_with_thread_state) {
        if (XPy_SetEvalFrameFunctionWithThreadState(
                EVALFN(gSelf.default_eval_frame_with_thread_state)) != 0) {
            CORELOG("Failed to reset eval_frame_with_thread_state function back to the default\n");
            return;
        }
        gSelf.default_eval_frame_with_thread_state = nullptr;
    }
    if (gSelf.default_eval_frame_no_thread_state) {
        if (XPy_SetEvalFrameFunctionNoThreadState(
                EVALFN(gSelf.default_eval_frame_no_thread_state)) != 0) {
            CORELOG("Failed to reset eval_frame_no_thread_state function back to the default\n");
            return;
        }
        gSelf.default_eval_frame_no_thread_state = nullptr;
    }
    if (gSelf.default_eval_frame_py_interpreter_frame) {
        if (XPy_SetEvalFrameFunctionPyInterpreterFrame(
                EVALFN(gSelf.default_eval_frame_py_interpreter_frame)) != 0) {
            CORELOG(
                "Failed to reset eval_frame_py_interpreter_frame function back to the default\n");
            return;
        }
        gSelf.default_eval_frame_py_interpreter_frame = nullptr;
    }
}

// Setting the flag while tracing is off installs nothing; the hook goes in at a later
// update_eval_frame call made with tracing on.
void tracer_set_use_eval_frame(int flag) {
    gSelf.use_eval_frame = flag;
    update_eval_frame();
}

// Returns a new reference, or null with an exception set, as a method called from Python must.
PyObject *_tracer_bootstrap_new_thread(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *frame, *arg;
    int what;
    if (!parse_trace_args(args, "bootstrap_new_thread", &frame, &what, &arg)) return nullptr;
    void *ts = tr_current_tstate();
    tThreadData *td = get_current_thread_data(&gSelf.thread_data);
    if (!td) return nullptr;
    // The policy callback may take this record out of the thread table, yet td is read until the
    // end, so the pin has to span the whole function.
    tRecordPin pin(td);
    reinit_thread_data_for_tstate(td, ts);
    int debug = __should_debug_thread(td);
    // What reached the thread while the policy callback ran was left on its
    // state: it is raised at this event (2.x would check for it only many
    // instructions later).
    tStopArrivals arrivals;
    collect_landed_async_exc(&arrivals);
    PyObject *res;
    // removed_from_table is read after the policy has run, since that call is what can change it.
    if (debug && !td->removed_from_table) {
        install_tracer_into_frames(ts);
        // Tested again because the record's state can change while the frames are being set up.
        if (!td->removed_from_table && !td->tstate_trace_function_set)
            set_tstate_c_dispatch(ts, td);
        res = trace_dispatch_with(frame, what, arg);
    } else {
        // Clears the thread's trace function, so no further events arrive; None as the result also
        // leaves this frame without a local one.
        TAPI.PyEval_SetTrace(nullptr, nullptr);
        res = tr_newref(tr_none());
    }
    // With an exception already on its way out, the arrivals are put back for later instead of
    // replacing it. Otherwise they are raised now, and the result must go, since a call may not
    // return a value with an exception set.
    if (!res) {
        rearm_stop_arrivals(&arrivals);
    } else if (raise_stop_arrivals(&arrivals) < 0) {
        tr_decref(res);
        res = nullptr;
    }
    return res;
}
