// Stepping and the frames' trace functions.
#ifndef TARV_DEBUG_STEPTRACER_STEPPING_H
#define TARV_DEBUG_STEPTRACER_STEPPING_H

#include "state.h"
#include "threadops.h"
#include "xpy_c_api.h"

// Declares the stop at an event and the updates of frames' trace functions, for one frame, a stack
// or a thread; thread states pass as `void *`, so the compiler accepts a wrong pointer there.
int __tracer_stop_here_without_mutex(tDispatchCtx *ctx, int event);
int update_f_trace(PyObject *frame, tThreadData *td);
int update_all_f_trace_in_stack(PyObject *frame, tThreadData *td);
int update_all_f_trace_in_thread(void *tstate, tThreadData *td);
int schedule_f_trace_update();
void update_f_trace_lines_in_other_leaf_frames();
int ensure_tstate_tracing_function(void *tstate);

#endif  // TARV_DEBUG_STEPTRACER_STEPPING_H
