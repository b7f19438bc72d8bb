// duvadera.literaleval: module set-up, the factory ValueFinder and the
// interface CValueFinder, whose two operations reach a Python subclass's
// override from native callers.
#include "duvadera/literaleval/internal.h"

namespace duvadera::literaleval {

namespace fs = familysupport;

namespace {
// Declared ahead because each operation below names its Python wrapper in the override lookup,
// while the wrapper in turn calls the operation.
PyObject *py_FindValues(PyObject *self, PyObject *const *a);
PyObject *py_FindValuesFromNode(PyObject *self, PyObject *const *a);
}  // namespace

PyObject *CValueFinder_FindValues(CValueFinder *self, PyObject *term, int skip_dispatch,
                                  const CValueFinder_FindValues_opt *opt) {
    // A zero skip_dispatch asks for a Python subclass's override first. The wrapper py_FindValues
    // passes 1 instead, because a call that arrives through it has already been resolved by
    // Python. Looking again would send an override that calls the base method back into itself.
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "FindValues", py_FindValues, return nullptr);
        // The override gets both arguments by position, with None standing for ctx when opt is
        // null or its n is 0, so it need not know about the options struct.
        if (ov) return PyRt_CallOverride(ov, "(OO)", term, opt && opt->n > 0 ? opt->ctx : Py_None);
    }
    // Reached when there is no override or the lookup was skipped: the interface has no evaluation
    // of its own, so the call ends in an error and not in an empty list.
    return fs::RaiseAbstract<PyObject *>();
}

PyObject *CValueFinder_FindValuesFromNode(CValueFinder *self, PyObject *node, PyObject *loc,
                                          PyObject *scope, int skip_dispatch,
                                          const CValueFinder_FindValuesFromNode_opt *opt) {
    // Same rule as in FindValues: native callers pass 0 to reach an override, and the wrapper
    // passes 1 so that the lookup is not repeated.
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "FindValuesFromNode", py_FindValuesFromNode, return nullptr);
        if (ov)
            return PyRt_CallOverride(ov, "(OOOO)", node, loc, scope,
                                     opt && opt->n > 0 ? opt->ctx : Py_None);
    }
    return fs::RaiseAbstract<PyObject *>();
}

namespace {

int CheckCtx(PyObject *ctx) {
    // Turns the true/false answer of the type test into the 0 or -1 that the wrappers check. An
    // omitted ctx arrives here as None, so None has to pass.
    return PyRt_ArgTypeTest(ctx, inferencestate::CInferContext_Type, true, "ctx", false) ? 0 : -1;
}

PyObject *py_FindValues(PyObject *self, PyObject *const *a) {
    // An omitted ctx leaves a null slot in a[1]. It becomes n = 0 with ctx None, which keeps the
    // count and the pointer in agreement and gives CheckCtx an object to test.
    CValueFinder_FindValues_opt opt = {a[1] ? 1 : 0, a[1] ? a[1] : Py_None};
    if (CheckCtx(opt.ctx) < 0) return nullptr;
    return CValueFinder_FindValues(reinterpret_cast<CValueFinder *>(self), a[0], 1, &opt);
}

PyObject *py_FindValuesFromNode(PyObject *self, PyObject *const *a) {
    // Here ctx is the fourth parameter, so its slot is a[3]; node, loc and scope fill a[0] to
    // a[2].
    CValueFinder_FindValuesFromNode_opt opt = {a[3] ? 1 : 0, a[3] ? a[3] : Py_None};
    if (CheckCtx(opt.ctx) < 0) return nullptr;
    return CValueFinder_FindValuesFromNode(reinterpret_cast<CValueFinder *>(self), a[0], a[1], a[2],
                                           1, &opt);
}

}  // namespace

// The order of names in each parameter text fixes the slots the wrapper reads: "term, ctx=None"
// means a[0] and a[1]. Change the text and the wrapper's indexes together.
PyRtFunctionDef kCValueFinderMethods[] = {
    PYRT_FUNC("FindValues", "term, ctx=None", py_FindValues, "Constant values of a term."),
    PYRT_FUNC("FindValuesFromNode", "node, loc, scope, ctx=None", py_FindValuesFromNode,
              "Constant values of an expression node."),
    PYRT_FUNC_END};

