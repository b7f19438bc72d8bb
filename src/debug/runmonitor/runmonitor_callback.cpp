// The monitoring-event callback: decides in native code whether an event
// matters to the debugger and only then calls its Python callback.
#include <errno.h>
#include <stddef.h>
#include <unistd.h>

#include "runmonitor.h"

namespace {

XPy_C_API_Data &api = global_XPy_C_API_Data;

// The body starts gObjectHeadSize bytes past the object pointer, so this holds only for instances
// of this type or a subclass, and only once the head size has been set.
tInitialCallbackBody *cb_body(PyObject *o) {
    return body_of<tInitialCallbackBody>(o);
}

// Python code may call this again on a live object: set_field swaps the old references for the new
// ones. Nothing is stored until the arguments have parsed and the state is known to be live, so a
// failure up to there leaves the object as it was.
int CInitialCallback_init(PyObject *self, PyObject *args, PyObject *) noexcept {
    int event_id, can_return_disable;
    PyObject *func;
    if (!api.PyArg_ParseTuple(args, "iOi:CInitialCallback.__init__", &event_id, &func,
                              &can_return_disable))
        return -1;
    tModuleState *state = state_from_type(XPy_TYPE(self));
    if (!state_alive(state)) {
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_RuntimeError, "runmonitor module has been cleared");
        return -1;
    }
    tInitialCallbackBody *b = cb_body(self);
    // The module is asked of the type held in the state, not of type(self), because a subclass
    // written in Python has no module of its own to return. The answer is a borrowed reference,
    // hence the XPy_NewRef.
    PyObject *mod = api.PyType_GetModule(state->CInitialCallback);
    set_field(b->mod, mod ? XPy_NewRef(mod) : nullptr);
    // A plain pointer into the module's state; the reference kept in b->mod is what keeps the
    // module, and so the state, in existence.
    b->mod_state = state;
    b->_fEventId = event_id;
    set_field(b->fSecondCallback, XPy_NewRef(func));
    b->fCanReturnDisable = can_return_disable;
    return 0;
}

// Dropping the references can run Python code, so an exception already pending is set aside and
// put back at the end. mod_state is cleared first, so a Callback call arriving from then on fails
// state_alive and returns None.
void CInitialCallback_finalize(PyObject *self) noexcept {
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    tInitialCallbackBody *b = cb_body(self);
    b->mod_state = nullptr;
    XPy_CLEAR(b->mod);
    XPy_CLEAR(b->fSecondCallback);
    api.PyErr_Restore(type, value, tb);
}

// Truth of an object field that may be True, False, None or anything else.
int truth(PyObject *value) {
    if (value == api.Py_True) return 1;
    if (!value || value == api.Py_False || value == api.Py_None) return 0;
    // May run Python code and yields -1 with an error set, so callers must test for -1 before
    // using the result as a truth value.
    return api.PyObject_IsTrue(value);
}

// The code record of the event's code object, created or updated with the
// current frame when needed; new reference or null.
PyObject *code_record_for_event(tModuleState *state, PyObject *code) {
    PyObject *record = CPerCodeObject_GetExistingPerCodeObject_direct(state, code);
    if (record &&
        (record == api.Py_None || body_of<tPerCodeObjectBody>(record)->fUpdatePathnameNeeded)) {
        PyObject *frame = api.PyThreadState_GetFrame(api.PyThreadState_Get());
        PyObject *frame_arg = frame ? frame : api.Py_None;
        if (record == api.Py_None) {
            XPy_DECREF(record);
            record = MakeCodeRecord(state, code, frame_arg);
        } else if (CPerCodeObject_UpdatePathnameFromFrame_direct(state, record, frame_arg) != 0) {
            XPy_CLEAR(record);
        }
        XPy_XDECREF(frame);
    }
    if (!record) log_failure(state, "CInitialCallback_GetPerCodeObjectCalledFromCallback() failed");
    return record;
}

