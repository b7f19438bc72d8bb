// The tracing lifecycle: the tracer record, init, start and stop, reset,
// fork, the import hook and module registration.
#include "lifecycle.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "bpops.h"
#include "conames.h"
#include "dispatch.h"
#include "evalhooks.h"
#include "exceptops.h"
#include "helpers.h"
#include "idlethread.h"
#include "state.h"
#include "stepping.h"
#include "sublanguage.h"
#include "threadops.h"

tTracerData gSelf;

// Runs in a forked child before any of its code: only the forking thread
// lives on, so the records and the mutex of the others are let go.
static void at_fork_child() {
    tr_refresh_pid();
    if (gSelf.mutex) forget_other_threads_at_fork();
    forget_stop_decoys_at_fork();
}

int init_tracercore() {
    tDPData *dp = &gUnsafeGlobalDPData;
    gSelf.file_ops_data = create_file_ops_data(dp);
    if (!gSelf.file_ops_data) return -1;
    InitCOPathnameTable(&gSelf.co_pathname_table, gSelf.file_ops_data);
    gSelf.mutex = allocate_thread_mutex();
    gSelf.mutex_thread_id = -1;
    set_dprintf_deferral(holds_dbgserver_mutex);
    tr_refresh_pid();
    pthread_atfork(nullptr, nullptr, at_fork_child);
    settle_frame_trace_offset();
    prepare_stop_interrupts();
    return 0;
}

static void hold(PyObject **field, PyObject *value) {
    tr_assign(field, value);
}
static void install_import_hook(PyObject *module) {
    CORELOG("********************* INSTALLING TRACE HOOK ***********************\n");
    PyObject *hook = tr_getattr(module, "__import__");
    if (!hook) {
        TAPI.PyErr_Clear();
        return;
    }
    PyObject *modname = tr_text(PY3 ? "builtins" : "__builtin__");
    if (!modname || TAPI.PyObject_SetAttrString(hook, "__module__", modname) < 0) {
        // Builtin functions take no attributes on some versions: the hook still works.
        TAPI.PyErr_Clear();
    }
    tr_xdecref(modname);
    if (pyobjects_equal(hook, gSelf.default_import) == 1) {
        tr_decref(hook);
        TAPI.PyErr_SetString(TAPI.PyExc_AssertionError,
                             "The default import hook cannot be equal to our import hook");
        return;
    }
    TAPI.PyErr_Clear();
    hold(&gSelf.import_hook, hook);
    PyObject *frame = innermost_frame_of(tr_current_tstate());
    while (frame && !tr_is_frame(frame)) {
        PyObject *back = get_frame_back(FR(frame));
        tr_decref(frame);
        frame = back;
    }
    if (!frame) {
        TAPI.PyErr_Clear();
        CORELOG("Did not install __import__ hook: no PyFrame found\n");
    } else {
        PyObject *builtins = get_frame_builtins(FR(frame));
        if (builtins && tr_is_dict(builtins)) {
            if (TAPI.PyDict_SetItemString(builtins, "__import__", hook) < 0) TAPI.PyErr_Clear();
        }
        tr_xdecref(builtins);
        tr_decref(frame);
        CORELOG("********************* DONE INSTALLING TRACE HOOK ***********************\n");
    }
    tr_decref(hook);
}

