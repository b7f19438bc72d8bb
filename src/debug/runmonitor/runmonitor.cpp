// The execution monitor module: initialisation, module state, module
// functions, the fast-call argument parser and pathname kinds.
#include "runmonitor.h"

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Sets up the execution monitor's module and gives Python code its entry points. PyInit_runmonitor
// fills the process-wide tables and the module definition, and runmonitor_exec then fills a
// tModuleState for the module being imported. A module function parses its arguments, asks
// live_module_state for that state and hands the work to a helper that takes the state directly,
// so native callers can use the same helpers. The helpers share the state's log, file data, record
// types and internal-pathname dictionary. Once runmonitor_mod_clear has emptied the state,
// live_module_state refuses it with an exception.
tMonitorApi gMonitorApi;
// Bytes taken by the object head, up to and including the type pointer. PyInit_runmonitor must set
// it before adjust_sizes_and_offsets shifts the type specs by it.
Py_ssize_t gObjectHeadSize;
// Follows the running process through forks, unlike the state's _gThisProcessPid, which keeps its
// value in a forked child until UpdateThisProcessPid is called.
pid_t gCurrentPid;

namespace {

// Interpreter functions and objects are reached through this table, so XPy_Initialize must have
// succeeded before anything here is used.
XPy_C_API_Data &api = global_XPy_C_API_Data;

const char kShellPrefix[] = "x-tarvide-python-shell://";
// Has no closing bracket because text follows the prefix in real names, as in "<frozen
// importlib._bootstrap>". The final '>' is tested separately.
const char kFrozenPrefix[] = "<frozen";

// It is also the key by which state_from_type finds the module that a type belongs to.
void *gModuleDef;  // the interpreter's definition, made once per process

// The process id, kept current in forked children, so that the event path
// needs no system call to notice a fork.
void refresh_current_pid() {
    gCurrentPid = getpid();
}

tModuleState *module_state(PyObject *module) {
    return static_cast<tModuleState *>(api.PyModule_GetState(module));
}

// The state of a module function's module, or null with RuntimeError once
// the module has been cleared.
tModuleState *live_module_state(PyObject *module) {
    return require_live_state(module_state(module));
}

// Reads an event id of `events` into its field and the module attribute.
int read_event_id(PyObject *module, PyObject *events, const char *name, const char *attr,
                  int32_t *field) {
    PyObject *id = api.PyObject_GetAttrString(events, name);
    if (!id) return -1;
    long long value = api.PyLong_AsLongLong(id);
    // -1 is both a possible value and the error marker, so the pending exception decides which one
    // it is.
    if (value == -1 && api.PyErr_Occurred()) {
        XPy_DECREF(id);
        return -1;
    }
    *field = static_cast<int32_t>(value);
    // Setting the attribute takes its own reference, so the one from the lookup is released
    // whether or not this succeeds.
    int rc = api.PyObject_SetAttrString(module, attr, id);
    XPy_DECREF(id);
    return rc;
}

// Creates a type bound to the module, which is what lets the state be found again from the type.
// The reference belongs to the state field, also when setting the attribute fails, so the caller
// has nothing to release.
int make_type(PyObject *module, XPyType_Spec *spec, const char *attr, PyObject **field) {
    *field = api.PyType_FromModuleAndSpec(module, spec, nullptr);
    if (!*field) return -1;
    return api.PyObject_SetAttrString(module, attr, *field);
}

// Fills the state in dependency order and returns -1 with an exception at the first failure. The
// early returns release only local references. Whatever has already been stored stays in the
// state, where fields not yet reached are still null.
int runmonitor_exec(PyObject *module) noexcept {
    tModuleState *state = module_state(module);
    if (!state) return -1;
    // Null fields mark what has not been made yet, and the failure paths and runmonitor_mod_clear
    // rely on that.
    memset(state, 0, sizeof(*state));
    // Zero is a valid slot index, so "no slot requested" needs -1.
    state->code_object_extra_index = -1;

    // PySys_GetObject returns a borrowed reference and sets no exception when the name is missing.
    // Hence there is no release, and the error is raised here.
    PyObject *monitoring = api.PySys_GetObject("monitoring");
    if (!monitoring) {
        api.PyErr_SetString(api.PyExc_AttributeError, "No sys.monitoring attribute");
        return -1;
    }
    // PyInit_runmonitor looks these up without failing on an absent symbol. Testing them here
    // turns a later call through a null pointer into an import error.
    if (!gMonitorApi.PyDict_GetItemWithError || !gMonitorApi.PyType_GetModuleByDef ||
        !gMonitorApi.PyObject_Vectorcall) {
        api.PyErr_SetString(api.PyExc_RuntimeError, "runmonitor: interpreter API incomplete");
        return -1;
    }
    state->monitoring_disabled = api.PyObject_GetAttrString(monitoring, "DISABLE");
    if (!state->monitoring_disabled) return -1;
    PyObject *events = api.PyObject_GetAttrString(monitoring, "events");
    if (!events) return -1;
    // The rc chain stops at the first failing event, so no lookup runs with an exception pending,
    // and events is released at one place for success and failure.
    int rc = read_event_id(module, events, "PY_START", "kPyStartEventId", &state->kPyStartEventId);
    if (rc == 0)
        rc = read_event_id(module, events, "PY_RETURN", "kPyReturnEventId",
                           &state->kPyReturnEventId);
    if (rc == 0)
        rc = read_event_id(module, events, "PY_YIELD", "kPyYieldEventId", &state->kPyYieldEventId);
    if (rc == 0)
        rc = read_event_id(module, events, "PY_RESUME", "kPyResumeEventId",
                           &state->kPyResumeEventId);
    XPy_DECREF(events);
    if (rc != 0) return -1;

    state->dp = create_dp_data();
    if (state->dp) state->file_ops_data = create_file_ops_data(state->dp);
    // One test covers both allocations: if dp could not be made, file_ops_data is still null from
    // the memset.
    if (!state->dp || !state->file_ops_data) {
        api.PyErr_NoMemory();
        return -1;
    }
    state->threading_mod = api.PyImport_ImportModule("threading");
    if (!state->threading_mod) return -1;

    if (make_type(module, &CInitialCallback_spec, "CInitialCallback", &state->CInitialCallback) !=
        0)
        return -1;
    // make_type stores the type in the state before the ClsInit call, which receives nothing but
    // the state.
    if (make_type(module, &CPerCodeObject_spec, "CPerCodeObject", &state->CPerCodeObject) != 0 ||
        CPerCodeObject_ClsInit(state) != 0)
        return -1;
    if (make_type(module, &CPerFile_spec, "CPerFile", &state->CPerFile) != 0 ||
        CPerFile_ClsInit(state) != 0)
        return -1;
    if (make_type(module, &CPerThread_spec, "CPerThread", &state->CPerThread) != 0 ||
        CPerThread_ClsInit(state) != 0)
        return -1;

    // The interpreter calls FreeCodeObjectExtra with the slot's value when a code object that
    // carries one is destroyed.
    Py_ssize_t index = api._PyEval_RequestCodeExtraIndex(FreeCodeObjectExtra);
    if (index == -1) {
        // The interpreter has a fixed number of slots and sets no error when
        // they are used up.
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_RuntimeError, "No code-object extra slot left");
        return -1;
    }
    state->code_object_extra_index = static_cast<int32_t>(index);

