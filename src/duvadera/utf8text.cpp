// duvadera.utf8text: conversions between str and UTF-8 bytes, measures of one
// in the other, the text position record, and the module itself.
#include "duvadera/utf8text.h"

#include "duvadera/utf8text_internal.h"

namespace duvadera::utf8text {
namespace {

// Set to None while Exec runs, then to an owned reference to sys.intern. InternImpl calls whatever
// is here, so a call made during setup raises TypeError instead of following a null pointer.
PyObject *gSysIntern = nullptr;            // sys.intern once the module is set up
// Called without arguments by ConcatThroughStore to make a store. BindByteStore must have filled
// it before a concatenation outgrows the stack buffer.
PyTypeObject *gWritableByteStore = nullptr;  // bound from duvadera.bytestore
PyTypeObject *gEncodedByteStoreReader = nullptr;

// ---------------------------------------------------------------------------
// Small pieces

// Clamps a position as a slice bound of a sequence of length n.
inline Py_ssize_t ClampBound(Py_ssize_t pos, Py_ssize_t n) {
    // Same rule as a Python slice bound, with a result in 0..n. With n = 5, -3 becomes 2, -9
    // becomes 0 and 8 becomes 5. The two ends are clamped separately, so callers still have to
    // handle a start that lies past the end.
    if (pos < 0) {
        pos += n;
        return pos < 0 ? 0 : pos;
    }
    return pos > n ? n : pos;
}

// Turns the optional arguments into a full range. opt->n says how many were given: none (or a null
// opt) means 0..kLargestSize, one sets only the start, two set both. The values are still raw here
// and may be negative or past the end.
inline void RangeArgs(const OptRange *opt, Py_ssize_t *start, Py_ssize_t *end) {
    *start = 0;
    *end = kLargestSize;
    if (opt && opt->n > 0) *start = opt->start;
    if (opt && opt->n > 1) *end = opt->end;
}

// Number of bytes among p[0..n-1] that start a character.
Py_ssize_t CountLeadBytes(const unsigned char *p, Py_ssize_t n) {
    // Callers may pass an empty or reversed range; neither reads p.
    if (n <= 0) return 0;
    // Counts continuation bytes and subtracts them from n, so bytes that are malformed but not
    // continuations count as characters. For C3 A9 E2 82 AC, three of the five bytes are
    // continuations and the result is 2.
    Py_ssize_t continuation = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        // Copied because p + i need not be aligned for a 64-bit load. Byte order does not matter,
        // since only the number of marked bytes is used. The shift moves each bit 6 under bit 7 of
        // the same byte, and what spills into the next byte lands on bit 0, which the mask drops.
        memcpy(&w, p + i, 8);
        // Bit 7 set and bit 6 clear in a byte marks a continuation byte.
        continuation += __builtin_popcountll(w & ~(w << 1) & 0x8080808080808080ULL);
    }
    // Handles the last 0 to 7 bytes. IsContinuationByte has to agree with the bit test above, or
    // the count would depend on where a byte falls in the buffer.
    for (; i < n; ++i) continuation += IsContinuationByte(p[i]);
    return n - continuation;
}

// Decodes strictly, and with "replace" when the strict decoding fails.
PyObject *DecodeUtf8Lenient(const char *p, Py_ssize_t n) {
    PyObject *s = PyUnicode_DecodeUTF8(p, n, "strict");
    // Only errors derived from Exception lead to the second attempt; others, such as
    // KeyboardInterrupt, stay set and are passed on as a null result.
    if (s || !PyErr_ExceptionMatches(PyExc_Exception)) return s;
    // The pending error has to go before the second decoding, which puts U+FFFD in place of
    // malformed sequences.
    PyErr_Clear();
    return PyUnicode_DecodeUTF8(p, n, "replace");
}

inline PyObject *EmptyStr() { return PyUnicode_New(0, 0); }
inline PyObject *EmptyBytes() { return PyBytes_FromStringAndSize(nullptr, 0); }

// The UTF-8 form a str keeps inside itself, and its size.
inline const char *StrUtf8(PyObject *s, Py_ssize_t *size) { return PyUnicode_AsUTF8AndSize(s, size); }

// ---------------------------------------------------------------------------
// Conversions

PyObject *AsStrFromPtrImpl(const char *c_ptr, Py_ssize_t start, Py_ssize_t end) {
    // An empty or reversed range returns before c_ptr is used. Otherwise the offsets are taken as
    // they are: negative values are not counted from the end, and the caller guarantees that
    // start..end lies within the buffer.
    if (start >= end) return EmptyStr();
    return DecodeUtf8Lenient(c_ptr + start, end - start);
}

// Copies the bytes without checking that they are valid UTF-8. The caller has the same duty about
// the range as in AsStrFromPtrImpl.
PyObject *AsUtf8FromPtrImpl(const char *c_ptr, Py_ssize_t start, Py_ssize_t end) {
    if (start >= end) return EmptyBytes();
    return PyBytes_FromStringAndSize(c_ptr + start, end - start);
}

// Slices by code points, with Python's slice rules. Returns a new reference, which is s itself
// when the range covers the whole text.
PyObject *StrRange(PyObject *s, Py_ssize_t start, Py_ssize_t end) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (start == 0 && end >= n) return Py_NewRef(s);
    // Both bounds are clamped before the comparison, because raw values of different sign cannot
    // be compared: for length 5, start 3 and end -1 mean 3..4, which is not empty.
    Py_ssize_t cs = ClampBound(start, n), ce = ClampBound(end, n);
    if (cs >= ce) return EmptyStr();
    return PyUnicode_Substring(s, cs, ce);
}

