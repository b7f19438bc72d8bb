// Tracer core: state and lifecycle, trace dispatch, stepping, evaluation
// hooks and sub-language hooks.
#include "tracercore.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <pthread.h>
#include <unistd.h>

// Runs a Python debugger's trace function at the C level. The interpreter hands its events to
// c_dispatch, which answers the cheap ones at once and passes the rest through c_dispatch_full and
// inner_dispatch to one handler per event kind. The handlers judge a stop from stepping state,
// breakpoints and sub-language hooks, then call the Python callbacks. The state is in this global,
// with a record per thread in its thread_data table and a mutex that makes other threads wait
// during a stop. init_tracercore comes first, then __tracer_init, then __tracer_start_trace;
// __tracer_reset stops and clears but keeps the callbacks.
tTracerData gSelf;

// The process id, kept current across fork so that the dispatch does not
// make a system call per event.
static pid_t s_cached_pid = 0;
static void refresh_cached_pid() { s_cached_pid = getpid(); }
pid_t tr_getpid() {
  // Zero stands for "not read yet"; a running process does not see 0 as its own id.
  if (!s_cached_pid) refresh_cached_pid();
  return s_cached_pid;
}

// Runs in a forked child before any of its code: only the forking thread
// lives on, so the records and the mutex of the others are let go.
static void at_fork_child() {
  // Only the cached id changes here, while gSelf.pid keeps the parent's. c_dispatch_full compares
  // the two, so it drops the child's events until __tracer_fork_ok or a new __tracer_init stores
  // the new id.
  refresh_cached_pid();
  if (gSelf.mutex) forget_other_threads_at_fork();
}

// ============================================================================
// Helpers
// ============================================================================

PyObject *tr_bool(int v) { return tr_newref(v ? TAPI.Py_True : TAPI.Py_False); }

// Gives a new reference, or null with the Python error left pending; args is a tuple, or null for
// a call without arguments. The other tr_call helpers differ in how they pass their arguments.
PyObject *tr_call(PyObject *callable, PyObject *args) {
  return TAPI.PyObject_CallObject(callable, args);
}
PyObject *tr_call0(PyObject *callable) { return TAPI.PyObject_CallObject(callable, nullptr); }
PyObject *tr_call1(PyObject *callable, PyObject *a) { return do_one_arg_call(callable, a); }
PyObject *tr_call2(PyObject *callable, PyObject *a, PyObject *b) {
  return do_two_arg_call(callable, a, b);
}

// Attribute names are literals: their name objects are made once and kept,
// so a read on the dispatch path allocates nothing.
PyObject *tr_getattr(PyObject *o, const char *name) {
  // The table is searched by the address of the text, not by its content. A caller must therefore
  // pass a literal or other text that neither moves nor changes: a reused buffer would be answered
  // with the name it held first. Two equal literals at different addresses merely take two slots.
  // The unguarded statics rely on the caller holding the GIL.
  static struct {
    const char *text;
    cached_name_obj cache;
  } s_names[64];
  static int s_count = 0;
  for (int i = 0; i < s_count; i++)
    if (s_names[i].text == name) {
      PyObject *n = get_cached_name(name, &s_names[i].cache);
      return n ? TAPI.PyObject_GetAttr(o, n) : nullptr;
    }
  // With the 64 slots taken, further names still work through the call at the end, which builds a
  // name object for the read.
  if (s_count < 64) {
    s_names[s_count].text = name;
    // The slot counts as used even if making the name object fails; the next read with this name
    // finds the slot and tries again.
    PyObject *n = get_cached_name(name, &s_names[s_count++].cache);
    return n ? TAPI.PyObject_GetAttr(o, n) : nullptr;
  }
  return TAPI.PyObject_GetAttrString(o, name);
}

// Gives null, with no error left behind by the conversion, for null, for an object of another type
// and for a failed conversion, so callers test just the pointer. Text means str in both worlds:
// bytes on Python 3 and unicode on Python 2 are refused.
const char *tr_text_of(PyObject *o) {
  if (!o) return nullptr;
  if (PY3 && !tr_is_instance(o, TAPI.PyUnicode_Type_ptr)) return nullptr;
  if (!PY3 && !tr_is_instance(o, TAPI.PyString_Type_ptr)) return nullptr;
  const char *s = _pystring_to_c_string(o);
  if (!s && TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  return s;
}

void *tr_current_tstate() { return (void *)TAPI.PyThreadState_Get(); }

char *tr_strdup(const char *s) { return s ? strdup(s) : nullptr; }

// Logs the pending error but leaves it set, for a caller that has yet to choose between raising it
// in the debugged program and dropping it, as dispatch_call does. tr_log_and_clear is the variant
// that ends the error.
void tr_log_keep(int domain, const char *what) {
  if (!TAPI.PyErr_Occurred()) return;
  if (gDPrintfFile && (get_dprintf_mask() & domain)) {
    do_dprintf(domain, "%s", what);
    do_dlogexception();
  }
}

void tr_log_and_clear(int domain, const char *what) {
  if (!TAPI.PyErr_Occurred()) return;
  if (gDPrintfFile && (get_dprintf_mask() & domain)) {
    do_dprintf(domain, "%s", what);
    do_dlogexception();
  }
  // Outside the logging test on purpose: the error must go even when logging is off, or it would
  // surface later in the debugged program.
  TAPI.PyErr_Clear();
}

// The tracer clock counts nanoseconds of a monotonic clock, so idle periods
// under a second work on every platform.
uint64_t get_ticks() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005. The
  // range lasts for more than 500 years of uptime.
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t get_ticks_per_second() { return 1000000000ull; }

// Negative, NaN and absurdly long periods are clamped to [0, one day].
uint64_t seconds_to_ticks(double seconds) {
  // Written as a negated comparison because NaN compares false with everything, so it lands on 0
  // together with zero and negative values. A period of 0.25 gives 250000000 ticks, and a result
  // of 0 turns idle calls off.
  if (!(seconds > 0)) return 0;
  if (seconds > 86400.0) seconds = 86400.0;
  return (uint64_t)(seconds * (double)get_ticks_per_second());
}

// ============================================================================
// Lifecycle
// ============================================================================

static void settle_frame_trace_offset();

// Process-wide setup that comes before __tracer_init. TAPI must be filled by then, since the frame
// offset is settled from it. The file operations come first because the pathname table is built on
// them; if they cannot be made, -1 is returned with nothing else set up.
int init_tracercore() {
  tDPData *dp = &gUnsafeGlobalDPData;
  gSelf.file_ops_data = create_file_ops_data(dp);
  if (!gSelf.file_ops_data) return -1;
  InitCOPathnameTable(&gSelf.co_pathname_table, gSelf.file_ops_data);
  gSelf.mutex = allocate_thread_mutex();
  // -1 means that no thread holds the mutex; the dispatch shortcuts test for this value without
  // touching the mutex itself.
  gSelf.mutex_thread_id = -1;
  refresh_cached_pid();
  // A fork handler cannot be taken back and a second registration would run it twice, so this
  // function belongs to one call per process.
  pthread_atfork(nullptr, nullptr, at_fork_child);
  settle_frame_trace_offset();
  return 0;
}

static void hold(PyObject **field, PyObject *value) { tr_assign(field, value); }
static void forget_quick_code();

static PyObject *innermost_frame_of(void *tstate) { return get_thread_state_frame(TS(tstate)); }

// Puts the tracer module's `__import__` into the builtins of the innermost Python frame. A missing
// attribute or a missing frame is tolerated and its error cleared. An AssertionError is left
// pending when the hook equals the default import, and __tracer_init reads that as its failure.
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
  // _tracer_import_hook calls gSelf.default_import; if that were the hook itself, an import would
  // call itself without end.
  if (pyobjects_equal(hook, gSelf.default_import) == 1) {
    tr_decref(hook);
    TAPI.PyErr_SetString(TAPI.PyExc_AssertionError,
                         "The default import hook cannot be equal to our import hook");
    return;
  }
  // The comparison may have failed with an error of its own. It is dropped here because
  // __tracer_init takes an error pending after this function as a reason to give up.
  TAPI.PyErr_Clear();
  hold(&gSelf.import_hook, hook);
  PyObject *frame = innermost_frame_of(tr_current_tstate());
  // Walks outward past objects that are not Python frames, since the builtins are to be taken from
  // a real one. The frame held at the end of the loop is released further down.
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

// Returns 1, or 0 with a Python error pending. gSelf.initialized is set as the last step, so a
// first init that failed half-way is followed by another first init. On a repeated init,
// breakpoint data, exception filters and exception data are cleared instead of being initialised
// over live contents, and the idle thread's data is left as it is.
int __tracer_init(PyObject *module, double idle_period, int exception_mode,
                  PyObject *install_thread_hooks_cb, PyObject *get_checksum_cb, PyObject *idle_cb,
                  PyObject *line_cb, PyObject *return_cb, PyObject *exception_cb,
                  PyObject *quit_cb, PyObject *import_cb, PyObject *default_import,
                  PyObject *internal_modules_map) {
  CORELOG("INIT CORE\n");
  if (gSelf.initialized) {
    // A second init starts from a clean core: stop and forget what the first made.
    __tracer_reset();
    // The tables go after __tracer_reset, because stopping the trace still looks up thread
    // records. Both are created again further down.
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
  // tf is already a new reference and is moved into the field. hold() takes a reference of its
  // own, so using it here would leave one too many.
  tr_clear(&gSelf.trace_function);
  gSelf.trace_function = tf;
  // PySys_GetObject returns a borrowed reference and sets no error when the name is missing, hence
  // the RuntimeError made by hand and the hold() below.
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
  // With a count threshold of 10 and a time threshold of 0, the first idle call becomes due at the
  // eleventh count. call_idle_cb_guarded then moves the time threshold on by one period.
  gSelf.idle_instruction_threshold = 10;
  gSelf.idle_time_threshold = 0;
  set_checksum_callback(gSelf.file_ops_data, get_checksum_cb);
  if (gSelf.initialized) {
    __tracer_clear_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, get_checksum_cb);
    __tracer_enable_checksums(&gSelf.bp_ops_data, 1);
  } else
    __tracer_init_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, get_checksum_cb, 1);
  if (gSelf.initialized) __tracer_clear_exception_filters(&gSelf.exception_filters);
  else __tracer_init_exception_filters(&gSelf.exception_filters);
  PyObject *lst = TAPI.PyList_New(0);
  if (!lst) return 0;
  tr_clear(&gSelf.newly_imported_module_files);
  gSelf.newly_imported_module_files = lst;
  tr_clear(&gSelf.import_hook);
  gSelf.import_level = 0;
  gSelf.import_cb_active = 0;
  install_import_hook(module);
  // install_import_hook has no return value: a pending error is its sign of failure.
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
  if (gSelf.initialized) reset_exc_data(&gSelf.exc_data);
  else init_exc_data(&gSelf.exc_data);
  gSelf.thread_f_trace_update_count = 0;
  gSelf.use_eval_frame = 1;
  // Null in these three fields means that no evaluation hook is installed. On a repeated init,
  // __tracer_reset has already run update_eval_frame with tracing off, which puts the
  // interpreter's own function back, before the fields are emptied here.
  gSelf.default_eval_frame_no_thread_state = nullptr;
  gSelf.default_eval_frame_with_thread_state = nullptr;
  gSelf.default_eval_frame_py_interpreter_frame = nullptr;
  if (!gSelf.initialized) init_idle_thread_data(&gSelf.global_idle_thread_data);
  gSelf.save_and_restore_errno = 1;
  gSelf.initialized = 1;
  return 1;
}

