// The Python forms of the resolution operations that only the core
// implementation has: typed arguments are checked before the body runs.
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace sd = symboldata;

namespace {

CInferenceCoreImpl *Self(PyObject *o) {
    return reinterpret_cast<CInferenceCoreImpl *>(o);
}
// The table is read from the object itself on each call, so a Python form runs whichever
// implementation that object's table holds.
const CInferenceCoreImpl_Table *Tab(PyObject *o) {
    return ImplTable(Self(o));
}
// These helpers return true when the argument is acceptable and false when it is not, so the
// callers negate them and return null at once. The flags let None through, which is why
// py__AddResolvedsForProperty has to test for None separately.
bool Ctx(PyObject *o) {
    return PyRt_ArgTypeTest(o, is::CInferContext_Type, true, "ctx", false);
}
bool Term(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, sd::CFullyScopedName_Type, true, name, false);
}
bool Single(PyObject *o) {
    return PyRt_ArgTypeTest(o, sd::CSingleResolvedInfo_Type, true, "single", false);
}
bool Set(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PySet_Type, true, name, true);
}
bool Str(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyUnicode_Type, true, name, true);
}

}  // namespace

PyObject *py__ResolveImpl(PyObject *self, PyObject *const *a) {
    // The checks run left to right and stop at the first failure, so a call with two bad arguments
    // reports only the earlier one. The table is not touched until both have passed.
    if (!Term(a[0], "fully_scoped") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_ResolveImpl(Self(self), a[0], a[1]);
}
PyObject *py__UnwrapTermAndPopPrefixes(PyObject *self, PyObject *const *a) {
    if (!Term(a[0], "term")) return nullptr;
    return Tab(self)->_UnwrapTermAndPopPrefixes(Self(self), a[0]);
}
PyObject *py__ResolvePossibleUnionTypeHint(PyObject *self, PyObject *const *a) {
    if (!Term(a[0], "fully_scoped") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_ResolvePossibleUnionTypeHint(Self(self), a[0], a[1]);
}
PyObject *py__ExpandAnyStrInResolved(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "resolved") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_ExpandAnyStrInResolved(Self(self), a[0], a[1]);
}
PyObject *py__ResolveInstanceName(PyObject *self, PyObject *const *a) {
    if (!Term(a[0], "fully_scoped") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_ResolveInstanceName(Self(self), a[0], a[1]);
}
PyObject *py__ResolveInitialPart(PyObject *self, PyObject *const *a) {
    if (!Str(a[0], "part") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_ResolveInitialPart(Self(self), a[0], a[1]);
}
PyObject *py__ResolveUsingLookupName(PyObject *self, PyObject *const *a) {
    if (!Term(a[0], "term") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_ResolveUsingLookupName(Self(self), a[0], a[1]);
}
PyObject *py__AddResolvedsForPlainEquiv(PyObject *self, PyObject *const *a) {
    int as_attrib;
    // FlagFromPython reports failure with a negative number, unlike the helpers around it, which
    // return false. as_attrib starts uninitialised and is read only after the whole chain has
    // passed, so the conversion must stay inside this condition.
    if (!Set(a[0], "resolved") || !Single(a[1]) || fs::FlagFromPython(a[2], &as_attrib) < 0 ||
        !Ctx(a[3]))
        return nullptr;
    return Tab(self)->_AddResolvedsForPlainEquiv(Self(self), a[0], a[1], as_attrib, a[3]);
}
PyObject *py__AddResolvedsForExpressionEquiv(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "resolved") || !Single(a[1]) || !Ctx(a[2])) return nullptr;
    return Tab(self)->_AddResolvedsForExpressionEquiv(Self(self), a[0], a[1], a[2]);
}
PyObject *py__AddResolvedsForClassInfoBytes(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "resolved") || !Single(a[1]) || !Ctx(a[2])) return nullptr;
    return Tab(self)->_AddResolvedsForClassInfoBytes(Self(self), a[0], a[1], a[2]);
}
PyObject *py__AddResolvedsForDefInfoBytes(PyObject *self, PyObject *const *a) {
    int as_attrib;
    if (!Set(a[0], "resolved") || !Single(a[1]) || fs::FlagFromPython(a[2], &as_attrib) < 0 ||
        !Ctx(a[4]))
        return nullptr;
    // a[3] is handed on without a type check here. The context comes after it, at a[4], so the
    // checks above skip one index.
    return Tab(self)->_AddResolvedsForDefInfoBytes(Self(self), a[0], a[1], as_attrib, a[3], a[4]);
}
PyObject *py_IsSingleResolvedProperty(PyObject *self, PyObject *const *a) {
    if (!Single(a[0]) || !Ctx(a[1])) return nullptr;
    // The table method answers with a C int rather than an object, so the result has to go through
    // FlagToPython before it can be returned to Python.
    return fs::FlagToPython(Tab(self)->IsSingleResolvedProperty(Self(self), a[0], a[1]));
}
PyObject *py__AddResolvedsForProperty(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "resolved") || !Single(a[1]) || !Ctx(a[2])) return nullptr;
    // Set lets None through, but this operation needs a real set to add to, so None is turned away
    // here with a TypeError before the body runs.
    if (a[0] == Py_None) return PyErr_SetString(PyExc_TypeError, "resolved must be a set"), nullptr;
    return fs::FlagToPython(Tab(self)->_AddResolvedsForProperty(Self(self), a[0], a[1], a[2]));
}
PyObject *py__ResolveGetAttr(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "base_found") || !Str(a[1], "part") || !Ctx(a[2])) return nullptr;
    return Tab(self)->_ResolveGetAttr(Self(self), a[0], a[1], a[2]);
}
PyObject *py__ResolveGetItem(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "base_resolved") || !Str(a[1], "part") || !Ctx(a[2])) return nullptr;
    return Tab(self)->_ResolveGetItem(Self(self), a[0], a[1], a[2]);
}
PyObject *py__ResolveIterItem(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "base_resolved") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_ResolveIterItem(Self(self), a[0], a[1]);
}
PyObject *py__ResolveCall(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "base_resolved") || !Str(a[1], "trailer") || !Ctx(a[2])) return nullptr;
    return Tab(self)->_ResolveCall(Self(self), a[0], a[1], a[2]);
}
PyObject *py__AddResolvedsForTypeHint(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "resolved") || !Single(a[1]) || !Ctx(a[2])) return nullptr;
    return Tab(self)->_AddResolvedsForTypeHint(Self(self), a[0], a[1], a[2]);
}
PyObject *py__ReplaceTypingConstructs(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "resolved") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_ReplaceTypingConstructs(Self(self), a[0], a[1]);
}
PyObject *py__ResolveTypeHintTerm(PyObject *self, PyObject *const *a) {
    // a[2] is null when the caller left ignore_set out. The null test must come first, so that Set
    // only sees a real object.
    if (!Term(a[0], "hint_term") || !Ctx(a[1]) || (a[2] && !Set(a[2], "ignore_set")))
        return nullptr;
    // The leading 1 is the count of optional arguments supplied. An omitted ignore_set becomes
    // None, so the body sees the same value whether the caller left it out or passed None.
    CInferenceCoreImpl__ResolveTypeHintTerm_opt opt = {1, a[2] ? a[2] : Py_None};
    return Tab(self)->_ResolveTypeHintTerm(Self(self), a[0], a[1], &opt);
}

