// The interface classes CInferenceCore, CClassDetails and
// CTypingGenericSupport. Their operations raise NotImplementedError(); on
// CInferenceCore a Python subclass's method of the same name serves native
// callers, its result checked where callers rely on its type.
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;

namespace {

// Two sets of entries serve the same operations. The native ones look for a Python override unless
// `skip_dispatch` is set, hand it the full argument list, and otherwise raise NotImplementedError.
// The Python-facing ones check and convert their arguments, fill an options struct, and call
// through the instance's own table with `skip_dispatch` set, so a derived implementation's slot is
// what runs. They are declared ahead of the native entries because the override lookup takes each
// one as a parameter. CClassDetails has a single operation, which has neither the lookup nor the
// table call.
PyObject *py_NewContext(PyObject *, PyObject *const *);
PyObject *py_Resolve(PyObject *, PyObject *const *);
PyObject *py_GetScopeRecord(PyObject *, PyObject *const *);
PyObject *py_GetLocForNameInImportNamespace(PyObject *, PyObject *const *);
PyObject *py__GetInstanceScopeList(PyObject *, PyObject *const *);
PyObject *py__SingleResolvedInfo(PyObject *, PyObject *const *);
PyObject *py__PopPrefixesFromWithinTypeHint(PyObject *, PyObject *const *);
PyObject *py_ReduceResolved(PyObject *, PyObject *const *);
PyObject *py__TypeHintForResolved(PyObject *, PyObject *const *);
PyObject *py_LookupName(PyObject *, PyObject *const *);
PyObject *py_SingleIterFromLookupResults(PyObject *, PyObject *const *);

// The i-th optional argument, or its default.
template <typename Opt, typename T>
T OptOr(const Opt *opt, int i, T Opt::*member, T dflt) {
    // `n` says how many leading fields the caller filled, so `i` must be the field's position
    // among the optional parameters. With LookupName and n = 2, `ctx` and `non_none_only` are read
    // from the struct while the last two fields fall back to 1 and 0. A null `opt` gives every
    // default.
    return opt && opt->n > i ? opt->*member : dflt;
}
// Any nonzero flag becomes True. The reference is borrowed, so it is fit to be passed as an
// argument but not to be returned as a new reference.
PyObject *Bool(int flag) {
    return flag ? Py_True : Py_False;
}

}  // namespace

// Each operation: the override when a Python subclass defines one, else
// NotImplementedError without a message. The override gets every parameter
// (booleans as bool, end_time as float).
#define CORE_DISPATCH(name, pyimpl, call_override)                    \
    if (!skip_dispatch) {                                             \
        PyObject *ov;                                                 \
        FAMILY_FIND_OVERRIDE(ov, self, name, pyimpl, return nullptr); \
        if (ov) return call_override;                                 \
    }                                                                 \
    return fs::RaiseAbstract<PyObject *>()

// The defaults given here appear again in the struct initializer of `py_NewContext` and in the
// signature text of the method table. A changed default has to be changed in all three places, or
// native and Python callers get different values.
PyObject *CInferenceCore_NewContext(CInferenceCore *self, int skip_dispatch,
                                    const CInferenceCore_NewContext_opt *opt) {
    using O = CInferenceCore_NewContext_opt;
    // The call expression names `ov`, the local that the macro declares, so neither can be renamed
    // alone. The macro ends in an unfinished return statement, which the semicolon here completes.
    // A failed lookup returns null at once and does not go on to NotImplementedError.
    CORE_DISPATCH("NewContext", py_NewContext,
                  PyRt_CallOverride(ov, "(dOO)", OptOr(opt, 0, &O::end_time, -1.0),
                                    Bool(OptOr(opt, 1, &O::dont_scan, 0)),
                                    OptOr(opt, 2, &O::terms_looked_for, fs::EmptyTuple())));
}

PyObject *CInferenceCore_Resolve(CInferenceCore *self, PyObject *fully_scoped, int skip_dispatch,
                                 const CInferenceCore_Resolve_opt *opt) {
    using O = CInferenceCore_Resolve_opt;
    // The override's answer goes back without a type test, so a native caller that needs a
    // particular type must check it itself.
    CORE_DISPATCH("Resolve", py_Resolve,
                  PyRt_CallOverride(ov, "(OO)", fully_scoped, OptOr(opt, 0, &O::ctx, Py_None)));
}