    // Starts empty, so IsInternalPathname answers 0 for any path until SetInternalPathnameDict
    // installs a filled dictionary.
    state->_gInternalPathnameDict = api.PyDict_New();
    if (!state->_gInternalPathnameDict) return -1;
    state->save_and_restore_errno = 1;
    state->_gThisProcessPid = getpid();

    static const struct {
        const char *name;
        int value;
    } kConstants[] = {
        {"kLogOther", kLogOther},
        {"kLogFilenames", kLogFilenames},
        {"kLogCore", kLogCore},
        {"kLogBreakpoints", kLogBreakpoints},
        {"kLogExceptions", kLogExceptions},
        {"kLogIO", kLogIO},
        {"kLogInternalFailures", kLogInternalFailures},
        {"kLogThreading", kLogThreading},
        {"kLogInitialMonitoringCallbacks", kLogInitialMonitoringCallbacks},
        {"kLogSecondMonitoringCallbacks", kLogSecondMonitoringCallbacks},
        {"kRegularPathname", kRegularPathname},
        {"kFrozenImportLibPathname", kFrozenImportLibPathname},
        {"kPseudoPathname", kPseudoPathname},
        {"kTarvShellPathname", kTarvShellPathname},
    };
    // set_attr_new_ref takes over the new integer and also turns a failed integer creation into
    // -1, so a single test is enough.
    for (const auto &c : kConstants)
        if (set_attr_new_ref(module, c.name, api.PyLong_FromLongLong(c.value)) != 0) return -1;

    PyObject *dlog = api.PyImport_ImportModule("tarvbase.dlog");
    if (!dlog) return -1;
    state->_Log = api.PyObject_GetAttrString(dlog, "Log");
    // The second lookup is skipped when the first failed, so it does not run with an exception
    // pending. Testing _LogException alone then covers both.
    state->_LogException = state->_Log ? api.PyObject_GetAttrString(dlog, "LogException") : nullptr;
    XPy_DECREF(dlog);
    if (!state->_LogException) return -1;

    state->_gPyTssKey = api.PyThread_tss_alloc();
    if (!state->_gPyTssKey) {
        if (!api.PyErr_Occurred()) api.PyErr_NoMemory();
        return -1;
    }
    // The key is allocated first and created second. If creation fails it is freed and the field
    // nulled, because runmonitor_mod_clear takes a non-null field to mean a created key that it
    // must delete.
    if (api.PyThread_tss_create(state->_gPyTssKey) != 0) {
        api.PyThread_tss_free(state->_gPyTssKey);
        state->_gPyTssKey = nullptr;
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_RuntimeError, "Unable to create thread storage key");
        return -1;
    }
    return 0;
}

// Empties the state while the module object may still be referenced. Fields are nulled as they are
// released, and later calls of the module functions are turned away by live_module_state.
int runmonitor_mod_clear(PyObject *module) noexcept {
    tModuleState *state = module_state(module);
    if (!state) {
        // The failed state lookup may have set an exception, and a clear function that reports
        // success must not leave one pending.
        api.PyErr_Clear();
        return 0;
    }
    // Must come before the log data is detached and freed below.
    if (state->dp) do_dp(state->dp->core, "%s", "In runmonitor_mod_clear\n");
    // Everything that can still be reached tests these two first.
    tFileOpsData *file_ops = state->file_ops_data;
    tDPData *dp = state->dp;
    // Both pointers are nulled before either object is destroyed, so code that runs during the
    // destruction finds a cleared module and not half-freed data.
    state->file_ops_data = nullptr;
    state->dp = nullptr;
    // The file data was created with a pointer to dp, so it goes first.
    destroy_file_ops_data(file_ops);
    free_dp_data(dp);
    XPy_CLEAR(state->CInitialCallback);
    XPy_CLEAR(state->monitoring_disabled);
    XPy_CLEAR(state->threading_mod);
    XPy_CLEAR(state->CPerCodeObject);
    XPy_CLEAR(state->CPerFile);
    XPy_CLEAR(state->CPerThread);
    XPy_CLEAR(state->_gInternalPathnameDict);
    XPy_CLEAR(state->_Log);
    XPy_CLEAR(state->_LogException);
    if (state->_gPyTssKey) {
        // Entries of living threads are left alone (they are small and their
        // records no longer reach them once the key is gone).
        api.PyThread_tss_delete(state->_gPyTssKey);
        api.PyThread_tss_free(state->_gPyTssKey);
        state->_gPyTssKey = nullptr;
    }
    XPy_CLEAR(state->_gThreadStateDictKey);
    return 0;
}

