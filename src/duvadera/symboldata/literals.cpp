// duvadera.symboldata: typed-literal infos and the tests on literal source
// text (floats, dict and tuple displays, string and constant values), with
// the small import-name and argument-name tests.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// Lays the info out as ":t", type name, index suffix, ":" and value: "int" with literal "5" gives
// ":tint|0|: 5", and with None or empty text ":tint|0|:". UnpackLiteralInfo reads this layout
// back.
PyObject *BuildLiteralInfo(PyObject *type_name, PyObject *literal) {
    PyRtRef t(AsUtf8(type_name));
    if (!t) return nullptr;
    // AsUtf8 hands None through, so it has to be stopped here before the bytes macros below read
    // it as a bytes object.
    if (t.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, "argument of type 'NoneType' is not iterable");
        return nullptr;
    }
    // A type name that holds a '|' brings its own index, so the "|0|" piece below then gets length
    // 0 and adds nothing.
    bool has_index = FindByte(PyBytes_AS_STRING(t.get()), 0, PyBytes_GET_SIZE(t.get()), '|') >= 0;
    Py_ssize_t lit_len = literal == Py_None ? 0 : PyObject_Size(literal);
    if (lit_len < 0) return nullptr;
    PyRtRef value;
    if (lit_len > 0) {
        value.reset(AsUtf8(literal));
        if (!value) return nullptr;
    }
    // The blank after the last ':' is written only with a value, by taking 2 or 1 bytes of ": ";
    // UnpackLiteralInfo tells a present value from a missing one by it.
    return JoinBytes({{":t", 2},
                      Piece(t.get()),
                      {"|0|", has_index ? 0 : 3},
                      {": ", value ? 2 : 1},
                      value ? Piece(value.get()) : std::pair<const char *, Py_ssize_t>{"", 0}});
}

// Bytes without the ":t" start give (None, None); an info without a value gives (type, None). The
// index suffix stays on the type: ":tint|0|: 5" gives ("int|0|", "5").
PyObject *UnpackLiteralInfo(PyObject *info) {
    if (info == Py_None) return RaiseNoneAttr("startswith"), nullptr;
    if (!PyBytes_Check(info)) return PyRt_RaiseExpected("bytes", info), nullptr;
    const char *p = PyBytes_AS_STRING(info);
    Py_ssize_t n = PyBytes_GET_SIZE(info);
    if (!StartsWith(p, n, ":t", 2)) return PyTuple_Pack(2, Py_None, Py_None);
    // The first blank ends the type part, so later blanks belong to the value. The ':' before it
    // is left out: in ":tint: 5" the blank is at 6, the type is [2, 5) and the value starts at 7.
    Py_ssize_t blank = FindByte(p, 0, n, ' ');
    PyRtRef type(StrFromUtf8(p, 2, blank < 0 ? n - 1 : blank - 1));
    if (!type) return nullptr;
    PyRtRef value(blank < 0 ? Py_NewRef(Py_None) : StrFromUtf8(p, blank + 1, n));
    if (!value) return nullptr;
    int is_string = PyUnicode_CompareWithASCIIString(type.get(), "string") == 0;
    return PyTuple_Pack(2, is_string ? PYRT_NAME("str") : type.get(), value.get());
}