// Looks up the record with None as thread id and asks for creation. While the name is null or
// None, each event tries again to find it; a failure there drops the record and ends in the same
// logged null as a failed lookup.
PyObject *thread_record_for_event(tModuleState *state) {
    PyObject *record = CPerThread_GetPerThread_direct(state, api.Py_None, api.Py_True);
    if (record && record != api.Py_None) {
        PyObject *name = body_of<tPerThreadBody>(record)->fThreadName;
        if ((!name || name == api.Py_None) && CPerThread_FindThreadName_direct(state, record) != 0)
            XPy_CLEAR(record);
    }
    if (record == api.Py_None) {  // cannot happen with create; keep the contract
        XPy_DECREF(record);
        record = nullptr;
        api.PyErr_SetString(api.PyExc_RuntimeError, "no per-thread record");
    }
    if (!record) log_failure(state, "CInitialCallback_GetPerThreadCalledFromCallback() failed");
    return record;
}

// The value serves debug output alone, so a missing or unconvertible id becomes -1 and the
// conversion error is cleared rather than passed on.
long long thread_id_value(tPerThreadBody *b) {
    if (!b->fThreadId) return -1;
    long long id = api.PyLong_AsLongLong(b->fThreadId);
    if (id == -1) api.PyErr_Clear();
    return id;
}

// Waits while the debugger holds the thread's suspend lock; 0 or -1.
int suspend_if_needed(tModuleState *state, PyObject *thread_record) {
    tPerThreadBody *b = body_of<tPerThreadBody>(thread_record);
    if (!b->fCheckSuspendLock) return 0;
    tSingleDPData *out = state->dp->threading;
    long long id = out ? thread_id_value(b) : 0;
    do_dp(out, "fCheckSuspendLock is true; acquiring fSuspendLock: thread_id=%lld\n", id);
    PyObject *lock = b->fSuspendLock;
    if (!lock) {
        api.PyErr_SetString(api.PyExc_AttributeError, "fSuspendLock");
        log_failure(state, "CInitialCallback_SuspendIfNeeded_direct() failed");
        return -1;
    }
    // Acquiring can block while other threads run and replace fSuspendLock, so the lock needs its
    // own reference until the release is done.
    XPy_INCREF(lock);
    // The lock works as a gate: the thread blocks here while another holds it, then releases it at
    // once. If acquire raises, release is not tried and the null result takes the failure path
    // below.
    PyObject *result = api.PyObject_CallMethod(lock, "acquire", nullptr);
    if (result) {
        XPy_DECREF(result);
        do_dp(out, "acquired fSuspendLock: thread_id=%lld\n", id);
        result = api.PyObject_CallMethod(lock, "release", nullptr);
    }
    XPy_DECREF(lock);
    if (!result) {
        log_failure(state, "CInitialCallback_SuspendIfNeeded_direct() failed");
        return -1;
    }
    XPy_DECREF(result);
    do_dp(out, "released fSuspendLock: thread_id=%lld\n", id);
    return 0;
}

// 1: skip the second callback, 0: call it.
int skip_second_callback(tModuleState *state, tInitialCallbackBody *self, PyObject *code_record,
                         PyObject *thread_record) {
    tSingleDPData *out = state->dp->initial_monitoring_callbacks;
    int event = self->_fEventId;
    bool start_or_resume = event == state->kPyStartEventId || event == state->kPyResumeEventId;
    bool return_or_yield = event == state->kPyReturnEventId || event == state->kPyYieldEventId;
    // Only start, resume, return and yield events can be filtered; an object made for another
    // event id calls the second callback whatever the records say.
    if (!start_or_resume && !return_or_yield) {
        do_dp(out, "  CInitialCallback.SkipSecondCallback(): early return of 0; event id %i\n",
              event);
        return 0;
    }
    tPerCodeObjectBody *code = body_of<tPerCodeObjectBody>(code_record);
    tPerThreadBody *thread = body_of<tPerThreadBody>(thread_record);
    int skip;
    // A null or None fAnyBp means the answer is not known, so it counts like True and the callback
    // is called. With fAnyBp False and both stepping fields 0, a start event gives 1 (skip); a
    // return event gives 0 if fReturnEventsNeededCount is 2, and 1 if it is 0.
    if (code->fStopAtEveryLineCount != 0 || !code->fAnyBp || code->fAnyBp == api.Py_True ||
        code->fAnyBp == api.Py_None || thread->fCallSecondCallbackForEveryLine)
        skip = 0;
    else if (start_or_resume)
        skip = 1;
    else
        skip = code->fReturnEventsNeededCount == 0 ? 1 : 0;
    do_dp(out, "  CInitialCallback.SkipSecondCallback(): event id %i; returning %i\n", event, skip);
    return skip;
}

