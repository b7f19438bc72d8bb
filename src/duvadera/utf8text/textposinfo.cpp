// _CTextPosInfo: a line and column position that advances over text.
#include "duvadera/utf8text/internal.h"

namespace duvadera::utf8text {
namespace {

// Only the object header is set here. ReadyTextPosInfo fills in the slots, and must have run
// before the first record is made.
PyTypeObject TextPosInfoType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Dead records kept for reuse: TextPos_Dealloc pushes them and NewRecord pops them.
PYRT_FREELIST(gFreeRecords, 64);

// Declared early because Copy calls it, while its definition needs kTable, which in turn holds
// Copy.
_CTextPosInfo *NewRecord(int64_t lineno, int64_t char_col, int64_t utf8_col);

// Moves the record over text and returns the number of characters passed, or -1 with an exception.
// From lineno 3, char_col 4, utf8_col 4, the text "é\r\nab" takes the columns to 5 and 6, then to
// 6 and 7 at the CR; the LF makes lineno 4 with both columns 0, and "ab" leaves them at 2. The
// result is 5.
int64_t Advance(_CTextPosInfo *self, PyObject *text) {
    // None is tested apart and gets a ValueError without a message.
    if (text == Py_None) {
        PyErr_SetNone(PyExc_ValueError);
        return -1;
    }
    if (!PyUnicode_Check(text)) {
        PyRt_ArgTypeTest(text, &PyUnicode_Type, false, "text", true);
        return -1;
    }
    int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // Counted unsigned, so that values near the ends of the 64-bit range wrap
    // around instead of overflowing.
    uint64_t lineno = static_cast<uint64_t>(self->lineno);
    // The counting is done in locals and stored after the loop, so a rejected text leaves the
    // record as it was.
    uint64_t char_col = static_cast<uint64_t>(self->char_col);
    uint64_t utf8_col = static_cast<uint64_t>(self->utf8_col);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // The look-ahead stops at the end of this text, so a CR in last place ends the line by
        // itself.
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        // A CR followed by LF counts as a character; the LF ends the line.
        if (c == '\n' || (c == '\r' && (i + 1 >= n || PyUnicode_READ(kind, data, i + 1) != '\n'))) {
            ++lineno;
            char_col = 0;
            utf8_col = 0;
            continue;
        }
        ++char_col;
        // The UTF-8 size of c: 1 for "a", 2 for "é" (U+00E9), 3 for "€" (U+20AC), 4 from U+10000
        // up.
        utf8_col += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    self->lineno = static_cast<int64_t>(lineno);
    self->char_col = static_cast<int64_t>(char_col);
    self->utf8_col = static_cast<int64_t>(utf8_col);
    return n;
}

_CTextPosInfo *Copy(_CTextPosInfo *self) {
    return NewRecord(self->lineno, self->char_col, self->utf8_col);
}

// Filled by position, so the order has to match the members of _CTextPosInfo_Table.
const _CTextPosInfo_Table kTable = {Advance, Copy};

// Records are made in bulk (one per statement or token of the analysis), so
// new and dealloc are written here around the free list alone: the runtime's
// generic ones cost about 125 more instructions per record (bench/utf8text).
_CTextPosInfo *NewRecord(int64_t lineno, int64_t char_col, int64_t utf8_col) {
    // A recycled record still holds its old values, which is why each field is assigned below.
    PyObject *o = PyRt_FreeListPop(&gFreeRecords, &TextPosInfoType);
    if (!o) o = TextPosInfoType.tp_alloc(&TextPosInfoType, 0);
    if (!o) return nullptr;
    _CTextPosInfo *r = reinterpret_cast<_CTextPosInfo *>(o);
    r->vtab = &kTable;
    r->lineno = lineno;
    r->char_col = char_col;
    r->utf8_col = utf8_col;
    return r;
}

// Calling the class ignores any arguments.
PyObject *TextPos_New(PyTypeObject *, PyObject *, PyObject *) {
    return reinterpret_cast<PyObject *>(NewRecord(0, 0, 0));
}

// The position fields are plain integers and own no references, so the record can go straight to
// the free list, or to tp_free when the list does not take it.
void TextPos_Dealloc(PyObject *o) {
    if (!PyRt_FreeListPush(&gFreeRecords, o)) Py_TYPE(o)->tp_free(o);
}

PyObject *TextPos_Repr(PyObject *o) {
    _CTextPosInfo *r = reinterpret_cast<_CTextPosInfo *>(o);
    return PyUnicode_FromFormat(
        "TextPosInfo(lineno=%lld, char_col=%lld, utf8_col=%lld)", static_cast<long long>(r->lineno),
        static_cast<long long>(r->char_col), static_cast<long long>(r->utf8_col));
}

PyObject *py_Advance(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyUnicode_Type, true, "text", true)) return nullptr;
    // Zero is a valid result, for an empty text; only a negative one means an exception is set.
    int64_t n = Advance(reinterpret_cast<_CTextPosInfo *>(self), argv[0]);
    return n < 0 ? nullptr : PyLong_FromLongLong(n);
}

