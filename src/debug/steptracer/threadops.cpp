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

// Set by a stop of the mutex holder; the stop's release hands the lock on.
static int s_hold_was_stop = 0;

// The threads waiting for the mutex, in the order they came.  A release lets
// a thread that tests a breakpoint's condition take the lock back at its next
// hit while the first waiter is new to the line (a switch at every hit of a
// false condition costs more than the condition): it wakes that waiter to
// try for the lock once more.  After a stop, once the first waiter has
// waited kLongWait, or while a thread that stops waits (one that stopped
// since it last took the mutex to test a condition), the release hands the lock straight to the
// first waiter instead, and no test takes it out of turn: a thread that stops or tests again and
// again would otherwise keep it from a waiter for good, and each test taken ahead of a stopping
// thread delays a stop the user waits for.  Every other take waits behind the waiters, those woken
// to try included: a thread that lets the mutex go and stops next must not go before a thread that
// waited for it.
//
// A take that yields to stops (see take_mutex) leaves the line when the
// holder stops.
struct tMutexWaiter {
    long thread_id;
    void *wake;      // taken by the waiter; a release wakes it
    uint64_t since;  // when it began to wait, kept across tries
    int handed;      // woken as the holder
    int yields;      // leaves the line at a stop of the holder
    int gave_up;     // woken by such a stop
    int stops;       // its thread stopped since it last tested
    tMutexWaiter *next;
};
static tMutexWaiter *s_waiters = nullptr;
static tMutexWaiter **s_waiters_end = &s_waiters;
static int s_woken = 0;     // waiters woken to try that have not tried yet
static int s_stoppers = 0;  // waiters in line that stop
// When the last stop let the mutex go.  For kStopWay after it no test takes
// the lock out of turn either: the thread that stopped is on its way to its
// next hit, and a test that keeps the lock keeps the interpreter lock too,
// which that thread needs to come back (on two cores it then came back after
// tens of tests, not after one).
static uint64_t s_stop_ended = 0;
static const uint64_t kStopWay = 3000000;   // ns
static const uint64_t kLongWait = 1000000;  // ns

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
    int watched = same && td->end_watched;
    release_fields(td);
    init_fields(td, tstate, key);
    if (same) td->debug_thread_policy = policy;
    // Lock and lifetime bookkeeping belong to the running thread, not to its state.
    td->dbgserver_mutex_acquired_count = count;
    td->removed_from_table = removed;
    td->active_dispatch_ctx = ctx;
    td->in_use = in_use;
    td->mutex_waits = waits;
    td->need_f_trace_update = need_update;
    td->end_watched = watched;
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
    if (td) td->thread_id = (long)get_thread_state_thread_id(TS(ts));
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
    td->end_watched = old.end_watched;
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
    forget_last_record();
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(&gSelf.thread_data, &search); e;
         e = CU_NextHashEntry(&search)) {
        tThreadData *td = (tThreadData *)e->clientData;
        if (td && td->thread_id == me) continue;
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
    s_stoppers = 0;
    if (gSelf.mutex_thread_id == me) return;
    s_others_held = 0;
    s_holder_stops = 0;
    s_hold_was_stop = 0;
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
    if (w->stops) s_stoppers++;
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
    if (w->stops) s_stoppers--;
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

// Waits until the calling thread has the mutex's lock; 0 when the OS lock
// failed.  A thread without a wake lock of its own waits for the mutex's
// lock, which a release frees only when it hands it to nobody.
static int wait_in_line(long thread_id, bool yields, bool stops) {
    tSavedErrno keep(1);
    tParkedWait parked;
    void *wake = allocate_thread_mutex();
    if (!wake || !acquire_thread_mutex(wake, 0)) {
        if (wake) TAPI.PyThread_free_lock(wake);
        return yields ? 0 : acquire_thread_mutex(gSelf.mutex, 1);
    }
    tMutexWaiter waiter = {thread_id, wake, get_ticks(), 0, yields, 0, stops, nullptr};
    int ok = 0;
    for (bool again = false;; again = true) {
        join_line(&waiter, again);
        if (!acquire_thread_mutex(wake, 1)) {
            // Out of line again, unless a release woke it meanwhile.
            if (leave_line(&waiter) || waiter.gave_up) break;
            if (!waiter.handed) s_woken--;
            ok = waiter.handed || acquire_thread_mutex(gSelf.mutex, 0);
            break;
        }
        if (waiter.gave_up) break;
        if (!waiter.handed) s_woken--;
        if (waiter.handed || acquire_thread_mutex(gSelf.mutex, 0)) {
            ok = 1;
            break;
        }
    }
    TAPI.PyThread_free_lock(wake);
    return ok;
}

// The release of the mutex's lock, with its first waiter (if any) woken: as
// the holder after a long wait or a stop, otherwise to try for it.
static void let_mutex_go(bool was_stop) {
    if (!s_waiters) {
        if (was_stop) s_stop_ended = get_ticks();
        release_thread_mutex(gSelf.mutex);
        return;
    }
    if (was_stop) s_stop_ended = get_ticks();
    bool hand = was_stop || s_stoppers > 0;
    tMutexWaiter *first = take_out(&s_waiters);
    void *wake = first->wake;  // `first` may be gone once the waiter runs
    if (hand || get_ticks() - first->since >= kLongWait) {
        first->handed = 1;
        gSelf.mutex_thread_id = first->thread_id;
    } else {
        s_woken++;
        release_thread_mutex(gSelf.mutex);
    }
    release_thread_mutex(wake);
}

// Wakes the waiters that yield to stops, out of line.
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

// A test takes a free lock even while others wait; every other take waits
// behind them.  A take that yields to stops neither waits for a holder that
// is stopped nor goes on waiting once the holder stops: it answers 0 and
// sets *yielded.
static int take_mutex(tThreadData *td, bool test, bool yields = false, int *yielded = nullptr) {
    if (test) td->last_hold_stopped = 0;  // a tester until it stops again
    // A thread whose record was replaced while it held the mutex already owns
    // the lock: waiting for it would wait for itself.
    if (td->dbgserver_mutex_acquired_count > 0 || gSelf.mutex_thread_id == td->thread_id) {
        td->dbgserver_mutex_acquired_count++;
        return 1;
    }
    bool in_turn = !s_waiters && !s_woken;
    bool may_take = in_turn || (test && s_stoppers == 0 && get_ticks() - s_stop_ended >= kStopWay);
    if (may_take && acquire_thread_mutex(gSelf.mutex, 0)) {
        gSelf.mutex_thread_id = td->thread_id;
        td->dbgserver_mutex_acquired_count++;
        return 1;
    }
    if (yields && holder_is_stopped()) {
        *yielded = 1;
        return 0;
    }
    // Other threads run meanwhile: one may reset the session (see
    // clear_thread_table) or drop this thread's record.
    tRecordPin pin(td);
    td->mutex_waits++;
    int ok = wait_in_line(td->thread_id, yields, !test && td->last_hold_stopped);
    td->mutex_waits--;
    if (!ok) {
        if (yields) *yielded = 1;
        return 0;
    }
    gSelf.mutex_thread_id = td->thread_id;
    td->dbgserver_mutex_acquired_count++;
    return 1;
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
    return take_mutex(td, false);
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
        // Before the lock goes: a waiter it is handed to holds the mutex at once.
        if (s_others_held) {
            s_others_held = 0;
            if (use_idle_thread()) update_f_trace_lines_in_other_leaf_frames();
        }
        bool was_stop = s_hold_was_stop;
        s_hold_was_stop = 0;
        if (was_stop) td->last_hold_stopped = 1;
        let_mutex_go(was_stop);
        flush_deferred_dprintf();
    }
}

