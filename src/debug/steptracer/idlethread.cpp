// The native idle thread.  It never holds the interpreter lock while it holds
// the idle mutex, and it sleeps on `stop_lock` between wake-ups so that it
// costs nothing while the debugged program waits.
#include "idlethread.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dispatch.h"
#include "helpers.h"
#include "state.h"
#include "stepping.h"
#include "threadops.h"

static tIdleThreadPerInterpData &D = gSelf.global_idle_thread_data;

#define NOTS(text) dprint_no_tstate(kLogCore, text)

// Locks of this file are taken without the interpreter lock; no wait for the
// interpreter lock happens while one of them is held.
static void lock(void *l) {
    TAPI.PyThread_acquire_lock(l, 1);
}
static void unlock(void *l) {
    TAPI.PyThread_release_lock(l);
}
static bool in_right_process() {
    return D.initialized_for_pid == getpid();
}

static void low_level_py_at_exit_func();

void init_idle_thread_data(tIdleThreadPerInterpData *d) {
    memset(d, 0, sizeof(*d));
    d->initialized_for_pid = getpid();
    d->mutex = TAPI.PyThread_allocate_lock();
    if (!d->mutex) {
        d->initialization_failed = 1;
        return;
    }
    if (TAPI.Py_AtExit(low_level_py_at_exit_func) != 0) {
        CORELOG("Unable to set PyAtExit function\n");
        d->initialization_failed = 1;
    }
}

int use_idle_thread() {
    return D.use_idle_thread;
}

// Thread states of ended idle threads.  A thread state may only be cleared
// and deleted under the interpreter lock, and the interpreter deletes every
// thread state itself at finalisation, so an ending idle thread leaves its own
// here for the next tracer call that holds the lock.
enum { kRetiredMax = 16 };
static void *s_retired[kRetiredMax];
static int s_retired_count = 0;

static void retire_tstate(void *ts) {
    if (ts && s_retired_count < kRetiredMax) s_retired[s_retired_count++] = ts;
}

// Called with the interpreter lock held.
static void delete_retired_tstates() {
    if (D.py_finalize_called || D.low_level_py_at_exit_called) return;
    lock(D.mutex);
    typedef void (*tClear)(PyThreadState *);
    static tClear s_clear = (tClear)lookup_python_function("PyThreadState_Clear");
    while (s_retired_count > 0) {
        PyThreadState *ts = TS(s_retired[--s_retired_count]);
        if (s_clear) s_clear(ts);
        TAPI.PyThreadState_Delete(ts);
    }
    unlock(D.mutex);
}

static void free_single(tSingleIdleThreadData *s, bool retire_state) {
    bool interp_gone = D.py_finalize_called || D.low_level_py_at_exit_called;
    if (!interp_gone) {
        if (retire_state) retire_tstate(s->interrupt_tstate);
        if (s->stop_lock) TAPI.PyThread_free_lock(s->stop_lock);
        if (s->acquiring_gil_lock) TAPI.PyThread_free_lock(s->acquiring_gil_lock);
    }
    free(s);
}

// Wait of one wake-up: a tenth of the idle period, at least 10 ms so the
// thread never spins, at most a second so a new period is noticed soon.
static long long wakeup_wait_us() {
    double seconds = (double)gSelf.idle_period / (double)get_ticks_per_second() / 10.0;
    long long us = (long long)(seconds * 1e6);
    if (us < 10000) us = 10000;
    if (us > 1000000) us = 1000000;
    return us;
}

int check_and_call_dbgserver_idle_callback_impl();

static int pending_call_callback(void *) {
    if (!in_right_process()) {
        CORELOG("failure in pending_call_callback()\n");
        return 0;
    }
    // The idle callback runs without the idle mutex: it may stop tracing or
    // switch the idle thread off, which take that mutex themselves.  While it
    // runs the call stays scheduled, and `idling` keeps the idle thread from
    // calling it a second time.
    lock(D.mutex);
    bool tracing = gSelf.tracing != 0;
    unlock(D.mutex);
    if (tracing) {
        // Pending calls run before the interpreter's check for an exception
        // left for the thread.
        tAsyncExcHold async_exc(tr_current_tstate());
        check_and_call_dbgserver_idle_callback_impl();
    }
    lock(D.mutex);
    D.pending_call_scheduled = 0;
    unlock(D.mutex);
    return 0;
}