// Answers 1 or 0, or -2 with an exception set. "1.5" and "-1e3" give 1; "12" gives 0 although
// float() would take it, because a run of digits is an int.
int IsFloat(PyObject *o) {
    PyRtRef text(AsStr(o));
    if (!text) return -2;
    if (text.get() == Py_None) return PyRt_RaiseNoLen(Py_None), -2;
    PyObject *s = text.get();
    Py_ssize_t n = PyUnicode_GET_LENGTH(s), i = 0;
    if (n == 0) return 0;
    Py_UCS4 c0 = PyUnicode_READ_CHAR(s, 0);
    if (c0 == '-' || c0 == '+') {
        // float() strips leading space, so once the sign is cut from "- 1.5" the rest would
        // convert; such text is refused here.
        i = 1;
        if (n == 1 || Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, 1))) return 0;
    }
    bool digits = true;
    for (Py_ssize_t k = i; digits && k < n; ++k)
        digits = Py_UNICODE_ISDIGIT(PyUnicode_READ_CHAR(s, k));
    if (digits) return 0;
    PyRtRef rest(PyUnicode_Substring(s, i, n));
    if (!rest) return -2;
    // Each step runs only if the one before gave a value, so one null check on the last covers the
    // chain. "nan" converts but gives 0, since NaN is unequal to itself.
    PyRtRef value(PyFloat_FromString(rest.get()));
    PyRtRef printed(value ? PyObject_Str(value.get()) : nullptr);
    PyRtRef again(printed ? PyFloat_FromString(printed.get()) : nullptr);
    PyRtRef original(again ? PyFloat_FromString(rest.get()) : nullptr);
    // An ordinary failure, such as the ValueError for "abc", means "not a float"; an exception
    // that ClearOrdinaryError declines is passed on as -2.
    if (!original) return ClearOrdinaryError() ? 0 : -2;
    return PyFloat_AS_DOUBLE(again.get()) == PyFloat_AS_DOUBLE(original.get());
}

// Judges by spelling alone and does not validate: empty text gives "int". The result is a static
// string that the caller must not free, or null with an exception set.
const char *NumberTypeName(PyObject *text) {
    if (text == Py_None) return PyRt_RaiseNoLen(Py_None), nullptr;
    if (!PyUnicode_Check(text)) return PyRt_RaiseExpected("str", text), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text), i = 0;
    // Reads outside the text give 0, so the tests below need no length checks, even for "" or a
    // lone sign.
    auto at = [&](Py_ssize_t k) { return k >= 0 && k < n ? PyUnicode_READ_CHAR(text, k) : 0; };
    if (at(0) == '+' || at(0) == '-') i = 1;
    Py_UCS4 last = at(n - 1);
    // Tested first, as the '.' in "1.5j" would otherwise make it a float.
    if (last == 'j' || last == 'J') return "complex";
    Py_UCS4 x = at(i + 1);
    // Tested before the scan, where the hex digit 'e' of "0x1e" would pass for an exponent.
    if (at(i) == '0' && (x == 'x' || x == 'X' || x == 'o' || x == 'O' || x == 'b' || x == 'B'))
        return "int";
    for (Py_ssize_t k = i; k < n; ++k) {
        Py_UCS4 ch = at(k);
        if (ch == '.' || ch == 'e' || ch == 'E') return "float";
    }
    return "int";
}

int IsDictLiteral(PyObject *s) {
    if (s == Py_None) return RaiseNoneAttr("startswith"), -2;
    if (!PyUnicode_CheckExact(s)) return PyRt_RaiseExpected("unicode", s), -2;
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (n == 0 || PyUnicode_READ_CHAR(s, 0) != '{' || PyUnicode_READ_CHAR(s, n - 1) != '}')
        return 0;
    if (n <= 2) return 1;
    bool blank = true;
    for (Py_ssize_t i = 1; blank && i < n - 1; ++i)
        blank = Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, i));
    if (blank) return 1;
    const OptFind from_one = {1, 1, -1, 0};
    // The search starts inside the opening brace, because from 0 the whole display would be one
    // nested run. Nested colons do not count: "{1: 2}" gives 1, "{a[1:2]}" gives 0.
    Py_ssize_t colon = NonNestedFind(s, PYRT_NAME(":"), &from_one);
    return colon == -2 ? -2 : colon >= 0;
}