// The range counts the units of the argument: code points for str, bytes for bytes. For the text
// "aé", the range 1..2 of the str gives C3 A9, while the same range of its bytes gives only C3.
// None passes through as None.
PyObject *AsUtf8Impl(PyObject *s, const OptRange *opt) {
    Py_ssize_t start, end;
    RangeArgs(opt, &start, &end);
    if (s == Py_None) Py_RETURN_NONE;
    if (PyBytes_Check(s)) {
        // Subclasses are refused even though PyBytes_Check accepts them; the str branch does the
        // same. The comma expression raises the error and then yields the null result.
        if (!PyBytes_CheckExact(s)) return PyRt_RaiseExpected("bytes", s), nullptr;
        Py_ssize_t n = PyBytes_GET_SIZE(s);
        if (start == 0 && end >= n) return Py_NewRef(s);
        return AsUtf8FromPtrImpl(PyBytes_AS_STRING(s), ClampBound(start, n), ClampBound(end, n));
    }
    if (PyUnicode_Check(s)) {
        if (!PyUnicode_CheckExact(s)) return PyRt_RaiseExpected("unicode", s), nullptr;
        PyObject *sub = StrRange(s, start, end);
        if (!sub) return nullptr;
        // Encoding is strict, unlike the decoding in AsUnicodeImpl: a lone surrogate in the slice
        // raises UnicodeEncodeError.
        PyObject *r = PyUnicode_AsUTF8String(sub);
        Py_DECREF(sub);
        return r;
    }
    PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", s);
    return nullptr;
}

// The mirror of AsUtf8Impl: a str is sliced by code points and never re-encoded, while bytes are
// sliced by bytes and then decoded.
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
        // The byte range may cut through a character. The lenient decoding then yields U+FFFD for
        // the fragment instead of failing.
        return AsStrFromPtrImpl(PyBytes_AS_STRING(s), ClampBound(start, n), ClampBound(end, n));
    }
    PyErr_SetString(PyExc_ValueError, "Not a bytes or unicode instance");
    return nullptr;
}

PyObject *AsStrImpl(PyObject *s, const OptRange *opt) {
    if (s == Py_None) Py_RETURN_NONE;
    if (PyUnicode_Check(s) || PyBytes_Check(s)) return AsUnicodeImpl(s, opt);
    // An argument that is neither text nor None raises AssertionError when assertions are on. When
    // they are off, it goes on to AsUtf8Impl, which raises ValueError for it.
    if (PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr), nullptr;
    return AsUtf8Impl(s, opt);
}