namespace {

const PyRtExport kExports[] = {
    PYRT_EXPORT(duvadera::literaleval, ValueFinder, NewValueFinder),
    PYRT_EXPORT(duvadera::literaleval, ValueFinderToText, ValueFinderToTextImpl),
    PYRT_EXPORT(duvadera::literaleval, AddResolvedsForLiteralSingle,
                AddResolvedsForLiteralSingleImpl),
    PYRT_EXPORT_END};

PyObject *py_ValueFinder(PyObject *, PyObject *const *a) {
    return NewValueFinder(a[0]);
}
// The str values of a list or tuple display of single string literals.
PyObject *py_GetLiteralStringSeqFromParseNode(PyObject *m, PyObject *const *a) {
    PyObject *node = a[0];
    // A node of another class gives None and no exception; so does an atom whose bracket is
    // neither "[" nor "(". Exceptions are kept for calls that fail.
    if (!PyObject_TypeCheck(node, treeinspect::CAtom_Type)) Py_RETURN_NONE;
    PyRtRef bracket(PyObject_CallMethod(node, "GetInitialBracket", nullptr));
    if (!bracket) return nullptr;
    if (!PyUnicode_Check(bracket.get()) ||
        (PyUnicode_CompareWithASCIIString(bracket.get(), "[") != 0 &&
         PyUnicode_CompareWithASCIIString(bracket.get(), "(") != 0))
        Py_RETURN_NONE;
    PyRtRef ti(PyObject_GetAttrString(m, "treeinspect"));
    if (!ti) return nullptr;
    PyRtRef string_cls(PyObject_GetAttrString(ti.get(), "CStringLiteral"));
    if (!string_cls) return nullptr;
    PyRtRef count_obj(PyObject_CallMethod(node, "GetSubExprCount", nullptr));
    if (!count_obj) return nullptr;
    Py_ssize_t count = PyLong_AsSsize_t(count_obj.get());
    // -1 marks a failed conversion only when an exception is also set, so both are tested.
    if (count == -1 && PyErr_Occurred()) return nullptr;
    PyRtRef values(PyList_New(0));
    if (!values) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRtRef sub(PyObject_CallMethod(node, "GetSubExpr", "n", i));
        if (!sub) return nullptr;
        int is_string = PyObject_IsInstance(sub.get(), string_cls.get());
        if (is_string < 0) return nullptr;
        // One element that is no string literal drops the whole result: ["a", b] gives None, not
        // ["a"]. The strings collected so far are released with the list.
        if (!is_string) Py_RETURN_NONE;
        PyRtRef text(PyObject_GetAttrString(sub.get(), "fText"));
        if (!text) return nullptr;
        PyRtRef decoded(symboldata::DecodeStringLiteral(text.get()));
        if (!decoded) return nullptr;
        PyRtRef v(symboldata::ObjectForStringLiteral(decoded.get()));
        if (!v || PyList_Append(values.get(), v.get()) < 0) return nullptr;
    }
    // The bracket decides the result type: "(" gives a tuple, otherwise the list itself is handed
    // over. With a count of 0 the loop does not run and the result is an empty list or tuple.
    PyRtRef again(PyObject_CallMethod(node, "GetInitialBracket", nullptr));
    if (!again) return nullptr;
    if (PyUnicode_Check(again.get()) && PyUnicode_CompareWithASCIIString(again.get(), "(") == 0)
        return PyList_AsTuple(values.get());
    return values.release();
}
PyObject *py_ParseTextToNode(PyObject *, PyObject *const *a) {
    return inferencecore::ParseTextToNode(a[0]);
}
// Calls inferencestate's _DbgDisableTimeChecks (by module attribute).
PyObject *py_DbgDisableTimeChecks(PyObject *m, PyObject *const *) {
    // The module is looked up on each call and its reference dropped before returning. A null r
    // passes through with its exception still set.
    PyObject *state = PyObject_GetAttrString(m, "inferencestate");
    if (!state) return nullptr;
    PyObject *r = PyObject_CallMethod(state, "_DbgDisableTimeChecks", nullptr);
    Py_DECREF(state);
    return r;
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("_DbgDisableTimeChecks", "", py_DbgDisableTimeChecks,
              "Turns the time checks of inference contexts off."),
    PYRT_FUNC("ValueFinder", "engine", py_ValueFinder, "A new value finder for an engine."),
    PYRT_FUNC("GetLiteralStringSeqFromParseNode", "node", py_GetLiteralStringSeqFromParseNode,
              "The strings of a list or tuple display node."),
    PYRT_FUNC("ParseTextToNode", "text", py_ParseTextToNode, "The parse tree of an expression."),
    PYRT_FUNC_END};

int Statements(PyObject *m) {
    // The attributes have to be in place first, as pyutils is read from m a few lines down.
    if (fs::ImportFamilyModuleAttributes(m, true) < 0) return -1;
    // The filter names the three kinds of result the value finder can evaluate.
    // VF_AddValuesFromTerm hands it to the iterator over lookup results.
    gKindFilter = fs::MakeKindFilter({symboldata::kTypedLiteralPrefix, symboldata::kPlainEquivSpec,
                                      symboldata::kExpressionEquivPrefix});
    if (!gKindFilter) return -1;
    PyObject *pyutils = PyObject_GetAttrString(m, "pyutils");
    if (!pyutils) return -1;
    gLongType = PyObject_GetAttrString(pyutils, "long");
    Py_DECREF(pyutils);
    if (!gLongType || fs::PublishTypeNameTables(m) < 0 || PyRt_AddFunctions(m, kFunctions) < 0)
        return -1;
    // Set last, so a non-null gModule means that all the steps above succeeded. The finder's
    // constructor and NodeClass raise ImportError while it is null. The pointer is borrowed; no
    // reference is taken.
    gModule = m;
    return 0;
}

int Exec(PyObject *m) {
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS,  specialforms::kBinding,    canonicalize::kBinding,
        inferencecore::kBinding,    resultiterators::kBinding, inferencestate::kBinding,
        completionsmaker::kBinding, PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {kExports, FillTables, ReadyClasses, kPartners,
                                          Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace

// These three stay null until Statements fills them. gKindFilter and gLongType own their objects,
// gModule does not.
PyObject *gModule = nullptr;
PyObject *gKindFilter = nullptr;
PyObject *gLongType = nullptr;

void InstallConstructors() {
    // Calling either type runs tp_new and then this slot, so NewValueFinder, which calls the type
    // object, also ends up in CValueFinderImpl_Init.
    CLiteralSupport_Type_obj.tp_init = CLiteralSupport_Init;
    CValueFinderImpl_Type_obj.tp_init = CValueFinderImpl_Init;
}

}  // namespace duvadera::literaleval

PYRT_MODULE(literaleval, "duvadera.literaleval", "Literal typing and the value finder.",
            duvadera::literaleval::Exec)
