// File-object and buffer utilities of the tracer module.
#include "ioops.h"

#include <stdlib.h>
#include <string.h>

#include "helpers.h"

PyObject *ioops_PyFile_SetEncoding(PyObject *, PyObject *args) {
    PyObject *file;
    const char *enc;
    if (!TAPI.PyArg_ParseTuple(args, "Os", &file, &enc)) return nullptr;
    // Python 3 has no such function: refuse instead of calling an empty slot.
    if (!TAPI.PyFile_SetEncoding) {
        TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError,
                             "PyFile_SetEncoding is not available on Python 3");
        return nullptr;
    }
    // The interpreter's function takes any object for a file object.
    static PyObject *s_file_type = (PyObject *)lookup_python_function("PyFile_Type");
    // The looked-up type is kept after the first call that gets this far. A lookup that found
    // nothing is reported to the caller as a TypeError too.
    if (!s_file_type || !tr_is_instance(file, s_file_type)) {
        TAPI.PyErr_SetString(TAPI.PyExc_TypeError, "PyFile_SetEncoding needs a file object");
        return nullptr;
    }
    // Success is nonzero here, the reverse of PyFile_WriteObject below, which answers 0 on
    // success.
    if (!TAPI.PyFile_SetEncoding(file, enc)) {
        // An exception the call has already set is kept; the generic one only fills in when there
        // is none, since returning null without an error set would itself be an error.
        if (!TAPI.PyErr_Occurred())
            TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "PyFile_SetEncoding failed");
        return nullptr;
    }
    return tr_newref(tr_none());
}

PyObject *ioops_PyFile_WriteObject(PyObject *, PyObject *args) {
    PyObject *obj, *file;
    int flags;
    if (!TAPI.PyArg_ParseTuple(args, "OOi", &obj, &file, &flags)) return nullptr;
    // The flags go through unchanged: Py_PRINT_RAW writes the object's str(), 0 its repr().
    if (TAPI.PyFile_WriteObject(obj, file, flags) != 0) {
        if (!TAPI.PyErr_Occurred())
            TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "PyFile_WriteObject failed");
        return nullptr;
    }
    return tr_newref(tr_none());
}

int GetFileBufferCount(FILE *stream) {
#if defined(__GLIBC__)
    // Both pointers lie in the read buffer: with 4096 bytes read in and 100 consumed, the answer
    // is 3996.
    return (int)(stream->_IO_read_end - stream->_IO_read_ptr);
#elif defined(__APPLE__)
    return stream->_r;
#else
    (void)stream;
    return -1;
#endif
}

typedef FILE *(*tPyFileAsFile)(PyObject *);

// Answers -1 instead of raising: each failure path here clears the pending error first or has none
// of its own to clear.
PyObject *ioops_GetFileBufferCount(PyObject *, PyObject *args) {
    CORELOG("Entering WrapGetFileBufferCount\n");
    PyObject *file;
    if (!TAPI.PyArg_ParseTuple(args, "O", &file)) {
        TAPI.PyErr_Clear();
        return tr_int(-1);
    }
    // Python 3 file objects do not wrap a C FILE, so there is no stdio buffer to measure.
    if (PY3) {
        TAPI.PyErr_Clear();
        return tr_int(-1);
    }
    // A separate flag lets a failed lookup be remembered as well; a null pointer alone could not
    // tell it from one not yet tried.
    static bool s_looked = false;
    static tPyFileAsFile s_as_file = nullptr;
    if (!s_looked) {
        s_as_file = (tPyFileAsFile)lookup_python_function("PyFile_AsFile");
        s_looked = true;
    }
    if (!s_as_file) return tr_int(-1);
    FILE *fp = s_as_file(file);
    if (!fp) {
        TAPI.PyErr_Clear();
        return tr_int(-1);
    }
    int count = GetFileBufferCount(fp);
    CORELOG("Current file buffer count = %d\n", count);
    return tr_int(count);
}

// The interpreter's buffer view; room is left for the fields some versions add.
struct tBufferView {
    // The interpreter fills this record through a pointer, so the order and types of these fields
    // must match its Py_buffer.
    void *buf;
    PyObject *obj;
    Py_ssize_t len;
    Py_ssize_t itemsize;
    int readonly;
    int ndim;
    char *format;
    Py_ssize_t *shape;
    Py_ssize_t *strides;
    Py_ssize_t *suboffsets;
    char spare[64];
};
typedef int (*tGetBuffer)(PyObject *, tBufferView *, int);
typedef void (*tReleaseBuffer)(tBufferView *);

// Copies what fits and returns the number of bytes copied; a short copy is no error. With a
// 10-byte destination, offset 8 and 5 bytes of data, n drops from 5 to 2 and 2 is returned.
PyObject *ioops_CopyIntoBuffer(PyObject *, PyObject *args) {
    PyObject *dest, *data;
    int offset;
    if (!TAPI.PyArg_ParseTuple(args, "OiO:CopyIntoBuffer", &dest, &offset, &data)) return nullptr;
    static tGetBuffer get = (tGetBuffer)lookup_python_function("PyObject_GetBuffer");
    static tReleaseBuffer release = (tReleaseBuffer)lookup_python_function("PyBuffer_Release");
    if (!get || !release) {
        TAPI.PyErr_SetString(TAPI.PyExc_RuntimeError, "the buffer interface is not available");
        return nullptr;
    }
    tBufferView out, in;
    memset(&out, 0, sizeof(out));
    memset(&in, 0, sizeof(in));
    // Neither request asks for strides, so an exporter must give one contiguous block or fail,
    // which lets a single memmove do the copy.
    if (get(dest, &out, 1 /* writable */) < 0) return nullptr;
    if (get(data, &in, 0) < 0) {
        // A view left unreleased would keep its exporter locked, a bytearray for instance against
        // resizing.
        release(&out);
        return nullptr;
    }
    PyObject *result = nullptr;
    // An offset equal to the length is accepted and copies 0 bytes.
    if (offset < 0 || (Py_ssize_t)offset > out.len) {
        TAPI.PyErr_SetString(TAPI.PyExc_ValueError, "offset outside the buffer");
    } else {
        Py_ssize_t n = out.len - offset;
        if (in.len < n) n = in.len;
        memmove((char *)out.buf + offset, in.buf, (size_t)n);  // the two views may share memory
        result = tr_int(n);
    }
    release(&in);
    release(&out);
    return result;
}

int *CreateFDArray(PyObject *list) {
    if (!tr_is_exact(list, TAPI.PyList_Type_ptr)) {
        TAPI._PyErr_BadInternalCall(__FILE__, __LINE__);
        return nullptr;
    }
    Py_ssize_t n = TAPI.PyList_Size(list);
    // At least one slot is allocated, so the -1 stored below has room even for an empty list.
    int *fds = (int *)malloc(sizeof(int) * (size_t)(n > 0 ? n : 1));
    if (!fds) {
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return nullptr;
    }
    fds[0] = -1;
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *r = TAPI.PyObject_CallMethod(TAPI.PyList_GetItem(list, i), "fileno", nullptr);
        long long v = r ? tr_as_long(r) : -1;
        tr_xdecref(r);
        // A -1 counts as failure only with an error set; a `fileno()` that really answers -1 is
        // stored like any other value.
        if (!r || (v == -1 && TAPI.PyErr_Occurred())) {
            free(fds);
            return nullptr;
        }
        fds[i] = (int)v;
    }
    return fds;
}
