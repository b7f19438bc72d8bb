// Exceptions that reach a thread while the tracer runs the debugger's code
// for it (a stop, the idle callback and the other callbacks) or while it
// waits for the debug-server mutex: one left by another thread
// (PyThreadState_SetAsyncExc) and SIGINT.  Both would be raised in the
// debugger's own code, whose failure the tracer drops; they are held off that
// code and raised in the program once the tracer is done.
#ifndef TARV_DEBUG_STEPTRACER_STOPINTERRUPTS_H
#define TARV_DEBUG_STEPTRACER_STOPINTERRUPTS_H

#include "xpy_c_api.h"

// What arrived while the tracer worked for the thread.
struct tStopArrivals {
    PyObject *async_exc = nullptr;  // owned
    int sigint = 0;
    // An interruption the debugger's code raised (a KeyboardInterrupt a
    // condition met, a SystemExit), owned; it goes to the program as it is.
    PyObject *raised_type = nullptr;
    PyObject *raised_value = nullptr;
};

struct tDecoy;

// Held for the time of one callback of the calling thread.  Without
// `hold_sigint` the program's SIGINT handler stays in place (the hold of a
// breakpoint condition, which costs a few stores): a KeyboardInterrupt it
// raises meanwhile is taken with take_interruption().
class tStopInterruptHold {
  public:
    explicit tStopInterruptHold(bool hold_sigint = true);
    ~tStopInterruptHold();
    // Ends the hold early and adds what arrived to `out`.
    void finish(tStopArrivals *out);
    tStopInterruptHold(const tStopInterruptHold &) = delete;
    tStopInterruptHold &operator=(const tStopInterruptHold &) = delete;

  private:
    PyObject *taken_ = nullptr;           // what the thread's own state held as the hold began
    tDecoy *decoy_ = nullptr;             // receives this thread's async exceptions meanwhile
    PyObject *sigint_handler_ = nullptr;  // the program's SIGINT handler, replaced meanwhile
    int sigint_seen_ = 0;
    bool watched_ = false;  // counted by the watcher of 3.11's pending request
};

// Marks the calling thread as waiting for the debug-server mutex: what is
// left for it meanwhile waits on its state, which delivers nothing until the
// wait ends.
class tParkedWait {
  public:
    tParkedWait();
    ~tParkedWait();
    tParkedWait(const tParkedWait &) = delete;
    tParkedWait &operator=(const tParkedWait &) = delete;
    // Whether a state cannot deliver now: a stand-in, the watcher's own, or
    // that of a waiting thread.
    static bool is_parked(void *tstate);

  private:
    void *tstate_;
    PyObject *kept_;  // taken off the state meanwhile (owned)
    tParkedWait *next_;
    friend void settle_request();
};

// When the pending error is an interruption (KeyboardInterrupt, SystemExit
// or a subclass), moves it into `out` and answers true; otherwise leaves it.
bool take_interruption(tStopArrivals *out);

// Calls a debugger callback (no argument when `a` is null) with the hold
// around it.  What arrived meanwhile goes to the calling thread's running
// dispatch, which raises it at its event; with none running it is left for
// the interpreter to raise at its next check.
PyObject *call_held_cb(PyObject *cb, PyObject *a, PyObject *b);
// The same for obj.name(*args); takes over `args` (a tuple, or null after a
// failure to build it, which fails the call).
PyObject *call_held_method(PyObject *obj, const char *name, PyObject *args);

// Takes an asynchronous exception that reached the calling thread's own
// state (while it waited with the interpreter lock released) into `out`.
void collect_landed_async_exc(tStopArrivals *out);

// Raises what arrived (error set, -1); 0 when nothing was raised now.  The
// interpreter itself delivers the exception, so its pending state ends as
// after any delivery; a SIGINT runs the program's handler now, which may
// raise nothing.
int raise_stop_arrivals(tStopArrivals *arrivals);
// Leaves what arrived for the interpreter's next check.
void rearm_stop_arrivals(tStopArrivals *arrivals);
// The same for another thread, from any thread.
void leave_stop_arrivals_for(long thread_id, tStopArrivals *arrivals);
// Forgets what arrived (for a thread that has ended).
void drop_stop_arrivals(tStopArrivals *arrivals);
// Adds what arrived in `from` to `to` (a later arrival replaces an earlier
// one) and empties `from`.
void move_stop_arrivals(tStopArrivals *to, tStopArrivals *from);

// While traced threads run (3.11): an exception the program left for a
// thread that stays blocked is withheld from its state (see
// stopinterrupts.cpp).  Called as tracing starts and as a thread is first
// dispatched.
void watch_traced_threads();
// Moves what was withheld from the thread state into `out`; false when
// nothing was.
bool take_withheld_async_exc(void *tstate, tStopArrivals *out);
// Leaves every withheld exception for its thread again (tracing ends).
void leave_withheld();

// Imports the signal module and makes the tracer's own Python function that
// deliveries call, at import: made later, its code could meet a request
// nothing can satisfy.
void prepare_stop_interrupts();

// Whether a thread state is one of the holds' own or the watcher's (no
// thread of the program runs on it).
bool is_stop_decoy_tstate(void *tstate);

// In a forked child, inside fork(): on 3.x (3.6.15 included) the child's interpreter
// frees every thread state but the forking one, the holds' own included.
// What one of the forking thread's holds received is kept for that hold.
void forget_stop_decoys_at_fork();

#endif  // TARV_DEBUG_STEPTRACER_STOPINTERRUPTS_H