// A comma at the top level makes the tuple, not the parentheses: "(a,)" gives 1, "(a)" and "(f(a,
// b))" give 0. "()" and blank parentheses count as the empty tuple.
int IsTupleLiteral(PyObject *code) {
    Py_ssize_t n = PyObject_Size(code);
    if (n < 0) return -2;
    if (n < 2) return 0;
    Py_ssize_t first = u8::OrdAt(code, 0);
    // -1 is a failure only together with a pending exception, so both are tested after each read.
    if (first == -1 && PyErr_Occurred()) return -2;
    if (first != '(') return 0;
    Py_ssize_t last = u8::OrdAt(code, -1);
    if (last == -1 && PyErr_Occurred()) return -2;
    if (last != ')') return 0;
    bool blank = true;
    for (Py_ssize_t i = 1; blank && i < n - 1; ++i) {
        Py_ssize_t c = u8::OrdAt(code, i);
        if (c == -1 && PyErr_Occurred()) return -2;
        blank = c == ' ' || c == '\t';
    }
    if (blank) return 1;
    // Made on first use and kept for the life of the process; a failed creation leaves it null, so
    // the next call tries again.
    static PyObject *comma = nullptr;
    if (!comma && !(comma = PyBytes_FromString(","))) return -2;
    const OptFind from_one = {1, 1, -1, 0};
    Py_ssize_t r = NonNestedFind(code, comma, &from_one);
    return r == -2 ? -2 : r >= 0;
}

// ast.parse(source, mode="eval")
static PyObject *ParseEval(PyObject *source) {
    PyObject *ast = ModuleGlobal(PYRT_NAME("ast"));
    if (!ast) return nullptr;
    // The empty first slot backs PY_VECTORCALL_ARGUMENTS_OFFSET, which lets the callee overwrite
    // the place before the arguments for a while. "eval" pairs with the one keyword in kwnames.
    PyObject *args[3] = {nullptr, source, PYRT_NAME("eval")};
    PyRtRef kwnames(PyTuple_Pack(1, PYRT_NAME("mode")));
    PyRtRef parse(kwnames ? PyObject_GetAttr(ast, PYRT_NAME("parse")) : nullptr);
    if (!parse) return nullptr;
    return PyObject_Vectorcall(parse.get(), args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                               kwnames.get());
}

// isinstance(o, ast.<cls>): 1, 0, -1.
static int IsAstNode(PyObject *o, const char *cls) {
    PyObject *ast = ModuleGlobal(PYRT_NAME("ast"));
    if (!ast) return -1;
    PyRtRef type(PyObject_GetAttrString(ast, cls));
    return type ? PyObject_IsInstance(o, type.get()) : -1;
}

// Gives None for text that parses to something other than a str, such as 12 or b'ab'. Text that
// does not parse raises the parser's exception.
PyObject *ObjectForStringLiteral(PyObject *s) {
    PyRtRef b(AsUtf8(s));
    if (!b) return nullptr;
    if (b.get() == Py_None) return PyRt_RaiseNoLen(Py_None), nullptr;
    const char *p = PyBytes_AS_STRING(b.get());
    Py_ssize_t n = PyBytes_GET_SIZE(b.get());
    // A plain literal such as 'ab' is sliced without parsing. A backslash needs decoding, an inner
    // quote of the same kind can mean triple quotes or adjacent literals, and a prefix moves the
    // quote off byte 0, so those go to the parser.
    if (n >= 4 && (p[0] == '\'' || p[0] == '"') && p[n - 1] == p[0] &&
        FindByte(p, 1, n - 1, p[0]) < 0 && FindByte(p, 0, n, '\\') < 0)
        return StrFromUtf8(p, 1, n - 1);
    PyRtRef tree(ParseEval(b.get()));
    if (!tree) return nullptr;
    int is_expr = IsAstNode(tree.get(), "Expression");
    if (is_expr <= 0) return is_expr < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef body(PyObject_GetAttr(tree.get(), PYRT_NAME("body")));
    if (!body) return nullptr;
    int is_str = IsAstNode(body.get(), "Str");
    if (is_str <= 0) return is_str < 0 ? nullptr : Py_NewRef(Py_None);
    return PyObject_GetAttr(body.get(), PYRT_NAME("s"));
}

// ---------------------------------------------------------------------------
// Python forms and the Python-level text tests