int __tracer_init(PyObject *module, double idle_period, int exception_mode,
                  PyObject *install_thread_hooks_cb, PyObject *get_checksum_cb, PyObject *idle_cb,
                  PyObject *line_cb, PyObject *return_cb, PyObject *exception_cb, PyObject *quit_cb,
                  PyObject *import_cb, PyObject *default_import, PyObject *internal_modules_map) {
    CORELOG("INIT CORE\n");
    if (gSelf.initialized) {
        // A second init starts from a clean core: stop and forget what the first made.
        __tracer_reset();
        CU_DeleteHashTable(&gSelf.thread_data);
        CU_DeleteHashTable(&gSelf.sub_language_cache);
    }
    gSelf.tracing = 0;
    gSelf.idle_period = seconds_to_ticks(idle_period);
    gSelf.idling = 0;
    gSelf.exception_mode = exception_mode;
    hold(&gSelf.install_thread_hooks_cb, install_thread_hooks_cb);
    hold(&gSelf.get_checksum_cb, get_checksum_cb);
    hold(&gSelf.idle_cb, idle_cb);
    hold(&gSelf.line_cb, line_cb);
    hold(&gSelf.return_cb, return_cb);
    hold(&gSelf.exception_cb, exception_cb);
    hold(&gSelf.quit_cb, quit_cb);
    hold(&gSelf.import_cb, import_cb);
    hold(&gSelf.default_import, default_import);
    hold(&gSelf.internal_modules_map, internal_modules_map);
    init_thread_table(&gSelf.thread_data);
    hold(&gSelf.trace_module, module);
    PyObject *tf = tr_getattr(module, "trace_dispatch");
    if (!tf) return 0;
    tr_clear(&gSelf.trace_function);
    gSelf.trace_function = tf;
    PyObject *settrace = TAPI.PySys_GetObject("settrace");
    if (!settrace) {
        TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "Missing sys attribute: settrace");
        return 0;
    }
    hold(&gSelf.sys_settrace, settrace);
    tr_clear(&gSelf.always_stop_excepts);
    tr_clear(&gSelf.never_stop_excepts);
    tr_clear(&gSelf.catch_all_code_objects);
    tr_clear(&gSelf.debug_thread_cb);
    gSelf.autoquit = 1;
    gSelf.debug_all_threads = 1;
    gSelf.idle_instruction_count = 0;
    gSelf.idle_instruction_threshold = 10;
    gSelf.idle_time_threshold = 0;
    set_checksum_callback(gSelf.file_ops_data, get_checksum_cb);
    if (gSelf.initialized) {
        __tracer_clear_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, get_checksum_cb);
        __tracer_enable_checksums(&gSelf.bp_ops_data, 1);
    } else
        __tracer_init_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, get_checksum_cb, 1);
    if (gSelf.initialized)
        __tracer_clear_exception_filters(&gSelf.exception_filters);
    else
        __tracer_init_exception_filters(&gSelf.exception_filters);
    PyObject *lst = TAPI.PyList_New(0);
    if (!lst) return 0;
    tr_clear(&gSelf.newly_imported_module_files);
    gSelf.newly_imported_module_files = lst;
    tr_clear(&gSelf.import_hook);
    gSelf.import_level = 0;
    gSelf.import_cb_active = 0;
    install_import_hook(module);
    if (TAPI.PyErr_Occurred()) return 0;
    gSelf.sub_language_hooks = 0;
    tr_clear(&gSelf.sub_language_pending_hooks);
    tr_clear(&gSelf.sub_language_markers);
    tr_clear(&gSelf.sub_language_module_paths);
    tr_clear(&gSelf.sub_language_code_objects);
    CU_InitHashTable(&gSelf.sub_language_cache, sizeof(void *));
    gSelf.stat_instructions = 0;
    gSelf.stat_imports = 0;
    gSelf.pid = tr_getpid();
    if (gSelf.initialized)
        reset_exc_data(&gSelf.exc_data);
    else
        init_exc_data(&gSelf.exc_data);
    gSelf.thread_f_trace_update_count = 0;
    gSelf.use_eval_frame = 1;
    gSelf.default_eval_frame_no_thread_state = nullptr;
    gSelf.default_eval_frame_with_thread_state = nullptr;
    gSelf.default_eval_frame_py_interpreter_frame = nullptr;
    if (!gSelf.initialized) init_idle_thread_data(&gSelf.global_idle_thread_data);
    gSelf.save_and_restore_errno = 1;
    gSelf.initialized = 1;
    return 1;
}

// A thread state read off the interpreter's list is valid only until
// something lets another thread run: Python code (a callback, a destructor, a
// debug-log line written through a file object) can let a thread end, and its
// state is freed.  So a walk takes the states first and finds each again in
// the live list before it hands it on, and whoever uses a state after such
// code finds it again too.
static bool tstate_is_live(void *tstate) {
    void *interp = (void *)borrow_thread_state_interp(TS(tr_current_tstate()));
    for (void *ts = (void *)TAPI.PyInterpreterState_ThreadHead(IS(interp)); ts;
         ts = (void *)TAPI.PyThreadState_Next(TS(ts)))
        if (ts == tstate) return !is_stop_decoy_tstate(ts);
    return false;
}