PyObject *CInferenceCore_GetScopeRecord(CInferenceCore *self, PyObject *loc, PyObject *scope_name,
                                        int skip_dispatch,
                                        const CInferenceCore_GetScopeRecord_opt *opt) {
    using O = CInferenceCore_GetScopeRecord_opt;
    CORE_DISPATCH("GetScopeRecord", py_GetScopeRecord,
                  PyRt_CallOverride(ov, "(OOOO)", loc, scope_name, OptOr(opt, 0, &O::ctx, Py_None),
                                    Bool(OptOr(opt, 1, &O::primary_only, 0))));
}

PyObject *CInferenceCore_GetLocForNameInImportNamespace(
    CInferenceCore *self, PyObject *mod_name, PyObject *from_loc, int skip_dispatch,
    const CInferenceCore_GetLocForNameInImportNamespace_opt *opt) {
    using O = CInferenceCore_GetLocForNameInImportNamespace_opt;
    CORE_DISPATCH(
        "GetLocForNameInImportNamespace", py_GetLocForNameInImportNamespace,
        PyRt_CallOverride(ov, "(OOO)", mod_name, from_loc, OptOr(opt, 0, &O::ctx, Py_None)));
}

// All four parameters are required, which is why there is no options struct and no default to fill
// in.
PyObject *CInferenceCore__GetInstanceScopeList(CInferenceCore *self, PyObject *leaf_loc,
                                               PyObject *leaf_scope_name,
                                               PyObject *fallback_leaf_loc, PyObject *ctx,
                                               int skip_dispatch) {
    CORE_DISPATCH("_GetInstanceScopeList", py__GetInstanceScopeList,
                  fs::CheckExactOrNone(PyRt_CallOverride(ov, "(OOOO)", leaf_loc, leaf_scope_name,
                                                         fallback_leaf_loc, ctx),
                                       &PyList_Type, "list"));
}

PyObject *CInferenceCore__SingleResolvedInfo(CInferenceCore *self, PyObject *ibytes, PyObject *loc,
                                             PyObject *scope_name, int skip_dispatch,
                                             const CInferenceCore__SingleResolvedInfo_opt *opt) {
    using O = CInferenceCore__SingleResolvedInfo_opt;
    // `pop_leading` defaults to true, unlike most of the flags here. A caller that sets only
    // `condition` passes n = 1, and the override then receives that condition and True.
    CORE_DISPATCH("_SingleResolvedInfo", py__SingleResolvedInfo,
                  PyRt_CallOverride(ov, "(OOOOO)", ibytes, loc, scope_name,
                                    OptOr(opt, 0, &O::condition, Py_None),
                                    Bool(OptOr(opt, 1, &O::pop_leading, 1))));
}

PyObject *CInferenceCore__PopPrefixesFromWithinTypeHint(CInferenceCore *self, PyObject *single,
                                                        PyObject *ctx, int skip_dispatch) {
    // This answer is tested as an instance, so a subclass of the single-record type will do,
    // whereas the list and set answers elsewhere are tested for the exact type.
    CORE_DISPATCH("_PopPrefixesFromWithinTypeHint", py__PopPrefixesFromWithinTypeHint,
                  fs::CheckInstanceOrNone(PyRt_CallOverride(ov, "(OO)", single, ctx),
                                          symboldata::CSingleResolvedInfo_Type));
}

PyObject *CInferenceCore_ReduceResolved(CInferenceCore *self, PyObject *resolved, int skip_dispatch,
                                        const CInferenceCore_ReduceResolved_opt *opt) {
    using O = CInferenceCore_ReduceResolved_opt;
    // For example, a struct with n = 1 and `keep_any` = 1 reaches the override as (resolved, True,
    // False, None).
    CORE_DISPATCH("ReduceResolved", py_ReduceResolved,
                  fs::CheckExactOrNone(PyRt_CallOverride(ov, "(OOOO)", resolved,
                                                         Bool(OptOr(opt, 0, &O::keep_any, 0)),
                                                         Bool(OptOr(opt, 1, &O::keep_hints, 0)),
                                                         OptOr(opt, 2, &O::ctx, Py_None)),
                                       &PySet_Type, "set"));
}

PyObject *CInferenceCore__TypeHintForResolved(CInferenceCore *self, PyObject *resolved,
                                              PyObject *loc, PyObject *scope, PyObject *ctx,
                                              int skip_dispatch) {
    CORE_DISPATCH("_TypeHintForResolved", py__TypeHintForResolved,
                  PyRt_CallOverride(ov, "(OOOO)", resolved, loc, scope, ctx));
}

