// The tracer module's Python interface.  Each function parses its arguments,
// calls one core operation and turns the answer into a Python value.
#include "dbgtracermodule.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bpops.h"
#include "conames.h"
#include "dispatch.h"
#include "evalhooks.h"
#include "exceptops.h"
#include "helpers.h"
#include "idlethread.h"
#include "ioops.h"
#include "lifecycle.h"
#include "state.h"
#include "stepping.h"
#include "sublanguage.h"
#include "threadops.h"

// Wraps the tracer core for Python: a wrapper parses its arguments, reads or changes the global
// gSelf or a per-thread record, and returns a new reference, or null for failure. The
// interpreter's entry points at the end build the module from a method table and set up the core;
// Python then calls init with its settings and callbacks, and wrappers that depend on that state
// refuse to run earlier. Step commands fill the calling thread's record and then refresh the trace
// functions of its frames, while breakpoint edits schedule such a refresh. gModule is filled in
// once module creation has succeeded, and init passes it on to the core.
static PyObject *gModule = nullptr;

// Yields a new reference, so the result can be returned directly or kept as an owned value, as
// m_step_out does with its target.
#define NONE() tr_newref(tr_none())
// Answers a Python int of 0 or 1, not a bool, and flattens other nonzero values: a count of 3
// becomes 1.
#define BOOL_INT(v) tr_int((v) ? 1 : 0)

// Module functions need the state `init` makes.
static bool require_init() {
    // A false result comes with RuntimeError already pending, so callers just return null.
    if (gSelf.initialized) return true;
    TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "steptracer.init() must be called first");
    return false;
}
// Returns null from the enclosing function, so it fits only functions that return a pointer. The
// do/while wrapper makes it a single statement that takes a semicolon.
#define REQUIRE_INIT()                       \
    do {                                     \
        if (!require_init()) return nullptr; \
    } while (0)

// Items read straight from the argument tuple are checked first.
static PyObject *arg_item(PyObject *args, Py_ssize_t i, const char *fname) {
    // The size test comes first, so the fetch below cannot run past the end. With one argument and
    // i = 1, size 1 <= 1 raises TypeError "takes at least 2 argument(s)". Surplus arguments are
    // ignored here, unlike with PyArg_ParseTuple.
    if (!args || !tr_is_tuple(args) || TAPI.PyTuple_Size(args) <= i) {
        TAPI.PyErr_Format(TAPI.PyExc_TypeError, "%s() takes at least %d argument(s)", fname,
                          (int)i + 1);
        return nullptr;
    }
    // The reference is borrowed from the tuple: callers must not release it, and must add their
    // own if they return it.
    return TAPI.PyTuple_GetItem(args, i);
}

// Finds the record of the thread a Python id names. *unknown ends up true exactly when the result
// is null, whether the id could not be converted or no record exists. No exception is raised for
// either case, so each caller picks its own answer: m_get_curr_frame raises IndexError,
// m_get_thread_name returns None.
static tThreadData *record_for_id(PyObject *id, bool *unknown) {
    int ok = 0;
    void *ts = tstate_ptr_for_id(id, &ok);
    *unknown = false;
    if (!ok) {
        // The conversion error is dropped, because callers may go on to return a normal value, and
        // a value returned with an exception still pending is an error to the interpreter.
        TAPI.PyErr_Clear();
        *unknown = true;
        return nullptr;
    }
    tThreadData *td = find_thread_data(&gSelf.thread_data, ts);
    if (!td) *unknown = true;
    return td;
}

// ---- Control ------------------------------------------------------------------------

static PyObject *m_init(PyObject *, PyObject *args) {
    // Parses and checks everything before __tracer_init is called, so a call with a bad argument
    // is refused before it touches the tracer's state.
    CORELOG("STARTING DBGTRACER INIT\n");
    fflush(stdout);
    fflush(stderr);
    float idle;
    int mode;
    PyObject *cb[10];
    // The ten objects arrive as borrowed references, held by the argument tuple for the length of
    // the call.
    if (!TAPI.PyArg_ParseTuple(args, "fiOOOOOOOOOO:tracer_init", &idle, &mode, &cb[0], &cb[1],
                               &cb[2], &cb[3], &cb[4], &cb[5], &cb[6], &cb[7], &cb[8], &cb[9]))
        return nullptr;
    // Indexed in step with cb[0] to cb[8], in the order of the arguments. A callback that is added
    // or moved must be moved here too, or the error would name the wrong one.
    static const char *const messages[] = {"install_thread_hooks_cb must be callable",
                                           "get_checksum_cb must be callable",
                                           "idle_cb must be callable",
                                           "line_cb must be callable",
                                           "return_cb must be callable",
                                           "exception_cb must be callable",
                                           "quit_cb must be callable",
                                           "import_cb must be None or callable",
                                           "default_import must be callable"};
    // Stops at 9 because cb[9] is a dict and has its own check below.
    for (int i = 0; i < 9; i++) {
        // Only index 7, import_cb, may be None; the other eight must be callable.
        bool ok = TAPI.PyCallable_Check(cb[i]) || (i == 7 && cb[i] == tr_none());
        if (!ok) {
            TAPI.PyErr_SetString(TAPI.PyExc_TypeError, messages[i]);
            return nullptr;
        }
    }
    if (!tr_is_dict(cb[9])) {
        TAPI.PyErr_SetString(TAPI.PyExc_TypeError, "internal_modules_map must be a dict");
        return nullptr;
    }
    // A zero result means failure, and null is passed up to Python.
    if (!__tracer_init(gModule, idle, mode, cb[0], cb[1], cb[2], cb[3], cb[4], cb[5], cb[6], cb[7],
                       cb[8], cb[9]))
        return nullptr;
    CORELOG("DONE WITH INIT DBGTRACER\n");
    return NONE();
}

static PyObject *m_reset(PyObject *, PyObject *) {
    REQUIRE_INIT();
    CORELOG("RESET REACHED\n");
    __tracer_reset();
    return NONE();
}

static PyObject *m_destroy(PyObject *, PyObject *) {
    REQUIRE_INIT();
    CORELOG("DESTROY REACHED\n");
    __tracer_destroy();
    return NONE();
}

static PyObject *m_set_autoquit(PyObject *, PyObject *args) {
    int v;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "i:set_autoquit", &v)) return nullptr;
    // Takes effect at once. m_exiting_on_exception reads it too, and answers 0 while it is 0.
    gSelf.autoquit = v;
    return NONE();
}

static PyObject *m_set_idle_period(PyObject *, PyObject *args) {
    float v;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "f:tracer_set_idle_period", &v)) return nullptr;
    // Python speaks in seconds, while gSelf holds the period in ticks, so convert here and nowhere
    // later.
    gSelf.idle_period = seconds_to_ticks(v);
    return NONE();
}

static PyObject *m_set_debug_all_threads(PyObject *, PyObject *args) {
    int v;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "i:set_debug_all_threads", &v)) return nullptr;
    gSelf.debug_all_threads = v;
    return NONE();
}

static PyObject *m_set_debug_thread_cb(PyObject *, PyObject *args) {
    PyObject *cb;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "O:set_debug_thread_cb", &cb)) return nullptr;
    // The new callback is stored before the records are reset below, so a policy worked out after
    // the reset comes from the new one.
    tr_assign(&gSelf.debug_thread_cb, cb);
    CUt_HashSearch search;
    // Puts the policy of every known thread back to -1, so that no record keeps a value that was
    // set under the previous callback. Entries without a record are skipped.
    for (CUt_HashEntry *e = CU_FirstHashEntry(&gSelf.thread_data, &search); e;
         e = CU_NextHashEntry(&search))
        if (e->clientData) ((tThreadData *)e->clientData)->debug_thread_policy = -1;
    return NONE();
}

