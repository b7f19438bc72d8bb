// The Python forms of the callable support's methods and of the core's call
// operations: typed arguments are checked before the body runs.
#include "duvadera/inferencecore/callmatch.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace sd = symboldata;

namespace {

// A plain cast without a check: `o` must already be a callable support object.
_CCallableSupport *Self(PyObject *o) {
    return reinterpret_cast<_CCallableSupport *>(o);
}
// The forms below call through the table the instance carries, not a fixed function, so an object
// with a different table gets its own operations.
const _CCallableSupport_Table *Tab(PyObject *o) {
    return CallTable(Self(o));
}
// None passes by default. FindOverloadGroups and _GetOverloadGroup give false and so insist on a
// real context.
bool Ctx(PyObject *o, bool none_ok = true) {
    return PyRt_ArgTypeTest(o, is::CInferContext_Type, none_ok, "ctx", false);
}
// None passes this check, so the operation behind a form has to cope with it unless the form deals
// with None itself, as py_GetUnpackedDefInfo does.
bool Single(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, sd::CSingleResolvedInfo_Type, true, name, false);
}
bool MatchData(PyObject *o) {
    return PyRt_ArgTypeTest(o, _CCallableMatchData_Type, true, "match_data", false);
}
bool Dict(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyDict_Type, true, name, true);
}
// A negative result means an error is set and `out` must not be read; callers therefore test this
// before using their uninitialised ints.
int Flag(PyObject *o, int *out) {
    return fs::FlagFromPython(o, out);
}
// Turns a C result with three outcomes into Python: negative gives null and leaves the pending
// error to be raised, zero gives False and anything else True, as a new reference.
PyObject *Bool(int r) {
    return r < 0 ? nullptr : Py_NewRef(r ? Py_True : Py_False);
}

