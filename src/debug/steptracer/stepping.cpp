// Stepping: where a step stops, and the frames' trace functions that let
// the interpreter skip frames nothing will stop in.
#include "stepping.h"

#include "bpops.h"
#include "dispatch.h"
#include "helpers.h"
#include "idlethread.h"
#include "lifecycle.h"
#include "state.h"
#include "sublanguage.h"
#include "threadops.h"

// Old interpreters keep a running frame's value stack in f_stacktop while a
// line is traced, so only frames of generator code can be suspended ones.
static bool is_generator_frame(PyObject *frame) {
    return (frame_code_flags(frame) & (0x20 | 0x80 | 0x100 | 0x200)) != 0;
}

// Returns 1 to stop at this event and 0 to run on. The refusals come first, then the
// sub-language's own answer, then the comparison with stop_frame. A stop found that way can still
// be dropped when another thread is stopped. Despite the name, the mutex may be taken on the way,
// when a sub-language hook is set.
int __tracer_stop_here_without_mutex(tDispatchCtx *ctx, int event) {
    tThreadData *td = ctx->thread_data;
    PyObject *frame = ctx->frame;
    if (gSelf.import_cb_active) {
        CORELOG("Not stopping here because import callback is active\n");
        return 0;
    }
    if (!gSelf.tracing) {
        CORELOG("Not stopping here because no longer tracing\n");
        return 0;
    }
    if (!td) {
        CORELOG("ERROR: UNEXPECTED thread_data == NULL (while still tracing)!\n");
        return 0;
    }
    if (td->sub_language_hook) {
        if (__tracer_sub_language_stop_here_without_mutex(ctx, event)) {
            CORELOG("Stopping here for sub-language\n");
            return 1;
        }
        // Reached only when the sub-language did not claim the stop. If the mutex is not obtained
        // there is no stop, and a nonzero answer from the next test also ends it, so the plain
        // stepping rules below never see such a frame.
        if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
        if (__tracer_sub_language_in_impl(td, frame) != 0) return 0;
    }
    if (!td->stop_frame) {
        CORELOG("Not stopping here because stop_frame == NULL\n");
        return 0;
    }
    bool stop = false;
    // None as stop_frame matches whatever frame is running, while a null stop_frame, handled
    // above, matches nothing.
    if (td->stop_frame == tr_none()) {
        CORELOG("Stopping here because stop_frame == None\n");
        stop = true;
    } else if (frame == td->stop_frame) {
        int line = get_frame_lineno(FR(frame));
        if (td->step_over_lineno_start == -1 || line < td->step_over_lineno_start ||
            line > td->step_over_lineno_end) {
            CORELOG("Stopping here because stop_frame == current frame\n");
            stop = true;
        }
    }
    if (!stop) {
        if (!td->stop_when_exited_stop_frame) return 0;
        // The flag is cleared here, not just passed over, so later events no longer stop by the
        // exit rule unless it is set again.
        if (PYVER <= 310 && is_generator_frame(frame) &&
            get_frame_suspended_generator(FR(frame)) > 0) {
            td->stop_when_exited_stop_frame = 0;
            return 0;
        }
        int found = 0;
        // Tells whether the stop frame is still on the stack. It is tested before bot_frame, so
        // when both are the same frame the result is 1 and no stop follows.
        for_each_frame(frame, [&](PyObject *f) {
            if (f == td->stop_frame) {
                found = 1;
                return 1;
            }
            if (f == td->bot_frame) {
                found = 2;
                return 1;
            }
            return 0;
        });
        // Only 2 means the walk met the bottom frame without the stop frame, so that one has
        // exited. Both 1 (still on the stack) and 0 (neither met) run on.
        if (found != 2) return 0;
        CORELOG("Stopping because bot_frame is found before the stop frame\n");
    }
    // Must come before the breakpoint call below, or a step that goes on would still count a hit
    // or use up a temporary breakpoint.
    if (step_passes_other_stop(ctx)) {
        CORELOG("Not stopping here because another thread is stopped: the step goes on\n");
        return 0;
    }
    // Counts hits and consumes temporary breakpoints at the place of the stop.
    __tracer_break_here(&gSelf.bp_ops_data, event, td, frame);
    // The decision to stop is already made, so an error left pending by the breakpoint call must
    // not leak into the code that runs next.
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    return 1;
}

// Gives one frame the trace function if something may stop in it, and null otherwise. On -1 the
// frame is left as it was, and clearing the error is the caller's job.
int update_f_trace(PyObject *frame, tThreadData *td) {
    PyObject *want = nullptr;
    if (frame == td->stop_frame || td->stop_frame == tr_none()) {
        want = gSelf.trace_function;
    } else {
        int any = tracer_any_bps(&gSelf.bp_ops_data, frame);
        if (any < 0) return -1;
        if (any) {
            want = gSelf.trace_function;
        } else if (td->sub_language_hook) {
            int cat = __tracer_sub_language_get_frame_category(td, frame);
            if (cat == 0 || cat == 1) want = gSelf.trace_function;
        }
    }
    CORELOG("Setting f_trace in frame %p to %p -- %s\n", (void *)frame, (void *)want,
            want ? "trace_function" : "NULL");
    if (frame_trace_of(frame) != want) set_frame_trace(FR(frame), want);
    if (use_idle_thread() && is_frame_trace_lines_supported()) {
        long holder = gSelf.mutex_thread_id;
        // Line events stay on without a trace function while other threads are held and this
        // thread is not the holder. If td's own thread holds the mutex, only a wanted trace
        // function keeps them on.
        set_trace_lines_fast(frame,
                             want != nullptr || (other_threads_held() && holder != td->thread_id));
    }
    return 0;
}

