// Sub-language hooks: frames of languages implemented in Python.
#ifndef TARV_DEBUG_STEPTRACER_SUBLANGUAGE_H
#define TARV_DEBUG_STEPTRACER_SUBLANGUAGE_H

#include "state.h"
#include "threadops.h"
#include "xpy_c_api.h"

int __tracer_load_sub_language_frames(PyObject *hook);
int __tracer_sub_language_in_impl(tThreadData *td, PyObject *frame);
int __tracer_sub_language_get_frame_category(tThreadData *td, PyObject *frame);
int __tracer_sub_language_stop_here_without_mutex(tDispatchCtx *ctx, int event);
int sub_language_step_kind(tThreadData *td);
// While a thread has no hook, which the call of a marker frame sets here, the module and stop
// tests above answer 0 and the category is -1.
void sub_language_call_event(tDispatchCtx *ctx);

#endif  // TARV_DEBUG_STEPTRACER_SUBLANGUAGE_H
