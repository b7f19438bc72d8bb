// Exception stops: mode rules, always/never-stop types, ignored locations,
// per-frame exception information and catch information.
#ifndef TARV_DEBUG_EXCEPTOPS_H
#define TARV_DEBUG_EXCEPTOPS_H

#include "dbgtracerhash.h"
#include "fileops.h"
#include "records.h"
#include "xpy_c_api.h"

struct tThreadData;
struct tDispatchCtx;

void init_exc_data(tExcData *ed);
void reset_exc_data(tExcData *ed);
void __tracer_init_exception_filters(CUt_HashTable *table);
void __tracer_clear_exception_filters(CUt_HashTable *table);
tExcFilter *__tracer_add_exc_filter(CUt_HashTable *table, tFileOpsData *fo, const char *filename,
                                    PyObject *loc);
void __tracer_del_exc_filter(CUt_HashTable *table, const char *filename, PyObject *loc);
tExcFilter *__tracer_exc_filtered(CUt_HashTable *table, tFileOpsData *fo, const char *filename,
                                  PyObject *loc);
int __tracer_exc_filtered_hack(const char *filename, int lineno);
int set_catch_info_list(tExcData *ed, PyObject *list);

// Event handling called from the dispatch.
void dispatch_exception_event(tDispatchCtx *ctx);
// Frame left by an exception: 0 continue with the normal return handling,
// 1 the event ends here, -1 failure (tracing of the thread ends).
int dispatch_exception_return(tDispatchCtx *ctx);
void forget_frame_exc_info(tExcData *ed, PyObject *frame);

#endif
