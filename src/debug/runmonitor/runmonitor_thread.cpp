// Per-thread records of the execution monitor and the debug policy.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "runmonitor.h"

namespace {

// Python functions, exception types and singletons such as Py_None are reached through this table,
// so new code here should call api.X too.
XPy_C_API_Data &api = global_XPy_C_API_Data;

tPerThreadBody *thread_body(PyObject *o) {
    return body_of<tPerThreadBody>(o);
}

// State of a class method's defining class; null with an error when cleared.
tModuleState *method_state(PyTypeObject *defining_class) {
    return require_live_state(state_from_defining_class(defining_class));
}

// The class attribute `_fPerThreadDict`, made anew when it is missing.
PyObject *per_thread_dict(tModuleState *state) {
    // Callers own the returned reference and release it. Only a missing attribute leads to a new
    // dictionary; another error is logged and passed on as null. The attribute can be reassigned
    // from Python, so the result is not certain to be a real dict.
    PyObject *dict = get_class_attr(state->CPerThread, "_fPerThreadDict");
    if (!dict && api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_AttributeError)) {
        api.PyErr_Clear();
        dict = api.PyDict_New();
        if (dict && api.PyObject_SetAttrString(state->CPerThread, "_fPerThreadDict", dict) != 0)
            XPy_CLEAR(dict);
    }
    if (!dict) log_failure(state, "Exception in CPerThread_get_fPerThreadDict()");
    return dict;
}

// 1 when `thread_id` is the calling thread's identifier, 0 when not, -1 on error.
int is_calling_thread(PyObject *thread_id) {
    // None stands for "the current thread" throughout the lookup functions.
    if (thread_id == api.Py_None) return 1;
    long long id = api.PyLong_AsLongLong(thread_id);
    // -1 is also a value an int can hold, so only a pending exception makes it a failure.
    if (id == -1 && api.PyErr_Occurred()) return -1;
    return static_cast<unsigned long>(id) == api.PyThread_get_thread_ident() ? 1 : 0;
}

// Frees the calling thread's storage entry and empties the key.
void drop_tss_entry(tModuleState *state, _tPyTssData *entry) {
    // The key is emptied before the entry is freed, so a later lookup on this thread cannot find
    // the freed block. The record's back pointer is cut for the same reason: clear_record would
    // otherwise write through it.
    api.PyThread_tss_set(state->_gPyTssKey, nullptr);
    if (entry->fPerThreadPtr) thread_body(entry->fPerThreadPtr)->_fPyTssData = nullptr;
    memset(entry, 0, sizeof(*entry));
    free(entry);
}

// Makes `record` the calling thread's cached record, replacing an earlier entry. The entry takes
// no reference; it relies on the thread's capsule to keep the record alive, so
// try_register_capsule has to come first. Returns 0, or -1 with an exception set.
int store_in_tss(tModuleState *state, PyObject *record) {
    _tPyTssData *old = static_cast<_tPyTssData *>(api.PyThread_tss_get(state->_gPyTssKey));
    if (old) drop_tss_entry(state, old);
    _tPyTssData *entry = static_cast<_tPyTssData *>(calloc(1, sizeof(_tPyTssData)));
    if (!entry) {
        api.PyErr_NoMemory();
        log_failure(state, "CPerThread_StorePerThreadForCurrentThreadInPyTss_direct()");
        return -1;
    }
    entry->fPerThreadPtr = record;
    // The thread state is remembered so that CPerThread_GetPerThread_direct can tell when the same
    // native thread has moved on to another Python thread state.
    entry->fThreadStatePtr = api.PyThreadState_Get();
    if (api.PyThread_tss_set(state->_gPyTssKey, entry) != 0) {
        free(entry);
        // Setting the key reports failure only by its return code, so an exception is supplied for
        // the caller.
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_RuntimeError, "Unable to set thread storage");
        log_failure(state, "CPerThread_StorePerThreadForCurrentThreadInPyTss_direct()");
        return -1;
    }
    // The back link is made only once the key holds the entry; the failure path above therefore
    // never leaves the record pointing at freed memory.
    thread_body(record)->_fPyTssData = entry;
    return 0;
}

int try_register_capsule(tModuleState *state, PyObject *record);