// ---------------------------------------------------------------------------
// Module functions.

PyObject *fn_lookup_canonical_pathname(PyObject *module, PyObject *args) noexcept {
    PyObject *pathname, *checksum = api.Py_None;
    // The second argument is optional and stays None when it is left out. Both pointers are
    // borrowed from the argument tuple and are not released here.
    if (!api.PyArg_ParseTuple(args, "O|O:lookup_canonical_pathname", &pathname, &checksum))
        return nullptr;
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    return lookup_canonical_pathname_pystr(state->file_ops_data, pathname, checksum);
}

PyObject *fn_register_canonical_pathname(PyObject *module, PyObject *args) noexcept {
    PyObject *pathname, *checksum = api.Py_None;
    if (!api.PyArg_ParseTuple(args, "O|O:register_canonical_pathname", &pathname, &checksum))
        return nullptr;
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    return register_canonical_pathname_pystr(state->file_ops_data, pathname, checksum);
}

PyObject *fn_set_dprintf_file(PyObject *module, PyObject *args) noexcept {
    PyObject *file_obj;
    int fileno;
    Py_ssize_t handle;
    // Converting the two integers may call an argument's __index__, which is Python code. The
    // state is therefore fetched after parsing, not before. The handle travels as a pointer-sized
    // integer.
    if (!api.PyArg_ParseTuple(args, "Oin:set_dprintf_file", &file_obj, &fileno, &handle))
        return nullptr;
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    // The first call takes no module state, the second records the same destination in this
    // module's log data.
    set_dprintf_file(file_obj, fileno, reinterpret_cast<void *>(handle));
    set_dp_data_file_obj(state->dp, file_obj, fileno, reinterpret_cast<void *>(handle));
    return XPy_RETURN_NONE();
}

PyObject *fn_set_dprintf_mask(PyObject *module, PyObject *args) noexcept {
    int mask;
    if (!api.PyArg_ParseTuple(args, "i:set_dprintf_mask", &mask)) return nullptr;
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    set_dp_data_mask(state->dp, mask);
    return XPy_RETURN_NONE();
}

PyObject *fn_get_dprintf_mask(PyObject *module, PyObject *) noexcept {
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    return api.PyLong_FromLongLong(get_dp_data_mask(state->dp));
}

PyObject *fn_dprintf(PyObject *module, PyObject *args, PyObject *kwds) noexcept {
    static const char *kwlist[] = {"domain", "s", nullptr};
    int domain;
    PyObject *s;
    if (!api.PyArg_ParseTupleAndKeywords(args, kwds, "iO:dprintf", const_cast<char **>(kwlist),
                                         &domain, &s))
        return nullptr;
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    // Domains are bits: with mask 6, domain 4 gives 4 and is written, while domain 1 gives 0 and
    // returns None. Testing this before looking at s means that a callable is not run for a
    // disabled domain.
    if (!valid_dp_file_obj(state->dp) || !(domain & get_dp_data_mask(state->dp)))
        return XPy_RETURN_NONE();
    // Either branch yields an owned reference, so one release fits both. If the call failed, text
    // is null and its exception is carried down to the !utf8 branch.
    PyObject *text = is_str(s) ? XPy_NewRef(s) : api.PyObject_CallObject(s, nullptr);
    if (text && !is_str(text)) {
        XPy_DECREF(text);
        text = nullptr;
        api.PyErr_SetString(api.PyExc_TypeError,
                            "s must be a string or a callable that returns a string");
    }
    const char *utf8 = text ? api.PyUnicode_AsUTF8AndSize(text, nullptr) : nullptr;
    if (!utf8) {
        XPy_XDECREF(text);
        log_failure(state, "Failure in dprintf_wrap()");
        return nullptr;
    }
    // The text goes through "%s" so that percent signs in it are not read as formats. The utf8
    // pointer belongs to text, which must stay alive until this call returns.
    do_dp(&state->dp->shared_single_dp_data, "%s", utf8);
    XPy_DECREF(text);
    return XPy_RETURN_NONE();
}

PyObject *fn_get_canonical_pathname(PyObject *module, PyObject *args, PyObject *kwds) noexcept {
    static const char *kwlist[] = {"pathname", "checksum", nullptr};
    PyObject *pathname, *checksum = api.Py_None;
    if (!api.PyArg_ParseTupleAndKeywords(args, kwds, "O|O:get_canonical_pathname",
                                         const_cast<char **>(kwlist), &pathname, &checksum))
        return nullptr;
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    int kind = GetPathnameKind_direct(state, pathname);
    // GetPathnameKind_direct has already logged the failure, so it is not logged again here.
    if (kind == -1) return nullptr;
    // Pseudo names such as "<string>" or an empty string have no canonical form and give None.
    // Frozen and shell names are returned unchanged by the next line, so only regular paths reach
    // the lookup.
    if (kind == kPseudoPathname) return XPy_RETURN_NONE();
    if (kind != kRegularPathname) return XPy_NewRef(pathname);
    PyObject *result = lookup_canonical_pathname_pystr(state->file_ops_data, pathname, checksum);
    // None from the lookup means that the path is not registered yet, so it is registered now. A
    // null result is a failure, skips this branch and is logged below.
    if (result == api.Py_None) {
        XPy_DECREF(result);
        result = register_canonical_pathname_pystr(state->file_ops_data, pathname, checksum);
    }
    if (!result) log_failure(state, "Failure in get_canonical_pathname()");
    return result;
}

