// Breakpoint tables: breakpoints by line, the synonym table of loaded module
// files, the changed list reported to the debugger, and the per-line decision.
#ifndef TARV_DEBUG_BPOPS_H
#define TARV_DEBUG_BPOPS_H

#include <stdint.h>

#include "records.h"
#include "xpy_c_api.h"

struct tThreadData;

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

// Whether a breakpoint may stop at the frame's line; `tests_only` tells
// whether each one there has a condition to test first.
int tracer_maybe_break_here_without_mutex(tBpOpsData *bpd, tThreadData *td, PyObject *frame,
                                          int *tests_only);
int __tracer_break_here(tBpOpsData *bpd, int event_type, tThreadData *td, PyObject *frame);
int tracer_any_bps(tBpOpsData *bpd, PyObject *frame);

#endif