// Walks the frames of a thread from the innermost outward.  `fn` returns
// non-zero to stop the walk.
template <typename F>
static void for_each_frame(PyObject *innermost, F fn) {
  // The current frame is held while fn runs, because fn may run Python code that lets the stack
  // go. The reference passed in remains the caller's; null means an empty walk.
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
  // A null from get_frame_back is either the end of the stack or a failure, and both end the walk.
  // This also clears an error that was pending before the walk, so a caller that needs one must
  // save it first. A walk stopped by fn skips this line.
  if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
}

// Visits the thread states of the current interpreter. The next state is read from the present one
// after fn returns, so fn must not free the state it is given.
template <typename F>
static void for_each_tstate(F fn) {
  void *cur = tr_current_tstate();
  void *interp = (void *)borrow_thread_state_interp(TS(cur));
  for (void *ts = (void *)TAPI.PyInterpreterState_ThreadHead(IS(interp)); ts;
       ts = (void *)TAPI.PyThreadState_Next(TS(ts)))
    fn(ts);
}

// Makes c_dispatch the C trace function of one thread state, with the Python trace function as its
// object. That object is how other code recognises a thread as traced by us. td may be null;
// otherwise its flag follows the outcome.
int set_tstate_c_dispatch(void *tstate, tThreadData *td) {
  int r = set_thread_state_trace_cfunc(TS(tstate), (Py_tracefunc)c_dispatch, gSelf.trace_function);
  if (r != 0) {
    CORELOG("Unable to set tracer in tstate %p, current tstate is %p\n", tstate, tr_current_tstate());
    if (td) td->tstate_trace_function_set = 0;
    return -1;
  }
  if (td) td->tstate_trace_function_set = 1;
  return 0;
}

// A failure leaves the flag as it was, unlike in set_tstate_c_dispatch: the function may still be
// in place, and a later stop then tries to remove it again.
int clear_tstate_c_dispatch(void *tstate, tThreadData *td) {
  int r = set_thread_state_trace_cfunc(TS(tstate), nullptr, nullptr);
  if (r != 0) {
    CORELOG("Unable to set tracer in tstate %p, current tstate is %p\n", tstate, tr_current_tstate());
    return -1;
  }
  if (td) td->tstate_trace_function_set = 0;
  return 0;
}

// Registers the modules that were loaded before tracing began, since the import hook saw none of
// those imports. Failures are logged and cleared, so starting the trace goes on with what was
// found.
static void initial_module_scan() {
  PyObject *modules = TAPI.PySys_GetObject("modules");
  PyObject *values = nullptr;
  if (modules) {
    // For a plain dict this is a list copied from it, so modules loaded by the import callback
    // during the loop do not disturb the walk.
    if (tr_is_dict(modules)) values = TAPI.PyDict_Values(modules);
    else values = TAPI.PyObject_CallMethod(modules, (char *)"values", nullptr);
  }
  if (values) {
    // A failing length gives -1: the loop is skipped and the error is logged behind it.
    Py_ssize_t n = TAPI.PySequence_Length(values);
    CORELOG("INITIAL MODULE SCAN: %i PREVIOUSLY LOADED MODULES\n", (int)n);
    for (Py_ssize_t i = 0; i < n; i++) {
      PyObject *m = TAPI.PySequence_GetItem(values, i);
      if (!m) break;
      if (tr_is_module(m)) register_module_direct(m);
      tr_decref(m);
    }
    tr_decref(values);
  }
  if (TAPI.PyErr_Occurred()) tr_log_and_clear(kLogInternalFailures, "Failure in initial_module_scan\n");
  PyObject *argv = TAPI.PySys_GetObject("argv");
  if (!argv) {
    TAPI.PyErr_Clear();
    return;
  }
  if (TAPI.PySequence_Length(argv) > 0) {
    PyObject *first = TAPI.PySequence_GetItem(argv, 0);
    // The script in argv[0] is resolved by name as well, and breakpoints are given its name. An
    // empty string, as in an interactive session, and an entry that is not text are passed over.
    const char *name = first ? tr_text_of(first) : nullptr;
    if (name && name[0]) {
      __resolve_module_full_path(&gSelf.co_pathname_table, nullptr, first, nullptr, 0);
      __tracer_resolve_bp_filenames(&gSelf.bp_ops_data, name);
    }
    tr_xdecref(first);
  }
  if (TAPI.PyErr_Occurred()) tr_log_and_clear(kLogInternalFailures, "Failure in initial_module_scan\n");
}

// Module code that is already running will give no call event, so its frames are passed to
// __tracer_top_level_call here as dispatch_call would do it. The first failure ends the scan for
// the remaining threads too, by way of `failed`.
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

// Returns 1 also when tracing is already on, and then does nothing. The tracing flag is set before
// the trace functions and the evaluation hook are installed: with it clear, dispatch_call would
// take the tracer out again and update_eval_frame would restore the default instead of hooking.
int __tracer_start_trace() {
  CORELOG("START TRACING\n");
  if (gSelf.tracing == 1) return 1;
  gSelf.stat_instructions = 0;
  gSelf.tracing = 1;
  initial_module_scan();
  initial_frame_scan();
  void *cur = tr_current_tstate();
  for_each_tstate([&](void *ts) {
    tThreadData *td = get_other_thread_data(&gSelf.thread_data, ts);
    if (!td) {
      TAPI.PyErr_Clear();
      return;
    }
    // The flag keeps a thread that already has the function from being set again, while its frames
    // are gone through in either case, because breakpoints may have changed in the meantime.
    if (!td->tstate_trace_function_set) set_tstate_c_dispatch(ts, td);
    install_tracer_into_frames(ts);
  });
  tThreadData *td = get_other_thread_data(&gSelf.thread_data, cur);
  if (td && !td->tstate_trace_function_set) set_tstate_c_dispatch(cur, td);
  if (!td) TAPI.PyErr_Clear();
  install_start_thread_hooks(1);
  if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  update_eval_frame();
  start_idle_thread(&gSelf.global_idle_thread_data);
  return 1;
}

// Clears the tracing flag first, so that an event arriving during the walk ends its thread's
// tracing instead of stopping in the debugger. The evaluation hook stays until update_eval_frame
// runs next, as in __tracer_reset; meanwhile it installs nothing, because
// ensure_tstate_tracing_function tests the same flag. The result is that of stopping the idle
// thread.
int __tracer_stop_trace() {
  CORELOG("in __tracer_stop_trace()\n");
  gSelf.tracing = 0;
  forget_quick_code();
  void *cur = tr_current_tstate();
  for_each_tstate([&](void *ts) {
    tThreadData *td = get_other_thread_data(&gSelf.thread_data, ts);
    if (!td) {
      TAPI.PyErr_Clear();
      return;
    }
    if (td->tstate_trace_function_set) clear_tstate_c_dispatch(ts, td);
    remove_tracer_from_frames(ts);
  });
  tThreadData *td = find_thread_data(&gSelf.thread_data, cur);
  if (td && td->tstate_trace_function_set) clear_tstate_c_dispatch(cur, td);
  install_start_thread_hooks(0);
  return stop_idle_thread(&gSelf.global_idle_thread_data);
}

// Brings the core back to the state after init, with callbacks and trace function still held. The
// stop has to come first: it needs the thread records that are cleared right after it.
// update_eval_frame at the end sees tracing off and puts the interpreter's evaluation function
// back.
void __tracer_reset() {
  __tracer_stop_trace();
  if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  CORELOG("RESET THREAD TABLE\n");
  clear_thread_table(&gSelf.thread_data);
  __tracer_clear_exception_filters(&gSelf.exception_filters);
  __tracer_clear_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, gSelf.get_checksum_cb);
  // The new list is made before the old one is dropped. If that fails the old list stays, since
  // note_new_module_file uses the field without testing it for null.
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
  // gSelf.initialized stays set, so an init after this takes the path for a repeated one.
  tr_clear(&gSelf.catch_all_code_objects);
}

// To be called in a child process that is to be debugged further. Storing the new id makes
// c_dispatch_full accept events again, and a time threshold of 0 makes an idle call due as soon as
// enough events have been counted.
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
  // Setting trace functions below may ask for a file checksum and so run Python code that drops
  // this thread's record. The pin keeps the record usable until the function is left.
  tRecordPin pin(td);
  // None marks "no frame yet". dispatch_call makes the next called frame the bottom one when it
  // finds None here, which happens if the stack holds no Python frame now.
  tr_assign(&td->curr_frame, tr_none());
  tr_assign(&td->bot_frame, tr_none());
  tr_clear(&td->thread_name);
  PyObject *top = innermost_frame_of(tstate);
  for_each_frame(top, [&](PyObject *f) {
    // Each Python frame replaces the one before, so the outermost stays: a stack f3, f2, f1, read
    // from the inside, leaves f1 as the bottom frame.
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
  // Looks the record up without creating one; the frames are cleaned even for a thread that has
  // none.
  tThreadData *td = find_thread_data(&gSelf.thread_data, tstate);
  if (td) {
    CORELOG("Setting thread_data->tracing to FALSE\n");
    td->tracing = 0;
  }
  PyObject *top = innermost_frame_of(tstate);
  for_each_frame(top, [&](PyObject *f) {
    // Compares with our own function, so a trace function that other code put on a frame is left
    // in place.
    if (tr_is_frame(f) && borrow_frame_trace(FR(f)) == gSelf.trace_function) {
      CORELOG("\tremoving from thread state; frame = %p\n", (void *)f);
      set_frame_trace(FR(f), nullptr);
    }
    return 0;
  });
  tr_xdecref(top);
}

// Tells the Python side to install (1) or remove (0) its hooks for new threads. An exception from
// the callback is logged and still counts as 0; -1 with a MemoryError is returned when not even
// the argument could be made.
int install_start_thread_hooks(int install) {
  if (!gSelf.install_thread_hooks_cb) return 0;
  PyObject *arg = tr_int(install);
  if (!arg) {
    TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
    return -1;
  }
  PyObject *res = tr_call1(gSelf.install_thread_hooks_cb, arg);
  tr_decref(arg);
  if (!res) {
    tr_log_and_clear(kLogInternalFailures, "Exception raised by install_thread_hooks_cb\n");
    return 0;
  }
  tr_decref(res);
  return 0;
}

// Tells the Python side about a loaded module. The import_cb_active flag keeps imports made by the
// callback from calling it again, and meanwhile __tracer_stop_here_without_mutex refuses to stop.
// The callback's errors are logged and cleared.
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
  if (res) tr_decref(res);
  else tr_log_and_clear(kLogInternalFailures, "Exception raised by import callback\n");
  // A new module may bring more sub-language code, so the thread's hook is asked again. The record
  // is tested first because the callback may have dropped it, and the hook is held because its own
  // method may replace the field.
  if (td->sub_language_hook && !td->removed_from_table) {
    PyObject *hook = tr_newref(td->sub_language_hook);
    __tracer_load_sub_language_frames(hook);
    tr_decref(hook);
  }
  gSelf.import_cb_active = 0;
}