// Whether a name of a scope's record is one of its argument entries (":a0",
// ":a1", ...: the values passed at each position), str or bytes.
int IsIndexedArgName(PyObject *name) {
    // Two characters decide, and what follows ":a" is not looked at. Failure is -1 here, not the
    // -2 of the literal tests.
    Py_ssize_t c0 = u8::OrdAt(name, 0);
    if (c0 == -1 && PyErr_Occurred()) return -1;
    if (c0 != ':') return 0;
    Py_ssize_t c1 = u8::OrdAt(name, 1);
    if (c1 == -1 && PyErr_Occurred()) return -1;
    return c1 == 'a';
}

namespace {

// Tests the sign, so that -1 and -2 both become null and the pending exception reaches Python.
PyObject *Truth(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject *py_BuildLiteralInfo(PyObject *, PyObject *const *argv) {
    return BuildLiteralInfo(argv[0], argv[1]);
}
PyObject *py_UnpackLiteralInfo(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "info")) return nullptr;
    return UnpackLiteralInfo(argv[0]);
}
PyObject *py_IsFloat(PyObject *, PyObject *const *argv) {
    return Truth(IsFloat(argv[0]));
}
PyObject *py_IsDictLiteral(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyUnicode_Type, "s")) return nullptr;
    return Truth(IsDictLiteral(argv[0]));
}
PyObject *py_ObjectForStringLiteral(PyObject *, PyObject *const *argv) {
    return ObjectForStringLiteral(argv[0]);
}
PyObject *py_IsTupleLiteral(PyObject *, PyObject *const *argv) {
    return Truth(IsTupleLiteral(argv[0]));
}

PyObject *py_GetLogicalIndexFromInfoBytes(PyObject *, PyObject *const *argv) {
    PyObject *ibytes = argv[0];
    PyRtRef kinds(PyTuple_Pack(3, kSetPrefix, kGetPrefix, kSetTypeHintPrefix));
    if (!kinds) return nullptr;
    PyRtRef starts(PyObject_CallMethodOneArg(ibytes, PYRT_NAME("startswith"), kinds.get()));
    if (!starts) return nullptr;
    int yes = PyObject_IsTrue(starts.get());
    if (yes <= 0) return yes < 0 ? nullptr : Py_NewRef(Py_None);
    // One kPrefixLen is cut whichever prefix matched, so the three prefixes must have the same
    // length.
    PyRtRef rest(PySequence_GetSlice(ibytes, kPrefixLen, PY_SSIZE_T_MAX));
    PyObject *v = rest ? PyNumber_Long(rest.get()) : nullptr;
    // Text after the prefix that int() refuses gives None instead of a ValueError.
    if (v || !ClearOrdinaryError()) return v;
    Py_RETURN_NONE;
}

int RaiseSyntax(const char *message) {
    PyErr_SetString(PyExc_SyntaxError, message);
    return -1;
}

PyObject *py_ObjectForConstantLiteral(PyObject *, PyObject *const *argv) {
    PyRtRef text(AsStr(argv[0]));
    if (!text) return nullptr;
    if (text.get() == Py_None) return PyRt_RaiseNoLen(Py_None), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
    if (n == 0) return RaiseSyntax("not a constant"), nullptr;
    bool negate = false;
    if (n > 1) {
        Py_UCS4 c = PyUnicode_READ_CHAR(text.get(), 0);
        // The parser sees "-5" as an operation on a constant, not as a constant, so one sign is
        // cut here and applied at the end. A second sign stays, and "--5" is refused.
        if (c == '-' || c == '+') {
            negate = c == '-';
            text.reset(PyUnicode_Substring(text.get(), 1, n));
            if (!text) return nullptr;
        }
    }
    PyRtRef tree(ParseEval(text.get()));
    if (!tree) return nullptr;
    int is_expr = IsAstNode(tree.get(), "Expression");
    if (is_expr <= 0) return is_expr < 0 ? nullptr : (RaiseSyntax("not an expression"), nullptr);
    PyRtRef body(PyObject_GetAttr(tree.get(), PYRT_NAME("body")));
    if (!body) return nullptr;
    int is_const = IsAstNode(body.get(), "Constant");
    if (is_const <= 0) return is_const < 0 ? nullptr : (RaiseSyntax("not a constant"), nullptr);
    PyRtRef value(PyObject_GetAttr(body.get(), PYRT_NAME("value")));
    if (!value || !negate) return value.release();
    // A minus fits int, its subclass bool, and float; before a string it raises SyntaxError here,
    // not the TypeError of the negation.
    if (!PyLong_Check(value.get()) && !PyFloat_Check(value.get()))
        return RaiseSyntax("not a constant"), nullptr;
    return PyNumber_Negative(value.get());
}