// Releases every object member and detaches the storage entry.
int clear_record(tModuleState *state, PyObject *record) {
    tPerThreadBody *b = thread_body(record);
    // The capsule keeps its own reference to the record until its thread
    // ends; releasing it here would leave the capsule pointing at freed memory.
    if (_tPyTssData *entry = b->_fPyTssData) {
        // Entry and record point at each other, so both directions are cut. When the entry sits in
        // another thread's storage it cannot be removed from here: it is only zeroed, and that
        // thread's next lookup sees the null record pointer and drops it.
        b->_fPyTssData = nullptr;
        memset(entry, 0, sizeof(*entry));
        // Thread storage shows only the calling thread's slot, so the entry is unhooked and freed
        // just when it is found there.
        if (state_alive(state) && api.PyThread_tss_get(state->_gPyTssKey) == entry) {
            if (api.PyThread_tss_set(state->_gPyTssKey, nullptr) != 0) {
                log_failure(state, "Failure in CPerThread_DetachPyTssData_direct()");
                return -1;
            }
            free(entry);
        }
    }
    // A null mod_state marks the record as cleared, and CPerThread_GetPerThread_direct tests it
    // before reusing a record held by a capsule.
    b->mod_state = nullptr;
    XPy_CLEAR(b->fThreadId);
    XPy_CLEAR(b->fOuterMostFrame);
    XPy_CLEAR(b->fStopFrame);
    XPy_CLEAR(b->fDontStopLinenoRange);
    XPy_CLEAR(b->fReturnFrame);
    XPy_CLEAR(b->fStopAtNextLine);
    XPy_CLEAR(b->fSuspendLock);
    XPy_CLEAR(b->fThreadName);
    XPy_CLEAR(b->fSteppingCodeObjects);
    // The module goes last, and only after mod_state is null, because this may be the reference
    // that keeps the module state alive.
    XPy_CLEAR(b->mod);
    return 0;
}

// Runs when the capsule in the thread state's dictionary is released, normally as the thread ends,
// or when another capsule replaces it under the same key. It takes the thread's entry out of the
// id dictionary, clears the record found there, then gives up the capsule's reference.
void CPerThread_CapsuleDestructor(PyObject *capsule) noexcept {
    PyObject *type, *value, *tb;
    // A destructor can run while an exception is in flight. That exception is set aside here and
    // put back at the end, after errors raised in between are dropped.
    api.PyErr_Fetch(&type, &value, &tb);
    PyObject *record = static_cast<PyObject *>(api.PyCapsule_GetPointer(capsule, nullptr));
    if (record) {
        api.PyCapsule_SetDestructor(capsule, nullptr);
        tPerThreadBody *b = thread_body(record);
        PyObject *mod = b->mod;
        // clear_record releases the record's own module reference, yet `state` is still needed for
        // logging, so the module is held until the end.
        XPy_XINCREF(mod);
        // With this pointer null, try_register_capsule would accept the record again.
        b->capsule_ptr = nullptr;
        tModuleState *state = b->mod_state;
        if (state_alive(state) && b->fThreadId) {
            // Discard the thread's record.  The id is held: comparing it may run
            // Python code.
            PyObject *thread_id = XPy_NewRef(b->fThreadId);
            PyObject *dict = per_thread_dict(state);
            int missing = 0;
            PyObject *found = dict ? dict_get_new_ref(dict, thread_id, &missing) : nullptr;
            // An id that is no longer in the dictionary is a normal outcome; only a failed lookup
            // or a missing dictionary counts as an error.
            bool ok = dict && (found || missing);
            if (found) {
                // Deleting the item drops the dictionary's reference; `found` is a separate one
                // that keeps the object valid for the type check and the clearing.
                ok = api.PyObject_DelItem(dict, thread_id) == 0;
                // Only a record is cleared: Python code may have stored anything.
                if (ok && XPy_TypeCheck(found, reinterpret_cast<PyTypeObject *>(state->CPerThread)))
                    ok = clear_record(state, found) == 0;
                XPy_DECREF(found);
            }
            XPy_XDECREF(dict);
            XPy_DECREF(thread_id);
            if (!ok) {
                log_failure(state, "Exception in CPerThread_DiscardPerThread_direct()");
                log_failure(state, "Exception in CPerThread_CapsuleDestructor()");
            }
        }
        // This is the reference taken for the capsule in try_register_capsule. It may be the last
        // one and start the finalizer, so the module is released only afterwards.
        XPy_DECREF(record);
        XPy_XDECREF(mod);
    }
    api.PyErr_Clear();
    api.PyErr_Restore(type, value, tb);
}