// Logs the failure twice (the debug log and the outside LogException) and
// leaves no error pending.  The program's own handled exception is put back
// afterwards, so the monitor's failure never shows in sys.exception() or as
// the context of the program's later exceptions.
void report_failure(tModuleState *state) {
    log_failure(state, "CInitialCallback_Callback() failed and exception suppressed");
    PyObject *log_exception = state_alive(state) ? state->_LogException : nullptr;
    if (!log_exception) {
        api.PyErr_Clear();
        return;
    }
    // Takes the exception out of the pending slot, which log_failure left filled, so LogException
    // can be called with no error set.
    PyObject *exc = api.PyErr_GetRaisedException();
    if (!exc) {
        api.PyErr_Clear();
        return;
    }
    XPy_INCREF(log_exception);
    // The query answers the innermost level that holds an exception, while
    // the setter writes the current level (a running generator's own, for
    // example).  Emptying the current level shows whether the answer came
    // from it, so that exactly the current level is put back afterwards; a
    // generator resumed later elsewhere must not carry its caller's exception.
    PyObject *previous = api.PyErr_GetHandledException();
    api.PyErr_SetHandledException(nullptr);
    PyObject *below = api.PyErr_GetHandledException();
    // Example: a generator with no exception of its own runs while its caller handles E. Both
    // queries answer E, so this is false and the level is left empty. If the current level holds E
    // and nothing lies below, the second query answers null, this is true and E is put back.
    bool held_by_current = previous != below;
    XPy_XDECREF(below);
    // Makes the failure the handled exception during the call, so LogException can find it through
    // sys.exception().
    api.PyErr_SetHandledException(exc);
    PyObject *result = call_with2(log_exception, api.Py_None, api.Py_True);
    if (!result) {
        log_failure(state, "LogException() failed and exception suppressed");
        api.PyErr_Clear();
    }
    XPy_XDECREF(result);
    api.PyErr_SetHandledException(held_by_current ? previous : nullptr);
    XPy_XDECREF(previous);
    XPy_DECREF(exc);
    XPy_DECREF(log_exception);
}

// What the program would see of Ctrl-C or of an exit asked for while it
// ran: the user's or the program's own, not a failure of the monitor.
bool is_interruption(PyObject *type) {
    return type && (api.PyErr_GivenExceptionMatches(type, api.PyExc_KeyboardInterrupt) ||
                    api.PyErr_GivenExceptionMatches(type, api.PyExc_SystemExit));
}

