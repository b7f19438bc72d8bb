// Per-thread records keyed by thread state, and the debug-server mutex that
// serialises calls into the debugger's Python code.
#ifndef TARV_DEBUG_THREADOPS_H
#define TARV_DEBUG_THREADOPS_H

#include <stdint.h>

#include "dbgtracerhash.h"
#include "stopinterrupts.h"
#include "xpy_c_api.h"

struct tDispatchCtx;

struct tThreadData {
    int tracing;
    int tstate_trace_function_set;
    intptr_t tstate_id;
    long thread_id;
    int debug_thread_policy;
    PyObject *thread_name;
    PyObject *bot_frame;
    PyObject *stop_frame;  // null: free run; None: stop at next event
    PyObject *return_frame;
    PyObject *curr_frame;
    int step_over_lineno_start;
    int step_over_lineno_end;
    int stop_when_exited_stop_frame;
    PyObject *sub_language_marker;
    PyObject *sub_language_hook;
    int exiting_on_exception;
    PyObject *pending_exc;
    int dbgserver_mutex_acquired_count;
    int removed_from_table;
    int need_f_trace_update;
    tDispatchCtx *active_dispatch_ctx;
    int name_attempts;  // call events that tried to name the thread
    int in_use;         // native callers holding the record across Python code
    int mutex_waits;    // takes of the mutex waiting for it (the wait lets other threads run)
    int test_holds;     // light holds to test a condition (see threadops.cpp)
    int end_watched;    // the thread state's end drops the record
    int dispatched;     // its thread has dispatched (and watch_traced_threads was called)
    int thread_start;   // in the threading module's start of the thread: 1, past it 0, -1 unknown
    tThreadData *next_orphan;  // records of threads a fork left behind, or of a table cleared
    // What reached the thread while its policy was asked at a call event,
    // held until the called frame has run (`held_frame` set, owned; counted
    // in gSelf.pending_exc_count, and `pending_exc` waits as well).
    PyObject *held_frame;
    int held_line;  // the held frame's last line seen, -1 none
    tStopArrivals held;
};

enum { kMaxNameAttempts = 64 };

