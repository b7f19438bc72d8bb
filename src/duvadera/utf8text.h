// duvadera.utf8text: UTF-8 text positions and conversions.
//
// Interface for the modules that bind duvadera.utf8text at import:
// - the typed entries (function pointers bound through the row kBinding);
// - the layout and method table of _CTextPosInfo, whose fields importers read
//   directly;
// - the thirteen position helpers, defined here in full so that every
//   importing module compiles its own inlined copy, and their Python-visible
//   forms, which every importing module publishes with
//   Utf8Text_AddHelperFunctions();
// - ClampSliceBound, the slice rule for positions.
//
// An importing module's exec function, after publishing its own entries and
// classes, lists kBinding in its one PyRt_BindModules table and then does
//
//     if (duvadera::utf8text::Utf8Text_AddHelperFunctions(module) < 0) return -1;
//
// Conventions of the typed entries: sizes and positions are Py_ssize_t (64
// bits), code points uint32_t. Failure is a reserved result (null, -1, 255,
// all bits set) WITH a Python exception set; the same value without an
// exception is an ordinary result. Typed entries and helpers trust their
// callers with positions: they do not compare them with the buffer's length.
// The Python-visible forms check every position against the object given.
//
// duvadera.utf8text binds duvadera.bytestore in turn (classes
// CWritableByteStore and CEncodedByteStoreReader, each with its method table);
// it publishes its entries and _CTextPosInfo before importing bytestore, and
// bytestore must do the same with its own before importing utf8text, so that
// either module can be imported first.
#ifndef DUVADERA_UTF8TEXT_H
#define DUVADERA_UTF8TEXT_H

#include "pyrt/pyrt.h"

#include <cstdint>
#include <cstring>