int update_all_f_trace_in_stack(PyObject *frame, tThreadData *td) {
    tRecordPin pin(td);  // the breakpoint test may call the checksum callback
    int failed = 0;
    for_each_frame(frame, [&](PyObject *f) {
        if (tr_is_frame(f) && update_f_trace(f, td) < 0) {
            failed = 1;
            // One bad frame does not end the walk: its error is cleared so the next frame starts
            // without one, and the failure shows only in the return value.
            TAPI.PyErr_Clear();
        }
        return 0;
    });
    td->need_f_trace_update = 0;
    return failed;
}

int update_all_f_trace_in_thread(void *tstate, tThreadData *td) {
    PyObject *top = innermost_frame_of(tstate);
    int r = update_all_f_trace_in_stack(top, td);
    tr_xdecref(top);
    return r;
}

static void mark_other_threads(tThreadData *self_td) {
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(&gSelf.thread_data, &search); e;
         e = CU_NextHashEntry(&search)) {
        tThreadData *td = (tThreadData *)e->clientData;
        // Skipping threads already marked keeps the counter from rising twice for one outstanding
        // request.
        if (!td || td == self_td || td->removed_from_table || td->need_f_trace_update) continue;
        td->need_f_trace_update = 1;
        gSelf.thread_f_trace_update_count++;
    }
}

// Tries to update the stacks of all threads at once and returns 0 if that worked. Otherwise it
// updates the calling thread now and marks the others to do it later. A caller without a record
// gets 1 and nothing is changed.
int schedule_f_trace_update() {
    tThreadData *self_td = get_current_thread_data(&gSelf.thread_data);
    if (!self_td) return 1;
    PyObject *frames = call_sys_current_frames();
    PyObject *dict = nullptr;
    bool ok = false;
    if (frames) {
        dict = get_thread_data_by_outer_frame_dict(&gSelf.thread_data);
        if (!dict)
            tr_log_and_clear(kLogInternalFailures,
                             "Failure in sync_update_f_trace_in_all_threads()\n");
    }
    if (frames && dict && tr_is_dict(frames)) {
        ok = true;
        Py_ssize_t pos = 0;
        PyObject *key, *frame;
        while (TAPI.PyDict_Next(frames, &pos, &key, &frame)) {
            tThreadData *td = find_thread_data_from_frame(frame, dict);
            if (td && update_all_f_trace_in_stack(frame, td)) ok = false;
        }
    }
    tr_xdecref(dict);
    tr_xdecref(frames);
    if (ok) return 0;
    int r = update_all_f_trace_in_thread(tr_current_tstate(), self_td);
    mark_other_threads(self_td);
    return r;
}

void update_f_trace_lines_in_other_leaf_frames() {
    if (!is_frame_trace_lines_supported()) return;
    // A mutex release can follow an error that is to reach the user's code:
    // it is held aside while Python code runs here.
    tSavedErr err;
    err.save();
    PyObject *frames = call_sys_current_frames();
    if (!frames) {
        err.restore();
        return;
    }
    PyObject *mine = innermost_frame_of(tr_current_tstate());
    int held = gSelf.mutex_thread_id != -1;
    Py_ssize_t pos = 0;
    PyObject *key, *frame;
    if (tr_is_dict(frames)) {
        while (TAPI.PyDict_Next(frames, &pos, &key, &frame)) {
            // The calling thread's own innermost frame is left alone; only the other threads' leaf
            // frames are switched.
            if (!tr_is_frame(frame) || frame == mine) continue;
            // With no mutex holder (-1), a leaf frame keeps line events only if it has a trace
            // function.
            int on = held || frame_trace_of(frame) != nullptr;
            if (set_frame_trace_lines(FR(frame), on) < 0) {
                tr_log_and_clear(kLogInternalFailures,
                                 "Failure in update_trace_lines_in_other_leaf_frames()\n");
                break;
            }
        }
    }
    tr_xdecref(mine);
    tr_decref(frames);
    err.restore();
}

int ensure_tstate_tracing_function(void *tstate) {
    if (!tstate) return 0;
    if (borrow_thread_state_traceobj(TS(tstate))) return 1;
    // A nonzero tracing count means the thread is already inside a trace call, so nothing is
    // installed then.
    if (!gSelf.tracing || get_thread_state_tracing(TS(tstate)) != 0) return 0;
    tThreadData *td = get_current_thread_data(&gSelf.thread_data);
    if (!td) {
        TAPI.PyErr_Clear();
        return 0;
    }
    // The policy and checksum callbacks may drop the record meanwhile.
    tRecordPin pin(td);
    // The removal test has to follow the policy call, since that call can itself drop the record;
    // the pin keeps td readable either way.
    if (!__should_debug_thread(td) || td->removed_from_table) return 0;
    reinit_thread_data_for_tstate(td, tstate);
    install_tracer_into_frames(tstate);
    // Tested again because installing into the frames may have removed the record or already set
    // the thread's trace function.
    if (!td->removed_from_table && !td->tstate_trace_function_set)
        set_tstate_c_dispatch(tstate, td);
    return 1;
}
