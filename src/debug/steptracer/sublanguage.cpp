// Sub-language hooks.
#include "sublanguage.h"

#include <string.h>

#include "bpops.h"
#include "conames.h"
#include "helpers.h"
#include "state.h"
#include "threadops.h"

// Failures of hook methods count as "no answer"; their errors are logged and
// cleared so nothing is left pending in the debugged program.

static PyObject *call_hook0(PyObject *hook, const char *name) {
    // The empty argument tuple passes to call_held_method, which takes it over; a null from a
    // failed build simply fails the call, so nothing is checked here.
    return call_held_method(hook, name, TAPI.Py_BuildValue("()"));
}

// The hook's list may change while its items are hashed: each item is held.
static int register_code_objects(PyObject *dict, PyObject *list, PyObject *hook) {
    if (!dict) return -1;
    for (Py_ssize_t i = 0; i < TAPI.PyList_Size(list); i++) {
        PyObject *co = TAPI.PyList_GetItem(list, i);
        if (!co) return -1;
        tr_incref(co);
        int r = TAPI.PyDict_SetItem(dict, co, hook);
        tr_decref(co);
        // Items stored before the failing one stay in the dict; -1 says only that the list was not
        // finished.
        if (r < 0) return -1;
    }
    return 0;
}

// Answers 1 only when the hook returned a non-empty list and every item was registered, else 0,
// which keeps the hook pending in load_pending_hooks. An error the caller had pending is set aside
// and put back at the end.
int __tracer_load_sub_language_frames(PyObject *hook) {
    tSavedErr err;
    err.save();
    int result = 0;
    if (gSelf.sub_language_code_objects) {
        PyObject *frames = call_hook0(hook, "_GetSubLanguageFrames");
        // The method may re-init the tracer: register_code_objects refuses a dropped dict.
        if (frames && tr_is_list(frames) && TAPI.PyList_Size(frames) > 0) {
            result = register_code_objects(gSelf.sub_language_code_objects, frames, hook) == 0;
            if (!result) tr_log_and_clear(kLogCore, "Failure registering sub-language frames\n");
        } else {
            // An empty list or a result of another type also ends here, with no Python error set,
            // hence the separate test before logging one.
            CORELOG("Exception from _GetSubLanguageFrames in __tracer_load_sub_language_frames\n");
            if (TAPI.PyErr_Occurred()) tr_log_and_clear(kLogCore, "");
        }
        tr_xdecref(frames);
    }
    err.restore();
    return result;
}

// Tries each waiting hook once and keeps in `still` those that are not fully loaded, to be tried
// again at a later call event. With A and B pending, if A supplies markers, paths and frames but B
// returns an empty marker list, [B] remains.
static void load_pending_hooks(tDispatchCtx *ctx) {
    PyObject *pending = gSelf.sub_language_pending_hooks;
    PyObject *still = TAPI.PyList_New(0);
    if (!still) {
        TAPI.PyErr_Clear();
        return;
    }
    // A hook's method may replace or clear the global list; this reference keeps the list being
    // walked alive.
    tr_incref(pending);
    Py_ssize_t n = TAPI.PyList_Size(pending);
    Py_ssize_t i = 0;
    bool stopped = false;
    // `n` limits the round to hooks present at its start, while the fresh size guards against a
    // list that a method shortened.
    for (; i < n && i < TAPI.PyList_Size(pending); i++) {
        // After the first success this returns at once, as the context already has the mutex. On
        // failure the pending list is left as it was, so hooks handled in this round are tried
        // again too.
        if (!dispatch_ctx_acquire_mutex(ctx)) {
            stopped = true;
            break;
        }
        PyObject *hook = tr_newref(TAPI.PyList_GetItem(pending, i));
        bool keep = true;
        PyObject *markers = call_hook0(hook, "_GetMarkerFrames");
        // Each step runs only if the one before it succeeded. Markers registered by an attempt
        // that fails later stay in the dict, and a retry stores the same keys again.
        if (markers && tr_is_list(markers) && TAPI.PyList_Size(markers) > 0 &&
            register_code_objects(gSelf.sub_language_markers, markers, hook) == 0) {
            PyObject *paths = call_hook0(hook, "_GetModulePaths");
            if (paths && tr_is_list(paths) && TAPI.PyList_Size(paths) > 0 &&
                gSelf.sub_language_module_paths &&
                TAPI.PyDict_SetItem(gSelf.sub_language_module_paths, hook, paths) == 0 &&
                __tracer_load_sub_language_frames(hook))
                keep = false;
            tr_xdecref(paths);
        }
        tr_xdecref(markers);
        if (TAPI.PyErr_Occurred())
            tr_log_and_clear(kLogCore, "Exception loading sub-language hook\n");
        if (keep && TAPI.PyList_Append(still, hook) < 0) TAPI.PyErr_Clear();
        tr_decref(hook);
    }
    if (!stopped) {
        // Hooks registered by the hooks' own methods wait for the next call event.
        for (Py_ssize_t j = n; j < TAPI.PyList_Size(pending); j++)
            if (TAPI.PyList_Append(still, TAPI.PyList_GetItem(pending, j)) < 0) TAPI.PyErr_Clear();
        // A null list, not an empty one, means nothing is pending: sub_language_call_event tests
        // just the pointer on each call.
        if (TAPI.PyList_Size(still) == 0)
            tr_clear(&gSelf.sub_language_pending_hooks);
        else
            tr_assign(&gSelf.sub_language_pending_hooks, still);
    }
    tr_decref(still);
    tr_decref(pending);
}

