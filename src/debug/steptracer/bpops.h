// Breakpoint tables: breakpoints by line, the synonym table of loaded module
// files, the changed list reported to the debugger, and the per-line decision.
#ifndef TARV_DEBUG_BPOPS_H
#define TARV_DEBUG_BPOPS_H

#include <stdint.h>

#include "conames.h"
#include "dbgtracerhash.h"

struct tThreadData;

struct tBp {
  int32_t id;
  char *user_filename;
  char *user_checksum;     // "" when none
  char *module_filename;   // null until resolved
  int32_t lineno;
  int16_t enabled;
  int16_t temporary;
  char *cond;              // null: no condition
  int32_t ignore_count;
  int32_t hit_count;
  int32_t deleted;
  int32_t changed;
  tBp *next_user;
  tBp *next_changed;
  PyObject *cond_code;     // the condition compiled once, null until first use
};

struct tBpOpsData {
  CUt_HashTable userbps;         // 4-byte line -> chain of tBp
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

void __tracer_init_bp_ops_data(tBpOpsData *bpd, tCOPathnameTable *co_pathname_table,
                               PyObject *get_checksum_cb, int checksums_enabled);
void __tracer_clear_bp_ops_data(tBpOpsData *bpd, tCOPathnameTable *co_pathname_table,
                                PyObject *get_checksum_cb);
void __tracer_enable_checksums(tBpOpsData *bpd, int enable);

int __tracer_set_break(tBpOpsData *bpd, const char *filename, const char *checksum, int lineno,
                       int enabled, int temporary, PyObject *cond, int ignore_count);
void __tracer_clear_breaks(tBpOpsData *bpd, const char *filename, int lineno);
void __tracer_enable_breaks(tBpOpsData *bpd, const char *filename, int lineno, int enabled);
void __tracer_ignore_breaks(tBpOpsData *bpd, const char *filename, int lineno, int count);
int __tracer_set_breaks_cond(tBpOpsData *bpd, const char *filename, int lineno, PyObject *cond);
void __tracer_clear_all_breaks(tBpOpsData *bpd);
PyObject *__tracer_get_breaks(tBpOpsData *bpd, const char *filename, int lineno);
PyObject *__tracer_get_file_breaks(tBpOpsData *bpd, const char *filename);
PyObject *__tracer_get_changed_bps_lists(tBpOpsData *bpd);

void __tracer_xfer_module_bps(tBpOpsData *bpd, PyObject *module);
void __tracer_resolve_bp_filenames(tBpOpsData *bpd, const char *module_filename);
const char *__tracer_find_module(tBpOpsData *bpd, const char *user_filename,
                                 const char *user_checksum);

int tracer_maybe_break_here_without_mutex(tBpOpsData *bpd, tThreadData *td, PyObject *frame);
int __tracer_break_here(tBpOpsData *bpd, int event_type, tThreadData *td, PyObject *frame);
int tracer_any_bps(tBpOpsData *bpd, PyObject *frame);

#endif
