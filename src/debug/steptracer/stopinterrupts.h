// Exceptions that reach a thread while it is stopped in the debugger: one
// left by another thread (PyThreadState_SetAsyncExc) and SIGINT.  Both would
// be raised in the debugger's own code, whose failure the tracer drops; they
// are held off that code and raised in the program once the stop ends.
#ifndef TARV_DEBUG_STEPTRACER_STOPINTERRUPTS_H
#define TARV_DEBUG_STEPTRACER_STOPINTERRUPTS_H

#include "xpy_c_api.h"

// What arrived during one stop callback.
struct tStopArrivals {
    PyObject *async_exc = nullptr;  // owned
    int sigint = 0;
};

// Held for the time of one stop callback of the calling thread.
class tStopInterruptHold {
  public:
    tStopInterruptHold();
    ~tStopInterruptHold();
    // Ends the hold early and adds what arrived to `out`.
    void finish(tStopArrivals *out);
    tStopInterruptHold(const tStopInterruptHold &) = delete;
    tStopInterruptHold &operator=(const tStopInterruptHold &) = delete;

  private:
    void *decoy_ = nullptr;  // thread state that receives this thread's async exceptions
    PyObject *sigint_handler_ = nullptr;  // the program's SIGINT handler, replaced meanwhile
    int sigint_seen_ = 0;
};

// Calls a stop callback (line, return or exception) with the hold around it.
// What arrived meanwhile goes to the calling thread's running dispatch, which
// raises it at the stop's event; with none running it is left for the
// interpreter to raise at its next check.
PyObject *call_stop_cb(PyObject *cb, PyObject *a, PyObject *b);

// Raises what arrived (error set, -1); 0 when nothing did.  A SIGINT runs the
// program's handler now, which may raise nothing.
int raise_stop_arrivals(tStopArrivals *arrivals);
// Leaves what arrived for the interpreter's next check.
void rearm_stop_arrivals(tStopArrivals *arrivals);

// Whether a thread state is one of the holds' own (no thread runs on it).
bool is_stop_decoy_tstate(void *tstate);

#endif  // TARV_DEBUG_STEPTRACER_STOPINTERRUPTS_H