namespace duvadera::utf8text {

// The largest size, the default end of a range.
constexpr Py_ssize_t kLargestSize = PY_SSIZE_T_MAX;

// Optional arguments of AsUtf8, AsUnicode, AsStr, Utf8Len and CharLen: how many
// are given (0 to 2), then start and end. A null record means none given.
struct OptRange {
    int n;
    Py_ssize_t start;
    Py_ssize_t end;
};

// Optional arguments of TextPosInfo (0 to 3 given; defaults 0).
struct OptTextPosInfo {
    int n;
    int64_t lineno;
    int64_t char_col;
    int64_t utf8_col;
};

// ---------------------------------------------------------------------------
// _CTextPosInfo: a position in a text (line, column in characters, column in
// UTF-8 bytes). The layout is part of the interface.

struct _CTextPosInfo;

// Advance: advances over `text` (a str); returns its length in characters, or
//   -1 with an exception (ValueError for None).
// Copy: a new record with the same values, or null with an exception.
#define CTEXTPOSINFO_SLOTS(X)                                    \
    X(Advance, int64_t, (_CTextPosInfo * self, PyObject * text)) \
    X(Copy, _CTextPosInfo *, (_CTextPosInfo * self))
PYRT_METHOD_TABLE(_CTextPosInfo_Table, CTEXTPOSINFO_SLOTS)

struct _CTextPosInfo {
    PyObject_HEAD const _CTextPosInfo_Table *vtab;
    int64_t lineno;
    int64_t char_col;
    int64_t utf8_col;
};

// The class and its method table, set by binding kBinding.
inline PyTypeObject *_CTextPosInfo_Type = nullptr;
inline const _CTextPosInfo_Table *_CTextPosInfo_vtab = nullptr;

// ---------------------------------------------------------------------------
// Typed entries

PYRT_ENTRY(AsUtf8, PyObject *, (PyObject *, const OptRange *))
PYRT_ENTRY(AsUnicode, PyObject *, (PyObject *, const OptRange *))
PYRT_ENTRY(AsStr, PyObject *, (PyObject *, const OptRange *))
PYRT_ENTRY(AsStrFromPtr, PyObject *, (const char *, Py_ssize_t, Py_ssize_t))
PYRT_ENTRY(AsUtf8FromPtr, PyObject *, (const char *, Py_ssize_t, Py_ssize_t))
PYRT_ENTRY(BytesForInteger, PyObject *, (Py_ssize_t))
PYRT_ENTRY(GetOneByte, uint8_t, (PyObject *, Py_ssize_t))
PYRT_ENTRY(Utf8Concat5, PyObject *, (PyObject *, PyObject *, PyObject *, PyObject *, PyObject *))
PYRT_ENTRY(Utf8Len, Py_ssize_t, (PyObject *, const OptRange *))
PYRT_ENTRY(CharLen, Py_ssize_t, (PyObject *, const OptRange *))
PYRT_ENTRY(IsUtf8LeadByte, int, (uint8_t))
PYRT_ENTRY(_CountCharsInUtf8Ptr, Py_ssize_t, (const unsigned char *, Py_ssize_t))
PYRT_ENTRY(CharOffsetForUtf8Offset, Py_ssize_t, (PyObject *, Py_ssize_t))
PYRT_ENTRY(_NonInlineUcs4CharAtUtf8Pos, uint32_t, (const char *, Py_ssize_t, Py_ssize_t))
PYRT_ENTRY(TextPosInfo, _CTextPosInfo *, (const OptTextPosInfo *))
PYRT_ENTRY(Intern, PyObject *, (PyObject *))
PYRT_ENTRY(IsSequenceOfStrings, int, (PyObject *))

// ---------------------------------------------------------------------------
// The position helpers (compiled into every importing module)

// The slice bound `pos` of a sequence of length n as s[pos:] reads it: a
// negative one counts from the end; the result lies in 0..n.
inline Py_ssize_t ClampSliceBound(Py_ssize_t pos, Py_ssize_t n) {
    if (pos < 0) {
        pos += n;
        return pos < 0 ? 0 : pos;
    }
    return pos > n ? n : pos;
}

// A continuation byte (10xxxxxx) starts no character.
inline bool IsContinuationByte(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The i-th element of exactly bytes or exactly str, as an int; -1 with an
// exception on error.
inline Py_ssize_t OrdAt(PyObject *s, Py_ssize_t i) {
    if (PyBytes_Check(s)) {
        if (!PyBytes_CheckExact(s)) return PyRt_RaiseExpected("bytes", s);
        Py_ssize_t n = PyBytes_GET_SIZE(s);
        if (i < 0) i += n;
        if (i < 0 || i >= n) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return -1;
        }
        return static_cast<unsigned char>(PyBytes_AS_STRING(s)[i]);
    }
    if (PyUnicode_CheckExact(s)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        if (i < 0) i += n;
        if (i < 0 || i >= n) {
            PyErr_SetString(PyExc_IndexError, "string index out of range");
            return -1;
        }
        return PyUnicode_READ_CHAR(s, i);
    }
    return PyRt_RaiseExpected("unicode", s);
}

inline PyObject *Utf8Concat2(PyObject *s0, PyObject *s1) {
    return Utf8Concat5(s0, s1, Py_None, Py_None, Py_None);
}
inline PyObject *Utf8Concat3(PyObject *s0, PyObject *s1, PyObject *s2) {
    return Utf8Concat5(s0, s1, s2, Py_None, Py_None);
}
inline PyObject *Utf8Concat4(PyObject *s0, PyObject *s1, PyObject *s2, PyObject *s3) {
    return Utf8Concat5(s0, s1, s2, s3, Py_None);
}

// The UTF-8 bytes of a bytes object (subclasses included) or of exactly str
// (the encoding the str keeps); null with an exception otherwise.
inline const char *GetUtf8Ptr(PyObject *u) {
    if (PyBytes_Check(u)) return PyBytes_AS_STRING(u);
    if (PyUnicode_CheckExact(u)) return PyUnicode_AsUTF8(u);
    if (u == Py_None) return PyUnicode_AsUTF8(u);  // the interpreter's own TypeError
    PyRt_RaiseExpected("unicode", u);
    return nullptr;
}

// Moves byte position `pos` by `diff` whole characters (see the module
// documentation); never fails. Reads only bytes 0..end_pos-1 when
// -1 <= pos <= end_pos.
inline Py_ssize_t AdjustUtf8Pos(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t diff,
                                Py_ssize_t end_pos) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8_ptr);
    while (pos >= 0 && pos < end_pos && IsContinuationByte(p[pos])) --pos;
    if (diff > 0) {
        for (; diff > 0; --diff) {
            Py_ssize_t k = pos + 1;
            while (k < end_pos && IsContinuationByte(p[k])) ++k;
            if (k >= end_pos) return pos + 1 > end_pos ? pos + 1 : end_pos;
            pos = k;
        }
    } else if (diff < 0) {
        for (; diff < 0; ++diff) {
            Py_ssize_t k = pos - 1;
            while (k >= 0 && IsContinuationByte(p[k])) --k;
            if (k < 0) return -1;
            pos = k;
        }
    }
    return pos;
}