// Py_ssize_t is signed, so a negative number keeps its minus sign: -7 gives the two bytes "-7".
PyObject *BytesForIntegerImpl(Py_ssize_t i) { return PyBytes_FromFormat("%zd", i); }

// Returns 255 on error, which is also a possible byte value, so a caller has to ask PyErr_Occurred
// to tell them apart. Apart from None, s must already be a bytes object, because the size macro
// does not check its type.
uint8_t GetOneByteImpl(PyObject *s, Py_ssize_t i) {
    if (s == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return 255;
    }
    Py_ssize_t n = PyBytes_GET_SIZE(s);
    // A negative index counts from the end once: with n = 3, -1 reads byte 2, while -4 becomes -1
    // and raises IndexError.
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError, "string index out of range");
        return 255;
    }
    return static_cast<uint8_t>(PyBytes_AS_STRING(s)[i]);
}

// ---------------------------------------------------------------------------
// Concatenation

constexpr Py_ssize_t kConcatBufferSize = 100;

// The UTF-8 bytes of a bytes object or of exactly str (the caller handled None).
const char *GetUtf8PtrAndSize(PyObject *piece, Py_ssize_t *size) {
    // The pointer belongs to piece and is valid only while piece is alive. Bytes subclasses are
    // accepted here, but a str subclass is an error.
    if (PyBytes_Check(piece)) {
        *size = PyBytes_GET_SIZE(piece);
        return PyBytes_AS_STRING(piece);
    }
    // Null with an exception if the str cannot be encoded, for example because of a lone
    // surrogate. Otherwise the str owns the encoded bytes and nothing has to be freed.
    if (PyUnicode_CheckExact(piece)) return StrUtf8(piece, size);
    PyRt_RaiseExpected("unicode", piece);
    return nullptr;
}

// 1 appended (or None), 0 does not fit (nothing copied), -2 error.
int _AppendToBuffer(char *buffer, Py_ssize_t *count, PyObject *piece) {
    // None adds nothing and counts as success, so callers can leave out pieces by passing None.
    if (piece == Py_None) return 1;
    Py_ssize_t size;
    const char *p = GetUtf8PtrAndSize(piece, &size);
    if (!p) return -2;
    // Filling the buffer exactly is allowed: with 60 bytes used, a piece of 40 fits and one of 41
    // does not. The test comes before the copy, so on 0 both buffer and count are unchanged.
    if (*count + size > kConcatBufferSize) return 0;
    memcpy(buffer + *count, p, static_cast<size_t>(size));
    *count += size;
    return 1;
}

// Joins all five pieces from the beginning through a writable byte store, ignoring what
// Utf8Concat5Impl has already put in its buffer. Returns a new bytes object or null with an
// exception.
PyObject *ConcatThroughStore(PyObject *const pieces[5]) {
    PyObject *store = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(gWritableByteStore));
    if (!store) return nullptr;
    PyObject *write_str = PyRt_InternString("WriteStr");
    for (int i = 0; i < 5; ++i) {
        PyObject *piece = pieces[i];
        if (piece == Py_None) continue;
        Py_ssize_t size;
        const char *p = GetUtf8PtrAndSize(piece, &size);
        // WriteStr is always given an exact bytes object: such a piece is passed as it is, while a
        // str or a bytes subclass is copied into a new one. A failed lookup gives null here and
        // ends in the cleanup below.
        PyObject *data = !p ? nullptr
                         : PyBytes_CheckExact(piece) ? Py_NewRef(piece)
                                                     : PyBytes_FromStringAndSize(p, size);
        PyObject *r = data ? PyObject_CallMethodOneArg(store, write_str, data) : nullptr;
        Py_XDECREF(data);
        if (!r) {
            Py_DECREF(store);
            return nullptr;
        }
        Py_DECREF(r);
    }
    PyObject *result = PyObject_CallMethod(store, "ToString", nullptr);
    Py_DECREF(store);
    // ToString is reached by a Python method call, so its result type is checked before it is
    // returned as bytes.
    if (result && !PyBytes_Check(result)) {
        PyRt_RaiseExpected("bytes", result);
        Py_CLEAR(result);
    }
    return result;
}

