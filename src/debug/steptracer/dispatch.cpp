// Trace dispatch: the quick answers to the common events and the full
// dispatch of call, line, return and exception events.
#include "dispatch.h"

#include <string.h>

#include "bpops.h"
#include "conames.h"
#include "exceptops.h"
#include "helpers.h"
#include "idlethread.h"
#include "lifecycle.h"
#include "state.h"
#include "stepping.h"
#include "stopinterrupts.h"
#include "sublanguage.h"
#include "threadops.h"

// Offset of f_trace in the frame objects of 3.11 and 3.12, which keep it
// right after f_back and f_frame; other versions use the binding's offset.
static intptr_t s_frame_trace_off = -1;

// Offset of f_trace_lines: right after f_trace on 3.7 to 3.9, after f_trace
// and a 4-byte field on 3.10 (f_stackdepth) and on 3.11 and 3.12 (f_lineno).
// It is used only once a live frame's attribute agreed with it.
static intptr_t s_frame_trace_lines_off = -1;

static bool trace_lines_byte_agrees(PyObject *frame, intptr_t off) {
    char *byte = (char *)frame + off;
    char orig = *byte;
    bool agrees = true;
    for (int flag = 0; flag < 2 && agrees; flag++)
        agrees = set_frame_trace_lines(FR(frame), flag) == 0 && *byte == flag;
    if (set_frame_trace_lines(FR(frame), orig != 0) < 0) agrees = false;
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    return agrees;
}

void settle_frame_trace_offset() {
    s_frame_trace_off = TAPI.frame_offsets.trace;
    if (s_frame_trace_off == -1 && TAPI.major_version == 3 &&
        (TAPI.minor_version == 11 || TAPI.minor_version == 12))
        s_frame_trace_off = TAPI.pyobject_offsets.type + 3 * (intptr_t)sizeof(void *);
    s_frame_trace_lines_off = -1;
    if (s_frame_trace_off == -1 || !is_frame_trace_lines_supported()) return;
    intptr_t off = s_frame_trace_off + (intptr_t)sizeof(void *) + (PYVER >= 310 ? 4 : 0);
    PyObject *frame = innermost_frame_of(tr_current_tstate());
    if (frame && tr_is_exact(frame, TAPI.PyFrame_Type_ptr) && trace_lines_byte_agrees(frame, off))
        s_frame_trace_lines_off = off;
    tr_xdecref(frame);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
}

// The frame's line-events switch (3.7 and later), written straight into the
// frame where its offset is known.
void set_trace_lines_fast(PyObject *frame, int on) {
    if (s_frame_trace_lines_off != -1 && tr_is_exact(frame, TAPI.PyFrame_Type_ptr)) {
        *((char *)frame + s_frame_trace_lines_off) = on ? 1 : 0;
        return;
    }
    if (set_frame_trace_lines(FR(frame), on) < 0) TAPI.PyErr_Clear();
}