// Stands in for `__import__`: it calls the saved default import with unchanged arguments and
// returns its result or its error as it is. Module breakpoints and the import callback follow if
// the import succeeded, tracing is on and this thread is traced.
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
      // An import made from inside a debugger callback runs with the mutex already held by this
      // thread. `taken` records that this call took it, so the outer holder's lock is not released
      // by the nested import.
      if (!dbgserver_mutex_held(td)) {
        taken = acquire_dbgserver_mutex(td);
        if (!taken) CORELOG("Failed to acquire mutex in process_imported_module!");
      }
      // While the thread state's tracing count is above zero the interpreter sends no trace
      // events, so the Python code of the callbacks is not itself traced.
      increment_thread_state_tracing(TS(ts));
      __tracer_xfer_module_bps(&gSelf.bp_ops_data, res);
      __call_import_cb(res);
      decrement_thread_state_tracing(TS(ts));
      if (taken) release_dbgserver_mutex(td);
    } else if (gDPrintfFile && (get_dprintf_mask() & kLogInternalFailures)) {
      do_dprintf(kLogInternalFailures, "IMPORT HOOK returning NULL\n");
      do_dlogexception();
      do_dprintf(kLogInternalFailures, "\n");
    }
  }
  return res;
}

// Registers a module without an import: callback first, then path, then breakpoints. Returns the
// resolved path, or null if the module has no usable dict or path.
const char *register_module_direct(PyObject *module) {
  CORELOG("Entering register_module_direct()\n");
  if (gDPrintfFile) do_dprintf_repr(kLogCore, "mod = ", module, "\n");
  __call_import_cb(module);
  const char *result = nullptr;
  // A borrowed reference, hence no release.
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

// Makes a string fit for a log line: null and text with a byte of 128 or more are replaced by
// fixed wording. The bytes are read as unsigned because a plain char may be signed, and the test
// would then miss them.
static const char *log_name(const char *s) {
  if (!s) return "(NULL)";
  for (const unsigned char *p = (const unsigned char *)s; *p; p++)
    if (*p >= 128) return "(non-ascii string)";
  return s;
}

// Adds a file to the list of module files loaded since the debugger last
// asked, once: every start_trace finds the running module frames again.
static bool note_new_module_file(const char *name) {
  PyObject *list = gSelf.newly_imported_module_files;
  Py_ssize_t n = TAPI.PyList_Size(list);
  // Compares by content, so a module run again from the same file is listed once until the list is
  // emptied. Entries that are not text are skipped.
  for (Py_ssize_t i = 0; i < n; i++) {
    const char *known = tr_text_of(TAPI.PyList_GetItem(list, i));
    if (known && !strcmp(known, name)) return false;
  }
  PyObject *t = tr_text(name);
  // PyList_Append takes a reference of its own, so t is released on both paths. A failure is
  // cleared and reported as "not added".
  if (!t || TAPI.PyList_Append(list, t) < 0) {
    tr_xdecref(t);
    TAPI.PyErr_Clear();
    return false;
  }
  tr_decref(t);
  return true;
}

// Settles the path of a frame's code and, for module code, notes the file as newly loaded. Returns
// -1 with an error pending if code or path cannot be read, else 0, also for frames it has no use
// for. dispatch_call raises that error in the debugged program; initial_frame_scan logs it.
int __tracer_top_level_call(PyObject *frame) {
  if (!tr_is_frame(frame)) return 0;
  PyObject *code = get_frame_code(FR(frame));
  if (!code) return -1;
  const char *name = LookupCOPathname(&gSelf.co_pathname_table, code);
  // Null without an error means that the code is not registered yet. It is then resolved from the
  // frame and looked up once more; a null after that is just "no name".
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
  // Module code carries one of these two names; functions and classes carry their own and are not
  // listed.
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

// Module code runs with one dict as both locals and globals, and that identity is the test. Code
// with the new-locals flag, as functions have, is answered 0 from the flag. A class body with a
// namespace of its own fails the identity test. Errors are cleared and count as "no".
int is_module_toplevel_frame(PyObject *frame) {
  // Function code gets a fresh locals mapping: reading it would build one.
  if (tr_is_frame(frame)) {
    PyObject *code = get_frame_code(FR(frame));
    PyObject *flags = code ? tr_getattr(code, "co_flags") : nullptr;
    long long f = flags ? tr_as_long(flags) : 0;
    tr_xdecref(flags);
    tr_xdecref(code);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    if (f & 0x2 /* CO_NEWLOCALS */) return 0;
  }
  PyObject *locals = get_frame_locals(FR(frame));
  PyObject *globals = locals ? get_frame_globals(FR(frame)) : nullptr;
  int r = 0;
  if (!locals || !globals) tr_log_and_clear(kLogInternalFailures, "Failure in is_module_toplevel_frame\n");
  else r = locals == globals;
  tr_xdecref(locals);
  tr_xdecref(globals);
  return r;
}

// Tells whether a frame's file is listed among the debugger's own modules. Without a map, without
// a path or on a failure the frame counts as user code.
int is_internal_frame(PyObject *frame) {
  if (!gSelf.internal_modules_map) return 0;
  const char *path = __tracer_get_full_path(&gSelf.co_pathname_table, frame);
  if (!path || !path[0]) return 0;
  // prune_py_c_or_o edits its argument, so it gets a copy. strncpy writes no end mark when the
  // path fills the buffer, hence the explicit zero; a longer path is cut to kCOPathBufSize - 1
  // bytes.
  char buf[kCOPathBufSize];
  strncpy(buf, path, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = 0;
  prune_py_c_or_o(buf);
  PyObject *key = tr_text(buf);
  if (!key) {
    TAPI.PyErr_Clear();
    return 0;
  }
  // A borrowed result, and a lookup failure looks like "not found"; the presence of the key
  // decides, whatever its value.
  PyObject *v = TAPI.PyDict_GetItem(gSelf.internal_modules_map, key);
  tr_decref(key);
  return v != nullptr;
}

// Builds a display name from a frame: `Worker.run` if the class holding the code can be found from
// the globals, otherwise the bare code name. Returns a new reference, or null when not even that
// name can be read.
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
          // `%S` formats through str() and takes name objects directly. Python 2 has no such
          // format, so its branch goes through C strings and gives up if either is not text.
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
  if (TAPI.PyErr_Occurred()) tr_log_and_clear(kLogInternalFailures, "Failure in __get_thread_name\n");
  // Also reached after a failure in the class lookup, whose error has been logged and cleared
  // above.
  if (!result && name) result = tr_newref(name);
  tr_xdecref(name);
  tr_xdecref(globals);
  tr_decref(code);
  return result;
}

// Returns a new dict from thread id to that thread's innermost frame, or null. The dict holds its
// frames, so they stay valid for a caller walking it while other threads move on.
PyObject *call_sys_current_frames() {
  PyObject *fn = TAPI.PySys_GetObject("_current_frames");
  if (!fn) return nullptr;
  PyObject *res = tr_call0(fn);
  if (!res) tr_log_and_clear(kLogInternalFailures, "Failure in call_sys_current_frame()\n");
  return res;
}

// ============================================================================
// Trace dispatch
// ============================================================================

// Offset of f_trace in the frame objects of 3.11 and 3.12, which keep it
// right after f_back and f_frame; other versions use the binding's offset.
static intptr_t s_frame_trace_off = -1;

static void settle_frame_trace_offset() {
  // -1 means unknown. It makes frame_trace_fast use the slower accessor and switches off the first
  // shortcut in c_dispatch. In the derived case, with 8-byte pointers and the type at offset 8,
  // the result is 8 + 24 = 32: f_back at 16, f_frame at 24, f_trace at 32.
  s_frame_trace_off = TAPI.frame_offsets.trace;
  if (s_frame_trace_off == -1 && TAPI.major_version == 3 &&
      (TAPI.minor_version == 11 || TAPI.minor_version == 12))
    s_frame_trace_off = TAPI.pyobject_offsets.type + 3 * (intptr_t)sizeof(void *);
}

static inline PyObject *frame_trace_fast(PyObject *frame) {
  intptr_t off = s_frame_trace_off;
  // The offset holds for real frame objects, so the exact type is tested first. The result is
  // borrowed, and null covers both "no trace function" and a failed read.
  if (off != -1 && tr_is_exact(frame, TAPI.PyFrame_Type_ptr))
    return *(PyObject **)((char *)frame + off);
  PyObject *t = borrow_frame_trace(FR(frame));
  if (!t && TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  return t;
}

// A non-zero count also adds one to the event counter, so asking has an effect. The clock is read
// after the counter has passed its threshold, which spares the ordinary event a clock call.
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
  // Blocks a second idle call from events that arrive while the callback runs.
  gSelf.idling = 1;
  CORELOG("Calling idle cb\n");
  PyObject *res = tr_call0(gSelf.idle_cb);
  if (res) tr_decref(res);
  else tr_log_and_clear(kLogInternalFailures, "Exception raised by idle callback\n");
  gSelf.idling = 0;
  gSelf.idle_instruction_count = 0;
  // The period runs from the end of the callback, so a slow one does not make the next call due at
  // once.
  gSelf.idle_time_threshold = get_ticks() + gSelf.idle_period;
}

// Returns -1 with the callback's error still pending; the caller decides whether to clear it or
// pass it on.
static int call_line_cb(PyObject *frame) {
  PyObject *res = tr_call1(gSelf.line_cb, frame);
  if (!res) return -1;
  tr_decref(res);
  return 0;
}

// Names a thread from its stack at a call event and keeps the first name found. Under threading's
// bootstrap the name comes from the thread's own entry point; otherwise it comes from the
// outermost user frame once the stack has five frames that are not internal, the called one
// included.
static void set_thread_name_at_call(tDispatchCtx *ctx) {
  tThreadData *td = ctx->thread_data;
  // A thread whose stack never qualifies stops paying for the walk.
  if (td->thread_name || td->name_attempts > kMaxNameAttempts) return;
  // Counted before the checks below, so attempts that end without a name use up the allowance too.
  // call_handled_quickly relies on this: it stays off until there is a name or the attempts are
  // spent.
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
      // "threading.py" has 12 characters. If `run` is threading's own, it merely calls the target,
      // and the frame of this event is the thread's function. If `run` was overridden, that method
      // is the thread's code and gives the name, for example `Worker.run`.
      in_threading = n >= 12 && !strcmp(buf + n - 12, "threading.py");
    }
    name = __get_thread_name(in_threading ? ctx->frame : caller);
  } else {
    int count = 1;  // the event's frame
    PyObject *outermost = nullptr;
    for_each_frame(caller, [&](PyObject *f) {
      if (!is_internal_frame(f)) {
        count++;
        // Overwritten by each user frame on the way out, so the last one kept is the outermost.
        tr_assign(&outermost, f);
      }
      return 0;
    });
    if (count >= 5 && outermost) {
      PyObject *oc = get_frame_code(FR(outermost));
      PyObject *n = oc ? get_code_name(oc) : nullptr;
      const char *t = n ? tr_text_of(n) : nullptr;
      // A bootstrap function says nothing about the thread, so the name stays open and a later
      // call may settle it.
      if (t && strcmp(t, "_bootstrap") && strcmp(t, "__bootstrap")) name = tr_newref(n);
      tr_xdecref(n);
      tr_xdecref(oc);
    }
    tr_xdecref(outermost);
  }
  if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  if (name) {
    // The new reference moves into the record.
    td->thread_name = name;
    CORELOG("SET THREAD NAME %s\n", log_name(tr_text_of(name)));
  }
  tr_xdecref(outer_code);
  tr_xdecref(outer);
  tr_xdecref(caller_code);
  tr_decref(caller);
}

