/* The floor: a native trace function that does nothing, installed with the
   interpreter's own trace hook.  Built against each interpreter's headers. */
#include <Python.h>
#include <frameobject.h>

static int nop_trace(PyObject *obj, PyFrameObject *frame, int what, PyObject *arg) {
    (void)obj;
    (void)frame;
    (void)what;
    (void)arg;
    return 0;
}

static PyObject *install(PyObject *self, PyObject *args) {
    (void)self;
    int on = 1;
    if (!PyArg_ParseTuple(args, "|i", &on)) return NULL;
    PyEval_SetTrace(on ? nop_trace : NULL, NULL);
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {{"install", install, METH_VARARGS, NULL}, {NULL, NULL, 0, NULL}};

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, "noptrace", NULL, -1, methods};
PyMODINIT_FUNC PyInit_noptrace(void) {
    return PyModule_Create(&def);
}
#else
PyMODINIT_FUNC initnoptrace(void) {
    Py_InitModule("noptrace", methods);
}
#endif
