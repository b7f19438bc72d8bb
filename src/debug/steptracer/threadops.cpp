// Thread table and debug-server mutex.
#include "threadops.h"

#include <stdlib.h>
#include <string.h>

#include "helpers.h"
#include "idlethread.h"
#include "state.h"
#include "stepping.h"

typedef long (*tThreadIdentFunc)();

// Set while the other threads' innermost frames deliver line events for the
// mutex holder (with the idle thread in use, frames that cannot stop have
// them switched off).
static int s_others_held = 0;

// Stop marks of the mutex holder (tStopMark and the debugger's own takes);
// they end with its hold of the lock.
static int s_holder_stops = 0;

// The threads waiting for the mutex, in the order they came.  A release wakes
// every thread that waits only for the lock to be free (a thread held at an
// event while another works, a test), or else the first waiter that takes
// the lock; the end of a test wakes the tests waiting.  Until the held
// threads woken have tried, every take waits behind them, and the last of
// them to try wakes the first waiter that takes the lock: a thread that
// stops again and again cannot keep the others held for good.  A new test
// waits while a thread waits to take the lock, so a thread that stops waits
// for no test begun after it came.  The lock stays free meanwhile: handed on
// at once, it would hold every thread that meets an event before the woken
// one runs.
//
// A take that yields to stops (see dispatch_ctx_take_mutex) leaves the line
// when the holder stops.
struct tMutexWaiter {
    long thread_id;
    void *wake;   // taken by the waiter; a release wakes it
    int yields;   // leaves the line at a stop of the holder
    int gave_up;  // woken by such a stop
    int shared;   // waits for the lock to be free, without taking it: 1 held at an
                  // event, 2 a test (for no test in progress either)
    tMutexWaiter *next;
};
static tMutexWaiter *s_waiters = nullptr;
static tMutexWaiter **s_waiters_end = &s_waiters;
static int s_woken = 0;  // waiters woken to try that have not tried yet

// A breakpoint's condition is tested under a light hold that leaves the lock
// free: a test waits while the lock is held (no condition runs during a stop)
// or another thread's test is in progress (a condition's code may let other
// threads run: conditions are still tested one at a time), and the lock's
// new holder waits for a test in progress to end before its work begins (one
// that notes an exception: before the debugger's code runs for it).  A
// test neither holds the other threads nor takes the lock from them, and a
// thread that stops waits at most for the test already begun: a false
// condition costs no switch.  A test whose thread waits for the lock itself
// (its condition's code, or a callback of the test, needs the debugger) runs
// nothing meanwhile: the holder does not wait for it.
static int s_tests = 0;               // light holds in progress
static int s_tests_parked = 0;        // of those, the holds of threads waiting for the lock
static void *s_drain_wake = nullptr;  // the holder waits on it for the tests to end
static int s_drain_own = 0;           // the holder's own light holds
// A hold that notes an exception runs the debugger's code only where the
// exception stops: its wait for the tests is put off until that code runs
// (see holder_runs_debugger_code).  A test's condition may wait for a lock
// of the program that the noting thread holds.
static tThreadData *s_drain_owed = nullptr;

static int tests_running() {
    return s_tests - s_tests_parked;
}

// Wakes the holder that waits for the tests once they have ended.
static void wake_drain_if_done() {
    if (!s_drain_wake || tests_running() > s_drain_own) return;
    void *wake = s_drain_wake;
    s_drain_wake = nullptr;
    release_thread_mutex(wake);
}

static tThreadIdentFunc s_thread_ident_func = nullptr;

