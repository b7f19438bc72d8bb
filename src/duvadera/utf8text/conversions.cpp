// Conversions between str and UTF-8 bytes, whole or of a slice.
#include "duvadera/utf8text/internal.h"

namespace duvadera::utf8text {
namespace {

// Decodes strictly, and with "replace" when the strict decoding fails.
PyObject *DecodeUtf8Lenient(const char *p, Py_ssize_t n) {
    PyObject *s = PyUnicode_DecodeUTF8(p, n, "strict");
    // Only subclasses of Exception lead to the second attempt; a KeyboardInterrupt, for instance,
    // stays set and null is returned.
    if (s || !PyErr_ExceptionMatches(PyExc_Exception)) return s;
    PyRt_ClearError();
    // Each undecodable sequence becomes U+FFFD, so the bytes 61 FF give "a" followed by U+FFFD.
    return PyUnicode_DecodeUTF8(p, n, "replace");
}

// Positions count characters and the result is a new reference. For "hello" with start -3 and the
// default end, n is 5, the bounds become 2 and 5, and the result is "llo".
PyObject *StrRange(PyObject *s, Py_ssize_t start, Py_ssize_t end) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    // A str is immutable, so the whole range can share the object instead of copying it.
    if (start == 0 && end >= n) return Py_NewRef(s);
    Py_ssize_t cs = ClampSliceBound(start, n), ce = ClampSliceBound(end, n);
    if (cs >= ce) return EmptyStr();
    return PyUnicode_Substring(s, cs, ce);
}

// Buffer and range of AsStrFromPtr / AsUtf8FromPtr: bytes start..end-1 are
// read when start < end, so both must then lie within the object.
int PtrRangeArgs(PyObject *const *argv, const char **p, Py_ssize_t *start, Py_ssize_t *end) {
    Py_ssize_t len;
    if (pyforms::CheckBuffer(argv[0], "c_ptr") < 0 || PyRt_IndexAsSsize(argv[1], start) < 0 ||
        PyRt_IndexAsSsize(argv[2], end) < 0)
        return -1;
    pyforms::BufferData(argv[0], p, &len);
    // A reversed or empty range passes unchecked, because the callers then return an empty result
    // without touching the pointer. With 4 bytes, 5 to 3 is accepted, while 2 to 6 raises
    // ValueError for the end.
    if (*start < *end && (pyforms::CheckPosition("start", *start, 0, len) < 0 ||
                          pyforms::CheckPosition("end", *end, 0, len) < 0))
        return -1;
    return 0;
}

}  // namespace

// The range counts bytes and may split a character: starting at the second byte of C3 A9 leaves A9
// alone, which decodes to U+FFFD.
PyObject *AsStrFromPtrImpl(const char *c_ptr, Py_ssize_t start, Py_ssize_t end) {
    if (start >= end) return EmptyStr();
    return DecodeUtf8Lenient(c_ptr + start, end - start);
}

PyObject *AsUtf8FromPtrImpl(const char *c_ptr, Py_ssize_t start, Py_ssize_t end) {
    if (start >= end) return EmptyBytes();
    return PyBytes_FromStringAndSize(c_ptr + start, end - start);
}

// The range is measured in the units of the argument: bytes for bytes, characters for str. With
// end 1, the str "é1" gives C3 A9, but its encoded form C3 A9 31 gives only C3.
PyObject *AsUtf8Impl(PyObject *s, const OptRange *opt) {
    Py_ssize_t start, end;
    RangeArgs(opt, &start, &end);
    if (s == Py_None) Py_RETURN_NONE;
    if (PyBytes_Check(s)) {
        if (!PyBytes_CheckExact(s)) return PyRt_RaiseExpected("bytes", s), nullptr;
        Py_ssize_t n = PyBytes_GET_SIZE(s);
        if (start == 0 && end >= n) return Py_NewRef(s);
        // Clamped bounds may still cross, as with start 4 and end 2; the callee turns that into
        // empty bytes.
        return AsUtf8FromPtrImpl(PyBytes_AS_STRING(s), ClampSliceBound(start, n),
                                 ClampSliceBound(end, n));
    }
    if (PyUnicode_Check(s)) {
        if (!PyUnicode_CheckExact(s)) return PyRt_RaiseExpected("unicode", s), nullptr;
        // Slicing comes before encoding so that the positions stay character positions. A lone
        // surrogate inside the slice makes the encoding fail, and null is returned with the
        // exception set.
        PyObject *sub = StrRange(s, start, end);
        if (!sub) return nullptr;
        PyObject *r = PyUnicode_AsUTF8String(sub);
        Py_DECREF(sub);
        return r;
    }
    PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", s);
    return nullptr;
}