void sub_language_call_event(tDispatchCtx *ctx) {
    if (gSelf.sub_language_pending_hooks) load_pending_hooks(ctx);
    tThreadData *td = ctx->thread_data;
    if (!gSelf.sub_language_markers || TAPI.PyDict_Size(gSelf.sub_language_markers) == 0) return;
    PyObject *code = get_frame_code(FR(ctx->frame));
    if (!code) {
        TAPI.PyErr_Clear();
        return;
    }
    PyObject *hook = TAPI.PyDict_GetItem(gSelf.sub_language_markers, code);
    // The first marker frame wins: while the thread has one recorded, calls of further markers
    // change neither the frame nor the hook.
    if (hook && !td->sub_language_marker) {
        tr_assign(&td->sub_language_marker, ctx->frame);
        tr_assign(&td->sub_language_hook, hook);
    }
    tr_decref(code);
}

// Answers the flag of the first path prefix that matches the frame's file, 0 for no match or no
// hook, and -1 on failure. Answers are cached per code object, so the path list is searched only
// on a miss.
int __tracer_sub_language_in_impl(tThreadData *td, PyObject *frame) {
    if (!td || !td->sub_language_hook) return 0;
    PyObject *code = get_frame_code(FR(frame));
    if (!code) {
        TAPI.PyErr_Clear();
        return 0;
    }
    CUt_HashEntry *e = tr_find(&gSelf.sub_language_cache, &code);
    if (e) {
        tr_decref(code);
        return (int)(intptr_t)e->clientData;
    }
    PyObject *paths =
        gSelf.sub_language_module_paths
            ? TAPI.PyDict_GetItem(gSelf.sub_language_module_paths, td->sub_language_hook)
            : nullptr;
    tr_xincref(paths);  // a flag's conversion runs Python code
    const char *path = LookupCOPathname(&gSelf.co_pathname_table, code);
    // A missing path without an error goes on and is cached as 0; with an error, -1 is returned
    // uncached and the next call looks again.
    if (!path && TAPI.PyErr_Occurred()) {
        if (gDPrintfFile) {
            do_dprintf(kLogCore,
                       "Could not find code object in __tracer_sub_language_in_impl: %s:%s\n",
                       log_name(tr_text_of(borrow_code_name(code))),
                       log_name(tr_text_of(borrow_code_filename(code))));
            do_dlogexception();
        }
        TAPI.PyErr_Clear();
        tr_xdecref(paths);
        tr_decref(code);
        return -1;
    }
    int answer = 0;
    if (paths && path && tr_is_list(paths)) {
        Py_ssize_t n = TAPI.PyList_Size(paths);
        for (Py_ssize_t i = 0; i < n; i++) {
            PyObject *pair = TAPI.PyList_GetItem(paths, i);
            if (!pair || !tr_is_tuple(pair) || TAPI.PyTuple_Size(pair) < 2) continue;
            const char *prefix = tr_text_of(TAPI.PyTuple_GetItem(pair, 0));
            // Order in the hook's list matters: with ("/app/", 0) ahead of ("/app/impl/", 1), the
            // file /app/impl/x.py gets 0.
            if (!prefix || strncmp(path, prefix, strlen(prefix)) != 0) continue;
            long long flag = tr_as_long(TAPI.PyTuple_GetItem(pair, 1));
            if (flag == -1 && TAPI.PyErr_Occurred()) {
                TAPI.PyErr_Clear();
                tr_xdecref(paths);
                tr_decref(code);
                return -1;
            }
            // Any flag but 0 is "inside": a wide one must not truncate to 0.
            answer = flag == (int)flag ? (int)flag : 1;
            break;
        }
    }
    tr_xdecref(paths);
    int is_new = 0;
    e = tr_create(&gSelf.sub_language_cache, &code, &is_new);
    if (e) e->clientData = (void *)(intptr_t)answer;
    tr_decref(code);
    return answer;
}