// Handles the call of a frame: registers its code, settles thread name and bottom frame, lets
// sub-languages look at it and gives the frame its trace function. The order matters, since the
// stop test and update_f_trace use what the earlier steps set.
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
               "in call: name = %s, filename = %s, lineno = %zd, is module toplevel = %d, thread = %ld\n",
               log_name(nm), log_name(path), (Py_ssize_t)get_code_firstlineno(code),
               is_module_toplevel_frame(frame), get_thread_ident());
    TAPI.PyErr_Clear();
  }
  set_thread_name_at_call(ctx);
  // Two kinds of failure: `propagate` raises the error in the debugged program and covers the path
  // lookups; `fail` covers callbacks and breakpoint tests, drops the error and ends tracing of
  // this thread.
  bool propagate = false, fail = false;
  if (is_module_toplevel_frame(frame)) {
    if (__tracer_top_level_call(frame) < 0) {
      CORELOG("Exiting dispatch_call on error in __tracer_top_level_call\n");
      propagate = true;
    }
  } else if (!LookupCOPathname(&gSelf.co_pathname_table, code)) {
    // Not found without an error means that the code is new. Registering it here is what lets
    // later calls of the same function take the quick path.
    if (TAPI.PyErr_Occurred()) propagate = true;
    else __resolve_full_path_for_frame(&gSelf.co_pathname_table, frame, 0);
  }
  tr_decref(code);
  if (!propagate) {
    // None means that the thread's stack has just become empty or was not seen before, so the
    // frame now entered is the one whose return ends the thread's program.
    if (td->bot_frame == tr_none()) {
      tr_assign(&td->bot_frame, frame);
      CORELOG("********************** SET BOT FRAME = %p\n", (void *)frame);
    }
    // Must precede the test below: it may make this very frame a marker and set the hook that the
    // test looks for.
    sub_language_call_event(ctx);
    if (td->sub_language_hook && __tracer_sub_language_stop_here_without_mutex(ctx, 0)) {
      if (!dispatch_ctx_acquire_mutex(ctx)) return;
      if (call_line_cb(frame) < 0) fail = true;
    }
    // If something has put another trace function on the thread in the meantime, the frame is left
    // alone.
    if (!fail && borrow_thread_state_traceobj(TS(tr_current_tstate())) == gSelf.trace_function) {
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

// Handles a line of a frame that has a trace function: stepping is asked first, then breakpoints,
// and the line callback runs if either wants a stop.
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
  // An error that was pending when the event came is set aside, so the callbacks start without
  // one, and is put back on both ways out.
  err.save();
  CORELOG("in dispatch_line: file=%s, lineno=%d\n",
          log_name(__tracer_get_full_path(&gSelf.co_pathname_table, frame)),
          (int)get_frame_lineno(FR(frame)));
  int stop = __tracer_stop_here_without_mutex(ctx, 1);
  if (!stop) {
    // A first test without the mutex, so that threads on lines without breakpoints do not queue.
    // The binding answer comes from __tracer_break_here under the mutex. After a stepping stop
    // neither runs, as that test has already counted the hit.
    int maybe = tracer_maybe_break_here_without_mutex(&gSelf.bp_ops_data, td, frame);
    if (maybe && dispatch_ctx_acquire_mutex(ctx)) {
      stop = __tracer_break_here(&gSelf.bp_ops_data, 1, td, frame);
      if (stop) CORELOG("Stopping here for breakpoint\n");
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  }
  // Asking for the mutex again within one event is expected: the context notes that it is held,
  // and c_dispatch_full releases it once at the end.
  if (stop && dispatch_ctx_acquire_mutex(ctx)) {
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

// Marker and hook are set together in sub_language_call_event and are given up together here, so a
// hook does not outlast its marker frame.
static void release_sub_language(tThreadData *td) {
  tr_clear(&td->sub_language_marker);
  tr_clear(&td->sub_language_hook);
}

// Handles a frame that is left, by a value or by an exception. It may stop for stepping, ends the
// thread's program when the bottom frame goes, hands a step over to the caller and lastly drops
// what was stored about this frame.
static void dispatch_return(tDispatchCtx *ctx) {
  tThreadData *td = ctx->thread_data;
  PyObject *frame = ctx->frame;
  if (gDPrintfFile) CORELOG("entering dispatch_return; frame = %s\n", get_dprintf_frame_str1(FR(frame)));
  // There is no return here: the bookkeeping for the frame below is still done, and
  // c_dispatch_full removes the trace functions after the event.
  if (!gSelf.tracing) {
    CORELOG("TRACER RETURN STOPPED TRACER\n");
    ctx->stop_trace = 1;
  }
  bool failed = false;
  // No value means that an exception left the frame. A result of 1 from the exception side ends
  // the event there, a negative one is a failure, and anything else goes on as an ordinary return.
  if (!ctx->arg) {
    int r = dispatch_exception_return(ctx);
    if (r == 1) return;
    if (r < 0) failed = true;
  }
  if (!failed) {
    int stop = 0;
    int category = __tracer_sub_language_get_frame_category(td, frame);
    // For ordinary frames, with category -1, the frame chosen by "run until return" stops here. A
    // generator that merely yields also gives a return event; it is still alive, so that is no
    // stop, and the flag is cleared so that the step does not follow to the caller.
    if (category == -1 && frame == td->return_frame) {
      int suspended = get_frame_suspended_generator(FR(frame));
      if (!suspended) {
        stop = 1;
        CORELOG("Stopping here because frame is return_frame\n");
      } else {
        td->stop_when_exited_stop_frame = 0;
      }
    } else if (__tracer_stop_here_without_mutex(ctx, 2)) {
      stop = 1;
      if (category == -1) CORELOG("Stopping here on other stopping point\n");
    }
    if (stop) {
      if (!dispatch_ctx_acquire_mutex(ctx)) return;
      // The callback gets None when there is no value to show.
      PyObject *value = ctx->arg ? ctx->arg : tr_none();
      PyObject *res = tr_call2(gSelf.return_cb, frame, value);
      if (!res) failed = true;
      else tr_decref(res);
    } else if (frame == td->bot_frame) {
      tr_assign(&td->bot_frame, tr_none());
      if (gSelf.autoquit == 1 && gSelf.exc_data.to_be_ignored == 0) {
        CORELOG("QUIT_CB 2\n");
        if (!dispatch_ctx_acquire_mutex(ctx)) return;
        PyObject *res = tr_call0(gSelf.quit_cb);
        if (res) tr_decref(res);
        else tr_log_and_clear(kLogInternalFailures, "Exception raised by quit callback\n");
      }
      gSelf.exc_data.to_be_ignored = 0;
      td->debug_thread_policy = -1;
      if (!frame_trace_fast(frame) && !gSelf.tracing) return;
    }
  }
  if (!failed && frame == td->stop_frame && td->stop_when_exited_stop_frame) {
    // The stop frame is left: its caller must deliver line events so that the
    // step ends at the caller's next line.
    PyObject *caller = get_frame_back(FR(frame));
    if (caller && tr_is_frame(caller) && !frame_trace_fast(caller)) {
      set_frame_trace(FR(caller), gSelf.trace_function);
      // With the idle thread in use, update_f_trace turns line events off for frames without a
      // trace function. They must be turned on again along with the function, or the caller would
      // run on without a stop.
      if (use_idle_thread() && is_frame_trace_lines_supported() && set_frame_trace_lines(FR(caller), 1) < 0)
        TAPI.PyErr_Clear();
    }
    tr_xdecref(caller);
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  }
  forget_frame_exc_info(&gSelf.exc_data, frame);
  // The return of the marker frame is the point where the thread leaves the sub-language.
  if (frame == td->sub_language_marker) release_sub_language(td);
  if (failed) {
    TAPI.PyErr_Clear();
    CORELOG("TRACER RETURN STOPPED TRACER\n");
    ctx->stop_trace = 1;
  }
}

// The mutex is taken before anything else because the stored exception data in gSelf is shared
// between threads.
static void dispatch_exception(tDispatchCtx *ctx) {
  if (!dispatch_ctx_acquire_mutex(ctx)) return;
  CORELOG("---EXCEPTION---\n");
  if (!gSelf.tracing) {
    CORELOG("TRACER EXC STOPPED TRACER\n");
    ctx->stop_trace = 1;
    return;
  }
  PyObject *arg = ctx->arg;
  // The interpreter passes a tuple that starts with the exception type. Anything else, or an empty
  // tuple, is ignored without stopping the tracer.
  if (!tr_is_frame(ctx->frame) || !arg || !tr_is_exact(arg, TAPI.PyTuple_Type_ptr) ||
      TAPI.PyTuple_Size(arg) < 1) {
    CORELOG("  exit 0\n");
    return;
  }
  dispatch_exception_event(ctx);
}

// Common part of a full event: wait for a stopped thread, make a due idle call, then pass the
// event to its handler.
static void inner_dispatch(tDispatchCtx *ctx) {
  tThreadData *td = ctx->thread_data;
  gSelf.stat_instructions++;
  long holder = gSelf.mutex_thread_id;
  // Another thread is in the debugger. Waiting for the mutex here is what holds this thread still
  // during that stop.
  if (holder != -1 && holder != td->thread_id) {
    CORELOG("Aquiring dbgserver mutex to stop thread %d\n", (int)td->thread_id);
    if (!dispatch_ctx_acquire_mutex(ctx)) return;
  }
  // Tested after the wait, because the trace may have been stopped while this thread was blocked.
  if (!gSelf.tracing) {
    CORELOG("IDLE STOPPED TRACER\n");
    ctx->stop_trace = 1;
    return;
  }
  if (!gSelf.idling && gSelf.idle_period != 0) {
    gSelf.idle_instruction_count++;
    // The same thresholds as in time_for_idle_call, with the mutex as the last condition, so it is
    // not taken before a call is really due.
    if (gSelf.idle_instruction_count > gSelf.idle_instruction_threshold &&
        get_ticks() >= gSelf.idle_time_threshold && dispatch_ctx_acquire_mutex(ctx))
      call_idle_cb_guarded();
  }
  // The numbers are CPython's PyTrace codes for call, exception, line and return. Other codes,
  // such as those for C calls and opcodes, need no work.
  switch (ctx->what) {
    case 0: dispatch_call(ctx); break;
    case 1: dispatch_exception(ctx); break;
    case 2: dispatch_line(ctx); break;
    case 3: dispatch_return(ctx); break;
    default: break;
  }
}

// Takes the stored exception out of the record and makes it the current Python error; the caller
// must then return -1. The counter goes down with it, which reopens the shortcuts that test for
// zero.
static void raise_pending(tThreadData *td) {
  PyObject *exc = td->pending_exc;
  td->pending_exc = nullptr;
  gSelf.pending_exc_count--;
  CORELOG("Raising pending exception: %p\n", (void *)exc);
  // A class is raised with None as its value, so Python makes the instance itself; an instance is
  // raised as its type with the instance as the value.
  if (tr_is_class(exc)) {
    TAPI.PyErr_SetObject(exc, tr_none());
  } else {
    // A Python 2 classic instance is raised as its class, like `raise`.
    PyObject *cls = PY3 ? nullptr : tr_getattr(exc, "__class__");
    if (!PY3 && !cls) TAPI.PyErr_Clear();
    TAPI.PyErr_SetObject(cls && tr_is_exact(cls, TAPI.PyClass_Type_ptr) ? cls : tr_type(exc), exc);
    tr_xdecref(cls);
  }
  tr_decref(exc);
}

// From 3.12 a frame left by an exception reaches the trace function as a
// return of None.  Its last instruction then is not a return (or a yield).
static bool frame_left_by_exception(PyObject *frame) {
  tSavedErr err;
  err.save();
  // A failed read keeps this answer, so in doubt the event is treated as a normal return.
  bool left = false;
  PyObject *lasti = tr_getattr(frame, "f_lasti");
  PyObject *code = lasti ? get_frame_code(FR(frame)) : nullptr;
  PyObject *bytes = code ? tr_getattr(code, "co_code") : nullptr;
  if (lasti && bytes && tr_is_instance(bytes, TAPI.PyBytes_Type_ptr)) {
    // f_lasti is a byte index into co_code, and co_code shows the plain opcodes even where the
    // interpreter runs specialised ones, so the two fit together.
    long long i = tr_as_long(lasti);
    Py_ssize_t n = TAPI.PyBytes_Size(bytes);
    const unsigned char *b = (const unsigned char *)TAPI.PyBytes_AsString(bytes);
    if (b && i >= 0 && i < n) {
      unsigned op = b[i];
      left = op != 83 /* RETURN_VALUE */ && op != 121 /* RETURN_CONST */ && op != 150 /* YIELD_VALUE */;
    }
  }
  tr_xdecref(bytes);
  tr_xdecref(code);
  tr_xdecref(lasti);
  // Drops errors of the reads above before the caller's own error is put back.
  TAPI.PyErr_Clear();
  err.restore();
  return left;
}

// A normal return in free run that no stepping target, bottom frame,
// sub-language, stored exception, idle call or other thread cares about:
// the full return handling would do nothing for it.
static inline bool return_needs_nothing(tThreadData *td, PyObject *frame, PyObject *arg) {
  // A null arg means an exception and needs the full handling. The idle test comes last because it
  // counts the event, and it should not do so for returns already ruled out.
  return arg && gSelf.tracing == 1 && !td->stop_frame && frame != td->return_frame &&
         frame != td->bot_frame && !td->sub_language_hook && !gSelf.exc_data.exc_info_for_frame &&
         gSelf.mutex_thread_id == -1 && gSelf.pending_exc_count == 0 && !gSelf.import_cb_active &&
         (gSelf.idle_period == 0 || !time_for_idle_call(1));
}

// The code object of the last quick call with its breakpoint-line answer,
// valid while the breakpoint-line set is the one held here.  Both are held,
// so their addresses cannot be reused by other objects meanwhile.
static PyObject *s_quick_code = nullptr;
// Compared by identity: a new breakpoint-line set is another object and makes the remembered
// answer void without a step to clear it.
static PyObject *s_quick_bp_version = nullptr;
static int s_quick_any_bps = 0;

// Called when tracing stops, so that the debugged program's code objects are not kept alive by a
// debugger that is no longer at work.
static void forget_quick_code() {
  tr_clear(&s_quick_code);
  tr_clear(&s_quick_bp_version);
}

static void remember_quick_code(PyObject *code, int any_bps) {
  PyObject *version = gSelf.co_pathname_table.bp_version;
  // Without a set to tie the answer to, nothing could show later that it is out of date, so
  // nothing is remembered.
  if (!version) return;
  tr_assign(&s_quick_code, code);
  tr_assign(&s_quick_bp_version, version);
  s_quick_any_bps = any_bps;
}

// A call in free run of a function whose code is registered and whose
// breakpoint-line answer is cached, on a thread whose bottom frame and name
// are known: the call event would only place the frame's trace function.
static bool call_handled_quickly(void *ts, tThreadData *td, PyObject *frame) {
  // Returns true if the call event is fully dealt with, false to send it through the full
  // dispatch. Each condition stands for work that dispatch_call or inner_dispatch would do: naming
  // the thread, choosing the bottom frame, sub-languages, logging, waiting for the mutex, raising
  // a stored exception, idle calls. The idle test is again last, since it counts.
  if (gSelf.tracing != 1 || td->stop_frame || td->bot_frame == tr_none() || td->sub_language_hook ||
      gSelf.sub_language_pending_hooks || gSelf.sub_language_markers || gDPrintfFile ||
      (!td->thread_name && td->name_attempts <= kMaxNameAttempts) || gSelf.mutex_thread_id != -1 ||
      gSelf.pending_exc_count != 0 || gSelf.global_idle_thread_data.use_idle_thread ||
      gSelf.import_cb_active || !tr_is_exact(frame, TAPI.PyFrame_Type_ptr) ||
      borrow_thread_state_traceobj(TS(ts)) != gSelf.trace_function ||
      (gSelf.idle_period != 0 && time_for_idle_call(1)))
    return false;
  PyObject *code = get_frame_code(FR(frame));
  if (!code) {
    TAPI.PyErr_Clear();
    return false;
  }
  bool quick = false;
  // Without breakpoints the answer about lines is not needed, so code whose answer is still -1,
  // meaning unknown, can be handled too.
  bool no_bps = gSelf.bp_ops_data.userbps.numEntries == 0;
  int any_bps = -1;
  // Only registered function code is remembered, and its answer only for one
  // breakpoint-line set: what the lookup below would answer again.
  if (code == s_quick_code && s_quick_bp_version == gSelf.co_pathname_table.bp_version) {
    any_bps = s_quick_any_bps;
    quick = true;
  } else {
    tCodeQuickInfo info;
    // The new-locals flag keeps module code out: its call must go through __tracer_top_level_call
    // to be listed as a loaded file.
    if (GetCodeQuickInfo(&gSelf.co_pathname_table, code, &info) == 0 && info.registered &&
        info.flags != -1 && (info.flags & 0x2 /* CO_NEWLOCALS */) && (no_bps || info.any_bps != -1)) {
      any_bps = info.any_bps;
      quick = true;
      if (any_bps != -1) remember_quick_code(code, any_bps);
    }
  }
  if (quick) {
    // The choice update_f_trace would make in free run. If breakpoints exist but not in this
    // function, any_bps is 0, the frame gets null, and its line events end in the first test of
    // c_dispatch.
    PyObject *want = (!no_bps && any_bps == 1) ? gSelf.trace_function : nullptr;
    if (frame_trace_fast(frame) != want) set_frame_trace(FR(frame), want);
  }
  if (TAPI.PyErr_Occurred()) {
    TAPI.PyErr_Clear();
    quick = false;
  }
  tr_decref(code);
  return quick;
}

static int c_dispatch_full(PyObject *frame, int what, PyObject *arg) __attribute__((noinline));

// Most events are line events of frames without a trace function while
// nothing else is due: they are answered here, before the full dispatch
// sets up its frame.
int c_dispatch(PyObject *traceobj, PyObject *frame, int what, PyObject *arg) {
  (void)traceobj;
  // A shorter form of the line test at the top of c_dispatch_full, and with the same answer, 0.
  // Each condition names something the full version would have to look at: frames waiting for an
  // update, a stored exception, idle counting, a thread in the debugger. The offset must be known,
  // since the last line reads the frame directly.
  if (what == 2 && gSelf.thread_f_trace_update_count == 0 && gSelf.pending_exc_count == 0 &&
      gSelf.idle_period == 0 && gSelf.mutex_thread_id == -1 && s_frame_trace_off != -1 &&
      tr_type(frame) == (PyObject *)TAPI.PyFrame_Type_ptr &&
      !*(PyObject **)((char *)frame + s_frame_trace_off))
    return 0;
  return c_dispatch_full(frame, what, arg);
}

// Returns 0 to let the program go on, or -1 with a Python error pending, which the interpreter
// raises in the traced code.
static int c_dispatch_full(PyObject *frame, int what, PyObject *arg) {
  if (what == 2) {
    if (gSelf.thread_f_trace_update_count != 0) {
      void *ts = tr_current_tstate();
      tThreadData *td = find_thread_data(&gSelf.thread_data, ts);
      // Set by mark_other_threads when a breakpoint or stepping change could not be applied to
      // this thread from outside. The thread now updates its own frames, before the test below
      // trusts their trace functions.
      if (td && td->need_f_trace_update) {
        int r;
        {
          tRecursionBump bump(ts, 50);
          r = update_all_f_trace_in_stack(frame, td);
        }
        if (r) {
          // The failing frames' errors were logged and dropped: the event fails with one of its own.
          if (!TAPI.PyErr_Occurred())
            TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "Failed to set update_all_f_ftrace_in_thread");
          return -1;
        }
        // The flag of this thread was cleared by the update, so the count of waiting threads goes
        // down by one.
        if (gSelf.thread_f_trace_update_count > 0) gSelf.thread_f_trace_update_count--;
      }
    }
    // Line events of frames without a trace function are still counted, so idle calls also come
    // due while the program runs through code without breakpoints.
    if (gSelf.pending_exc_count == 0 && (gSelf.idle_period == 0 || !time_for_idle_call(1)) &&
        gSelf.mutex_thread_id == -1 && !frame_trace_fast(frame))
      return 0;
  }
  tDispatchCtx ctx = {frame, what, arg, nullptr, 0, 0, 0};
  if (tr_getpid() != gSelf.pid) return 0;
  tSavedErrno keep(gSelf.save_and_restore_errno);
  void *ts = tr_current_tstate();
  tOverflowMark overflow(ts);
  tThreadData *td = last_record_for(ts);
  // Read afresh from the thread state because the tests below and in inner_dispatch compare it
  // with the id of the mutex holder.
  if (td) td->thread_id = *(long *)((char *)ts + TAPI.tstate_offsets.thread_id);
  else td = get_current_thread_data(&gSelf.thread_data);
  if (!td) return -1;
  ctx.thread_data = td;
  // Events can nest on a thread. The outer context is kept and put back on the ways out, so
  // call_get_checksum_cb, running in between, takes the mutex through the innermost event.
  tDispatchCtx *outer_ctx = td->active_dispatch_ctx;
  td->active_dispatch_ctx = &ctx;
  int result = 0;
  // Reading the last instruction is costly, so it is done where an exceptional exit is treated
  // differently: at the bottom frame, with a stored exception, or in modes 4 and 5. A null arg
  // then sends dispatch_return down its exception path and makes return_needs_nothing refuse.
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
  if (gSelf.pending_exc_count != 0 && td->pending_exc) {
    raise_pending(td);
    result = -1;
  } else if (gSelf.mutex_thread_id == td->thread_id) {
    // This thread holds the mutex, so the event comes from code run by the debugger itself and is
    // not to be debugged.
    CORELOG("recursive c_dispatch\n");
  } else if (!gSelf.debug_all_threads && gSelf.mutex_thread_id != -1) {
    // With debugging of all threads off, other threads keep running during a stop instead of
    // waiting in inner_dispatch.
    CORELOG("ignoring thread in c_dispatch\n");
  } else if (!__should_debug_thread(td)) {
    CORELOG("ignore thread by policy\n");
  } else {
    // The old reference is set aside, not released, and is moved back after the event, so a nested
    // event does not lose the outer one's current frame.
    PyObject *saved_curr = td->curr_frame;
    td->curr_frame = tr_newref(frame);
    {
      tRecursionBump bump(ts, 50);
      inner_dispatch(&ctx);
    }
    // Ending the trace for a thread takes two steps: the functions on its frames and the one on
    // its thread state. This happens after the handler has returned, whichever of them asked for
    // it.
    if (ctx.stop_trace || !gSelf.tracing) {
      remove_tracer_from_frames(ts);
      if (td->tstate_trace_function_set) clear_tstate_c_dispatch(ts, td);
    }
    // Read again rather than assumed to be `frame`: install_tracer_into_frames may have put None
    // there during the event.
    PyObject *cur = td->curr_frame;
    td->curr_frame = saved_curr;
    tr_xdecref(cur);
  }
  td->active_dispatch_ctx = outer_ctx;
  if (ctx.mutex_acquired) release_dbgserver_mutex(td);
  else thread_data_dispatch_done(td);
  if (result == -1 || ctx.propagate_exception) return -1;
  return 0;
}

static int event_number(PyObject *event) {
  // The first letter is enough to tell the names apart: "call" gives 0, "exception" 1, "line" 2,
  // "return" 3. Another text, such as "opcode", gives -1 and is accepted without a dispatch; an
  // object that is not text gives -2, which parse_trace_args turns into a TypeError.
  const char *s = tr_text_of(event);
  if (!s) return -2;
  switch (s[0]) {
    case 'c': return 0;
    case 'e': return 1;
    case 'l': return 2;
    case 'r': return 3;
    default: return -1;
  }
}

// Unpacks the three arguments of a Python trace function. The objects handed out are borrowed from
// args and are valid as long as the caller holds it. Returns false with a TypeError set.
static bool parse_trace_args(PyObject *args, const char *fname, PyObject **frame, int *what,
                             PyObject **arg) {
  if (!args || !tr_is_tuple(args) || TAPI.PyTuple_Size(args) != 3) {
    TAPI.PyErr_Format(TAPI.PyExc_TypeError, "%s() takes exactly 3 arguments (frame, event, arg)", fname);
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

// Serves events that come through the Python-level trace function and moves the thread over to the
// C-level one on the way.
static PyObject *trace_dispatch_with(PyObject *frame, int what, PyObject *arg) {
  int r = 0;
  if (what >= 0) {
    // A return caused by an exception carries no value at the C level.
    r = c_dispatch(gSelf.trace_function, frame, what, arg);
  }
  if (r == 0) {
    void *ts = tr_current_tstate();
    // Installed through sys.settrace, the function is reached by way of the interpreter's own
    // wrapper. Putting c_dispatch in its place spares that detour for later events. The test
    // matters because the event just handled may have ended tracing on this thread, and it must
    // not be switched on again.
    if (borrow_thread_state_traceobj(TS(ts)) == gSelf.trace_function)
      TAPI.PyEval_SetTrace((Py_tracefunc)c_dispatch, gSelf.trace_function);
    return tr_newref(gSelf.trace_function);
  }
  // A failed dispatch with an error raises it in the program; without one, None tells Python not
  // to trace this frame further.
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

// Stops in the innermost frame right away, without waiting for an event. Returns -1 with an error
// pending if the thread has no record or the callback failed, and 0 also when there is no frame.
// Pass 0 for take_mutex if the thread already holds it.
int tracer_break_at_current_line(int take_mutex) {
  void *ts = tr_current_tstate();
  ensure_tstate_tracing_function(ts);
  tThreadData *td = get_current_thread_data(&gSelf.thread_data);
  if (!td) return -1;
  int taken = take_mutex ? acquire_dbgserver_mutex(td) : 0;
  PyObject *frame = innermost_frame_of(ts);
  int r = 0;
  if (frame) {
    // Keeps the callback's own Python code from producing trace events.
    increment_thread_state_tracing(TS(ts));
    r = call_line_cb(frame);
    decrement_thread_state_tracing(TS(ts));
    tr_decref(frame);
  }
  if (taken) release_dbgserver_mutex(td);
  return r;
}

// Asks the Python side for a file's checksum. A refused mutex or a failing callback gives a new
// reference to None, with the error logged or cleared, so callers need no error path.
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
  // Inside an event the mutex is taken through the event's context and released at its end, so a
  // stop later in the same event still has it. Outside one it is taken and released here.
  if (td->active_dispatch_ctx) {
    if (!dispatch_ctx_acquire_mutex(td->active_dispatch_ctx)) return tr_newref(tr_none());
  } else {
    if (!acquire_dbgserver_mutex(td)) return tr_newref(tr_none());
    direct = 1;
  }
  PyObject *res = nullptr;
  PyObject *name = tr_text(pathname);
  if (name) {
    res = tr_call1(gSelf.bp_ops_data.get_checksum_cb, name);
    tr_decref(name);
  }
  if (!res) {
    tr_log_and_clear(kLogInternalFailures, "Failure: get_file_checksum()\n");
    res = tr_newref(tr_none());
  }
  if (direct) release_dbgserver_mutex(td);
  return res;
}

// ============================================================================
// Stepping and frame trace functions
// ============================================================================

// Old interpreters keep a running frame's value stack in f_stacktop while a
// line is traced, so only frames of generator code can be suspended ones.
static bool is_generator_frame(PyObject *frame) {
  PyObject *code = get_frame_code(FR(frame));
  PyObject *flags = code ? tr_getattr(code, "co_flags") : nullptr;
  long long f = flags ? tr_as_long(flags) : 0;
  tr_xdecref(flags);
  tr_xdecref(code);
  if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  // The flags for generator, coroutine, iterable coroutine and async generator: the four kinds of
  // code whose frames can be suspended.
  return (f & (0x20 | 0x80 | 0x100 | 0x200)) != 0;
}

// Answers whether stepping ends at this event; `event` is 0 for a call, 1 for a line and 2 for a
// return, unlike the codes of c_dispatch. In stop_frame, null means free run, None means stop at
// the next chance, and a frame means stop there, or once it has been left if
// stop_when_exited_stop_frame is set. Despite the name, a thread in a sub-language may take the
// mutex here.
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
    if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
    // Frames of the code that implements the sub-language are passed over by ordinary stepping,
    // and so is a frame for which the test fails.
    if (__tracer_sub_language_in_impl(td, frame) != 0) return 0;
  }
  if (!td->stop_frame) {
    CORELOG("Not stopping here because stop_frame == NULL\n");
    return 0;
  }
  bool stop = false;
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
    if (PYVER <= 310 && is_generator_frame(frame) && get_frame_suspended_generator(FR(frame)) > 0) {
      // A suspended generator has not been left for good, so the yield must not count as leaving
      // the stop frame.
      td->stop_when_exited_stop_frame = 0;
      return 0;
    }
    // Looks outward for whichever comes first. 1: the stop frame is still on the stack, so this is
    // a deeper call or a line within the range, and the step goes on. 2: the bottom frame came
    // first, so the stop frame has returned. For a stop frame called from bottom frame m, an event
    // back in m gives 2 and stops. 0, neither found, does not stop.
    int found = 0;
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
    if (found != 2) return 0;
    CORELOG("Stopping because bot_frame is found before the stop frame\n");
  }
  // Counts hits and consumes temporary breakpoints at the place of the stop.
  __tracer_break_here(&gSelf.bp_ops_data, event, td, frame);
  if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  return 1;
}

// Decides whether a frame gets the trace function, and with it whether its line events are looked
// at. It does if stepping aims at this frame or at all frames, if its code has breakpoints, or if
// it belongs to the thread's sub-language. Returns -1 with an error pending when the breakpoint
// test fails.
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
  // Written on a change alone; in free run the wanted value is usually there already.
  if (frame_trace_fast(frame) != want) set_frame_trace(FR(frame), want);
  if (use_idle_thread() && is_frame_trace_lines_supported()) {
    long holder = gSelf.mutex_thread_id;
    // Line events stay on for frames without the function while another thread holds the mutex, so
    // that this thread soon gets an event and waits in inner_dispatch. Otherwise they are off,
    // which spares the thread the cost of tracing lines.
    int on = want != nullptr || (holder != -1 && holder != td->thread_id);
    if (set_frame_trace_lines(FR(frame), on) < 0) TAPI.PyErr_Clear();
  }
  return 0;
}

// Updates the frames of one stack and goes on past a failing frame, so one bad file does not leave
// the others out of date. Returns 1 if a frame failed, with the errors cleared. The thread's
// update request counts as served either way.
int update_all_f_trace_in_stack(PyObject *frame, tThreadData *td) {
  tRecordPin pin(td);  // the breakpoint test may call the checksum callback
  int failed = 0;
  for_each_frame(frame, [&](PyObject *f) {
    if (tr_is_frame(f) && update_f_trace(f, td) < 0) {
      failed = 1;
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

// Leaves the update to the other threads themselves; each does it at its next line event in
// c_dispatch_full. A thread already marked is skipped, so that it is counted once. A count above
// zero also turns off the shortcut in c_dispatch, which would otherwise let those events pass.
static void mark_other_threads(tThreadData *self_td) {
  CUt_HashSearch search;
  for (CUt_HashEntry *e = CU_FirstHashEntry(&gSelf.thread_data, &search); e;
       e = CU_NextHashEntry(&search)) {
    tThreadData *td = (tThreadData *)e->clientData;
    if (!td || td == self_td || td->removed_from_table || td->need_f_trace_update) continue;
    td->need_f_trace_update = 1;
    gSelf.thread_f_trace_update_count++;
  }
}

// Brings the trace functions of running frames up to date after a change. It first tries to do so
// for the threads at once, from here. If their frames cannot be read or an update fails, it
// updates its own stack and marks the others to follow. Returns 0 on success and non-zero when
// this thread has no record or its own frames failed.
int schedule_f_trace_update() {
  tThreadData *self_td = get_current_thread_data(&gSelf.thread_data);
  if (!self_td) return 1;
  PyObject *frames = call_sys_current_frames();
  PyObject *dict = nullptr;
  bool ok = false;
  if (frames) {
    dict = get_thread_data_by_outer_frame_dict(&gSelf.thread_data);
    if (!dict) tr_log_and_clear(kLogInternalFailures, "Failure in sync_update_f_trace_in_all_threads()\n");
  }
  if (frames && dict && tr_is_dict(frames)) {
    ok = true;
    Py_ssize_t pos = 0;
    PyObject *key, *frame;
    while (TAPI.PyDict_Next(frames, &pos, &key, &frame)) {
      // Records are matched by frame, not by thread id. A frame without a record belongs to a
      // thread we do not trace and is no failure.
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

// Switches line events on for the innermost frames of the other threads while the mutex is held,
// so that they come to the dispatch and wait. After its release, line events stay on where a trace
// function wants them.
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
      // This thread's own frame is left out: it is the one in the debugger or just leaving it.
      if (!tr_is_frame(frame) || frame == mine) continue;
      int on = held || frame_trace_fast(frame) != nullptr;
      if (set_frame_trace_lines(FR(frame), on) < 0) {
        tr_log_and_clear(kLogInternalFailures, "Failure in update_trace_lines_in_other_leaf_frames()\n");
        break;
      }
    }
  }
  tr_xdecref(mine);
  tr_decref(frames);
  err.restore();
}

// Makes sure that a thread gets trace events, and returns 1 if it is set up for them, else 0. The
// evaluation and import hooks call it often, so a thread that has a trace object is answered
// first. A tracing count above zero means that the thread is inside a trace function now, and
// nothing is installed.
int ensure_tstate_tracing_function(void *tstate) {
  if (!tstate) return 0;
  if (borrow_thread_state_traceobj(TS(tstate))) return 1;
  if (!gSelf.tracing || get_thread_state_tracing(TS(tstate)) != 0) return 0;
  tThreadData *td = get_current_thread_data(&gSelf.thread_data);
  if (!td) {
    TAPI.PyErr_Clear();
    return 0;
  }
  // The policy and checksum callbacks may drop the record meanwhile.
  tRecordPin pin(td);
  if (!__should_debug_thread(td) || td->removed_from_table) return 0;
  reinit_thread_data_for_tstate(td, tstate);
  install_tracer_into_frames(tstate);
  if (!td->removed_from_table && !td->tstate_trace_function_set) set_tstate_c_dispatch(tstate, td);
  return 1;
}

// ============================================================================
// Frame-evaluation hooks and new-thread bootstrap
// ============================================================================

typedef PyObject *(*tEvalNoTState)(PyObject *frame, int throwflag);
// CPython has had three signatures for its frame-evaluation function over its versions. The saved
// defaults are kept as void pointers and must be cast back to the shape they were read with.
typedef PyObject *(*tEvalWithTState)(void *tstate, PyObject *frame, int throwflag);
typedef PyObject *(*tEvalInterpFrame)(void *tstate, void *iframe, int throwflag);

static PyObject *tarvdb_eval_frame_no_thread_state(PyObject *frame, int throwflag) {
  // An outermost frame marks a thread that starts to run Python code, which catches threads the
  // Python-level hooks do not know of. Deeper frames pay for this one test and go straight to the
  // interpreter's function.
  if (is_outermost_frame(FR(frame))) ensure_tstate_tracing_function(tr_current_tstate());
  return ((tEvalNoTState)gSelf.default_eval_frame_no_thread_state)(frame, throwflag);
}

static PyObject *tarvdb_eval_frame_with_thread_state(void *tstate, PyObject *frame, int throwflag) {
  if (is_outermost_frame(FR(frame))) {
    CORELOG("In tarvdb_eval_frame(); thread:%ld\n", get_thread_ident());
    ensure_tstate_tracing_function(tstate);
  }
  return ((tEvalWithTState)gSelf.default_eval_frame_with_thread_state)(tstate, frame, throwflag);
}

static PyObject *tarvdb_eval_frame_py_interpreter_frame(void *tstate, void *iframe, int throwflag) {
  intptr_t cf_off = TAPI.tstate_offsets.cframe, cur_off = TAPI.cframe_offsets.current_frame;
  bool first = true;
  // No current frame in the thread state means that this is the thread's first. Where the offsets
  // are unknown, `first` stays true and the check runs for each frame; it returns early once the
  // thread has a trace object.
  if (cf_off != -1 && cur_off != -1) {
    void *cframe = *(void **)((char *)tstate + cf_off);
    first = !cframe || !*(void **)((char *)cframe + cur_off);
  }
  if (first) {
    CORELOG("In tarvdb_eval_frame_py_interpreter_frame(); thread:%ld\n", get_thread_ident());
    ensure_tstate_tracing_function(tstate);
  }
  return ((tEvalInterpFrame)gSelf.default_eval_frame_py_interpreter_frame)(tstate, iframe, throwflag);
}

// Installs or removes the evaluation hook to match use_eval_frame and tracing, and may be called
// again at no harm. A non-null default field means that the hook is in place. One of the three
// signatures is used, whichever the running interpreter offers.
void update_eval_frame() {
  if (gSelf.use_eval_frame && gSelf.tracing) {
    if (gSelf.default_eval_frame_no_thread_state || gSelf.default_eval_frame_with_thread_state ||
        gSelf.default_eval_frame_py_interpreter_frame)
      return;
    void *with = (void *)XPy_GetEvalFrameFunctionWithThreadState();
    void *none = (void *)XPy_GetEvalFrameFunctionNoThreadState();
    void *iframe = (void *)XPy_GetEvalFrameFunctionPyInterpreterFrame();
    if (!with && !none && !iframe) return;
    // The hook found is already our own though no default is saved. Saving it as the default would
    // make it call itself for ever.
    if (with == (void *)tarvdb_eval_frame_with_thread_state ||
        none == (void *)tarvdb_eval_frame_no_thread_state ||
        iframe == (void *)tarvdb_eval_frame_py_interpreter_frame)
      return;
    if (with) {
      if (XPy_SetEvalFrameFunctionWithThreadState(EVALFN(tarvdb_eval_frame_with_thread_state)) == 0) {
        // The hook calls through this field, so it is filled before more Python code can run.
        // After a failed attempt it stays null, which still means "not installed".
        gSelf.default_eval_frame_with_thread_state = with;
        CORELOG("Succeeded to set eval_frame_with_thread_state function\n");
      } else {
        CORELOG("Failed to set eval_frame_with_thread_state function\n");
      }
    } else if (none) {
      if (XPy_SetEvalFrameFunctionNoThreadState(EVALFN(tarvdb_eval_frame_no_thread_state)) == 0) {
        gSelf.default_eval_frame_no_thread_state = none;
        CORELOG("Succeeded to set eval_frame_no_thread_state function (no tstate)\n");
      } else {
        CORELOG("Failed to set eval_frame_no_thread_state function (no tstate)\n");
      }
    } else {
      if (XPy_SetEvalFrameFunctionPyInterpreterFrame(EVALFN(tarvdb_eval_frame_py_interpreter_frame)) == 0) {
        gSelf.default_eval_frame_py_interpreter_frame = iframe;
        CORELOG("Succeeded to set eval_frame_py_interpreter_frame function\n");
      } else {
        CORELOG("Failed to set eval_frame_py_interpreter_frame function\n");
      }
    }
    return;
  }
  // The saved default is dropped once it is back in place. If that fails the hook is still active
  // and needs the pointer, so the field is kept and the next call tries again.
  if (gSelf.default_eval_frame_with_thread_state) {
    if (XPy_SetEvalFrameFunctionWithThreadState(EVALFN(gSelf.default_eval_frame_with_thread_state)) != 0) {
      CORELOG("Failed to reset eval_frame_with_thread_state function back to the default\n");
      return;
    }
    gSelf.default_eval_frame_with_thread_state = nullptr;
  }
  if (gSelf.default_eval_frame_no_thread_state) {
    if (XPy_SetEvalFrameFunctionNoThreadState(EVALFN(gSelf.default_eval_frame_no_thread_state)) != 0) {
      CORELOG("Failed to reset eval_frame_no_thread_state function back to the default\n");
      return;
    }
    gSelf.default_eval_frame_no_thread_state = nullptr;
  }
  if (gSelf.default_eval_frame_py_interpreter_frame) {
    if (XPy_SetEvalFrameFunctionPyInterpreterFrame(EVALFN(gSelf.default_eval_frame_py_interpreter_frame)) != 0) {
      CORELOG("Failed to reset eval_frame_py_interpreter_frame function back to the default\n");
      return;
    }
    gSelf.default_eval_frame_py_interpreter_frame = nullptr;
  }
}

void tracer_set_use_eval_frame(int flag) {
  gSelf.use_eval_frame = flag;
  update_eval_frame();
}

// Serves as the trace function for the first event of a new thread. It prepares the thread's
// record, asks whether the thread is to be debugged, and then either installs the real tracer and
// passes the event on or takes tracing off the thread.
PyObject *_tracer_bootstrap_new_thread(PyObject *self, PyObject *args) {
  (void)self;
  PyObject *frame, *arg;
  int what;
  if (!parse_trace_args(args, "bootstrap_new_thread", &frame, &what, &arg)) return nullptr;
  void *ts = tr_current_tstate();
  tThreadData *td = get_current_thread_data(&gSelf.thread_data);
  if (!td) return nullptr;
  // The question about the thread and the checksum callback may run Python code that drops the
  // record, hence the pin here and the repeated test of removed_from_table.
  tRecordPin pin(td);
  reinit_thread_data_for_tstate(td, ts);
  if (__should_debug_thread(td) && !td->removed_from_table) {
    install_tracer_into_frames(ts);
    if (!td->removed_from_table && !td->tstate_trace_function_set) set_tstate_c_dispatch(ts, td);
    return trace_dispatch_with(frame, what, arg);
  }
  // A thread that is not debugged runs at full speed from here; None also tells Python not to
  // trace the present frame.
  TAPI.PyEval_SetTrace(nullptr, nullptr);
  return tr_newref(tr_none());
}

// ============================================================================
// Sub-language hooks
// ============================================================================

// Failures of hook methods count as "no answer"; their errors are logged and
// cleared so nothing is left pending in the debugged program.

static PyObject *call_hook0(PyObject *hook, const char *name) {
  return TAPI.PyObject_CallMethod(hook, (char *)name, nullptr);
}

// The hook's list may change while its items are hashed: each item is held.
static int register_code_objects(PyObject *dict, PyObject *list, PyObject *hook) {
  // Maps each code object of the list to its hook. Returns -1 for a missing dict, without an error
  // set, or for a failed insertion; entries made before that stay. The size is read again in each
  // round because the list may shrink meanwhile.
  if (!dict) return -1;
  for (Py_ssize_t i = 0; i < TAPI.PyList_Size(list); i++) {
    PyObject *co = TAPI.PyList_GetItem(list, i);
    if (!co) return -1;
    tr_incref(co);
    int r = TAPI.PyDict_SetItem(dict, co, hook);
    tr_decref(co);
    if (r < 0) return -1;
  }
  return 0;
}

// Asks the hook for the code objects that are sub-language code and registers them. Returns 1 if a
// non-empty list was registered, else 0. An error that was pending before the call is set aside
// and put back, since this also runs in the middle of an import.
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
      CORELOG("Exception from _GetSubLanguageFrames in __tracer_load_sub_language_frames\n");
      if (TAPI.PyErr_Occurred()) tr_log_and_clear(kLogCore, "");
    }
    tr_xdecref(frames);
  }
  err.restore();
  return result;
}

// Tries the hooks still waiting to be loaded. A hook is done when it has given marker frames,
// module paths and sub-language frames, each as a non-empty list; otherwise it goes into `still`
// and is asked again at a later call event, by when its modules may have been imported.
static void load_pending_hooks(tDispatchCtx *ctx) {
  PyObject *pending = gSelf.sub_language_pending_hooks;
  PyObject *still = TAPI.PyList_New(0);
  if (!still) {
    TAPI.PyErr_Clear();
    return;
  }
  // Held because the hooks' methods run Python code that may replace the list in gSelf.
  tr_incref(pending);
  Py_ssize_t n = TAPI.PyList_Size(pending);
  Py_ssize_t i = 0;
  bool stopped = false;
  for (; i < n && i < TAPI.PyList_Size(pending); i++) {
    if (!dispatch_ctx_acquire_mutex(ctx)) {
      // Without the mutex the hooks cannot be asked. The list in gSelf is left untouched, so
      // nothing is lost for the next try.
      stopped = true;
      break;
    }
    PyObject *hook = tr_newref(TAPI.PyList_GetItem(pending, i));
    bool keep = true;
    PyObject *markers = call_hook0(hook, "_GetMarkerFrames");
    if (markers && tr_is_list(markers) && TAPI.PyList_Size(markers) > 0 &&
        register_code_objects(gSelf.sub_language_markers, markers, hook) == 0) {
      PyObject *paths = call_hook0(hook, "_GetModulePaths");
      if (paths && tr_is_list(paths) && TAPI.PyList_Size(paths) > 0 && gSelf.sub_language_module_paths &&
          TAPI.PyDict_SetItem(gSelf.sub_language_module_paths, hook, paths) == 0 &&
          __tracer_load_sub_language_frames(hook))
        keep = false;
      tr_xdecref(paths);
    }
    tr_xdecref(markers);
    if (TAPI.PyErr_Occurred()) tr_log_and_clear(kLogCore, "Exception loading sub-language hook\n");
    if (keep && TAPI.PyList_Append(still, hook) < 0) TAPI.PyErr_Clear();
    tr_decref(hook);
  }
  if (!stopped) {
    // Hooks registered by the hooks' own methods wait for the next call event.
    for (Py_ssize_t j = n; j < TAPI.PyList_Size(pending); j++)
      if (TAPI.PyList_Append(still, TAPI.PyList_GetItem(pending, j)) < 0) TAPI.PyErr_Clear();
    // An empty remainder clears the field, so later call events skip this function.
    if (TAPI.PyList_Size(still) == 0) tr_clear(&gSelf.sub_language_pending_hooks);
    else tr_assign(&gSelf.sub_language_pending_hooks, still);
  }
  tr_decref(still);
  tr_decref(pending);
}

// Called for a call event that takes the full path: loads waiting hooks and notices when a thread
// enters a sub-language, by the code of the called frame.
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
  // The first marker wins. A marker frame called below it changes nothing, so the sub-language is
  // left when the outer one returns.
  if (hook && !td->sub_language_marker) {
    tr_assign(&td->sub_language_marker, ctx->frame);
    tr_assign(&td->sub_language_hook, hook);
  }
  tr_decref(code);
}

// Tells whether a frame's code belongs to the modules that implement the thread's sub-language: 0
// for no, non-zero for yes, -1 if the path lookup or a flag fails. Answers are cached by code
// object; failures are not, so they are tried again.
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
  PyObject *paths = gSelf.sub_language_module_paths
                        ? TAPI.PyDict_GetItem(gSelf.sub_language_module_paths, td->sub_language_hook)
                        : nullptr;
  tr_xincref(paths);  // a flag's conversion runs Python code
  const char *path = LookupCOPathname(&gSelf.co_pathname_table, code);
  if (!path && TAPI.PyErr_Occurred()) {
    if (gDPrintfFile) {
      do_dprintf(kLogCore, "Could not find code object in __tracer_sub_language_in_impl: %s:%s\n",
                 log_name(tr_text_of(borrow_code_name(code))), log_name(tr_text_of(borrow_code_filename(code))));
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
      // The first pair whose path begins with the prefix decides. With ("/lib/tmpl/", 1), the file
      // /lib/tmpl/run.py gives 1 and /app/main.py stays 0. A pair for a subdirectory therefore has
      // to stand before the pair for its parent.
      if (!prefix || strncmp(path, prefix, strlen(prefix)) != 0) continue;
      long long flag = tr_as_long(TAPI.PyTuple_GetItem(pair, 1));
      // -1 may be a real value; a pending error tells a failed conversion from it.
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
  // The answer itself is stored in the pointer, so there is nothing to free. If no entry could be
  // made, the answer is still returned and worked out again next time.
  if (e) e->clientData = (void *)(intptr_t)answer;
  tr_decref(code);
  return answer;
}

// Tells whether a frame runs code that a hook named as sub-language code. The hook handed out is
// borrowed from the dict: a caller that runs other code before using it must take its own
// reference. It is left unset when the code cannot be looked up.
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

// Sorts a frame: 1 for sub-language code, 0 for the code that implements it, -1 for an ordinary
// frame or a thread outside a sub-language. Sub-language code is tested first, so it is 1 even if
// its file lies under one of the module paths.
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

// Describes the current step to the hook: -1 for free run or a stop frame that is not sub-language
// code, 0 for a stop at the next chance, 1 for a stop frame in sub-language code, 2 when a return
// frame is set. The return frame is tested before the value of the stop frame, so it decides when
// both are set.
int sub_language_step_kind(tThreadData *td) {
  if (!td->stop_frame) return -1;
  if (td->return_frame && td->return_frame != tr_none()) return 2;
  if (td->stop_frame == tr_none()) return 0;
  return is_key_frame(td->stop_frame, nullptr) ? 1 : -1;
}

// Lets the sub-language's hook decide about a stop in one of its own frames; other frames give 0
// without taking the mutex. A missing mutex or an error in the hook also gives 0, with the error
// logged or cleared, so the program runs on.
int __tracer_sub_language_stop_here_without_mutex(tDispatchCtx *ctx, int event) {
  tThreadData *td = ctx->thread_data;
  if (!gSelf.tracing || !td || !td->sub_language_hook || ctx->frame == tr_none()) return 0;
  PyObject *hook = nullptr;
  if (!is_key_frame(ctx->frame, &hook)) return 0;
  // Held across the wait for the mutex: another thread may replace the entry.
  tr_incref(hook);
  if (!dispatch_ctx_acquire_mutex(ctx)) {
    tr_decref(hook);
    return 0;
  }
  PyObject *res = TAPI.PyObject_CallMethod(hook, (char *)"_StopHere", (char *)"Oii", ctx->frame, event,
                                           sub_language_step_kind(td));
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
  if (yes) return 1;
  // A "no" from the hook concerns stepping; a breakpoint at this place can still stop the program.
  int r = __tracer_break_here(&gSelf.bp_ops_data, event, td, ctx->frame);
  if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
  return r;
}