PyObject *py_Copy(PyObject *self, PyObject *const *) {
    return reinterpret_cast<PyObject *>(Copy(reinterpret_cast<_CTextPosInfo *>(self)));
}

PyRtFunctionDef kMethods[] = {
    PYRT_FUNC("Advance", "text", py_Advance,
              "Advances over text (a str) and returns its length in characters."),
    PYRT_FUNC("Copy", "", py_Copy, "A new record with the same values."),
    PYRT_FUNC_END,
};

// Read-only from Python, where the values change only through Advance.
const PyRtField kFields[] = {
    PYRT_FIELD(_CTextPosInfo, lineno, PYRT_F_INT64, PYRT_F_READONLY),
    PYRT_FIELD(_CTextPosInfo, char_col, PYRT_F_INT64, PYRT_F_READONLY),
    PYRT_FIELD(_CTextPosInfo, utf8_col, PYRT_F_INT64, PYRT_F_READONLY),
    PYRT_FIELDS_END,
};

PyRtClassDef kTextPosInfoClass = {
    .name = "_CTextPosInfo",
    .size = sizeof(_CTextPosInfo),
    .doc =
        "A cheap record of a position in a text, to help calculate offsets from a piece of "
        "text. Create records with the function TextPosInfo() to avoid the overhead of "
        "__init__.",
    .vtab_offset = offsetof(_CTextPosInfo, vtab),
    .table = &kTable,
    .table_desc = &_CTextPosInfo_Table_desc,
    .fields = kFields,
    .methods = kMethods,
    .slots = PYRT_CLASS_SLOTS(kTextPosInfoClass),
};

}  // namespace

// opt->n tells how many leading fields the caller set. With n = 2, lineno and char_col are taken
// and utf8_col is 0; a null opt gives all zeros.
_CTextPosInfo *TextPosInfoImpl(const OptTextPosInfo *opt) {
    int n = opt ? opt->n : 0;
    return NewRecord(n > 0 ? opt->lineno : 0, n > 1 ? opt->char_col : 0, n > 2 ? opt->utf8_col : 0);
}

PyObject *py_TextPosInfo(PyObject *, PyObject *const *argv) {
    int64_t values[3] = {0, 0, 0};
    // An omitted argument arrives as a null pointer and keeps its 0.
    for (int i = 0; i < 3; ++i)
        if (argv[i] && PyRt_IndexAsInt64(argv[i], &values[i]) < 0) return nullptr;
    return reinterpret_cast<PyObject *>(NewRecord(values[0], values[1], values[2]));
}

// The slots are set before PyRt_ReadyClass, since readying a type works from the slots it finds.
// The shared type and table pointers are set only once that has succeeded.
int ReadyTextPosInfo(PyObject *module) {
    TextPosInfoType.tp_new = TextPos_New;
    TextPosInfoType.tp_dealloc = TextPos_Dealloc;
    TextPosInfoType.tp_repr = TextPos_Repr;
    if (PyRt_ReadyClass(module, &TextPosInfoType, &kTextPosInfoClass) < 0) return -1;
    _CTextPosInfo_Type = &TextPosInfoType;
    _CTextPosInfo_vtab = &kTable;
    return 0;
}

}  // namespace duvadera::utf8text