// The hook handed out is borrowed from the dict; a caller that lets other code run must take its
// own reference.
static bool is_key_frame(PyObject *frame, PyObject **hook) {
    if (!gSelf.sub_language_code_objects || !tr_is_frame(frame)) return false;
    PyObject *code = get_frame_code(FR(frame));
    if (!code) {
        TAPI.PyErr_Clear();
        return false;
    }
    PyObject *h = TAPI.PyDict_GetItem(gSelf.sub_language_code_objects, code);
    tr_decref(code);
    if (hook) *hook = h;
    return h != nullptr;
}

// Answers 1 for a registered sub-language frame, 0 for a frame of the implementation and -1 for
// others. The registered test comes first, so such a frame gets 1 even if its file lies under an
// implementation prefix.
int __tracer_sub_language_get_frame_category(tThreadData *td, PyObject *frame) {
    if (!td || !td->sub_language_hook) return -1;
    if (frame != tr_none() && is_key_frame(frame, nullptr)) return 1;
    int flag = __tracer_sub_language_in_impl(td, frame);
    if (flag == 0) return -1;
    if (flag != -1) return 0;
    if (TAPI.PyErr_Occurred()) {
        tr_log_and_clear(kLogInternalFailures, "__tracer_sub_language_get_frame_category failed");
        return -1;
    }
    return 0;
}

int sub_language_step_kind(tThreadData *td) {
    if (!td->stop_frame) return -1;
    // Tested before the stop frame: with a return frame set and stop_frame None the kind is 2, not
    // 0. A null stop_frame differs from None and gave -1 above.
    if (td->return_frame && td->return_frame != tr_none()) return 2;
    if (td->stop_frame == tr_none()) return 0;
    return is_key_frame(td->stop_frame, nullptr) ? 1 : -1;
}

int __tracer_sub_language_stop_here_without_mutex(tDispatchCtx *ctx, int event) {
    tThreadData *td = ctx->thread_data;
    if (!gSelf.tracing || !td || !td->sub_language_hook || ctx->frame == tr_none()) return 0;
    PyObject *hook = nullptr;
    if (!is_key_frame(ctx->frame, &hook)) return 0;
    // Held across the wait for the mutex: another thread may replace the entry.
    tr_incref(hook);
    // Only registered frames get this far, so other events never wait here. A failed take, such as
    // one that yields to another thread's stop, passes the event without stopping.
    if (!dispatch_ctx_acquire_mutex(ctx)) {
        tr_decref(hook);
        return 0;
    }
    PyObject *res = call_held_method(
        hook, "_StopHere",
        TAPI.Py_BuildValue("(Oii)", ctx->frame, event, sub_language_step_kind(td)));
    tr_decref(hook);
    if (!res) {
        tr_log_and_clear(kLogCore, "Exception from _StopHere in the sub-language stop test\n");
        return 0;
    }
    int yes = TAPI.PyObject_IsTrue(res);
    tr_decref(res);
    if (yes < 0) {
        TAPI.PyErr_Clear();
        return 0;
    }
    // A false answer from the hook still leaves breakpoints to decide, whereas a failed call or
    // truth test above ends with 0 before they are consulted.
    if (yes) return 1;
    int r = __tracer_break_here(&gSelf.bp_ops_data, event, td, ctx->frame);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    return r;
}