// The code point at `pos`: 0 at or after end_pos; all bits set with an
// exception on error.
inline uint32_t Ucs4CharAtUtf8Pos(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
    if (pos >= end_pos) return 0;
    unsigned char b = static_cast<unsigned char>(utf8_ptr[pos]);
    if (b < 0x80) return b;
    return _NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
}

// Classification at a byte position: ASCII bytes by the C library's default
// classes, other characters by the interpreter's predicates. 1, 0, or -1 with
// an exception.
inline int IsSpaceAtUtf8Pos(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
    if (pos >= end_pos) return 0;
    unsigned char b = static_cast<unsigned char>(utf8_ptr[pos]);
    if (b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D);
    uint32_t c = _NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
    if (c == UINT32_MAX && PyErr_Occurred()) return -1;
    return Py_UNICODE_ISSPACE(c) ? 1 : 0;
}

inline int IsDigitAtUtf8Pos(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
    if (pos >= end_pos) return 0;
    unsigned char b = static_cast<unsigned char>(utf8_ptr[pos]);
    if (b < 0x80) return b >= '0' && b <= '9';
    uint32_t c = _NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
    if (c == UINT32_MAX && PyErr_Occurred()) return -1;
    return Py_UNICODE_ISDIGIT(c) ? 1 : 0;
}

inline bool IsAsciiLetter(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

inline int IsAlnumAtUtf8Pos(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
    if (pos >= end_pos) return 0;
    unsigned char b = static_cast<unsigned char>(utf8_ptr[pos]);
    if (b < 0x80) return IsAsciiLetter(b) || (b >= '0' && b <= '9');
    uint32_t c = _NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
    if (c == UINT32_MAX && PyErr_Occurred()) return -1;
    return Py_UNICODE_ISALNUM(c) ? 1 : 0;
}

inline int IsIdentifierCharAtUtf8Pos(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos,
                                     int initial) {
    if (pos >= end_pos) return 0;
    unsigned char b = static_cast<unsigned char>(utf8_ptr[pos]);
    if (b < 0x80) return IsAsciiLetter(b) || b == '_' || (!initial && b >= '0' && b <= '9');
    uint32_t c = _NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
    if (c == UINT32_MAX && PyErr_Occurred()) return -1;
    if (_PyUnicode_IsXidStart(c)) return 1;
    return (!initial && Py_UNICODE_ISDIGIT(c)) ? 1 : 0;
}

// Index (from ptr) of the first byte c at or after start, -1 when none;
// -2 with ValueError "Invalid start" for a start outside 0..length-1.
inline Py_ssize_t PtrFindByte(const char *ptr, Py_ssize_t length, signed char c, Py_ssize_t start) {
    if (start < 0 || start >= length) {
        PyErr_SetString(PyExc_ValueError, "Invalid start");
        return -2;
    }
    const void *hit =
        memchr(ptr + start, static_cast<unsigned char>(c), static_cast<size_t>(length - start));
    return hit ? static_cast<const char *>(hit) - ptr : -1;
}

// PtrFindByte over exactly bytes; None raises TypeError.
inline Py_ssize_t BytesFindByte(PyObject *b, signed char c, Py_ssize_t start = 0) {
    if (b == Py_None) {
        PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
        return -2;
    }
    return PtrFindByte(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b), c, start);
}

