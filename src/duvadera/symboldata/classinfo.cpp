// duvadera.symboldata: class, argument, conditional and typing-expression
// infos, and compound info bytes made from a list of records.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

namespace {

// True when the call's result is true: 1, 0, -1 (steals `r`).
int TruthOf(PyObject *r) {
    // Null means the wrapped call failed. It becomes -1 with the exception still set, so callers
    // can pass a call's result straight in.
    if (!r) return -1;
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    return t;
}

PyObject *py_BuildClassInfo(PyObject *, PyObject *const *argv) {
    PyObject *scope_name = argv[0], *index = argv[1], *subscripts = argv[2], *base_text = argv[3];
    if (PyRt_AssertionsEnabled() && base_text != Py_None) {
        // The base text may be None, empty or parenthesised like "(Base)", and this is checked
        // only while assertions are enabled. endswith is called only after startswith succeeded,
        // so ok brings both a plain no (0) and an error (-1) to the same exit.
        int empty = PyObject_RichCompareBool(base_text, gEmptyStr, Py_EQ);
        if (empty < 0) return nullptr;
        if (!empty) {
            int ok = TruthOf(
                PyObject_CallMethodOneArg(base_text, PYRT_NAME("startswith"), PYRT_NAME("(")));
            if (ok > 0)
                ok = TruthOf(
                    PyObject_CallMethodOneArg(base_text, PYRT_NAME("endswith"), PYRT_NAME(")")));
            if (ok <= 0) return ok < 0 ? nullptr : (PyRt_RaiseAssertion(nullptr), nullptr);
        }
    }
    PyRtRef name(Py_NewRef(scope_name));
    if (index != Py_None) {
        // A name whose leaf already has an index is left alone, so that no second one is appended;
        // the index and subscripts arguments are then ignored. Subscripts are also ignored when
        // index is None.
        int has = LeafScopeNameHasIndexImpl(scope_name);
        if (has < 0) return nullptr;
        if (!has) {
            name.reset(AppendScopeSuffixes(scope_name, index, subscripts));
            if (!name) return nullptr;
        }
    }
    // Name and base text are joined before encoding. "Foo" with "(Base)" puts "Foo(Base)" behind
    // the prefix, which UnpackClassInfo splits again at the parenthesis.
    PyRtRef text(base_text == Py_None ? Py_NewRef(name.get())
                                      : PyNumber_Add(name.get(), base_text));
    PyRtRef body(text ? AsUtf8(text.get()) : nullptr);
    return body ? PyNumber_Add(kClassPrefix, body.get()) : nullptr;
}

PyObject *py_UnpackArgInfo(PyObject *, PyObject *const *argv) {
    PyRtRef text(AsStr(argv[0]));
    if (!text) return nullptr;
    if (PyRt_AssertionsEnabled()) {
        Py_ssize_t c0 = u8::OrdAt(text.get(), 0);
        if (c0 == -1 && PyErr_Occurred()) return nullptr;
        // The second character is read only when the first is ":"; otherwise the 0 makes the check
        // below fail.
        Py_ssize_t c1 = c0 == ':' ? u8::OrdAt(text.get(), 1) : 0;
        if (c1 == -1 && PyErr_Occurred()) return nullptr;
        if (c0 != ':' || c1 != 'a') return PyRt_RaiseAssertion(nullptr), nullptr;
    }
    if (text.get() == Py_None) return RaiseNoneAttr("find"), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
    // After the two-character prefix come the digits, then optionally a blank and a name. ":a12 f"
    // has n = 6 and space = 4, so the digits are characters 2 to 4, "12", and the name is "f".
    // Without a blank the digits run to the end and the name is None.
    Py_ssize_t space = n > 2 ? PyUnicode_FindChar(text.get(), ' ', 2, n, 1) : -1;
    if (space == -2) return nullptr;
    // With assertions off the text can be shorter than the prefix, so the start is held to at most
    // n.
    PyRtRef digits(PyUnicode_Substring(text.get(), n < 2 ? n : 2, space < 0 ? n : space));
    PyRtRef index(digits ? AsIntImpl(digits.get(), Py_None) : nullptr);
    if (!index) return nullptr;
    PyRtRef name(space < 0 ? Py_NewRef(Py_None) : PyUnicode_Substring(text.get(), space + 1, n));
    return name ? PyTuple_Pack(2, index.get(), name.get()) : nullptr;
}

PyObject *py_BuildConditionalInfo(PyObject *, PyObject *const *argv) {
    PyRtRef cond(AsUtf8(argv[0]));
    if (!cond) return nullptr;
    PyRtRef open(PyBytes_FromString(":I("));
    PyRtRef close(PyBytes_FromString(") "));
    if (!open || !close) return nullptr;
    // The condition "x" and the info ":a0" give ":I(x) :a0". Only the condition is encoded; the
    // info is added as it is, so a str there raises TypeError.
    PyRtRef a(PyNumber_Add(open.get(), cond.get()));
    PyRtRef b(a ? PyNumber_Add(a.get(), close.get()) : nullptr);
    return b ? PyNumber_Add(b.get(), argv[1]) : nullptr;
}

PyObject *py_BuildTypingExprForInferredTypeHint(PyObject *, PyObject *const *argv) {
    return PyNumber_Add(kTypingModuleSymbolDot, argv[0]);
}

PyObject *py_UnpackTypingExprFromInferredTypeHint(PyObject *, PyObject *const *argv) {
    int yes = TruthOf(
        PyObject_CallMethodOneArg(argv[0], PYRT_NAME("startswith"), kTypingModuleSymbolDot));
    // A failed call and a plain mismatch part ways here: the first passes on its exception, the
    // second gives None. Past this point the prefix is present and can be cut off by length.
    if (yes <= 0) return yes < 0 ? nullptr : Py_NewRef(Py_None);
    return PySequence_GetSlice(argv[0], PyBytes_GET_SIZE(kTypingModuleSymbolDot), PY_SSIZE_T_MAX);
}

// The record's attribute when it differs from the default (!=), else None.
PyObject *UnlessDefault(PyObject *record, PyObject *attr, PyObject *dflt) {
    // The comparison is by value, not identity. None as the result tells the caller that this
    // qualifier can be left out.
    PyRtRef v(PyObject_GetAttr(record, attr));
    if (!v) return nullptr;
    int differs = PyObject_RichCompareBool(v.get(), dflt, Py_NE);
    if (differs < 0) return nullptr;
    return differs ? v.release() : Py_NewRef(Py_None);
}

PyObject *py_BuildInfoBytesForInfoList(PyObject *, PyObject *const *argv) {
    PyObject *default_loc = argv[1], *default_scope = argv[2];
    PyRtRef entries(PyList_New(0));
    PyRtRef it(entries ? PyObject_GetIter(argv[0]) : nullptr);
    if (!it) return nullptr;
    while (PyObject *item = PyIter_Next(it.get())) {
        PyRtRef record(item);
        // Each step runs only if the one before it succeeded, so the single null test on ibytes
        // covers all four lookups.
        PyRtRef loc(UnlessDefault(item, PYRT_NAME("loc"), default_loc));
        PyRtRef scope(loc ? UnlessDefault(item, PYRT_NAME("scope_name"), default_scope) : nullptr);
        PyRtRef cond(scope ? PyObject_GetAttr(item, PYRT_NAME("conditional")) : nullptr);
        PyRtRef ibytes(cond ? PyObject_GetAttr(item, PYRT_NAME("ibytes")) : nullptr);
        if (!ibytes) return nullptr;
        PyRtRef entry;
        // A record that matches both defaults and has no condition contributes its ibytes
        // untouched, even when they are None.
        if (loc.get() == Py_None && scope.get() == Py_None && cond.get() == Py_None) {
            entry.reset(ibytes.release());
        } else {
            if (ibytes.get() != Py_None && !PyBytes_CheckExact(ibytes.get()))
                return PyRt_RaiseExpected("bytes", ibytes.get()), nullptr;
            // Location and scope go on first and the condition last, which puts the ":I(...) "
            // part in front of everything else.
            entry.reset(PrefixWithLocationAndScope(ibytes.get(), loc.get(), scope.get()));
            if (entry && cond.get() != Py_None) {
                PyObject *args[2] = {cond.get(), entry.get()};
                entry.reset(CallModuleFunction(PYRT_NAME("BuildConditionalInfo"), args, 2));
            }
        }
        if (!entry || PyList_Append(entries.get(), entry.get()) < 0) return nullptr;
    }
    // PyIter_Next returns null both at the end and on an error, so only the pending exception
    // tells them apart.
    if (PyErr_Occurred()) return nullptr;
    // A single entry is returned without joining, so ibytes of None come back as None, whereas
    // among several entries the join raises TypeError. An empty list gives empty bytes.
    if (PyList_GET_SIZE(entries.get()) == 1) return Py_NewRef(PyList_GET_ITEM(entries.get(), 0));
    PyRtRef sep(PyBytes_FromString(";"));
    return sep ? PyObject_CallMethodOneArg(sep.get(), PYRT_NAME("join"), entries.get()) : nullptr;
}

}  // namespace

PyRtFunctionDef kClassInfoFunctions[] = {
    PYRT_FUNC("BuildClassInfo", "scope_name, index, subscripts, base_text", py_BuildClassInfo,
              "The class info of a scope name, its index and subscripts, and its base-class text."),
    PYRT_FUNC("UnpackArgInfo", "ibytes", py_UnpackArgInfo,
              "(index or None, callable name or None) of an argument info."),
    PYRT_FUNC("BuildConditionalInfo", "cond, info", py_BuildConditionalInfo,
              "The info with the condition prefix put in front."),
    PYRT_FUNC("BuildTypingExprForInferredTypeHint", "name", py_BuildTypingExprForInferredTypeHint,
              "The typing-module expression of a typing name."),
    PYRT_FUNC("UnpackTypingExprFromInferredTypeHint", "info",
              py_UnpackTypingExprFromInferredTypeHint,
              "The typing name of a typing-module expression, or None."),
    PYRT_FUNC("BuildInfoBytesForInfoList", "info_list, default_loc, default_scope_name",
              py_BuildInfoBytesForInfoList,
              "Compound info bytes of records, qualified where they differ from the defaults."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
