/* Test helper: the interpreter's own "asynchronous exception pending"
 * request, which only its delivery of the exception clears (3.7 and later;
 * built against the interpreter's internal headers). */
#define Py_BUILD_CORE 1
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#if PY_VERSION_HEX >= 0x03090000
#include <internal/pycore_interp.h>
#define ASYNC_EXC_REQUEST(ts) ((ts)->interp->ceval.pending.async_exc)
#elif PY_VERSION_HEX >= 0x03080000
#include <internal/pycore_pystate.h>
#define ASYNC_EXC_REQUEST(ts) (_PyRuntime.ceval.pending.async_exc)
#else
#include <internal/pystate.h>
#define ASYNC_EXC_REQUEST(ts) (_PyRuntime.ceval.pending.async_exc)
#endif

static PyObject *requested(PyObject *self, PyObject *args) {
    (void)self;
    (void)args;
    return PyLong_FromLong(ASYNC_EXC_REQUEST(PyThreadState_Get()));
}

static PyMethodDef methods[] = {{"requested", requested, METH_NOARGS, NULL}, {NULL, NULL, 0, NULL}};
static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, "async_probe", NULL, -1, methods};

PyMODINIT_FUNC PyInit_async_probe(void) {
    return PyModule_Create(&def);
}