PyObject *fn_set_checksum_callback(PyObject *module, PyObject *args, PyObject *kwds) noexcept {
    static const char *kwlist[] = {"callback", nullptr};
    PyObject *callback;
    if (!api.PyArg_ParseTupleAndKeywords(args, kwds, "O:set_checksum_callback",
                                         const_cast<char **>(kwlist), &callback))
        return nullptr;
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    if (set_checksum_callback(state->file_ops_data, callback) != 0) {
        log_failure(state, "Failure in set_checksum_callback()");
        return nullptr;
    }
    return XPy_RETURN_NONE();
}

PyObject *fn_get_checksum_callback(PyObject *module, PyObject *args, PyObject *kwds) noexcept {
    static const char *kwlist[] = {nullptr};
    if (!api.PyArg_ParseTupleAndKeywords(args, kwds, ":get_checksum_callback",
                                         const_cast<char **>(kwlist)))
        return nullptr;
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    PyObject *callback = state->file_ops_data->checksum_callback;
    // The stored callback is borrowed from the file data and null when unset. The caller gets a
    // new reference, or None in place of null.
    return XPy_NewRef(callback ? callback : api.Py_None);
}

PyObject *fn_SetInternalPathnameDict(PyObject *module, PyObject *const *args, size_t nargsf,
                                     PyObject *kwnames) noexcept {
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    PyObject *d = nullptr;
    // A descriptor table has one entry per parameter and ends with a null name. The second value
    // is the position and the third the default, where null makes the argument required.
    const tFastArgInfo descs[] = {{"d", 0, nullptr, &d}, {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, "Exception in SetInternalPathnameDict"))
        return nullptr;
    set_field(state->_gInternalPathnameDict, XPy_NewRef(d));
    return XPy_RETURN_NONE();
}

PyObject *fn_IsInternalFrame(PyObject *module, PyObject *const *args, size_t nargsf,
                             PyObject *kwnames) noexcept {
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    PyObject *frame = nullptr;
    const tFastArgInfo descs[] = {{"frame", 0, nullptr, &frame}, {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, "Exception in IsInternalFrame"))
        return nullptr;
    int result = IsInternalFrame_direct(state, frame);
    if (result == -1) {
        log_failure(state, "Exception in IsInternalFrame");
        return nullptr;
    }
    return XPy_NewRef(result ? api.Py_True : api.Py_False);
}

PyObject *fn_GetNonInternalFrame(PyObject *module, PyObject *const *args, size_t nargsf,
                                 PyObject *kwnames) noexcept {
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    PyObject *back_count = nullptr;
    // None as the default makes the argument optional. GetNonInternalFrame_direct reads it as a
    // count of 0.
    const tFastArgInfo descs[] = {{"back_count", 0, api.Py_None, &back_count},
                                  {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, "Exception in GetNonInternalFrame"))
        return nullptr;
    PyObject *frame = GetNonInternalFrame_direct(state, back_count);
    if (!frame) log_failure(state, "Exception in GetNonInternalFrame");
    return frame;
}

PyObject *fn_GetPathnameKind(PyObject *module, PyObject *const *args, size_t nargsf,
                             PyObject *kwnames) noexcept {
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    PyObject *pathname = nullptr;
    const tFastArgInfo descs[] = {{"pathname", 0, nullptr, &pathname},
                                  {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, "Exception in GetPathnameKind"))
        return nullptr;
    int kind = GetPathnameKind_direct(state, pathname);
    if (kind == -1) {
        log_failure(state, "Exception in GetPathnameKind");
        return nullptr;
    }
    return api.PyLong_FromLongLong(kind);
}

PyObject *fn_UpdateThisProcessPid(PyObject *module, PyObject *const *args, size_t nargsf,
                                  PyObject *kwnames) noexcept {
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    const tFastArgInfo descs[] = {{nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, "Exception in UpdateThisProcessPid"))
        return nullptr;
    state->_gThisProcessPid = getpid();
    return XPy_RETURN_NONE();
}

PyObject *fn_AddToThreadStateTracing(PyObject *module, PyObject *const *args, size_t nargsf,
                                     PyObject *kwnames) noexcept {
    tModuleState *state = live_module_state(module);
    if (!state) return nullptr;
    PyObject *count_obj = nullptr;
    const tFastArgInfo descs[] = {{"count", 0, nullptr, &count_obj},
                                  {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, "Exception in AddToThreadStateTracing"))
        return nullptr;
    long long count = api.PyLong_AsLongLong(count_obj);
    // A count of -1 is ordinary use, namely lowering the depth by one, so only a pending exception
    // marks a failed conversion.
    if (count == -1 && api.PyErr_Occurred()) {
        log_failure(state, "Exception in AddToThreadStateTracing");
        return nullptr;
    }
    PyThreadState *tstate = api.PyThreadState_Get();
    // The sum is formed in 64 bits so that it can be compared with INT_MAX before anything is
    // changed. Depth 2 with count -2 gives 0 and is accepted, while depth 0 with count -1 gives -1
    // and is refused with the depth untouched.
    long long depth = static_cast<long long>(get_thread_state_tracing(tstate)) + count;
    // A negative depth would silence every later event of the thread.
    if (depth < 0 || depth > INT_MAX) {
        api.PyErr_SetString(api.PyExc_ValueError,
                            "tracing depth would leave the range 0 to INT_MAX");
        log_failure(state, "Exception in AddToThreadStateTracing");
        return nullptr;
    }
    add_to_thread_state_tracing(tstate, static_cast<int>(count));
    return XPy_RETURN_NONE();
}