static PyObject *m_set_dprintf_mask(PyObject *, PyObject *args) {
    int v;
    // Needs no init, so the log can be configured before the tracer is started.
    if (!TAPI.PyArg_ParseTuple(args, "i:set_dprintf_mask", &v)) return nullptr;
    set_dprintf_mask(v);
    return NONE();
}

static PyObject *m_get_dprintf_mask(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":get_dprintf_mask")) return nullptr;
    return tr_int(get_dprintf_mask());
}

static PyObject *m_start_trace(PyObject *, PyObject *) {
    REQUIRE_INIT();
    __tracer_start_trace();
    // The call gives no result to test here; a pending exception is the sign of failure.
    if (TAPI.PyErr_Occurred()) return nullptr;
    return NONE();
}

static PyObject *m_stop_trace(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    // The counters are logged before the arguments are parsed, so a call refused for a surplus
    // argument still logs them, although tracing goes on.
    CORELOG("STOP TRACE AFTER %i INSTRUCTIONS\n", gSelf.stat_instructions);
    CORELOG("%i IMPORT HOOK CALLS WERE MADE\n", gSelf.stat_imports);
    CORELOG("%i UNIQUE IMPORTS WERE MADE\n", gSelf.bp_ops_data.unique_import_count);
    if (!TAPI.PyArg_ParseTuple(args, ":tracer_stop_trace")) return nullptr;
    __tracer_stop_trace();
    // As with m_start_trace, failure shows only as a pending exception.
    if (TAPI.PyErr_Occurred()) return nullptr;
    return NONE();
}

// ---- Step commands -------------------------------------------------------------------

static tThreadData *step_record() {
    // Step commands act on the thread that calls them, so none of them takes a thread id. The
    // record must be fetched before set_step, and null ends the command.
    if (!require_init()) return nullptr;
    return get_current_thread_data(&gSelf.thread_data);
}

// Last stage of each step command: brings the trace functions of the thread's frames into line
// with the record set_step has just filled. Calling it earlier would work from the previous
// command's settings. If it fails, the record keeps the new settings and Python gets an exception.
static PyObject *finish_step(tThreadData *td) {
    if (update_all_f_trace_in_thread(tr_current_tstate(), td)) {
        // A more precise exception that is already pending is kept; the general one is only the
        // fallback.
        if (!TAPI.PyErr_Occurred())
            TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError,
                                 "Failed to set update_all_f_ftrace_in_thread");
        return nullptr;
    }
    return NONE();
}

// Writes the whole stepping state in one place, so that nothing of an earlier command is left
// behind. The line range is start to end, with -1, -1 where a command has no range. The caller
// keeps its own reference to the frames it passes: m_step_out releases its target after this call.
static void set_step(tThreadData *td, PyObject *stop_frame, int exit_flag, PyObject *return_frame,
                     bool keep_return, int start, int end) {
    tr_assign(&td->stop_frame, stop_frame);
    td->stop_when_exited_stop_frame = exit_flag;
    // With keep_return the return_frame argument is ignored and the record keeps its old one. Only
    // m_stop asks for this, which is why it can pass null there.
    if (!keep_return) tr_assign(&td->return_frame, return_frame);
    td->step_over_lineno_start = start;
    td->step_over_lineno_end = end;
}

static PyObject *m_step_into(PyObject *, PyObject *args) {
    tThreadData *td = step_record();
    if (!td || !TAPI.PyArg_ParseTuple(args, ":step_into")) return nullptr;
    // None as the stop frame ties the stop to no particular frame, so the next event anywhere in
    // the thread will do. The None return frame wipes out one left by an earlier step.
    set_step(td, tr_none(), 0, tr_none(), false, -1, -1);
    return finish_step(td);
}

static PyObject *m_step_over(PyObject *, PyObject *) {
    tThreadData *td = step_record();
    if (!td) return nullptr;
    // The current frame serves as both stop frame and return frame, and the exit flag is 1. The
    // step is therefore bound to this frame, and events in functions it calls do not end it.
    set_step(td, td->curr_frame, 1, td->curr_frame, false, -1, -1);
    return finish_step(td);
}

static PyObject *m_step_over_line(PyObject *, PyObject *) {
    tThreadData *td = step_record();
    if (!td) return nullptr;
    // The record may hold something other than a frame, such as None, and then no line can be
    // read. The line becomes -1 and the command turns into a plain m_step_over.
    int line = tr_is_frame(td->curr_frame) ? get_frame_lineno(FR(td->curr_frame)) : -1;
    set_step(td, td->curr_frame, 1, td->curr_frame, false, line, line);
    return finish_step(td);
}

static PyObject *m_step_over_line_range(PyObject *, PyObject *args) {
    int start, end;
    tThreadData *td = step_record();
    if (!td || !TAPI.PyArg_ParseTuple(args, "ii", &start, &end)) return nullptr;
    // Same as m_step_over_line except that the caller gives the bounds. They are stored as they
    // come, without a check of their order; -1, -1 gives the same record as m_step_over.
    set_step(td, td->curr_frame, 1, td->curr_frame, false, start, end);
    return finish_step(td);
}

// Makes the caller of the current frame the stop frame, and the current frame the return frame. An
// active sub-language hook picks the target instead, since the frame its user thinks of as the
// caller need not be the Python one.
static PyObject *m_step_out(PyObject *, PyObject *) {
    tThreadData *td = step_record();
    if (!td) return nullptr;
    // Borrowed from the record, so it lives only as long as the record keeps it.
    PyObject *frame = td->curr_frame;
    PyObject *target = nullptr;
    if (td->sub_language_hook) {
        // The hook's code may reset the tracer: the record is looked up again.
        PyObject *hook = tr_newref(td->sub_language_hook);
        // Hook code can drop the record and with it the record's reference to the frame. This
        // extra reference keeps the frame alive until set_step has stored it; each way out below
        // releases it again.
        tr_incref(frame);
        target = call_held_method(hook, "_GetStepOutFrame", TAPI.Py_BuildValue("(O)", frame));
        tr_decref(hook);
        // The old td must not be used after the hook has run. If the hook failed, target is null,
        // the lookup is skipped and the hook's exception stays pending.
        td = target ? step_record() : nullptr;
        if (!td) {
            // Reached with target null when the hook failed, or with a live target when the record
            // could not be found again; the null-tolerant release covers both.
            tr_xdecref(target);
            tr_decref(frame);
            return nullptr;
        }
        set_step(td, target, 1, frame, false, -1, -1);
        tr_decref(target);
        tr_decref(frame);
        return finish_step(td);
    }
    if (frame != tr_none()) {
        // Gives an owned reference, which matches the NONE() used in the other branches, so the
        // single release at the end is right for all of them.
        target = get_frame_back(FR(frame));
        if (!target) {
            // Null has two meanings: a failure if an exception is pending, otherwise a bottom
            // frame with no caller. In the second case None is used, and the thread stops at its
            // next event in whatever frame that is.
            if (TAPI.PyErr_Occurred()) return nullptr;
            target = NONE();
        }
    } else {
        target = NONE();
    }
    set_step(td, target, 1, frame, false, -1, -1);
    tr_decref(target);
    return finish_step(td);
}