int check_and_call_dbgserver_idle_callback_impl() {
    CORELOG("Entering check_and_call_dbgserver_idle_callback()\n");
    void *ts = tr_current_tstate();
    if (gSelf.idling || dbgserver_mutex_in_use() || get_thread_state_tracing(TS(ts)) >= 1) {
        CORELOG(
            "Leaving check_and_call_dbgserver_idle_callback(): gSelf.idling = %d, "
            "gSelf.mutex_thread_id = %d\n",
            gSelf.idling, (int)gSelf.mutex_thread_id);
        return 0;
    }
    if (!time_for_idle_call(0)) {
        CORELOG(
            "Leaving check_and_call_dbgserver_idle_callback(): time_for_idle_call() is false\n");
        return 0;
    }
    tThreadData *td = get_current_thread_data(&gSelf.thread_data);
    if (!td) {
        TAPI.PyErr_Clear();
        return 0;
    }
    if (!acquire_dbgserver_mutex(td)) {
        CORELOG("acquire_dbgserver_mutex failed: probable OS mutex error\n");
        return 0;
    }
    increment_thread_state_tracing(TS(ts));
    call_idle_cb_guarded();
    decrement_thread_state_tracing(TS(ts));
    release_dbgserver_mutex(td);
    CORELOG("Leaving check_and_call_dbgserver_idle_callback()\n");
    return 0;
}

static int acquire_gil_on_idle_thread(tSingleIdleThreadData *s) {
    if (!in_right_process()) return 0;
    lock(D.mutex);
    if (D.py_finalize_called) {
        s->stop = 1;
        unlock(D.mutex);
        return 0;
    }
    if (!TAPI.PyThread_acquire_lock(s->acquiring_gil_lock, 0)) {
        NOTS("Failed to acquire single_data_ptr->acquiring_gil_lock\n");
        unlock(D.mutex);
        return 0;
    }
    unlock(D.mutex);
    NOTS("Starting to acquire the GIL in acquire_gil_on_idle_thread\n");
    return 1;
}

static void call_idle_from_idle_thread(tSingleIdleThreadData *s) {
    NOTS("Entering call_idle_from_idle_thread\n");
    if (!acquire_gil_on_idle_thread(s)) {
        NOTS("Failure in call_idle_from_idle_thread: unable to acquire the GIL\n");
        return;
    }
    PyGILState_STATE st = TAPI.PyGILState_Ensure();
    NOTS("Acquired the GIL in acquire_gil_on_idle_thread\n");
    unlock(s->acquiring_gil_lock);
    check_and_call_dbgserver_idle_callback_impl();
    remove_thread_data(&gSelf.thread_data, tr_current_tstate());
    TAPI.PyGILState_Release(st);
    NOTS("Leaving call_idle_from_idle_thread\n");
}

static void wake_interpreter(tSingleIdleThreadData *s) {
    NOTS("Acquiring and releasing GIL\n");
    if (!acquire_gil_on_idle_thread(s)) return;
    TAPI.PyEval_AcquireThread(TS(s->interrupt_tstate));
    NOTS("Acquired the GIL in acquire_gil_on_idle_thread\n");
    unlock(s->acquiring_gil_lock);
    NOTS("Entering release_gil_on_idle_thread\n");
    TAPI.PyEval_ReleaseThread(TS(s->interrupt_tstate));
    NOTS("Leaving release_gil_on_idle_thread\n");
}