template <typename F>
static void for_each_tstate(F fn) {
    void *interp = (void *)borrow_thread_state_interp(TS(tr_current_tstate()));
    size_t n = 0;
    for (void *ts = (void *)TAPI.PyInterpreterState_ThreadHead(IS(interp)); ts;
         ts = (void *)TAPI.PyThreadState_Next(TS(ts)))
        n++;
    void *few[32];
    void **states = n <= 32 ? few : (void **)malloc(n * sizeof(void *));
    if (!states) return;
    size_t taken = 0;
    for (void *ts = (void *)TAPI.PyInterpreterState_ThreadHead(IS(interp)); ts && taken < n;
         ts = (void *)TAPI.PyThreadState_Next(TS(ts)))
        states[taken++] = ts;
    for (size_t i = 0; i < taken; i++)
        if (tstate_is_live(states[i])) fn(states[i]);
    if (states != few) free(states);
}

// Calls fn(tstate, record) for every thread of the interpreter, making the
// records that are missing; a thread whose record cannot be made is skipped.
// The record stays valid through fn, the state only until fn runs Python code.
template <typename F>
static void for_each_thread_record(F fn) {
    for_each_tstate([&](void *ts) {
        tThreadData *td = get_other_thread_data(&gSelf.thread_data, ts);
        if (!td) {
            TAPI.PyErr_Clear();
            return;
        }
        tRecordPin pin(td);
        fn(ts, td);
    });
}

// Before 3.10 the interpreter sets only the calling thread's trace function.
// It delivers a call event to a thread whose state has `use_tracing` set and
// a trace function, and a line event also only while its count of traced
// states (a private global, per interpreter on 3.9) is above 0.  3.9 sets
// another state through _PyEval_SetTrace; before it the fields are written
// here and the count is moved through the calling thread's own
// PyEval_SetTrace, leaving that thread's trace function as it was.  A count
// left too high costs speed only (a traced thread that ends leaves it so in
// the interpreter too); one too low loses the line events of every thread.
static Py_tracefunc *trace_func_slot(void *tstate) {
    return (Py_tracefunc *)((char *)tstate + TAPI.tstate_offsets.c_tracefunc);
}

static PyObject **trace_obj_slot(void *tstate) {
    return (PyObject **)((char *)tstate + TAPI.tstate_offsets.c_traceobj);
}

// The profile function comes right before the trace function in these layouts.
static bool is_profiled(void *tstate) {
    return *(void **)((char *)tstate + TAPI.tstate_offsets.c_tracefunc - sizeof(void *)) != nullptr;
}

// Moves the count of traced states by `by` (1 or -1); false when an audit
// hook refused the change (3.8).
static bool shift_traced_count(void *cur, int by) {
    Py_tracefunc *fslot = trace_func_slot(cur);
    PyObject **oslot = trace_obj_slot(cur);
    Py_tracefunc func = *fslot;
    PyObject *obj = *oslot;
    tr_xincref(obj);
    // The audit hooks run no trace events of the calling thread.
    increment_thread_state_tracing(TS(cur));
    bool moved;
    if (by > 0 && func) {
        *fslot = nullptr;  // untraced for the call, which counts it once more
        TAPI.PyEval_SetTrace(func, obj);
        moved = *fslot == func;
        if (!moved) *fslot = func;
    } else if (by > 0) {
        TAPI.PyEval_SetTrace((Py_tracefunc)c_dispatch, gSelf.trace_function);
        moved = *fslot == (Py_tracefunc)c_dispatch;
        if (moved) {
            PyObject *set = *oslot;
            *fslot = nullptr;
            *oslot = nullptr;
            set_thread_state_use_tracing(TS(cur), is_profiled(cur));
            tr_xdecref(set);
        }
    } else if (func) {
        TAPI.PyEval_SetTrace(nullptr, nullptr);
        moved = *fslot == nullptr;
        if (moved) {
            tr_xincref(obj);
            *oslot = obj;
            *fslot = func;
            set_thread_state_use_tracing(TS(cur), 1);
        }
    } else {
        *fslot = (Py_tracefunc)c_dispatch;  // traced for the call, which counts it once less
        TAPI.PyEval_SetTrace(nullptr, nullptr);
        moved = *fslot == nullptr;
        *fslot = nullptr;
    }
    decrement_thread_state_tracing(TS(cur));
    tr_xdecref(obj);
    return moved;
}