PyObject *CInferenceCore_LookupName(CInferenceCore *self, PyObject *fully_scoped, int skip_dispatch,
                                    const CInferenceCore_LookupName_opt *opt) {
    using O = CInferenceCore_LookupName_opt;
    CORE_DISPATCH(
        "LookupName", py_LookupName,
        fs::CheckExactOrNone(
            PyRt_CallOverride(ov, "(OOOOO)", fully_scoped, OptOr(opt, 0, &O::ctx, Py_None),
                              Bool(OptOr(opt, 1, &O::non_none_only, 0)),
                              Bool(OptOr(opt, 2, &O::check_for_dummy_variable, 1)),
                              Bool(OptOr(opt, 3, &O::pyi_file_only, 0))),
            &PyList_Type, "list"));
}

PyObject *CInferenceCore_SingleIterFromLookupResults(
    CInferenceCore *self, PyObject *lookup_results, int skip_dispatch,
    const CInferenceCore_SingleIterFromLookupResults_opt *opt) {
    using O = CInferenceCore_SingleIterFromLookupResults_opt;
    // `defined_only` is on by default, so a caller that wants undefined results too must fill all
    // three optional fields and set n to 3.
    CORE_DISPATCH(
        "SingleIterFromLookupResults", py_SingleIterFromLookupResults,
        fs::CheckInstanceOrNone(
            PyRt_CallOverride(ov, "(OOOO)", lookup_results, OptOr(opt, 0, &O::kind_filter, Py_None),
                              OptOr(opt, 1, &O::ctx, Py_None),
                              Bool(OptOr(opt, 2, &O::defined_only, 1))),
            resultiterators::CSingleResolvedIter_Type));
}

#undef CORE_DISPATCH