// The Python name and the fn_ function come from the same token. The cast drops the function's
// type, so the flags must match its signature: XPY_METH_KEYWORDS needs the third parameter, kwds.
#define CLASSIC(name, flags, doc) \
    { #name, reinterpret_cast < void *>(fn_##name), flags, doc }
// For functions taking an argument array, a count and the keyword names. The cast hides a mismatch
// from the compiler here too.
#define FAST(name) \
    { #name, reinterpret_cast < void *>(fn_##name), XPY_METH_FASTCALL | XPY_METH_KEYWORDS, nullptr }

XPyMethodDef runmonitor_methods[] = {
    CLASSIC(lookup_canonical_pathname, XPY_METH_VARARGS, nullptr),
    CLASSIC(register_canonical_pathname, XPY_METH_VARARGS, nullptr),
    CLASSIC(set_dprintf_file, XPY_METH_VARARGS,
            "Set the dprintf file. Args are (file_obj, fileno, win32_handle), Invalid fileno is "
            "-1; invalid "
            "win32_handle is 0"),
    CLASSIC(set_dprintf_mask, XPY_METH_VARARGS,
            "Set the dprintf mask -- use bitwise or'd (|'d) kLog* constants"),
    CLASSIC(get_dprintf_mask, XPY_METH_NOARGS, nullptr),
    CLASSIC(dprintf, XPY_METH_VARARGS | XPY_METH_KEYWORDS,
            "dprintf(domain: int, s: str | callable) -- writes s to dprintf log if enabled for "
            "given domain. The s "
            "arg mayy be a callback to be called if domain is enabled; callable will be called w/o "
            "args and needs "
            "to return a str"),
    CLASSIC(get_canonical_pathname, XPY_METH_VARARGS | XPY_METH_KEYWORDS, nullptr),
    CLASSIC(set_checksum_callback, XPY_METH_VARARGS | XPY_METH_KEYWORDS, nullptr),
    CLASSIC(get_checksum_callback, XPY_METH_VARARGS | XPY_METH_KEYWORDS, nullptr),
    FAST(SetInternalPathnameDict),
    FAST(IsInternalFrame),
    FAST(GetNonInternalFrame),
    FAST(GetPathnameKind),
    FAST(UpdateThisProcessPid),
    FAST(AddToThreadStateTracing),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool parse_fast(tModuleState *state, const tFastArgInfo *descs, PyObject *const *args,
                size_t nargsf, PyObject *kwnames, const char *what) noexcept {
    // A vectorcall count may carry a flag in its top bit. Masking it out turns flag|2 into 2.
    Py_ssize_t nargs = static_cast<Py_ssize_t>(nargsf & ~XPY_VECTORCALL_ARGUMENTS_OFFSET);
    if (get_fastargs(descs, args, nargs, kwnames) == 0) return true;
    log_failure(state, what);
    return false;
}

// Returns the state only while it is usable. An exception that is already pending, for example
// from a failed state lookup, is kept in favour of the generic message.
tModuleState *require_live_state(tModuleState *state) noexcept {
    if (!state_alive(state)) {
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_RuntimeError, "runmonitor module has been cleared");
        return nullptr;
    }
    return state;
}

// Takes over the reference to value in all cases. A null value is accepted and gives -1, so a
// creating call can be passed in directly and its exception survives.
int set_attr_new_ref(PyObject *obj, const char *name, PyObject *value) noexcept {
    if (!value) return -1;
    int rc = api.PyObject_SetAttrString(obj, name, value);
    XPy_DECREF(value);
    return rc;
}

// ---------------------------------------------------------------------------
// Shared internal operations.

tModuleState *state_from_type(PyTypeObject *type) noexcept {
    // Searches the type's base classes too, so it also works for a subclass defined in Python. The
    // module reference is borrowed.
    PyObject *module = gMonitorApi.PyType_GetModuleByDef(type, gModuleDef);
    return module ? module_state(module) : nullptr;
}

tModuleState *state_from_defining_class(PyTypeObject *cls) noexcept {
    // Looks at this one class without its bases, so cls must be the class created from the module
    // and not a subclass of it.
    return static_cast<tModuleState *>(api.PyType_GetModuleState(cls));
}

void log_failure(tModuleState *state, const char *what) noexcept {
    // Does nothing when the state is cleared or the failure log is off, so callers can log without
    // testing first.
    if (!state || !state->dp || !state->dp->internal_failures) return;
    do_dp(state->dp->internal_failures, "%s\n", what);
    do_dp_logexception(state->dp->internal_failures);
}

// Matches call arguments to descriptors and stores borrowed references through value_ptr.
// Positional values come first in args and keyword values follow in the order of kwnames: for f(a,
// x=b), nargs is 1 and b is args[1]. Returns 0, or -1 with an exception. Outputs written before a
// failure keep their values, so callers must not use them then.
int get_fastargs(const tFastArgInfo *descs, PyObject *const *args, Py_ssize_t nargs,
                 PyObject *kwnames) noexcept {
    Py_ssize_t nkw = kwnames ? api.PyTuple_Size(kwnames) : 0;
    // Starting at -1 makes a table without parameters accept no positional arguments: one argument
    // gives 1 > 0 in the last check.
    Py_ssize_t highest = -1, used_kw = 0;
    auto fail = [](const char *text) {
        if (!api.PyErr_Occurred()) api.PyErr_SetString(api.PyExc_TypeError, text);
        return -1;
    };
    for (const tFastArgInfo *d = descs; d->name; d++) {
        PyObject *positional = nullptr;
        // A negative position marks a parameter that can be given by keyword only.
        if (d->pos >= 0) {
            if (d->pos > highest) highest = d->pos;
            if (nargs > d->pos) positional = args[d->pos];
        }
        PyObject *keyword = nullptr;
        for (Py_ssize_t i = 0; i < nkw; i++) {
            Py_ssize_t len;
            const char *name = api.PyUnicode_AsUTF8AndSize(api.PyTuple_GetItem(kwnames, i), &len);
            if (!name) return -1;
            // Comparing lengths first keeps memcmp within both strings and stops a name with an
            // embedded null character from matching by its first part.
            if (static_cast<size_t>(len) == strlen(d->name) &&
                memcmp(name, d->name, static_cast<size_t>(len)) == 0) {
                keyword = args[nargs + i];
                break;
            }
        }
        if (positional && keyword)
            return fail("argument has both a positional value and a keyword value");
        if (positional) {
            *d->value_ptr = positional;
        } else if (keyword) {
            *d->value_ptr = keyword;
            used_kw++;
        } else if (d->default_value) {
            *d->value_ptr = d->default_value;
        } else {
            return fail("argument is missing");
        }
    }
    // A keyword that no descriptor consumed is unknown: one known and one unknown name give
    // used_kw 1 against nkw 2.
    if (nkw > 0 && used_kw < nkw) return fail("Excess keyword arguments passed to function");
    if (nargs > highest + 1) return fail("Excess positional arguments passed to function");
    return 0;
}

// Classifies by text alone, without touching the file system. Returns a kind constant, or -1 with
// the failure already logged.
int GetPathnameKind_direct(tModuleState *state, PyObject *pathname) noexcept {
    Py_ssize_t len;
    const char *text = is_str(pathname) ? api.PyUnicode_AsUTF8AndSize(pathname, &len) : nullptr;
    if (!text) {
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_TypeError, "pathname must be a str");
        log_failure(state, "Exception in GetPathnameKind_direct");
        return -1;
    }
    size_t n = static_cast<size_t>(len);
    // Must come first, because the tests below read the first and last characters.
    if (n == 0) return kPseudoPathname;
    if (text[0] == '<') {
        size_t frozen = sizeof(kFrozenPrefix) - 1;
        // Frozen names also end in '>', so this test has to precede the general one. "<frozen os>"
        // is frozen, "<stdin>" is pseudo, and "<abc" without a closing bracket falls through and
        // ends as a regular path.
        if (n >= frozen && memcmp(text, kFrozenPrefix, frozen) == 0 && text[n - 1] == '>')
            return kFrozenImportLibPathname;
        if (text[n - 1] == '>') return kPseudoPathname;
    }
    size_t shell = sizeof(kShellPrefix) - 1;
    if (n >= shell && memcmp(text, kShellPrefix, shell) == 0) return kTarvShellPathname;
    return kRegularPathname;
}

int IsInternalPathname(tModuleState *state, PyObject *pathname) noexcept {
    // A missing path counts as not internal. The function answers 0 or 1 and has no error result,
    // so callers need no failure branch.
    if (!pathname || pathname == api.Py_None) return 0;
    if (!is_str(pathname)) {
        tSingleDPData *out = state->dp ? state->dp->internal_failures : nullptr;
        if (out)
            do_dp(out, "IsInternalPathname() called with non-str instance: %s\n",
                  get_dprintf_repr_str1(state->dp, pathname));
        return 0;
    }
    PyObject *d = state->_gInternalPathnameDict;
    if (!d || !XPy_TypeCheck(d, api.PyDict_Type_ptr)) return 0;
    // A key's __eq__ may replace the dictionary while it is searched.
    XPy_INCREF(d);
    // Only the presence of the key counts: a path mapped to False is still internal.
    // PyDict_GetItem suppresses errors, so a failed lookup reads as not found.
    int found = api.PyDict_GetItem(d, pathname) ? 1 : 0;
    XPy_DECREF(d);
    return found;
}

// Returns 1, 0 or -1 on failure, and 0 for an object that is not a frame. The answer comes from
// the record of the frame's code object, or from the pathname when there is no record.
int IsInternalFrame_direct(tModuleState *state, PyObject *frame) noexcept {
    if (!is_frame(frame)) return 0;
    int result = -1;
    PyObject *code = get_frame_code(frame);
    // If the code object cannot be had, record stays null, both branches below are skipped and
    // result keeps its initial -1.
    PyObject *record =
        code ? CPerCodeObject_GetPerCodeObject_direct(state, code, api.Py_True, frame) : nullptr;
    // None means that no record exists for this code, so the pathname is worked out and looked up
    // in the internal dictionary instead.
    if (record == api.Py_None) {
        PyObject *canonical = CPerCodeObject_GetPathnameToUse_direct(state, code, frame, 1);
        if (canonical) {
            result = IsInternalPathname(state, canonical);
            XPy_DECREF(canonical);
        }
    } else if (record) {
        PyObject *internal = body_of<tPerCodeObjectBody>(record)->fIsInternal;
        // An unset or None flag counts as not internal. The identity tests settle the usual values
        // without running Python code; other objects go through PyObject_IsTrue, which may itself
        // return -1.
        if (!internal || internal == api.Py_False || internal == api.Py_None)
            result = 0;
        else if (internal == api.Py_True)
            result = 1;
        else
            result = api.PyObject_IsTrue(internal);
    }
    XPy_XDECREF(record);
    XPy_XDECREF(code);
    if (result == -1) log_failure(state, "Exception in IsInternalFrame_direct");
    return result;
}

// Finds the innermost non-internal frame, then moves outward past back_count more. With frames
// from the inside out internal, A, internal, B, a count of None or 0 gives A, 1 gives B and 2
// gives None. Returns a new reference, or null on failure.
PyObject *GetNonInternalFrame_direct(tModuleState *state, PyObject *back_count) noexcept {
    long long n = 0;
    if (back_count != api.Py_None) {
        n = api.PyLong_AsLongLong(back_count);
        if (n == -1 && api.PyErr_Occurred()) {
            log_failure(state, "Exception in GetNonInternalFrame_direct");
            return nullptr;
        }
    }
    // A new reference, null when the thread runs no Python frame. From here on, frame is owned and
    // is released at each step outward.
    PyObject *frame = api.PyThreadState_GetFrame(api.PyThreadState_Get());
    // Skips internal frames outward; false on failure (frame released).
    auto skip_internal = [&]() {
        while (frame) {
            int internal = IsInternalFrame_direct(state, frame);
            if (internal == -1) {
                XPy_CLEAR(frame);
                return false;
            }
            if (!internal) return true;
            // The outer frame is fetched before the inner one is released, since it is reached
            // through it.
            PyObject *back = get_frame_back(frame);
            XPy_DECREF(frame);
            frame = back;
        }
        return true;
    };
    bool ok = skip_internal();
    // A negative count never enters the loop and so behaves like 0. Internal frames do not use up
    // a step, because skip_internal runs after each move.
    for (long long i = 0; ok && frame && i < n; i++) {
        PyObject *back = get_frame_back(frame);
        XPy_DECREF(frame);
        frame = back;
        ok = skip_internal();
    }
    if (!ok) {
        log_failure(state, "Exception in GetNonInternalFrame_direct");
        return nullptr;
    }
    // A null frame here means that the walk passed the outermost frame, which is reported as None
    // and not as an error.
    return frame ? frame : XPy_RETURN_NONE();
}

PyObject *get_class_attr(PyObject *type, const char *name) noexcept {
    if (!type) {
        api.PyErr_SetString(api.PyExc_RuntimeError, "runmonitor module has been cleared");
        return nullptr;
    }
    // Class attributes are read on the event path: keep one name object per
    // (literal) name instead of making a string on every read.
    static struct {
        const char *text;
        PyObject *obj;
    } names[16];
    for (auto &entry : names) {
        // Compares addresses, not text. The pointer is kept in the table, so name must be a
        // literal or otherwise live as long as the process.
        if (entry.text == name) return api.PyObject_GetAttr(type, entry.obj);
        // Entries fill from the front and are never removed, so the first empty one ends the
        // search. It is filled only after the string object was made, so a failure leaves the
        // table unchanged.
        if (!entry.text) {
            PyObject *obj = api.PyUnicode_FromString(name);
            if (!obj) return nullptr;
            entry.text = name;
            entry.obj = obj;
            return api.PyObject_GetAttr(type, obj);
        }
    }
    // With all 16 entries taken by other names, the lookup still works but makes a temporary
    // string each time.
    return api.PyObject_GetAttrString(type, name);
}

// Has three outcomes: a new reference; null with missing set to 1 and no exception; or null with
// missing 0 and an exception. Callers must check missing to tell an absent key from a failure.
PyObject *dict_get_new_ref(PyObject *dict, PyObject *key, int *missing) noexcept {
    *missing = 0;
    PyObject *value;
    if (XPy_TypeCheck(dict, api.PyDict_Type_ptr)) {
        value = gMonitorApi.PyDict_GetItemWithError(dict, key);
        if (value) return XPy_NewRef(value);
        if (!api.PyErr_Occurred()) *missing = 1;
        return nullptr;
    }
    value = api.PyObject_GetItem(dict, key);
    // Other mappings report an absent key by KeyError, which is turned into the missing flag. Any
    // other exception stays pending.
    if (!value && api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_KeyError)) {
        api.PyErr_Clear();
        *missing = 1;
    }
    return value;
}

