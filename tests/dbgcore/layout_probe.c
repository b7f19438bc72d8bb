/* Offsets of the structure members the debugger reads, taken from an
   interpreter's own headers.  Members the debugger must not use on that
   version are printed as -1, as the layout calculator gives them. */
#if PY_PROBE_INTERNAL
#define Py_BUILD_CORE 1
#endif
#include <Python.h>
#include <frameobject.h>
#include <stddef.h>
#include <stdio.h>
#if PY_PROBE_INTERNAL
#include <internal/pycore_pystate.h>
#endif

/* Prints the real offsets of interpreter structure members by applying offsetof to the headers it
   is compiled with. Each name is fixed, while preprocessor tests on the version choose between a
   real offset and -1. It has to be built once per interpreter version, and its output describes
   only that build. The cast to long lets one format serve both offsets and -1. */
#define SHOW(name, value) printf("%s %ld\n", name, (long)(value))
#define NONE(name) SHOW(name, -1)

int main(void) {
    SHOW("pyobject_offsets.refcnt", offsetof(PyObject, ob_refcnt));
    SHOW("pyobject_offsets.type", offsetof(PyObject, ob_type));
#if PY_VERSION_HEX < 0x030B0000
    /* Below 3.11 the frame structure is visible through frameobject.h. From 3.11 on its members
       are not, so the other branch prints -1 for all of them. */
    SHOW("frame_offsets.lineno", offsetof(PyFrameObject, f_lineno));
    SHOW("frame_offsets.code", offsetof(PyFrameObject, f_code));
    SHOW("frame_offsets.builtins", offsetof(PyFrameObject, f_builtins));
    SHOW("frame_offsets.trace", offsetof(PyFrameObject, f_trace));
    SHOW("frame_offsets.iblock", offsetof(PyFrameObject, f_iblock));
    SHOW("frame_offsets.locals", offsetof(PyFrameObject, f_locals));
    SHOW("frame_offsets.globals", offsetof(PyFrameObject, f_globals));
    SHOW("frame_offsets.back", offsetof(PyFrameObject, f_back));
#if PY_VERSION_HEX < 0x030A0000
    /* Below 3.11 exactly one of stacktop and state gets a real offset. Pre-releases count as the
       new version: 3.10.0a1 is 0x030A00A1, already above 0x030A0000. */
    SHOW("frame_offsets.stacktop", offsetof(PyFrameObject, f_stacktop));
    NONE("frame_offsets.state");
#else
    NONE("frame_offsets.stacktop");
    SHOW("frame_offsets.state", offsetof(PyFrameObject, f_state));
#endif
#else
    NONE("frame_offsets.lineno");
    NONE("frame_offsets.code");
    NONE("frame_offsets.builtins");
    NONE("frame_offsets.trace");
    NONE("frame_offsets.iblock");
    NONE("frame_offsets.locals");
    NONE("frame_offsets.globals");
    NONE("frame_offsets.back");
    NONE("frame_offsets.stacktop");
    NONE("frame_offsets.state");
#endif
    SHOW("tstate_offsets.next", offsetof(PyThreadState, next));
    SHOW("tstate_offsets.interp", offsetof(PyThreadState, interp));
    SHOW("tstate_offsets.c_tracefunc", offsetof(PyThreadState, c_tracefunc));
    SHOW("tstate_offsets.c_traceobj", offsetof(PyThreadState, c_traceobj));
    SHOW("tstate_offsets.thread_id", offsetof(PyThreadState, thread_id));
    SHOW("tstate_offsets.async_exc", offsetof(PyThreadState, async_exc));
    SHOW("tstate_offsets.tracing", offsetof(PyThreadState, tracing));
#if PY_VERSION_HEX < 0x030A0000
    SHOW("tstate_offsets.use_tracing", offsetof(PyThreadState, use_tracing));
#else
    NONE("tstate_offsets.use_tracing");
#endif
#if PY_VERSION_HEX < 0x030B0000
    SHOW("tstate_offsets.frame", offsetof(PyThreadState, frame));
    NONE("tstate_offsets.cframe");
#else
    /* The thread state gives either frame or cframe, never both, with the switch at 3.11. */
    NONE("tstate_offsets.frame");
    SHOW("tstate_offsets.cframe", offsetof(PyThreadState, cframe));
#endif
#if PY_VERSION_HEX >= 0x030C0000
    /* 3.12 added the py_ prefix to these members; the printed names stay the same so that results
       remain comparable. */
    SHOW("tstate_offsets.recursion_remaining", offsetof(PyThreadState, py_recursion_remaining));
    SHOW("tstate_offsets.recursion_limit", offsetof(PyThreadState, py_recursion_limit));
#elif PY_VERSION_HEX >= 0x030B0000
    SHOW("tstate_offsets.recursion_remaining", offsetof(PyThreadState, recursion_remaining));
    SHOW("tstate_offsets.recursion_limit", offsetof(PyThreadState, recursion_limit));
#else
    NONE("tstate_offsets.recursion_remaining");
    NONE("tstate_offsets.recursion_limit");
#endif
#if PY_MAJOR_VERSION == 3 && PY_VERSION_HEX < 0x030A0000
    /* The test of the major version is needed because Python 2 also has a hex version below
       0x030A0000. */
    SHOW("tstate_offsets.overflowed", offsetof(PyThreadState, overflowed));
#else
    NONE("tstate_offsets.overflowed");
#endif
#if PY_VERSION_HEX >= 0x030B0000
    /* From 3.11 the offset is real and before 3.10 it is -1. On 3.10 no line is printed at all, so
       a reader of the output must accept a missing name. */
    SHOW("cframe_offsets.current_frame", offsetof(_PyCFrame, current_frame));
#elif PY_VERSION_HEX >= 0x030A0000
    /* 3.10's record has no such member; the offset is never used there, since
       the thread state's record pointer is not read on 3.10. */
#else
    NONE("cframe_offsets.current_frame");
#endif
#if PY_VERSION_HEX >= 0x03060000 && PY_VERSION_HEX < 0x03090000
    /* Covers 3.6 to 3.8. On 3.8 this structure is defined only in the internal headers, so the
       probe needs PY_PROBE_INTERNAL set there. */
    SHOW("interpreter_state_offsets.eval_frame", offsetof(PyInterpreterState, eval_frame));
#else
    NONE("interpreter_state_offsets.eval_frame");
#endif
    return 0;
}