static int set_other_tstate_trace(void *tstate, Py_tracefunc func, PyObject *obj) {
    if (PYVER == 309) {
        int r = TAPI._PyEval_SetTrace(TS(tstate), func, obj);
        if (r != 0 && TAPI.PyErr_Occurred())
            tr_log_and_clear(kLogInternalFailures, "_PyEval_SetTrace raised exception\n");
        return r;
    }
    if (TAPI.tstate_offsets.c_tracefunc == -1 || TAPI.tstate_offsets.c_traceobj == -1 ||
        TAPI.tstate_offsets.use_tracing == -1)
        return -1;
    int by = (func != nullptr) - (*trace_func_slot(tstate) != nullptr);
    if (by != 0 && !shift_traced_count(tr_current_tstate(), by)) return -1;
    // An audit hook run by the count's change may have let the thread end.
    if (!tstate_is_live(tstate)) return -1;
    PyObject **oslot = trace_obj_slot(tstate);
    PyObject *prev = *oslot;
    tr_xincref(obj);
    *oslot = obj;
    *trace_func_slot(tstate) = func;
    set_thread_state_use_tracing(TS(tstate), func != nullptr || is_profiled(tstate));
    tr_xdecref(prev);
    return 0;
}

static int set_tstate_trace(void *tstate, Py_tracefunc func, PyObject *obj) {
    int r = set_thread_state_trace_cfunc(TS(tstate), func, obj);
    if (r != 0 && PYVER < 310 && tstate != tr_current_tstate())
        r = set_other_tstate_trace(tstate, func, obj);
    return r;
}

int set_tstate_c_dispatch(void *tstate, tThreadData *td) {
    int r = set_tstate_trace(tstate, (Py_tracefunc)c_dispatch, gSelf.trace_function);
    if (r != 0) {
        CORELOG("Unable to set tracer in tstate %p, current tstate is %p\n", tstate,
                tr_current_tstate());
        if (td) td->tstate_trace_function_set = 0;
        return -1;
    }
    if (td) td->tstate_trace_function_set = 1;
    return 0;
}

int clear_tstate_c_dispatch(void *tstate, tThreadData *td) {
    int r = set_tstate_trace(tstate, nullptr, nullptr);
    if (r != 0) {
        CORELOG("Unable to set tracer in tstate %p, current tstate is %p\n", tstate,
                tr_current_tstate());
        return -1;
    }
    if (td) td->tstate_trace_function_set = 0;
    return 0;
}

static void initial_module_scan() {
    PyObject *modules = TAPI.PySys_GetObject("modules");
    PyObject *values = nullptr;
    if (modules) {
        if (tr_is_dict(modules))
            values = TAPI.PyDict_Values(modules);
        else
            values = TAPI.PyObject_CallMethod(modules, (char *)"values", nullptr);
    }
    if (values) {
        Py_ssize_t n = TAPI.PySequence_Length(values);
        CORELOG("INITIAL MODULE SCAN: %i PREVIOUSLY LOADED MODULES\n", (int)n);
        // One hold for every module's import callback: what arrives is left
        // for the interpreter's next check as it ends.
        tStopInterruptHold hold;
        for (Py_ssize_t i = 0; i < n; i++) {
            PyObject *m = TAPI.PySequence_GetItem(values, i);
            if (!m) break;
            if (tr_is_module(m)) register_module_direct(m);
            tr_decref(m);
        }
        tr_decref(values);
    }
    if (TAPI.PyErr_Occurred())
        tr_log_and_clear(kLogInternalFailures, "Failure in initial_module_scan\n");
    PyObject *argv = TAPI.PySys_GetObject("argv");
    if (!argv) {
        TAPI.PyErr_Clear();
        return;
    }
    if (TAPI.PySequence_Length(argv) > 0) {
        PyObject *first = TAPI.PySequence_GetItem(argv, 0);
        const char *name = first ? tr_text_of(first) : nullptr;
        if (name && name[0]) {
            __resolve_module_full_path(&gSelf.co_pathname_table, nullptr, first, nullptr, 0);
            __tracer_resolve_bp_filenames(&gSelf.bp_ops_data, name);
        }
        tr_xdecref(first);
    }
    if (TAPI.PyErr_Occurred())
        tr_log_and_clear(kLogInternalFailures, "Failure in initial_module_scan\n");
}