void init_threadops() {
    s_thread_ident_func = (tThreadIdentFunc)lookup_python_function("PyThread_get_thread_ident");
    if (!s_thread_ident_func && TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    CORELOG("Thread ident function is %p\n", (void *)s_thread_ident_func);
}

long get_thread_ident() {
    return s_thread_ident_func ? s_thread_ident_func() : 1;
}

void *allocate_thread_mutex() {
    return (void *)TAPI.PyThread_allocate_lock();
}

int acquire_thread_mutex(void *lock, int wait) {
    if (!lock) return 1;
    tSavedErrno keep(1);
    if (TAPI.PyThread_acquire_lock(lock, 0)) return 1;
    if (!wait) return 0;
    void *ts = TAPI.PyEval_SaveThread();
    int ok = TAPI.PyThread_acquire_lock(lock, 1);
    TAPI.PyEval_RestoreThread(TS(ts));
    return ok ? 1 : 0;
}

void release_thread_mutex(void *lock) {
    if (!lock) return;
    tSavedErrno keep(1);
    TAPI.PyThread_release_lock(lock);
}

static void init_fields(tThreadData *td, void *tstate, intptr_t key) {
    memset((void *)td, 0, sizeof(*td));
    td->tstate_id = key;
    td->thread_id = (long)get_thread_state_thread_id(TS(tstate));
    td->debug_thread_policy = -1;
    td->bot_frame = tr_newref(tr_none());
    td->return_frame = tr_newref(tr_none());
    td->curr_frame = tr_newref(tr_none());
    td->step_over_lineno_start = -1;
    td->step_over_lineno_end = -1;
    td->need_f_trace_update = 1;
    td->thread_start = -1;
}

tThreadData *new_thread_data(void *tstate) {
    tThreadData *td = (tThreadData *)malloc(sizeof(tThreadData));
    if (!td) return nullptr;
    init_fields(td, tstate, (intptr_t)tstate);
    return td;
}

static void release_fields(tThreadData *td) {
    tr_clear(&td->thread_name);
    tr_clear(&td->bot_frame);
    tr_clear(&td->stop_frame);
    tr_clear(&td->return_frame);
    tr_clear(&td->curr_frame);
    tr_clear(&td->sub_language_marker);
    tr_clear(&td->sub_language_hook);
    if (td->pending_exc) {
        tr_clear(&td->pending_exc);
        gSelf.pending_exc_count--;
    }
    // The thread has ended, or tracing stopped, which left what was held
    // for the thread already.  (The end of a state may run under the
    // interpreter's list lock, which handing it on would take.)
    if (td->held_frame) {
        tr_clear(&td->held_frame);
        gSelf.pending_exc_count--;
        drop_stop_arrivals(&td->held);
    }
}

void leave_held_arrivals(tThreadData *td) {
    if (!td->held_frame) return;
    tr_clear(&td->held_frame);
    gSelf.pending_exc_count--;
    leave_stop_arrivals_for(td->thread_id, &td->held);
}

void reinit_thread_data_for_tstate(tThreadData *td, void *tstate) {
    int policy = td->debug_thread_policy;
    int same = td->tstate_id == (intptr_t)tstate;
    intptr_t key = td->tstate_id;
    int count = td->dbgserver_mutex_acquired_count;
    int removed = td->removed_from_table;
    int need_update = td->need_f_trace_update;
    tDispatchCtx *ctx = td->active_dispatch_ctx;
    int in_use = td->in_use;
    int waits = td->mutex_waits;
    int tests = td->test_holds;
    int watched = same && td->end_watched;
    int dispatched = same && td->dispatched;
    release_fields(td);
    init_fields(td, tstate, key);
    if (same) td->debug_thread_policy = policy;
    // Lock and lifetime bookkeeping belong to the running thread, not to its state.
    td->dbgserver_mutex_acquired_count = count;
    td->removed_from_table = removed;
    td->active_dispatch_ctx = ctx;
    td->in_use = in_use;
    td->mutex_waits = waits;
    td->test_holds = tests;
    td->need_f_trace_update = need_update;
    td->end_watched = watched;
    td->dispatched = dispatched;
}

// Dropped whenever a record leaves the table.
void *gLastRecordTState = nullptr;
tThreadData *gLastRecord = nullptr;

static void forget_last_record() {
    gLastRecordTState = nullptr;
    gLastRecord = nullptr;
}

void free_thread_data(tThreadData *td) {
    if (!td) return;
    if (td == gLastRecord) forget_last_record();
    release_fields(td);
    free(td);
}

tThreadData *find_thread_data(CUt_HashTable *table, void *tstate) {
    if (table == &gSelf.thread_data && tstate == gLastRecordTState && gLastRecord)
        return gLastRecord;
    CUt_HashEntry *e = tr_find(table, &tstate);
    tThreadData *td = e ? (tThreadData *)e->clientData : nullptr;
    if (td && table == &gSelf.thread_data) {
        gLastRecordTState = tstate;
        gLastRecord = td;
    }
    return td;
}

tThreadData *get_other_thread_data(CUt_HashTable *table, void *tstate) {
    tThreadData *found = find_thread_data(table, tstate);
    if (found) return found;
    int is_new = 0;
    CUt_HashEntry *e = tr_create(table, &tstate, &is_new);
    if (!e) {
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return nullptr;
    }
    if (!is_new && e->clientData) return (tThreadData *)e->clientData;
    tThreadData *td = new_thread_data(tstate);
    if (!td) {
        CU_DeleteHashEntry(e);
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return nullptr;
    }
    e->clientData = td;
    return td;
}

tThreadData *get_current_thread_data(CUt_HashTable *table) {
    void *ts = tr_current_tstate();
    tThreadData *td = get_other_thread_data(table, ts);
    if (!td) return nullptr;
    td->thread_id = (long)get_thread_state_thread_id(TS(ts));
    // A thread that runs under the program's own trace function may reach
    // the tracer only here (an import, a step command, the mutex) and never
    // dispatch: unwatched, its record would outlive it.
    if (table == &gSelf.thread_data && !td->end_watched) watch_thread_end(td);
    return td;
}

// A record still in use (mutex held or a dispatch of its thread running) is
// only marked; its last user frees it.
static void drop_record(tThreadData *td) {
    if (td->dbgserver_mutex_acquired_count > 0 || td->active_dispatch_ctx || td->in_use) {
        td->removed_from_table = 1;
        return;
    }
    free_thread_data(td);
}

void remove_thread_data(CUt_HashTable *table, void *tstate) {
    forget_last_record();
    CUt_HashEntry *e = tr_find(table, &tstate);
    if (!e) return;
    tThreadData *td = (tThreadData *)e->clientData;
    CU_DeleteHashEntry(e);
    if (td) drop_record(td);
}

// The interpreter clears a thread state's dict when the thread ends (or at
// finalisation, or in a forked child): a capsule kept there drops the
// thread's record.  The program's own thread hook (threading.settrace) keeps
// the debugger's from reporting the end.
static const char kThreadEndKey[] = "steptracer.thread_end";

static void thread_state_cleared(PyObject *capsule) {
    void *ts = TAPI.PyCapsule_GetPointer(capsule, kThreadEndKey);
    if (!ts || !gSelf.initialized) {
        TAPI.PyErr_Clear();
        return;
    }
    tSavedErr err;
    err.save();
    remove_thread_data(&gSelf.thread_data, ts);
    err.restore();
}

void watch_thread_end(tThreadData *td) {
    td->end_watched = 1;
    tSavedErr err;
    err.save();
    PyObject *dict = TAPI.PyThreadState_GetDict();
    if (dict && !TAPI.PyDict_GetItemString(dict, kThreadEndKey)) {
        PyObject *capsule =
            TAPI.PyCapsule_New((void *)td->tstate_id, kThreadEndKey, thread_state_cleared);
        if (!capsule || TAPI.PyDict_SetItemString(dict, kThreadEndKey, capsule) < 0)
            td->end_watched = 0;
        tr_xdecref(capsule);
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    err.restore();
}

void init_thread_table(CUt_HashTable *table) {
    forget_last_record();
    CU_InitHashTable(table, sizeof(void *));
}

// A thread that holds the mutex, or waits for it, outside a dispatch (the
// debugger's own take, a breakpoint hook, the idle and checksum callbacks)
// lets it go through the record it finds for itself then: its record outlives
// a clear of the table, in the table, as if new.
static bool survives_clear(tThreadData *td) {
    return !td->active_dispatch_ctx &&
           (td->dbgserver_mutex_acquired_count > 0 || td->mutex_waits > 0);
}

// Makes a surviving record new but for its lock and lifetime bookkeeping.
// Its fields go only once it is whole again: letting them go can run Python
// code, and its thread may take the mutex meanwhile.
static void renew_record(tThreadData *td) {
    tThreadData old = *td;
    init_fields(td, (void *)old.tstate_id, old.tstate_id);
    td->dbgserver_mutex_acquired_count = old.dbgserver_mutex_acquired_count;
    td->in_use = old.in_use;
    td->mutex_waits = old.mutex_waits;
    td->test_holds = old.test_holds;
    td->end_watched = old.end_watched;
    td->dispatched = old.dispatched;
    release_fields(&old);
}

void clear_thread_table(CUt_HashTable *table) {
    forget_last_record();
    // All records leave the table before any goes: letting one go releases
    // its frames, which can run Python code, and other threads meanwhile find,
    // make and drop records in the table.
    tThreadData *gone = nullptr, *kept = nullptr;
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(table, &search); e; e = CU_NextHashEntry(&search)) {
        tThreadData *td = (tThreadData *)e->clientData;
        CU_DeleteHashEntry(e);
        if (!td) continue;
        tThreadData **list = survives_clear(td) ? &kept : &gone;
        td->next_orphan = *list;
        *list = td;
    }
    CU_DeleteHashTable(table);
    init_thread_table(table);
    for (tThreadData *td = kept; td; td = td->next_orphan) {
        void *key = (void *)td->tstate_id;
        int is_new = 0;
        CUt_HashEntry *e = tr_create(table, &key, &is_new);
        if (e)
            e->clientData = td;
        else
            td->removed_from_table = 1;  // out of memory: freed by its last release
    }
    while (kept) {
        tThreadData *td = kept;
        kept = td->next_orphan;
        int removed = td->removed_from_table;
        renew_record(td);
        td->removed_from_table = removed;
    }
    while (gone) {
        tThreadData *td = gone;
        gone = td->next_orphan;
        td->next_orphan = nullptr;
        drop_record(td);
    }
}

void thread_data_dispatch_done(tThreadData *td) {
    if (td->removed_from_table && td->dbgserver_mutex_acquired_count == 0 &&
        !td->active_dispatch_ctx && !td->in_use)
        free_thread_data(td);
}

static tThreadData *s_fork_orphans = nullptr;

void forget_other_threads_at_fork() {
    long me = get_thread_ident();
    int my_tests = 0;
    forget_last_record();
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(&gSelf.thread_data, &search); e;
         e = CU_NextHashEntry(&search)) {
        tThreadData *td = (tThreadData *)e->clientData;
        if (td && td->thread_id == me) {
            my_tests = td->test_holds;
            continue;
        }
        CU_DeleteHashEntry(e);
        if (!td) continue;
        // Its lock count, dispatch and pins belonged to a thread that is gone.
        td->dbgserver_mutex_acquired_count = 0;
        td->active_dispatch_ctx = nullptr;
        td->in_use = 0;
        td->removed_from_table = 1;
        td->next_orphan = s_fork_orphans;
        s_fork_orphans = td;
    }
    // The threads waiting in line are gone.
    s_waiters = nullptr;
    s_waiters_end = &s_waiters;
    s_woken = 0;
    // So are their tests, and a holder that waited for them.
    s_tests = my_tests;
    s_tests_parked = 0;
    s_drain_wake = nullptr;
    s_drain_owed = nullptr;
    if (gSelf.mutex_thread_id == me) return;
    s_others_held = 0;
    s_holder_stops = 0;
    // Another thread may hold the lock, or have taken it while it waited for
    // the interpreter lock (before it noted itself as the holder).  Nobody
    // here can release it then: the child gets a new one.
    if (TAPI.PyThread_acquire_lock(gSelf.mutex, 0))
        TAPI.PyThread_release_lock(gSelf.mutex);
    else
        gSelf.mutex = allocate_thread_mutex();
    gSelf.mutex_thread_id = -1;
}