// Ties the record to the calling thread's lifetime by putting a capsule into its thread state
// dictionary. Returning 0 does not mean that a capsule was made: a record that has one, has no id
// or belongs to another thread is left alone.
int try_register_capsule(tModuleState *state, PyObject *record) {
    const char *second = "Failure in CPerThread_TryRegisterThreadStateDictCapsule_direct()";
    tPerThreadBody *b = thread_body(record);
    if (b->capsule_ptr || !b->fThreadId) return 0;
    int mine = is_calling_thread(b->fThreadId);
    if (mine == -1) {
        log_failure(state, second);
        return -1;
    }
    // Only the calling thread's dictionary is within reach. A record created for another thread
    // gets its capsule later, when that thread first looks itself up.
    if (!mine) return 0;
    PyObject *tsdict = api.PyThreadState_GetDict();
    PyObject *capsule = nullptr;
    int rc = -1;
    if (!tsdict) {
        api.PyErr_SetString(api.PyExc_RuntimeError, "No PyThreadState dict");
    } else if ((capsule = api.PyCapsule_New(record, nullptr, CPerThread_CapsuleDestructor)) !=
               nullptr) {
        XPy_INCREF(record);  // owned by the capsule
        // A borrowed pointer: the thread state dictionary owns the capsule, and the capsule's
        // destructor resets this field.
        b->capsule_ptr = capsule;
        // If the thread already had a capsule, this call can release it and so run its destructor,
        // which removes the entry for that id from the id dictionary.
        rc = api.PyDict_SetItem(tsdict, state->_gThreadStateDictKey, capsule);
        if (rc != 0) {
            // Not stored: undo by hand, so the destructor does not discard the
            // record from the id dictionary.
            b->capsule_ptr = nullptr;
            api.PyCapsule_SetDestructor(capsule, nullptr);
            // With the destructor switched off, the capsule's reference to the record has to be
            // returned here.
            XPy_DECREF(record);
        }
        // On success the dictionary keeps the capsule alive; on failure this frees it.
        XPy_DECREF(capsule);
    }
    if (rc != 0) {
        log_failure(state, "Exception in CPerThread_RegisterThreadStateDictCapsule_direct()");
        log_failure(state, second);
    }
    return rc;
}

// Slow path: the id dictionary, creating the record when asked to.
PyObject *slow_get(tModuleState *state, PyObject *thread_id, PyObject *create) {
    // The dictionary is keyed by int ids, so None is first turned into the calling thread's
    // identifier. A given id is used as it is.
    PyObject *key =
        thread_id == api.Py_None
            ? api.PyLong_FromLongLong(static_cast<long long>(api.PyThread_get_thread_ident()))
            : XPy_NewRef(thread_id);
    PyObject *dict = key ? per_thread_dict(state) : nullptr;
    PyObject *record = nullptr;
    if (dict) {
        if (!XPy_TypeCheck(key, api.PyLong_Type_ptr)) {
            api.PyErr_SetString(api.PyExc_TypeError, "thread_id must be an int");
        } else {
            int missing;
            record = dict_get_new_ref(dict, key, &missing);
            // A null record has two meanings: `missing` set says the id has no entry, otherwise
            // the lookup itself failed and its exception is passed on.
            if (!record && missing) {
                // 0 answers None without creating anything and 1 creates the record; another
                // result leaves `record` null, which is reported as a failure below.
                int make = decide_create(create);
                if (make == 0)
                    record = XPy_RETURN_NONE();
                else if (make == 1)
                    // The type's initialisation registers and announces the record
                    // (once: it is not stored or announced a second time here).
                    record = call_with(state->CPerThread, key);
            }
            // Python code can put other objects into the dictionary, and callers cast the result
            // to a tPerThreadBody, so its type is checked before it leaves this function.
            if (record && record != api.Py_None &&
                check_record(record, state->CPerThread, "CPerThread") != 0)
                XPy_CLEAR(record);
        }
    }
    XPy_XDECREF(dict);
    XPy_XDECREF(key);
    if (!record) log_failure(state, "Exception in CPerThread_SlowGetPerThread_direct ()");
    return record;
}