int holds_dbgserver_mutex() {
    return gSelf.mutex_thread_id != -1 &&
           gSelf.mutex_thread_id == (long)TAPI.PyThread_get_thread_ident();
}

void mark_holder_stopped(int by) {
    if (!holds_dbgserver_mutex()) return;
    s_holder_stops += by;
    if (s_holder_stops < 0) s_holder_stops = 0;
    if (by > 0) {
        s_hold_was_stop = 1;
        send_yielding_waiters_away();
    }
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

static int dispatch_ctx_take_mutex(tDispatchCtx *ctx, bool test) {
    if (ctx->mutex_acquired) return 1;
    tThreadData *td = ctx->thread_data;
    long holder = gSelf.mutex_thread_id;
    if (holder != -1 && holder != td->thread_id && td->dbgserver_mutex_acquired_count == 0 &&
        thread_is_starting(td, ctx->frame)) {
        CORELOG("Thread still starting passes the stop of thread %ld\n", holder);
        return 0;
    }
    if (!take_mutex(td, test, step_yields_to_stops(td), &ctx->yielded)) {
        if (ctx->yielded)
            CORELOG("Step of thread %ld goes on past the stop of thread %ld\n", td->thread_id,
                    (long)gSelf.mutex_thread_id);
        else
            CORELOG("acquire_dbgserver_mutex failed: probable OS mutex error\n");
        return 0;
    }
    // What reached the thread while it waited is raised at the event.
    collect_landed_async_exc(&ctx->arrivals);
    if (td->tracing == 1 && !td->removed_from_table &&
        td->tstate_id == (intptr_t)tr_current_tstate()) {
        ctx->mutex_acquired = 1;
        return 1;
    }
    CORELOG(
        "Releasing acquired mutex in dispatch_ctx_acquire_mutex because callback should not be "
        "made\n");
    CORELOG("  ->tracing = %d, ->removed_from_table = %d\n", td->tracing, td->removed_from_table);
    release_dbgserver_mutex(td);
    return 0;
}

int dispatch_ctx_acquire_mutex(tDispatchCtx *ctx) {
    return dispatch_ctx_take_mutex(ctx, false);
}

int dispatch_ctx_acquire_mutex_to_test(tDispatchCtx *ctx) {
    return dispatch_ctx_take_mutex(ctx, true);
}