void free_fork_orphans() {
    while (s_fork_orphans) {
        tThreadData *td = s_fork_orphans;
        s_fork_orphans = td->next_orphan;
        free_thread_data(td);
    }
}

PyObject *id_for_tstate_ptr(void *tstate) {
    return TAPI.PyLong_FromVoidPtr(tstate);
}

// Ids from Python are only ever table keys: nothing behind them is read.
void *tstate_ptr_for_id(PyObject *id, int *ok) {
    *ok = 0;
    if (!id) return nullptr;
    void *p = TAPI.PyLong_AsVoidPtr(id);
    if (TAPI.PyErr_Occurred()) return nullptr;
    *ok = 1;
    return p;
}

// Maps each record's bottom frame to the record's key, not to the record:
// Python code run between two lookups may let a thread end and its record go.
PyObject *get_thread_data_by_outer_frame_dict(CUt_HashTable *table) {
    PyObject *dict = TAPI.PyDict_New();
    if (!dict) return nullptr;
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(table, &search); e; e = CU_NextHashEntry(&search)) {
        tThreadData *td = (tThreadData *)e->clientData;
        if (!td || !tr_is_frame(td->bot_frame)) continue;
        PyObject *addr = TAPI.PyLong_FromVoidPtr((void *)td->tstate_id);
        if (!addr || TAPI.PyDict_SetItem(dict, td->bot_frame, addr) < 0) {
            tr_xdecref(addr);
            tr_decref(dict);
            return nullptr;
        }
        tr_decref(addr);
    }
    return dict;
}