// ---------------------------------------------------------------------------
// Binding

// Imports duvadera.utf8text and binds its typed entries and _CTextPosInfo.
inline const PyRtImport kEntries[] = {
    PYRT_IMPORT(duvadera::utf8text, AsUtf8),
    PYRT_IMPORT(duvadera::utf8text, AsUnicode),
    PYRT_IMPORT(duvadera::utf8text, AsStr),
    PYRT_IMPORT(duvadera::utf8text, AsStrFromPtr),
    PYRT_IMPORT(duvadera::utf8text, AsUtf8FromPtr),
    PYRT_IMPORT(duvadera::utf8text, BytesForInteger),
    PYRT_IMPORT(duvadera::utf8text, GetOneByte),
    PYRT_IMPORT(duvadera::utf8text, Utf8Concat5),
    PYRT_IMPORT(duvadera::utf8text, Utf8Len),
    PYRT_IMPORT(duvadera::utf8text, CharLen),
    PYRT_IMPORT(duvadera::utf8text, IsUtf8LeadByte),
    PYRT_IMPORT(duvadera::utf8text, _CountCharsInUtf8Ptr),
    PYRT_IMPORT(duvadera::utf8text, CharOffsetForUtf8Offset),
    PYRT_IMPORT(duvadera::utf8text, _NonInlineUcs4CharAtUtf8Pos),
    PYRT_IMPORT(duvadera::utf8text, TextPosInfo),
    PYRT_IMPORT(duvadera::utf8text, Intern),
    PYRT_IMPORT(duvadera::utf8text, IsSequenceOfStrings),
    PYRT_IMPORT_END,
};
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("_CTextPosInfo", _CTextPosInfo, _CTextPosInfo_Table, &_CTextPosInfo_Type,
                      &_CTextPosInfo_vtab),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.utf8text", kEntries, kClasses, nullptr};

// ---------------------------------------------------------------------------
// Python-visible forms of the helpers. Unlike the typed helpers they check
// every position against the object given and raise ValueError rather than
// read outside it.

namespace pyforms {

// A readable buffer: bytes (subclasses included) or bytearray. Its data is
// taken with BufferData only once every other argument is converted, since a
// conversion (__index__, __bool__) may run code that resizes a bytearray.
inline int CheckBuffer(PyObject *o, const char *argname) {
    if (PyBytes_Check(o) || PyByteArray_Check(o)) return 0;
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected bytes or bytearray, got %.200s)",
                 argname, Py_TYPE(o)->tp_name);
    return -1;
}

inline void BufferData(PyObject *o, const char **ptr, Py_ssize_t *len) {
    if (PyBytes_Check(o)) {
        *ptr = PyBytes_AS_STRING(o);
        *len = PyBytes_GET_SIZE(o);
    } else {
        *ptr = PyByteArray_AS_STRING(o);
        *len = PyByteArray_GET_SIZE(o);
    }
}

inline int CheckPosition(const char *what, Py_ssize_t value, Py_ssize_t lo, Py_ssize_t hi) {
    if (value >= lo && value <= hi) return 0;
    PyErr_Format(PyExc_ValueError, "%s %zd is outside the buffer (allowed %zd to %zd)", what, value,
                 lo, hi);
    return -1;
}

// Buffer, pos and end_pos of the reading and classification helpers: they read
// bytes pos..end_pos-1 when pos < end_pos.
inline int ReadArgs(PyObject *const *argv, const char **ptr, Py_ssize_t *pos, Py_ssize_t *end_pos) {
    Py_ssize_t len;
    if (CheckBuffer(argv[0], "utf8_ptr") < 0 || PyRt_IndexAsSsize(argv[1], pos) < 0 ||
        PyRt_IndexAsSsize(argv[2], end_pos) < 0)
        return -1;
    BufferData(argv[0], ptr, &len);
    if (*pos < *end_pos &&
        (CheckPosition("pos", *pos, 0, len) < 0 || CheckPosition("end_pos", *end_pos, 0, len) < 0))
        return -1;
    return 0;
}

