// Pieces of duvadera.utf8text shared between its source files: the
// implementations of the typed entries, their Python-visible forms (listed in
// module.cpp) and the small helpers more than one file uses.
#ifndef DUVADERA_UTF8TEXT_INTERNAL_H
#define DUVADERA_UTF8TEXT_INTERNAL_H

#include "duvadera/utf8text.h"

#include "duvadera/bytestore.h"

namespace duvadera::utf8text {

// ---------------------------------------------------------------------------
// Small pieces

// Start and end of an optional range (start 0, end kLargestSize when not given).
inline void RangeArgs(const OptRange *opt, Py_ssize_t *start, Py_ssize_t *end) {
    *start = 0;
    *end = kLargestSize;
    if (opt && opt->n > 0) *start = opt->start;
    if (opt && opt->n > 1) *end = opt->end;
}

inline PyObject *EmptyStr() {
    return PyUnicode_New(0, 0);
}
inline PyObject *EmptyBytes() {
    return PyBytes_FromStringAndSize(nullptr, 0);
}

// The UTF-8 form a str keeps inside itself, and its size.
inline const char *StrUtf8(PyObject *s, Py_ssize_t *size) {
    return PyUnicode_AsUTF8AndSize(s, size);
}

// The optional start and end of a Python-visible form (argv[1], argv[2]).
int OptRangeArgs(PyObject *const *argv, OptRange *opt);

// ---------------------------------------------------------------------------
// Conversions (conversions.cpp)

PyObject *AsUtf8Impl(PyObject *s, const OptRange *opt);
PyObject *AsUnicodeImpl(PyObject *s, const OptRange *opt);
PyObject *AsStrImpl(PyObject *s, const OptRange *opt);
PyObject *AsStrFromPtrImpl(const char *c_ptr, Py_ssize_t start, Py_ssize_t end);
PyObject *AsUtf8FromPtrImpl(const char *c_ptr, Py_ssize_t start, Py_ssize_t end);
PyObject *BytesForIntegerImpl(Py_ssize_t i);
uint8_t GetOneByteImpl(PyObject *s, Py_ssize_t i);

PyObject *py_AsUtf8(PyObject *, PyObject *const *argv);
PyObject *py_AsUnicode(PyObject *, PyObject *const *argv);
PyObject *py_AsStr(PyObject *, PyObject *const *argv);
PyObject *py_AsStrFromPtr(PyObject *, PyObject *const *argv);
PyObject *py_AsUtf8FromPtr(PyObject *, PyObject *const *argv);
PyObject *py_BytesForInteger(PyObject *, PyObject *const *argv);
PyObject *py_GetOneByte(PyObject *, PyObject *const *argv);

// ---------------------------------------------------------------------------
// Concatenation (concat.cpp)

PyObject *Utf8Concat5Impl(PyObject *s0, PyObject *s1, PyObject *s2, PyObject *s3, PyObject *s4);
PyObject *py_Utf8Concat5(PyObject *, PyObject *const *argv);

// ---------------------------------------------------------------------------
// Measures (measures.cpp)

Py_ssize_t Utf8LenImpl(PyObject *s, const OptRange *opt);
Py_ssize_t CharLenImpl(PyObject *s, const OptRange *opt);
int IsUtf8LeadByteImpl(uint8_t b);
Py_ssize_t CountCharsImpl(const unsigned char *p, Py_ssize_t n);
Py_ssize_t CharOffsetForUtf8OffsetImpl(PyObject *s, Py_ssize_t offset);
uint32_t NonInlineUcs4CharAtUtf8PosImpl(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos);

PyObject *py_Utf8Len(PyObject *, PyObject *const *argv);
PyObject *py_CharLen(PyObject *, PyObject *const *argv);
PyObject *py_IsUtf8LeadByte(PyObject *, PyObject *const *argv);
PyObject *py_CharOffsetForUtf8Offset(PyObject *, PyObject *const *argv);
PyObject *py_NonInlineUcs4CharAtUtf8Pos(PyObject *, PyObject *const *argv);

// ---------------------------------------------------------------------------
// str objects: interning and the sequence test (strings.cpp)

// Looks up sys.intern, which Intern calls; until then Intern fails.
int BindSysIntern();
PyObject *InternImpl(PyObject *s);
int IsSequenceOfStringsImpl(PyObject *o);

PyObject *py_Intern(PyObject *, PyObject *const *argv);
PyObject *py_IsSequenceOfStrings(PyObject *, PyObject *const *argv);

// ---------------------------------------------------------------------------
// _CTextPosInfo (textposinfo.cpp)

// Readies the class with its method table and sets the module attribute.
int ReadyTextPosInfo(PyObject *module);
_CTextPosInfo *TextPosInfoImpl(const OptTextPosInfo *opt);
PyObject *py_TextPosInfo(PyObject *, PyObject *const *argv);

}  // namespace duvadera::utf8text

#endif  // DUVADERA_UTF8TEXT_INTERNAL_H
