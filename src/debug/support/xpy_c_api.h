// Run-time binding to the C API of whatever Python interpreter loads us.
//
// The debugger modules include no Python header and link no Python library:
// every interpreter function, singleton, exception and type object they use is
// looked up by symbol name when the module is initialised and kept in one
// binding record per module (`global_XPy_C_API_Data`).  Private fields of
// frames, thread states and the interpreter state are reached through offsets
// computed from per-version layout tables.
#ifndef TARV_DEBUG_XPY_C_API_H
#define TARV_DEBUG_XPY_C_API_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <wchar.h>

extern "C" {

// ---------------------------------------------------------------------------
// Interpreter types, declared only as far as the debugger modules need them.
// Objects are opaque: their header is read through `pyobject_offsets`.

struct _object;
typedef struct _object PyObject;
typedef PyObject PyTypeObject;   // type objects are only passed around
typedef PyObject PyFrameObject;  // frames are read through offsets or API
typedef PyObject PyCodeObject;
struct _ts;
typedef struct _ts PyThreadState;
struct _is;
typedef struct _is PyInterpreterState;
typedef ssize_t Py_ssize_t;
typedef void *PyThread_type_lock;
struct _Py_tss_t;
typedef struct _Py_tss_t Py_tss_t;
typedef int PyGILState_STATE;  // an enum in the interpreter

typedef int (*Py_tracefunc)(PyObject *obj, PyFrameObject *frame, int what, PyObject *arg);
typedef void (*PyCapsule_Destructor)(PyObject *);
typedef PyObject *(*PyCFunction)(PyObject *, PyObject *);
typedef void (*freefunc)(void *);
// The frame-evaluation function; its signature differs by version, so it is
// only stored and handed back.
typedef void *XPyFrameEvalFunction;

// The interpreter's method-table entry (stable ABI layout).
struct XPyMethodDef {
    const char *ml_name;
    void *ml_meth;
    int ml_flags;
    const char *ml_doc;
};

// The interpreter's member-table entry (stable ABI layout).
struct XPyMemberDef {
    const char *name;
    int type;
    Py_ssize_t offset;
    int flags;
    const char *doc;
};

struct XPyType_Slot {
    int slot;
    void *pfunc;
};

struct XPyType_Spec {
    const char *name;
    int basicsize;
    int itemsize;
    unsigned int flags;
    XPyType_Slot *slots;
};

enum {
    XPY_METH_VARARGS = 0x0001,
    XPY_METH_KEYWORDS = 0x0002,
    XPY_METH_NOARGS = 0x0004,
    XPY_METH_O = 0x0008,
    XPY_METH_CLASS = 0x0010,
    XPY_METH_FASTCALL = 0x0080,
    XPY_METH_METHOD = 0x0200,
};

enum {  // member types and flags
    XPY_T_INT = 1,
    XPY_T_OBJECT_EX = 16,
    XPY_T_BOOL = 14,
    XPY_T_PYSSIZET = 19,
    XPY_READONLY = 1,
};

enum {  // type slots used by the monitor's record types
    XPY_tp_dealloc = 52,
    XPY_tp_doc = 56,
    XPY_tp_finalize = 80,
    XPY_tp_init = 60,
    XPY_tp_members = 72,
    XPY_tp_methods = 64,
    XPY_tp_new = 65,
};

enum {
    XPY_TPFLAGS_BASETYPE = 1UL << 10,
    XPY_TPFLAGS_HAVE_VERSION_TAG = 1UL << 18,
    XPY_TPFLAGS_DEFAULT = XPY_TPFLAGS_HAVE_VERSION_TAG,
};

enum {  // trace-function events
    XPyTrace_CALL = 0,
    XPyTrace_EXCEPTION = 1,
    XPyTrace_LINE = 2,
    XPyTrace_RETURN = 3,
    XPyTrace_C_CALL = 4,
    XPyTrace_C_EXCEPTION = 5,
    XPyTrace_C_RETURN = 6,
    XPyTrace_OPCODE = 7,
};

enum {  // module-definition slot identifiers
    XPy_mod_create = 1,
    XPy_mod_exec = 2,
    XPy_mod_multiple_interpreters = 3,
};

enum { XPy_EQ = 2 };  // rich-comparison code for equality
enum { XPy_file_input = 257, XPy_eval_input = 258 };
#define XPY_VECTORCALL_ARGUMENTS_OFFSET ((size_t)1 << (8 * sizeof(size_t) - 1))

// ---------------------------------------------------------------------------
// Layout tables.

struct XPy_FieldWithSize {
    const char *name;
    Py_ssize_t size;
};

// Sizes a layout template can name; they become byte sizes for a target.
enum {
    XPY_SZ_PTR = -1000,   // pointer-sized member
    XPY_SZ_INT = -1001,   // 4-byte int
    XPY_SZ_CHAR = -1002,  // 1-byte char
    XPY_SZ_UNKNOWN = -1,  // filled in by binding (3.7/3.8 configuration members)
};

struct XPy_PyObjectOffsets {
    Py_ssize_t refcnt, type;
};
struct XPy_TStateOffsets {
    Py_ssize_t next, interp, frame, c_tracefunc, c_traceobj, thread_id, tracing, use_tracing,
        cframe;
    Py_ssize_t overflowed;  // 3.0 to 3.9: set while a RecursionError is handled
    Py_ssize_t async_exc;   // the exception PyThreadState_SetAsyncExc left for the thread
    // 3.11 and 3.12: the thread's own Python recursion budget (two ints)
    Py_ssize_t recursion_remaining, recursion_limit;
};
struct XPy_FrameOffsets {
    Py_ssize_t lineno, code, builtins, trace, iblock, locals, globals, back, stacktop, state;
};
struct XPy_InterpreterStateOffsets {
    Py_ssize_t eval_frame;
};
struct XPy_CFrameOffsets {
    Py_ssize_t current_frame;
};

// Every offset the debugger reads, for one interpreter build.
struct XPy_Layouts {
    XPy_PyObjectOffsets pyobject_offsets;
    XPy_TStateOffsets tstate_offsets;
    XPy_FrameOffsets frame_offsets;
    XPy_InterpreterStateOffsets interpreter_state_offsets;
    XPy_CFrameOffsets cframe_offsets;
};

// The target a layout is computed for: the running build, or any other one
// (tests compute 32-bit and trace-refs layouts on a 64-bit host).
struct XPy_LayoutTarget {
    int major_version, minor_version;
    int pointer_size;  // 4 or 8
    int trace_refs;    // 1: two list pointers precede the reference count
};

// 1 for the interpreter versions whose layouts are known (2.6, 2.7 and 3.0
// to 3.12); binding refuses every other version.
int XPy_VersionHasLayouts(int major, int minor) noexcept;

// Computes every offset for a target; misses are -1.  With `report` set each
// miss is reported on standard error as binding does.
void XPy_ComputeLayouts(const XPy_LayoutTarget *target, XPy_Layouts *out, int report) noexcept;

// Offset of `name` in `table` for a target with the given pointer size and
// type offset; with no name, the table's total size.  -1 when missing.
Py_ssize_t XPy_FieldOffsetFor(const char *name, const XPy_FieldWithSize *table, int pointer_size,
                              Py_ssize_t type_offset) noexcept;

// Named layout tables of the running build (template sizes resolved for the
// build's pointer width), exposed for the layout lookups below.
enum XPy_LayoutTableId {
    XPY_TABLE_pyobject_fields,
    XPY_TABLE_frame_fields_pre_py3d4,
    XPY_TABLE_frame_fields_py3d4,
    XPY_TABLE_frame_fields_py3d7,
    XPY_TABLE_frame_fields_py3d10,
    XPY_TABLE_py3d10_cframe_fields,
    XPY_TABLE_py3d12_cframe_fields,
    XPY_TABLE_py2_tstate_fields,
    XPY_TABLE_py3d0_tstate_fields,
    XPY_TABLE_py3d4_tstate_fields,
    XPY_TABLE_py3d7_tstate_fields,
    XPY_TABLE_py3d10_tstate_fields,
    XPY_TABLE_py3d11_tstate_fields,
    XPY_TABLE_py3d12_tstate_fields,
    XPY_TABLE_py3d6_interpreter_state_fields,
    XPY_TABLE_py3d7_interpreter_state_fields,
    XPY_TABLE_py3d8_interpreter_state_fields,
    XPY_TABLE_py3d7_core_config_fields,
    XPY_TABLE_py3d7_main_interpreter_config_fields,
    XPY_TABLE_py3d8_pyconfig_fields,
    XPY_TABLE_py3_mod_def_fields,
    XPY_TABLE_COUNT
};
// The template of a table: sizes are XPY_SZ_* codes or byte counts.
const XPy_FieldWithSize *XPy_LayoutTemplate(XPy_LayoutTableId id) noexcept;

// Layout lookups on tables of the running build, against the binding
// record's `type` offset.
Py_ssize_t FindFieldOffsetMissingOk(const char *name, const XPy_FieldWithSize *table) noexcept;
Py_ssize_t FindFieldOffset(const char *name, const XPy_FieldWithSize *table) noexcept;
Py_ssize_t FindSizeOfAllFields(const XPy_FieldWithSize *table) noexcept;

// ---------------------------------------------------------------------------
// The binding record.

// Function slots: (result, name, parameters).  Each slot is named exactly
// like the interpreter function it holds.
#define XPY_REQUIRED_FUNCTIONS(X)                                                             \
    X(int, Py_AtExit, (void (*)(void)))                                                       \
    X(PyObject *, Py_BuildValue, (const char *, ...))                                         \
    X(void, Py_DecRef, (PyObject *))                                                          \
    X(void, Py_FatalError, (const char *))                                                    \
    X(int, Py_GetRecursionLimit, (void))                                                      \
    X(void, Py_IncRef, (PyObject *))                                                          \
    X(void, Py_SetRecursionLimit, (int))                                                      \
    X(int, PyArg_ParseTuple, (PyObject *, const char *, ...))                                 \
    X(int, PyArg_ParseTupleAndKeywords, (PyObject *, PyObject *, const char *, char **, ...)) \
    X(int, PyCallable_Check, (PyObject *))                                                    \
    X(PyObject *, PyCFunction_NewEx, (XPyMethodDef *, PyObject *, PyObject *))                \
    X(int, PyDict_DelItem, (PyObject *, PyObject *))                                          \
    X(PyObject *, PyDict_GetItem, (PyObject *, PyObject *))                                   \
    X(PyObject *, PyDict_GetItemString, (PyObject *, const char *))                           \
    X(int, PyDict_Next, (PyObject *, Py_ssize_t *, PyObject **, PyObject **))                 \
    X(PyObject *, PyDict_New, (void))                                                         \
    X(int, PyDict_SetItem, (PyObject *, PyObject *, PyObject *))                              \
    X(int, PyDict_SetItemString, (PyObject *, const char *, PyObject *))                      \
    X(Py_ssize_t, PyDict_Size, (PyObject *))                                                  \
    X(PyObject *, PyDict_Values, (PyObject *))                                                \
    X(void, _PyErr_BadInternalCall, (const char *, int))                                      \
    X(void, PyErr_Clear, (void))                                                              \
    X(void, PyErr_Display, (PyObject *, PyObject *, PyObject *))                              \
    X(void, PyErr_Fetch, (PyObject **, PyObject **, PyObject **))                             \
    X(PyObject *, PyErr_Format, (PyObject *, const char *, ...))                              \
    X(int, PyErr_GivenExceptionMatches, (PyObject *, PyObject *))                             \
    X(void, PyErr_Restore, (PyObject *, PyObject *, PyObject *))                              \
    X(PyObject *, PyErr_NoMemory, (void))                                                     \
    X(void, PyErr_NormalizeException, (PyObject **, PyObject **, PyObject **))                \
    X(PyObject *, PyErr_Occurred, (void))                                                     \
    X(void, PyErr_Print, (void))                                                              \
    X(void, PyErr_SetString, (PyObject *, const char *))                                      \
    X(void, PyErr_SetObject, (PyObject *, PyObject *))                                        \
    X(void, PyEval_AcquireThread, (PyThreadState *))                                          \
    X(PyObject *, PyEval_CallObjectWithKeywords, (PyObject *, PyObject *, PyObject *))        \
    X(PyObject *, PyEval_GetBuiltins, (void))                                                 \
    X(void, PyEval_RestoreThread, (PyThreadState *))                                          \
    X(void, PyEval_ReleaseThread, (PyThreadState *))                                          \
    X(void, PyEval_SetTrace, (Py_tracefunc, PyObject *))                                      \
    X(PyThreadState *, PyEval_SaveThread, (void))                                             \
    X(int, PyFile_WriteObject, (PyObject *, PyObject *, int))                                 \
    X(void, PyFrame_FastToLocals, (PyFrameObject *))                                          \
    X(void, PyFrame_LocalsToFast, (PyFrameObject *, int))                                     \
    X(PyGILState_STATE, PyGILState_Ensure, (void))                                            \
    X(void, PyGILState_Release, (PyGILState_STATE))                                           \
    X(PyObject *, PyImport_ImportModule, (const char *))                                      \
    X(PyThreadState *, PyInterpreterState_ThreadHead, (PyInterpreterState *))                 \
    X(PyObject *, PyIter_Next, (PyObject *))                                                  \
    X(int, PyList_Append, (PyObject *, PyObject *))                                           \
    X(PyObject *, PyList_GetItem, (PyObject *, Py_ssize_t))                                   \
    X(PyObject *, PyList_New, (Py_ssize_t))                                                   \
    X(int, PyList_SetItem, (PyObject *, Py_ssize_t, PyObject *))                              \
    X(Py_ssize_t, PyList_Size, (PyObject *))                                                  \
    X(long long, PyLong_AsLongLong, (PyObject *))                                             \
    X(void *, PyLong_AsVoidPtr, (PyObject *))                                                 \
    X(PyObject *, PyLong_FromLongLong, (long long))                                           \
    X(PyObject *, PyLong_FromVoidPtr, (void *))                                               \
    X(PyObject *, PyModule_GetDict, (PyObject *))                                             \
    X(const char *, PyModule_GetName, (PyObject *))                                           \
    X(PyObject *, PyModule_New, (const char *))                                               \
    X(PyObject **, _PyObject_GetDictPtr, (PyObject *))                                        \
    X(PyObject *, PyObject_CallMethod, (PyObject *, const char *, const char *, ...))         \
    X(PyObject *, PyObject_CallObject, (PyObject *, PyObject *))                              \
    X(int, PyObject_DelItem, (PyObject *, PyObject *))                                        \
    X(PyObject *, PyObject_GetAttr, (PyObject *, PyObject *))                                 \
    X(PyObject *, PyObject_GetAttrString, (PyObject *, const char *))                         \
    X(PyObject *, PyObject_GetItem, (PyObject *, PyObject *))                                 \
    X(int, PyObject_IsTrue, (PyObject *))                                                     \
    X(PyObject *, PyObject_Repr, (PyObject *))                                                \
    X(int, PyObject_RichCompareBool, (PyObject *, PyObject *, int))                           \
    X(int, PyObject_SetAttr, (PyObject *, PyObject *, PyObject *))                            \
    X(int, PyObject_SetAttrString, (PyObject *, const char *, PyObject *))                    \
    X(int, PyObject_SetItem, (PyObject *, PyObject *, PyObject *))                            \
    X(PyObject *, PyObject_Type, (PyObject *))                                                \
    X(PyObject *, PyRun_String, (const char *, int, PyObject *, PyObject *))                  \
    X(PyObject *, PySequence_GetItem, (PyObject *, Py_ssize_t))                               \
    X(Py_ssize_t, PySequence_Length, (PyObject *))                                            \
    X(PyObject *, PySet_New, (PyObject *))                                                    \
    X(int, PySet_Add, (PyObject *, PyObject *))                                               \
    X(int, PySet_Discard, (PyObject *, PyObject *))                                           \
    X(Py_ssize_t, PySet_Size, (PyObject *))                                                   \
    X(PyObject *, PySys_GetObject, (const char *))                                            \
    X(int, PySys_SetObject, (const char *, PyObject *))                                       \
    X(PyThreadState *, PyThreadState_Get, (void))                                             \
    X(PyThreadState *, PyThreadState_Next, (PyThreadState *))                                 \
    X(PyThreadState *, PyThreadState_New, (PyInterpreterState *))                             \
    X(void, PyThreadState_Delete, (PyThreadState *))                                          \
    X(void, _PyThreadState_Init, (PyThreadState *))                                           \
    X(unsigned long, PyThread_start_new_thread, (void (*)(void *), void *))                   \
    X(unsigned long, PyThread_get_thread_ident, (void))                                       \
    X(PyThread_type_lock, PyThread_allocate_lock, (void))                                     \
    X(void, PyThread_free_lock, (PyThread_type_lock))                                         \
    X(int, PyThread_acquire_lock, (PyThread_type_lock, int))                                  \
    X(void, PyThread_release_lock, (PyThread_type_lock))                                      \
    X(int, PyType_IsSubtype, (PyTypeObject *, PyTypeObject *))                                \
    X(PyObject *, PyTuple_GetItem, (PyObject *, Py_ssize_t))                                  \
    X(PyObject *, PyTuple_New, (Py_ssize_t))                                                  \
    X(int, PyTuple_SetItem, (PyObject *, Py_ssize_t, PyObject *))                             \
    X(Py_ssize_t, PyTuple_Size, (PyObject *))                                                 \
    X(PyObject *, PyWeakref_NewRef, (PyObject *, PyObject *))

#define XPY_PY2_FUNCTIONS(X)                                              \
    X(int, PyFile_SetEncoding, (PyObject *, const char *))                \
    X(long, PyInt_AsLong, (PyObject *))                                   \
    X(Py_ssize_t, PyInt_AsSsize_t, (PyObject *))                          \
    X(PyObject *, PyInt_FromLong, (long))                                 \
    X(PyObject *, PyInt_FromSsize_t, (Py_ssize_t))                        \
    X(int, PyObject_Compare, (PyObject *, PyObject *))                    \
    X(char *, PyString_AsString, (PyObject *))                            \
    X(PyObject *, PyString_FromFormatV, (const char *, va_list))          \
    X(PyObject *, PyString_FromFormat, (const char *, ...))               \
    X(PyObject *, PyString_FromString, (const char *))                    \
    X(PyObject *, PyString_FromStringAndSize, (const char *, Py_ssize_t)) \
    X(Py_ssize_t, PyString_Size, (PyObject *))

#define XPY_PY3_FUNCTIONS(X)                          \
    X(char *, PyBytes_AsString, (PyObject *))         \
    X(PyObject *, PyBytes_FromString, (const char *)) \
    X(Py_ssize_t, PyBytes_Size, (PyObject *))         \
    X(PyObject *, PyMapping_Values, (PyObject *))

#define XPY_OPTIONAL_FUNCTIONS(X)                                                         \
    X(int, Py_AddPendingCall, (int (*)(void *), void *))                                  \
    X(int, PyThreadState_SetAsyncExc, (unsigned long, PyObject *))                        \
    X(void *, PyCObject_AsVoidPtr, (PyObject *))                                          \
    X(PyObject *, PyCObject_FromVoidPtr, (void *, void (*)(void *)))                      \
    X(int, PyCObject_SetVoidPtr, (PyObject *, void *))                                    \
    X(PyFrameObject *, PyFrame_GetBack, (PyFrameObject *))                                \
    X(PyObject *, PyModuleDef_Init, (void *))                                             \
    X(Py_ssize_t, PyVectorcall_NARGS, (size_t))                                           \
    X(XPyFrameEvalFunction, _PyInterpreterState_GetEvalFrameFunc, (PyInterpreterState *)) \
    X(void, _PyInterpreterState_SetEvalFrameFunc, (PyInterpreterState *, XPyFrameEvalFunction))

// Functions some interpreters lack; a miss installs `Backup_<name>`.
#define XPY_FALLBACK_FUNCTIONS(X)                                                               \
    X(int, _Py_IsFinalizing, (void))                                                            \
    X(void *, PyCapsule_GetPointer, (PyObject *, const char *))                                 \
    X(PyObject *, PyCapsule_New, (void *, const char *, PyCapsule_Destructor))                  \
    X(int, PyCapsule_SetDestructor, (PyObject *, PyCapsule_Destructor))                         \
    X(PyObject *, PyErr_GetHandledException, (void))                                            \
    X(void, PyErr_SetHandledException, (PyObject *))                                            \
    X(PyObject *, PyErr_GetRaisedException, (void))                                             \
    X(void, PyErr_SetRaisedException, (PyObject *))                                             \
    X(int, _PyEval_SetTrace, (PyThreadState *, Py_tracefunc, PyObject *))                       \
    X(PyObject *, PyFrame_GetBuiltins, (PyFrameObject *))                                       \
    X(PyObject *, PyFrame_GetCode, (PyFrameObject *))                                           \
    X(PyObject *, PyFrame_GetLocals, (PyFrameObject *))                                         \
    X(PyObject *, PyFrame_GetGenerator, (PyFrameObject *))                                      \
    X(PyObject *, PyFrame_GetGlobals, (PyFrameObject *))                                        \
    X(int, PyFrame_GetLineNumber, (PyFrameObject *))                                            \
    X(Py_ssize_t, PyLong_AsSsize_t, (PyObject *))                                               \
    X(PyObject *, PyLong_FromSsize_t, (Py_ssize_t))                                             \
    X(void *, PyModule_GetState, (PyObject *))                                                  \
    X(PyObject *, PyObject_VectorcallDict, (PyObject *, PyObject *const *, size_t, PyObject *)) \
    X(PyObject *, PyThreadState_GetDict, (void))                                                \
    X(PyFrameObject *, PyThreadState_GetFrame, (PyThreadState *))                               \
    X(void, _PyThreadState_SetCurrent, (PyThreadState *))                                       \
    X(void, PyThreadState_EnterTracing, (PyThreadState *))                                      \
    X(void, PyThreadState_LeaveTracing, (PyThreadState *))                                      \
    X(Py_tss_t *, PyThread_tss_alloc, (void))                                                   \
    X(void, PyThread_tss_free, (Py_tss_t *))                                                    \
    X(int, PyThread_tss_create, (Py_tss_t *))                                                   \
    X(void, PyThread_tss_delete, (Py_tss_t *))                                                  \
    X(int, PyThread_tss_set, (Py_tss_t *, void *))                                              \
    X(void *, PyThread_tss_get, (Py_tss_t *))                                                   \
    X(int, PyThread_acquire_lock_timed, (PyThread_type_lock, long long, int))                   \
    X(PyObject *, PyType_FromModuleAndSpec, (PyObject *, XPyType_Spec *, PyObject *))           \
    X(PyObject *, PyType_GetModule, (PyTypeObject *))                                           \
    X(void *, PyType_GetModuleState, (PyTypeObject *))                                          \
    X(void *, PyType_GetSlot, (PyTypeObject *, int))

// Known under an older and a newer name; the fallback is `Backup_<newer>`.
#define XPY_TWO_NAME_FUNCTIONS(X)                                                         \
    X(int, _PyCode_GetExtra, (PyObject *, Py_ssize_t, void **), PyUnstable_Code_GetExtra) \
    X(int, _PyCode_SetExtra, (PyObject *, Py_ssize_t, void *), PyUnstable_Code_SetExtra)  \
    X(Py_ssize_t, _PyEval_RequestCodeExtraIndex, (freefunc), PyUnstable_Eval_RequestCodeExtraIndex)

// The string family (looked up under plain, "UCS2" and "UCS4" names).
#define XPY_STRING_FUNCTIONS(X)                                                          \
    X(const char *, _PyUnicode_AsString, (PyObject *))                                   \
    X(PyObject *, PyUnicode_AsEncodedString, (PyObject *, const char *, const char *))   \
    X(PyObject *, PyUnicode_FromEncodedObject, (PyObject *, const char *, const char *)) \
    X(PyObject *, PyUnicode_FromFormatV, (const char *, va_list))                        \
    X(PyObject *, PyUnicode_FromFormat, (const char *, ...))                             \
    X(PyObject *, PyUnicode_FromString, (const char *))                                  \
    X(PyObject *, PyUnicode_FromStringAndSize, (const char *, Py_ssize_t))               \
    X(PyObject *, PyUnicode_FromWideChar, (const wchar_t *, Py_ssize_t))                 \
    X(const char *, PyUnicode_AsUTF8AndSize, (PyObject *, Py_ssize_t *))

#define XPY_MODULE_FUNCTIONS(X)                                                                 \
    X(PyObject *, Py_InitModule, (const char *, XPyMethodDef *, const char *, PyObject *, int)) \
    X(PyObject *, PyModule_Create2, (void *, int))

// clang-format off
#define XPY_EXCEPTIONS(X) \
    X(PyExc_AssertionError) \
    X(PyExc_AttributeError) \
    X(PyExc_IndexError) \
    X(PyExc_KeyError) \
    X(PyExc_KeyboardInterrupt) \
    X(PyExc_MemoryError) \
    X(PyExc_OSError) \
    X(PyExc_RuntimeError) \
    X(PyExc_TypeError) \
    X(PyExc_ValueError) \
    X(PyExc_StopIteration) \
    X(PyExc_SystemExit)
// clang-format on

// (slot, symbol, which line: 0 both, 2 Python 2 only, 3 Python 3 only, -1 optional)
#define XPY_TYPES(X)                               \
    X(PyBytes_Type_ptr, "PyBytes_Type", 3)         \
    X(PyCode_Type_ptr, "PyCode_Type", 0)           \
    X(PyClass_Type_ptr, "PyClass_Type", 2)         \
    X(PyDict_Type_ptr, "PyDict_Type", 0)           \
    X(PyFrame_Type_ptr, "PyFrame_Type", 0)         \
    X(PyFunction_Type_ptr, "PyFunction_Type", 0)   \
    X(PyList_Type_ptr, "PyList_Type", 0)           \
    X(PyLong_Type_ptr, "PyLong_Type", 0)           \
    X(PyMethod_Type_ptr, "PyMethod_Type", 0)       \
    X(PyModule_Type_ptr, "PyModule_Type", 0)       \
    X(PyString_Type_ptr, "PyString_Type", 2)       \
    X(PyTuple_Type_ptr, "PyTuple_Type", 0)         \
    X(PyTraceBack_Type_ptr, "PyTraceBack_Type", 0) \
    X(PyType_Type_ptr, "PyType_Type", 0)           \
    X(PyUnicode_Type_ptr, "PyUnicode_Type", 0)     \
    X(PyGen_Type_ptr, "PyGen_Type", -1)            \
    X(PyCoro_Type_ptr, "PyCoro_Type", -1)

#define XPY_DECLARE_SLOT(ret, name, params) ret(*name) params;
#define XPY_DECLARE_SLOT2(ret, name, params, newer) ret(*name) params;
#define XPY_DECLARE_EXC(name) PyObject *name;
#define XPY_DECLARE_TYPE(slot, sym, line) PyTypeObject *slot;

struct XPy_C_API_Data {
    int initialized;
    int failed_to_initialize;
    int major_version, minor_version, micro_version;
    int api_version;
    int pydebug_build;
    int can_update_refcount_directly;
    const char *dll_ptr;
    XPy_PyObjectOffsets pyobject_offsets;
    XPy_TStateOffsets tstate_offsets;
    XPy_FrameOffsets frame_offsets;
    XPy_InterpreterStateOffsets interpreter_state_offsets;
    XPy_CFrameOffsets cframe_offsets;

    XPY_REQUIRED_FUNCTIONS(XPY_DECLARE_SLOT)
    XPY_PY2_FUNCTIONS(XPY_DECLARE_SLOT)
    XPY_PY3_FUNCTIONS(XPY_DECLARE_SLOT)
    XPY_OPTIONAL_FUNCTIONS(XPY_DECLARE_SLOT)
    XPY_FALLBACK_FUNCTIONS(XPY_DECLARE_SLOT)
    XPY_TWO_NAME_FUNCTIONS(XPY_DECLARE_SLOT2)
    XPY_STRING_FUNCTIONS(XPY_DECLARE_SLOT)
    XPY_MODULE_FUNCTIONS(XPY_DECLARE_SLOT)

    PyObject *Py_None;
    PyObject *Py_True;
    PyObject *Py_False;
    const char *Py_FileSystemDefaultEncoding;
    XPY_EXCEPTIONS(XPY_DECLARE_EXC)
    // Raised when binding refuses an interpreter (not read from a variable the
    // rest of the modules use, so it is kept apart from the slots above).
    PyObject *PyExc_ImportError;
    XPY_TYPES(XPY_DECLARE_TYPE)
};

// One per module; zero-filled at load, written only by binding.  The symbol
// is hidden so that two debugger modules in one process keep their own.
extern XPy_C_API_Data global_XPy_C_API_Data __attribute__((visibility("hidden")));

// The version-independent module definition a module hands to the layer.
struct XPyModuleDef {
    const char *m_name;
    const char *m_doc;
    Py_ssize_t m_size;
    XPyMethodDef *m_methods;
    PyObject *(*m_create)(PyObject *spec, void *def);
    int (*m_exec)(PyObject *module);
    int m_multiple_interp_flag;
    int (*m_traverse)(PyObject *, int (*)(PyObject *, void *), void *);
    int (*m_clear)(PyObject *);
    void (*m_free)(void *);
};

// ---------------------------------------------------------------------------
// Binding.  0 on success, -1 on failure.  Failure also covers an interpreter
// whose layouts are unknown (before 2.6, after 3.12) and a missing required
// symbol; both leave an ImportError pending when the interpreter can take one.
int XPy_Initialize() noexcept;
int XPy_InitializeWithDllPtr(const char *dll_name) noexcept;
int XPy_InitializeGlobalData(const char *dll_name) noexcept;
void *GetPtr(const char *dll_name, const char *symbol) noexcept;
void *GetPtrNullOk(const char *dll_name, const char *symbol) noexcept;
void *GetUnicodeFunction(const char *dll_name, const char *suffix, const char *prefix,
                         int optional) noexcept;
int GetItemAsInt(PyObject *seq, int index) noexcept;

// Module creation.
PyObject *XPy_InitModule(const char *name, XPyMethodDef *methods) noexcept;
void *CreatePy3ModuleDef(const XPyModuleDef *def) noexcept;
PyObject *XPyModuleDef_Init(const XPyModuleDef *def) noexcept;

// Queries and small operations.
int XPy_GetMajorVersion() noexcept;
int XPy_GetMinorVersion() noexcept;
void *XPy_LookupPythonFunction(const char *symbol) noexcept;
PyTypeObject *XPy_BorrowType(PyObject *obj) noexcept;
int XPy_PyObjectsEqual(PyObject *a, PyObject *b) noexcept;
PyFrameObject *XPyFrame_GetBack(PyFrameObject *frame) noexcept;

XPyFrameEvalFunction XPy_GetEvalFrameFunctionNoThreadState() noexcept;
int XPy_SetEvalFrameFunctionNoThreadState(XPyFrameEvalFunction func) noexcept;
XPyFrameEvalFunction XPy_GetEvalFrameFunctionWithThreadState() noexcept;
int XPy_SetEvalFrameFunctionWithThreadState(XPyFrameEvalFunction func) noexcept;
XPyFrameEvalFunction XPy_GetEvalFrameFunctionPyInterpreterFrame() noexcept;
int XPy_SetEvalFrameFunctionPyInterpreterFrame(XPyFrameEvalFunction func) noexcept;

void AfterTracingValueChange(PyThreadState *tstate) noexcept;

// The fallbacks, each standing in for the interpreter function of that name.
#define XPY_DECLARE_BACKUP(ret, name, params) ret Backup_##name params noexcept;
#define XPY_DECLARE_BACKUP2(ret, name, params, newer) ret Backup_##newer params noexcept;
XPY_FALLBACK_FUNCTIONS(XPY_DECLARE_BACKUP)
XPY_TWO_NAME_FUNCTIONS(XPY_DECLARE_BACKUP2)
const char *Backup_PyUnicode_AsString(PyObject *obj) noexcept;
const char *Backup_PyUnicode_AsUTF8AndSize(PyObject *obj, Py_ssize_t *size) noexcept;

}  // extern "C"

