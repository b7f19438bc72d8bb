// Test-only module: exposes the support library to Python so that the
// binding, accessors, debug log and pathname operations can be exercised in
// every installed interpreter.  Built without Python headers, like the
// debugger modules.
#include <string.h>

#include "dbgcommon.h"
#include "dprintf.h"
#include "fileops.h"
#include "xpy_c_api.h"

namespace {

// A reference and not a copy, so function pointers and offsets stored in the global record after
// this line ran are seen through it.
XPy_C_API_Data &api = global_XPy_C_API_Data;
// Created on first use and kept for the life of the process. The pathname probes share it, so what
// one call registers can be found by a later lookup.
tFileOpsData *gOps;

tFileOpsData *ops() {
    // A null result is not remembered as done: the next call tries to create the data again.
    if (!gOps) gOps = create_file_ops_data(&gUnsafeGlobalDPData);
    return gOps;
}

// Turns a C string into the interpreter's native string type, with a null pointer shown to Python
// as None.
PyObject *text(const char *s) {
    return s ? XPy_NativeStr_FromString(s) : XPy_RETURN_NONE();
}

PyObject *integer(Py_ssize_t v) {
    return XPy_Int_FromSsize_t(v);
}

// A null pointer can mean "nothing there" or "failed". The pending exception decides: with one,
// null goes back and Python raises it; without one, the answer is None. A non-null object is
// handed on with the reference it came with.
PyObject *nullable(PyObject *o) {
    if (o) return o;
    return api.PyErr_Occurred() ? nullptr : XPy_RETURN_NONE();
}

PyObject *probe_record(PyObject *, PyObject *) noexcept {
    const XPy_C_API_Data &d = api;
    // The format has four ints followed by twelve Py_ssize_t values. Arguments are read by the
    // format alone, so a new entry needs its own key and value in the matching place, with "n" for
    // offsets; "i" would read the wrong width on 64-bit platforms.
    return api.Py_BuildValue(
        "{s:i,s:i,s:i,s:i,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n}", "major",
        d.major_version, "minor", d.minor_version, "pydebug", d.pydebug_build, "direct",
        d.can_update_refcount_directly, "frame_offsets.back", d.frame_offsets.back,
        "frame_offsets.lineno", d.frame_offsets.lineno, "frame_offsets.trace",
        d.frame_offsets.trace, "frame_offsets.stacktop", d.frame_offsets.stacktop,
        "frame_offsets.state", d.frame_offsets.state, "tstate_offsets.tracing",
        d.tstate_offsets.tracing, "tstate_offsets.thread_id", d.tstate_offsets.thread_id,
        "tstate_offsets.frame", d.tstate_offsets.frame, "tstate_offsets.cframe",
        d.tstate_offsets.cframe, "tstate_offsets.use_tracing", d.tstate_offsets.use_tracing,
        "cframe_offsets.current_frame", d.cframe_offsets.current_frame,
        "interpreter_state_offsets.eval_frame", d.interpreter_state_offsets.eval_frame);
}

PyObject *probe_thread_id(PyObject *, PyObject *) noexcept {
    // Read through the accessor, and so through the computed offset, which lets the caller compare
    // it with the id that Python reports.
    return api.PyLong_FromLongLong(
        static_cast<long long>(get_thread_state_thread_id(api.PyThreadState_Get())));
}

PyObject *probe_set_log(PyObject *, PyObject *args) noexcept {
    PyObject *file;
    int fileno;
    if (!api.PyArg_ParseTuple(args, "Oi", &file, &fileno)) return nullptr;
    set_dprintf_file(file, fileno, nullptr);
    return XPy_RETURN_NONE();
}

PyObject *probe_set_mask(PyObject *, PyObject *args) noexcept {
    int mask;
    if (!api.PyArg_ParseTuple(args, "i", &mask)) return nullptr;
    set_dprintf_mask(mask);
    // Answers with the mask read back from the log state and not with the argument, so the caller
    // sees what was stored.
    return integer(get_dprintf_mask());
}

PyObject *probe_dprintf(PyObject *, PyObject *args) noexcept {
    int domain;
    const char *s;
    if (!api.PyArg_ParseTuple(args, "is", &domain, &s)) return nullptr;
    // The text is passed as an argument and never as the format, so a percent sign in it is
    // printed as it stands.
    do_dprintf(domain, "%s", s);
    return XPy_RETURN_NONE();
}

PyObject *probe_no_tstate(PyObject *, PyObject *args) noexcept {
    int domain;
    const char *s;
    if (!api.PyArg_ParseTuple(args, "is", &domain, &s)) return nullptr;
    // Takes the text without a format. This caller does hold a thread state, so the probe covers
    // the output and not a call from a thread without one.
    dprint_no_tstate(domain, s);
    return XPy_RETURN_NONE();
}

// Logs a repr while an exception of the caller's is pending; reports whether
// that exception survived.
PyObject *probe_dprintf_repr(PyObject *, PyObject *args) noexcept {
    int domain;
    PyObject *obj;
    if (!api.PyArg_ParseTuple(args, "iO", &domain, &obj)) return nullptr;
    // Taking a repr can run Python code, which must not start with, or lose, an exception that
    // belongs to the caller. The KeyError set here is the one that has to come out again.
    api.PyErr_SetString(api.PyExc_KeyError, "caller's own");
    do_dprintf_repr(domain, "repr: ", obj, "\n");
    // Matching against null gives 0, so a lost exception and a replaced one both answer False.
    bool kept = api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_KeyError);
    // Returning a value while an exception is pending makes the interpreter raise SystemError, so
    // it is cleared once it has been checked.
    api.PyErr_Clear();
    return XPy_NewRef(kept ? api.Py_True : api.Py_False);
}