static PyObject *m_step_out_to_frame(PyObject *, PyObject *args) {
    PyObject *frame;
    tThreadData *td = step_record();
    if (!td || !TAPI.PyArg_ParseTuple(args, "O:step_out_to_frame", &frame)) return nullptr;
    // The given frame alone ends the step. There is no return frame, as the frames in between are
    // not of interest. The object is not checked to be a frame.
    set_step(td, frame, 1, tr_none(), false, -1, -1);
    return finish_step(td);
}

static PyObject *m_continue_run(PyObject *, PyObject *) {
    tThreadData *td = step_record();
    if (!td) return nullptr;
    // Null, not None, is the stop frame here: None would mean a stop at the next event, as in
    // m_step_into, while null leaves no step to finish and the thread runs on to a breakpoint or
    // exception.
    set_step(td, nullptr, 0, tr_none(), false, -1, -1);
    return finish_step(td);
}

static PyObject *m_stop(PyObject *, PyObject *) {
    tThreadData *td = step_record();
    if (!td) return nullptr;
    // Differs from m_step_into only in that return_frame survives, so a stop request in the middle
    // of a step does not lose the frame whose return was being watched.
    set_step(td, tr_none(), 0, nullptr, true, -1, -1);
    return finish_step(td);
}

// ---- Threads and frames ----------------------------------------------------------------

static PyObject *m_get_threads(PyObject *, PyObject *) {
    REQUIRE_INIT();
    // Starts empty and grows by one id per record. With no known threads the answer is an empty
    // list, not None.
    PyObject *list = TAPI.PyList_New(0);
    if (!list) return nullptr;
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(&gSelf.thread_data, &search); e;
         e = CU_NextHashEntry(&search)) {
        tThreadData *td = (tThreadData *)e->clientData;
        PyObject *id = td ? id_for_tstate_ptr((void *)td->tstate_id) : nullptr;
        // An entry without a record, a failed id and a failed append all end the call. The partly
        // filled list is released, so the caller never sees an incomplete answer.
        if (!id || TAPI.PyList_Append(list, id) < 0) {
            tr_xdecref(id);
            tr_decref(list);
            TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
            return nullptr;
        }
        // The list has taken its own reference, so the one made by id_for_tstate_ptr is released
        // here.
        tr_decref(id);
    }
    return list;
}

static PyObject *m_get_curr_frame(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    PyObject *id = arg_item(args, 0, "get_curr_frame");
    if (!id) return nullptr;
    bool unknown;
    tThreadData *td = record_for_id(id, &unknown);
    // An unknown thread is an error here, so that callers can tell it from a known thread without
    // a current frame, which gives None.
    if (!td) {
        TAPI.PyErr_SetString(TAPI.PyExc_IndexError,
                             "get_curr_frame called for unknown or terminated thread");
        return nullptr;
    }
    return tr_newref(td->curr_frame ? td->curr_frame : tr_none());
}

static PyObject *m_get_thread_name(PyObject *, PyObject *args) {
    PyObject *id;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "O:get_thread_name", &id)) return nullptr;
    bool unknown;
    tThreadData *td = record_for_id(id, &unknown);
    // Gives None both for an unknown thread and for a record without a name, so None does not
    // prove that the thread has ended.
    return tr_newref(td && td->thread_name ? td->thread_name : tr_none());
}

static PyObject *m_is_botframe(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    PyObject *frame = arg_item(args, 0, "is_botframe");
    if (!frame) return nullptr;
    // Uses find_thread_data and not get_current_thread_data, as a mere question needs no record: a
    // thread without one gets 0.
    tThreadData *td = find_thread_data(&gSelf.thread_data, tr_current_tstate());
    // Compares identity, not equality: only the very frame object stored as the bottom frame
    // counts.
    return BOOL_INT(td && td->bot_frame == frame);
}

static PyObject *m_get_tracing(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, ":get_tracing")) return nullptr;
    // Judges by the thread table alone. Once m_thread_exiting has removed the last record the
    // answer is 0.
    return BOOL_INT(gSelf.thread_data.numEntries > 0);
}

// ---- Breakpoints ---------------------------------------------------------------------------

static PyObject *after_bp_change(PyObject *result) {
    if (schedule_f_trace_update()) {
        // Result may be null if the caller could not build it, hence the null-tolerant release.
        tr_xdecref(result);
        if (!TAPI.PyErr_Occurred())
            TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "Failed to schedule_f_trace_update");
        return nullptr;
    }
    return result;
}

static PyObject *m_set_break(PyObject *, PyObject *args) {
    const char *file, *checksum;
    int line, enabled, temporary, ignore;
    PyObject *cond;
    REQUIRE_INIT();
    CORELOG("SETTING BREAK\n");
    // The file and checksum pointers refer to memory of the argument strings and stay valid only
    // as long as those do. The condition is taken as any object, with no check of its type here.
    if (!TAPI.PyArg_ParseTuple(args, "ssiiiOi:tracer_set_break", &file, &checksum, &line, &enabled,
                               &temporary, &cond, &ignore))
        return nullptr;
    CORELOG("  line = %d, filename = %s\n", line, file);
    int id = __tracer_set_break(&gSelf.bp_ops_data, file, checksum, line, enabled, temporary, cond,
                                ignore);
    // Ids are never negative, so a negative value means that the breakpoint was not added. Null is
    // returned without scheduling an update.
    if (id < 0) return nullptr;
    return after_bp_change(tr_int(id));
}

static PyObject *m_clear_breaks(PyObject *, PyObject *args) {
    const char *file;
    int line;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "si:tracer_clear_breaks", &file, &line)) return nullptr;
    // The result of the call, if there is one, is not looked at: a file and line without
    // breakpoints is no error for the Python caller.
    __tracer_clear_breaks(&gSelf.bp_ops_data, file, line);
    return after_bp_change(NONE());
}

static PyObject *m_enable_breaks(PyObject *, PyObject *args) {
    const char *file;
    int line, enabled;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "sii:tracer_enable_breaks", &file, &line, &enabled))
        return nullptr;
    __tracer_enable_breaks(&gSelf.bp_ops_data, file, line, enabled);
    return after_bp_change(NONE());
}

static PyObject *m_ignore_breaks(PyObject *, PyObject *args) {
    const char *file;
    int line, count;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "sii:tracer_ignore_breaks", &file, &line, &count))
        return nullptr;
    // The count applies to the breakpoints at this file and line together; there is no way here to
    // address one by its id.
    __tracer_ignore_breaks(&gSelf.bp_ops_data, file, line, count);
    return after_bp_change(NONE());
}

static PyObject *m_set_breaks_cond(PyObject *, PyObject *args) {
    const char *file;
    int line;
    PyObject *cond;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "siO:tracer_set_breaks_cond", &file, &line, &cond))
        return nullptr;
    // This is the one edit of existing breakpoints whose result is checked. A zero result is
    // reported as lack of memory, and no update is scheduled.
    if (!__tracer_set_breaks_cond(&gSelf.bp_ops_data, file, line, cond)) {
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return nullptr;
    }
    return after_bp_change(NONE());
}

static PyObject *m_clear_all_breaks(PyObject *, PyObject *) {
    REQUIRE_INIT();
    __tracer_clear_all_breaks(&gSelf.bp_ops_data);
    return after_bp_change(NONE());
}

