// The tracer core: the one tracer record, the tracing lifecycle, trace
// dispatch, stepping, frame-evaluation hooks and sub-language hooks.  Every
// call into the interpreter goes through the binding record.
#ifndef TARV_DEBUG_TRACERCORE_H
#define TARV_DEBUG_TRACERCORE_H

#include <errno.h>
#include <stdint.h>
#include <sys/types.h>

#include "bpops.h"
#include "conames.h"
#include "dbgcommon.h"
#include "dbgtracerhash.h"
#include "dprintf.h"
#include "exceptops.h"
#include "fileops.h"
#include "idlethread.h"
#include "threadops.h"
#include "xpy_c_api.h"

// ---- Small helpers over the binding record --------------------------------

#define TAPI global_XPy_C_API_Data
#define PYVER (TAPI.major_version * 100 + TAPI.minor_version)
#define PY3 (TAPI.major_version >= 3)

#define TS(x) ((PyThreadState *)(x))
#define IS(x) ((PyInterpreterState *)(x))
#define FR(x) (x)
#define EVALFN(f) ((XPyFrameEvalFunction)(void *)(f))

inline PyObject *tr_none() { return TAPI.Py_None; }
inline void tr_incref(PyObject *o) { XPy_INCREF(o); }
inline void tr_decref(PyObject *o) { XPy_DECREF(o); }
inline void tr_xincref(PyObject *o) { XPy_XINCREF(o); }
inline void tr_xdecref(PyObject *o) { XPy_XDECREF(o); }
inline void tr_clear(PyObject **field) { XPy_CLEAR(*field); }
// Stores a new reference to `value` (may be null) in `field`.
inline void tr_assign(PyObject **field, PyObject *value) {
  PyObject *old = *field;
  tr_xincref(value);
  *field = value;
  tr_xdecref(old);
}
inline PyObject *tr_newref(PyObject *o) { return XPy_NewRef(o); }

inline PyObject *tr_type(PyObject *o) { return XPy_TYPE(o); }
inline bool tr_is_instance(PyObject *o, const void *type) {
  if (!o || !type) return false;
  PyObject *t = tr_type(o);
  return t == (PyObject *)type ||
         TAPI.PyType_IsSubtype((PyTypeObject *)t, (PyTypeObject *)type);
}
inline bool tr_is_exact(PyObject *o, const void *type) {
  return o && type && tr_type(o) == (PyObject *)type;
}
inline bool tr_is_frame(PyObject *o) { return tr_is_instance(o, TAPI.PyFrame_Type_ptr); }
inline bool tr_is_code(PyObject *o) { return tr_is_instance(o, TAPI.PyCode_Type_ptr); }
inline bool tr_is_dict(PyObject *o) { return tr_is_instance(o, TAPI.PyDict_Type_ptr); }
inline bool tr_is_tuple(PyObject *o) { return tr_is_instance(o, TAPI.PyTuple_Type_ptr); }
inline bool tr_is_list(PyObject *o) { return tr_is_instance(o, TAPI.PyList_Type_ptr); }
inline bool tr_is_module(PyObject *o) { return tr_is_instance(o, TAPI.PyModule_Type_ptr); }
inline bool tr_is_function(PyObject *o) { return tr_is_instance(o, TAPI.PyFunction_Type_ptr); }
inline bool tr_is_method(PyObject *o) { return tr_is_instance(o, TAPI.PyMethod_Type_ptr); }
inline bool tr_is_class(PyObject *o) {
  return tr_is_instance(o, TAPI.PyType_Type_ptr) ||
         (!PY3 && tr_is_instance(o, TAPI.PyClass_Type_ptr));
}
// The interpreter's text type: str (unicode) on Python 3, byte str on Python 2.
inline const void *tr_text_type() {
  return PY3 ? (const void *)TAPI.PyUnicode_Type_ptr : (const void *)TAPI.PyString_Type_ptr;
}
inline bool tr_is_text(PyObject *o) { return tr_is_instance(o, tr_text_type()); }

