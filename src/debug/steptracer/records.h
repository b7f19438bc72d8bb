// The records the tracer record embeds: the pathname table, the breakpoint
// tables, the exception data and the idle-thread data.  Their operations are
// declared by conames.h, bpops.h, exceptops.h and idlethread.h.
#ifndef TARV_DEBUG_STEPTRACER_RECORDS_H
#define TARV_DEBUG_STEPTRACER_RECORDS_H

#include <stdint.h>
#include <sys/types.h>

#include "dbgtracerhash.h"
#include "fileops.h"
#include "xpy_c_api.h"

#define kCOPathBufSize 32001

struct tCOPathnameTable {
    PyObject *filename_for_co;  // address int -> entry, when code extras are unavailable
    int collect_count;
    tFileOpsData *file_ops_data;
    char codefile[kCOPathBufSize];
    PyObject *filestring;  // "__file__"
    PyObject *bp_version;  // identity token of the current breakpoint-line set
};

struct tBp {
    int32_t id;
    char *user_filename;
    char *user_checksum;    // "" when none
    char *module_filename;  // null until resolved
    int32_t lineno;
    int16_t enabled;
    int16_t temporary;
    char *cond;  // null: no condition
    int32_t ignore_count;
    int32_t hit_count;
    int32_t deleted;
    int32_t changed;
    tBp *next_user;
    tBp *next_changed;
    PyObject *cond_code;  // the condition compiled once, null until first use
};

struct tBpOpsData {
    CUt_HashTable userbps;  // 4-byte line -> chain of tBp
    tBp *changed_bps;
    int32_t next_bp_id;
    CUt_HashTable loaded_modules;  // text -> owned copy of the module file
    tCOPathnameTable *co_pathname_table;
    int32_t unique_import_count;
    char resolve_bp_tmpfile[kCOPathBufSize];
    PyObject *get_checksum_cb;
    int32_t checksums_enabled;
    PyObject *filestring;
    PyObject *any_bps_cache;
};

struct tExcFilter {
    char *module_filename;
    PyObject *lineno_or_pos;
    tExcFilter *next_exc;
};

struct tExcSyms {
    PyObject *co_name, *mod_name, *prints, *parent, *__name__, *containing_class;
};

struct tExcData {
    PyObject *exc_info_for_frame;
    int to_be_ignored;
    PyObject *catch_info_dict;
    tExcSyms syms;
};

struct tSingleIdleThreadData {
    unsigned long thread_id;
    volatile int stop;
    void *interrupt_tstate;
    void *stop_lock;
    void *acquiring_gil_lock;
};

struct tIdleThreadPerInterpData {
    int use_idle_thread;
    pid_t initialized_for_pid;
    int initialization_failed;
    int py_finalize_called;
    int low_level_py_at_exit_called;
    tSingleIdleThreadData *active_single_data_ptr;
    void *mutex;
    int pending_call_scheduled;
    uint64_t ticks_when_pending_added;
};

#endif  // TARV_DEBUG_STEPTRACER_RECORDS_H
