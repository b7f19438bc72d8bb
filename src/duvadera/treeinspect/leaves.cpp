// Number and string literal leaves: float test and numeric value, string
// prefix tests, raw contents and value. They read the token text alone.
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/internal.h"

namespace duvadera::treeinspect::impl {

// The text of a literal leaf, or null with the TypeError of len(None).
static PyObject *LeafText(CNode *self) {
    // The result is borrowed from the node's fText, so callers must not release it. Any value that
    // is not a str, None included, ends in the TypeError.
    if (!PyUnicode_Check(self->fText)) return RaiseNoneLen();
    return self->fText;
}

// Returns null so that a caller can raise and leave in one statement. The message is the one
// Python gives for indexing past the end of a str.
static PyObject *RaiseStringIndex() {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return nullptr;
}

// Judges one letter at a time. Callers loop over it and so accept any order or repetition of these
// letters without checking that the prefix is legal Python.
static bool IsPrefixLetter(Py_UCS4 c) {
    switch (c) {
    case 'b':
    case 'B':
    case 'f':
    case 'F':
    case 'r':
    case 'R':
    case 'u':
    case 'U':
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// CNumberLiteral

static PyObject *py_IsFloat(PyObject *self, PyObject *const *);
// Declared ahead because each slot passes its Python form to Dispatch, which needs it to tell the
// class's own method from an override.
static PyObject *py_GetNumericValue(PyObject *self, PyObject *const *);

static int Number_IsFloat(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsFloat", py_IsFloat, 0, 0, nullptr)
    PyObject *text = LeafText(self);
    if (!text) return -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // The digits e and E of a hexadecimal literal are no exponent marker.
    bool hex = n >= 2 && PyUnicode_READ_CHAR(text, 0) == '0' &&
               (PyUnicode_READ_CHAR(text, 1) == 'x' || PyUnicode_READ_CHAR(text, 1) == 'X');
    // A dot counts in every literal, an e only outside hexadecimal ones: "1e5" returns 1 at index
    // 1, while "0x1e5" runs to the end and returns 0.
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
        if (c == '.' || (!hex && (c == 'e' || c == 'E'))) return 1;
    }
    return 0;
}

static PyObject *Number_GetNumericValue(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetNumericValue", py_GetNumericValue, 0, 0, nullptr, ResultUnchanged)
    int is_float = TableOf<CNumberLiteral_Table>(self)->IsFloat(self, 0);
    // IsFloat was asked through the table with dispatch on, so a Python override of it decides
    // which parser runs below. Its error is passed on unchanged.
    if (is_float < 0) return nullptr;
    PyObject *text = LeafText(self);
    if (!text) return nullptr;
    // Base 10 accepts no radix prefix: "10" gives 10 and "1e5" gives 100000.0, but "0x1F" and "2j"
    // fail to parse and end as None.
    PyObject *value = is_float ? PyFloat_FromString(text) : PyLong_FromUnicodeObject(text, 10);
    if (value) return value;
    // Any failure derived from Exception becomes None. KeyboardInterrupt and others that derive
    // only from BaseException stay set and reach the caller.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyRt_ClearError();
    Py_RETURN_NONE;
}

// Passing 1 skips the override search. Otherwise an override that calls this base method would be
// found again and recurse without end.
static PyObject *py_IsFloat(PyObject *self, PyObject *const *) {
    return TruthObject(TableOf<CNumberLiteral_Table>(AsNode(self))->IsFloat(AsNode(self), 1));
}
static PyObject *py_GetNumericValue(PyObject *self, PyObject *const *) {
    return TableOf<CNumberLiteral_Table>(AsNode(self))->GetNumericValue(AsNode(self), 1);
}

static const CNumberLiteral_Table kNumberTable = {kCExpressionTable, Number_IsFloat,
                                                  Number_GetNumericValue};

static PyRtFunctionDef kNumberMethods[] = {
    PYRT_FUNC("IsFloat", "", py_IsFloat, "IsFloat()\n\nWhether the text holds a float marker."),
    PYRT_FUNC("GetNumericValue", "", py_GetNumericValue,
              "GetNumericValue()\n\nThe value of a plain decimal literal, else None."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CNumberLiteral, CExpression, &kNumberTable, &CNumberLiteral_Table_desc,
                       kNumberMethods, Py_TPFLAGS_BASETYPE, "A number leaf.")

// ---------------------------------------------------------------------------
// CStringLiteral

static PyObject *py_IsUnicode(PyObject *self, PyObject *const *);
static PyObject *py_IsBytes(PyObject *self, PyObject *const *);
static PyObject *py_GetStringContents(PyObject *self, PyObject *const *);
static PyObject *py_GetStringValue(PyObject *self, PyObject *const *);

// Whether the prefix letter (the second one after r or R) is `lower` or
// its capital; -1 on error.
static int PrefixIs(CNode *self, Py_UCS4 lower) {
    PyObject *text = LeafText(self);
    if (!text) return -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // An empty text simply has no prefix and answers 0, unlike a lone r, which raises IndexError
    // below.
    if (n == 0) return 0;
    Py_UCS4 c = PyUnicode_READ_CHAR(text, 0);
    // One leading r is stepped over, so "rb'x'" and "br'x'" are both judged by their b. For "r'x'"
    // the quote is compared and the answer is 0.
    if (c == 'r' || c == 'R') {
        if (n < 2) return RaiseStringIndex(), -1;
        c = PyUnicode_READ_CHAR(text, 1);
    }
    // The capital lies 32 below the small letter in ASCII: 'b' is 98 and 'B' is 66.
    return c == lower || c == lower - ('a' - 'A');
}

static int String_IsUnicode(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsUnicode", py_IsUnicode, 0, 0, nullptr)
    return PrefixIs(self, 'u');
}

static int String_IsBytes(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsBytes", py_IsBytes, 0, 0, nullptr)
    return PrefixIs(self, 'b');
}

static PyObject *String_GetStringContents(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetStringContents", py_GetStringContents, 0, 0, nullptr, ResultAsText)
    PyObject *text = LeafText(self);
    if (!text) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    Py_ssize_t i = 0;
    while (i < n && IsPrefixLetter(PyUnicode_READ_CHAR(text, i))) ++i;
    // Reached when the text is empty or consists of prefix letters alone.
    if (i >= n) return RaiseStringIndex();
    Py_UCS4 quote = PyUnicode_READ_CHAR(text, i);
    if (quote != '\'' && quote != '"') return PyUnicode_New(0, 0);
    Py_ssize_t quote_len = 1;
    // Two equal quotes open a triple-quoted literal only if a third follows. Without it they are
    // the whole of an empty literal such as ''.
    if (i + 1 < n && PyUnicode_READ_CHAR(text, i + 1) == quote) {
        if (!(i + 2 < n && PyUnicode_READ_CHAR(text, i + 2) == quote)) return PyUnicode_New(0, 0);
        quote_len = 3;
    }
    Py_ssize_t start = i + quote_len;
    bool closed = n - quote_len >= 0;
    // The last quote_len characters must all equal the opening quote. For rb'ab', n is 6, i is 2
    // and start is 3; the quote at 5 closes it, and the slice from 3 to 5 is "ab".
    for (Py_ssize_t k = 0; closed && k < quote_len; ++k)
        closed = PyUnicode_READ_CHAR(text, n - quote_len + k) == quote;
    // An unclosed literal keeps everything after its opening quote: 'ab without its end still
    // gives "ab".
    if (!closed) return PyUnicode_Substring(text, start, n);
    Py_ssize_t end = n - quote_len;
    // Opening and closing quotes may be the same characters. A text of one lone quote has start 1
    // and end 0, which must give an empty string and not a reversed range.
    if (end <= start) return PyUnicode_New(0, 0);
    return PyUnicode_Substring(text, start, end);
}

static PyObject *String_GetStringValue(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetStringValue", py_GetStringValue, 0, 0, nullptr, ResultUnchanged)
    PyObject *text = LeafText(self);
    if (!text) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // Only the prefix is searched, since the quote ends the loop. An f inside the contents
    // therefore does not count, while both rf and fr give None.
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
        if (!IsPrefixLetter(c)) break;
        if (c == 'f' || c == 'F') Py_RETURN_NONE;
    }
    // LeafText only borrows the text, so a reference of our own keeps it alive during the call,
    // whatever happens to the node's field.
    PyRtRef hold(Py_NewRef(text));
    return duvadera::symboldata::ObjectForStringLiteral(text);
}

static const CStringLiteral_Table *StringTable(PyObject *self) {
    return TableOf<CStringLiteral_Table>(AsNode(self));
}
static PyObject *py_IsUnicode(PyObject *self, PyObject *const *) {
    return TruthObject(StringTable(self)->IsUnicode(AsNode(self), 1));
}
static PyObject *py_IsBytes(PyObject *self, PyObject *const *) {
    return TruthObject(StringTable(self)->IsBytes(AsNode(self), 1));
}
static PyObject *py_GetStringContents(PyObject *self, PyObject *const *) {
    return StringTable(self)->GetStringContents(AsNode(self), 1);
}
static PyObject *py_GetStringValue(PyObject *self, PyObject *const *) {
    return StringTable(self)->GetStringValue(AsNode(self), 1);
}

// The entries are positional and must follow CSTRINGLITERAL_SLOTS. IsUnicode and IsBytes share one
// signature, so swapping them would still compile.
static const CStringLiteral_Table kStringTable = {kCExpressionTable, String_IsUnicode,
                                                  String_IsBytes, String_GetStringContents,
                                                  String_GetStringValue};

static PyRtFunctionDef kStringMethods[] = {
    PYRT_FUNC("IsUnicode", "", py_IsUnicode, "IsUnicode()\n\nWhether the prefix holds u or U."),
    PYRT_FUNC("IsBytes", "", py_IsBytes, "IsBytes()\n\nWhether the prefix holds b or B."),
    PYRT_FUNC("GetStringContents", "", py_GetStringContents,
              "GetStringContents()\n\nThe source text between the quotes, undecoded."),
    PYRT_FUNC("GetStringValue", "", py_GetStringValue,
              "GetStringValue()\n\nThe literal's value; None for an f-string or bytes."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CStringLiteral, CExpression, &kStringTable, &CStringLiteral_Table_desc,
                       kStringMethods, Py_TPFLAGS_BASETYPE, "A string leaf.")

}  // namespace duvadera::treeinspect::impl