// ---------------------------------------------------------------------------
// Object header access and reference counting, by the binding record.

#define XPY_API (&global_XPy_C_API_Data)

inline Py_ssize_t *XPy_RefcntPtr(PyObject *o) noexcept {
    return reinterpret_cast<Py_ssize_t *>(reinterpret_cast<char *>(o) +
                                          global_XPy_C_API_Data.pyobject_offsets.refcnt);
}
inline PyTypeObject *XPy_TYPE(PyObject *o) noexcept {
    return *reinterpret_cast<PyTypeObject **>(reinterpret_cast<char *>(o) +
                                              global_XPy_C_API_Data.pyobject_offsets.type);
}
// Reference count; only meaningful where counts are plain (up to 3.11).
inline Py_ssize_t XPy_REFCNT(PyObject *o) noexcept {
    return *XPy_RefcntPtr(o);
}

// Take a reference: in place where the build allows it, else Py_IncRef.
inline void XPy_INCREF(PyObject *o) noexcept {
    if (global_XPy_C_API_Data.can_update_refcount_directly)
        ++*XPy_RefcntPtr(o);
    else
        global_XPy_C_API_Data.Py_IncRef(o);
}
// Drop a reference: in place while the count stays above zero, so the last
// one is always released by the interpreter.
inline void XPy_DECREF(PyObject *o) noexcept {
    if (global_XPy_C_API_Data.can_update_refcount_directly && *XPy_RefcntPtr(o) > 1)
        --*XPy_RefcntPtr(o);
    else
        global_XPy_C_API_Data.Py_DecRef(o);
}
inline void XPy_XINCREF(PyObject *o) noexcept {
    if (o) XPy_INCREF(o);
}
inline void XPy_XDECREF(PyObject *o) noexcept {
    if (o) XPy_DECREF(o);
}
// Empties *slot before dropping its old value.
inline void XPy_CLEAR(PyObject *&slot) noexcept {
    PyObject *old = slot;
    slot = nullptr;
    XPy_XDECREF(old);
}
inline PyObject *XPy_NewRef(PyObject *o) noexcept {
    XPy_INCREF(o);
    return o;
}
inline PyObject *XPy_RETURN_NONE() noexcept {
    return XPy_NewRef(global_XPy_C_API_Data.Py_None);
}