// Sets the fields to their starting values, then registers the record and announces it to the
// callback. Since creation through slow_get and a direct call from Python both pass through here,
// registration belongs in this function and not in its callers.
int CPerThread_init(PyObject *self, PyObject *args, PyObject *) noexcept {
    PyObject *thread_id;
    if (!api.PyArg_ParseTuple(args, "O:CPerThread.__init__", &thread_id)) return -1;
    // The type may be a Python subclass, so the state is looked up from the object's type and
    // state->CPerThread is used for the class attributes.
    tModuleState *state = state_from_type(XPy_TYPE(self));
    if (!state_alive(state)) {
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_RuntimeError, "runmonitor module has been cleared");
        return -1;
    }
    const char *what = "Exception in CPerThread.__init__";
    tPerThreadBody *b = thread_body(self);
    set_field(b->mod, api.PyType_GetModule(state->CPerThread));
    // PyType_GetModule returns a borrowed reference, and the field needs its own.
    XPy_XINCREF(b->mod);
    b->mod_state = state;
    set_field(b->fThreadId, XPy_NewRef(thread_id));
    b->fCallSecondCallbackForEveryLine = 0;
    set_field(b->fOuterMostFrame, XPy_NewRef(api.Py_None));
    set_field(b->fStopFrame, XPy_NewRef(api.Py_None));
    set_field(b->fDontStopLinenoRange, XPy_NewRef(api.Py_None));
    set_field(b->fReturnFrame, XPy_NewRef(api.Py_None));
    set_field(b->fStopAtNextLine, XPy_NewRef(api.Py_False));
    // -1 means that the policy has not been asked for yet; CPerThread_GetDebugPolicy_direct fills
    // it in on first use.
    b->fDebugPolicy = -1;
    b->fCheckSuspendLock = 0;
    set_field(b->fThreadName, XPy_NewRef(api.Py_None));
    b->fExitingWithException = 0;
    PyObject *lock = api.PyObject_CallMethod(state->threading_mod, "Lock", nullptr);
    if (!lock) {
        log_failure(state, "Exception in CreateThreadingLock()");
        log_failure(state, what);
        return -1;
    }
    set_field(b->fSuspendLock, lock);
    PyObject *set = api.PySet_New(nullptr);
    if (!set) {
        log_failure(state, what);
        return -1;
    }
    set_field(b->fSteppingCodeObjects, set);

    // Register: capsule, id dictionary, announcement.
    int rc = try_register_capsule(state, self);
    // The capsule must come before the dictionary entry. Suppose thread 7 already has a record and
    // a second one is created for 7: storing the new capsule releases the old one, whose
    // destructor deletes entry 7 and clears what it finds. In the reverse order it would find and
    // clear the new record.
    PyObject *dict = rc == 0 ? per_thread_dict(state) : nullptr;
    rc = dict ? api.PyObject_SetItem(dict, thread_id, self) : -1;
    XPy_XDECREF(dict);
    PyObject *callback =
        rc == 0 ? get_class_attr(state->CPerThread, "_fNewPerThreadCreatedCallback") : nullptr;
    // None means that no callback is set, while a null result means the attribute could not be
    // read, which fails the initialisation.
    if (!callback) rc = -1;
    if (callback && callback != api.Py_None) {
        PyThreadState *tstate = api.PyThreadState_Get();
        // The count is raised around the callback and lowered whether or not it fails. An early
        // return between the two calls would leave the thread's tracing count too high.
        add_to_thread_state_tracing(tstate, 1);
        PyObject *result = call_with(callback, self);
        add_to_thread_state_tracing(tstate, -1);
        if (!result) rc = -1;
        XPy_XDECREF(result);
    }
    XPy_XDECREF(callback);
    if (rc != 0) {
        log_failure(state, "Exception in CPerThread_RegisterPerThread_direct()");
        log_failure(state, what);
        return -1;
    }
    return 0;
}

// The last cleanup of a record. A pending exception is preserved around it, and errors from the
// clearing are logged and dropped, as a finalizer has no caller to report to.
void CPerThread_finalize(PyObject *self) noexcept {
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    tPerThreadBody *b = thread_body(self);
    // Read before clear_record, which sets the field to null. When that call fails it returns
    // before releasing the module, so the state can still be used for logging.
    tModuleState *state = b->mod_state;
    if (clear_record(state, self) != 0) {
        log_failure(state, "Exception in CPerThread_finalize()");
        api.PyErr_Clear();
    }
    api.PyErr_Restore(type, value, tb);
}

