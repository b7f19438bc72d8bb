// Version-independent accessors of interpreter objects.
#include "dbgcommon.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "dprintf.h"

namespace {

// Reads and writes the interpreter's frames, thread states, tracebacks, code objects and strings,
// so that callers need not care which Python version runs. Each accessor goes through the binding
// record: by a byte offset into the object, by an API function, or by a Python attribute whose
// name object is cached. Objects that merely look like frames take the attribute path, since the
// offsets fit real frames alone. Functions named borrow return pointers the caller must not
// release, while most of the get functions for objects hand over a new reference.
XPy_C_API_Data &api = global_XPy_C_API_Data;

// Each entry is filled on first use by get_cached_name and keeps its string object from then on,
// so the results must not be released by callers.
cached_name_obj gName_f_back, gName_f_globals, gName_f_locals, gName_f_trace, gName_f_trace_lines,
    gName_co_filename, gName_co_name, gName_co_firstlineno, gName_tb_frame, gName_tb_next,
    gName_gi_suspended, gName_cr_suspended;

// Offsets count bytes, hence the char pointer. An offset of -1 means the field is unavailable and
// would address the byte before the object, so it must be ruled out first.
char *field_ptr(void *base, Py_ssize_t offset) {
    return static_cast<char *>(base) + offset;
}

// Attribute read through a cached name; new reference or empty with the
// error pending.
PyObject *get_attr(PyObject *obj, const char *name, cached_name_obj *cache) {
    PyObject *name_obj = get_cached_name(name, cache);
    if (!name_obj) return nullptr;
    return api.PyObject_GetAttr(obj, name_obj);
}

// Builds the argument tuple for the one to three argument calls; n must not exceed the three slots
// of items. The caller keeps its own references to the arguments and gets a new reference, or null
// with the error pending.
PyObject *call_with_args(PyObject *callable, int n, PyObject *a, PyObject *b, PyObject *c) {
    PyObject *args = api.PyTuple_New(n);
    if (!args) return nullptr;
    PyObject *items[3] = {a, b, c};
    // PyTuple_SetItem takes over the reference it is given, so each argument is given an extra
    // one. Without it, releasing the tuple would release the caller's reference.
    for (int i = 0; i < n; i++) api.PyTuple_SetItem(args, i, XPy_NewRef(items[i]));
    PyObject *result = api.PyObject_CallObject(callable, args);
    XPy_DECREF(args);
    return result;
}

// Call this before PyErr_Clear, while the exception is still there to be logged. Callers that want
// to drop the error clear it themselves.
void log_failure(const char *text) {
    if (!gDPrintfFile) return;
    do_dprintf(kLogInternalFailures, "%s", text);
    do_dlogexception();
}

// The text object types of the running line.
bool is_text_object(PyObject *obj) {
    // Python 2 has two text types, and both count here.
    if (XPy_IsPy2())
        return XPy_TypeCheck(obj, api.PyString_Type_ptr) ||
               XPy_TypeCheck(obj, api.PyUnicode_Type_ptr);
    return XPy_TypeCheck(obj, api.PyUnicode_Type_ptr);
}

}  // namespace

PyObject *get_cached_name(const char *name, cached_name_obj *cache) noexcept {
    // A failed creation leaves the entry null, so the next call tries again.
    if (!cache->obj) cache->obj = XPy_NativeStr_FromString(name);
    return cache->obj;
}

void *lookup_python_function(const char *symbol) noexcept {
    // A null path opens the running program itself, which makes symbols of the executable and its
    // globally loaded libraries visible. The later dlclose only drops this handle, so the address
    // found stays usable.
    void *handle = dlopen(nullptr, RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) return nullptr;
    void *address = dlsym(handle, symbol);
    dlclose(handle);
    return address;
}

PyObject *do_one_arg_call(PyObject *callable, PyObject *a) noexcept {
    return call_with_args(callable, 1, a, nullptr, nullptr);
}

PyObject *do_two_arg_call(PyObject *callable, PyObject *a, PyObject *b) noexcept {
    return call_with_args(callable, 2, a, b, nullptr);
}

PyObject *do_three_arg_call(PyObject *callable, PyObject *a, PyObject *b, PyObject *c) noexcept {
    return call_with_args(callable, 3, a, b, c);
}

// Guards the direct field reads: an offset applied to an object of another type would read
// unrelated memory. Null gives false.
bool is_interpreter_frame(PyObject *obj) noexcept {
    return obj && XPy_TypeCheck(obj, api.PyFrame_Type_ptr);
}