static inline PyObject *frame_trace_fast(PyObject *frame) {
    intptr_t off = s_frame_trace_off;
    if (off != -1 && tr_is_exact(frame, TAPI.PyFrame_Type_ptr))
        return *(PyObject **)((char *)frame + off);
    PyObject *t = borrow_frame_trace(FR(frame));
    if (!t && TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    return t;
}

PyObject *frame_trace_of(PyObject *frame) {
    return frame_trace_fast(frame);
}

int time_for_idle_call(int count) {
    if (gSelf.tracing != 1 || gSelf.idling || gSelf.idle_period == 0) return 0;
    if (count) {
        gSelf.idle_instruction_count++;
        if (gSelf.idle_instruction_count <= gSelf.idle_instruction_threshold) return 0;
    }
    return get_ticks() >= gSelf.idle_time_threshold;
}

// The idle callback's failure is logged and cleared: it must not leak into
// the debugged program's code.
void call_idle_cb_guarded() {
    gSelf.idling = 1;
    CORELOG("Calling idle cb\n");
    hold_other_threads_at_next_line();
    PyObject *res = call_held_cb(gSelf.idle_cb, nullptr, nullptr);
    if (res)
        tr_decref(res);
    else
        tr_log_and_clear(kLogInternalFailures, "Exception raised by idle callback\n");
    gSelf.idling = 0;
    gSelf.idle_instruction_count = 0;
    gSelf.idle_time_threshold = get_ticks() + gSelf.idle_period;
}

static int call_line_cb(PyObject *frame) {
    hold_other_threads_at_next_line();
    tStopMark stopped;
    PyObject *res = call_held_cb(gSelf.line_cb, frame, nullptr);
    if (!res) return -1;
    tr_decref(res);
    return 0;
}

static void set_thread_name_at_call(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    // A thread whose stack never qualifies stops paying for the walk.
    if (td->thread_name || td->name_attempts > kMaxNameAttempts) return;
    td->name_attempts++;
    if (is_internal_frame(ctx->frame)) return;
    PyObject *caller = get_frame_back(FR(ctx->frame));
    if (!caller) {
        TAPI.PyErr_Clear();
        return;
    }
    PyObject *name = nullptr;
    PyObject *caller_code = get_frame_code(FR(caller));
    const char *cname = caller_code ? tr_text_of(borrow_code_name(caller_code)) : nullptr;
    PyObject *outer = get_frame_back(FR(caller));
    PyObject *outer_code = outer ? get_frame_code(FR(outer)) : nullptr;
    const char *oname = outer_code ? tr_text_of(borrow_code_name(outer_code)) : nullptr;
    const char *bootstrap_inner = PY3 ? "_bootstrap_inner" : "__bootstrap_inner";
    if (cname && oname && !strcmp(cname, "run") && !strcmp(oname, bootstrap_inner)) {
        const char *path = __tracer_get_full_path(&gSelf.co_pathname_table, caller);
        bool in_threading = false;
        if (path) {
            char buf[kCOPathBufSize];
            strncpy(buf, path, sizeof(buf) - 1);
            buf[sizeof(buf) - 1] = 0;
            prune_py_c_or_o(buf);
            size_t n = strlen(buf);
            in_threading = n >= 12 && !strcmp(buf + n - 12, "threading.py");
        }
        name = __get_thread_name(in_threading ? ctx->frame : caller);
    } else {
        int count = 1;  // the event's frame
        PyObject *outermost = nullptr;
        for_each_frame(caller, [&](PyObject *f) {
            if (!is_internal_frame(f)) {
                count++;
                tr_assign(&outermost, f);
            }
            return 0;
        });
        if (count >= 5 && outermost) {
            PyObject *oc = get_frame_code(FR(outermost));
            PyObject *n = oc ? get_code_name(oc) : nullptr;
            const char *t = n ? tr_text_of(n) : nullptr;
            if (t && strcmp(t, "_bootstrap") && strcmp(t, "__bootstrap")) name = tr_newref(n);
            tr_xdecref(n);
            tr_xdecref(oc);
        }
        tr_xdecref(outermost);
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    if (name) {
        td->thread_name = name;
        CORELOG("SET THREAD NAME %s\n", log_name(tr_text_of(name)));
    }
    tr_xdecref(outer_code);
    tr_xdecref(outer);
    tr_xdecref(caller_code);
    tr_decref(caller);
}

static void dispatch_call(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    PyObject *frame = ctx->frame;
    if (!gSelf.tracing) {
        CORELOG("TRACER CALL STOPPED TRACER\n");
        ctx->stop_trace = 1;
        return;
    }
    if (!tr_is_frame(frame)) return;
    PyObject *code = get_frame_code(FR(frame));
    if (!code) {
        TAPI.PyErr_Clear();
        CORELOG("TRACER CALL STOPPED TRACER\n");
        ctx->stop_trace = 1;
        return;
    }
    if (gDPrintfFile && (get_dprintf_mask() & kLogCore)) {
        const char *nm = tr_text_of(borrow_code_name(code));
        const char *path = LookupCOPathname(&gSelf.co_pathname_table, code);
        if (!path) TAPI.PyErr_Clear();
        do_dprintf(kLogCore,
                   "in call: name = %s, filename = %s, lineno = %zd, is module toplevel = %d, "
                   "thread = %ld\n",
                   log_name(nm), log_name(path), (Py_ssize_t)get_code_firstlineno(code),
                   is_module_toplevel_frame(frame), get_thread_ident());
        TAPI.PyErr_Clear();
    }
    set_thread_name_at_call(ctx);
    bool propagate = false, fail = false;
    if (is_module_toplevel_frame(frame)) {
        if (__tracer_top_level_call(frame) < 0) {
            CORELOG("Exiting dispatch_call on error in __tracer_top_level_call\n");
            propagate = true;
        }
    } else if (!LookupCOPathname(&gSelf.co_pathname_table, code)) {
        if (TAPI.PyErr_Occurred())
            propagate = true;
        else
            __resolve_full_path_for_frame(&gSelf.co_pathname_table, frame, 0);
    }
    tr_decref(code);
    if (!propagate) {
        if (td->bot_frame == tr_none()) {
            tr_assign(&td->bot_frame, frame);
            CORELOG("********************** SET BOT FRAME = %p\n", (void *)frame);
        }
        sub_language_call_event(ctx);
        if (td->sub_language_hook && __tracer_sub_language_stop_here_without_mutex(ctx, 0)) {
            if (!dispatch_ctx_acquire_mutex(ctx)) return;
            if (call_line_cb(frame) < 0) fail = true;
        }
        if (!fail &&
            borrow_thread_state_traceobj(TS(tr_current_tstate())) == gSelf.trace_function) {
            if (update_f_trace(frame, td) < 0) fail = true;
        }
    }
    if (!propagate && !fail) return;
    tr_log_keep(kLogInternalFailures, "Failure: dispatch_call_without_mutex()\n");
    if (propagate) {
        CORELOG("PROPAGATING EXCEPTION INTO USER CODE\n");
        ctx->propagate_exception = 1;
    } else {
        TAPI.PyErr_Clear();
        CORELOG("TRACER CALL STOPPED TRACER\n");
        ctx->stop_trace = 1;
    }
}

// With one thread debugged at a time, a call event passed by during another
// thread's stop still gives the frame its trace function: its breakpoints
// stop once the stop ends.
static void trace_call_passed_by(tDispatchCtx *ctx) {
    PyObject *frame = ctx->frame;
    if (gSelf.tracing != 1 || !tr_is_frame(frame) ||
        borrow_thread_state_traceobj(TS(tr_current_tstate())) != gSelf.trace_function)
        return;
    if (update_f_trace(frame, ctx->thread_data) < 0)
        tr_log_and_clear(kLogInternalFailures, "Failure: trace_call_passed_by()\n");
}

static void dispatch_line(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    PyObject *frame = ctx->frame;
    if (!gSelf.tracing) {
        CORELOG("TRACER LINE STOPPED TRACER\n");
        ctx->stop_trace = 1;
        return;
    }
    if (!tr_is_frame(frame)) return;
    tSavedErr err;
    err.save();
    CORELOG("in dispatch_line: file=%s, lineno=%d\n",
            log_name(__tracer_get_full_path(&gSelf.co_pathname_table, frame)),
            (int)get_frame_lineno(FR(frame)));
    int stop = __tracer_stop_here_without_mutex(ctx, 1);
    if (!stop) {
        int tests_only;
        int maybe =
            tracer_maybe_break_here_without_mutex(&gSelf.bp_ops_data, td, frame, &tests_only);
        if (maybe && (tests_only ? dispatch_ctx_acquire_mutex_to_test(ctx)
                                 : dispatch_ctx_acquire_mutex(ctx))) {
            stop = __tracer_break_here(&gSelf.bp_ops_data, 1, td, frame);
            if (stop) CORELOG("Stopping here for breakpoint\n");
        }
        // A condition that holds stops under the lock, taken in its turn.
        dispatch_ctx_end_test(ctx);
        if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    }
    if (stop && dispatch_ctx_acquire_mutex(ctx)) {
        // An exception that reached the thread while it waited for the mutex
        // goes to the program at this line, before the stop, as it would
        // have at the line before had the wait fallen there.
        if (ctx->arrivals.async_exc) {
            CORELOG("Asynchronous exception before the stop: not stopping\n");
            err.restore();
            return;
        }
        if (call_line_cb(frame) < 0) {
            TAPI.PyErr_Clear();
            err.restore();
            CORELOG("TRACER LINE STOPPED TRACER\n");
            ctx->stop_trace = 1;
            return;
        }
    }
    err.restore();
}

static void release_sub_language(tThreadData *td) {
    tr_clear(&td->sub_language_marker);
    tr_clear(&td->sub_language_hook);
}

static void dispatch_return_event(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    PyObject *frame = ctx->frame;
    if (gDPrintfFile)
        CORELOG("entering dispatch_return; frame = %s\n", get_dprintf_frame_str1(FR(frame)));
    if (!gSelf.tracing) {
        CORELOG("TRACER RETURN STOPPED TRACER\n");
        ctx->stop_trace = 1;
    }
    bool failed = false;
    if (!ctx->arg) {
        int r = dispatch_exception_return(ctx);
        if (r == 1) return;
        if (r < 0) failed = true;
    }
    if (!failed) {
        int stop = 0;
        int category = __tracer_sub_language_get_frame_category(td, frame);
        if (category == -1 && frame == td->return_frame) {
            int suspended = get_frame_suspended_generator(FR(frame));
            if (step_passes_other_stop(ctx)) {
                CORELOG("Return frame passed for the stop of another thread\n");
            } else if (!suspended) {
                stop = 1;
                CORELOG("Stopping here because frame is return_frame\n");
            } else {
                td->stop_when_exited_stop_frame = 0;
            }
        } else if (__tracer_stop_here_without_mutex(ctx, 2)) {
            stop = 1;
            if (category == -1) CORELOG("Stopping here on other stopping point\n");
        }
        // A step that yields to another thread's stop goes on from the
        // frame's caller (below), as a step over of the return does.
        if (stop && !dispatch_ctx_acquire_mutex(ctx) && !ctx->yielded) return;
        if (stop && ctx->mutex_acquired) {
            PyObject *value = ctx->arg ? ctx->arg : tr_none();
            hold_other_threads_at_next_line();
            tStopMark stopped;
            PyObject *res = call_held_cb(gSelf.return_cb, frame, value);
            if (!res)
                failed = true;
            else
                tr_decref(res);
        } else if (frame == td->bot_frame) {
            tr_assign(&td->bot_frame, tr_none());
            if (gSelf.autoquit == 1 && gSelf.exc_data.to_be_ignored == 0) {
                CORELOG("QUIT_CB 2\n");
                if (!dispatch_ctx_acquire_mutex(ctx)) return;
                PyObject *res = call_held_cb(gSelf.quit_cb, nullptr, nullptr);
                if (res)
                    tr_decref(res);
                else
                    tr_log_and_clear(kLogInternalFailures, "Exception raised by quit callback\n");
            }
            gSelf.exc_data.to_be_ignored = 0;
            td->debug_thread_policy = -1;
            if (!frame_trace_fast(frame) && !gSelf.tracing) return;
        }
    }
    if (!failed && frame == td->stop_frame && td->stop_when_exited_stop_frame) {
        // The stop frame is left (a step begun at its return): the step goes
        // on as a step over in the nearest Python caller (f_back passes over
        // native callers such as sorted() calling a key), so it ends at that
        // frame's next line, exception or return, never in what the caller
        // calls next.  Without a Python caller it ends at the next event of
        // any frame.  Past the bottom frame nothing of the thread's debugged
        // part is left to stop in.
        PyObject *caller = get_frame_back(FR(frame));
        if (frame != td->bot_frame) {
            PyObject *target = caller && tr_is_frame(caller) ? caller : tr_none();
            tr_assign(&td->stop_frame, target);
            tr_assign(&td->return_frame, target);
            td->stop_when_exited_stop_frame = target != tr_none();
            td->step_over_lineno_start = -1;
            td->step_over_lineno_end = -1;
        }
        // The caller must deliver line events so that the step ends at its next line.
        if (caller && tr_is_frame(caller) && !frame_trace_fast(caller)) {
            set_frame_trace(FR(caller), gSelf.trace_function);
            if (use_idle_thread() && is_frame_trace_lines_supported() &&
                set_frame_trace_lines(FR(caller), 1) < 0)
                TAPI.PyErr_Clear();
        }
        tr_xdecref(caller);
        if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    }
    forget_frame_exc_info(&gSelf.exc_data, frame);
    if (frame == td->sub_language_marker) release_sub_language(td);
    if (failed) {
        TAPI.PyErr_Clear();
        CORELOG("TRACER RETURN STOPPED TRACER\n");
        ctx->stop_trace = 1;
    }
}

// A step begun at a frame's return (out, stop) may name that frame as the
// one whose return stops: it has none left, and holding it would keep its
// locals alive past the return (a `self` being finalised is resurrected,
// its weakref callbacks put off until the next step).
static void dispatch_return(tDispatchCtx *ctx) {
    dispatch_return_event(ctx);
    tThreadData *td = ctx->thread_data;
    PyObject *frame = ctx->frame;
    if (frame != td->return_frame || !tr_is_frame(frame)) return;
    if (get_frame_suspended_generator(FR(frame)) > 0) return;  // resumed later
    tr_assign(&td->return_frame, tr_none());
}

static void dispatch_exception(tDispatchCtx *ctx) {
    if (!dispatch_ctx_acquire_mutex_to_note(ctx)) return;
    CORELOG("---EXCEPTION---\n");
    if (!gSelf.tracing) {
        CORELOG("TRACER EXC STOPPED TRACER\n");
        ctx->stop_trace = 1;
        return;
    }
    PyObject *arg = ctx->arg;
    if (!tr_is_frame(ctx->frame) || !arg || !tr_is_exact(arg, TAPI.PyTuple_Type_ptr) ||
        TAPI.PyTuple_Size(arg) < 1) {
        CORELOG("  exit 0\n");
        return;
    }
    dispatch_exception_event(ctx);
}

static void inner_dispatch(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    gSelf.stat_instructions++;
    long holder = gSelf.mutex_thread_id;
    // With one thread debugged at a time, a thread waits only where it needs
    // the mutex itself.
    if (holder != -1 && holder != td->thread_id && gSelf.debug_all_threads) {
        CORELOG("Acquiring dbgserver mutex to stop thread %d\n", (int)td->thread_id);
        if (!dispatch_ctx_wait_for_holder(ctx)) return;
    }
    if (!gSelf.tracing) {
        CORELOG("IDLE STOPPED TRACER\n");
        ctx->stop_trace = 1;
        return;
    }
    holder = gSelf.mutex_thread_id;
    if (!gSelf.idling && gSelf.idle_period != 0 && (holder == -1 || holder == td->thread_id)) {
        gSelf.idle_instruction_count++;
        if (gSelf.idle_instruction_count > gSelf.idle_instruction_threshold &&
            get_ticks() >= gSelf.idle_time_threshold && dispatch_ctx_acquire_mutex(ctx))
            call_idle_cb_guarded();
    }
    switch (ctx->what) {
    case 0:
        dispatch_call(ctx);
        break;
    case 1:
        dispatch_exception(ctx);
        break;
    case 2:
        dispatch_line(ctx);
        break;
    case 3:
        dispatch_return(ctx);
        break;
    default:
        break;
    }
}

static void raise_pending(tThreadData *td) {
    PyObject *exc = td->pending_exc;
    td->pending_exc = nullptr;
    gSelf.pending_exc_count--;
    CORELOG("Raising pending exception: %p\n", (void *)exc);
    tr_raise_object(exc);
    tr_decref(exc);
}

// An exception that reaches a thread while its policy is asked at the call
// of a function, its first event after tracing began (or that was withheld
// while the thread was blocked), is held until that function has run:
// raised there, the call would fail before its first
// instruction, where no interpreter delivers what reached a thread that was
// blocked (a Condition's wait then returns without its lock).  The
// interpreter checks after a call returns and at a jump back: the held
// exception comes at the thread's next return event (of the function or of
// one it called) or at a line of the function that is not past the last one
// seen.
static void hold_arrivals_past_call(tDispatchCtx *ctx, PyObject *pending_before) {
    tThreadData *td = ctx->thread_data;
    tStopArrivals *a = &ctx->arrivals;
    bool arrived = a->async_exc || a->sigint || a->raised_type;
    if (!arrived && (!td->pending_exc || td->pending_exc == pending_before)) return;
    if (!td->held_frame) {
        td->held_frame = tr_newref(ctx->frame);
        gSelf.pending_exc_count++;
    }
    td->held_line = -1;
    move_stop_arrivals(&td->held, a);
}

static bool held_arrivals_due(tThreadData *td, PyObject *frame, int what) {
    if (what == 3) return true;
    if (what != 2 || frame != td->held_frame) return false;
    int line = get_frame_lineno(frame);
    if (td->held_line != -1 && line <= td->held_line) return true;
    td->held_line = line;
    return false;
}

static void release_held_arrivals(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    tr_clear(&td->held_frame);
    gSelf.pending_exc_count--;
    move_stop_arrivals(&ctx->arrivals, &td->held);
}

// From 3.12 a frame left by an exception reaches the trace function as a
// return of None.  Its last instruction then is not a return (or a yield).
static bool frame_left_by_exception(PyObject *frame) {
    tSavedErr err;
    err.save();
    bool left = false;
    PyObject *lasti = tr_getattr(frame, "f_lasti");
    PyObject *code = lasti ? get_frame_code(FR(frame)) : nullptr;
    PyObject *bytes = code ? tr_getattr(code, "co_code") : nullptr;
    if (lasti && bytes && tr_is_instance(bytes, TAPI.PyBytes_Type_ptr)) {
        long long i = tr_as_long(lasti);
        Py_ssize_t n = TAPI.PyBytes_Size(bytes);
        const unsigned char *b = (const unsigned char *)TAPI.PyBytes_AsString(bytes);
        if (b && i >= 0 && i < n) {
            unsigned op = b[i];
            left = op != 83 /* RETURN_VALUE */ && op != 121 /* RETURN_CONST */ &&
                   op != 150 /* YIELD_VALUE */;
        }
    }
    tr_xdecref(bytes);
    tr_xdecref(code);
    tr_xdecref(lasti);
    TAPI.PyErr_Clear();
    err.restore();
    return left;
}

// A normal return in free run that no stepping target, bottom frame,
// sub-language, stored exception, idle call or other thread cares about:
// the full return handling would do nothing for it.
static inline bool return_needs_nothing(tThreadData *td, PyObject *frame, PyObject *arg) {
    return arg && gSelf.tracing == 1 && !td->stop_frame && frame != td->return_frame &&
           frame != td->bot_frame && !td->sub_language_hook && !gSelf.exc_data.exc_info_for_frame &&
           gSelf.mutex_thread_id == -1 && gSelf.pending_exc_count == 0 && !gSelf.import_cb_active &&
           (gSelf.idle_period == 0 || !time_for_idle_call(1));
}

// The code object of the last quick call with its breakpoint-line answer,
// valid while the breakpoint-line set is the one held here.  Both are held,
// so their addresses cannot be reused by other objects meanwhile.
static PyObject *s_quick_code = nullptr;
static PyObject *s_quick_bp_version = nullptr;
static int s_quick_any_bps = 0;

void forget_quick_code() {
    tr_clear(&s_quick_code);
    tr_clear(&s_quick_bp_version);
}

static void remember_quick_code(PyObject *code, int any_bps) {
    PyObject *version = gSelf.co_pathname_table.bp_version;
    if (!version) return;
    tr_assign(&s_quick_code, code);
    tr_assign(&s_quick_bp_version, version);
    s_quick_any_bps = any_bps;
}

// A call in free run of a function whose code is registered and whose
// breakpoint-line answer is cached, on a thread whose bottom frame and name
// are known: the call event would only place the frame's trace function.
static bool call_handled_quickly(void *ts, tThreadData *td, PyObject *frame) {
    if (gSelf.tracing != 1 || td->stop_frame || td->bot_frame == tr_none() ||
        td->sub_language_hook || gSelf.sub_language_pending_hooks || gSelf.sub_language_markers ||
        gDPrintfFile || (!td->thread_name && td->name_attempts <= kMaxNameAttempts) ||
        gSelf.mutex_thread_id != -1 || gSelf.pending_exc_count != 0 || gSelf.import_cb_active ||
        !tr_is_exact(frame, TAPI.PyFrame_Type_ptr) ||
        borrow_thread_state_traceobj(TS(ts)) != gSelf.trace_function ||
        (gSelf.idle_period != 0 && time_for_idle_call(1)))
        return false;
    PyObject *code = get_frame_code(FR(frame));
    if (!code) {
        TAPI.PyErr_Clear();
        return false;
    }
    bool quick = false;
    bool no_bps = gSelf.bp_ops_data.userbps.numEntries == 0;
    int any_bps = -1;
    // Only registered function code is remembered, and its answer only for one
    // breakpoint-line set: what the lookup below would answer again.
    if (code == s_quick_code && s_quick_bp_version == gSelf.co_pathname_table.bp_version) {
        any_bps = s_quick_any_bps;
        quick = true;
    } else {
        tCodeQuickInfo info;
        if (GetCodeQuickInfo(&gSelf.co_pathname_table, code, &info) == 0 && info.registered &&
            info.flags != -1 && (info.flags & 0x2 /* CO_NEWLOCALS */) &&
            (no_bps || info.any_bps != -1)) {
            any_bps = info.any_bps;
            quick = true;
            if (any_bps != -1) remember_quick_code(code, any_bps);
        }
    }
    if (quick) {
        PyObject *want = (!no_bps && any_bps == 1) ? gSelf.trace_function : nullptr;
        if (frame_trace_fast(frame) != want) set_frame_trace(FR(frame), want);
        // As the call event's frame update does: with the idle thread in use
        // and the mutex free, only frames with a trace function get line events.
        if (gSelf.global_idle_thread_data.use_idle_thread)
            set_trace_lines_fast(frame, want != nullptr);
    }
    if (TAPI.PyErr_Occurred()) {
        TAPI.PyErr_Clear();
        quick = false;
    }
    tr_decref(code);
    return quick;
}

// The thread policy, held arrivals included.
static int should_debug_thread_at(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    if (ctx->what != 0 || td->debug_thread_policy != -1) return __should_debug_thread(td);
    PyObject *pending_before = td->pending_exc;
    int r = __should_debug_thread(td);
    hold_arrivals_past_call(ctx, pending_before);
    return r;
}

static int c_dispatch_full(PyObject *frame, int what, PyObject *arg) __attribute__((noinline));

// Most events are line events of frames without a trace function while
// nothing else is due: they are answered here, before the full dispatch
// sets up its frame.
int c_dispatch(PyObject *traceobj, PyObject *frame, int what, PyObject *arg) {
    (void)traceobj;
    if (what == 2 && gSelf.thread_f_trace_update_count == 0 && gSelf.pending_exc_count == 0 &&
        gSelf.idle_period == 0 && gSelf.mutex_thread_id == -1 && s_frame_trace_off != -1 &&
        tr_type(frame) == (PyObject *)TAPI.PyFrame_Type_ptr &&
        !*(PyObject **)((char *)frame + s_frame_trace_off))
        return 0;
    return c_dispatch_full(frame, what, arg);
}

static int c_dispatch_full(PyObject *frame, int what, PyObject *arg) {
    if (what == 2) {
        if (gSelf.thread_f_trace_update_count != 0) {
            void *ts = tr_current_tstate();
            tThreadData *td = find_thread_data(&gSelf.thread_data, ts);
            if (td && td->need_f_trace_update) {
                int r;
                {
                    tOverflowMark overflow(ts);
                    tRecursionBump bump(50);
                    r = update_all_f_trace_in_stack(frame, td);
                }
                if (r) {
                    // The failing frames' errors were logged and dropped: the event fails with one
                    // of its own.
                    if (!TAPI.PyErr_Occurred())
                        TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError,
                                             "Failed to set update_all_f_ftrace_in_thread");
                    return -1;
                }
                if (gSelf.thread_f_trace_update_count > 0) gSelf.thread_f_trace_update_count--;
            }
        }
        // A frame without trace function cannot stop: only a thread that
        // waits for the holder (all threads debugged) has business here.
        if (gSelf.pending_exc_count == 0 && (gSelf.idle_period == 0 || !time_for_idle_call(1)) &&
            (gSelf.mutex_thread_id == -1 || !gSelf.debug_all_threads) && !frame_trace_fast(frame))
            return 0;
    }
    tDispatchCtx ctx = {frame, what, arg, nullptr, 0, 0, 0, {}, 0, 0};
    if (tr_getpid() != gSelf.pid) return 0;
    tSavedErrno keep(gSelf.save_and_restore_errno);
    void *ts = tr_current_tstate();
    tThreadData *td = last_record_for(ts);
    if (td)
        td->thread_id = *(long *)((char *)ts + TAPI.tstate_offsets.thread_id);
    else
        td = get_current_thread_data(&gSelf.thread_data);
    if (!td) return -1;
    if (!td->dispatched) {
        td->dispatched = 1;
        // A record another thread made (start of tracing) is watched only here.
        if (!td->end_watched) watch_thread_end(td);
        watch_traced_threads();
    }
    ctx.thread_data = td;
    if (what == 0) note_thread_start_call(td, frame);
    tDispatchCtx *outer_ctx = td->active_dispatch_ctx;
    td->active_dispatch_ctx = &ctx;
    int result = 0;
    if (what == 3 && arg == tr_none() && PYVER >= 312 &&
        (frame == td->bot_frame || gSelf.exc_data.exc_info_for_frame || gSelf.exception_mode == 4 ||
         gSelf.exception_mode == 5) &&
        frame_left_by_exception(frame))
        ctx.arg = arg = nullptr;
    if ((what == 0 && call_handled_quickly((void *)td->tstate_id, td, frame)) ||
        (what == 3 && return_needs_nothing(td, frame, arg))) {
        gSelf.stat_instructions++;
        td->active_dispatch_ctx = outer_ctx;
        if (td->removed_from_table) thread_data_dispatch_done(td);
        return 0;
    }
    // From here on Python code may run (the quick answers above run none).
    tOverflowMark overflow(ts);
    tAsyncExcHold async_exc(ts);
    // Withheld from a blocked thread: raised at its first event, or once the
    // call of that event has run.  One that reached the state since replaces it.
    if (gSelf.pending_exc_count != 0 && take_withheld_async_exc(ts, &ctx.arrivals)) {
        if (async_exc.exc)
            tr_clear(&ctx.arrivals.async_exc);
        else if (what == 0)
            hold_arrivals_past_call(&ctx, td->pending_exc);
    }
    // Not in the debugger's own code, run by this thread while it holds the mutex.
    if (td->held_frame && gSelf.mutex_thread_id != td->thread_id && !dbgserver_mutex_tested(td) &&
        held_arrivals_due(td, frame, what))
        release_held_arrivals(&ctx);
    if (gSelf.pending_exc_count != 0 && td->pending_exc && !td->held_frame) {
        raise_pending(td);
        result = -1;
    } else if (gSelf.mutex_thread_id == td->thread_id || dbgserver_mutex_tested(td)) {
        CORELOG("recursive c_dispatch\n");
    } else if (!gSelf.debug_all_threads && holder_is_stopped() && !td->stop_frame) {
        // A thread with a step in progress is dispatched: passed by, it would
        // skip the step's lines, and a return passed by would end the step
        // nowhere.  It waits for the stop only where it stops itself.
        CORELOG("ignoring thread in c_dispatch\n");
        if (what == 0) trace_call_passed_by(&ctx);
    } else if (!should_debug_thread_at(&ctx)) {
        CORELOG("ignore thread by policy\n");
    } else {
        PyObject *saved_curr = td->curr_frame;
        td->curr_frame = tr_newref(frame);
        {
            tRecursionBump bump(50);
            inner_dispatch(&ctx);
        }
        if (ctx.stop_trace || !gSelf.tracing) {
            remove_tracer_from_frames(ts);
            if (td->tstate_trace_function_set) clear_tstate_c_dispatch(ts, td);
            leave_held_arrivals(td);
        }
        PyObject *cur = td->curr_frame;
        td->curr_frame = saved_curr;
        tr_xdecref(cur);
    }
    td->active_dispatch_ctx = outer_ctx;
    dispatch_ctx_end_test(&ctx);
    if (ctx.mutex_acquired)
        release_dbgserver_mutex(td);
    else
        thread_data_dispatch_done(td);
    // What reached the thread while it was stopped is raised at the stop's
    // event, in place of one that was pending when the dispatch began.  That
    // one is raised there too: left for the interpreter's next check, it
    // could wait for good where that check falls into the tracer's work
    // event after event (2.7 checks every so many instructions, and a loop
    // over a breakpoint with a condition can keep the same phase).
    if (async_exc.exc && !ctx.arrivals.async_exc) ctx.arrivals.async_exc = async_exc.take();
    if (ctx.arrivals.async_exc || ctx.arrivals.sigint || ctx.arrivals.raised_type) {
        if (ctx.arrivals.async_exc) async_exc.discard();
        // An error already on its way into the program goes first.
        if (result == -1 || ctx.propagate_exception)
            rearm_stop_arrivals(&ctx.arrivals);
        else if (raise_stop_arrivals(&ctx.arrivals) < 0)
            result = -1;
    }
    if (result == -1 || ctx.propagate_exception) return -1;
    return 0;
}

static int event_number(PyObject *event) {
    const char *s = tr_text_of(event);
    if (!s) return -2;
    switch (s[0]) {
    case 'c':
        return 0;
    case 'e':
        return 1;
    case 'l':
        return 2;
    case 'r':
        return 3;
    default:
        return -1;
    }
}

bool parse_trace_args(PyObject *args, const char *fname, PyObject **frame, int *what,
                      PyObject **arg) {
    if (!args || !tr_is_tuple(args) || TAPI.PyTuple_Size(args) != 3) {
        TAPI.PyErr_Format(TAPI.PyExc_TypeError,
                          "%s() takes exactly 3 arguments (frame, event, arg)", fname);
        return false;
    }
    *frame = TAPI.PyTuple_GetItem(args, 0);
    *what = event_number(TAPI.PyTuple_GetItem(args, 1));
    *arg = TAPI.PyTuple_GetItem(args, 2);
    if (*what == -2) {
        TAPI.PyErr_Format(TAPI.PyExc_TypeError, "%s(): the event must be a string", fname);
        return false;
    }
    return true;
}

PyObject *trace_dispatch_with(PyObject *frame, int what, PyObject *arg) {
    int r = 0;
    if (what >= 0) {
        // A return caused by an exception carries no value at the C level.
        r = c_dispatch(gSelf.trace_function, frame, what, arg);
    }
    if (r == 0) {
        void *ts = tr_current_tstate();
        if (borrow_thread_state_traceobj(TS(ts)) == gSelf.trace_function)
            TAPI.PyEval_SetTrace((Py_tracefunc)c_dispatch, gSelf.trace_function);
        return tr_newref(gSelf.trace_function);
    }
    if (TAPI.PyErr_Occurred()) return nullptr;
    return tr_newref(tr_none());
}

PyObject *_tracer_trace_dispatch(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *frame, *arg;
    int what;
    if (!parse_trace_args(args, "trace_dispatch", &frame, &what, &arg)) return nullptr;
    return trace_dispatch_with(frame, what, arg);
}

int tracer_break_at_current_line(int take_mutex) {
    void *ts = tr_current_tstate();
    ensure_tstate_tracing_function(ts);
    tThreadData *td = get_current_thread_data(&gSelf.thread_data);
    if (!td) return -1;
    int taken = take_mutex ? acquire_dbgserver_mutex(td) : 0;
    PyObject *frame = innermost_frame_of(ts);
    int r = 0;
    if (frame) {
        tAsyncExcHold async_exc(ts);
        increment_thread_state_tracing(TS(ts));
        r = call_line_cb(frame);
        decrement_thread_state_tracing(TS(ts));
        tr_decref(frame);
    }
    if (taken) release_dbgserver_mutex(td);
    return r;
}

PyObject *call_get_checksum_cb(const char *pathname) {
    if (!gSelf.bp_ops_data.checksums_enabled || !gSelf.bp_ops_data.get_checksum_cb)
        return tr_newref(tr_none());
    DLOG(kLogBreakpoints, "Getting checksum for %s\n", log_name(pathname));
    tThreadData *td = get_current_thread_data(&gSelf.thread_data);
    if (!td) {
        TAPI.PyErr_Clear();
        return tr_newref(tr_none());
    }
    int direct = 0;
    if (td->active_dispatch_ctx) {
        if (!dispatch_ctx_acquire_mutex(td->active_dispatch_ctx)) return tr_newref(tr_none());
    } else {
        if (!acquire_dbgserver_mutex(td)) return tr_newref(tr_none());
        direct = 1;
    }
    PyObject *res = nullptr;
    PyObject *name = tr_text(pathname);
    if (name) {
        res = call_held_cb(gSelf.bp_ops_data.get_checksum_cb, name, nullptr);
        tr_decref(name);
    }
    if (!res) {
        tr_log_and_clear(kLogInternalFailures, "Failure: get_file_checksum()\n");
        res = tr_newref(tr_none());
    }
    if (direct) release_dbgserver_mutex(td);
    return res;
}