static void initial_frame_scan() {
    bool failed = false;
    for_each_tstate([&](void *ts) {
        if (failed) return;
        PyObject *top = innermost_frame_of(ts);
        for_each_frame(top, [&](PyObject *f) {
            if (!tr_is_frame(f) || is_internal_frame(f) || !is_module_toplevel_frame(f)) return 0;
            if (__tracer_top_level_call(f) < 0) {
                tr_log_and_clear(kLogInternalFailures, "Failure in initial_frame_scan\n");
                failed = true;
                return 1;
            }
            return 0;
        });
        tr_xdecref(top);
    });
}

int __tracer_start_trace() {
    CORELOG("START TRACING\n");
    if (gSelf.tracing == 1) return 1;
    gSelf.stat_instructions = 0;
    gSelf.tracing = 1;
    initial_module_scan();
    initial_frame_scan();
    void *cur = tr_current_tstate();
    for_each_thread_record([&](void *ts, tThreadData *td) {
        // Setting another thread's trace function can run Python code (an
        // audit hook, the release of the function it replaces).
        if (!td->tstate_trace_function_set) set_tstate_c_dispatch(ts, td);
        if (tstate_is_live(ts)) install_tracer_into_frames(ts);
    });
    tThreadData *td = get_other_thread_data(&gSelf.thread_data, cur);
    if (td && !td->tstate_trace_function_set) set_tstate_c_dispatch(cur, td);
    if (!td) TAPI.PyErr_Clear();
    install_start_thread_hooks(1);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    update_eval_frame();
    start_idle_thread(&gSelf.global_idle_thread_data);
    watch_traced_threads();
    return 1;
}

int __tracer_stop_trace() {
    CORELOG("in __tracer_stop_trace()\n");
    gSelf.tracing = 0;
    forget_quick_code();
    void *cur = tr_current_tstate();
    for_each_tstate([&](void *ts) {
        tThreadData *td = find_thread_data(&gSelf.thread_data, ts);
        tRecordPin pin(td);
        if (td && td->tstate_trace_function_set) clear_tstate_c_dispatch(ts, td);
        if (tstate_is_live(ts)) remove_tracer_from_frames(ts);
        if (td) leave_held_arrivals(td);
    });
    leave_withheld();
    tThreadData *td = find_thread_data(&gSelf.thread_data, cur);
    if (td && td->tstate_trace_function_set) clear_tstate_c_dispatch(cur, td);
    install_start_thread_hooks(0);
    return stop_idle_thread(&gSelf.global_idle_thread_data);
}

void __tracer_reset() {
    __tracer_stop_trace();
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    CORELOG("RESET THREAD TABLE\n");
    clear_thread_table(&gSelf.thread_data);
    __tracer_clear_exception_filters(&gSelf.exception_filters);
    __tracer_clear_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, gSelf.get_checksum_cb);
    PyObject *lst = TAPI.PyList_New(0);
    if (lst) {
        tr_clear(&gSelf.newly_imported_module_files);
        gSelf.newly_imported_module_files = lst;
    } else {
        TAPI.PyErr_Clear();
    }
    gSelf.autoquit = 1;
    gSelf.debug_all_threads = 1;
    tr_clear(&gSelf.debug_thread_cb);
    tr_clear(&gSelf.always_stop_excepts);
    tr_clear(&gSelf.never_stop_excepts);
    reset_exc_data(&gSelf.exc_data);
    gSelf.thread_f_trace_update_count = 0;
    update_eval_frame();
}

void __tracer_destroy() {
    CORELOG("DESTROY REACHED\n");
    __tracer_reset();
    tr_clear(&gSelf.catch_all_code_objects);
}

int __tracer_fork_ok() {
    free_fork_orphans();
    gSelf.pid = tr_getpid();
    gSelf.idle_time_threshold = 0;
    return update_idle_thread_maybe_after_fork(&gSelf.global_idle_thread_data);
}