PyFrameObject *get_thread_state_frame(PyThreadState *tstate) noexcept {
    return api.PyThreadState_GetFrame(tstate);
}

// Returns a new reference, or null at the end of the stack. The attribute path turns None into
// null so that both paths end a walk in the same way.
PyObject *get_frame_back(PyObject *frame) noexcept {
    if (is_interpreter_frame(frame)) return XPyFrame_GetBack(frame);
    PyObject *back = get_attr(frame, "f_back", &gName_f_back);
    if (back == api.Py_None) {
        XPy_DECREF(back);
        return nullptr;
    }
    return back;
}

int is_outermost_frame(PyObject *frame) noexcept {
    PyObject *back = get_frame_back(frame);
    if (!back) return 1;
    XPy_DECREF(back);
    return 0;
}

// Counts the frames from the innermost outwards; a null tstate means the current thread. If a
// calls b and b calls c, the loop runs three times and returns 3; a thread without a frame gives
// 0.
int get_stack_depth(PyThreadState *tstate) noexcept {
    if (!tstate) tstate = api.PyThreadState_Get();
    int depth = 0;
    PyObject *frame = get_thread_state_frame(tstate);
    while (frame) {
        depth++;
        // The caller frame is fetched before the current one is released, because the release may
        // free the frame that leads to it. One reference is held at a time.
        PyObject *back = get_frame_back(frame);
        XPy_DECREF(frame);
        frame = back;
    }
    return depth;
}

int get_frame_lineno(PyObject *frame) noexcept {
    return api.PyFrame_GetLineNumber(frame);
}

int get_frame_iblock(PyObject *frame) noexcept {
    // Without a known offset the result is -1.
    if (api.frame_offsets.iblock == -1) return -1;
    return *reinterpret_cast<int *>(field_ptr(frame, api.frame_offsets.iblock));
}

PyObject *get_frame_code(PyObject *frame) noexcept {
    return api.PyFrame_GetCode(frame);
}

PyObject *get_frame_generator(PyObject *frame) noexcept {
    return api.PyFrame_GetGenerator(frame);
}

PyObject *get_frame_globals(PyObject *frame) noexcept {
    if (is_interpreter_frame(frame)) return api.PyFrame_GetGlobals(frame);
    return get_attr(frame, "f_globals", &gName_f_globals);
}

PyObject *get_frame_locals(PyObject *frame) noexcept {
    if (is_interpreter_frame(frame)) return api.PyFrame_GetLocals(frame);
    return get_attr(frame, "f_locals", &gName_f_locals);
}

PyObject *get_frame_builtins(PyObject *frame) noexcept {
    return api.PyFrame_GetBuiltins(frame);
}

// Null means that no trace function is set. The attribute path reports that as None, which is
// mapped to null to match the direct read.
PyObject *borrow_frame_trace(PyObject *frame) noexcept {
    if (is_interpreter_frame(frame) && api.frame_offsets.trace != -1)
        return *reinterpret_cast<PyObject **>(field_ptr(frame, api.frame_offsets.trace));
    PyObject *trace = borrow_attrib(frame, "f_trace", &gName_f_trace);
    return trace == api.Py_None ? nullptr : trace;
}

// A null trace removes the trace function. The caller must hold its own reference to trace during
// the call, because the old value is released before the new one is counted and both may be the
// same object.
void set_frame_trace(PyObject *frame, PyObject *trace) noexcept {
    if (is_interpreter_frame(frame) && api.frame_offsets.trace != -1) {
        PyObject **slot = reinterpret_cast<PyObject **>(field_ptr(frame, api.frame_offsets.trace));
        // The slot is emptied before the old object is released, since a release can run Python
        // code that must not find a dying object in the frame.
        PyObject *old = *slot;
        *slot = nullptr;
        XPy_XDECREF(old);
        XPy_XINCREF(trace);
        *slot = trace;
        return;
    }
    PyObject *name = get_cached_name("f_trace", &gName_f_trace);
    // Null cannot be stored as an attribute value, so None stands in for it. No status is
    // returned, so a failure is logged and cleared here.
    if (!name || api.PyObject_SetAttr(frame, name, trace ? trace : api.Py_None) != 0) {
        log_failure("Exception raised when setting f_trace on frame");
        api.PyErr_Clear();
    }
}

int is_frame_trace_lines_supported() noexcept {
    return XPy_Py3AtLeast(7) ? 1 : 0;
}

