// The tracing lifecycle: init, start and stop, reset, fork, the import hook,
// module registration and the frame questions they share.
#ifndef TARV_DEBUG_STEPTRACER_LIFECYCLE_H
#define TARV_DEBUG_STEPTRACER_LIFECYCLE_H

#include "threadops.h"
#include "xpy_c_api.h"

int init_tracercore();
int __tracer_init(PyObject *module, double idle_period, int exception_mode,
                  PyObject *install_thread_hooks_cb, PyObject *get_checksum_cb, PyObject *idle_cb,
                  PyObject *line_cb, PyObject *return_cb, PyObject *exception_cb, PyObject *quit_cb,
                  PyObject *import_cb, PyObject *default_import, PyObject *internal_modules_map);
int __tracer_start_trace();
int __tracer_stop_trace();
void __tracer_reset();
void __tracer_destroy();
int __tracer_fork_ok();
void install_tracer_into_frames(void *tstate);
void remove_tracer_from_frames(void *tstate);
int install_start_thread_hooks(int install);
PyObject *_tracer_import_hook(PyObject *self, PyObject *args, PyObject *kwargs);
// The caller holds interruptions off (tStopInterruptHold) for the import
// callback.
const char *register_module_direct(PyObject *module);
int __tracer_top_level_call(PyObject *frame);
int is_module_toplevel_frame(PyObject *frame);
int is_internal_frame(PyObject *frame);
PyObject *__get_thread_name(PyObject *frame);
PyObject *call_sys_current_frames();
int set_tstate_c_dispatch(void *tstate, tThreadData *td);
int clear_tstate_c_dispatch(void *tstate, tThreadData *td);

#endif  // TARV_DEBUG_STEPTRACER_LIFECYCLE_H