PyObject *CPerThread_GetPerThread(PyObject *, PyTypeObject *cls, PyObject *const *args,
                                  size_t nargsf, PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    PyObject *thread_id = nullptr, *create = nullptr;
    // With no arguments the call returns the calling thread's record and creates it if needed.
    const tFastArgInfo descs[] = {{"thread_id", 0, api.Py_None, &thread_id},
                                  {"create", 1, api.Py_True, &create},
                                  {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, "Exception in CPerThread_GetPerThread()"))
        return nullptr;
    return CPerThread_GetPerThread_direct(state, thread_id, create);
}

PyObject *CPerThread_GetAllPerThreads(PyObject *, PyTypeObject *cls, PyObject *const *args,
                                      size_t nargsf, PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    const tFastArgInfo descs[] = {{nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames,
                    "Exception in CPerThread_GetAllPerThreads()"))
        return nullptr;
    // Reads the id dictionary as it stands; a thread without a record is not given one by this
    // call.
    PyObject *dict = per_thread_dict(state);
    PyObject *values = dict_values_of(dict, "CPerThread._fPerThreadDict");
    XPy_XDECREF(dict);
    if (!values) log_failure(state, "Exception in CPerThread_GetAllPerThreads_direct()");
    return values;
}

// Stores a callback class attribute on the module's own type.
PyObject *store_callback(PyTypeObject *cls, PyObject *const *args, size_t nargsf, PyObject *kwnames,
                         const char *attr, const char *direct_what, const char *what,
                         void (*after)(tModuleState *)) {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    PyObject *callback = nullptr;
    const tFastArgInfo descs[] = {{"callback", 0, api.Py_None, &callback},
                                  {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, what)) return nullptr;
    // The attribute is set on the module's own type even when the call came through a subclass,
    // because that is where the readers look. Leaving out the argument stores None, which removes
    // the callback.
    if (api.PyObject_SetAttrString(state->CPerThread, attr, callback) != 0) {
        log_failure(state, direct_what);
        log_failure(state, what);
        return nullptr;
    }
    // The hook runs only after the new callback is in place, so what it resets is recomputed with
    // that one.
    if (after) after(state);
    return XPy_RETURN_NONE();
}

// Sets the cached policies back to -1, so the next query of each such record asks the new
// callback. A dictionary that cannot be read is passed over without an error, as the callback
// itself is already stored.
void reset_policies(tModuleState *state) {
    PyObject *dict = per_thread_dict(state);
    if (!dict) {
        api.PyErr_Clear();
        return;
    }
    // PyDict_Next works only on a real dict, and the class attribute may have been replaced by
    // something else.
    if (XPy_TypeCheck(dict, api.PyDict_Type_ptr)) {
        Py_ssize_t pos = 0;
        PyObject *key, *record;
        // Key and record are borrowed, and the dictionary must not change during the walk. The
        // body only writes an integer and runs no Python code; keep it that way.
        while (api.PyDict_Next(dict, &pos, &key, &record))
            if (XPy_TYPE(record) == state->CPerThread) thread_body(record)->fDebugPolicy = -1;
    }
    XPy_DECREF(dict);
}

PyObject *CPerThread_SetDebugPolicyCallback(PyObject *, PyTypeObject *cls, PyObject *const *args,
                                            size_t nargsf, PyObject *kwnames) noexcept {
    return store_callback(cls, args, nargsf, kwnames, "_fDebugPolicyCallback",
                          "Exception in CPerThread_SetDebugPolicyCallback_direct()",
                          "Exception in CPerThread_SetDebugPolicyCallback()", reset_policies);
}

// Affects only records initialised from now on; existing ones are not announced again.
PyObject *CPerThread_SetNewPerThreadCreatedCallback(PyObject *, PyTypeObject *cls,
                                                    PyObject *const *args, size_t nargsf,
                                                    PyObject *kwnames) noexcept {
    return store_callback(cls, args, nargsf, kwnames, "_fNewPerThreadCreatedCallback",
                          "Exception in CPerThread_SetNewPerThreadCreatedCallback_direct()",
                          "Exception in CPerThread_SetNewPerThreadCreatedCallback()", nullptr);
}

// A name already stored in a record stays, because the lookup does not call the callback once a
// name is set.
PyObject *CPerThread_SetGetThreadNameCallback(PyObject *, PyTypeObject *cls, PyObject *const *args,
                                              size_t nargsf, PyObject *kwnames) noexcept {
    return store_callback(cls, args, nargsf, kwnames, "_fGetThreadNameCallback",
                          "Exception in CPerThread_SetGetThreadNameCallback_direct()",
                          "Exception in CPerThread_SetGetThreadNameCallback()", nullptr);
}