PyObject *AsUnicodeImpl(PyObject *s, const OptRange *opt) {
    Py_ssize_t start, end;
    RangeArgs(opt, &start, &end);
    if (s == Py_None) Py_RETURN_NONE;
    if (PyUnicode_Check(s)) {
        if (!PyUnicode_CheckExact(s)) return PyRt_RaiseExpected("unicode", s), nullptr;
        return StrRange(s, start, end);
    }
    if (PyBytes_Check(s)) {
        if (!PyBytes_CheckExact(s)) return PyRt_RaiseExpected("bytes", s), nullptr;
        Py_ssize_t n = PyBytes_GET_SIZE(s);
        // Bytes are cut before they are decoded, so these positions are byte offsets, unlike those
        // of the str branch.
        return AsStrFromPtrImpl(PyBytes_AS_STRING(s), ClampSliceBound(start, n),
                                ClampSliceBound(end, n));
    }
    PyErr_SetString(PyExc_ValueError, "Not a bytes or unicode instance");
    return nullptr;
}

PyObject *AsStrImpl(PyObject *s, const OptRange *opt) {
    if (s == Py_None) Py_RETURN_NONE;
    if (PyUnicode_Check(s) || PyBytes_Check(s)) return AsUnicodeImpl(s, opt);
    if (PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr), nullptr;
    // Neither str nor bytes reaches this call, so it ends in the ValueError of AsUtf8Impl.
    return AsUtf8Impl(s, opt);
}

PyObject *BytesForIntegerImpl(Py_ssize_t i) {
    return PyBytes_FromFormat("%zd", i);
}

// A stored byte FF also returns 255, so callers must check for an exception to tell it from a
// failure.
uint8_t GetOneByteImpl(PyObject *s, Py_ssize_t i) {
    if (s == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return 255;
    }
    // The size is read without a type check: apart from None, the caller must pass a bytes object.
    Py_ssize_t n = PyBytes_GET_SIZE(s);
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError, "string index out of range");
        return 255;
    }
    return static_cast<uint8_t>(PyBytes_AS_STRING(s)[i]);
}

// ---------------------------------------------------------------------------
// Python-visible forms

int OptRangeArgs(PyObject *const *argv, OptRange *opt) {
    opt->n = 0;
    opt->start = 0;
    opt->end = kLargestSize;
    if (argv[1]) {
        if (PyRt_IndexAsSsize(argv[1], &opt->start) < 0) return -1;
        opt->n = 1;
    }
    if (argv[2]) {
        if (PyRt_IndexAsSsize(argv[2], &opt->end) < 0) return -1;
        // An end given without a start also sets n to 2; RangeArgs then reads the start too, which
        // is why it was preset to 0.
        opt->n = 2;
    }
    return 0;
}

PyObject *py_AsUtf8(PyObject *, PyObject *const *argv) {
    OptRange opt;
    return OptRangeArgs(argv, &opt) < 0 ? nullptr : AsUtf8Impl(argv[0], &opt);
}

PyObject *py_AsUnicode(PyObject *, PyObject *const *argv) {
    OptRange opt;
    return OptRangeArgs(argv, &opt) < 0 ? nullptr : AsUnicodeImpl(argv[0], &opt);
}

PyObject *py_AsStr(PyObject *, PyObject *const *argv) {
    OptRange opt;
    return OptRangeArgs(argv, &opt) < 0 ? nullptr : AsStrImpl(argv[0], &opt);
}

PyObject *py_AsStrFromPtr(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t start, end;
    return PtrRangeArgs(argv, &p, &start, &end) < 0 ? nullptr : AsStrFromPtrImpl(p, start, end);
}

PyObject *py_AsUtf8FromPtr(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t start, end;
    return PtrRangeArgs(argv, &p, &start, &end) < 0 ? nullptr : AsUtf8FromPtrImpl(p, start, end);
}

PyObject *py_BytesForInteger(PyObject *, PyObject *const *argv) {
    Py_ssize_t i;
    return PyRt_IndexAsSsize(argv[0], &i) < 0 ? nullptr : BytesForIntegerImpl(i);
}

// Unlike the typed entry, this returns a slice of length one, not an integer, and an index at or
// past the end of a bytes object gives an empty slice instead of IndexError.
PyObject *py_GetOneByte(PyObject *, PyObject *const *argv) {
    PyObject *s = argv[0];
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[1], &i) < 0) return nullptr;
    if (i < 0) {
        Py_ssize_t n = PyObject_Length(s);
        if (n < 0) return nullptr;
        i += n;
    }
    // At the largest index i + 1 would overflow, so the empty slice i to i is requested.
    return PySequence_GetSlice(s, i, i < kLargestSize ? i + 1 : i);
}

}  // namespace duvadera::utf8text