static void cleanup_at_end(tSingleIdleThreadData *s) {
    NOTS("Entering cleanup_at_end_of_idle_thread_func()\n");
    if (!in_right_process()) {
        NOTS("Failure in cleanup_at_end_of_idle_thread_func()\n");
        return;
    }
    lock(D.mutex);
    free_single(s, true);
    unlock(D.mutex);
    NOTS("Leaving cleanup_at_end_of_idle_thread_func()\n");
}

static void idle_thread_func(void *arg) {
    tSingleIdleThreadData *s = (tSingleIdleThreadData *)arg;
    NOTS("entering idle_thread_func())\n");
    if (s->stop) {
        cleanup_at_end(s);
        return;
    }
    for (;;) {
        if (TAPI.PyThread_acquire_lock_timed(s->stop_lock, wakeup_wait_us(), 0) == 1) {
            s->stop = 1;
            cleanup_at_end(s);
            NOTS("leaving idle_thread_func())\n");
            return;
        }
        if (!in_right_process()) {
            NOTS("failure in idle_thread_func())\n");
            return;  // the parent's structures are not ours to free
        }
        bool wake = false, call_here = false;
        lock(D.mutex);
        if (D.py_finalize_called) {
            s->stop = 1;
        } else if (!gSelf.tracing || gSelf.idling || gSelf.mutex_thread_id != -1) {
            // nothing this time
        } else if (D.pending_call_scheduled) {
            uint64_t now = get_ticks();
            if (gSelf.thread_data.numEntries >= 2 &&
                now > D.ticks_when_pending_added + 2 * gSelf.idle_period)
                call_here = true;
        } else if (gSelf.idle_period != 0 && get_ticks() >= gSelf.idle_time_threshold) {
            if (TAPI.Py_AddPendingCall &&
                TAPI.Py_AddPendingCall(pending_call_callback, nullptr) == 0) {
                NOTS("Scheduled pending call\n");
                D.pending_call_scheduled = 1;
                D.ticks_when_pending_added = get_ticks();
                wake = true;
            }
        }
        unlock(D.mutex);
        if (wake) wake_interpreter(s);
        if (call_here) call_idle_from_idle_thread(s);
        if (s->stop) {
            cleanup_at_end(s);
            NOTS("leaving idle_thread_func())\n");
            return;
        }
    }
}

int start_idle_thread(tIdleThreadPerInterpData *d) {
    if (!d->use_idle_thread || d->active_single_data_ptr) return 0;
    if (!in_right_process()) return -1;
    delete_retired_tstates();
    lock(d->mutex);
    tSingleIdleThreadData *s = (tSingleIdleThreadData *)calloc(1, sizeof(*s));
    int r = -1;
    if (s) {
        s->thread_id = (unsigned long)-1;
        s->interrupt_tstate =
            TAPI.PyThreadState_New(borrow_thread_state_interp(TS(tr_current_tstate())));
        // The new state carries the calling thread's id, and the interpreter
        // finds a thread by id, newest state first: an asynchronous exception
        // raised in this thread would land on the idle thread's state and
        // never be delivered.  No thread has id 0, and a state kept after
        // its thread ended cannot shadow a later thread given the same id.
        if (s->interrupt_tstate) set_thread_state_thread_id(TS(s->interrupt_tstate), 0);
        s->stop_lock = TAPI.PyThread_allocate_lock();
        s->acquiring_gil_lock = TAPI.PyThread_allocate_lock();
        if (s->interrupt_tstate && s->stop_lock && s->acquiring_gil_lock) {
            TAPI.PyThread_acquire_lock(s->stop_lock, 1);
            d->active_single_data_ptr = s;
            unsigned long id = TAPI.PyThread_start_new_thread(idle_thread_func, s);
            if (id == (unsigned long)-1) {
                d->active_single_data_ptr = nullptr;
                TAPI.PyThread_release_lock(s->stop_lock);
                free_single(s, true);
            } else {
                s->thread_id = id;
                r = 0;
            }
        } else {
            free_single(s, true);
        }
    }
    unlock(d->mutex);
    return r;
}

