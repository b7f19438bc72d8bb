// The questions the body finder and the primary scanners ask of logical
// statements: async definitions, decorators, line containment, scope
// definitions and plain dotted parents. IsAsyncDef and IsScopeDef read the
// statement by attribute, so any object with the members serves; a
// CLogicalStmt itself is read at its fields.
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace ls = duvadera::logicalstmt;

namespace {

inline bool IsExactStmt(PyObject *o) {
    return Py_IS_TYPE(o, ls::CLogicalStmt_Type);
}

// The statement's type: the field of a CLogicalStmt, else its attribute.
PyObject *StmtType(PyObject *logical) {
    if (IsExactStmt(logical))
        return Py_NewRef(reinterpret_cast<ls::CLogicalStmt *>(logical)->fType);
    return PyObject_GetAttr(logical, PYRT_NAME("fType"));
}

int TypeIs(PyObject *logical, PyObject *constant) {
    PyRtRef type(StmtType(logical));
    if (!type) return -1;
    return TypeEquals(type.get(), constant);
}

// "async" or "def", whichever token comes first, over the attribute forms.
int ScanForAsyncDuck(PyObject *scope_def) {
    PyRtRef count_obj(PyObject_GetAttr(scope_def, PYRT_NAME("fTokenCount")));
    if (!count_obj) return -1;
    Py_ssize_t count;
    if (PyRt_IndexAsSsize(count_obj.get(), &count) < 0) return -1;
    PyRtRef get(PyObject_GetAttr(scope_def, PYRT_NAME("GetTokenString")));
    if (!get) return -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRtRef index(PyLong_FromSsize_t(i));
        PyRtRef tok(index ? PyObject_CallOneArg(get.get(), index.get()) : nullptr);
        if (!tok) return -1;
        int is_async = PyObject_RichCompareBool(tok.get(), PYRT_NAME("async"), Py_EQ);
        if (is_async != 0) return is_async;
        int is_def = PyObject_RichCompareBool(tok.get(), PYRT_NAME("def"), Py_EQ);
        if (is_def != 0) return is_def < 0 ? -1 : 0;
    }
    return 0;
}

// The same over a CLogicalStmt's own token tuple (GetTokenString without
// its option gives the token itself). The splitter's tokens are interned, as
// are the two names looked for: an interned token that is neither object is
// neither text, and is passed over without reading it.
int ScanForAsyncStmt(ls::CLogicalStmt *stmt) {
    PyObject *toks = stmt->fToks;
    if (!PyTuple_Check(toks)) return ScanForAsyncDuck(reinterpret_cast<PyObject *>(stmt));
    PyObject *async_name = PYRT_NAME("async"), *def_name = PYRT_NAME("def");
    Py_ssize_t count = stmt->fTokenCount;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (i >= PyTuple_GET_SIZE(toks)) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return -1;
        }
        PyObject *tok = PyTuple_GET_ITEM(toks, i);
        if (tok == async_name) return 1;
        if (tok == def_name) return 0;
        if (PyUnicode_CheckExact(tok)) {
            if (PyUnicode_CHECK_INTERNED(tok)) continue;
            if (PyUnicode_CompareWithASCIIString(tok, "async") == 0) return 1;
            if (PyUnicode_CompareWithASCIIString(tok, "def") == 0) return 0;
            continue;
        }
        return ScanForAsyncDuck(reinterpret_cast<PyObject *>(stmt));
    }
    return 0;
}

// The first token of a statement, or null without an error when it has none.
PyObject *FirstToken(PyObject *logical, int *error) {
    *error = 0;
    if (IsExactStmt(logical)) {
        PyObject *tuple = reinterpret_cast<ls::CLogicalStmt *>(logical)->fToks;
        if (PyTuple_CheckExact(tuple))
            return PyTuple_GET_SIZE(tuple) ? Py_NewRef(PyTuple_GET_ITEM(tuple, 0)) : nullptr;
    }
    PyRtRef toks(IsExactStmt(logical)
                     ? Py_NewRef(reinterpret_cast<ls::CLogicalStmt *>(logical)->fToks)
                     : PyObject_GetAttr(logical, PYRT_NAME("fToks")));
    if (!toks) {
        *error = 1;
        return nullptr;
    }
    int any = PyObject_IsTrue(toks.get());
    if (any <= 0) {
        *error = any < 0;
        return nullptr;
    }
    PyObject *first = PySequence_GetItem(toks.get(), 0);
    if (!first) *error = 1;
    return first;
}

}  // namespace

int IsAsyncDef(PyObject *scope_def) {
    if (scope_def == Py_None) return 0;
    int is_function = TypeIs(scope_def, *ls::kFunctionDef);
    if (is_function <= 0) return is_function;
    if (IsExactStmt(scope_def))
        return ScanForAsyncStmt(reinterpret_cast<ls::CLogicalStmt *>(scope_def));
    return ScanForAsyncDuck(scope_def);
}