static PyObject *m_get_breaks(PyObject *, PyObject *args) {
    const char *file;
    int line;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "si:tracer_get_breaks", &file, &line)) return nullptr;
    // Returned as it comes: the core builds the Python value, and a null passes straight through.
    // A query changes nothing, so after_bp_change is not needed.
    return __tracer_get_breaks(&gSelf.bp_ops_data, file, line);
}

static PyObject *m_get_file_breaks(PyObject *, PyObject *args) {
    const char *file;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "s:tracer_get_file_breaks", &file)) return nullptr;
    return __tracer_get_file_breaks(&gSelf.bp_ops_data, file);
}

static PyObject *m_get_changed_bps_lists(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, ":get_changed_bps_lists")) return nullptr;
    // Reading has a side effect, as the lists cover the time since the last call. A second reader
    // would take changes away from the first.
    return __tracer_get_changed_bps_lists(&gSelf.bp_ops_data);
}

static PyObject *m_enable_checksums(PyObject *, PyObject *args) {
    int v;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "i:enable_checksums", &v)) return nullptr;
    __tracer_enable_checksums(&gSelf.bp_ops_data, v);
    return NONE();
}

// ---- Exceptions -------------------------------------------------------------------------------

static PyObject *m_set_exception_mode(PyObject *, PyObject *args) {
    int v;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "i:tracer_set_exception_mode", &v)) return nullptr;
    gSelf.exception_mode = v;
    return NONE();
}

static PyObject *m_get_exception_mode(PyObject *, PyObject *) {
    REQUIRE_INIT();
    return tr_int(gSelf.exception_mode);
}

static PyObject *m_ignore_exception_loc(PyObject *, PyObject *args) {
    const char *file;
    PyObject *loc;
    int ignore;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "sOi:tracer_ignore_exception_loc", &file, &loc, &ignore))
        return nullptr;
    // One function for both directions: a nonzero flag adds the location to the filters, zero
    // takes it out.
    if (ignore) {
        if (!__tracer_add_exc_filter(&gSelf.exception_filters, gSelf.file_ops_data, file, loc)) {
            // An exception set while the filter was being added says more than the general one, so
            // it is kept.
            if (!TAPI.PyErr_Occurred())
                TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
            return nullptr;
        }
    } else {
        __tracer_del_exc_filter(&gSelf.exception_filters, file, loc);
    }
    return NONE();
}

static PyObject *m_exception_loc_ignored(PyObject *, PyObject *args) {
    const char *file;
    PyObject *loc;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "sO:tracer_exception_loc_ignored", &file, &loc))
        return nullptr;
    return BOOL_INT(
        __tracer_exc_filtered(&gSelf.exception_filters, gSelf.file_ops_data, file, loc));
}

static PyObject *m_clear_exception_ignores(PyObject *, PyObject *) {
    REQUIRE_INIT();
    __tracer_clear_exception_filters(&gSelf.exception_filters);
    return NONE();
}

static PyObject *m_exiting_on_exception(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, ":exiting_on_exception")) return nullptr;
    // Only looks for a record. A thread the tracer does not know counts as not exiting.
    tThreadData *td = find_thread_data(&gSelf.thread_data, tr_current_tstate());
    // Three conditions must hold together. With autoquit at 0 the answer is 0 even when the
    // record's flag is set.
    return BOOL_INT(gSelf.autoquit && td && td->exiting_on_exception);
}

// Shared setter for the two lists of exception types. The format must hold one "O!", which takes
// the tuple type and then the target, so anything but a tuple raises TypeError and leaves the old
// value in place.
static PyObject *set_excepts(PyObject *args, const char *fmt, PyObject **field) {
    PyObject *t;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, fmt, TAPI.PyTuple_Type_ptr, &t)) return nullptr;
    // The old value goes first. If the caller hands back the very tuple that is stored, the
    // argument tuple still holds it, so t stays valid for the new reference below.
    tr_clear(field);
    // An empty tuple is stored as null, so a test for null is enough to tell whether there is
    // anything to match.
    if (TAPI.PyTuple_Size(t) > 0) *field = tr_newref(t);
    return NONE();
}

static PyObject *get_excepts(PyObject *args, const char *fmt, PyObject *field) {
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, fmt)) return nullptr;
    // Turns the stored null back into an empty tuple, so what set_excepts was given comes back
    // equal: () is kept as null and read as ().
    return field ? tr_newref(field) : TAPI.PyTuple_New(0);
}

static PyObject *m_set_always_stop_excepts(PyObject *, PyObject *args) {
    return set_excepts(args, "O!:set_always_stop_excepts", &gSelf.always_stop_excepts);
}
static PyObject *m_get_always_stop_excepts(PyObject *, PyObject *args) {
    return get_excepts(args, ":get_always_stop_excepts", gSelf.always_stop_excepts);
}
static PyObject *m_set_never_stop_excepts(PyObject *, PyObject *args) {
    return set_excepts(args, "O!:set_never_stop_excepts", &gSelf.never_stop_excepts);
}
static PyObject *m_get_never_stop_excepts(PyObject *, PyObject *args) {
    return get_excepts(args, ":get_never_stop_excepts", gSelf.never_stop_excepts);
}

static PyObject *m_set_exc_catch_info_list(PyObject *, PyObject *args) {
    PyObject *list;
    REQUIRE_INIT();
    // The list type is checked here, its items are not; set_catch_info_list reports failure with a
    // negative result.
    if (!TAPI.PyArg_ParseTuple(args, "O!:set_exc_catch_info_list", TAPI.PyList_Type_ptr, &list))
        return nullptr;
    if (set_catch_info_list(&gSelf.exc_data, list) < 0) return nullptr;
    return NONE();
}

// ---- Modules and sub-languages ------------------------------------------------------------

static PyObject *m_get_new_imports(PyObject *, PyObject *) {
    REQUIRE_INIT();
    // The replacement is made first. If that fails, the collected files stay where they are and
    // the next call can still fetch them.
    PyObject *fresh = TAPI.PyList_New(0);
    if (!fresh) return nullptr;
    PyObject *old = gSelf.newly_imported_module_files;
    gSelf.newly_imported_module_files = fresh;
    // The reference gSelf held passes to the caller, so none is added or released. From here on
    // new files go to the fresh list and the caller's list no longer changes.
    return old ? old : TAPI.PyList_New(0);
}

static PyObject *m_register_module(PyObject *, PyObject *args) {
    PyObject *mod;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "O:register_module", &mod)) return nullptr;
    // Checked up front, so register_module_direct gets nothing but module objects.
    if (!tr_is_module(mod)) {
        TAPI.PyErr_SetString(TAPI.PyExc_TypeError, "object is not a module instance");
        return nullptr;
    }
    const char *path;
    {
        // What arrives is left for the interpreter's next check.
        tStopInterruptHold hold;
        path = register_module_direct(mod);
    }
    // Registering is best effort: an exception raised on the way is dropped, and a module without
    // a usable path gives None. Clearing must come before the return value is built, or that value
    // would be returned with an exception pending.
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    return path ? tr_text(path) : NONE();
}

static PyObject *m_get_registered_module_count(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, ":get_registered_module_count")) return nullptr;
    return tr_int(gSelf.bp_ops_data.unique_import_count);
}