// Returns 0 without doing anything before Python 3.7, which introduced the attribute, and -1 with
// the error pending when the change fails.
int set_frame_trace_lines(PyObject *frame, int flag) noexcept {
    if (!XPy_Py3AtLeast(7)) return 0;
    PyObject *name = get_cached_name("f_trace_lines", &gName_f_trace_lines);
    if (!name) return -1;
    return api.PyObject_SetAttr(frame, name, flag ? api.Py_True : api.Py_False);
}

PyObject *get_frame_filename(PyObject *frame) noexcept {
    PyObject *code = get_frame_code(frame);
    if (!code) return nullptr;
    PyObject *name = get_attr(code, "co_filename", &gName_co_filename);
    XPy_DECREF(code);
    return name;
}

PyObject *get_frame_code_name(PyObject *frame) noexcept {
    PyObject *code = get_frame_code(frame);
    // A frame without code yields None here, whereas get_frame_filename yields null.
    if (!code) return XPy_RETURN_NONE();
    PyObject *name = get_attr(code, "co_name", &gName_co_name);
    XPy_DECREF(code);
    return name;
}

// Gives 1 or 0, or -1 with the error pending when the attribute cannot be read. Objects that are
// neither generators nor coroutines give 0.
int get_generator_suspended(PyObject *gen) noexcept {
    if (api.PyGen_Type_ptr && XPy_TypeCheck(gen, api.PyGen_Type_ptr))
        return get_bool_attrib(gen, "gi_suspended", &gName_gi_suspended);
    if (api.PyCoro_Type_ptr && XPy_TypeCheck(gen, api.PyCoro_Type_ptr))
        return get_bool_attrib(gen, "cr_suspended", &gName_cr_suspended);
    return 0;
}

// Picks its source by version: the stack top pointer before 3.10, the state byte on 3.10, and the
// generator object after that. Failures end as 0 with the error cleared, so callers need no error
// check.
int get_frame_suspended_generator(PyObject *frame) noexcept {
    if (!is_interpreter_frame(frame)) return 0;
    // These interpreters keep the stack top null while a frame executes, so a non-null pointer
    // means the frame is not running at the moment.
    if (XPy_IsPy2() || !XPy_Py3AtLeast(10)) {
        if (api.frame_offsets.stacktop == -1) return 0;
        void *stacktop = *reinterpret_cast<void **>(field_ptr(frame, api.frame_offsets.stacktop));
        do_dprintf(kLogCore, "STACKTOP OF FRAME: %p\n", stacktop);
        return stacktop ? 1 : 0;
    }
    if (api.minor_version == 10) {
        if (api.frame_offsets.state == -1) return 0;
        // The field is one signed byte. Where plain char is unsigned, a byte of 0xFF would read as
        // 255 and never match -1.
        int state = *reinterpret_cast<signed char *>(field_ptr(frame, api.frame_offsets.state));
        do_dprintf(kLogCore, "STATE OF FRAME: %i\n", state);
        return state == -1 || state == 0 ? 1 : 0;
    }
    PyObject *gen = api.PyFrame_GetGenerator(frame);
    // An ordinary function's frame has no generator, so null is an error only if an exception is
    // pending.
    if (!gen) {
        if (api.PyErr_Occurred()) {
            log_failure("Failure in get_frame_suspended_generator()\n");
            api.PyErr_Clear();
        }
        return 0;
    }
    int result = get_generator_suspended(gen);
    XPy_DECREF(gen);
    if (result == -1) {
        if (api.PyErr_Occurred()) {
            log_failure("Failure in get_frame_suspended_generator()\n");
            api.PyErr_Clear();
        }
        return 0;
    }
    return result;
}

// The frame stays valid only as long as the traceback holds it. A null from borrow_attrib also
// passes safely through the type check.
PyObject *borrow_traceback_frame(PyObject *tb) noexcept {
    PyObject *frame = borrow_attrib(tb, "tb_frame", &gName_tb_frame);
    return is_interpreter_frame(frame) ? frame : nullptr;
}

PyObject *get_traceback_frame(PyObject *tb) noexcept {
    PyObject *frame = get_attr(tb, "tb_frame", &gName_tb_frame);
    if (!frame) return nullptr;
    if (is_interpreter_frame(frame)) return frame;
    // The attribute read gave a new reference, which must be dropped when the object is rejected.
    XPy_DECREF(frame);
    return nullptr;
}

