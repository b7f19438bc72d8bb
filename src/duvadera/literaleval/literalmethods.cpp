// The Python-visible methods of CLiteralSupport: each checks its arguments
// and calls its operation through the method table.
#include "duvadera/literaleval/internal.h"

namespace duvadera::literaleval {

namespace fs = familysupport;
namespace sd = symboldata;

namespace {

// Connects Python calls on a literal support object to its C-level operations, and offers one C
// entry for adding a typed literal's records. The wrappers test and convert their arguments, then
// call through the object's table so that a derived table can replace an operation. A failed test
// or conversion returns null before the operation starts. The C entry reuses a wrapper for the
// exact class and a lookup by name for other objects, so the same argument tests apply on the
// direct path.
CLiteralSupport *LS(PyObject *self) {
    return reinterpret_cast<CLiteralSupport *>(self);
}
const CLiteralSupport_Table *T(PyObject *self) {
    return reinterpret_cast<const CLiteralSupport_Table *>(LS(self)->base.vtab);
}
bool IsSet(PyObject *o, const char *name) {
    // None is refused here, since the operations add to or read from this set directly.
    return PyRt_ArgTypeTest(o, &PySet_Type, false, name, true);
}
bool IsCtx(PyObject *o) {
    // Unlike the sets, ctx may be None.
    return PyRt_ArgTypeTest(o, inferencestate::CInferContext_Type, true, "ctx", false);
}
bool IsStr(PyObject *o, const char *name, bool none_allowed) {
    return PyRt_ArgTypeTest(o, &PyUnicode_Type, none_allowed, name, false);
}
// Accepts three kinds of value, which one type test cannot express. The operation turns bytes into
// str itself and reads None as "no literal text".
bool IsText(PyObject *o) {
    if (o == Py_None || PyUnicode_Check(o) || PyBytes_Check(o)) return true;
    PyRt_RaiseExpected("str", o);
    return false;
}

PyObject *py__AddResolvedsForLiteral(PyObject *self, PyObject *const *a) {
    // cls_name may be None, in which case the operation works out the class from the literal.
    if (!IsSet(a[0], "resolved") || !IsStr(a[1], "cls_name", true) || !IsText(a[2]) || !IsCtx(a[5]))
        return nullptr;
    return T(self)->_AddResolvedsForLiteral(LS(self), a[0], a[1], a[2], a[3], a[4], a[5]);
}
PyObject *py__SpecializedTupleSingle(PyObject *self, PyObject *const *a) {
    if (!IsStr(a[0], "literal", false) || !IsCtx(a[3])) return nullptr;
    return T(self)->_SpecializedTupleSingle(LS(self), a[0], a[1], a[2], a[3]);
}
PyObject *py__HintForToks(PyObject *self, PyObject *const *a) {
    Py_ssize_t start, end;
    // The tests run from left to right and stop at the first failure, so start and end are read
    // only after both conversions have filled them. Failure shows in the return value, not in the
    // converted number, so a negative index is not mistaken for an error.
    if (!PyRt_ArgTypeTest(a[0], &PyList_Type, false, "tok_list", true) ||
        !PyRt_ArgTypeTest(a[1], &PyList_Type, false, "tok_type_list", true) ||
        fs::SsizeFromPython(a[2], &start) < 0 || fs::SsizeFromPython(a[3], &end) < 0 ||
        !IsCtx(a[6]))
        return nullptr;
    return T(self)->_HintForToks(LS(self), a[0], a[1], start, end, a[4], a[5], a[6]);
}
PyObject *py__InferredHintForDict(PyObject *self, PyObject *const *a) {
    if (!IsStr(a[0], "literal", false) || !IsCtx(a[3])) return nullptr;
    return T(self)->_InferredHintForDict(LS(self), a[0], a[1], a[2], a[3]);
}
PyObject *py__HintSetToSingleHint(PyObject *self, PyObject *const *a) {
    if (!IsSet(a[0], "hint_set")) return nullptr;
    return T(self)->_HintSetToSingleHint(LS(self), a[0]);
}
PyObject *py__AddForSingleToken(PyObject *self, PyObject *const *a) {
    if (!IsSet(a[0], "resolved") || !IsStr(a[1], "tok", false) || !IsCtx(a[4])) return nullptr;
    return T(self)->_AddForSingleToken(LS(self), a[0], a[1], a[2], a[3], a[4]);
}
PyObject *py__AddResolvedsForLiteralSingle(PyObject *self, PyObject *const *a) {
    if (!IsSet(a[0], "resolved") ||
        !PyRt_ArgTypeTest(a[1], sd::CSingleResolvedInfo_Type, false, "single", false) ||
        !IsCtx(a[2]))
        return nullptr;
    return T(self)->_AddResolvedsForLiteralSingle(LS(self), a[0], a[1], a[2]);
}
PyObject *py__ClassNameForLiteral(PyObject *self, PyObject *const *a) {
    // An n of 0 means that no token type was supplied; the operation then finds it from the text.
    CLiteralSupport__ClassNameForLiteral_opt opt = {0, -1};
    if (!IsStr(a[0], "literal", false)) return nullptr;
    // The slot is null when the caller left out the optional argument. Passing -1 explicitly has
    // the same effect as leaving it out, because the operation treats -1 as unknown.
    if (a[1]) {
        opt.n = 1;
        if (fs::SsizeFromPython(a[1], &opt.initial_tok_type) < 0) return nullptr;
    }
    return T(self)->_ClassNameForLiteral(LS(self), a[0], &opt);
}

}  // namespace

// The signature strings set both the argument order the wrappers index by and the default that
// lets initial_tok_type be omitted.
PyRtFunctionDef kCLiteralSupportMethods[] = {
    PYRT_FUNC("_AddResolvedsForLiteral", "resolved, cls_name, literal, loc, scope, ctx",
              py__AddResolvedsForLiteral, "Adds the records a literal resolves to."),
    PYRT_FUNC("_SpecializedTupleSingle", "literal, loc, scope, ctx", py__SpecializedTupleSingle,
              "The tuple instance with one subscript per element, or None."),
    PYRT_FUNC("_HintForToks", "tok_list, tok_type_list, start_i, end_i, loc, scope, ctx",
              py__HintForToks, "The hint text of one element's tokens."),
    PYRT_FUNC("_InferredHintForDict", "literal, loc, scope, ctx", py__InferredHintForDict,
              "The inferred hint of a dict display, or None."),
    PYRT_FUNC("_HintSetToSingleHint", "hint_set", py__HintSetToSingleHint,
              "One hint text for a set of hints."),
    PYRT_FUNC("_AddForSingleToken", "resolved, tok, loc, scope, ctx", py__AddForSingleToken,
              "Adds the records of one token."),
    PYRT_FUNC("_AddResolvedsForLiteralSingle", "resolved, single, ctx",
              py__AddResolvedsForLiteralSingle, "Adds the records of a typed literal."),
    PYRT_FUNC("_ClassNameForLiteral", "literal, initial_tok_type=-1", py__ClassNameForLiteral,
              "The builtin class scope name of a literal, or None."),
    PYRT_FUNC_END};

PyObject *AddResolvedsForLiteralSingleImpl(PyObject *support, PyObject *resolved, PyObject *single,
                                           PyObject *ctx) {
    // One array serves both paths: args + 1 skips support, so that resolved becomes a[0] for the
    // wrapper, while the vectorcall wants the object first and counts it among its 4 arguments.
    PyObject *args[] = {support, resolved, single, ctx};
    // Only the exact type takes the short path. A subclass might define the method in Python, so
    // it goes through the lookup by name below.
    if (Py_IS_TYPE(support, &CLiteralSupport_Type_obj))
        return py__AddResolvedsForLiteralSingle(support, args + 1);
    PyObject *name = PYRT_NAME("_AddResolvedsForLiteralSingle");
    return name ? PyObject_VectorcallMethod(name, args, 4, nullptr) : nullptr;
}

}  // namespace duvadera::literaleval
