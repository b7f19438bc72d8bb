// Frame-evaluation hooks and the new-thread bootstrap.
#ifndef TARV_DEBUG_STEPTRACER_EVALHOOKS_H
#define TARV_DEBUG_STEPTRACER_EVALHOOKS_H

#include "xpy_c_api.h"

void update_eval_frame();
void tracer_set_use_eval_frame(int flag);
PyObject *_tracer_bootstrap_new_thread(PyObject *self, PyObject *args);

#endif  // TARV_DEBUG_STEPTRACER_EVALHOOKS_H
