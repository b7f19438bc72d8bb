// Native idle thread: calls the debugger's idle callback on time while the
// debugged program waits outside the interpreter.
#ifndef TARV_DEBUG_IDLETHREAD_H
#define TARV_DEBUG_IDLETHREAD_H

#include <stdint.h>
#include <sys/types.h>

#include "xpy_c_api.h"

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

void init_idle_thread_data(tIdleThreadPerInterpData *d);
int tracer_set_use_idle_thread(int flag);
int start_idle_thread(tIdleThreadPerInterpData *d);
int stop_idle_thread(tIdleThreadPerInterpData *d);
int update_idle_thread_maybe_after_fork(tIdleThreadPerInterpData *d);
void idle_thread_atexit_func();
int use_idle_thread();

#endif
