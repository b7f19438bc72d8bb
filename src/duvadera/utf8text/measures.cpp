// Measures of text in characters and in UTF-8 bytes, and the character at a
// byte position.
#include "duvadera/utf8text/internal.h"

namespace duvadera::utf8text {
namespace {

// Number of bytes among p[0..n-1] that start a character.
Py_ssize_t CountLeadBytes(const unsigned char *p, Py_ssize_t n) {
    if (n <= 0) return 0;
    Py_ssize_t continuation = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        // Bit 7 set and bit 6 clear in a byte marks a continuation byte.
        continuation += __builtin_popcountll(w & ~(w << 1) & 0x8080808080808080ULL);
    }
    for (; i < n; ++i) continuation += IsContinuationByte(p[i]);
    return n - continuation;
}

// UTF-8 length of the code points s[start..end).
Py_ssize_t Utf8SizeOfRange(PyObject *s, Py_ssize_t start, Py_ssize_t end) {
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    Py_ssize_t size = 0;
    for (Py_ssize_t i = start; i < end; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return size;
}

// Checks the text given to Utf8Len or CharLen and clamps the range against
// its length in its own units (never end before start). 1 for bytes, 0 for
// str, -1 with an exception.
int ClampedMeasureRange(PyObject *s, const OptRange *opt, Py_ssize_t *cs, Py_ssize_t *ce) {
    Py_ssize_t start, end, n;
    int is_bytes;
    RangeArgs(opt, &start, &end);
    if (PyBytes_Check(s)) {
        if (!PyBytes_CheckExact(s)) return PyRt_RaiseExpected("bytes", s);
        n = PyBytes_GET_SIZE(s);
        is_bytes = 1;
    } else if (s == Py_None) {
        return PyRt_RaiseNoLen(s);
    } else if (!PyUnicode_CheckExact(s)) {
        return PyRt_RaiseExpected("unicode", s);
    } else {
        n = PyUnicode_GET_LENGTH(s);
        is_bytes = 0;
    }
    *cs = ClampSliceBound(start, n);
    *ce = ClampSliceBound(end, n);
    if (*ce < *cs) *ce = *cs;
    return is_bytes;
}

// The first code point of the UTF-8 bytes p[0..n) as the lenient decoding
// would give it: the character when its sequence is well formed, else U+FFFD.
uint32_t FirstCodePoint(const unsigned char *p, Py_ssize_t n) {
    unsigned char b0 = p[0];
    if (b0 < 0x80) return b0;
    int len;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0xFFFD;
    }
    if (n < len || p[1] < lo || p[1] > hi) return 0xFFFD;
    cp = (cp << 6) | (p[1] & 0x3F);
    for (int k = 2; k < len; ++k) {
        if (!IsContinuationByte(p[k])) return 0xFFFD;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    return cp;
}

PyObject *SizeResult(Py_ssize_t r) {
    return r == -1 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(r);
}

}  // namespace

Py_ssize_t Utf8LenImpl(PyObject *s, const OptRange *opt) {
    Py_ssize_t cs, ce, size;
    int is_bytes = ClampedMeasureRange(s, opt, &cs, &ce);
    if (is_bytes < 0) return -1;
    if (is_bytes) return ce - cs;
    if (!StrUtf8(s, &size)) return -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (cs == 0 && ce == n) return size;
    if (size == n) return ce - cs;
    return Utf8SizeOfRange(s, cs, ce);
}

Py_ssize_t CharLenImpl(PyObject *s, const OptRange *opt) {
    Py_ssize_t cs, ce;
    int is_bytes = ClampedMeasureRange(s, opt, &cs, &ce);
    if (is_bytes < 0) return -1;
    if (!is_bytes) return ce - cs;
    return CountLeadBytes(reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(s)) + cs,
                          ce - cs);
}

int IsUtf8LeadByteImpl(uint8_t b) {
    return !IsContinuationByte(b);
}

Py_ssize_t CountCharsImpl(const unsigned char *p, Py_ssize_t n) {
    return CountLeadBytes(p, n);
}

Py_ssize_t CharOffsetForUtf8OffsetImpl(PyObject *s, Py_ssize_t offset) {
    const char *p;
    Py_ssize_t size;
    if (PyBytes_Check(s)) {
        if (!PyBytes_CheckExact(s)) return PyRt_RaiseExpected("bytes", s);
        p = PyBytes_AS_STRING(s);
        size = PyBytes_GET_SIZE(s);
    } else if (PyUnicode_CheckExact(s)) {
        p = StrUtf8(s, &size);
        if (!p) return -1;
        if (size == PyUnicode_GET_LENGTH(s)) return ClampSliceBound(offset, size);
    } else if (s == Py_None) {
        return PyRt_RaiseNoLen(s);
    } else if (PyUnicode_Check(s)) {
        return PyRt_RaiseExpected("unicode", s);
    } else {
        PyErr_SetString(PyExc_ValueError, "s must be a bytes or unicode instance");
        return -1;
    }
    return CountLeadBytes(reinterpret_cast<const unsigned char *>(p),
                          ClampSliceBound(offset, size));
}

uint32_t NonInlineUcs4CharAtUtf8PosImpl(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
    if (pos < 0 || pos >= end_pos) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8_ptr);
    Py_ssize_t start = pos;
    while (start >= 0 && IsContinuationByte(p[start])) --start;
    Py_ssize_t next = start + 1;
    while (next < end_pos && IsContinuationByte(p[next])) ++next;
    if (next > end_pos) next = end_pos;
    return FirstCodePoint(p + pos, next - pos);
}

// ---------------------------------------------------------------------------
// Python-visible forms

PyObject *py_Utf8Len(PyObject *, PyObject *const *argv) {
    OptRange opt;
    return OptRangeArgs(argv, &opt) < 0 ? nullptr : SizeResult(Utf8LenImpl(argv[0], &opt));
}

PyObject *py_CharLen(PyObject *, PyObject *const *argv) {
    OptRange opt;
    return OptRangeArgs(argv, &opt) < 0 ? nullptr : SizeResult(CharLenImpl(argv[0], &opt));
}

PyObject *py_IsUtf8LeadByte(PyObject *, PyObject *const *argv) {
    unsigned char b;
    return PyRt_IndexAsUChar(argv[0], &b) < 0 ? nullptr : PyBool_FromLong(IsUtf8LeadByteImpl(b));
}

PyObject *py_CharOffsetForUtf8Offset(PyObject *, PyObject *const *argv) {
    Py_ssize_t offset;
    if (PyRt_IndexAsSsize(argv[1], &offset) < 0) return nullptr;
    return SizeResult(CharOffsetForUtf8OffsetImpl(argv[0], offset));
}

PyObject *py_NonInlineUcs4CharAtUtf8Pos(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t len, pos, end_pos;
    if (pyforms::CheckBuffer(argv[0], "utf8_ptr") < 0 || PyRt_IndexAsSsize(argv[1], &pos) < 0 ||
        PyRt_IndexAsSsize(argv[2], &end_pos) < 0)
        return nullptr;
    pyforms::BufferData(argv[0], &p, &len);
    // Bytes are read only for 0 <= pos < end_pos, and then up to end_pos - 1.
    if (pos >= 0 && pos < end_pos && pyforms::CheckPosition("end_pos", end_pos, 0, len) < 0)
        return nullptr;
    return PyUnicode_FromOrdinal(static_cast<int>(NonInlineUcs4CharAtUtf8PosImpl(p, pos, end_pos)));
}

}  // namespace duvadera::utf8text