// Short results are gathered on the stack, so the only object created for the join is the result.
// With pieces of 60 and 50 bytes, the second does not fit in 100 and ConcatThroughStore starts
// again with the first.
PyObject *Utf8Concat5Impl(PyObject *s0, PyObject *s1, PyObject *s2, PyObject *s3, PyObject *s4) {
    PyObject *const pieces[5] = {s0, s1, s2, s3, s4};
    char buffer[kConcatBufferSize];
    Py_ssize_t count = 0;
    for (PyObject *piece : pieces) {
        int r = _AppendToBuffer(buffer, &count, piece);
        if (r == -2) return nullptr;
        if (r == 0) return ConcatThroughStore(pieces);
    }
    if (count == 0) return EmptyBytes();
    return PyBytes_FromStringAndSize(buffer, count);
}

// ---------------------------------------------------------------------------
// Measures

// UTF-8 length of the code points s[start..end).
Py_ssize_t Utf8SizeOfRange(PyObject *s, Py_ssize_t start, Py_ssize_t end) {
    // Reads code points straight from the str's storage, so start and end must already be clamped.
    // "a", "é", "€" and a character above U+FFFF add 1, 2, 3 and 4 bytes, 10 in total.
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
        // None has to be tested before the exact str check, which would otherwise report it as a
        // wrong type instead of an object without a length.
        return PyRt_RaiseNoLen(s);
    } else if (!PyUnicode_CheckExact(s)) {
        return PyRt_RaiseExpected("unicode", s);
    } else {
        n = PyUnicode_GET_LENGTH(s);
        is_bytes = 0;
    }
    *cs = ClampBound(start, n);
    *ce = ClampBound(end, n);
    // Makes a reversed range empty at its start: for length 5, start 4 and end 2 give 4..4.
    // Callers can then subtract without getting a negative length.
    if (*ce < *cs) *ce = *cs;
    return is_bytes;
}

// The range is in code points for str and in bytes for bytes; the result is in bytes for both.
// Returns -1 with an exception on error.
Py_ssize_t Utf8LenImpl(PyObject *s, const OptRange *opt) {
    Py_ssize_t cs, ce, size;
    int is_bytes = ClampedMeasureRange(s, opt, &cs, &ce);
    if (is_bytes < 0) return -1;
    if (is_bytes) return ce - cs;
    // Encodes the whole str even if only a part is measured, so a lone surrogate outside the range
    // also makes the call fail.
    if (!StrUtf8(s, &size)) return -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (cs == 0 && ce == n) return size;
    // Every non-ASCII character takes at least two bytes, so equal sizes mean the text is all
    // ASCII and each character in the range is one byte.
    if (size == n) return ce - cs;
    return Utf8SizeOfRange(s, cs, ce);
}

Py_ssize_t CharLenImpl(PyObject *s, const OptRange *opt) {
    Py_ssize_t cs, ce;
    int is_bytes = ClampedMeasureRange(s, opt, &cs, &ce);
    if (is_bytes < 0) return -1;
    if (!is_bytes) return ce - cs;
    // A character counts where its first byte lies. For the bytes C3 A9 61 and the range 1..3, A9
    // is skipped and the result is 1.
    return CountLeadBytes(reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(s)) + cs, ce - cs);
}

// True for every byte that is not a continuation byte. That includes ASCII, and also values that
// cannot start a valid sequence, such as FF.
int IsUtf8LeadByteImpl(uint8_t b) { return !IsContinuationByte(b); }

Py_ssize_t CountCharsImpl(const unsigned char *p, Py_ssize_t n) { return CountLeadBytes(p, n); }

// Counts the characters that start before the byte offset. For "aé" (61 C3 A9), offset 1 gives 1,
// while 2 and 3 both give 2, so an offset inside a character maps to the position after it.
// Negative offsets count from the end, and those past the end are clamped.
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
        // Equal byte and character lengths mean ASCII, where the clamped byte offset is already
        // the character offset.
        if (size == PyUnicode_GET_LENGTH(s)) return ClampBound(offset, size);
    } else if (s == Py_None) {
        return PyRt_RaiseNoLen(s);
    } else if (PyUnicode_Check(s)) {
        return PyRt_RaiseExpected("unicode", s);
    } else {
        PyErr_SetString(PyExc_ValueError, "s must be a bytes or unicode instance");
        return -1;
    }
    return CountLeadBytes(reinterpret_cast<const unsigned char *>(p), ClampBound(offset, size));
}

