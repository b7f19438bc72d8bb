// The one tracer record of the process and the record of one dispatch.
#ifndef TARV_DEBUG_STEPTRACER_STATE_H
#define TARV_DEBUG_STEPTRACER_STATE_H

#include <stdint.h>
#include <sys/types.h>

#include "dbgtracerhash.h"
#include "records.h"
#include "stopinterrupts.h"
#include "xpy_c_api.h"

struct tFileOpsData;
struct tThreadData;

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
    int initialized;  // 1 once init ran: module functions need the state it makes
};

extern tTracerData gSelf __attribute__((visibility("hidden")));

struct tDispatchCtx {
    PyObject *frame;
    int what;
    PyObject *arg;
    tThreadData *thread_data;
    int mutex_acquired;
    int stop_trace;
    int propagate_exception;
    tStopArrivals arrivals;  // what reached the thread while a stop callback ran
    int yielded;             // a take of the mutex yielded to another thread's stop
    int test_held;           // a light hold to test a condition (see threadops.cpp)
};

#endif  // TARV_DEBUG_STEPTRACER_STATE_H
