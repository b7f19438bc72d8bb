// duvadera.symboldata: the subscripts of info text (where one begins, its
// items, whether it is the typing module's Union) and whether a text is one
// parenthesised run. Brackets and literals follow the nesting rule.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

namespace {

// The name after kTypingModuleSymbolDot that an inferred union is written with.
constexpr char kUnionName[] = "Union";
constexpr Py_ssize_t kUnionNameLen = sizeof(kUnionName) - 1;

bool IsCloser(char c) {
    return c == ')' || c == ']' || c == '}';
}

// The byte after the unit at `pos` < `end` (one byte, or a whole literal or
// bracketed run), or -2 with the exception set.
Py_ssize_t UnitEnd(const char *p, Py_ssize_t pos, Py_ssize_t end) {
    Py_ssize_t next = duvadera::symboldata::NextNonNestedUtf8PtrIndex(p, pos, end);
    return next < 0 ? -2 : next;
}

// The index of the bracket that closes the one at `pos`: -1 when it is not
// closed before `end`, -2 on failure.
Py_ssize_t CloserOf(const char *p, Py_ssize_t pos, Py_ssize_t end) {
    for (Py_ssize_t i = pos + 1; i < end;) {
        if (IsCloser(p[i])) return i;
        i = UnitEnd(p, i, end);
        if (i == -2) return -2;
    }
    return -1;
}

int RequireBytes(PyObject *ibytes) {
    if (PyBytes_Check(ibytes)) return 0;
    PyRt_RaiseExpected("bytes", ibytes);
    return -1;
}

}  // namespace

Py_ssize_t FindSubscript(PyObject *ibytes, Py_ssize_t start) {
    if (RequireBytes(ibytes) < 0) return -2;
    const char *p = PyBytes_AS_STRING(ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    for (Py_ssize_t i = start < 0 ? 0 : start; i < n;) {
        char c = p[i];
        if (c == '[') return i;
        // Other brackets are stepped into: only a literal is passed over whole.
        i = c == '\'' || c == '"' ? UnitEnd(p, i, n) : i + 1;
        if (i == -2) return -2;
    }
    return -1;
}

PyObject *SplitSubscriptItems(PyObject *ibytes, Py_ssize_t pos) {
    if (RequireBytes(ibytes) < 0) return nullptr;
    const char *p = PyBytes_AS_STRING(ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    if (pos < 0 || pos >= n || p[pos] != '[') Py_RETURN_NONE;
    Py_ssize_t close = CloserOf(p, pos, n);
    if (close == -2) return nullptr;
    if (close < 0) Py_RETURN_NONE;
    PyRtRef items(PyList_New(0));
    if (!items) return nullptr;
    qo::tNonNestedStruct s;
    ScanInit(&s, p, ",", 1, pos + 1, close);
    Py_ssize_t m = pos + 1;
    for (;;) {
        Py_ssize_t r = qo::FindNext(&s);
        if (r == -2) return nullptr;
        // The last item runs to the closing bracket, also when it is empty.
        PyRtRef item(BytesFromRange(p, m, r < 0 ? close : r));
        if (!item || PyList_Append(items.get(), item.get()) < 0) return nullptr;
        if (r < 0) break;
        m = r + 1;
    }
    PyRtRef after(PyLong_FromSsize_t(close + 1));
    return after ? PyTuple_Pack(2, items.get(), after.get()) : nullptr;
}

int IsTypingUnionSubscript(PyObject *ibytes, Py_ssize_t pos) {
    if (RequireBytes(ibytes) < 0) return -2;
    const char *p = PyBytes_AS_STRING(ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    const char *dot = PyBytes_AS_STRING(kTypingModuleSymbolDot);
    Py_ssize_t dot_len = PyBytes_GET_SIZE(kTypingModuleSymbolDot);
    Py_ssize_t name_at = pos - kUnionNameLen, dot_at = name_at - dot_len;
    if (pos >= n || dot_at < 0 || p[pos] != '[') return 0;
    return memcmp(p + dot_at, dot, static_cast<size_t>(dot_len)) == 0 &&
           memcmp(p + name_at, kUnionName, static_cast<size_t>(kUnionNameLen)) == 0;
}

int IsParenthesized(PyObject *text) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    int have = Utf8View(text, &p, &n);
    if (have < 0) return -2;
    if (!have) return PyRt_RaiseNoLen(text), -2;
    if (n < 2 || p[0] != '(') return 0;
    Py_ssize_t close = CloserOf(p, 0, n);
    if (close == -2) return -2;
    return close == n - 1 && p[close] == ')';
}

namespace {

PyObject *Truth(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// A byte offset argument of a Python form, within 0 .. len(ibytes).
int OffsetArg(PyObject *ibytes, PyObject *arg, const char *name, Py_ssize_t *out) {
    if (RequireBytes(ibytes) < 0 || PyRt_IndexAsSsize(arg, out) < 0) return -1;
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    if (*out < 0 || *out > n) return RaiseOffset(name, *out, 0, n);
    return 0;
}

PyObject *py_FindSubscript(PyObject *, PyObject *const *argv) {
    Py_ssize_t start = 0;
    if (argv[1] ? OffsetArg(argv[0], argv[1], "start", &start) < 0 : RequireBytes(argv[0]) < 0)
        return nullptr;
    Py_ssize_t r = FindSubscript(argv[0], start);
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

PyObject *py_SplitSubscriptItems(PyObject *, PyObject *const *argv) {
    Py_ssize_t pos;
    if (OffsetArg(argv[0], argv[1], "pos", &pos) < 0) return nullptr;
    return SplitSubscriptItems(argv[0], pos);
}

PyObject *py_IsTypingUnionSubscript(PyObject *, PyObject *const *argv) {
    Py_ssize_t pos;
    if (OffsetArg(argv[0], argv[1], "pos", &pos) < 0) return nullptr;
    return Truth(IsTypingUnionSubscript(argv[0], pos));
}

PyObject *py_IsParenthesized(PyObject *, PyObject *const *argv) {
    return Truth(IsParenthesized(argv[0]));
}

}  // namespace

PyRtFunctionDef kSubscriptFunctions[] = {
    PYRT_FUNC("FindSubscript", "ibytes, start=0", py_FindSubscript,
              "The byte index of the first '[' at or after start outside string literals, or -1."),
    PYRT_FUNC("SplitSubscriptItems", "ibytes, pos", py_SplitSubscriptItems,
              "(items, index after the closing bracket) of the subscript at pos, or None."),
    PYRT_FUNC("IsTypingUnionSubscript", "ibytes, pos", py_IsTypingUnionSubscript,
              "Whether the subscript at pos is that of the typing module's Union."),
    PYRT_FUNC("IsParenthesized", "text", py_IsParenthesized,
              "Whether the text is one run in parentheses."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