// The first code point of the UTF-8 bytes p[0..n) as the lenient decoding
// would give it: the character when its sequence is well formed, else U+FFFD.
uint32_t FirstCodePoint(const unsigned char *p, Py_ssize_t n) {
    // Reads p[0] without a check, so n must be at least 1.
    unsigned char b0 = p[0];
    if (b0 < 0x80) return b0;
    int len;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters;
    // they end in the U+FFFD branch, as do continuation bytes and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        // After E0, a second byte below A0 would encode a value under U+0800 that fits in two
        // bytes. The F0 limit below does the same for values under U+10000, and the F4 limit keeps
        // the result at or below U+10FFFF.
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
    // The length test has to come first, because p[1] may lie beyond the n readable bytes.
    if (n < len || p[1] < lo || p[1] > hi) return 0xFFFD;
    // Each further byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 and then to 0x20AC,
    // the euro sign.
    cp = (cp << 6) | (p[1] & 0x3F);
    for (int k = 2; k < len; ++k) {
        if (!IsContinuationByte(p[k])) return 0xFFFD;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    return cp;
}

uint32_t NonInlineUcs4CharAtUtf8PosImpl(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
    // Zero stands for a position outside the range, so the result alone does not distinguish it
    // from a real NUL character.
    if (pos < 0 || pos >= end_pos) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8_ptr);
    // Finds the first byte of the character around pos, then the end of its run of continuation
    // bytes, stopping at end_pos. The backward walk can go down to index 0, so the bytes before
    // pos must be readable as well.
    Py_ssize_t start = pos;
    while (start >= 0 && IsContinuationByte(p[start])) --start;
    Py_ssize_t next = start + 1;
    while (next < end_pos && IsContinuationByte(p[next])) ++next;
    if (next > end_pos) next = end_pos;
    // Decoding starts at pos, not at the start found above. A pos on a continuation byte therefore
    // gives U+FFFD, and a character cut off by end_pos does too.
    return FirstCodePoint(p + pos, next - pos);
}

PyObject *InternImpl(PyObject *s) {
    PyObject *r = PyObject_CallOneArg(gSysIntern, s);
    // gSysIntern is an ordinary Python object, so its result is checked before callers receive it
    // as a str.
    if (r && !PyUnicode_Check(r)) {
        PyRt_RaiseExpected("unicode", r);
        Py_CLEAR(r);
    }
    return r;
}

// Unlike the conversions, this accepts subclasses of str and bytes.
inline bool IsTextItem(PyObject *o) { return PyUnicode_Check(o) || PyBytes_Check(o); }

// Returns 1, 0, or -1 with an exception. An empty sequence gives 1. Lists and tuples of the exact
// type are read by index; anything else is iterated, which uses up a generator as far as the first
// item that is not text.
int IsSequenceOfStringsImpl(PyObject *o) {
    if (PyList_CheckExact(o)) {
        // The size is read again on each pass, so the index stays within the list's current
        // length.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
            if (!IsTextItem(PyList_GET_ITEM(o, i))) return 0;
        return 1;
    }
    if (PyTuple_CheckExact(o)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i)
            if (!IsTextItem(PyTuple_GET_ITEM(o, i))) return 0;
        return 1;
    }
    PyObject *it = PyObject_GetIter(o);
    if (!it) return -1;
    int result = 1;
    PyObject *item;
    while ((item = PyIter_Next(it))) {
        bool text = IsTextItem(item);
        Py_DECREF(item);
        if (!text) {
            result = 0;
            break;
        }
    }
    Py_DECREF(it);
    // PyIter_Next returns null both at the end and on an error, and only the pending exception
    // tells which. After an early break result is 0, so the check is skipped.
    if (result == 1 && PyErr_Occurred()) return -1;
    return result;
}