// Shows the pattern of these forms: `a` holds the arguments in the order of the parameter string
// in the method table, the checks run left to right and the first failure returns null. Arguments
// without a check, here the callables and the argument text, are passed on as they come.
PyObject *py_FindMatchingCallables(PyObject *self, PyObject *const *a) {
    int ok;
    if (Flag(a[2], &ok) < 0 || !Ctx(a[3])) return nullptr;
    return Tab(self)->FindMatchingCallables(Self(self), a[0], a[1], ok, a[3]);
}
// The set itself is required as well: None is refused for both arguments, unlike in most forms
// here.
PyObject *py_FindOverloadGroups(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &PySet_Type, false, "resolved", true) || !Ctx(a[1], false))
        return nullptr;
    return Tab(self)->FindOverloadGroups(Self(self), a[0], a[1]);
}
PyObject *py__GetOverloadGroup(PyObject *self, PyObject *const *a) {
    if (!Ctx(a[1], false)) return nullptr;
    return Tab(self)->_GetOverloadGroup(Self(self), a[0], a[1]);
}
PyObject *py__GetIndexFromDefSingle(PyObject *self, PyObject *const *a) {
    if (!Single(a[0], "single")) return nullptr;
    Py_ssize_t r = Tab(self)->_GetIndexFromDefSingle(Self(self), a[0]);
    // -1 can be a real index result as well as the error signal, so only a pending exception turns
    // it into a failure; otherwise Python receives the integer -1.
    return r == -1 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(r);
}
// The list is changed by the operation according to its table entry, so it is passed through as
// the caller's own object and not copied here.
PyObject *py__AddPyiDefinedMethods(PyObject *self, PyObject *const *a) {
    if (!Single(a[0], "def_single") ||
        !PyRt_ArgTypeTest(a[1], &PyList_Type, true, "all_singles", true) || !Ctx(a[2]))
        return nullptr;
    return Tab(self)->_AddPyiDefinedMethods(Self(self), a[0], a[1], a[2]);
}
PyObject *py__OverloadForPrimaryDef(PyObject *self, PyObject *const *a) {
    if (!Single(a[0], "def_single") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_OverloadForPrimaryDef(Self(self), a[0], a[1]);
}
PyObject *py__OverloadForPerFileDef(PyObject *self, PyObject *const *a) {
    if (!Single(a[0], "def_single") || !Ctx(a[1])) return nullptr;
    return Tab(self)->_OverloadForPerFileDef(Self(self), a[0], a[1]);
}
// Both flags are converted before the call, and the int that comes back may be negative for an
// error, which Bool passes on.
PyObject *py__AnyBuiltinSliceInResolved(PyObject *self, PyObject *const *a) {
    int cls, inst;
    if (Flag(a[1], &cls) < 0 || Flag(a[2], &inst) < 0) return nullptr;
    return Bool(Tab(self)->_AnyBuiltinSliceInResolved(Self(self), a[0], cls, inst));
}
// None for the match data is valid and makes _ParseInvokeArgs create a fresh record, which it
// returns. The context is not checked here, and that operation does not use it.
PyObject *py__ParseInvokeArgs(PyObject *self, PyObject *const *a) {
    if (!MatchData(a[1])) return nullptr;
    return Tab(self)->_ParseInvokeArgs(Self(self), a[0], a[1], a[2]);
}
PyObject *py__FindMatchingFromOverloadGroup(PyObject *self, PyObject *const *a) {
    int rv;
    if (Flag(a[2], &rv) < 0 || !Ctx(a[3])) return nullptr;
    return Tab(self)->_FindMatchingFromOverloadGroup(Self(self), a[0], a[1], rv, a[3]);
}
PyObject *py__FindMatchingTwoPlusOverloads(PyObject *self, PyObject *const *a) {
    int rv;
    if (Flag(a[2], &rv) < 0 || !Ctx(a[3])) return nullptr;
    return Tab(self)->_FindMatchingTwoPlusOverloads(Self(self), a[0], a[1], rv, a[3]);
}
PyObject *py__SpecializeDefsIfNeeded(PyObject *self, PyObject *const *a) {
    if (!MatchData(a[2]) || !Ctx(a[3])) return nullptr;
    return Tab(self)->_SpecializeDefsIfNeeded(Self(self), a[0], a[1], a[2], a[3]);
}
PyObject *py_GetUnpackedDefInfo(PyObject *self, PyObject *const *a) {
    if (!Single(a[0], "single")) return nullptr;
    // None is answered here with None, so the operation behind the table is reached only with a
    // real record.
    if (a[0] == Py_None) Py_RETURN_NONE;
    return Tab(self)->GetUnpackedDefInfo(Self(self), a[0]);
}
PyObject *py__ArgListMatchOverload(PyObject *self, PyObject *const *a) {
    int ok;
    // The tests are joined with ||, so `ok` is set by the time the call below reads it, and the
    // error raised is that of the first bad argument.
    if (!MatchData(a[1]) || Flag(a[2], &ok) < 0 || !Dict(a[3], "new_typevar_bindings") ||
        !Ctx(a[4]))
        return nullptr;
    return Tab(self)->_ArgListMatchOverload(Self(self), a[0], a[1], ok, a[3], a[4]);
}
PyObject *py__MatchSingleArg(PyObject *self, PyObject *const *a) {
    int ok;
    // `ctx` is the one optional parameter in this method table. Its slot is null when the caller
    // leaves it out, and it must become None before Ctx looks at it.
    PyObject *ctx = a[6] ? a[6] : Py_None;
    if (!MatchData(a[3]) || Flag(a[4], &ok) < 0 || !Dict(a[5], "new_typevar_bindings") || !Ctx(ctx))
        return nullptr;
    // The leading 1 matches the one optional value that follows, just as GetDefsInvokedWhenCalled
    // passes 2 for two. An omitted context is thus handed over as an explicit None.
    const _CCallableSupport__MatchSingleArg_opt opt = {1, ctx};
    return Tab(self)->_MatchSingleArg(Self(self), a[0], a[1], a[2], a[3], ok, a[5], &opt);
}
PyObject *py__FindIsInstanceMatches(PyObject *self, PyObject *const *a) {
    if (!Ctx(a[2])) return nullptr;
    return Tab(self)->_FindIsInstanceMatches(Self(self), a[0], a[1], a[2]);
}
// Reached under two names in the table. The second is the form Python's name mangling gives to
// `__AddMatchingDetails` inside a class called _CCallableSupport, so calls written in such a class
// find it too.
PyObject *py___AddMatchingDetails(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], CClassDetailsImpl_Type, true, "cls_details", false)) return nullptr;
    return Tab(self)->__AddMatchingDetails(Self(self), a[0], a[1], a[2]);
}
PyObject *py__FindTypeVars(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CFullyScopedName_Type, true, "hint_term", false) || !Ctx(a[1]))
        return nullptr;
    return Tab(self)->_FindTypeVars(Self(self), a[0], a[1]);
}
// The values are cached in the match data, so a caller should pass the same record for all the
// arguments of one call.
PyObject *py__GetInvokeArgValueList(PyObject *self, PyObject *const *a) {
    if (!MatchData(a[1]) || !Ctx(a[2])) return nullptr;
    return Tab(self)->_GetInvokeArgValueList(Self(self), a[0], a[1], a[2]);
}
PyObject *py__ResolveInvokeArg(PyObject *self, PyObject *const *a) {
    if (!MatchData(a[1]) || !Ctx(a[2])) return nullptr;
    return Tab(self)->_ResolveInvokeArg(Self(self), a[0], a[1], a[2]);
}

}  // namespace

