// Interpreter and process utilities of the tracer module: file-object
// helpers that Python code cannot reach itself.
#ifndef TARV_DEBUG_IOOPS_H
#define TARV_DEBUG_IOOPS_H

#include <stdio.h>

#include "xpy_c_api.h"

PyObject *ioops_PyFile_SetEncoding(PyObject *self, PyObject *args);
PyObject *ioops_PyFile_WriteObject(PyObject *self, PyObject *args);
PyObject *ioops_GetFileBufferCount(PyObject *self, PyObject *args);
PyObject *ioops_CopyIntoBuffer(PyObject *self, PyObject *args);

// Bytes read ahead into a stream's buffer and not yet consumed.
int GetFileBufferCount(FILE *stream);
// A malloc'd array of the `fileno()` answers of a list's items (one -1 for an
// empty list), or null with an error set.
int *CreateFDArray(PyObject *list);

#endif