static PyObject *m_register_sub_language_hook(PyObject *, PyObject *args) {
    PyObject *hook;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "O:register_sub_language_hook", &hook)) return nullptr;
    // The four containers are made when the first hook is registered and reused for later ones, so
    // a program without sub-languages never pays for them.
    if (!gSelf.sub_language_pending_hooks) gSelf.sub_language_pending_hooks = TAPI.PyList_New(0);
    if (!gSelf.sub_language_markers) gSelf.sub_language_markers = TAPI.PyDict_New();
    if (!gSelf.sub_language_module_paths) gSelf.sub_language_module_paths = TAPI.PyDict_New();
    if (!gSelf.sub_language_code_objects) gSelf.sub_language_code_objects = TAPI.PyDict_New();
    if (!gSelf.sub_language_pending_hooks || !gSelf.sub_language_markers ||
        !gSelf.sub_language_module_paths || !gSelf.sub_language_code_objects ||
        TAPI.PyList_Append(gSelf.sub_language_pending_hooks, hook) < 0) {
        // All or nothing: on failure the four containers go and the switch is turned off, so no
        // other code finds the switch on with a container missing.
        tr_clear(&gSelf.sub_language_pending_hooks);
        tr_clear(&gSelf.sub_language_markers);
        tr_clear(&gSelf.sub_language_module_paths);
        tr_clear(&gSelf.sub_language_code_objects);
        gSelf.sub_language_hooks = 0;
        return nullptr;
    }
    // Set last, after the containers exist and the hook is in the list.
    gSelf.sub_language_hooks = 1;
    return NONE();
}

static PyObject *m_sub_language_get_active_hook(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    PyObject *id = arg_item(args, 0, "sub_language_get_active_hook");
    if (!id) return nullptr;
    bool unknown;
    tThreadData *td = record_for_id(id, &unknown);
    // The global switch, the record and the record's hook are tested in this order, so the hook is
    // read only from a record that exists. Each miss gives None and not an exception.
    if (!gSelf.sub_language_hooks || !td || !td->sub_language_hook) return NONE();
    return tr_newref(td->sub_language_hook);
}

static PyObject *m_sub_language_get_frame_category(PyObject *, PyObject *args) {
    REQUIRE_INIT();
    PyObject *id = arg_item(args, 0, "sub_language_get_frame_category");
    // If the first argument is missing its exception is already pending, so the second is not
    // looked for and the one test below covers both.
    PyObject *frame = id ? arg_item(args, 1, "sub_language_get_frame_category") : nullptr;
    if (!frame) return nullptr;
    bool unknown;
    tThreadData *td = record_for_id(id, &unknown);
    // A thread without a record is answered with -1 rather than an exception.
    return tr_int(td ? __tracer_sub_language_get_frame_category(td, frame) : -1);
}

// ---- Thread-state fields of the calling thread ------------------------------------------------

static PyObject *m_add_to_tstate_tracing(PyObject *, PyObject *args) {
    int n;
    // This and the next three functions work on the interpreter's own thread state, not on a
    // tracer record, and so need no init. They reach only the calling thread.
    if (!TAPI.PyArg_ParseTuple(args, "i:add_to_tstate_tracing", &n)) return nullptr;
    // The argument is a change to the depth, not a new depth. Whoever raises it has to take the
    // same amount off again, or the thread's tracing stays affected.
    add_to_thread_state_tracing(TS(tr_current_tstate()), n);
    return NONE();
}

static PyObject *m_get_tstate_tracing(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":get_tstate_tracing")) return nullptr;
    return tr_int(get_thread_state_tracing(TS(tr_current_tstate())));
}

static PyObject *m_set_tstate_use_tracing(PyObject *, PyObject *args) {
    int v;
    if (!TAPI.PyArg_ParseTuple(args, "i:set_tstate_use_tracing", &v)) return nullptr;
    set_thread_state_use_tracing(TS(tr_current_tstate()), v);
    return NONE();
}

static PyObject *m_get_tstate_use_tracing(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":get_tstate_use_tracing")) return nullptr;
    return tr_int(get_thread_state_use_tracing(TS(tr_current_tstate())));
}

// ---- Switches -------------------------------------------------------------------------------

static PyObject *m_set_use_eval_frame(PyObject *, PyObject *args) {
    int v;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "i:set_use_eval_frame", &v)) return nullptr;
    // Goes through a function instead of setting the field, in contrast to
    // m_set_save_and_restore_errno, so the core can act on the change. Writing
    // gSelf.use_eval_frame directly would bypass that.
    tracer_set_use_eval_frame(v);
    return NONE();
}

static PyObject *m_get_use_eval_frame(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":get_use_eval_frame")) return nullptr;
    // The getters of the switches read a plain field and work before init, even where the setter
    // does not.
    return tr_int(gSelf.use_eval_frame);
}

static PyObject *m_set_use_idle_thread(PyObject *, PyObject *args) {
    int v;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "i:set_use_idle_thread", &v)) return nullptr;
    // The switch is kept in 16 bits; pass 0 or 1.
    tracer_set_use_idle_thread((int16_t)v);
    return NONE();
}

static PyObject *m_get_use_idle_thread(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":get_use_idle_thread")) return nullptr;
    return tr_int(gSelf.global_idle_thread_data.use_idle_thread);
}

static PyObject *m_set_save_and_restore_errno(PyObject *, PyObject *args) {
    int v;
    if (!TAPI.PyArg_ParseTuple(args, "i:set_save_and_restore_errno", &v)) return nullptr;
    gSelf.save_and_restore_errno = (int16_t)v;
    return NONE();
}

static PyObject *m_get_save_and_restore_errno(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":get_save_and_restore_errno")) return nullptr;
    return tr_int(gSelf.save_and_restore_errno);
}

static PyObject *m_set_use_canonical_pathnames(PyObject *, PyObject *args) {
    int v;
    if (!TAPI.PyArg_ParseTuple(args, "i:set_use_canonical_pathnames", &v)) return nullptr;
    // A process-wide variable outside gSelf, so it can be chosen before init, when no file names
    // have been looked up yet by the traced program.
    gUseCanonicalPathnames = (int16_t)v;
    return NONE();
}

static PyObject *m_get_use_canonical_pathnames(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":get_use_canonical_pathnames")) return nullptr;
    return tr_int(gUseCanonicalPathnames);
}

static PyObject *m_set_dprintf_file(PyObject *, PyObject *args) {
    PyObject *file;
    Py_ssize_t fileno, handle;
    // "n" reads a Py_ssize_t, which is as wide as a pointer on the usual platforms, so the handle
    // survives the trip through a Python integer.
    if (!TAPI.PyArg_ParseTuple(args, "Onn:set_dprintf_file", &file, &fileno, &handle))
        return nullptr;
    set_dprintf_file(file, (int)fileno, (void *)handle);
    return NONE();
}

// ---- Debug-server mutex ------------------------------------------------------------------------

static tThreadData *mutex_record(PyObject *args, const char *fmt) {
    if (!require_init() || !TAPI.PyArg_ParseTuple(args, fmt)) return nullptr;
    tThreadData *td = get_current_thread_data(&gSelf.thread_data);
    if (!td && !TAPI.PyErr_Occurred())
        TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "Unable to get debugger per-thread data");
    return td;
}

static PyObject *m_acquire_dbgserver_mutex(PyObject *, PyObject *args) {
    tThreadData *td = mutex_record(args, ":acquire_dbgserver_mutex");
    if (!td) return nullptr;
    int taken = acquire_dbgserver_mutex(td);
    // Other threads are held only after the mutex is really ours. When it was not taken they keep
    // running, and Python sees the 0.
    if (taken) {
        // The debugger's own code works with the program: a stop of its own.
        mark_holder_stopped(1);
        hold_other_threads_at_next_line();
    }
    return tr_int(taken);
}