int IsScopeDef(PyObject *logical) {
    PyRtRef type(StmtType(logical));
    if (!type) return -1;
    int is_class = TypeEquals(type.get(), *ls::kClassDef);
    if (is_class != 0) return is_class;
    return TypeEquals(type.get(), *ls::kFunctionDef);
}

PyObject *FindDecoratorLogicals(Py_ssize_t scope_i, PyObject *logical_list) {
    PyRtRef result(PyList_New(0));
    if (!result || scope_i <= 0) return result.release();
    if (logical_list == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return nullptr;
    }
    for (Py_ssize_t i = scope_i - 1; i >= 0; --i) {
        // Re-read on each step: an attribute read may run code that edits the list.
        if (i >= PyList_GET_SIZE(logical_list)) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        PyRtRef logical(Py_NewRef(PyList_GET_ITEM(logical_list, i)));
        int error;
        PyRtRef first(FirstToken(logical.get(), &error));
        if (error) return nullptr;
        if (!first) continue;
        // Only a token that starts with "@" or "#" can be the decorator operator
        // or a comment; any other ends the search without tokenizing it.
        if (PyUnicode_Check(first.get()) && PyUnicode_GET_LENGTH(first.get()) > 0) {
            Py_UCS4 c = PyUnicode_READ_CHAR(first.get(), 0);
            if (c != '@' && c != '#') break;
        }
        int32_t id = duvadera::_quickops::GetTokenType(first.get(), 0, 0);
        if (id == -1 && PyErr_Occurred()) return nullptr;
        if (id == kTokenId_COMMENT) continue;
        if (id != kTokenId_AT) break;
        if (PyList_Append(result.get(), logical.get()) < 0) return nullptr;
    }
    if (PyList_GET_SIZE(result.get()) > 1 && PyList_Reverse(result.get()) < 0) return nullptr;
    return result.release();
}

int LogicalContainsLineno(PyObject *logical, Py_ssize_t lineno) {
    if (logical == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'",
                     "fFirstLine");
        return -1;
    }
    auto *stmt = reinterpret_cast<ls::CLogicalStmt *>(logical);
    // The end is formed in 32-bit arithmetic, wrapping as the field type does.
    int32_t end = static_cast<int32_t>(static_cast<uint32_t>(stmt->fFirstLine) +
                                       static_cast<uint32_t>(stmt->fLineCount));
    return lineno >= stmt->fFirstLine && lineno < end;
}

namespace {

PyObject *py_IsAsyncDef(PyObject *, PyObject *const *a) {
    return familysupport::FlagToPython(IsAsyncDef(a[0]));
}

PyObject *py_FindDecoratorLogicals(PyObject *, PyObject *const *a) {
    Py_ssize_t scope_i;
    if (PyRt_IndexAsSsize(a[0], &scope_i) < 0 ||
        !PyRt_ArgTypeTest(a[1], &PyList_Type, true, "logical_list", true))
        return nullptr;
    return FindDecoratorLogicals(scope_i, a[1]);
}

PyObject *py_LogicalContainsLineno(PyObject *, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], ls::CLogicalStmt_Type, true, "logical", false)) return nullptr;
    Py_ssize_t lineno;
    if (PyRt_IndexAsSsize(a[1], &lineno) < 0) return nullptr;
    return familysupport::FlagToPython(LogicalContainsLineno(a[0], lineno));
}

PyObject *py_IsScopeDef(PyObject *, PyObject *const *a) {
    return familysupport::FlagToPython(IsScopeDef(a[0]));
}

// A plain split at every ".", unlike the bracket-aware parent of scope names.
PyObject *py_ParentScope(PyObject *, PyObject *const *a) {
    PyObject *name = a[0];
    if (!PyRt_ArgTypeTest(name, &PyUnicode_Type, false, "name", true)) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    if (n == 0) Py_RETURN_NONE;
    Py_ssize_t dot = PyUnicode_FindChar(name, '.', 0, n, -1);
    if (dot == -2) return nullptr;
    return PyUnicode_Substring(name, 0, dot < 0 ? 0 : dot);
}

}  // namespace

PyRtFunctionDef kScopeHelperFunctions[] = {
    PYRT_FUNC("IsScopeDef", "logical", py_IsScopeDef,
              "Whether a statement starts a scope (a class or function definition)."),
    PYRT_FUNC("ParentScope", "name", py_ParentScope,
              "The name without its last dotted part; None for the module scope."),
    PYRT_FUNC("FindDecoratorLogicals", "scope_i, logical_list", py_FindDecoratorLogicals,
              "The decorator statements of the definition at scope_i, in source order."),
    PYRT_FUNC("IsAsyncDef", "scope_def", py_IsAsyncDef,
              "Whether a function definition statement is an async def."),
    PYRT_FUNC("LogicalContainsLineno", "logical, lineno", py_LogicalContainsLineno,
              "Whether a statement spans the line."),
    PYRT_FUNC_END};

}  // namespace duvadera::scopesweeper