inline PyObject *tr_int(long long v) { return XPy_Int_FromSsize_t((Py_ssize_t)v); }
inline PyObject *tr_text(const char *s) { return XPy_NativeStr_FromString(s); }
PyObject *tr_bool(int v);                       // new reference to True/False
inline long long tr_as_long(PyObject *o) { return XPy_Int_AsSsize_t(o); }
PyObject *tr_call(PyObject *callable, PyObject *args);  // args tuple may be null
PyObject *tr_call0(PyObject *callable);
PyObject *tr_call1(PyObject *callable, PyObject *a);
PyObject *tr_call2(PyObject *callable, PyObject *a, PyObject *b);
PyObject *tr_getattr(PyObject *o, const char *name);
const char *tr_text_of(PyObject *o);           // UTF-8 text or null (error cleared)
void *tr_current_tstate();
char *tr_strdup(const char *s);

// Logging in a domain costs one test while the log is off.
#define DLOG(domain, ...) \
  do { if (gDPrintfFile) do_dprintf((domain), __VA_ARGS__); } while (0)
#define DLOGEXC(domain) \
  do { if (gDPrintfFile && (get_dprintf_mask() & (domain))) do_dlogexception(); } while (0)
#define CORELOG(...) DLOG(kLogCore, __VA_ARGS__)

// Logs a pending error that a caller drops, then clears it.
void tr_log_and_clear(int domain, const char *what);
// Logs a pending error and leaves it pending.
void tr_log_keep(int domain, const char *what);

struct tSavedErrno {
  int saved;
  int active;
  explicit tSavedErrno(int on) : saved(errno), active(on) {}
  ~tSavedErrno() { if (active) errno = saved; }
};

struct tSavedErr {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  void save() { TAPI.PyErr_Fetch(&type, &value, &tb); }
  void restore() { TAPI.PyErr_Restore(type, value, tb); type = value = tb = nullptr; }
};

// On 3.0 to 3.9 a RecursionError marks the thread state as handling an
// overflow, which lifts the recursion check by 50 levels until the depth
// drops well below the limit.  One raised and dropped inside the tracer (or
// beyond a raised limit) would leave the program without its RecursionError
// until the interpreter gives up on the stack: the mark is put back as the
// program had it.
struct tOverflowMark {
  char *mark;
  char saved;
  explicit tOverflowMark(void *tstate) : mark(nullptr), saved(0) {
    if (TAPI.tstate_offsets.overflowed != -1 && tstate) {
      mark = (char *)tstate + TAPI.tstate_offsets.overflowed;
      saved = *mark;
    }
  }
  ~tOverflowMark() {
    if (mark) *mark = saved;
  }
};

// Raises the recursion limit for the time of a dispatch or callback.
struct tRecursionBump {
  int old;
  tOverflowMark overflow;
  tRecursionBump(void *tstate, int by) : old(-1), overflow(tstate) {
    if (TAPI.Py_GetRecursionLimit && TAPI.Py_SetRecursionLimit) {
      old = TAPI.Py_GetRecursionLimit();
      if (old != -1) TAPI.Py_SetRecursionLimit(old + by);
    }
  }
  ~tRecursionBump() { if (old != -1) TAPI.Py_SetRecursionLimit(old); }
};

// ---- Clock --------------------------------------------------------------------

pid_t tr_getpid();  // cached, refreshed in a forked child
uint64_t get_ticks();
uint64_t get_ticks_per_second();
uint64_t seconds_to_ticks(double seconds);

// ---- The tracer record ----------------------------------------------------------

struct tTracerData {
  int tracing;
  uint64_t idle_period;
  volatile int idling;
  int exception_mode;
  int autoquit;
  int debug_all_threads;
  PyObject *debug_thread_cb;
  CUt_HashTable thread_data;
  void *mutex;
  volatile long mutex_thread_id;
  PyObject *install_thread_hooks_cb;
  PyObject *get_checksum_cb;
  PyObject *idle_cb;
  PyObject *line_cb;
  PyObject *return_cb;
  PyObject *exception_cb;
  PyObject *quit_cb;
  PyObject *internal_modules_map;
  PyObject *trace_module;
  PyObject *trace_function;
  PyObject *sys_settrace;
  int idle_instruction_count;
  int idle_instruction_threshold;
  uint64_t idle_time_threshold;
  CUt_HashTable exception_filters;
  PyObject *catch_all_code_objects;
  tFileOpsData *file_ops_data;
  tBpOpsData bp_ops_data;
  PyObject *newly_imported_module_files;
  PyObject *import_hook;
  PyObject *default_import;
  PyObject *import_cb;
  int import_cb_active;
  int import_level;
  tCOPathnameTable co_pathname_table;
  PyObject *always_stop_excepts;
  PyObject *never_stop_excepts;
  int sub_language_hooks;
  PyObject *sub_language_pending_hooks;
  PyObject *sub_language_markers;
  PyObject *sub_language_module_paths;
  PyObject *sub_language_code_objects;
  CUt_HashTable sub_language_cache;
  int stat_instructions;
  int stat_imports;
  pid_t pid;
  tExcData exc_data;
  int pending_exc_count;
  int thread_f_trace_update_count;
  int use_eval_frame;
  void *default_eval_frame_no_thread_state;
  void *default_eval_frame_with_thread_state;
  void *default_eval_frame_py_interpreter_frame;
  tIdleThreadPerInterpData global_idle_thread_data;
  int save_and_restore_errno;
  int initialized;   // 1 once init ran: module functions need the state it makes
};