PyObject *dict_values_of(PyObject *dict, const char *what) noexcept {
    // A null dict gives null without raising anything here, so an exception is pending only if the
    // caller's own lookup set one.
    if (!dict) return nullptr;
    if (XPy_TypeCheck(dict, api.PyDict_Type_ptr)) return api.PyDict_Values(dict);
    PyObject *name = api.PyObject_GetAttrString(XPy_TYPE(dict), "__name__");
    if (name) api.PyErr_Format(api.PyExc_TypeError, "%s must be a dict, not %S", what, name);
    XPy_XDECREF(name);
    return nullptr;
}

// Returns 1 or 0, or -1 when the object's truth test raises. None means do not create.
int decide_create(PyObject *create) noexcept {
    if (create == api.Py_True) return 1;
    if (create == api.Py_False || create == api.Py_None) return 0;
    return api.PyObject_IsTrue(create);
}

void set_field(PyObject *&field, PyObject *value) noexcept {
    PyObject *old = field;
    // The new value is stored before the old one is released, because the release can run Python
    // code that reads this field. The reference to value is taken over, and null empties the
    // field.
    field = value;
    XPy_XDECREF(old);
}

PyObject *call_with(PyObject *callable, PyObject *arg) noexcept {
    return api.PyObject_VectorcallDict(callable, &arg, 1, nullptr);
}