namespace {

// The cast is unchecked: `self` must already be an instance of CInferenceCore or of a class
// derived from it.
CInferenceCore *Core(PyObject *self) {
    return reinterpret_cast<CInferenceCore *>(self);
}
// The instance's table: an implementation's Python entries reach its own
// operations (without the override check: skip_dispatch is given).
const CInferenceCore_Table *Table(PyObject *self) {
    // The same `vtab` pointer is read elsewhere as the larger CInferenceCoreImpl_Table. This works
    // only while that table begins with the slots of CInferenceCore_Table in the same order.
    return reinterpret_cast<const CInferenceCore_Table *>(Core(self)->base.vtab);
}
// None passes every test; exact types for the built-in ones.
bool Exact(PyObject *o, PyTypeObject *t, const char *name) {
    // The last argument asks for the exact type, so a subclass of str, bytes, list or set is
    // refused. A false result comes with an exception set, and callers just return null.
    return PyRt_ArgTypeTest(o, t, true, name, true);
}
bool Instance(PyObject *o, PyTypeObject *t, const char *name) {
    // Here the last argument is false, which lets subclasses through.
    return PyRt_ArgTypeTest(o, t, true, name, false);
}
bool Ctx(PyObject *o) {
    return Instance(o, inferencestate::CInferContext_Type, "ctx");
}
// Counts the leading optional arguments given (the Python forms fill
// defaults, so every one counts).
int Truth(PyObject *o, int dflt, int *out) {
    // Null means the argument was omitted. An explicit None is not null: it is tested for truth
    // and gives 0, even where the default is 1.
    if (!o) {
        *out = dflt;
        return 0;
    }
    *out = PyObject_IsTrue(o);
    // On failure `*out` holds -1, which would read as true, so callers must stop and not use the
    // flag.
    return *out < 0 ? -1 : 0;
}
// Only an omitted argument is replaced; a None that was passed stays None. The result is borrowed
// from whichever operand is chosen.
PyObject *Or(PyObject *o, PyObject *dflt) {
    return o ? o : dflt;
}

PyObject *py_NewContext(PyObject *self, PyObject *const *a) {
    // n is 3 even when arguments were omitted, since every field already holds either the given
    // value or its default.
    CInferenceCore_NewContext_opt opt = {3, -1.0, 0, Or(a[2], fs::EmptyTuple())};
    // -1.0 is both a valid `end_time` and the value PyFloat_AsDouble returns on failure, so
    // PyErr_Occurred has to tell them apart. An omitted argument skips the conversion and keeps
    // the initial -1.0.
    if (a[0] && (opt.end_time = PyFloat_AsDouble(a[0])) == -1.0 && PyErr_Occurred()) return nullptr;
    if (Truth(a[1], 0, &opt.dont_scan) < 0) return nullptr;
    // The 1 is `skip_dispatch`. Without it, a Python override that calls up to the base method
    // would be found again by the lookup and recurse without end.
    return Table(self)->NewContext(Core(self), 1, &opt);
}

PyObject *py_Resolve(PyObject *self, PyObject *const *a) {
    // None passes this test, so the slot that runs must be ready for a null-like `fully_scoped`.
    if (!Instance(a[0], symboldata::CFullyScopedName_Type, "fully_scoped")) return nullptr;
    CInferenceCore_Resolve_opt opt = {1, Or(a[1], Py_None)};
    if (!Ctx(opt.ctx)) return nullptr;
    return Table(self)->Resolve(Core(self), a[0], 1, &opt);
}

PyObject *py_GetScopeRecord(PyObject *self, PyObject *const *a) {
    CInferenceCore_GetScopeRecord_opt opt = {2, Or(a[2], Py_None), 0};
    // The tests run left to right and stop at the first failure, so no further Python code runs
    // with an exception pending. `loc` and `scope_name` are passed on untested.
    if (!Ctx(opt.ctx) || Truth(a[3], 0, &opt.primary_only) < 0) return nullptr;
    return Table(self)->GetScopeRecord(Core(self), a[0], a[1], 1, &opt);
}

PyObject *py_GetLocForNameInImportNamespace(PyObject *self, PyObject *const *a) {
    if (!Exact(a[0], &PyUnicode_Type, "mod_name")) return nullptr;
    CInferenceCore_GetLocForNameInImportNamespace_opt opt = {1, Or(a[2], Py_None)};
    if (!Ctx(opt.ctx)) return nullptr;
    return Table(self)->GetLocForNameInImportNamespace(Core(self), a[0], a[1], 1, &opt);
}

PyObject *py__GetInstanceScopeList(PyObject *self, PyObject *const *a) {
    // `ctx` is required here and cannot be null, so it needs no default, but None is still
    // accepted.
    if (!Ctx(a[3])) return nullptr;
    return Table(self)->_GetInstanceScopeList(Core(self), a[0], a[1], a[2], a[3], 1);
}

PyObject *py__SingleResolvedInfo(PyObject *self, PyObject *const *a) {
    if (!Exact(a[0], &PyBytes_Type, "ibytes")) return nullptr;
    CInferenceCore__SingleResolvedInfo_opt opt = {2, Or(a[3], Py_None), 1};
    if (Truth(a[4], 1, &opt.pop_leading) < 0) return nullptr;
    return Table(self)->_SingleResolvedInfo(Core(self), a[0], a[1], a[2], 1, &opt);
}

PyObject *py__PopPrefixesFromWithinTypeHint(PyObject *self, PyObject *const *a) {
    // Only `single` is tested; `ctx` goes to the slot as given.
    if (!Instance(a[0], symboldata::CSingleResolvedInfo_Type, "single")) return nullptr;
    return Table(self)->_PopPrefixesFromWithinTypeHint(Core(self), a[0], a[1], 1);
}

PyObject *py_ReduceResolved(PyObject *self, PyObject *const *a) {
    // A frozenset or a set subclass is refused here.
    if (!Exact(a[0], &PySet_Type, "resolved")) return nullptr;
    CInferenceCore_ReduceResolved_opt opt = {3, 0, 0, Or(a[3], Py_None)};
    if (Truth(a[1], 0, &opt.keep_any) < 0 || Truth(a[2], 0, &opt.keep_hints) < 0 || !Ctx(opt.ctx))
        return nullptr;
    return Table(self)->ReduceResolved(Core(self), a[0], 1, &opt);
}

PyObject *py__TypeHintForResolved(PyObject *self, PyObject *const *a) {
    if (!Exact(a[0], &PySet_Type, "resolved") || !Exact(a[2], &PyUnicode_Type, "scope") ||
        !Ctx(a[3]))
        return nullptr;
    return Table(self)->_TypeHintForResolved(Core(self), a[0], a[1], a[2], a[3], 1);
}

PyObject *py_LookupName(PyObject *self, PyObject *const *a) {
    if (!Instance(a[0], symboldata::CFullyScopedName_Type, "fully_scoped")) return nullptr;
    // The fields after the count are `ctx`, `non_none_only`, `check_for_dummy_variable` and
    // `pyi_file_only`. A Python call giving only `pyi_file_only=True` leaves a[1] to a[3] null, so
    // the slot receives None, 0, 1 and 1.
    CInferenceCore_LookupName_opt opt = {4, Or(a[1], Py_None), 0, 1, 0};
    if (!Ctx(opt.ctx) || Truth(a[2], 0, &opt.non_none_only) < 0 ||
        Truth(a[3], 1, &opt.check_for_dummy_variable) < 0 || Truth(a[4], 0, &opt.pyi_file_only) < 0)
        return nullptr;
    return Table(self)->LookupName(Core(self), a[0], 1, &opt);
}

PyObject *py_SingleIterFromLookupResults(PyObject *self, PyObject *const *a) {
    if (!Exact(a[0], &PyList_Type, "lookup_results")) return nullptr;
    // `kind_filter` is passed on without a type test, while `ctx` is tested below.
    CInferenceCore_SingleIterFromLookupResults_opt opt = {3, Or(a[1], Py_None), Or(a[2], Py_None),
                                                          1};
    if (!Ctx(opt.ctx) || Truth(a[3], 1, &opt.defined_only) < 0) return nullptr;
    return Table(self)->SingleIterFromLookupResults(Core(self), a[0], 1, &opt);
}

// The order of names in `params` fixes the index at which the entry reads each argument: `ctx` is
// third for GetScopeRecord, hence a[2] there. Reordering a signature means renumbering its entry.
#define CORE_FUNC(name, params, impl) \
    PYRT_FUNC_GIVEN(name, params, impl, "Inference core operation.", PYRT_GIVEN_POSITIONAL)

}  // namespace