void install_tracer_into_frames(void *tstate) {
    tThreadData *td = get_other_thread_data(&gSelf.thread_data, tstate);
    if (!td) {
        TAPI.PyErr_Clear();
        return;
    }
    // The state is read before anything that may run Python code (the frames
    // let go below): its thread may end meanwhile.
    PyObject *top = innermost_frame_of(tstate);
    tRecordPin pin(td);
    tr_assign(&td->curr_frame, tr_none());
    tr_assign(&td->bot_frame, tr_none());
    tr_clear(&td->thread_name);
    for_each_frame(top, [&](PyObject *f) {
        if (tr_is_frame(f)) tr_assign(&td->bot_frame, f);
        return 0;
    });
    CORELOG("install_tracer_into_frames(): thread_data->bot_frame = %p (Py_None is %p)\n",
            (void *)td->bot_frame, (void *)tr_none());
    update_all_f_trace_in_stack(top, td);
    tr_xdecref(top);
    td->tracing = 1;
}

void remove_tracer_from_frames(void *tstate) {
    tThreadData *td = find_thread_data(&gSelf.thread_data, tstate);
    if (td) td->tracing = 0;
    // The state is read before the log line, which may let its thread end.
    PyObject *top = innermost_frame_of(tstate);
    if (td) CORELOG("Setting thread_data->tracing to FALSE\n");
    for_each_frame(top, [&](PyObject *f) {
        if (tr_is_frame(f) && borrow_frame_trace(FR(f)) == gSelf.trace_function) {
            CORELOG("\tremoving from thread state; frame = %p\n", (void *)f);
            set_frame_trace(FR(f), nullptr);
        }
        return 0;
    });
    tr_xdecref(top);
}

int install_start_thread_hooks(int install) {
    if (!gSelf.install_thread_hooks_cb) return 0;
    PyObject *arg = tr_int(install);
    if (!arg) {
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return -1;
    }
    PyObject *res = call_held_cb(gSelf.install_thread_hooks_cb, arg, nullptr);
    tr_decref(arg);
    if (!res) {
        tr_log_and_clear(kLogInternalFailures, "Exception raised by install_thread_hooks_cb\n");
        return 0;
    }
    tr_decref(res);
    return 0;
}

// The caller holds interruptions off (tStopInterruptHold).
static void __call_import_cb(PyObject *module) {
    if (gSelf.import_cb_active || !gSelf.import_cb || gSelf.import_cb == tr_none()) return;
    tThreadData *td = get_current_thread_data(&gSelf.thread_data);
    if (!td) {
        TAPI.PyErr_Clear();
        return;
    }
    tRecordPin pin(td);
    gSelf.import_cb_active = 1;
    PyObject *res = tr_call1(gSelf.import_cb, module);
    if (res)
        tr_decref(res);
    else
        tr_log_and_clear(kLogInternalFailures, "Exception raised by import callback\n");
    if (td->sub_language_hook && !td->removed_from_table) {
        PyObject *hook = tr_newref(td->sub_language_hook);
        __tracer_load_sub_language_frames(hook);
        tr_decref(hook);
    }
    gSelf.import_cb_active = 0;
}

PyObject *_tracer_import_hook(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    tSavedErrno keep(1);
    void *ts = tr_current_tstate();
    int ensured = ensure_tstate_tracing_function(ts);
    tThreadData *td = nullptr;
    if (ensured == 1) {
        td = get_current_thread_data(&gSelf.thread_data);
        if (!td) TAPI.PyErr_Clear();
    }
    // The import runs the module's code, which may drop this thread's record.
    tRecordPin pin(td);
    gSelf.stat_imports++;
    gSelf.import_level++;
    PyObject *res = TAPI.PyEval_CallObjectWithKeywords(gSelf.default_import, args, kwargs);
    gSelf.import_level--;
    if (ts && gSelf.tracing == 1 && ensured == 1 && td && !td->removed_from_table) {
        if (res) {
            int taken = 0;
            if (!dbgserver_mutex_held(td)) {
                taken = acquire_dbgserver_mutex(td);
                if (!taken) CORELOG("Failed to acquire mutex in process_imported_module!");
            }
            tStopArrivals arrivals;
            {
                tAsyncExcHold async_exc(ts);
                increment_thread_state_tracing(TS(ts));
                // The transfer runs Python code too (finding module files).
                tStopInterruptHold hold;
                __tracer_xfer_module_bps(&gSelf.bp_ops_data, res);
                __call_import_cb(res);
                hold.finish(&arrivals);
                decrement_thread_state_tracing(TS(ts));
                if (taken) release_dbgserver_mutex(td);
                if (arrivals.async_exc)
                    async_exc.discard();
                else
                    arrivals.async_exc = async_exc.take();
            }
            // The import statement raises what arrived while the callback ran, or
            // was pending as it began.
            if (raise_stop_arrivals(&arrivals) < 0) tr_clear(&res);
        } else if (gDPrintfFile && (get_dprintf_mask() & kLogInternalFailures)) {
            do_dprintf(kLogInternalFailures, "IMPORT HOOK returning NULL\n");
            do_dlogexception();
            do_dprintf(kLogInternalFailures, "\n");
        }
    }
    return res;
}