inline PyObject *BoolResult(int r) {
    if (r < 0) return nullptr;
    return PyBool_FromLong(r);
}

inline PyObject *py_OrdAt(PyObject *, PyObject *const *argv) {
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[1], &i) < 0) return nullptr;
    Py_ssize_t r = OrdAt(argv[0], i);
    return r == -1 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(r);
}

inline PyObject *py_Utf8Concat2(PyObject *, PyObject *const *argv) {
    return Utf8Concat2(argv[0], argv[1]);
}
inline PyObject *py_Utf8Concat3(PyObject *, PyObject *const *argv) {
    return Utf8Concat3(argv[0], argv[1], argv[2]);
}
inline PyObject *py_Utf8Concat4(PyObject *, PyObject *const *argv) {
    return Utf8Concat4(argv[0], argv[1], argv[2], argv[3]);
}

inline PyObject *py_GetUtf8Ptr(PyObject *, PyObject *const *argv) {
    const char *p = GetUtf8Ptr(argv[0]);
    return p ? PyBytes_FromString(p) : nullptr;
}

inline PyObject *py_AdjustUtf8Pos(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t len, pos, diff, end_pos;
    if (CheckBuffer(argv[0], "utf8_ptr") < 0 || PyRt_IndexAsSsize(argv[1], &pos) < 0 ||
        PyRt_IndexAsSsize(argv[2], &diff) < 0 || PyRt_IndexAsSsize(argv[3], &end_pos) < 0)
        return nullptr;
    BufferData(argv[0], &p, &len);
    if (CheckPosition("end_pos", end_pos, 0, len) < 0 || CheckPosition("pos", pos, -1, len) < 0)
        return nullptr;
    return PyLong_FromSsize_t(AdjustUtf8Pos(p, pos, diff, end_pos));
}

inline PyObject *py_Ucs4CharAtUtf8Pos(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t pos, end_pos;
    if (ReadArgs(argv, &p, &pos, &end_pos) < 0) return nullptr;
    uint32_t c = Ucs4CharAtUtf8Pos(p, pos, end_pos);
    if (c == UINT32_MAX && PyErr_Occurred()) return nullptr;
    return PyUnicode_FromOrdinal(static_cast<int>(c));
}

inline PyObject *py_IsSpaceAtUtf8Pos(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t pos, end_pos;
    if (ReadArgs(argv, &p, &pos, &end_pos) < 0) return nullptr;
    return BoolResult(IsSpaceAtUtf8Pos(p, pos, end_pos));
}

inline PyObject *py_IsDigitAtUtf8Pos(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t pos, end_pos;
    if (ReadArgs(argv, &p, &pos, &end_pos) < 0) return nullptr;
    return BoolResult(IsDigitAtUtf8Pos(p, pos, end_pos));
}

inline PyObject *py_IsAlnumAtUtf8Pos(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t pos, end_pos;
    if (ReadArgs(argv, &p, &pos, &end_pos) < 0) return nullptr;
    return BoolResult(IsAlnumAtUtf8Pos(p, pos, end_pos));
}

inline PyObject *py_IsIdentifierCharAtUtf8Pos(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t pos, end_pos;
    int initial;
    if (PyRt_AsTruth(argv[3], &initial) < 0 || ReadArgs(argv, &p, &pos, &end_pos) < 0)
        return nullptr;
    return BoolResult(IsIdentifierCharAtUtf8Pos(p, pos, end_pos, initial));
}

inline PyObject *FindResult(Py_ssize_t r) {
    return r == -2 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(r);
}

