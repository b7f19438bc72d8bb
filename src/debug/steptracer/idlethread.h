// Native idle thread: calls the debugger's idle callback on time while the
// debugged program waits outside the interpreter.
#ifndef TARV_DEBUG_IDLETHREAD_H
#define TARV_DEBUG_IDLETHREAD_H

#include <stdint.h>
#include <sys/types.h>

#include "records.h"
#include "xpy_c_api.h"

void init_idle_thread_data(tIdleThreadPerInterpData *d);
int tracer_set_use_idle_thread(int flag);
int start_idle_thread(tIdleThreadPerInterpData *d);
int stop_idle_thread(tIdleThreadPerInterpData *d);
int update_idle_thread_maybe_after_fork(tIdleThreadPerInterpData *d);
void idle_thread_atexit_func();
int use_idle_thread();

#endif