// The Python list has _SingleResolvedInfo before _GetInstanceScopeList.
PyRtFunctionDef kCInferenceCoreMethods[] = {
    CORE_FUNC("NewContext", "end_time=-1.0, dont_scan=False, terms_looked_for=()", py_NewContext),
    CORE_FUNC("Resolve", "fully_scoped, ctx=None", py_Resolve),
    CORE_FUNC("GetScopeRecord", "loc, scope_name, ctx=None, primary_only=False", py_GetScopeRecord),
    CORE_FUNC("GetLocForNameInImportNamespace", "mod_name, from_loc, ctx=None",
              py_GetLocForNameInImportNamespace),
    CORE_FUNC("_SingleResolvedInfo", "ibytes, loc, scope_name, condition=None, pop_leading=True",
              py__SingleResolvedInfo),
    CORE_FUNC("_GetInstanceScopeList", "leaf_loc, leaf_scope_name, fallback_leaf_loc, ctx",
              py__GetInstanceScopeList),
    CORE_FUNC("_PopPrefixesFromWithinTypeHint", "single, ctx", py__PopPrefixesFromWithinTypeHint),
    CORE_FUNC("ReduceResolved", "resolved, keep_any=False, keep_hints=False, ctx=None",
              py_ReduceResolved),
    CORE_FUNC("_TypeHintForResolved", "resolved, loc, scope, ctx", py__TypeHintForResolved),
    CORE_FUNC("LookupName",
              "fully_scoped, ctx=None, non_none_only=False, check_for_dummy_variable=True, "
              "pyi_file_only=False",
              py_LookupName),
    CORE_FUNC("SingleIterFromLookupResults",
              "lookup_results, kind_filter=None, ctx=None, defined_only=True",
              py_SingleIterFromLookupResults),
    PYRT_FUNC_END};

#undef CORE_FUNC

// CClassDetails.SpecializeSingle: abstract, no override dispatch.
PyObject *CClassDetails_SpecializeSingle(CClassDetails *, PyObject *) {
    return fs::RaiseAbstract<PyObject *>();
}

namespace {
PyObject *py_SpecializeSingle(PyObject *self, PyObject *const *a) {
    // The argument is tested first, so a value of the wrong type is reported as such and not as
    // NotImplementedError.
    if (!Instance(a[0], symboldata::CSingleResolvedInfo_Type, "single")) return nullptr;
    // This calls the function directly and not through the instance's table, so a derived class
    // that only fills its table slot is not reached from here; it needs a Python entry of its own.
    return CClassDetails_SpecializeSingle(reinterpret_cast<CClassDetails *>(self), a[0]);
}
}  // namespace

PyRtFunctionDef kCClassDetailsMethods[] = {
    PYRT_FUNC("SpecializeSingle", "single", py_SpecializeSingle,
              "The record rewritten for this class's subscripts."),
    PYRT_FUNC_END};

}  // namespace duvadera::inferencecore