static PyObject *m_release_dbgserver_mutex(PyObject *, PyObject *args) {
    tThreadData *td = mutex_record(args, ":release_dbgserver_mutex");
    if (!td) return nullptr;
    // A release without a matching acquire does nothing and still returns None, so the stopped
    // mark is never lowered below what this thread added.
    if (td->dbgserver_mutex_acquired_count > 0) {
        // Takes back the +1 of m_acquire_dbgserver_mutex. It comes before the release, while this
        // thread is still the holder; afterwards another thread could already own the mutex and
        // its mark.
        mark_holder_stopped(-1);
        release_dbgserver_mutex(td);
    }
    return NONE();
}

static PyObject *m_is_dbgserver_mutex_held(PyObject *, PyObject *args) {
    tThreadData *td = mutex_record(args, ":is_dbgserver_mutex_held");
    if (!td) return nullptr;
    return BOOL_INT(dbgserver_mutex_held(td));
}

// ---- Other thread and frame functions ---------------------------------------------------------

// A data symbol of the interpreter, or null.
static void *interp_symbol(const char *name) {
    return GetPtrNullOk(TAPI.dll_ptr, name);
}

// What `raise` accepts: an exception instance or class (on Python 2 also a
// classic class or instance of one).  Anything else would reach the traced
// code later as a SystemError, or on Python 2 as a raised non-exception.
static bool can_be_raised(PyObject *exc) {
    // Looked up once, on the first call. The symbol is a variable that holds the exception class,
    // so its address must be read through once to get the class.
    static PyObject **s_base = (PyObject **)interp_symbol("PyExc_BaseException");
    if (!s_base || !*s_base) return true;  // nothing to check against
    PyTypeObject *base = (PyTypeObject *)*s_base;
    if (!PY3) {
        // Unlike PyExc_BaseException, this symbol is the type object itself, so its address is
        // used as it is. Python 3 has no such symbol and the block is skipped.
        static void *s_instance = interp_symbol("PyInstance_Type");
        if (tr_is_exact(exc, TAPI.PyClass_Type_ptr) || (s_instance && tr_is_exact(exc, s_instance)))
            return true;
    }
    // Only a type object may be cast and passed to the subtype test, so the order of the two
    // conditions matters. ValueError passes here; int is a type but no subtype and goes on to the
    // last test, which refuses it.
    if (tr_is_instance(exc, TAPI.PyType_Type_ptr) &&
        TAPI.PyType_IsSubtype((PyTypeObject *)exc, base))
        return true;
    // Catches exception objects: ValueError("x") passes, the string "x" does not.
    return tr_is_instance(exc, base);
}

// Thread ids are integers (int or long on Python 2).
static bool is_integer(PyObject *o) {
    if (tr_is_instance(o, TAPI.PyLong_Type_ptr)) return true;
    // Null on Python 3, where int is the long type tested above. Since subclasses count, True also
    // passes as an integer.
    static void *s_int = PY3 ? nullptr : interp_symbol("PyInt_Type");
    return s_int && tr_is_instance(o, s_int);
}

static PyObject *m_raise_exception(PyObject *, PyObject *args) {
    PyObject *id, *exc;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "OO:raise_exception", &id, &exc)) return nullptr;
    // Checked before the conversion, so a wrong type gives a TypeError that names this function.
    if (!is_integer(id)) {
        TAPI.PyErr_SetString(TAPI.PyExc_TypeError,
                             "raise_exception: the thread id must be an integer");
        return nullptr;
    }
    // None is allowed through because it means something: it cancels an exception that is still
    // waiting.
    if (exc != tr_none() && !can_be_raised(exc)) {
        TAPI.PyErr_SetString(
            TAPI.PyExc_TypeError,
            "raise_exception: exceptions must be BaseException instances or classes, or None");
        return nullptr;
    }
    // The exception goes to the thread the id names, not to the caller.
    int ok = 0;
    void *ts = tstate_ptr_for_id(id, &ok);
    // In contrast to record_for_id, the conversion error is left pending and reaches the caller.
    if (!ok) return nullptr;
    // For the calling thread the record is fetched the way the step commands do it. Another thread
    // can only be looked up, and without a record the call fails with IndexError.
    tThreadData *td = ts == tr_current_tstate() ? get_current_thread_data(&gSelf.thread_data)
                                                : find_thread_data(&gSelf.thread_data, ts);
    if (!td) {
        if (!TAPI.PyErr_Occurred())
            TAPI.PyErr_SetString(TAPI.PyExc_IndexError,
                                 "raise_exception called for unknown or terminated thread");
        return nullptr;
    }
    // The replaced exception is released last: its finaliser may run code
    // that changes the thread table.
    PyObject *old = td->pending_exc;
    // Slot and counter change together, so pending_exc_count matches the number of filled slots.
    // Replacing a waiting exception takes a count of 1 to 0 and back to 1; cancelling it leaves 0;
    // a first one takes 0 to 1.
    td->pending_exc = nullptr;
    if (old) gSelf.pending_exc_count--;
    if (exc == tr_none()) {
        CORELOG("Clearing pending exception\n");
    } else {
        // The record owns its own reference, as the caller's may be gone by the time the thread
        // reaches its next event.
        td->pending_exc = tr_newref(exc);
        CORELOG("Setting pending exception to %p\n", (void *)exc);
        gSelf.pending_exc_count++;
    }
    tr_xdecref(old);
    return NONE();
}

static PyObject *m_get_frame_file(PyObject *, PyObject *args) {
    PyObject *frame;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "O!:get_frame_file", TAPI.PyFrame_Type_ptr, &frame))
        return nullptr;
    // The type check in the parse above guarantees a real frame. A frame for which no pathname is
    // found gives None.
    const char *path = __tracer_get_full_path(&gSelf.co_pathname_table, frame);
    return path ? tr_text(path) : NONE();
}

static PyObject *m_get_current_tstate_id(PyObject *, PyObject *args) {
    // Works without a record and before init, because the id is made from the thread state itself.
    // It is the id that record_for_id turns back into a record.
    if (!TAPI.PyArg_ParseTuple(args, ":get_current_tstate_id")) return nullptr;
    return id_for_tstate_ptr(tr_current_tstate());
}

static PyObject *m_get_thread_ident_for_tstate_id(PyObject *, PyObject *args) {
    PyObject *id;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "O:get_thread_ident_for_tstate_id", &id)) return nullptr;
    bool unknown;
    tThreadData *td = record_for_id(id, &unknown);
    // None stands for a thread without a record, so it cannot be mistaken for an ident of 0.
    if (!td) return NONE();
    return tr_int((long long)td->thread_id);
}

static PyObject *m_is_internal_frame(PyObject *, PyObject *args) {
    PyObject *frame;
    REQUIRE_INIT();
    if (!TAPI.PyArg_ParseTuple(args, "O!:is_internal_frame", TAPI.PyFrame_Type_ptr, &frame))
        return nullptr;
    int r = is_internal_frame(frame);
    // The exception test comes before the value is used: if the check failed, r says nothing about
    // the frame.
    if (TAPI.PyErr_Occurred()) return nullptr;
    return BOOL_INT(r);
}