// ---------------------------------------------------------------------------
// Python-visible forms of the typed entries

int OptRangeArgs(PyObject *const *argv, OptRange *opt) {
    // Omitted arguments arrive as null. The defaults are filled in first, so giving only the end
    // sets n to 2 with a valid start of 0.
    opt->n = 0;
    opt->start = 0;
    opt->end = kLargestSize;
    if (argv[1]) {
        if (PyRt_IndexAsSsize(argv[1], &opt->start) < 0) return -1;
        opt->n = 1;
    }
    if (argv[2]) {
        if (PyRt_IndexAsSsize(argv[2], &opt->end) < 0) return -1;
        opt->n = 2;
    }
    return 0;
}

// -1 is an error only when an exception is pending, which lets one conversion serve every function
// that returns a size or an offset.
PyObject *SizeResult(Py_ssize_t r) { return r == -1 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(r); }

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

PyObject *py_Utf8Len(PyObject *, PyObject *const *argv) {
    OptRange opt;
    return OptRangeArgs(argv, &opt) < 0 ? nullptr : SizeResult(Utf8LenImpl(argv[0], &opt));
}

PyObject *py_CharLen(PyObject *, PyObject *const *argv) {
    OptRange opt;
    return OptRangeArgs(argv, &opt) < 0 ? nullptr : SizeResult(CharLenImpl(argv[0], &opt));
}

// Buffer and range of AsStrFromPtr / AsUtf8FromPtr: bytes start..end-1 are
// read when start < end, so both must then lie within the object.
int PtrRangeArgs(PyObject *const *argv, const char **p, Py_ssize_t *start, Py_ssize_t *end) {
    Py_ssize_t len;
    if (pyforms::CheckBuffer(argv[0], "c_ptr") < 0 || PyRt_IndexAsSsize(argv[1], start) < 0 ||
        PyRt_IndexAsSsize(argv[2], end) < 0)
        return -1;
    pyforms::BufferData(argv[0], p, &len);
    // An empty or reversed range is not checked against the buffer, because both Impl functions
    // return an empty object for it without using the pointer. Start 9 and end 3 are therefore
    // accepted even for a 5-byte buffer.
    if (*start < *end && (pyforms::CheckPosition("start", *start, 0, len) < 0 ||
                          pyforms::CheckPosition("end", *end, 0, len) < 0))
        return -1;
    return 0;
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

// Differs from GetOneByteImpl: it returns a slice of length one rather than a number, takes
// whatever can be sliced, and gives an empty slice instead of IndexError for an index past the
// end.
PyObject *py_GetOneByte(PyObject *, PyObject *const *argv) {
    PyObject *s = argv[0];
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[1], &i) < 0) return nullptr;
    // The length is added here because the slice i..i+1 would fail for -1: s[-1:0] is empty. With
    // b"abc", -1 becomes 2 and the slice 2..3 gives b"c".
    if (i < 0) {
        Py_ssize_t n = PyObject_Length(s);
        if (n < 0) return nullptr;
        i += n;
    }
    // The guard keeps i + 1 from overflowing at the largest index, where the slice is empty
    // anyway.
    return PySequence_GetSlice(s, i, i < kLargestSize ? i + 1 : i);
}

PyObject *py_Utf8Concat5(PyObject *, PyObject *const *argv) {
    return Utf8Concat5Impl(argv[0], argv[1], argv[2], argv[3], argv[4]);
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
    // The result is 0, U+FFFD or a decoded character, so it fits an int and is a valid ordinal. A
    // position outside the range appears in Python as the character "\0".
    return PyUnicode_FromOrdinal(static_cast<int>(NonInlineUcs4CharAtUtf8PosImpl(p, pos, end_pos)));
}

PyObject *py_Intern(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyUnicode_Type, true, "s", false)) return nullptr;
    return InternImpl(argv[0]);
}