const char *register_module_direct(PyObject *module) {
    CORELOG("Entering register_module_direct()\n");
    if (gDPrintfFile) do_dprintf_repr(kLogCore, "mod = ", module, "\n");
    __call_import_cb(module);
    const char *result = nullptr;
    PyObject *dict = TAPI.PyModule_GetDict(module);
    if (dict) {
        result = __resolve_module_full_path(&gSelf.co_pathname_table, dict, nullptr, nullptr, 1);
    } else {
        TAPI.PyErr_Clear();
    }
    __tracer_xfer_module_bps(&gSelf.bp_ops_data, module);
    CORELOG("Leaving register_module_direct()\n");
    return result;
}

// Adds a file to the list of module files loaded since the debugger last
// asked, once: every start_trace finds the running module frames again.
static bool note_new_module_file(const char *name) {
    PyObject *list = gSelf.newly_imported_module_files;
    Py_ssize_t n = TAPI.PyList_Size(list);
    for (Py_ssize_t i = 0; i < n; i++) {
        const char *known = tr_text_of(TAPI.PyList_GetItem(list, i));
        if (known && !strcmp(known, name)) return false;
    }
    PyObject *t = tr_text(name);
    if (!t || TAPI.PyList_Append(list, t) < 0) {
        tr_xdecref(t);
        TAPI.PyErr_Clear();
        return false;
    }
    tr_decref(t);
    return true;
}

int __tracer_top_level_call(PyObject *frame) {
    if (!tr_is_frame(frame)) return 0;
    PyObject *code = get_frame_code(FR(frame));
    if (!code) return -1;
    const char *name = LookupCOPathname(&gSelf.co_pathname_table, code);
    if (!name) {
        if (TAPI.PyErr_Occurred()) {
            tr_decref(code);
            return -1;
        }
        __resolve_full_path_for_frame(&gSelf.co_pathname_table, frame, 1);
        name = LookupCOPathname(&gSelf.co_pathname_table, code);
    }
    CORELOG("MODULE RELOAD DETECTION: %s\n", log_name(name));
    if (!name && TAPI.PyErr_Occurred()) {
        CORELOG("Exception occurred in __tracer_detect_module_reloads\n");
        tr_decref(code);
        return -1;
    }
    const char *coname = tr_text_of(borrow_code_name(code));
    if (coname && (!strcmp(coname, "<module>") || !strcmp(coname, "?"))) {
        size_t len = name ? strlen(name) : 0;
        if (!name) {
            CORELOG("NULL FILE NAME\n");
        } else if (len == 0 || (name[0] == '<' && name[len - 1] == '>')) {
            CORELOG("PSEUDO FILE NAME\n");
        } else if (__is_special_filename(name)) {
            CORELOG("SPECIAL FILE NAME\n");
        } else if (note_new_module_file(name)) {
            CORELOG("ADDED TO MODULE LIST\n");
        }
    } else {
        CORELOG("NON-BLANK/UNKNOWN CODE NAME: %s\n", log_name(coname));
    }
    tr_decref(code);
    return 0;
}

