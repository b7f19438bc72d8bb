// Trace dispatch: the trace function the interpreter calls for each event.
#ifndef TARV_DEBUG_STEPTRACER_DISPATCH_H
#define TARV_DEBUG_STEPTRACER_DISPATCH_H

#include <stdint.h>

#include "helpers.h"
#include "xpy_c_api.h"

int c_dispatch(PyObject *traceobj, PyObject *frame, int what, PyObject *arg);
PyObject *_tracer_trace_dispatch(PyObject *self, PyObject *args);
int time_for_idle_call(int count);
int tracer_break_at_current_line(int take_mutex);
PyObject *call_get_checksum_cb(const char *pathname);
void call_idle_cb_guarded();

// The frame's trace function (borrowed), read straight from the frame where
// its offset is known.
PyObject *frame_trace_of(PyObject *frame);
void settle_frame_trace_offset();
// Sets the frame's line-events switch (3.7 and later); errors are cleared.
void set_trace_lines_fast(PyObject *frame, int on);

// Forgets the code object the quick call path remembers.
void forget_quick_code();

// The (frame, event, arg) arguments of a trace function called from Python,
// and the dispatch of such a call; the new-thread bootstrap uses both.
bool parse_trace_args(PyObject *args, const char *fname, PyObject **frame, int *what,
                      PyObject **arg);
PyObject *trace_dispatch_with(PyObject *frame, int what, PyObject *arg);

#endif  // TARV_DEBUG_STEPTRACER_DISPATCH_H