tThreadData *find_thread_data_from_frame(PyObject *frame, PyObject *dict) {
    PyObject *f = tr_newref(frame);
    while (f) {
        PyObject *v = TAPI.PyDict_GetItem(dict, f);
        if (v) {
            void *key = TAPI.PyLong_AsVoidPtr(v);
            tThreadData *td = key ? find_thread_data(&gSelf.thread_data, key) : nullptr;
            // The key may belong to a thread that came after the one gone.
            if (td && td->bot_frame != f) td = nullptr;
            tr_decref(f);
            if (!td && TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
            return td;
        }
        PyObject *back = get_frame_back(FR(f));
        tr_decref(f);
        f = back;
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    return nullptr;
}

int __should_debug_thread(tThreadData *td) {
    if (!td) return 0;
    if (!gSelf.debug_thread_cb || gSelf.debug_thread_cb == tr_none()) return 1;
    if (td->debug_thread_policy != -1) return td->debug_thread_policy;
    void *ts = tr_current_tstate();
    tSavedErrno keep(gSelf.save_and_restore_errno);
    PyObject *id = id_for_tstate_ptr((void *)td->tstate_id);
    PyObject *res = nullptr;
    if (id) {
        increment_thread_state_tracing(TS(ts));
        res = call_held_cb(gSelf.debug_thread_cb, id, nullptr);
        decrement_thread_state_tracing(TS(ts));
        tr_decref(id);
    }
    long answer = res ? (long)tr_as_long(res) : -1;
    tr_xdecref(res);
    if (!res || (answer == -1 && TAPI.PyErr_Occurred())) {
        CORELOG("ignoring failure to call debug_thread_cb");
        DLOGEXC(kLogCore);
        TAPI.PyErr_Clear();
        td->debug_thread_policy = 1;
        return 1;
    }
    td->debug_thread_policy = answer ? 1 : 0;
    // An answer beyond int must not read as 0 (ignore) through truncation.
    return answer == (int)answer ? (int)answer : 1;
}

// Puts a waiter in line: at its end, or at its head for one that was woken
// and found the lock taken again (it has waited longest).
static void join_line(tMutexWaiter *w, bool head) {
    if (head) {
        w->next = s_waiters;
        s_waiters = w;
        if (s_waiters_end == &s_waiters) s_waiters_end = &w->next;
    } else {
        w->next = nullptr;
        *s_waiters_end = w;
        s_waiters_end = &w->next;
    }
}

// Unlinks the waiter `*p` points at.
static tMutexWaiter *take_out(tMutexWaiter **p) {
    tMutexWaiter *w = *p;
    *p = w->next;
    if (s_waiters_end == &w->next) s_waiters_end = p;
    return w;
}

// Takes a waiter out of line; false when a release took it out already.
static bool leave_line(tMutexWaiter *w) {
    tMutexWaiter **p = &s_waiters;
    while (*p && *p != w) p = &(*p)->next;
    if (!*p) return false;
    take_out(p);
    return true;
}

// Whether the lock is free now; nothing runs between the try and its release
// (both hold the interpreter lock).
static bool lock_is_free() {
    if (!acquire_thread_mutex(gSelf.mutex, 0)) return false;
    release_thread_mutex(gSelf.mutex);
    return true;
}

// Whether a test may begin in the calling thread.
static bool may_test(tThreadData *td) {
    return (s_tests == td->test_holds) && lock_is_free();
}

// Wakes a waiter taken out of line to try.
static void wake_waiter(tMutexWaiter *w) {
    if (w->shared != 2) s_woken++;
    release_thread_mutex(w->wake);  // `w` may be gone once the waiter runs
}

// Once the woken have tried, the first waiter that takes the lock tries.
static void pass_turn() {
    if (s_woken > 0 || !lock_is_free()) return;
    for (tMutexWaiter **p = &s_waiters; *p; p = &(*p)->next) {
        if (!(*p)->shared) {
            wake_waiter(take_out(p));
            return;
        }
    }
}

// A woken waiter's try: the lock taken, or (shared) found free, and free of
// tests for a test.
static bool try_after_wake(tMutexWaiter *w) {
    if (w->shared != 2) s_woken--;
    if (!w->shared) return acquire_thread_mutex(gSelf.mutex, 0) != 0;
    bool ok = (w->shared == 1 || s_tests == 0) && lock_is_free();
    pass_turn();
    return ok;
}

// Waits until the calling thread has the mutex's lock (`shared`: until the
// lock is free); 0 when the OS lock failed or, for a take that yields, when
// the holder stopped.  A thread without a wake lock of its own waits for the
// mutex's lock itself.
static int wait_in_line(long thread_id, int yields, int shared) {
    tSavedErrno keep(1);
    tParkedWait parked;
    void *wake = allocate_thread_mutex();
    if (!wake || !acquire_thread_mutex(wake, 0)) {
        if (wake) TAPI.PyThread_free_lock(wake);
        if (yields) return 0;
        if (!shared) return acquire_thread_mutex(gSelf.mutex, 1);
        // The caller checks again: the wait lets the other threads run.
        void *ts = TAPI.PyEval_SaveThread();
        int ok = TAPI.PyThread_acquire_lock(gSelf.mutex, 1);
        if (ok) TAPI.PyThread_release_lock(gSelf.mutex);
        TAPI.PyEval_RestoreThread(TS(ts));
        return ok ? 1 : 0;
    }
    tMutexWaiter waiter = {thread_id, wake, yields, 0, shared, nullptr};
    int ok = 0;
    for (bool again = false;; again = true) {
        // Woken, it found the lock taken again: a holder that stopped while
        // it was out of line sent nobody away for it.
        if (again && yields && holder_is_stopped()) break;
        join_line(&waiter, again);
        if (!acquire_thread_mutex(wake, 1)) {
            // Out of line again, unless a release woke it meanwhile.
            if (leave_line(&waiter) || waiter.gave_up) break;
            ok = try_after_wake(&waiter);
            break;
        }
        if (waiter.gave_up) break;
        if (try_after_wake(&waiter)) {
            ok = 1;
            break;
        }
    }
    TAPI.PyThread_free_lock(wake);
    return ok;
}

// Wakes the waiters of a kind (`shared`, or 2 for tests only) to try.
static void wake_shared(int kind) {
    for (tMutexWaiter **p = &s_waiters; *p;) {
        if ((*p)->shared && (kind == 1 || (*p)->shared == kind))
            wake_waiter(take_out(p));
        else
            p = &(*p)->next;
    }
}

// The release of the mutex's lock, with the waiters for a free lock woken,
// or else the first waiter that takes it.
static void let_mutex_go() {
    release_thread_mutex(gSelf.mutex);
    wake_shared(1);
    pass_turn();
}

// Wakes the waiters that yield to the stop of the holder, out of line.
static void send_yielding_waiters_away() {
    for (tMutexWaiter **p = &s_waiters; *p;) {
        if (!(*p)->yields) {
            p = &(*p)->next;
            continue;
        }
        tMutexWaiter *w = take_out(p);
        w->gave_up = 1;
        release_thread_mutex(w->wake);  // `w` may be gone once the waiter runs
    }
}

// For the new holder of the lock: waits until the tests of the other threads
// have ended.  None begins meanwhile (the lock is held), and each ends
// without waiting for the holder: its thread answers its condition.
static void wait_for_tests(tThreadData *td) {
    if (tests_running() <= td->test_holds) return;
    tRecordPin pin(td);  // other threads run meanwhile
    void *wake = allocate_thread_mutex();
    if (!wake || !acquire_thread_mutex(wake, 0)) {
        // Without a lock to wait on, the wait lets the other threads run.
        if (wake) TAPI.PyThread_free_lock(wake);
        while (tests_running() > td->test_holds) {
            void *ts = TAPI.PyEval_SaveThread();
            TAPI.PyEval_RestoreThread(TS(ts));
        }
        return;
    }
    tSavedErrno keep(1);
    tParkedWait parked;
    while (tests_running() > td->test_holds) {
        s_drain_wake = wake;
        s_drain_own = td->test_holds;
        acquire_thread_mutex(wake, 1);
    }
    s_drain_wake = nullptr;
    TAPI.PyThread_free_lock(wake);
}

static int took_lock(tThreadData *td, bool drain = true) {
    gSelf.mutex_thread_id = td->thread_id;
    td->dbgserver_mutex_acquired_count++;
    if (drain)
        wait_for_tests(td);
    else
        s_drain_owed = td;
    return 1;
}

void holder_runs_debugger_code() {
    tThreadData *td = s_drain_owed;
    if (!td || !holds_dbgserver_mutex()) return;
    s_drain_owed = nullptr;
    wait_for_tests(td);
}

// Whether a thread waits to take the lock, or was woken to try for it.
static bool takers_wait() {
    if (s_woken) return true;
    for (tMutexWaiter *w = s_waiters; w; w = w->next)
        if (!w->shared) return true;
    return false;
}

static bool holds_lock(tThreadData *td) {
    return td->dbgserver_mutex_acquired_count > 0 || gSelf.mutex_thread_id == td->thread_id;
}

// Waits in line (see wait_in_line).  A take that yields to stops neither
// waits for a holder that is stopped nor goes on waiting once the holder
// stops: it answers 0 and sets *yielded.
static int wait_for_lock(tThreadData *td, int shared, int yields, int *yielded) {
    if (yields && holder_is_stopped()) {
        *yielded = 1;
        return 0;
    }
    // Other threads run meanwhile: one may reset the session (see
    // clear_thread_table) or drop this thread's record.
    tRecordPin pin(td);
    td->mutex_waits++;
    int parks = shared ? 0 : td->test_holds;
    s_tests_parked += parks;
    wake_drain_if_done();
    int ok = wait_in_line(td->thread_id, yields, shared);
    s_tests_parked -= parks;
    td->mutex_waits--;
    if (!ok && yields) *yielded = 1;
    return ok;
}

// Takes the lock behind the threads waiting to take it (`drain`: and waits
// for the tests in progress).
static int take_mutex(tThreadData *td, int yields = 0, int *yielded = nullptr, bool drain = true) {
    // A thread whose record was replaced while it held the mutex already owns
    // the lock: waiting for it would wait for itself.
    if (holds_lock(td)) {
        td->dbgserver_mutex_acquired_count++;
        return 1;
    }
    if (!takers_wait() && acquire_thread_mutex(gSelf.mutex, 0)) return took_lock(td, drain);
    if (!wait_for_lock(td, 0, yields, yielded)) return 0;
    return took_lock(td, drain);
}

// Waits while another thread holds the lock, without taking it.
static int wait_while_held(tThreadData *td, int yields, int *yielded) {
    if (holds_lock(td) || td->test_holds > 0) return 1;
    // Checked again after each wait: the end of one can let other threads run.
    while (!lock_is_free())
        if (!wait_for_lock(td, 1, yields, yielded)) return 0;
    return 1;
}

// A light hold to test a condition: 2, or 1 for a thread that holds the lock
// itself, 0 as take_mutex answers.
static int take_test_hold(tThreadData *td, int yields, int *yielded) {
    if (holds_lock(td)) return take_mutex(td);
    for (bool fresh = true; !may_test(td) || (fresh && takers_wait()); fresh = false)
        if (!wait_for_lock(td, 2, yields, yielded)) return 0;
    td->test_holds++;
    s_tests++;
    return 2;
}

static void end_test_hold(tThreadData *td) {
    td->test_holds--;
    s_tests--;
    wake_drain_if_done();
    if (s_tests > 0) return;
    wake_shared(2);
    pass_turn();
}

int other_threads_held() {
    return s_others_held;
}

// Taking the mutex to test a condition, to note an exception or for other
// bookkeeping leaves the other threads' frames alone: walking every thread's
// frame costs in proportion to the threads, twice per hit.  Only while the
// debugger's code runs for the holder do they come to their next line and
// wait for it.
void hold_other_threads_at_next_line() {
    // With one thread debugged at a time the others are not held with the holder.
    if (s_others_held || !gSelf.debug_all_threads || !use_idle_thread() || !holds_dbgserver_mutex())
        return;
    s_others_held = 1;
    update_f_trace_lines_in_other_leaf_frames();
}

int acquire_dbgserver_mutex(tThreadData *td) {
    return take_mutex(td);
}

void release_dbgserver_mutex(tThreadData *td) {
    // The log lines kept while the mutex was held are written through the
    // log's file object, which lets other threads run: one that stops may
    // reset the session and drop this record meanwhile.
    tRecordPin pin(td);
    int was = td->dbgserver_mutex_acquired_count--;
    if (was != 1) return;
    if (gSelf.mutex_thread_id == td->thread_id) {
        gSelf.mutex_thread_id = -1;
        s_holder_stops = 0;
        s_drain_owed = nullptr;
        if (s_others_held) {
            s_others_held = 0;
            if (use_idle_thread()) update_f_trace_lines_in_other_leaf_frames();
        }
        let_mutex_go();
        flush_deferred_dprintf();
    }
}

int holds_dbgserver_mutex() {
    return gSelf.mutex_thread_id != -1 &&
           gSelf.mutex_thread_id == (long)TAPI.PyThread_get_thread_ident();
}

void mark_holder_stopped(int by) {
    if (!holds_dbgserver_mutex()) return;
    if (by > 0) holder_runs_debugger_code();
    s_holder_stops += by;
    if (s_holder_stops < 0) s_holder_stops = 0;
    if (by > 0) send_yielding_waiters_away();
}

int holder_is_stopped() {
    return gSelf.mutex_thread_id != -1 && s_holder_stops > 0;
}

int dbgserver_mutex_held(tThreadData *td) {
    return gSelf.mutex_thread_id == td->thread_id;
}

// The namespace of the threading module the program runs (borrowed), or
// null while it is not loaded: the frames of the module's own functions run
// with it as their globals.
static PyObject *threading_namespace() {
    PyObject *modules = TAPI.PySys_GetObject("modules");
    PyObject *module =
        modules && tr_is_dict(modules) ? TAPI.PyDict_GetItemString(modules, "threading") : nullptr;
    return module && tr_is_module(module) ? TAPI.PyModule_GetDict(module) : nullptr;
}

static bool runs_in_namespace(PyObject *frame, PyObject *ns) {
    PyObject *globals = tr_is_frame(frame) ? get_frame_globals(FR(frame)) : nullptr;
    bool in = globals && globals == ns;
    tr_xdecref(globals);
    return in;
}

// A thread is in the threading module's start of a thread while every frame
// it ran since it was taken in is one of the module's own (Thread.start()
// waits for that part: the started event); its first frame of other code,
// its target, ends that for good, so its code, the clean-up after it and an
// excepthook of the program are held like any thread's.  A record of a
// thread taken in elsewhere learns its state from the whole stack once.
void follow_thread_start(tThreadData *td, PyObject *frame) {
    PyObject *ns = threading_namespace();
    if (!ns) {
        td->thread_start = 0;
    } else if (td->thread_start == 1) {
        if (!runs_in_namespace(frame, ns)) td->thread_start = 0;
    } else {
        tr_incref(ns);
        int all = 1;
        for_each_frame(frame, [&](PyObject *f) {
            all = runs_in_namespace(f, ns);
            return !all;
        });
        td->thread_start = all && tr_is_frame(frame) ? 1 : 0;
        tr_decref(ns);
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
}

// Whether the calling thread is still in the threading module's start of a
// thread, before its target: it must not wait for another thread's mutex
// there, or Thread.start() in a stop callback would never return.
static bool thread_is_starting(tThreadData *td, PyObject *frame) {
    note_thread_start_call(td, frame);
    return td->thread_start == 1;
}

bool step_yields_to_stops(tThreadData *td) {
    return !gSelf.debug_all_threads && td->stop_frame;
}

bool step_passes_other_stop(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    return !ctx->mutex_acquired && step_yields_to_stops(td) && holder_is_stopped() &&
           gSelf.mutex_thread_id != td->thread_id;
}

// With one thread debugged at a time, a thread does not wait at an event for
// a stop that began while it waited, whichever hold it came to wait behind:
// the stop's work (its callback, the front end's evaluation, a
// breakpointhook()) may need a lock of the program that the waiting thread
// holds.  It leaves the line and passes its event as a thread that meets one
// during a stop does (a step goes on to its next stopping point).
static int take_yields_to_stops() {
    return !gSelf.debug_all_threads;
}

enum { kTake, kTest, kWait, kNote };

static int dispatch_ctx_take_mutex(tDispatchCtx *ctx, int how) {
    if (ctx->mutex_acquired) return 1;
    tThreadData *td = ctx->thread_data;
    long holder = gSelf.mutex_thread_id;
    if (holder != -1 && holder != td->thread_id && td->dbgserver_mutex_acquired_count == 0 &&
        thread_is_starting(td, ctx->frame)) {
        CORELOG("Thread still starting passes the stop of thread %ld\n", holder);
        return 0;
    }
    int yields = take_yields_to_stops();
    int taken = how == kTest   ? take_test_hold(td, yields, &ctx->yielded)
                : how == kWait ? 2 * wait_while_held(td, yields, &ctx->yielded)
                               : take_mutex(td, yields, &ctx->yielded, how != kNote);
    if (!taken) {
        if (ctx->yielded)
            CORELOG("Thread %ld goes on past the stop of thread %ld\n", td->thread_id,
                    (long)gSelf.mutex_thread_id);
        else
            CORELOG("acquire_dbgserver_mutex failed: probable OS mutex error\n");
        return 0;
    }
    // What reached the thread while it waited is raised at the event.
    collect_landed_async_exc(&ctx->arrivals);
    if (td->tracing == 1 && !td->removed_from_table &&
        td->tstate_id == (intptr_t)tr_current_tstate()) {
        if (how == kTest && taken == 2)
            ctx->test_held = 1;
        else if (taken == 1)
            ctx->mutex_acquired = 1;
        return 1;
    }
    CORELOG(
        "Releasing acquired mutex in dispatch_ctx_acquire_mutex because callback should not be "
        "made\n");
    CORELOG("  ->tracing = %d, ->removed_from_table = %d\n", td->tracing, td->removed_from_table);
    if (how == kTest && taken == 2)
        end_test_hold(td);
    else if (taken == 1)
        release_dbgserver_mutex(td);
    return 0;
}

int dispatch_ctx_acquire_mutex(tDispatchCtx *ctx) {
    return dispatch_ctx_take_mutex(ctx, kTake);
}

int dispatch_ctx_acquire_mutex_to_note(tDispatchCtx *ctx) {
    return dispatch_ctx_take_mutex(ctx, kNote);
}

int dispatch_ctx_acquire_mutex_to_test(tDispatchCtx *ctx) {
    if (ctx->test_held) return 1;
    return dispatch_ctx_take_mutex(ctx, kTest);
}

int dispatch_ctx_wait_for_holder(tDispatchCtx *ctx) {
    return dispatch_ctx_take_mutex(ctx, kWait);
}

void dispatch_ctx_end_test(tDispatchCtx *ctx) {
    if (!ctx->test_held) return;
    ctx->test_held = 0;
    end_test_hold(ctx->thread_data);
}

int dbgserver_mutex_tested(tThreadData *td) {
    return td->test_holds > 0;
}

int dbgserver_mutex_in_use() {
    return gSelf.mutex_thread_id != -1 || s_tests > 0;
}