// The name serves both as the Python name and, with "py_" in front, as the C++ function, so a new
// row needs a form with exactly that name.
#define CALL_ROW(name, params, doc) \
    PYRT_FUNC_GIVEN(#name, params, py_##name, doc, PYRT_GIVEN_POSITIONAL)
// Each parameter string fixes which slot of `a` holds which argument. Reordering or inserting a
// parameter means changing the indexes in its form too, and a default such as "ctx=None" means the
// form must handle a null slot. PYRT_FUNC_END has to stay last.
PyRtFunctionDef k_CCallableSupportMethods[] = {
    CALL_ROW(FindMatchingCallables, "callables, arg_text, mismatch_type_ok, ctx",
             " The classes and the fitting overloads of the defs a call may invoke "),
    CALL_ROW(FindOverloadGroups, "resolved, ctx", " The overload groups of the defs of a set "),
    CALL_ROW(_GetOverloadGroup, "single_seq, ctx", " The (cached) group of defs of one function "),
    CALL_ROW(_GetIndexFromDefSingle, "single", " The scope index of a def record "),
    CALL_ROW(_AddPyiDefinedMethods, "def_single, all_singles, ctx",
             " Adds the methods the module's stubs declare for the def's class "),
    CALL_ROW(_OverloadForPrimaryDef, "def_single, ctx",
             " The overload of the first version of a def that has hints "),
    CALL_ROW(_OverloadForPerFileDef, "def_single, ctx", " The overload of one def record "),
    CALL_ROW(_AnyBuiltinSliceInResolved, "resolved, find_class, find_instance",
             " Whether a set holds the built-in slice class or a slice instance "),
    CALL_ROW(_ParseInvokeArgs, "invoke_args, match_data, ctx",
             " Parses a call's arguments once into its match data "),
    CALL_ROW(_FindMatchingFromOverloadGroup, "overload_group, trailer, for_return_value, ctx",
             " The def records of a group's overloads that fit a call "),
    CALL_ROW(_FindMatchingTwoPlusOverloads, "overload_group, trailer, for_return_value, ctx",
             " The overloads of a group that fit a call, and the match data "),
    CALL_ROW(_SpecializeDefsIfNeeded, "overload_list, trailer, match_data, ctx",
             " The defs of overloads specialised with a call's bindings "),
    CALL_ROW(GetUnpackedDefInfo, "single", " The def info of a def record, parameters parsed "),
    CALL_ROW(_ArgListMatchOverload,
             "overload, match_data, mismatch_type_ok, new_typevar_bindings, ctx",
             " The verdict of a call's arguments against one overload "),
    CALL_ROW(_MatchSingleArg,
             "invoke_arg, overload, overload_arg, match_data, mismatch_type_ok, "
             "new_typevar_bindings, ctx=None",
             " The verdict of one argument against one parameter "),
    CALL_ROW(_FindIsInstanceMatches, "value_resolved, hint_resolved, ctx",
             " The classes of the values (or bases) that fit the hint's classes "),
    PYRT_FUNC_GIVEN("__AddMatchingDetails", "cls_details, to_match_with_set, matching_set",
                    py___AddMatchingDetails, " Adds class details that match an entry ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CCallableSupport__AddMatchingDetails",
                    "cls_details, to_match_with_set, matching_set", py___AddMatchingDetails,
                    " Adds class details that match an entry ", PYRT_GIVEN_POSITIONAL),
    CALL_ROW(_FindTypeVars, "hint_term, ctx", " The type variables a hint names directly "),
    CALL_ROW(_GetInvokeArgValueList, "invoke_arg, match_data, ctx",
             " The constant values of an argument, cached in the match data "),
    CALL_ROW(_ResolveInvokeArg, "invoke_arg, match_data, ctx",
             " What an argument resolves to, cached in the match data "),
    PYRT_FUNC_END};
#undef CALL_ROW

// This form belongs to the core, not the callable support, so it goes through ImplTable and is not
// listed in the table above. The call info, the trailer and the context may each be None.
PyObject *py__ResolveSingleCallable(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CSingleResolvedInfo_Type, true, "call_info", false) ||
        !PyRt_ArgTypeTest(a[1], &PyUnicode_Type, true, "trailer", true) || !Ctx(a[2]))
        return nullptr;
    auto *core = reinterpret_cast<CInferenceCoreImpl *>(self);
    return ImplTable(core)->_ResolveSingleCallable(core, a[0], a[1], a[2]);
}

PyObject *py_GetDefsInvokedWhenCalled(PyObject *self, PyObject *const *a) {
    int include = 0;
    // An omitted context becomes None and an omitted flag stays 0, so the defaults are settled in
    // this function.
    PyObject *ctx = a[2] ? a[2] : Py_None;
    // The null test on `a[1]` must come before PyObject_IsTrue, which needs a real object; a
    // negative result from it means the object's truth test raised an error.
    if ((a[1] && (include = PyObject_IsTrue(a[1])) < 0) || !Ctx(ctx)) return nullptr;
    // The 2 says that both optional values are filled in, even when the Python caller gave
    // neither.
    const CInferenceCoreImpl_GetDefsInvokedWhenCalled_opt opt = {2, include, ctx};
    auto *core = reinterpret_cast<CInferenceCoreImpl *>(self);
    return ImplTable(core)->GetDefsInvokedWhenCalled(core, a[0], &opt);
}

}  // namespace duvadera::inferencecore