PyObject *callback_held(PyObject *self, PyObject *const *args, size_t nargsf,
                        PyObject *kwnames) noexcept {
    tInitialCallbackBody *b = cb_body(self);
    tModuleState *state = b->mod_state;
    if (!state_alive(state)) return XPy_RETURN_NONE();
    if (gCurrentPid != state->_gThisProcessPid) return XPy_RETURN_NONE();
    Py_ssize_t nargs = static_cast<Py_ssize_t>(nargsf & ~XPY_VECTORCALL_ARGUMENTS_OFFSET);
    if (nargs == 0) {
        api._PyErr_BadInternalCall(__FILE__, __LINE__);
        report_failure(state);
        return XPy_RETURN_NONE();
    }
    const int saved_errno = errno;
    PyObject *result = nullptr;
    PyObject *code_record = nullptr;
    PyObject *thread_record = nullptr;

    if (tSingleDPData *out = state->dp->initial_monitoring_callbacks)
        do_dp(out, "Initial callback called for %s; second callback is %s\n",
              get_dprintf_repr_str1(state->dp, args[0]),
              get_dprintf_repr_str2(state->dp,
                                    b->fSecondCallback ? b->fSecondCallback : api.Py_None));

    code_record = code_record_for_event(state, args[0]);
    if (!code_record) goto failed;
    {
        int internal = truth(body_of<tPerCodeObjectBody>(code_record)->fIsInternal);
        if (internal == -1) goto failed;
        if (internal) {
            tSingleDPData *out = state->dp->initial_monitoring_callbacks;
            if (b->fCanReturnDisable) {
                if (out)
                    do_dp(out, "Disabling monitoring callbacks for %s\n",
                          get_dprintf_repr_str1(state->dp, args[0]));
                result = XPy_NewRef(state->monitoring_disabled);
            } else {
                if (out)
                    do_dp(out, "Ignoring callback for %s\n",
                          get_dprintf_repr_str1(state->dp, args[0]));
                result = XPy_RETURN_NONE();
            }
            goto done;
        }
    }
    thread_record = thread_record_for_event(state);
    if (!thread_record) goto failed;
    {
        int policy = CPerThread_GetDebugPolicy_direct(state, thread_record);
        if (policy == 0) {
            result = XPy_RETURN_NONE();
            goto done;
        }
        if (policy == -1 && api.PyErr_Occurred()) goto failed;
    }
    if (suspend_if_needed(state, thread_record) != 0) goto failed;
    if (skip_second_callback(state, b, code_record, thread_record)) {
        result = XPy_RETURN_NONE();
        goto done;
    }
    if (!b->fSecondCallback) {
        api.PyErr_SetString(api.PyExc_AttributeError, "_fSecondCallback");
        goto failed;
    }
    {
        // Held for the call: the callback may re-initialise this object.
        PyObject *second = XPy_NewRef(b->fSecondCallback);
        result = gMonitorApi.PyObject_Vectorcall(second, args, nargsf, kwnames);
        XPy_DECREF(second);
    }
    if (!result) goto failed;

done:
    XPy_XDECREF(code_record);
    XPy_XDECREF(thread_record);
    errno = saved_errno;
    return result;

failed:
    XPy_XDECREF(code_record);
    XPy_XDECREF(thread_record);
    if (is_interruption(api.PyErr_Occurred())) {
        errno = saved_errno;
        return nullptr;  // raised in the program, as without the monitor
    }
    report_failure(state);
    errno = saved_errno;
    return XPy_RETURN_NONE();
}

PyObject *CInitialCallback_Callback(PyObject *self, PyObject *const *args, size_t nargsf,
                                    PyObject *kwnames) noexcept {
    // The interpreter holds no reference to the registered callable while it
    // runs: a debugger that unregisters this object while a thread waits in
    // it (suspended) would free it under that thread.
    XPy_INCREF(self);
    PyObject *result = callback_held(self, args, nargsf, kwnames);
    XPy_DECREF(self);
    return result;
}

XPyMethodDef CInitialCallback_methods[] = {
    {"Callback", reinterpret_cast<void *>(CInitialCallback_Callback),
     XPY_METH_FASTCALL | XPY_METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Offsets count from the start of the body; adjust_sizes_and_offsets must add the object-head size
// before the type is made. The two object members raise AttributeError when their field is null.
XPyMemberDef CInitialCallback_members[] = {
    {"_mod", XPY_T_OBJECT_EX, offsetof(tInitialCallbackBody, mod), XPY_READONLY, nullptr},
    {"_fSecondCallback", XPY_T_OBJECT_EX, offsetof(tInitialCallbackBody, fSecondCallback),
     XPY_READONLY, nullptr},
    {"_fCanReturnDisable", XPY_T_INT, offsetof(tInitialCallbackBody, fCanReturnDisable),
     XPY_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

XPyType_Slot CInitialCallback_slots[] = {
    {XPY_tp_init, reinterpret_cast<void *>(CInitialCallback_init)},
    {XPY_tp_members, CInitialCallback_members},
    {XPY_tp_methods, CInitialCallback_methods},
    {XPY_tp_finalize, reinterpret_cast<void *>(CInitialCallback_finalize)},
    {0, nullptr},
};

}  // namespace

// The basic size covers the body alone until adjust_sizes_and_offsets adds the head. Subclassing
// is allowed, which is why the initialiser finds its state through state_from_type.
XPyType_Spec CInitialCallback_spec = {
    "runmonitor.CInitialCallback", static_cast<int>(sizeof(tInitialCallbackBody)), 0,
    XPY_TPFLAGS_DEFAULT | XPY_TPFLAGS_BASETYPE, CInitialCallback_slots};