inline PyObject *py_PtrFindByte(PyObject *, PyObject *const *argv) {
    const char *p;
    Py_ssize_t len, length, start;
    signed char c;
    if (CheckBuffer(argv[0], "ptr") < 0 || PyRt_IndexAsSsize(argv[1], &length) < 0 ||
        PyRt_IndexAsChar(argv[2], &c) < 0 || PyRt_IndexAsSsize(argv[3], &start) < 0)
        return nullptr;
    BufferData(argv[0], &p, &len);
    // Bytes start..length-1 are read only when 0 <= start < length; any other
    // start is the helper's own "Invalid start".
    if (start >= 0 && start < length && CheckPosition("length", length, 0, len) < 0) return nullptr;
    return FindResult(PtrFindByte(p, length, c, start));
}

inline PyObject *py_BytesFindByte(PyObject *, PyObject *const *argv) {
    PyObject *b = argv[0];
    signed char c;
    Py_ssize_t start = 0;
    if (b != Py_None && !PyRt_ArgTypeTest(b, &PyBytes_Type, false, "b", true)) return nullptr;
    if (PyRt_IndexAsChar(argv[1], &c) < 0) return nullptr;
    if (argv[2] && PyRt_IndexAsSsize(argv[2], &start) < 0) return nullptr;
    return FindResult(BytesFindByte(b, c, start));
}

}  // namespace pyforms

inline PyRtFunctionDef kUtf8TextHelperDefs[] = {
    PYRT_FUNC("OrdAt", "s, i", pyforms::py_OrdAt,
              "The i-th element of a str or bytes object as an int."),
    PYRT_FUNC("Utf8Concat2", "s0, s1", pyforms::py_Utf8Concat2,
              "UTF-8 bytes of two pieces joined."),
    PYRT_FUNC("Utf8Concat3", "s0, s1, s2", pyforms::py_Utf8Concat3,
              "UTF-8 bytes of three pieces joined."),
    PYRT_FUNC("Utf8Concat4", "s0, s1, s2, s3", pyforms::py_Utf8Concat4,
              "UTF-8 bytes of four pieces joined."),
    PYRT_FUNC("GetUtf8Ptr", "u", pyforms::py_GetUtf8Ptr,
              "The UTF-8 bytes of a text object up to the first NUL byte."),
    PYRT_FUNC("AdjustUtf8Pos", "utf8_ptr, pos, diff, end_pos", pyforms::py_AdjustUtf8Pos,
              "Moves a byte position by whole characters."),
    PYRT_FUNC("Ucs4CharAtUtf8Pos", "utf8_ptr, pos, end_pos", pyforms::py_Ucs4CharAtUtf8Pos,
              "The character at a byte position."),
    PYRT_FUNC("IsSpaceAtUtf8Pos", "utf8_ptr, pos, end_pos", pyforms::py_IsSpaceAtUtf8Pos,
              "Whether the character at a byte position is a space."),
    PYRT_FUNC("IsDigitAtUtf8Pos", "utf8_ptr, pos, end_pos", pyforms::py_IsDigitAtUtf8Pos,
              "Whether the character at a byte position is a digit."),
    PYRT_FUNC("IsAlnumAtUtf8Pos", "utf8_ptr, pos, end_pos", pyforms::py_IsAlnumAtUtf8Pos,
              "Whether the character at a byte position is alphanumeric."),
    PYRT_FUNC("IsIdentifierCharAtUtf8Pos", "utf8_ptr, pos, end_pos, initial",
              pyforms::py_IsIdentifierCharAtUtf8Pos,
              "Whether the character at a byte position may appear in an identifier."),
    PYRT_FUNC("PtrFindByte", "ptr, length, c, start", pyforms::py_PtrFindByte,
              "Index of the first byte c at or after start, or -1."),
    PYRT_FUNC("BytesFindByte", "b, c, start=0", pyforms::py_BytesFindByte,
              "Index of the first byte c at or after start in a bytes object, or -1."),
    PYRT_FUNC_END,
};

// Publishes the Python-visible forms of the thirteen helpers in `module`.
inline int Utf8Text_AddHelperFunctions(PyObject *module) {
    return PyRt_AddFunctions(module, kUtf8TextHelperDefs);
}

}  // namespace duvadera::utf8text

#endif  // DUVADERA_UTF8TEXT_H