static PyObject *m_fork_ok(PyObject *, PyObject *) {
    REQUIRE_INIT();
    __tracer_fork_ok();
    return NONE();
}

static PyObject *m_getpid(PyObject *, PyObject *) {
    return tr_int(getpid());
}

static PyObject *m_PyFrame_LocalsToFast(PyObject *, PyObject *args) {
    PyObject *frame;
    int clear;
    if (!TAPI.PyArg_ParseTuple(args, "O!i:PyFrame_LocalsToFast", TAPI.PyFrame_Type_ptr, &frame,
                               &clear))
        return nullptr;
    TAPI.PyFrame_LocalsToFast(frame, clear);
    // The interpreter's function returns nothing, so a pending exception is the only sign that it
    // failed.
    if (TAPI.PyErr_Occurred()) return nullptr;
    return NONE();
}

// ---- Entry points called by the interpreter --------------------------------------------------

static PyObject *m_trace_dispatch(PyObject *self, PyObject *args) {
    REQUIRE_INIT();
    return _tracer_trace_dispatch(self, args);
}

static PyObject *m_bootstrap_new_thread(PyObject *self, PyObject *args) {
    REQUIRE_INIT();
    return _tracer_bootstrap_new_thread(self, args);
}

static PyObject *m_thread_exiting(PyObject *, PyObject *) {
    REQUIRE_INIT();
    // Has to run on the thread that is ending, as its own thread state is the key. Afterwards the
    // thread's id is unknown to functions such as m_get_curr_frame.
    remove_thread_data(&gSelf.thread_data, tr_current_tstate());
    return NONE();
}

// Takes keyword arguments as well, because Python code may call the import function with names
// such as fromlist or level.
static PyObject *m_import(PyObject *self, PyObject *args, PyObject *kwargs) {
    REQUIRE_INIT();
    return _tracer_import_hook(self, args, kwargs);
}

static PyObject *m_breakpointhook(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":breakpointhook")) return nullptr;
    // Without init the left side is already true, so no stop is attempted and the case is only
    // logged.
    if (!gSelf.initialized || tracer_break_at_current_line(1) < 0)
        tr_log_and_clear(kLogInternalFailures, "Exception in breakpointhook");
    // Whatever went wrong, the program's breakpoint() call must not raise, so nothing is left
    // pending and None is returned.
    TAPI.PyErr_Clear();
    return NONE();
}

static PyObject *m_atexit_func(PyObject *, PyObject *args) {
    if (!TAPI.PyArg_ParseTuple(args, ":atexit_func")) return nullptr;
    // Without init this does nothing and raises nothing, so it can stay registered for interpreter
    // exit in every case.
    if (gSelf.initialized) idle_thread_atexit_func();
    return NONE();
}

// ---- Pathname registry -------------------------------------------------------------------------

static PyObject *m_lookup_canonical_pathname(PyObject *, PyObject *args) {
    // The checksum stays null when it is left out, and "z" also turns None into null, so both mean
    // that there is no checksum.
    const char *path, *checksum = nullptr;
    if (!TAPI.PyArg_ParseTuple(args, "s|z:lookup_canonical_pathname", &path, &checksum))
        return nullptr;
    // Can run before init, because create_module makes sure of gSelf.file_ops_data when the module
    // is loaded.
    const char *canon = lookup_canonical_pathname(gSelf.file_ops_data, path, checksum);
    if (!canon) {
        TAPI.PyErr_Clear();
        return NONE();
    }
    return tr_text(canon);
}

static PyObject *m_register_canonical_pathname(PyObject *, PyObject *args) {
    const char *path, *checksum = nullptr;
    if (!TAPI.PyArg_ParseTuple(args, "s|z:register_canonical_pathname", &path, &checksum))
        return nullptr;
    short is_new = 0;
    const char *canon = register_canonical_pathname(gSelf.file_ops_data, path, checksum, &is_new);
    // A failed registration is not raised; the caller sees None as the first item of the pair.
    if (!canon) TAPI.PyErr_Clear();
    PyObject *c = canon ? tr_text(canon) : NONE();
    if (!c) return nullptr;
    // "O" adds a reference for the tuple, so the local one is released below whether or not the
    // tuple could be built.
    PyObject *r = TAPI.Py_BuildValue("(Oi)", c, (int)is_new);
    tr_decref(c);
    return r;
}

// ---- Method table
// ---------------------------------------------------------------------------------

#define M(name, fn, doc) \
    { name, (void *)(fn), XPY_METH_VARARGS, doc }