int is_module_toplevel_frame(PyObject *frame) {
    // Function code gets a fresh locals mapping: reading it would build one.
    if (tr_is_frame(frame) && (frame_code_flags(frame) & 0x2 /* CO_NEWLOCALS */)) return 0;
    PyObject *locals = get_frame_locals(FR(frame));
    PyObject *globals = locals ? get_frame_globals(FR(frame)) : nullptr;
    int r = 0;
    if (!locals || !globals)
        tr_log_and_clear(kLogInternalFailures, "Failure in is_module_toplevel_frame\n");
    else
        r = locals == globals;
    tr_xdecref(locals);
    tr_xdecref(globals);
    return r;
}

int is_internal_frame(PyObject *frame) {
    if (!gSelf.internal_modules_map) return 0;
    const char *path = __tracer_get_full_path(&gSelf.co_pathname_table, frame);
    if (!path || !path[0]) return 0;
    char buf[kCOPathBufSize];
    strncpy(buf, path, sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = 0;
    prune_py_c_or_o(buf);
    PyObject *key = tr_text(buf);
    if (!key) {
        TAPI.PyErr_Clear();
        return 0;
    }
    PyObject *v = TAPI.PyDict_GetItem(gSelf.internal_modules_map, key);
    tr_decref(key);
    return v != nullptr;
}

PyObject *__get_thread_name(PyObject *frame) {
    PyObject *code = get_frame_code(FR(frame));
    if (!code) {
        tr_log_and_clear(kLogInternalFailures, "Failure in __get_thread_name\n");
        return nullptr;
    }
    PyObject *name = get_code_name(code);
    PyObject *globals = get_frame_globals(FR(frame));
    PyObject *result = nullptr;
    if (name && globals) {
        PyObject *cls = GetContainingClass(code, globals);
        if (cls && cls != tr_none()) {
            PyObject *cname = GetPyClassName(cls);
            if (cname && cname != tr_none()) {
                if (PY3) {
                    result = TAPI.PyUnicode_FromFormat("%S.%S", cname, name);
                } else {
                    const char *a = tr_text_of(cname), *b = tr_text_of(name);
                    if (a && b) result = TAPI.PyString_FromFormat("%s.%s", a, b);
                }
            }
            tr_xdecref(cname);
        }
        tr_xdecref(cls);
    }
    if (TAPI.PyErr_Occurred())
        tr_log_and_clear(kLogInternalFailures, "Failure in __get_thread_name\n");
    if (!result && name) result = tr_newref(name);
    tr_xdecref(name);
    tr_xdecref(globals);
    tr_decref(code);
    return result;
}

// The innermost frame of each thread of the calling thread's interpreter, by
// thread id, as sys._current_frames() gives them.  From 3.12 that function
// also makes frame objects for the threads of other interpreters, with this
// interpreter's allocator, and an isolated subinterpreter frees such a frame
// with its own, which corrupts the heap: there the tracer walks its own
// interpreter's thread states.  The walk runs without the interpreter's list
// lock: a state that a thread without the interpreter lock is adding
// (PyGILState_Ensure) is in the list before its frame record is set, and is
// passed over.
static PyObject *own_interpreter_frames() {
    PyObject *res = TAPI.PyDict_New();
    for_each_tstate([&](void *ts) {
        if (!res || !*(void **)((char *)ts + TAPI.tstate_offsets.cframe)) return;
        // Read first: making the frame object may collect garbage, which runs
        // Python code.
        Py_ssize_t id = (Py_ssize_t)get_thread_state_thread_id(TS(ts));
        PyObject *frame = (PyObject *)get_thread_state_frame(TS(ts));
        if (!frame) {
            if (TAPI.PyErr_Occurred()) tr_clear(&res);
            return;
        }
        PyObject *key = TAPI.PyLong_FromSsize_t(id);
        if (!key || TAPI.PyDict_SetItem(res, key, frame) < 0) tr_clear(&res);
        tr_xdecref(key);
        tr_decref(frame);
    });
    return res;
}

PyObject *call_sys_current_frames() {
    PyObject *res = nullptr;
    if (PYVER >= 312) {
        res = own_interpreter_frames();
    } else if (PyObject *fn = TAPI.PySys_GetObject("_current_frames")) {
        res = tr_call0(fn);
    } else {
        return nullptr;
    }
    if (!res) tr_log_and_clear(kLogInternalFailures, "Failure in call_sys_current_frame()\n");
    return res;
}