// Detaches the running thread and tells it to end; it frees its own record.
static void detach_and_stop(tIdleThreadPerInterpData *d, bool wait_for_gil_taker) {
    tSingleIdleThreadData *s = d->active_single_data_ptr;
    if (!s) return;
    d->active_single_data_ptr = nullptr;
    s->stop = 1;
    void *gil_lock = s->acquiring_gil_lock;
    unlock(s->stop_lock);
    NOTS(" Checking if idle thread is acquiring the GIL\n");
    if (TAPI.PyThread_acquire_lock(gil_lock, 0)) {
        unlock(gil_lock);
    } else if (wait_for_gil_taker) {
        NOTS(" Waiting .1 seconds for idle thread to acquire the GIL\n");
        void *ts = TAPI.PyEval_SaveThread();
        if (TAPI.PyThread_acquire_lock_timed(gil_lock, 100000, 0) == 1) unlock(gil_lock);
        TAPI.PyEval_RestoreThread(TS(ts));
    }
}

int stop_idle_thread(tIdleThreadPerInterpData *d) {
    if (!d->use_idle_thread || !d->active_single_data_ptr) return 0;
    if (!in_right_process()) return -1;
    lock(d->mutex);
    detach_and_stop(d, false);
    unlock(d->mutex);
    return 0;
}

int tracer_set_use_idle_thread(int flag) {
    int value = (XPy_Py3AtLeast(7) && !D.initialization_failed) ? (flag ? 1 : 0) : 0;
    if (value == D.use_idle_thread) return 0;
    if (value) {
        D.use_idle_thread = 1;
        if (gSelf.tracing && start_idle_thread(&D) < 0) {
            CORELOG("tracer_set_use_idle_thread() failed\n");
            return -1;
        }
    } else {
        if (stop_idle_thread(&D) < 0) {
            CORELOG("tracer_set_use_idle_thread() failed\n");
            return -1;
        }
        D.use_idle_thread = 0;
    }
    if (gSelf.tracing) schedule_f_trace_update();
    return 0;
}

void idle_thread_atexit_func() {
    CORELOG("Entering idle_thread_atexit_func()\n");
    if (!in_right_process()) {
        CORELOG("Failure in idle_thread_atexit_func()\n");
        return;
    }
    lock(D.mutex);
    D.py_finalize_called = 1;
    if (D.use_idle_thread) detach_and_stop(&D, true);
    unlock(D.mutex);
    CORELOG("Leaving idle_thread_atexit_func()\n");
}

static void low_level_py_at_exit_func() {
    NOTS("Entering low_level_py_at_exit_func()\n");
    if (!in_right_process()) {
        NOTS("Failure in low_level_py_at_exit_func()\n");
        return;
    }
    lock(D.mutex);
    D.low_level_py_at_exit_called = 1;
    detach_and_stop(&D, false);
    unlock(D.mutex);
    NOTS("Leaving low_level_py_at_exit_func()\n");
}

int update_idle_thread_maybe_after_fork(tIdleThreadPerInterpData *d) {
    if (in_right_process()) return 0;
    d->initialized_for_pid = getpid();
    if (d->initialization_failed) return 0;
    d->pending_call_scheduled = 0;
    // The child's interpreter deleted every thread state but the forking
    // thread's, those of ended idle threads included.
    s_retired_count = 0;
    tSingleIdleThreadData *s = d->active_single_data_ptr;
    d->active_single_data_ptr = nullptr;
    if (s) {
        if (!d->low_level_py_at_exit_called) {
            TAPI.PyThread_free_lock(s->stop_lock);
            TAPI.PyThread_free_lock(s->acquiring_gil_lock);
        }
        free(s);
    }
    // The parent's idle mutex may have been held at the fork.
    d->mutex = TAPI.PyThread_allocate_lock();
    if (!d->mutex) {
        d->initialization_failed = 1;
        return -1;
    }
    return gSelf.tracing ? start_idle_thread(d) : 0;
}
