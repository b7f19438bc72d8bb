// Version-independent operations on interpreter objects: frames, thread
// states, code objects, tracebacks, calls and strings.  Each reads a private
// field through the binding record's offsets where the running interpreter
// has it, and the public function (or its fallback) where it has not.
//
// `get_` operations return new references, `borrow_` operations borrowed ones.
// Everything here needs the interpreter lock except lookup_python_function.
#ifndef TARV_DEBUG_DBGCOMMON_H
#define TARV_DEBUG_DBGCOMMON_H

#include "xpy_c_api.h"

// Per-call-site cache of an attribute-name object, made on first use and
// kept for the life of the process.
struct cached_name_obj {
    PyObject *obj;
};

// Calls and symbols.
void *lookup_python_function(const char *symbol) noexcept;
PyObject *do_one_arg_call(PyObject *callable, PyObject *a) noexcept;
PyObject *do_two_arg_call(PyObject *callable, PyObject *a, PyObject *b) noexcept;
PyObject *do_three_arg_call(PyObject *callable, PyObject *a, PyObject *b, PyObject *c) noexcept;

// Frames.  A frame argument may also be a frame-like object, read through
// its attributes of the same names.
bool is_interpreter_frame(PyObject *obj) noexcept;
PyFrameObject *get_thread_state_frame(PyThreadState *tstate) noexcept;
PyObject *get_frame_back(PyObject *frame) noexcept;
int is_outermost_frame(PyObject *frame) noexcept;
int get_stack_depth(PyThreadState *tstate) noexcept;
int get_frame_lineno(PyObject *frame) noexcept;
int get_frame_iblock(PyObject *frame) noexcept;
PyObject *get_frame_code(PyObject *frame) noexcept;
PyObject *get_frame_generator(PyObject *frame) noexcept;
PyObject *get_frame_globals(PyObject *frame) noexcept;
PyObject *get_frame_locals(PyObject *frame) noexcept;
PyObject *get_frame_builtins(PyObject *frame) noexcept;
PyObject *borrow_frame_trace(PyObject *frame) noexcept;
void set_frame_trace(PyObject *frame, PyObject *trace) noexcept;
int is_frame_trace_lines_supported() noexcept;
int set_frame_trace_lines(PyObject *frame, int flag) noexcept;
PyObject *get_frame_filename(PyObject *frame) noexcept;
PyObject *get_frame_code_name(PyObject *frame) noexcept;
int get_frame_suspended_generator(PyObject *frame) noexcept;
int get_generator_suspended(PyObject *gen) noexcept;

// Tracebacks.
PyObject *borrow_traceback_frame(PyObject *tb) noexcept;
PyObject *get_traceback_frame(PyObject *tb) noexcept;
PyObject *borrow_traceback_next(PyObject *tb) noexcept;

// Thread states.
PyObject *borrow_thread_state_traceobj(PyThreadState *tstate) noexcept;
PyInterpreterState *borrow_thread_state_interp(PyThreadState *tstate) noexcept;
uintptr_t get_thread_state_thread_id(PyThreadState *tstate) noexcept;
void set_thread_state_thread_id(PyThreadState *tstate, uintptr_t id) noexcept;
int get_thread_state_use_tracing(PyThreadState *tstate) noexcept;
void set_thread_state_use_tracing(PyThreadState *tstate, int value) noexcept;
int get_thread_state_tracing(PyThreadState *tstate) noexcept;
void add_to_thread_state_tracing(PyThreadState *tstate, int n) noexcept;
void increment_thread_state_tracing(PyThreadState *tstate) noexcept;
void decrement_thread_state_tracing(PyThreadState *tstate) noexcept;
int set_thread_state_trace_cfunc(PyThreadState *tstate, Py_tracefunc func,
                                 PyObject *traceobj) noexcept;

// Code objects.
PyObject *borrow_code_name(PyObject *code) noexcept;
PyObject *borrow_code_filename(PyObject *code) noexcept;
PyObject *get_code_name(PyObject *code) noexcept;
PyObject *get_code_filename(PyObject *code) noexcept;
Py_ssize_t get_code_firstlineno(PyObject *code) noexcept;

// Strings and attributes.
const char *_pystring_to_c_string(PyObject *str) noexcept;
char *_pystring_to_c_string_copy(PyObject *str) noexcept;  // free() the result
int string_objects_equal(PyObject *a, PyObject *b) noexcept;
int pyobjects_equal(PyObject *a, PyObject *b) noexcept;
int get_bool_attrib(PyObject *obj, const char *name, cached_name_obj *cache) noexcept;
PyObject *borrow_attrib(PyObject *obj, const char *name, cached_name_obj *cache) noexcept;
PyObject *get_imported_module(const char *name) noexcept;

// The name object of `cache`, made on first use (empty with an error pending
// when it cannot be made).
PyObject *get_cached_name(const char *name, cached_name_obj *cache) noexcept;

#endif  // TARV_DEBUG_DBGCOMMON_H