PyObject *py_IsSequenceOfStrings(PyObject *, PyObject *const *argv) {
    int r = IsSequenceOfStringsImpl(argv[0]);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// Each wrapper reads argv by index, so the order of names in a signature string must match the
// indexes used in its function. The default values in the strings have to agree with those set by
// OptRangeArgs.
PyRtFunctionDef kEntryDefs[] = {
    PYRT_FUNC("AsUtf8", "s, start=0, end=9223372036854775807", py_AsUtf8,
              "UTF-8 bytes of a str or bytes object, optionally of a slice of it."),
    PYRT_FUNC("AsUnicode", "s, start=0, end=9223372036854775807", py_AsUnicode,
              "A str from a str or UTF-8 bytes object, optionally of a slice of it."),
    PYRT_FUNC("AsStr", "s, start=0, end=9223372036854775807", py_AsStr,
              "A str for any text object."),
    PYRT_FUNC("AsStrFromPtr", "c_ptr, start, end", py_AsStrFromPtr,
              "The str decoded from c_ptr[start:end]."),
    PYRT_FUNC("AsUtf8FromPtr", "c_ptr, start, end", py_AsUtf8FromPtr,
              "The bytes c_ptr[start:end]."),
    PYRT_FUNC("BytesForInteger", "i", py_BytesForInteger, "The decimal text of i as bytes."),
    PYRT_FUNC("_GetOneByteForPythonCode", "s, i", py_GetOneByte, "s[i:i+1], counting i from the end when negative."),
    PYRT_FUNC("Utf8Concat5", "s0, s1, s2, s3, s4", py_Utf8Concat5,
              "UTF-8 bytes of up to five pieces joined."),
    PYRT_FUNC("Utf8Len", "s, start=0, end=9223372036854775807", py_Utf8Len,
              "Length in UTF-8 bytes."),
    PYRT_FUNC("CharLen", "s, start=0, end=9223372036854775807", py_CharLen,
              "Length in characters."),
    PYRT_FUNC("IsUtf8LeadByte", "b", py_IsUtf8LeadByte, "Whether byte b starts a character."),
    PYRT_FUNC("CharOffsetForUtf8Offset", "s, offset", py_CharOffsetForUtf8Offset,
              "The character offset of a UTF-8 byte offset."),
    PYRT_FUNC("_NonInlineUcs4CharAtUtf8Pos", "utf8_ptr, pos, end_pos", py_NonInlineUcs4CharAtUtf8Pos,
              "The character at a byte position of a UTF-8 buffer."),
    PYRT_FUNC("TextPosInfo", "lineno=0, char_col=0, utf8_col=0", textpos::py_TextPosInfo,
              "A new _CTextPosInfo holding the three values."),
    PYRT_FUNC("Intern", "s", py_Intern, "sys.intern of a str."),
    PYRT_FUNC("IsSequenceOfStrings", "o", py_IsSequenceOfStrings,
              "Whether every element of o is a str or bytes object."),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// The module

const PyRtExport kExports[] = {
    PYRT_EXPORT(duvadera::utf8text, AsUtf8, AsUtf8Impl),
    PYRT_EXPORT(duvadera::utf8text, AsUnicode, AsUnicodeImpl),
    PYRT_EXPORT(duvadera::utf8text, AsStr, AsStrImpl),
    PYRT_EXPORT(duvadera::utf8text, AsStrFromPtr, AsStrFromPtrImpl),
    PYRT_EXPORT(duvadera::utf8text, AsUtf8FromPtr, AsUtf8FromPtrImpl),
    PYRT_EXPORT(duvadera::utf8text, BytesForInteger, BytesForIntegerImpl),
    PYRT_EXPORT(duvadera::utf8text, GetOneByte, GetOneByteImpl),
    PYRT_EXPORT(duvadera::utf8text, Utf8Concat5, Utf8Concat5Impl),
    PYRT_EXPORT(duvadera::utf8text, Utf8Len, Utf8LenImpl),
    PYRT_EXPORT(duvadera::utf8text, CharLen, CharLenImpl),
    PYRT_EXPORT(duvadera::utf8text, IsUtf8LeadByte, IsUtf8LeadByteImpl),
    PYRT_EXPORT(duvadera::utf8text, _CountCharsInUtf8Ptr, CountCharsImpl),
    PYRT_EXPORT(duvadera::utf8text, CharOffsetForUtf8Offset, CharOffsetForUtf8OffsetImpl),
    PYRT_EXPORT(duvadera::utf8text, _NonInlineUcs4CharAtUtf8Pos, NonInlineUcs4CharAtUtf8PosImpl),
    PYRT_EXPORT(duvadera::utf8text, TextPosInfo, textpos::TextPosInfoImpl),
    PYRT_EXPORT(duvadera::utf8text, Intern, InternImpl),
    PYRT_EXPORT(duvadera::utf8text, IsSequenceOfStrings, IsSequenceOfStringsImpl),
    PYRT_EXPORT_END,
};

// This module's own calls through the interface (the inline helpers) go
// straight to the implementations.
void BindOwnEntries() {
    // Assigns the same set of entries that kExports publishes. An entry added to one list belongs
    // in the other too, or this module and its importers would not reach the same functions.
    AsUtf8 = AsUtf8Impl;
    AsUnicode = AsUnicodeImpl;
    AsStr = AsStrImpl;
    AsStrFromPtr = AsStrFromPtrImpl;
    AsUtf8FromPtr = AsUtf8FromPtrImpl;
    BytesForInteger = BytesForIntegerImpl;
    GetOneByte = GetOneByteImpl;
    Utf8Concat5 = Utf8Concat5Impl;
    Utf8Len = Utf8LenImpl;
    CharLen = CharLenImpl;
    IsUtf8LeadByte = IsUtf8LeadByteImpl;
    _CountCharsInUtf8Ptr = CountCharsImpl;
    CharOffsetForUtf8Offset = CharOffsetForUtf8OffsetImpl;
    _NonInlineUcs4CharAtUtf8Pos = NonInlineUcs4CharAtUtf8PosImpl;
    TextPosInfo = textpos::TextPosInfoImpl;
    Intern = InternImpl;
    IsSequenceOfStrings = IsSequenceOfStringsImpl;
}

int BindByteStore() {
    PyObject *module = PyRt_ImportModule("duvadera.bytestore");
    if (!module) return -1;
    gWritableByteStore = PyRt_ImportClass(module, "CWritableByteStore",
                                          kWritableByteStoreSize, nullptr);
    // The second class is looked up only if the first was found, so that no lookup runs with an
    // exception already pending.
    if (gWritableByteStore)
        gEncodedByteStoreReader = PyRt_ImportClass(module, "CEncodedByteStoreReader",
                                                   kEncodedByteStoreReaderSize, nullptr);
    Py_DECREF(module);
    // Both classes are required; if either is missing, setup of the module fails.
    return gWritableByteStore && gEncodedByteStoreReader ? 0 : -1;
}

// Runs once the module object exists and stops at the first failing step with -1.
int Exec(PyObject *m) {
    // A placeholder until sys.intern is fetched below, so that the steps in between never find a
    // null pointer.
    gSysIntern = Py_None;
    // Comes first so that the inline helpers can be used by the setup steps that follow.
    BindOwnEntries();
    if (PyRt_ExportEntries(m, kExports) < 0) return -1;
    if (textpos::Ready(m) < 0) return -1;
    if (BindByteStore() < 0) return -1;
    if (Utf8Text_AddHelperFunctions(m) < 0) return -1;
    PyObject *sys = PyImport_ImportModule("sys");
    if (!sys) return -1;
    gSysIntern = PyObject_GetAttrString(sys, "intern");  // kept for the process
    Py_DECREF(sys);
    if (!gSysIntern) return -1;
    if (PyRt_AddFunctions(m, kEntryDefs) < 0) return -1;
    // Must follow PyRt_AddFunctions, which creates the attribute being aliased. In Python,
    // GetOneByte is therefore the slicing form, while the exported C entry of that name returns a
    // uint8_t.
    return PyRt_AliasAttribute(m, "GetOneByte", "_GetOneByteForPythonCode");
}

}  // namespace
}  // namespace duvadera::utf8text

static int utf8text_exec(PyObject *m) { return duvadera::utf8text::Exec(m); }

PYRT_MODULE(utf8text, "duvadera.utf8text",
            "UTF-8 text positions and conversions between str and UTF-8 bytes.", utf8text_exec)