PyObject *CPerThread_GetDebugPolicy(PyObject *self, PyTypeObject *cls, PyObject *const *args,
                                    size_t nargsf, PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    const tFastArgInfo descs[] = {{nullptr, 0, nullptr, nullptr}};
    const char *what = "Exception in CPerThread_GetDebugPolicy()";
    if (!parse_fast(state, descs, args, nargsf, kwnames, what)) return nullptr;
    int policy = CPerThread_GetDebugPolicy_direct(state, self);
    // A callback may return -1 as its policy, so the pending exception decides whether this is an
    // error.
    if (policy == -1 && api.PyErr_Occurred()) {
        log_failure(state, what);
        return nullptr;
    }
    return api.PyLong_FromLongLong(policy);
}

PyObject *CPerThread_FindThreadName(PyObject *self, PyTypeObject *cls, PyObject *const *args,
                                    size_t nargsf, PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    const tFastArgInfo descs[] = {{nullptr, 0, nullptr, nullptr}};
    const char *what = "Exception in CPerThread_FindThreadName()";
    if (!parse_fast(state, descs, args, nargsf, kwnames, what)) return nullptr;
    if (CPerThread_FindThreadName_direct(state, self) != 0) {
        log_failure(state, what);
        return nullptr;
    }
    // The result is a plain 0; the name itself is read from the record's fThreadName attribute.
    return api.PyLong_FromLongLong(0);
}

// The METHOD flag makes Python pass the defining class, from which method_state obtains the module
// state. Without it the function signatures above would not match the call.
const int kClassMethod = XPY_METH_METHOD | XPY_METH_FASTCALL | XPY_METH_KEYWORDS | XPY_METH_CLASS;
const int kMethod = XPY_METH_METHOD | XPY_METH_FASTCALL | XPY_METH_KEYWORDS;