// Exact type or subtype.
inline bool XPy_TypeCheck(PyObject *o, PyTypeObject *type) noexcept {
    if (!type) return false;
    PyTypeObject *t = XPy_TYPE(o);
    return t == type || global_XPy_C_API_Data.PyType_IsSubtype(t, type);
}
inline bool XPy_IsPy2() noexcept {
    return global_XPy_C_API_Data.major_version == 2;
}
// Minor-version test on the Python 3 line (false on Python 2).
inline bool XPy_Py3AtLeast(int minor) noexcept {
    return global_XPy_C_API_Data.major_version == 3 && global_XPy_C_API_Data.minor_version >= minor;
}
// Text object of the running line: unicode on 3, byte string on 2.
inline bool XPy_NativeStr_Check(PyObject *o) noexcept {
    return XPy_TypeCheck(o, XPy_IsPy2() ? global_XPy_C_API_Data.PyString_Type_ptr
                                        : global_XPy_C_API_Data.PyUnicode_Type_ptr);
}
// A new text object of the running line from UTF-8 text.
PyObject *XPy_NativeStr_FromString(const char *text) noexcept;
// An integer object from a C integer on either line.
PyObject *XPy_Int_FromSsize_t(Py_ssize_t value) noexcept;
// An integer object's value on either line (-1 with an error pending on failure).
Py_ssize_t XPy_Int_AsSsize_t(PyObject *obj) noexcept;

#endif  // TARV_DEBUG_XPY_C_API_H