PyObject *call_with2(PyObject *callable, PyObject *a, PyObject *b) noexcept {
    PyObject *args[2] = {a, b};
    return api.PyObject_VectorcallDict(callable, args, 2, nullptr);
}

bool is_str(PyObject *obj) noexcept {
    return obj && XPy_TypeCheck(obj, api.PyUnicode_Type_ptr);
}

bool is_code(PyObject *obj) noexcept {
    return obj && XPy_TypeCheck(obj, api.PyCode_Type_ptr);
}

bool is_frame(PyObject *obj) noexcept {
    return obj && XPy_TypeCheck(obj, api.PyFrame_Type_ptr);
}

int check_record(PyObject *obj, PyObject *type, const char *type_name) noexcept {
    // A null type, as left behind by runmonitor_mod_clear, fails the check like a wrong object
    // does, so callers do not go on to read a record body.
    if (obj && type && XPy_TypeCheck(obj, reinterpret_cast<PyTypeObject *>(type))) return 0;
    api.PyErr_Format(api.PyExc_TypeError, "expected a runmonitor.%s record", type_name);
    return -1;
}

// The static specs count sizes and member offsets from the end of the object head. With a head of
// 16 bytes, a member at 8 moves to 24. This has to happen before the types are created from the
// specs.
void adjust_sizes_and_offsets(Py_ssize_t head_size) noexcept {
    static int calls = 0;  // once per process
    // The shift is made in place, so a second pass would add the head size twice.
    if (calls++) return;
    for (XPyType_Spec *spec :
         {&CInitialCallback_spec, &CPerCodeObject_spec, &CPerFile_spec, &CPerThread_spec}) {
        spec->basicsize += static_cast<int>(head_size);
        for (XPyType_Slot *slot = spec->slots; slot->slot; slot++) {
            // The member table is the one slot that holds offsets; it ends with a null name, as
            // the slot list ends with a zero slot.
            if (slot->slot != XPY_tp_members) continue;
            for (XPyMemberDef *member = static_cast<XPyMemberDef *>(slot->pfunc); member->name;
                 member++)
                member->offset += head_size;
        }
    }
}