XPyMethodDef CPerThread_methods[] = {
    {"GetPerThread", reinterpret_cast<void *>(CPerThread_GetPerThread), kClassMethod, nullptr},
    {"GetAllPerThreads", reinterpret_cast<void *>(CPerThread_GetAllPerThreads), kClassMethod,
     nullptr},
    {"SetDebugPolicyCallback", reinterpret_cast<void *>(CPerThread_SetDebugPolicyCallback),
     kClassMethod, nullptr},
    {"SetNewPerThreadCreatedCallback",
     reinterpret_cast<void *>(CPerThread_SetNewPerThreadCreatedCallback), kClassMethod, nullptr},
    {"SetGetThreadNameCallback", reinterpret_cast<void *>(CPerThread_SetGetThreadNameCallback),
     kClassMethod, nullptr},
    {"GetDebugPolicy", reinterpret_cast<void *>(CPerThread_GetDebugPolicy), kMethod, nullptr},
    {"FindThreadName", reinterpret_cast<void *>(CPerThread_FindThreadName), kMethod, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#define OBJ_MEMBER(name, flags) \
    { #name, XPY_T_OBJECT_EX, offsetof(tPerThreadBody, name), flags, nullptr }
// Each type code must match the C type of its field, since Python reads and writes the memory
// directly. The object members raise AttributeError while null, as they are after clear_record.
// Writable ones accept any object, so C code reading them cannot assume a type.
XPyMemberDef CPerThread_members[] = {
    {"mod", XPY_T_OBJECT_EX, offsetof(tPerThreadBody, mod), XPY_READONLY, nullptr},
    OBJ_MEMBER(fThreadId, XPY_READONLY),
    {"fCallSecondCallbackForEveryLine", XPY_T_BOOL,
     offsetof(tPerThreadBody, fCallSecondCallbackForEveryLine), 0, nullptr},
    OBJ_MEMBER(fOuterMostFrame, 0),
    OBJ_MEMBER(fStopFrame, 0),
    OBJ_MEMBER(fDontStopLinenoRange, 0),
    OBJ_MEMBER(fReturnFrame, 0),
    OBJ_MEMBER(fStopAtNextLine, 0),
    {"fDebugPolicy", XPY_T_INT, offsetof(tPerThreadBody, fDebugPolicy), 0, nullptr},
    OBJ_MEMBER(fSuspendLock, 0),
    {"fCheckSuspendLock", XPY_T_INT, offsetof(tPerThreadBody, fCheckSuspendLock), 0, nullptr},
    OBJ_MEMBER(fThreadName, XPY_READONLY),
    {"fExitingWithException", XPY_T_INT, offsetof(tPerThreadBody, fExitingWithException), 0,
     nullptr},
    OBJ_MEMBER(fSteppingCodeObjects, 0),
    {nullptr, 0, 0, 0, nullptr},
};
#undef OBJ_MEMBER

// There is no dealloc slot here, so releasing the fields rests on the finalizer.
XPyType_Slot CPerThread_slots[] = {
    {XPY_tp_init, reinterpret_cast<void *>(CPerThread_init)},
    {XPY_tp_members, CPerThread_members},
    {XPY_tp_methods, CPerThread_methods},
    {XPY_tp_finalize, reinterpret_cast<void *>(CPerThread_finalize)},
    {0, nullptr},
};

}  // namespace

// BASETYPE allows subclassing from Python, which is why the code tells an object's own type apart
// from state->CPerThread.
XPyType_Spec CPerThread_spec = {"runmonitor.CPerThread", static_cast<int>(sizeof(tPerThreadBody)),
                                0, XPY_TPFLAGS_DEFAULT | XPY_TPFLAGS_BASETYPE, CPerThread_slots};

// Gives the class an empty id dictionary and three unset callbacks, then creates the key for the
// capsules. After the first failure the remaining steps are skipped. It must have run before
// records are created, as their initialisation uses both the key and the announcement callback.
int CPerThread_ClsInit(tModuleState *state) noexcept {
    PyObject *cls = state->CPerThread;
    PyObject *dict = api.PyDict_New();
    int rc = dict ? api.PyObject_SetAttrString(cls, "_fPerThreadDict", dict) : -1;
    XPy_XDECREF(dict);
    for (const char *name :
         {"_fDebugPolicyCallback", "_fNewPerThreadCreatedCallback", "_fGetThreadNameCallback"})
        if (rc == 0) rc = api.PyObject_SetAttrString(cls, name, api.Py_None);
    if (rc == 0) {
        PyObject *builtins = api.PyEval_GetBuiltins();
        PyObject *object_type =
            builtins ? api.PyDict_GetItemString(builtins, "object") : nullptr;  // borrowed
        // A fresh plain object equals only itself, so as a dictionary key it cannot collide with
        // entries that other code puts into the thread state dictionary.
        state->_gThreadStateDictKey =
            object_type ? api.PyObject_CallObject(object_type, nullptr) : nullptr;
        if (!state->_gThreadStateDictKey) rc = -1;
    }
    if (rc != 0) log_failure(state, "Exception in CPerThread_ClsInit");
    return rc;
}

// Tries the cheapest source first: for the calling thread its native storage, then the capsule in
// its thread state dictionary, then the id dictionary. Other threads' ids go straight to the id
// dictionary. Returns a new reference, None when there is no record and `create` declines, or null
// with an exception.
PyObject *CPerThread_GetPerThread_direct(tModuleState *state, PyObject *thread_id,
                                         PyObject *create) noexcept {
    const char *what = "Exception in CPerThread_GetPerThread_direct()";
    int mine = is_calling_thread(thread_id);
    if (mine == -1) {
        log_failure(state, what);
        return nullptr;
    }
    if (!mine) {
        PyObject *record = slow_get(state, thread_id, create);
        if (!record) log_failure(state, what);
        return record;
    }
    PyThreadState *tstate = api.PyThreadState_Get();
    if (_tPyTssData *entry = static_cast<_tPyTssData *>(api.PyThread_tss_get(state->_gPyTssKey))) {
        // The entry counts only for the thread state it was stored under; a native thread can get
        // a new one while its storage remains. An entry zeroed by clear_record fails this test too
        // and is dropped below.
        if (entry->fPerThreadPtr && entry->fThreadStatePtr == tstate)
            return XPy_NewRef(entry->fPerThreadPtr);
        drop_tss_entry(state, entry);
    }
    PyObject *tsdict = api.PyThreadState_GetDict();
    if (!tsdict) {
        api.PyErr_SetString(api.PyExc_RuntimeError, "No PyThreadState dict");
        log_failure(state, what);
        return nullptr;
    }
    PyObject *record = nullptr;
    // A borrowed reference; a capsule that is not there simply leads on to the slow path.
    PyObject *capsule = api.PyDict_GetItem(tsdict, state->_gThreadStateDictKey);
    if (capsule) {
        PyObject *candidate = static_cast<PyObject *>(api.PyCapsule_GetPointer(capsule, nullptr));
        // A cleared record (its thread's entry was discarded) is not reused.
        if (candidate && thread_body(candidate)->mod_state) record = XPy_NewRef(candidate);
        api.PyErr_Clear();
    }
    if (!record) {
        record = slow_get(state, thread_id, create);
        // None means that creation was declined, so there is nothing to cache.
        if (!record || record == api.Py_None) {
            if (!record) log_failure(state, what);
            return record;
        }
    }
    // The capsule comes first because its reference keeps the record alive behind the bare pointer
    // in thread storage. For a record just created here it normally exists already; for one made
    // earlier by another thread this is where it is added.
    if (try_register_capsule(state, record) != 0 || store_in_tss(state, record) != 0) {
        XPy_DECREF(record);
        log_failure(state, what);
        return nullptr;
    }
    return record;
}

int CPerThread_GetDebugPolicy_direct(tModuleState *state, PyObject *record) noexcept {
    tPerThreadBody *b = thread_body(record);
    // Answers from the cache, so the callback normally runs once per record until reset_policies
    // clears the value.
    if (b->fDebugPolicy != -1) return b->fDebugPolicy;
    PyObject *callback = api.PyObject_GetAttrString(state->CPerThread, "_fDebugPolicyCallback");
    if (!callback &&
        api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_AttributeError)) {
        api.PyErr_Clear();
        if (api.PyObject_SetAttrString(state->CPerThread, "_fDebugPolicyCallback", api.Py_None) ==
            0)
            callback = XPy_NewRef(api.Py_None);
    }
    if (!callback) {
        log_failure(state, "Exception in CPerThread_get_fDebugPolicyCallback()");
        return -1;
    }
    // Without a callback the policy is 1, and it is cached like an answer from one.
    if (callback == api.Py_None) {
        XPy_DECREF(callback);
        b->fDebugPolicy = 1;
        return 1;
    }
    // The id is held for the call: the callback may re-initialise the record.
    PyObject *thread_id = XPy_NewRef(b->fThreadId ? b->fThreadId : api.Py_None);
    PyObject *result = call_with(callback, thread_id);
    XPy_DECREF(thread_id);
    XPy_DECREF(callback);
    // A failed call becomes -1 with its exception still pending, and so does an int too large for
    // long long; both are caught by the check below.
    long long policy = result ? api.PyLong_AsLongLong(result) : -1;
    XPy_XDECREF(result);
    // Cut to 32 bits, a large policy could read as 0 and silence the thread.
    if (policy < INT32_MIN || policy > INT32_MAX) {
        // For example, 4294967296 has 32 zero low bits and would be stored as 0; it raises
        // ValueError instead and nothing is cached.
        api.PyErr_SetString(api.PyExc_ValueError, "debug policy out of range");
        policy = -1;
    }
    if (policy == -1 && api.PyErr_Occurred()) {
        log_failure(state, "Exception in CPerThread_GetDebugPolicy_direct()");
        return -1;
    }
    // A callback's own answer of -1 looks the same as "not asked yet", so in that case the next
    // query calls it again.
    b->fDebugPolicy = static_cast<int32_t>(policy);
    return b->fDebugPolicy;
}

// Fills in the record's thread name on demand. Returns 0 also when no callback is set, in which
// case the name stays as it was.
int CPerThread_FindThreadName_direct(tModuleState *state, PyObject *record) noexcept {
    tPerThreadBody *b = thread_body(record);
    if (b->fThreadName && b->fThreadName != api.Py_None) return 0;
    PyObject *callback = get_class_attr(state->CPerThread, "_fGetThreadNameCallback");
    PyObject *name = nullptr;
    // This callback receives the record itself, whereas the debug policy callback receives the
    // thread id.
    if (callback && callback != api.Py_None) name = call_with(callback, record);
    // Success means that the attribute was readable and either no callback is set or it returned
    // an object. Should it return None, that is stored and the next call asks again.
    bool ok = callback && (callback == api.Py_None || name);
    XPy_XDECREF(callback);
    if (!ok) {
        log_failure(state, "Exception in CPerThread_FindThreadName_direct()");
        return -1;
    }
    // The new reference from the call passes to the field, so it is not released here.
    if (name) set_field(b->fThreadName, name);
    return 0;
}
