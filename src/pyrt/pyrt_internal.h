// Shared between the runtime's own sources; not for modules.
#ifndef TARV_PYRT_PYRT_INTERNAL_H
#define TARV_PYRT_PYRT_INTERNAL_H

#include "pyrt/pyrt.h"

// Module attributes the runtime keeps while a module initialises.
#define PYRT_INITIALISING_NAME "__pyrt_initialising__"
#define PYRT_PENDING_NAME "__pyrt_pending__"

// The module's name for messages (never null; no error left set).
const char *PyRt_ModuleName(PyObject *module);

// Completes the bindings that wait for class `name` of `module`.
int PyRt_ResolvePending(PyObject *module, const char *name, PyTypeObject *type);
// Fails when bindings still wait for a class of `module`; removes the table.
int PyRt_CheckNoPending(PyObject *module);

#endif
