// _ParseArgsToNodes: the argument records of an argument text held only as
// text, parsed by the stub-file analyzer as one call or one def line.
#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

namespace {

// Joins "name", "|", number, "|" into one token, in place, so that the
// parser reads a name with its scope index as one name.
int JoinIndexSuffixes(PyObject *tokens) {
    // The size is read again on each turn because a join shortens the list by three. With the
    // seven tokens foo ( T | 3 | ) the join happens at i = 2 and leaves foo ( T|3| ), four tokens,
    // so the loop ends. Lists shorter than four tokens are left as they are.
    for (Py_ssize_t i = 0; i + 3 < PyList_GET_SIZE(tokens); ++i) {
        PyObject *t0 = PyList_GET_ITEM(tokens, i), *t1 = PyList_GET_ITEM(tokens, i + 1);
        PyObject *t2 = PyList_GET_ITEM(tokens, i + 2), *t3 = PyList_GET_ITEM(tokens, i + 3);
        // The string checks come first because the token type lookup and the %U format below both
        // work on str objects.
        if (!StrIs(t1, "|") || !StrIs(t3, "|") || !PyUnicode_Check(t0) || !PyUnicode_Check(t2))
            continue;
        int32_t k0 = _quickops::GetTokenType(t0, 0, 0);
        if (k0 == -1) return -1;
        if (k0 != 1) continue;
        int32_t k2 = _quickops::GetTokenType(t2, 0, 0);
        if (k2 == -1) return -1;
        // A union such as A | B | C has the same bars but a name in third place, so it stays
        // separate tokens.
        if (k2 != 2) continue;
        PyRtRef joined(PyUnicode_FromFormat("%U|%U|", t0, t2));
        // The joined string is built before the slice is deleted, since t0 and t2 are borrowed
        // from the list and may die with it.
        if (!joined || PyList_SetSlice(tokens, i, i + 4, nullptr) < 0 ||
            PyList_Insert(tokens, i, joined.get()) < 0)
            return -1;
    }
    return 0;
}

// The parse of the token list by the registry's stub analyzer; None after
// printing the three lines when the analyzer or the parse fails.
PyObject *Parse(PyObject *text, PyObject *tokens, PyObject *defining) {
    PyRtRef singleton(PyImport_ImportModule("singleton"));
    PyRtRef registry(singleton ? PyObject_CallMethod(singleton.get(), "GetSingletons", nullptr)
                               : nullptr);
    PyRtRef mgr(registry ? PyObject_GetAttrString(registry.get(), "fAnalysisMgr") : nullptr);
    // A failure up to here is raised to the caller; only the analyzer lookup and the parse itself
    // are turned into printed lines and None.
    if (!mgr) return nullptr;
    PyRtRef analyzer(PyObject_GetAttrString(mgr.get(), "fPyiLogicalAnalyzer"));
    PyRtRef node(analyzer ? PyObject_CallMethod(analyzer.get(), "ParseTokenListToNode", "OO",
                                                tokens, Py_False)
                          : nullptr);
    if (node) return node.release();
    // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through instead
    // of being printed.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyObject *type, *value, *tb;
    // Fetching clears the pending exception, so the import and the print calls below run without
    // one set; the three holders own the fetched references.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyRtRef hold_type(type), hold_value(value), hold_tb(tb);
    PyRtRef builtins(PyImport_ImportModule("builtins"));
    PyRtRef print(builtins ? PyObject_GetAttrString(builtins.get(), "print") : nullptr);
    if (!print) return nullptr;
    for (int i = 0; i < 3; ++i) {
        PyRtRef line(
            i == 0   ? PyUnicode_FromFormat("Failed to parse arguments: %R", text)
            : i == 1 ? PyUnicode_FromFormat("  exc = %R", value ? value : Py_None)
                     : PyUnicode_FromFormat("  defining = %S, token_list = %R", defining, tokens));
        PyRtRef r(line ? PyObject_CallOneArg(print.get(), line.get()) : nullptr);
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace

PyObject *ParseArgsToNodes(PyObject *args_text, PyObject *defining_obj) {
    PyRtRef stripped(PyObject_CallMethod(args_text, "strip", nullptr));
    PyRtRef text(stripped ? utf8text::AsStr(stripped.get(), nullptr) : nullptr);
    if (!text) return nullptr;
    if (!PyUnicode_Check(text.get())) return PyRt_RaiseExpected("unicode", text.get()), nullptr;
    // Empty or blank text is a valid argument list with no arguments, hence an empty list and not
    // None.
    if (PyUnicode_GET_LENGTH(text.get()) == 0) return PyList_New(0);
    int defining = PyObject_IsTrue(defining_obj);
    if (defining < 0) return nullptr;
    // The text is wrapped to make it parseable: "a, b=1" becomes "def foo(a, b=1):" when defining
    // and "foo(a, b=1)" otherwise. The name foo is a placeholder.
    PyRtRef stmt(PyUnicode_FromFormat(defining ? "def foo(%U):" : "foo(%U)", text.get()));
    PyRtRef tokens(stmt ? _quickops::Tokenize(stmt.get(), Py_None, Py_None, 0) : nullptr);
    if (!tokens) return nullptr;
    if (!PyList_Check(tokens.get())) return PyRt_RaiseExpected("list", tokens.get()), nullptr;
    if (PyList_GET_SIZE(tokens.get()) == 0) Py_RETURN_NONE;
    if (JoinIndexSuffixes(tokens.get()) < 0) return nullptr;
    PyRtRef node(Parse(text.get(), tokens.get(), defining_obj));
    // Null means an exception is set, None means the text did not parse; both go to the caller
    // unchanged.
    if (!node || node.get() == Py_None) return node.release();
    PyRtRef ti(PyImport_ImportModule("duvadera.treeinspect"));
    if (!ti) return nullptr;
    PyRtRef kind(PyObject_GetAttrString(ti.get(), defining ? "CFuncdefStmt" : "CAtomExpr"));
    if (!kind) return nullptr;
    int is_kind = PyObject_IsInstance(node.get(), kind.get());
    // The text can close the bracket itself and turn the wrapper into some other expression, so a
    // node of another kind yields None.
    if (is_kind <= 0) return is_kind < 0 ? nullptr : Py_NewRef(Py_None);
    if (defining) {
        PyRtRef params(PyObject_CallMethod(node.get(), "GetParameters", nullptr));
        if (!params || params.get() == Py_None) return params.release();
        return PyObject_CallMethod(ti.get(), "GetDefiningArgInfoList", "O", params.get());
    }
    PyRtRef trailers(PyObject_CallMethod(node.get(), "GetTrailers", nullptr));
    if (!trailers) return nullptr;
    Py_ssize_t n = PyObject_Length(trailers.get());
    if (n < 0) return nullptr;
    // Text such as "a)(b" makes "foo(a)(b)", which has two trailers and is no single argument
    // list.
    if (n != 1) Py_RETURN_NONE;
    PyRtRef trailer(PySequence_GetItem(trailers.get(), 0));
    PyRtRef open(trailer ? PyObject_CallMethod(trailer.get(), "GetChildText", "i", 0) : nullptr);
    PyRtRef close(open ? PyObject_CallMethod(trailer.get(), "GetChildText", "i", 1) : nullptr);
    if (!close) return nullptr;
    // The closing bracket directly after the opening one means there is no nested node to read.
    if (StrIs(open.get(), "(") && StrIs(close.get(), ")")) return PyList_New(0);
    PyRtRef nested(PyObject_CallMethod(trailer.get(), "GetNestedNode", nullptr));
    if (!nested || nested.get() == Py_None) return nested.release();
    nested.reset(PyObject_CallMethod(trailer.get(), "GetNestedNode", nullptr));
    if (!nested) return nullptr;
    return PyObject_CallMethod(ti.get(), "GetUsedArgInfoList", "O", nested.get());
}

namespace {

PyObject *py_ParseArgsToNodes(PyObject *, PyObject *const *a) {
    // The slot of an omitted defining argument is null and stands for False.
    return ParseArgsToNodes(a[0], a[1] ? a[1] : Py_False);
}

}  // namespace

PyRtFunctionDef kModuleFunctions[] = {
    PYRT_FUNC("_ParseArgsToNodes", "args_text, defining=False", py_ParseArgsToNodes,
              "The argument records of an argument text, an empty list, or None."),
    PYRT_FUNC_END};

}  // namespace duvadera::specialforms