PyObject *borrow_traceback_next(PyObject *tb) noexcept {
    PyObject *next = borrow_attrib(tb, "tb_next", &gName_tb_next);
    // The last traceback has None as its next entry; it fails the type check and becomes null,
    // which ends a walk.
    return next && XPy_TypeCheck(next, api.PyTraceBack_Type_ptr) ? next : nullptr;
}

PyObject *borrow_thread_state_traceobj(PyThreadState *tstate) noexcept {
    return *reinterpret_cast<PyObject **>(field_ptr(tstate, api.tstate_offsets.c_traceobj));
}

PyInterpreterState *borrow_thread_state_interp(PyThreadState *tstate) noexcept {
    return *reinterpret_cast<PyInterpreterState **>(field_ptr(tstate, api.tstate_offsets.interp));
}

uintptr_t get_thread_state_thread_id(PyThreadState *tstate) noexcept {
    return *reinterpret_cast<uintptr_t *>(field_ptr(tstate, api.tstate_offsets.thread_id));
}

void set_thread_state_thread_id(PyThreadState *tstate, uintptr_t id) noexcept {
    *reinterpret_cast<uintptr_t *>(field_ptr(tstate, api.tstate_offsets.thread_id)) = id;
}

int get_thread_state_use_tracing(PyThreadState *tstate) noexcept {
    // An interpreter without this field reports 1, so its absence is not taken for tracing being
    // switched off. The setter does nothing in that case.
    if (api.tstate_offsets.use_tracing == -1) return 1;
    return *reinterpret_cast<int *>(field_ptr(tstate, api.tstate_offsets.use_tracing));
}

void set_thread_state_use_tracing(PyThreadState *tstate, int value) noexcept {
    if (api.tstate_offsets.use_tracing == -1) return;
    *reinterpret_cast<int *>(field_ptr(tstate, api.tstate_offsets.use_tracing)) = value;
}

int get_thread_state_tracing(PyThreadState *tstate) noexcept {
    return *reinterpret_cast<int *>(field_ptr(tstate, api.tstate_offsets.tracing));
}

// The sign of n selects the loop: 2 enters tracing twice, -2 leaves it twice and 0 does nothing.
// The first loop stops at 0, so the second cannot run after it. Entries and exits must balance.
void add_to_thread_state_tracing(PyThreadState *tstate, int n) noexcept {
    for (; n > 0; n--) api.PyThreadState_EnterTracing(tstate);
    for (; n < 0; n++) api.PyThreadState_LeaveTracing(tstate);
}

void increment_thread_state_tracing(PyThreadState *tstate) noexcept {
    api.PyThreadState_EnterTracing(tstate);
}

void decrement_thread_state_tracing(PyThreadState *tstate) noexcept {
    api.PyThreadState_LeaveTracing(tstate);
}

int set_thread_state_trace_cfunc(PyThreadState *tstate, Py_tracefunc func,
                                 PyObject *traceobj) noexcept {
    // PyEval_SetTrace acts on the calling thread and returns no status, so this branch reports 0.
    // Another thread's state needs _PyEval_SetTrace, which is used from 3.10 on; earlier versions
    // get -1.
    if (tstate == api.PyThreadState_Get()) {
        api.PyEval_SetTrace(func, traceobj);
        return 0;
    }
    if (!XPy_Py3AtLeast(10)) return -1;
    int result = api._PyEval_SetTrace(tstate, func, traceobj);
    // The exception is dropped, so the return value alone tells the caller of a failure.
    if (result != 0 && api.PyErr_Occurred()) {
        log_failure("_PyEval_SetTrace raised exception\n");
        api.PyErr_Clear();
    }
    return result;
}

PyObject *borrow_code_name(PyObject *code) noexcept {
    return borrow_attrib(code, "co_name", &gName_co_name);
}

PyObject *borrow_code_filename(PyObject *code) noexcept {
    return borrow_attrib(code, "co_filename", &gName_co_filename);
}

PyObject *get_code_name(PyObject *code) noexcept {
    PyObject *name = borrow_code_name(code);
    // Turns the borrowed name into an owned one; the null-tolerant form lets a failed lookup pass
    // through.
    XPy_XINCREF(name);
    return name;
}

PyObject *get_code_filename(PyObject *code) noexcept {
    return get_attr(code, "co_filename", &gName_co_filename);
}