extern tTracerData gSelf;

struct tDispatchCtx {
  PyObject *frame;
  int what;
  PyObject *arg;
  tThreadData *thread_data;
  int mutex_acquired;
  int stop_trace;
  int propagate_exception;
};

// ---- Lifecycle ------------------------------------------------------------------

int init_tracercore();
int __tracer_init(PyObject *module, double idle_period, int exception_mode,
                  PyObject *install_thread_hooks_cb, PyObject *get_checksum_cb, PyObject *idle_cb,
                  PyObject *line_cb, PyObject *return_cb, PyObject *exception_cb,
                  PyObject *quit_cb, PyObject *import_cb, PyObject *default_import,
                  PyObject *internal_modules_map);
int __tracer_start_trace();
int __tracer_stop_trace();
void __tracer_reset();
void __tracer_destroy();
int __tracer_fork_ok();
void install_tracer_into_frames(void *tstate);
void remove_tracer_from_frames(void *tstate);
int install_start_thread_hooks(int install);
PyObject *_tracer_import_hook(PyObject *self, PyObject *args, PyObject *kwargs);
const char *register_module_direct(PyObject *module);
int __tracer_top_level_call(PyObject *frame);
int is_module_toplevel_frame(PyObject *frame);
int is_internal_frame(PyObject *frame);
PyObject *__get_thread_name(PyObject *frame);
PyObject *call_sys_current_frames();
int set_tstate_c_dispatch(void *tstate, tThreadData *td);
int clear_tstate_c_dispatch(void *tstate, tThreadData *td);

// ---- Dispatch -------------------------------------------------------------------

int c_dispatch(PyObject *traceobj, PyObject *frame, int what, PyObject *arg);
PyObject *_tracer_trace_dispatch(PyObject *self, PyObject *args);
int time_for_idle_call(int count);
int tracer_break_at_current_line(int take_mutex);
PyObject *call_get_checksum_cb(const char *pathname);
void call_idle_cb_guarded();

// ---- Stepping -------------------------------------------------------------------

int __tracer_stop_here_without_mutex(tDispatchCtx *ctx, int event);
int update_f_trace(PyObject *frame, tThreadData *td);
int update_all_f_trace_in_stack(PyObject *frame, tThreadData *td);
int update_all_f_trace_in_thread(void *tstate, tThreadData *td);
int schedule_f_trace_update();
void update_f_trace_lines_in_other_leaf_frames();
int ensure_tstate_tracing_function(void *tstate);

// ---- Evaluation hooks -------------------------------------------------------------

void update_eval_frame();
void tracer_set_use_eval_frame(int flag);
PyObject *_tracer_bootstrap_new_thread(PyObject *self, PyObject *args);

// ---- Sub-languages ----------------------------------------------------------------

int __tracer_load_sub_language_frames(PyObject *hook);
int __tracer_sub_language_in_impl(tThreadData *td, PyObject *frame);
int __tracer_sub_language_get_frame_category(tThreadData *td, PyObject *frame);
int __tracer_sub_language_stop_here_without_mutex(tDispatchCtx *ctx, int event);
int sub_language_step_kind(tThreadData *td);
void sub_language_call_event(tDispatchCtx *ctx);



// ---- Hash-table shorthands ---------------------------------------------------------

inline CUt_HashEntry *tr_find(CUt_HashTable *t, const void *key) {
  return t->findProc(t, (const char *)key);
}
inline CUt_HashEntry *tr_create(CUt_HashTable *t, const void *key, int *is_new) {
  return t->createProc(t, (const char *)key, is_new);
}
#endif