PyObject *probe_log_exception(PyObject *, PyObject *args) noexcept {
    PyObject *exc;
    if (!api.PyArg_ParseTuple(args, "O", &exc)) return nullptr;
    // The argument is the exception class to raise; the message is fixed so that a test can look
    // for it in the log.
    api.PyErr_SetString(exc, "logged on purpose");
    do_dlogexception();
    // Checks that some exception is still pending after logging, not that it is the same one.
    bool kept = api.PyErr_Occurred() != nullptr;
    api.PyErr_Clear();
    return XPy_NewRef(kept ? api.Py_True : api.Py_False);
}

PyObject *probe_repr1(PyObject *, PyObject *args) noexcept {
    PyObject *obj;
    if (!api.PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    const char *s = get_dprintf_repr_str1(nullptr, obj);
    // The length is counted in bytes up to the terminating zero, so for non-ASCII text it can be
    // larger than len() of the returned string.
    return api.Py_BuildValue("(si)", s, static_cast<int>(strlen(s)));
}

PyObject *probe_frame_str(PyObject *, PyObject *args) noexcept {
    PyObject *frame;
    if (!api.PyArg_ParseTuple(args, "O", &frame)) return nullptr;
    // None stands for a null frame, so Python code can reach the accessor's null case.
    return text(get_dprintf_frame_str1(frame == api.Py_None ? nullptr : frame));
}

PyObject *probe_check_pystr(PyObject *, PyObject *args) noexcept {
    PyObject *obj;
    if (!api.PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    return text(dprint_check_pystr(obj));
}

PyObject *probe_frame_back(PyObject *, PyObject *args) noexcept {
    PyObject *frame;
    if (!api.PyArg_ParseTuple(args, "O", &frame)) return nullptr;
    // The outermost frame has no caller, which is a null without an exception and so becomes None.
    return nullable(get_frame_back(frame));
}

PyObject *probe_outermost(PyObject *, PyObject *args) noexcept {
    PyObject *frame;
    if (!api.PyArg_ParseTuple(args, "O", &frame)) return nullptr;
    int r = is_outermost_frame(frame);
    // An error inside the check is dropped and shows only in the number returned, so the caller
    // sees the raw result instead of an exception.
    api.PyErr_Clear();
    return integer(r);
}

PyObject *probe_stack_depth(PyObject *, PyObject *) noexcept {
    return integer(get_stack_depth(nullptr));
}

PyObject *probe_frame_info(PyObject *, PyObject *args) noexcept {
    PyObject *frame;
    if (!api.PyArg_ParseTuple(args, "O", &frame)) return nullptr;
    PyObject *code = get_frame_code(frame);
    PyObject *globals = get_frame_globals(frame);
    PyObject *filename = get_frame_filename(frame);
    PyObject *name = get_frame_code_name(frame);
    // All four lookups are made before the check, so some may have succeeded when one fails; the
    // null-tolerant releases give those back.
    if (!code || !globals || !filename || !name) {
        XPy_XDECREF(code);
        XPy_XDECREF(globals);
        XPy_XDECREF(filename);
        XPy_XDECREF(name);
        return nullptr;
    }
    // "N" hands the four references over to the tuple, so they must not be released afterwards.
    // With "O" each would leak.
    return api.Py_BuildValue("(iNNNNi)", get_frame_lineno(frame), code, globals, filename, name,
                             get_frame_iblock(frame));
}

PyObject *probe_trace(PyObject *, PyObject *args) noexcept {
    PyObject *frame, *trace;
    if (!api.PyArg_ParseTuple(args, "OO", &frame, &trace)) return nullptr;
    // None is passed on as null, which stands for no trace function; a later read that finds null
    // is shown as None again.
    set_frame_trace(frame, trace == api.Py_None ? nullptr : trace);
    PyObject *now = borrow_frame_trace(frame);
    // The value read back is borrowed from the frame, so the result needs a reference of its own.
    return XPy_NewRef(now ? now : api.Py_None);
}

PyObject *probe_firstlineno(PyObject *, PyObject *args) noexcept {
    PyObject *obj;
    if (!api.PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    Py_ssize_t n = get_code_firstlineno(obj);
    // -1 alone is not an error; it counts as one only with an exception pending.
    if (n == -1 && api.PyErr_Occurred()) return nullptr;
    return integer(n);
}

PyObject *probe_strings_equal(PyObject *, PyObject *args) noexcept {
    PyObject *a, *b;
    if (!api.PyArg_ParseTuple(args, "OO", &a, &b)) return nullptr;
    return integer(string_objects_equal(a, b));
}

PyObject *probe_imported(PyObject *, PyObject *args) noexcept {
    const char *name;
    if (!api.PyArg_ParseTuple(args, "s", &name)) return nullptr;
    return get_imported_module(name);
}

PyObject *probe_borrow(PyObject *, PyObject *args) noexcept {
    PyObject *obj;
    const char *name;
    if (!api.PyArg_ParseTuple(args, "Os", &obj, &name)) return nullptr;
    // The caches are static so that a second call with the same name can use what the first one
    // stored. Each name gets a cache of its own, because a cache belongs to one attribute name.
    static cached_name_obj caches[8];
    static const char *names[8];
    cached_name_obj *cache = nullptr;
    for (int i = 0; i < 8 && !cache; i++) {
        // A free slot takes the name and then matches it at once. Calls with "a", "b", "a" use
        // slots 0, 1 and 0.
        if (!names[i]) names[i] = strdup(name);
        if (strcmp(names[i], name) == 0) cache = &caches[i];
    }
    if (!cache) return nullptr;
    PyObject *value = borrow_attrib(obj, name, cache);
    // The value is borrowed and may not outlive its owner, so the caller only learns whether there
    // was one.
    return XPy_NewRef(value ? api.Py_True : api.Py_False);
}

PyObject *probe_tracing(PyObject *, PyObject *args) noexcept {
    int n;
    if (!api.PyArg_ParseTuple(args, "i", &n)) return nullptr;
    PyThreadState *tstate = api.PyThreadState_Get();
    int before = get_thread_state_tracing(tstate);
    // The change is undone right after it is read, because a raised counter would keep the
    // thread's trace function from being called. Starting at 0 with n = 2, the first two results
    // are 0 and 2. The third, use_tracing, is read after the counter is back.
    add_to_thread_state_tracing(tstate, n);
    int after = get_thread_state_tracing(tstate);
    add_to_thread_state_tracing(tstate, -n);
    return api.Py_BuildValue("(iii)", before, after, get_thread_state_use_tracing(tstate));
}

PyObject *probe_suspended(PyObject *, PyObject *args) noexcept {
    PyObject *frame;
    if (!api.PyArg_ParseTuple(args, "O", &frame)) return nullptr;
    return integer(get_frame_suspended_generator(frame));
}

PyObject *probe_samefile(PyObject *, PyObject *args) noexcept {
    const char *u, *m;
    if (!api.PyArg_ParseTuple(args, "ss", &u, &m)) return nullptr;
    return integer(samefile(ops(), u, m));
}

PyObject *probe_absname(PyObject *, PyObject *args) noexcept {
    const char *name;
    if (!api.PyArg_ParseTuple(args, "s", &name)) return nullptr;
    return text(get_absname(ops(), name));
}

PyObject *probe_register(PyObject *, PyObject *args) noexcept {
    PyObject *path, *sum;
    if (!api.PyArg_ParseTuple(args, "OO", &path, &sum)) return nullptr;
    return register_canonical_pathname_pystr(ops(), path, sum);
}

PyObject *probe_lookup(PyObject *, PyObject *args) noexcept {
    PyObject *path, *sum;
    if (!api.PyArg_ParseTuple(args, "OO", &path, &sum)) return nullptr;
    return lookup_canonical_pathname_pystr(ops(), path, sum);
}

PyObject *probe_equal(PyObject *, PyObject *args) noexcept {
    PyObject *a, *b;
    if (!api.PyArg_ParseTuple(args, "OO", &a, &b)) return nullptr;
    int r = pyobjects_equal(a, b);
    // -1 means the comparison itself raised; returning null passes that exception on instead of a
    // number.
    if (r == -1) return nullptr;
    return integer(r);
}

// Installs no trace function on another thread's state; answers the result
// and whether an error was left pending.
PyObject *probe_trace_other(PyObject *, PyObject *) noexcept {
    PyThreadState *self = api.PyThreadState_Get();
    // Walks the interpreter's list of thread states and takes the first that is not the caller's
    // own. With a single thread the walk ends at null and the answer is None.
    PyThreadState *other = api.PyInterpreterState_ThreadHead(borrow_thread_state_interp(self));
    while (other && other == self) other = api.PyThreadState_Next(other);
    if (!other) return XPy_RETURN_NONE();
    int rc = set_thread_state_trace_cfunc(other, nullptr, nullptr);
    // The pending state is noted before it is cleared, since the tuple has to be returned with no
    // exception set.
    bool pending = api.PyErr_Occurred() != nullptr;
    api.PyErr_Clear();
    return api.Py_BuildValue("(ii)", rc, pending ? 1 : 0);
}

// Outputs of a fresh log state with a valid file and the given mask.
PyObject *probe_outputs(PyObject *, PyObject *args) noexcept {
    PyObject *file;
    int mask;
    if (!api.PyArg_ParseTuple(args, "Oi", &file, &mask)) return nullptr;
    // Uses a log state of its own, so the process-wide log file and mask are left alone.
    tDPData *dp = create_dp_data();
    if (!dp) return api.PyErr_NoMemory();
    set_dp_data_file_obj(dp, file, -1, nullptr);
    set_dp_data_mask(dp, mask);
    tSingleDPData *dest = &dp->shared_single_dp_data;
    // Each comparison gives 1 if that output points at the shared destination after the mask was
    // applied, and 0 otherwise.
    PyObject *result = api.Py_BuildValue("(iiiiii)", dp->core == dest, dp->filenames == dest,
                                         dp->internal_failures == dest, dp->threading == dest,
                                         dp->initial_monitoring_callbacks == dest,
                                         dp->second_monitoring_callbacks == dest);
    // A null output stands for a disabled one, and writing to it has to do nothing.
    do_dp(nullptr, "%s", "never written");
    // Freed only after the comparisons, which look inside it, and also when building the tuple
    // failed.
    free_dp_data(dp);
    return result;
}

// Builds the Python name and the function name from one word. Pasting the prefix also allows a
// name such as register, which is a C++ keyword and could not name a function by itself. All
// entries take an argument tuple, including those that ignore it.
#define ENTRY(name) \
    { #name, reinterpret_cast < void *>(probe_##name), XPY_METH_VARARGS, nullptr }
// The interpreter keeps pointers into this table, so it has to live as long as the module. The
// all-null entry ends it.
XPyMethodDef gMethods[] = {
    ENTRY(record),       ENTRY(thread_id),     ENTRY(set_log),
    ENTRY(set_mask),     ENTRY(dprintf),       ENTRY(no_tstate),
    ENTRY(dprintf_repr), ENTRY(log_exception), ENTRY(repr1),
    ENTRY(frame_str),    ENTRY(check_pystr),   ENTRY(frame_back),
    ENTRY(outermost),    ENTRY(stack_depth),   ENTRY(frame_info),
    ENTRY(trace),        ENTRY(firstlineno),   ENTRY(strings_equal),
    ENTRY(imported),     ENTRY(borrow),        ENTRY(tracing),
    ENTRY(suspended),    ENTRY(samefile),      ENTRY(absname),
    ENTRY(register),     ENTRY(lookup),        ENTRY(equal),
    ENTRY(trace_other),  ENTRY(outputs),       {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Python 3 looks up this name and uses the module returned; null means that the import failed.
extern "C" __attribute__((visibility("default"))) PyObject *PyInit_xpyprobe() noexcept {
    return XPy_InitModule("xpyprobe", gMethods);
}

// Python 2 looks up this name and expects no result, so a failure is visible only through the
// pending exception.
extern "C" __attribute__((visibility("default"))) void initxpyprobe() noexcept {
    XPy_InitModule("xpyprobe", gMethods);
}