Py_ssize_t get_code_firstlineno(PyObject *code) noexcept {
    PyObject *value = get_attr(code, "co_firstlineno", &gName_co_firstlineno);
    Py_ssize_t lineno = -1;
    if (value) {
        lineno = XPy_Int_AsSsize_t(value);
        XPy_DECREF(value);
    }
    // A stored line number could itself be -1, so the pending exception decides whether the read
    // failed. It is not cleared here.
    if (lineno == -1 && api.PyErr_Occurred()) {
        if (gDPrintfFile) {
            do_dprintf(kLogInternalFailures, "%s", "get_code_firstlineno");
            do_dlogexception();
        }
        return -1;
    }
    return lineno;
}

// The text belongs to the string object and is valid only while that object lives. On Python 3, a
// non-text object or a failed conversion gives null with the error cleared.
const char *_pystring_to_c_string(PyObject *str) noexcept {
    if (XPy_IsPy2()) return api.PyString_AsString(str);
    const char *text =
        XPy_TypeCheck(str, api.PyUnicode_Type_ptr) ? api._PyUnicode_AsString(str) : nullptr;
    if (!text) {
        do_dprintf(kLogFilenames, "FAILURE: Could not convert unicode to UTF-8: %s",
                   dprint_check_pystr(str));
        api.PyErr_Clear();
    }
    return text;
}

// The copy outlives the string object and must be released with free().
char *_pystring_to_c_string_copy(PyObject *str) noexcept {
    const char *text = _pystring_to_c_string(str);
    if (!text) return nullptr;
    char *copy = strdup(text);
    if (!copy) {
        do_dprintf(kLogFilenames, "FAILURE: Out of memory copying string: %s",
                   dprint_check_pystr(str));
        api.PyErr_Clear();
    }
    return copy;
}

// Compares the text, not the type, so on Python 2 a byte string and a unicode string both holding
// abc are equal. Null, non-text or unconvertible input counts as unequal, and conversion errors
// are cleared.
int string_objects_equal(PyObject *a, PyObject *b) noexcept {
    if (!a || !b || !is_text_object(a) || !is_text_object(b)) return 0;
    const char *ta = XPy_IsPy2() && XPy_TypeCheck(a, api.PyString_Type_ptr)
                         ? api.PyString_AsString(a)
                         : api._PyUnicode_AsString(a);
    if (!ta) {
        api.PyErr_Clear();
        return 0;
    }
    const char *tb = XPy_IsPy2() && XPy_TypeCheck(b, api.PyString_Type_ptr)
                         ? api.PyString_AsString(b)
                         : api._PyUnicode_AsString(b);
    if (!tb) {
        api.PyErr_Clear();
        return 0;
    }
    return strcmp(ta, tb) == 0 ? 1 : 0;
}

int pyobjects_equal(PyObject *a, PyObject *b) noexcept {
    return XPy_PyObjectsEqual(a, b);
}

// Returns 1 or 0, or -1 with the error pending. Values other than True and False are judged by
// their truth value.
int get_bool_attrib(PyObject *obj, const char *name, cached_name_obj *cache) noexcept {
    PyObject *value = get_attr(obj, name, cache);
    if (!value) return -1;
    int result;
    if (value == api.Py_True)
        result = 1;
    else if (value == api.Py_False)
        result = 0;
    else
        result = api.PyObject_IsTrue(value);
    XPy_DECREF(value);
    return result;
}

// Reads an attribute and gives its reference back at once, which works only if something else,
// usually obj itself, owns the value. With a count of 2, one owner remains after the release and
// the pointer stays usable while that owner keeps it.
PyObject *borrow_attrib(PyObject *obj, const char *name, cached_name_obj *cache) noexcept {
    PyObject *value = get_attr(obj, name, cache);
    if (!value) return nullptr;
    // Another owner keeps it alive (immortal objects count as shared too).
    bool shared = *XPy_RefcntPtr(value) > 1;
    if (shared) {
        XPy_DECREF(value);
        return value;
    }
    // A count of 1 means the value was made just for this read and would be freed by the release,
    // so null is returned instead of a dangling pointer. No error is left pending, unlike after a
    // failed attribute read.
    log_failure("borrow_attrib failed\n");
    XPy_DECREF(value);
    api.PyErr_Clear();
    return nullptr;
}

// Looks in sys.modules without importing anything. The modules mapping is borrowed and not
// released, while the module comes back as a new reference; a missing name gives null with the
// lookup error pending.
PyObject *get_imported_module(const char *name) noexcept {
    PyObject *modules = api.PySys_GetObject("modules");
    if (!modules) return nullptr;
    PyObject *key = XPy_NativeStr_FromString(name);
    if (!key) return nullptr;
    PyObject *module = api.PyObject_GetItem(modules, key);
    XPy_DECREF(key);
    return module;
}