// ---------------------------------------------------------------------------
// Initialisation entries.

extern "C" __attribute__((visibility("default"))) PyObject *PyInit_runmonitor() noexcept {
    if (XPy_Initialize() != 0) return nullptr;
    // The definition doubles as the "already set up" mark. If creating it fails, a later import
    // runs this block again, and the counter in adjust_sizes_and_offsets then prevents a second
    // shift.
    if (!gModuleDef) {
        gMonitorApi.PyDict_GetItemWithError =
            reinterpret_cast<decltype(gMonitorApi.PyDict_GetItemWithError)>(
                GetPtrNullOk(api.dll_ptr, "PyDict_GetItemWithError"));
        gMonitorApi.PyType_GetModuleByDef =
            reinterpret_cast<decltype(gMonitorApi.PyType_GetModuleByDef)>(
                GetPtrNullOk(api.dll_ptr, "PyType_GetModuleByDef"));
        gMonitorApi.PyObject_Vectorcall =
            reinterpret_cast<decltype(gMonitorApi.PyObject_Vectorcall)>(
                GetPtrNullOk(api.dll_ptr, "PyObject_Vectorcall"));
        // The type pointer is the last field of the head: at offset 8 with 8-byte pointers, the
        // head is 16 bytes.
        gObjectHeadSize = api.pyobject_offsets.type + static_cast<Py_ssize_t>(sizeof(void *));
        refresh_current_pid();
        // Only the third handler is given, which runs in the child after a fork. The parent's
        // process id does not change.
        pthread_atfork(nullptr, nullptr, refresh_current_pid);
        adjust_sizes_and_offsets(gObjectHeadSize);
        XPyModuleDef def = {};
        def.m_name = "runmonitor";
        def.m_size = sizeof(tModuleState);
        def.m_methods = runmonitor_methods;
        def.m_exec = runmonitor_exec;
        def.m_clear = runmonitor_mod_clear;
        def.m_multiple_interp_flag = 0;
        gModuleDef = CreatePy3ModuleDef(&def);
        if (!gModuleDef) {
            api.PyErr_NoMemory();
            return nullptr;
        }
    }
    // Absent in interpreters without multi-phase initialisation, which get an import error instead
    // of a call through null.
    if (!api.PyModuleDef_Init) {
        api.PyErr_SetString(api.PyExc_ImportError ? api.PyExc_ImportError : api.PyExc_RuntimeError,
                            "runmonitor requires Python 3.12");
        return nullptr;
    }
    // Returns the definition, not a module: the import system creates the module from it and then
    // runs runmonitor_exec.
    return api.PyModuleDef_Init(gModuleDef);
}

// Python 2 looks for this entry; the monitor serves 3.12 only.
extern "C" __attribute__((visibility("default"))) void initrunmonitor() noexcept {
    if (XPy_Initialize() != 0) return;
    // This entry returns nothing, so the pending exception is what tells the interpreter that the
    // import failed.
    api.PyErr_SetString(api.PyExc_ImportError ? api.PyExc_ImportError : api.PyExc_RuntimeError,
                        "runmonitor requires Python 3.12");
}