// The attribute part keeps its dot: "a.b.c" gives ("a.b", ".c"), and "os" without a dot gives
// ("os", None).
PyObject *py_SplitImportModFromAttrib(PyObject *, PyObject *const *argv) {
    PyObject *name = argv[0];
    PyRtRef found(PyObject_CallMethodOneArg(name, PYRT_NAME("rfind"), PYRT_NAME(".")));
    if (!found) return nullptr;
    Py_ssize_t dot = PyLong_AsSsize_t(found.get());
    if (dot == -1 && PyErr_Occurred()) return nullptr;
    if (dot < 0) return PyTuple_Pack(2, name, Py_None);
    PyRtRef head(PySequence_GetSlice(name, 0, dot + 1));
    PyRtRef attrib(head ? PySequence_GetSlice(name, dot, PY_SSIZE_T_MAX) : nullptr);
    if (!attrib) return nullptr;
    // In a relative name the leading dots are the module and must all be kept: "..x" has its last
    // dot at 1 and gives ("..", ".x"), where cutting before that dot would lose a level.
    bool all_dots = PyUnicode_Check(head.get());
    for (Py_ssize_t i = 0; all_dots && i <= dot; ++i)
        all_dots = PyUnicode_READ_CHAR(head.get(), i) == '.';
    if (all_dots) return PyTuple_Pack(2, head.get(), attrib.get());
    PyRtRef module(PySequence_GetSlice(name, 0, dot));
    return module ? PyTuple_Pack(2, module.get(), attrib.get()) : nullptr;
}

PyObject *py_IsIndexedArgName(PyObject *, PyObject *const *argv) {
    int r = IsIndexedArgName(argv[0]);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

}  // namespace

// The parameter string of an entry fixes the order in which its function finds the values in argv,
// so both have to change together. PYRT_FUNC_END must stay last.
PyRtFunctionDef kLiteralFunctions[] = {
    PYRT_FUNC("BuildLiteralInfo", "type_name, literal", py_BuildLiteralInfo,
              "The typed-literal info of a type name and optional literal text."),
    PYRT_FUNC("UnpackLiteralInfo", "info", py_UnpackLiteralInfo,
              "(type name, value text) of a typed-literal info, else (None, None)."),
    PYRT_FUNC("IsFloat", "o", py_IsFloat,
              "Whether the text is a float literal that is not all digits."),
    PYRT_FUNC("IsDictLiteral", "s", py_IsDictLiteral, "Whether a brace display is a dict display."),
    PYRT_FUNC("ObjectForStringLiteral", "s", py_ObjectForStringLiteral,
              "The str value of a string literal's source text, or None."),
    PYRT_FUNC("IsTupleLiteral", "code", py_IsTupleLiteral,
              "Whether the text is a parenthesised tuple display."),
    PYRT_FUNC_END,
};

PyRtFunctionDef kTextTestFunctions[] = {
    PYRT_FUNC("GetLogicalIndexFromInfoBytes", "ibytes", py_GetLogicalIndexFromInfoBytes,
              "The logical index of a set, get or set-type-hint info, or None."),
    PYRT_FUNC("ObjectForConstantLiteral", "s", py_ObjectForConstantLiteral,
              "The value of a constant literal text."),
    PYRT_FUNC("SplitImportModFromAttrib", "dotted_name", py_SplitImportModFromAttrib,
              "(module part, attribute part or None) of a dotted import name."),
    PYRT_FUNC("IsIndexedArgName", "s", py_IsIndexedArgName,
              "Whether the name is an argument info (':a...')."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