void init_threadops();
long get_thread_ident();
void *allocate_thread_mutex();
int acquire_thread_mutex(void *lock, int wait);
void release_thread_mutex(void *lock);
tThreadData *new_thread_data(void *tstate);
void reinit_thread_data_for_tstate(tThreadData *td, void *tstate);
void free_thread_data(tThreadData *td);
// Leaves what is held for the thread for the interpreter's next check in it
// (the thread is no longer traced).
void leave_held_arrivals(tThreadData *td);
tThreadData *find_thread_data(CUt_HashTable *table, void *tstate);
tThreadData *get_current_thread_data(CUt_HashTable *table);
tThreadData *get_other_thread_data(CUt_HashTable *table, void *tstate);
void remove_thread_data(CUt_HashTable *table, void *tstate);
// Makes the end of the calling thread's state drop its record (and the frames
// the record holds), also when no thread hook reports the end.
void watch_thread_end(tThreadData *td);
void init_thread_table(CUt_HashTable *table);
void clear_thread_table(CUt_HashTable *table);
PyObject *id_for_tstate_ptr(void *tstate);
void *tstate_ptr_for_id(PyObject *id, int *ok);
PyObject *get_thread_data_by_outer_frame_dict(CUt_HashTable *table);
// The record, found again in the tracer's table, of the first frame out from
// `frame` that the dict knows; null when none is (or its record is gone).
tThreadData *find_thread_data_from_frame(PyObject *frame, PyObject *dict);
int __should_debug_thread(tThreadData *td);
int acquire_dbgserver_mutex(tThreadData *td);
void release_dbgserver_mutex(tThreadData *td);
int dbgserver_mutex_held(tThreadData *td);
// Before the debugger's code runs for the holder (a stop, the idle callback,
// the debugger's own take of the mutex): the other threads' innermost frames
// deliver line events until the mutex is let go, so those threads come to
// their next line and wait.
void hold_other_threads_at_next_line();
int other_threads_held();
// Whether the calling thread holds the debug-server mutex (the log keeps its
// lines in memory meanwhile).
int holds_dbgserver_mutex();
// The mutex holder is stopped in the debugger while a stop's callback runs
// (tStopMark) and while the debugger's own code holds the mutex: with one
// thread debugged at a time, the other threads' events are passed by only
// then; the other holds (the idle callback, a condition test, bookkeeping)
// leave them running, and they wait only for what needs the mutex themselves.
// The marks end with the hold of the lock.
void mark_holder_stopped(int by);
int holder_is_stopped();
struct tStopMark {
    tStopMark() { mark_holder_stopped(1); }
    ~tStopMark() { mark_holder_stopped(-1); }
    tStopMark(const tStopMark &) = delete;
    tStopMark &operator=(const tStopMark &) = delete;
};
// With one thread debugged at a time, a thread with a step in progress does
// not wait for another thread's stop: the stop's work (its callback, the
// front end's evaluation) may need a lock of the program that the stepping
// thread holds.  Its step goes on to its next stopping point instead.
bool step_yields_to_stops(tThreadData *td);
// Whether the dispatch's step passes its stopping point now, for a stop of
// another thread in progress.
bool step_passes_other_stop(tDispatchCtx *ctx);
// Takes the mutex for the dispatch, behind the threads waiting for it; 0
// with ctx->yielded set where the thread yields to a stop (with one thread
// debugged at a time no thread waits for another's stop at an event).
int dispatch_ctx_acquire_mutex(tDispatchCtx *ctx);
// The same for an exception event: the wait for the tests in progress comes
// only before the debugger's code runs (holder_runs_debugger_code).
int dispatch_ctx_acquire_mutex_to_note(tDispatchCtx *ctx);
// Before the debugger's code runs for the holder (a callback, a stop): waits
// for the tests in progress where the take put that off.
void holder_runs_debugger_code();
// The same for the test of a breakpoint's condition: a light hold that
// leaves the lock free, which dispatch_ctx_end_test() ends (see
// threadops.cpp).
int dispatch_ctx_acquire_mutex_to_test(tDispatchCtx *ctx);
void dispatch_ctx_end_test(tDispatchCtx *ctx);
// With all threads debugged: waits while another thread holds the lock,
// without taking it (the thread is held while the holder works); 0 as a
// take answers.
int dispatch_ctx_wait_for_holder(tDispatchCtx *ctx);
// Whether the thread is inside a light hold (its own events then are the
// debugger's, as under the lock).
int dbgserver_mutex_tested(tThreadData *td);
// Whether a thread holds the lock or tests a condition.
int dbgserver_mutex_in_use();
// Follows a thread through the threading module's start of a thread at each
// call event: its first frame of other code (its target) ends the start.
void follow_thread_start(tThreadData *td, PyObject *frame);
inline void note_thread_start_call(tThreadData *td, PyObject *frame) {
    if (td->thread_start != 0) follow_thread_start(td, frame);
}
// Frees a record that left the table while a dispatch of its thread used it.
void thread_data_dispatch_done(tThreadData *td);
// In a forked child, inside fork(): the records of the threads that did not
// survive leave the table, and a mutex one of them held is replaced.  Only
// native state is touched; the records are freed by free_fork_orphans().
void forget_other_threads_at_fork();
void free_fork_orphans();

// The record found last in the tracer's table and its thread state: the
// dispatch asks for the same thread's record event after event.
extern void *gLastRecordTState __attribute__((visibility("hidden")));
extern tThreadData *gLastRecord __attribute__((visibility("hidden")));
inline tThreadData *last_record_for(void *tstate) {
    return tstate == gLastRecordTState ? gLastRecord : nullptr;
}

// Keeps a record valid while Python code that may remove it (thread_exiting,
// reset) runs; a record removed meanwhile is freed when the pin ends.
struct tRecordPin {
    tThreadData *td;
    explicit tRecordPin(tThreadData *t) : td(t) {
        if (td) td->in_use++;
    }
    ~tRecordPin() {
        if (!td) return;
        td->in_use--;
        thread_data_dispatch_done(td);
    }
    tRecordPin(const tRecordPin &) = delete;
    tRecordPin &operator=(const tRecordPin &) = delete;
};

#endif