PyObject *py__AddResolvedsForNode(PyObject *self, PyObject *const *a) {
    // The two arguments at a[1] and a[2] go through unchecked; only the set, the scope string and
    // the context are tested here.
    if (!Set(a[0], "resolved") || !Str(a[3], "scope") || !Ctx(a[4])) return nullptr;
    return Tab(self)->_AddResolvedsForNode(Self(self), a[0], a[1], a[2], a[3], a[4]);
}
PyObject *py__AddResolvedsForOperatorExpressionNode(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "resolved") || !Ctx(a[4])) return nullptr;
    return Tab(self)->_AddResolvedsForOperatorExpressionNode(Self(self), a[0], a[1], a[2], a[3],
                                                             a[4]);
}
PyObject *py__FindResolvedForOrTypingUnionExpr(PyObject *self, PyObject *const *a) {
    // Only the context is type-checked; the first three arguments reach the body as they were
    // given.
    if (!Ctx(a[3])) return nullptr;
    return Tab(self)->_FindResolvedForOrTypingUnionExpr(Self(self), a[0], a[1], a[2], a[3]);
}
PyObject *py__FindResolvedForUnaryOperator(PyObject *self, PyObject *const *a) {
    if (!Str(a[0], "op_str") || !Ctx(a[4])) return nullptr;
    return Tab(self)->_FindResolvedForUnaryOperator(Self(self), a[0], a[1], a[2], a[3], a[4]);
}
PyObject *py__FindResolvedsForSlotResult(PyObject *self, PyObject *const *a) {
    if (!Set(a[0], "exp_resolved") || !Str(a[1], "slot_str") || !Ctx(a[3])) return nullptr;
    return Tab(self)->_FindResolvedsForSlotResult(Self(self), a[0], a[1], a[2], a[3]);
}

// Entry point for C++ callers whose engine may or may not be the core implementation. A core
// engine goes straight to the checked Python form; any other object is called by method name. The
// result is null on failure in both cases.
PyObject *ResolveTypeHintTermImpl(PyObject *engine, PyObject *hint_term, PyObject *ctx) {
    // One array serves both routes. Skipping slot 0 gives the argument list the Python form
    // expects, where the final null means that ignore_set was omitted. The method call is given a
    // count of 3, covering the engine and two arguments, so it never reads the null.
    PyObject *args[] = {engine, hint_term, ctx, nullptr};
    if (PyObject_TypeCheck(engine, CInferenceCoreImpl_Type))
        return py__ResolveTypeHintTerm(engine, args + 1);
    PyObject *method = PYRT_NAME("_ResolveTypeHintTerm");
    return method ? PyObject_VectorcallMethod(method, args, 3, nullptr) : nullptr;
}

// Works like ResolveTypeHintTermImpl, but reduces the answer to a C int through OverrideTruth.
int AddResolvedsForPropertyImpl(PyObject *engine, PyObject *resolved, PyObject *single,
                                PyObject *ctx) {
    // There is no optional argument here, so all four slots are real. The method call counts the
    // engine as the first of its 4 arguments, while the direct route starts at args + 1 with
    // resolved.
    PyObject *args[] = {engine, resolved, single, ctx};
    if (PyObject_TypeCheck(engine, CInferenceCoreImpl_Type))
        return fs::OverrideTruth(py__AddResolvedsForProperty(engine, args + 1));
    PyObject *method = PYRT_NAME("_AddResolvedsForProperty");
    // If the method name could not be obtained, null is passed on, so that failure takes the same
    // path through OverrideTruth as a failed call.
    return fs::OverrideTruth(method ? PyObject_VectorcallMethod(method, args, 4, nullptr)
                                    : nullptr);
}

}  // namespace duvadera::inferencecore
