// Utf8Concat5: the UTF-8 bytes of up to five pieces joined.
#include "duvadera/utf8text/internal.h"

namespace duvadera::utf8text {
namespace {

namespace bs = duvadera::bytestore;

// Short results are joined on the stack; longer ones in a byte store.
constexpr Py_ssize_t kConcatBufferSize = 100;

// The UTF-8 bytes of a bytes object or of exactly str (the caller handled None).
const char *GetUtf8PtrAndSize(PyObject *piece, Py_ssize_t *size) {
    if (PyBytes_Check(piece)) {
        *size = PyBytes_GET_SIZE(piece);
        return PyBytes_AS_STRING(piece);
    }
    if (PyUnicode_CheckExact(piece)) return StrUtf8(piece, size);
    PyRt_RaiseExpected("unicode", piece);
    return nullptr;
}

// 1 appended (or None), 0 does not fit (nothing copied), -2 error.
int AppendToBuffer(char *buffer, Py_ssize_t *count, PyObject *piece) {
    if (piece == Py_None) return 1;
    Py_ssize_t size;
    const char *p = GetUtf8PtrAndSize(piece, &size);
    if (!p) return -2;
    if (*count + size > kConcatBufferSize) return 0;
    memcpy(buffer + *count, p, static_cast<size_t>(size));
    *count += size;
    return 1;
}

// Writes one piece (not None) through the store's method table.
int WritePiece(bs::CWritableByteStore *store, PyObject *piece) {
    Py_ssize_t size;
    const char *p = GetUtf8PtrAndSize(piece, &size);
    if (!p) return -1;
    PyObject *data =
        PyBytes_CheckExact(piece) ? Py_NewRef(piece) : PyBytes_FromStringAndSize(p, size);
    if (!data) return -1;
    PyObject *r = store->vtab->WriteStr(store, data);
    Py_DECREF(data);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

PyObject *ConcatThroughStore(PyObject *const pieces[5]) {
    PyObject *obj = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(bs::CWritableByteStore_Type));
    if (!obj) return nullptr;
    auto *store = reinterpret_cast<bs::CWritableByteStore *>(obj);
    PyObject *result = nullptr;
    for (int i = 0; i < 5; ++i)
        if (pieces[i] != Py_None && WritePiece(store, pieces[i]) < 0) goto done;
    result = store->vtab->ToString(store);
done:
    Py_DECREF(obj);
    return result;
}

}  // namespace

PyObject *Utf8Concat5Impl(PyObject *s0, PyObject *s1, PyObject *s2, PyObject *s3, PyObject *s4) {
    PyObject *const pieces[5] = {s0, s1, s2, s3, s4};
    char buffer[kConcatBufferSize];
    Py_ssize_t count = 0;
    for (PyObject *piece : pieces) {
        int r = AppendToBuffer(buffer, &count, piece);
        if (r == -2) return nullptr;
        if (r == 0) return ConcatThroughStore(pieces);
    }
    if (count == 0) return EmptyBytes();
    return PyBytes_FromStringAndSize(buffer, count);
}

PyObject *py_Utf8Concat5(PyObject *, PyObject *const *argv) {
    return Utf8Concat5Impl(argv[0], argv[1], argv[2], argv[3], argv[4]);
}

}  // namespace duvadera::utf8text