// The names here are the interface Python code calls. The all-null entry ends the table and must
// stay last, since the reader has no length to go by. The __import__ entry is written out because
// M sets only the positional flag, and its function takes a third parameter for keywords.
static XPyMethodDef TracerMethods[] = {
    M("init", m_init, "Initialise the tracer with its settings and callbacks."),
    M("reset", m_reset, "Return the tracer to its state right after init."),
    M("destroy", m_destroy, "Clear all tracer state."),
    M("set_autoquit", m_set_autoquit, "Whether leaving a bottom frame calls the quit callback."),
    M("set_idle_period", m_set_idle_period, "Set the idle period in seconds."),
    M("set_debug_all_threads", m_set_debug_all_threads,
      "Debug all threads (1) or one at a time (0)."),
    M("set_debug_thread_cb", m_set_debug_thread_cb, "Set the thread-policy callback."),
    M("set_dprintf_mask", m_set_dprintf_mask, "Set the debug log's domain mask."),
    M("get_dprintf_mask", m_get_dprintf_mask, "Get the debug log's domain mask."),
    M("start_trace", m_start_trace, "Start tracing in all threads."),
    M("stop_trace", m_stop_trace, "Stop tracing."),
    M("step_into", m_step_into, "Stop at the next event."),
    M("step_over", m_step_over, "Stop at the next line of the current frame or its return."),
    M("step_over_line", m_step_over_line, "Step over the current line."),
    M("step_over_line_range", m_step_over_line_range, "Step over a range of lines."),
    M("step_out", m_step_out, "Stop after the current frame returns."),
    M("step_out_to_frame", m_step_out_to_frame, "Stop at the next event of the given frame."),
    M("continue_run", m_continue_run, "Run to the next breakpoint or exception."),
    M("stop", m_stop, "Stop at the next event of any frame."),
    M("get_threads", m_get_threads, "Thread-state ids of all known threads."),
    M("get_curr_frame", m_get_curr_frame, "The frame where a thread stopped."),
    M("get_thread_name", m_get_thread_name, "The name of a thread's main function."),
    M("is_botframe", m_is_botframe, "Whether a frame is the calling thread's bottom frame."),
    M("get_tracing", m_get_tracing, "Whether any thread is known."),
    M("set_break", m_set_break, "Add a breakpoint; returns its id."),
    M("clear_breaks", m_clear_breaks, "Remove the breakpoints of a file and line."),
    M("enable_breaks", m_enable_breaks, "Enable or disable the breakpoints of a file and line."),
    M("ignore_breaks", m_ignore_breaks,
      "Set the ignore count of the breakpoints of a file and line."),
    M("set_breaks_cond", m_set_breaks_cond,
      "Set the condition of the breakpoints of a file and line."),
    M("clear_all_breaks", m_clear_all_breaks, "Remove every breakpoint."),
    M("get_breaks", m_get_breaks, "The breakpoints of a file and line."),
    M("get_file_breaks", m_get_file_breaks, "The breakpoints of a file."),
    M("set_exception_mode", m_set_exception_mode, "Set the exception mode."),
    M("get_exception_mode", m_get_exception_mode, "Get the exception mode."),
    M("ignore_exception_loc", m_ignore_exception_loc,
      "Ignore exceptions at a location, or stop ignoring them."),
    M("exception_loc_ignored", m_exception_loc_ignored,
      "Whether exceptions at a location are ignored."),
    M("clear_exception_ignores", m_clear_exception_ignores,
      "Forget all ignored exception locations."),
    M("exiting_on_exception", m_exiting_on_exception,
      "Whether the thread leaves on an unhandled exception."),
    M("set_always_stop_excepts", m_set_always_stop_excepts, "Exception types that always stop."),
    M("get_always_stop_excepts", m_get_always_stop_excepts, "Exception types that always stop."),
    M("set_never_stop_excepts", m_set_never_stop_excepts, "Exception types that never stop."),
    M("get_never_stop_excepts", m_get_never_stop_excepts, "Exception types that never stop."),
    M("set_exc_catch_info_list", m_set_exc_catch_info_list, "Set the catch-information list."),
    M("get_new_imports", m_get_new_imports, "Module files loaded since the last call."),
    M("register_module", m_register_module, "Register a module with the debugger."),
    M("get_registered_module_count", m_get_registered_module_count,
      "Number of distinct module files."),
    M("register_sub_language_hook", m_register_sub_language_hook, "Add a sub-language hook."),
    M("sub_language_get_active_hook", m_sub_language_get_active_hook,
      "The active sub-language hook of a thread."),
    M("sub_language_get_frame_category", m_sub_language_get_frame_category,
      "A frame's sub-language category."),
    M("add_to_tstate_tracing", m_add_to_tstate_tracing, "Add to the thread state's tracing depth."),
    M("get_tstate_tracing", m_get_tstate_tracing, "The thread state's tracing depth."),
    M("set_tstate_use_tracing", m_set_tstate_use_tracing,
      "Set the thread state's use-tracing field."),
    M("get_tstate_use_tracing", m_get_tstate_use_tracing, "The thread state's use-tracing field."),
    M("set_use_eval_frame", m_set_use_eval_frame, "Use the frame-evaluation hook."),
    M("get_use_eval_frame", m_get_use_eval_frame, "Whether the frame-evaluation hook is used."),
    M("set_use_idle_thread", m_set_use_idle_thread, "Use the native idle thread."),
    M("get_use_idle_thread", m_get_use_idle_thread, "Whether the native idle thread is used."),
    M("set_save_and_restore_errno", m_set_save_and_restore_errno, "Keep errno across dispatch."),
    M("get_save_and_restore_errno", m_get_save_and_restore_errno,
      "Whether errno is kept across dispatch."),
    M("set_use_canonical_pathnames", m_set_use_canonical_pathnames, "Use canonical pathnames."),
    M("get_use_canonical_pathnames", m_get_use_canonical_pathnames,
      "Whether canonical pathnames are used."),
    M("acquire_dbgserver_mutex", m_acquire_dbgserver_mutex, "Take the debug-server mutex."),
    M("release_dbgserver_mutex", m_release_dbgserver_mutex,
      "Release one level of the debug-server mutex."),
    M("is_dbgserver_mutex_held", m_is_dbgserver_mutex_held,
      "Whether the calling thread holds the mutex."),
    M("raise_exception", m_raise_exception, "Raise an exception in a thread at its next event."),
    M("get_frame_file", m_get_frame_file, "The full pathname the debugger uses for a frame."),
    M("get_current_tstate_id", m_get_current_tstate_id, "The calling thread's thread-state id."),
    M("get_thread_ident_for_tstate_id", m_get_thread_ident_for_tstate_id,
      "The thread ident of a thread-state id."),
    M("is_internal_frame", m_is_internal_frame, "Whether a frame belongs to the debugger."),
    M("fork_ok", m_fork_ok, "Keep debugging in a forked child."),
    M("getpid", m_getpid, "The process id."),
    M("enable_checksums", m_enable_checksums, "Use checksums when matching breakpoint files."),
    M("get_changed_bps_lists", m_get_changed_bps_lists,
      "Breakpoints deleted and changed since the last call."),
    M("PyFile_SetEncoding", ioops_PyFile_SetEncoding, "Set a Python 2 file's encoding."),
    M("PyFile_WriteObject", ioops_PyFile_WriteObject, "Write an object to a file."),
    M("GetFileBufferCount", ioops_GetFileBufferCount,
      "Bytes buffered in a Python 2 file's stream."),
    M("CopyIntoBuffer", ioops_CopyIntoBuffer, "Copy bytes into a writable buffer at an offset."),
    M("PyFrame_LocalsToFast", m_PyFrame_LocalsToFast,
      "Write a frame's locals back to its fast locals."),
    M("breakpointhook", m_breakpointhook, "Stop in the debugger at the calling line."),
    M("atexit_func", m_atexit_func, "Stop the idle thread at interpreter exit."),
    M("trace_dispatch", m_trace_dispatch, nullptr),
    M("bootstrap_new_thread", m_bootstrap_new_thread, nullptr),
    M("thread_exiting", m_thread_exiting, nullptr),
    {"__import__", (void *)m_import, XPY_METH_VARARGS | XPY_METH_KEYWORDS, nullptr},
    M("lookup_canonical_pathname", m_lookup_canonical_pathname,
      "The canonical pathname of a pathname."),
    M("register_canonical_pathname", m_register_canonical_pathname,
      "Register a canonical pathname."),
    M("set_dprintf_file", m_set_dprintf_file, "Set the debug log's destination."),
    {nullptr, nullptr, 0, nullptr},
};

// Guards against an entry lost or added by accident: 87 methods plus the end marker make 88. A
// deliberate change must adjust both the number and the message.
static_assert(sizeof(TracerMethods) / sizeof(TracerMethods[0]) == 88,
              "87 methods and the end marker");

static PyObject *create_module() {
    PyObject *module = XPy_InitModule("steptracer", TracerMethods);
    if (!module) return nullptr;
    CORELOG("Initialize dbgtracer module started\n");
    // Refuses 2.5 (major 2, minor 5) and lets 2.6 pass. The major version is tested as well, so
    // 3.0 to 3.5 are not caught by their small minor numbers.
    if (TAPI.major_version == 2 && TAPI.minor_version <= 5) {
        TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "Python 2.5 and before are not supported");
        return nullptr;
    }
    // Set at load time, so Python code can read the attribute before it calls init.
    if (TAPI.PyObject_SetAttrString(module, "kUsesSysMonitoring", TAPI.Py_False) < 0)
        return nullptr;
    init_threadops();
    // The core is set up only when its file data does not exist yet, so a second load in the same
    // process keeps the data of the first.
    if (!gSelf.file_ops_data && init_tracercore() < 0) {
        if (!TAPI.PyErr_Occurred()) TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return nullptr;
    }
    // Assigned only after every step has succeeded, so m_init never gets a half-built module.
    gModule = module;
    CORELOG("Initialize dbgtracer module complete\n");
    return module;
}

// Python 3 looks for this name and takes the module from the return value; null with an exception
// pending makes the import fail.
PyObject *PyInit_steptracer() noexcept {
    return create_module();
}

// Python 2 looks for this name and expects no return value. The result is dropped, and a failed
// import shows through the exception create_module leaves pending.
void initsteptracer() noexcept {
    create_module();
}
