// The Python-visible methods of CResolvedReducerImpl and its constructor:
// each checks its arguments and runs this class's own operation.
#include "duvadera/canonicalize/internal.h"

namespace duvadera::canonicalize {

namespace fs = familysupport;
namespace sd = symboldata;
using Reducer = CResolvedReducerImpl;

namespace {

// Lets Python call the operations of CResolvedReducerImpl and builds its instances. A wrapper
// receives its arguments as an array in the order of its signature string, converts or checks
// those that need it, and calls the matching Impl_ function directly rather than through the
// method table. An instance is set up by Impl_Init, reached by attribute lookup when Python calls
// the class and directly when NewReducer makes the object.
Reducer *R(PyObject *self) {
    return reinterpret_cast<Reducer *>(self);
}
bool CheckSingle(PyObject *o) {
    return PyRt_ArgTypeTest(o, sd::CSingleResolvedInfo_Type, false, "single", false);
}
// None has to pass as well, since Opt supplies it for a missing ctx.
bool CheckCtx(PyObject *o) {
    return PyRt_ArgTypeTest(o, inferencestate::CInferContext_Type, true, "ctx", false);
}
bool CheckSetArg(PyObject *o) {
    return PyRt_ArgTypeTest(o, &PySet_Type, false, "resolved", true);
}
// An optional argument that the caller left out arrives as a null entry. The result is borrowed
// either way.
PyObject *Opt(PyObject *a) {
    return a ? a : Py_None;
}

PyObject *py_ReduceResolved(PyObject *self, PyObject *const *a) {
    if (!CheckSetArg(a[0]) || !CheckCtx(Opt(a[1]))) return nullptr;
    // The count is 1 even when ctx was left out, because passing None explicitly means the same as
    // the default.
    CResolvedReducer_ReduceResolved_opt opt = {1, Opt(a[1])};
    return Impl_ReduceResolved(reinterpret_cast<CResolvedReducer *>(self), a[0], 1, &opt);
}
PyObject *py__Init(PyObject *self, PyObject *const *a) {
    // Both flags count as given and start at their default of 0; an argument that is present
    // overwrites its own. For example, _Init(engine, keep_any=True) leaves a[1] null and yields
    // {2, 0, 1}.
    CResolvedReducerImpl__Init_opt opt = {2, 0, 0};
    if ((a[1] && fs::FlagFromPython(a[1], &opt.keep_hints) < 0) ||
        (a[2] && fs::FlagFromPython(a[2], &opt.keep_any) < 0))
        return nullptr;
    return Impl_Init(R(self), a[0], &opt);
}
PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return Impl_Clear(R(self));
}
// Converts a Python integer to a kind from 0 to 255. Both -1 and 256 raise OverflowError, so the
// kind operations never see a value outside a byte when called from Python.
int KindArg(PyObject *o, int *kind) {
    if (fs::IntFromPython(o, kind) < 0) return -1;
    if (*kind < 0 || *kind > 255) {
        PyErr_SetString(PyExc_OverflowError, "kind is not a byte");
        return -1;
    }
    return 0;
}
PyObject *py__IsAlwaysCanonicalKind(PyObject *self, PyObject *const *a) {
    int kind;
    if (KindArg(a[0], &kind) < 0) return nullptr;
    // The native result is 1, 0, or -1 with an exception already set, so it goes through
    // FlagToPython instead of being turned into a bool directly.
    return fs::FlagToPython(Impl_IsAlwaysCanonicalKind(R(self), kind));
}
PyObject *py__IsTypeHintKind(PyObject *self, PyObject *const *a) {
    int kind;
    if (KindArg(a[0], &kind) < 0) return nullptr;
    return fs::FlagToPython(Impl_IsTypeHintKind(R(self), kind));
}
PyObject *py__AddToReducedSet(PyObject *self, PyObject *const *a) {
    if (!CheckSetArg(a[0]) || !CheckCtx(a[1])) return nullptr;
    return Impl_AddToReducedSet(R(self), a[0], a[1]);
}
PyObject *py__AddSingleToReducedSet(PyObject *self, PyObject *const *a) {
    if (!CheckSingle(a[0]) || !CheckCtx(a[1])) return nullptr;
    return Impl_AddSingleToReducedSet(R(self), a[0], a[1]);
}
PyObject *py__ReduceGenerics(PyObject *self, PyObject *const *a) {
    if (!CheckCtx(a[0])) return nullptr;
    return Impl_ReduceGenerics(R(self), a[0]);
}
PyObject *py__ReduceSpecializedList(PyObject *self, PyObject *const *a) {
    return Impl_ReduceSpecializedList(R(self), a[0], a[1], a[2], a[3]);
}
PyObject *py__AllSubscriptsSubset(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(Impl_AllSubscriptsSubset(R(self), a[0], a[1]));
}
PyObject *py__GetUnionChoices(PyObject *self, PyObject *const *a) {
    if (!CheckCtx(a[3])) return nullptr;
    return Impl_GetUnionChoices(R(self), a[0], a[1], a[2], a[3]);
}
PyObject *py__GetClassNameOfClassOrInstance(PyObject *self, PyObject *const *a) {
    if (!CheckSingle(a[0])) return nullptr;
    return Impl_GetClassNameOfClassOrInstance(R(self), a[0]);
}
PyObject *py__ReduceSpecialFormSingle(PyObject *self, PyObject *const *a) {
    // ignore_type_var starts at 0, its default in the signature, and keeps that value when a[2] is
    // null.
    CResolvedReducerImpl__ReduceSpecialFormSingle_opt opt = {1, 0};
    if (!CheckSingle(a[0]) || !CheckCtx(a[1]) ||
        (a[2] && fs::FlagFromPython(a[2], &opt.ignore_type_var) < 0))
        return nullptr;
    return Impl_ReduceSpecialFormSingle(R(self), a[0], a[1], &opt);
}
PyObject *py__ReduceTypeHintSingleResolved(PyObject *self, PyObject *const *a) {
    if (!CheckSingle(a[0]) || !CheckCtx(a[1])) return nullptr;
    return Impl_ReduceTypeHintSingleResolved(R(self), a[0], a[1]);
}
PyObject *py__ReduceGenericSubscripts(PyObject *self, PyObject *const *a) {
    int is_hint;
    if (fs::FlagFromPython(a[1], &is_hint) < 0 || !CheckCtx(a[4])) return nullptr;
    // The text may be None, str or bytes, although the error message names only str. This check
    // comes last, so a bad is_hint or ctx is reported first.
    if (a[0] != Py_None && !PyUnicode_Check(a[0]) && !PyBytes_Check(a[0])) {
        PyRt_RaiseExpected("str", a[0]);
        return nullptr;
    }
    return Impl_ReduceGenericSubscripts(R(self), a[0], is_hint, a[2], a[3], a[4]);
}
PyObject *py__ConvertSingleResolvedFromHint(PyObject *self, PyObject *const *a) {
    if (!CheckSingle(a[0])) return nullptr;
    return Impl_ConvertSingleResolvedFromHint(R(self), a[0]);
}

}  // namespace

// The signature strings fix the positions the wrappers read: "single, ctx, ignore_type_var=False"
// puts the record in a[0], the context in a[1] and the flag in a[2]. Parameters with a default may
// be null there, so changing a signature means changing the indexes in its wrapper.
PyRtFunctionDef kCResolvedReducerImplMethods[] = {
    PYRT_FUNC("ReduceResolved", "resolved, ctx=None", py_ReduceResolved,
              "The canonical records a resolved set stands for."),
    PYRT_FUNC("_Init", "engine, keep_hints=False, keep_any=False", py__Init,
              "Binds the engine and empties the collected state."),
    PYRT_FUNC("Clear", "", py_Clear, "Empties the collected state."),
    PYRT_FUNC("_IsAlwaysCanonicalKind", "kind", py__IsAlwaysCanonicalKind,
              "Whether records of the kind are canonical as they are."),
    PYRT_FUNC("_IsTypeHintKind", "kind", py__IsTypeHintKind, "Whether the kind is a type hint."),
    PYRT_FUNC("_AddToReducedSet", "resolved, ctx", py__AddToReducedSet,
              "Dispatches every record of a set."),
    PYRT_FUNC("_AddSingleToReducedSet", "single, ctx", py__AddSingleToReducedSet,
              "Adds one record in canonical form."),
    PYRT_FUNC("_ReduceGenerics", "ctx", py__ReduceGenerics,
              "Drops unspecialised records of classes also found specialised."),
    PYRT_FUNC("_ReduceSpecializedList", "loc, no_subscripts, specialized_list, ctx",
              py__ReduceSpecializedList, "The specialised records to drop: none."),
    PYRT_FUNC("_AllSubscriptsSubset", "union_choices_list, other_union_choices_list",
              py__AllSubscriptsSubset, "Compares two lists of subscript choices."),
    PYRT_FUNC("_GetUnionChoices", "loc, no_subscripts, hint, ctx", py__GetUnionChoices,
              "The records of one union choice."),
    PYRT_FUNC("_GetClassNameOfClassOrInstance", "single", py__GetClassNameOfClassOrInstance,
              "The full class scope name of a class or instance record."),
    PYRT_FUNC("_ReduceSpecialFormSingle", "single, ctx, ignore_type_var=False",
              py__ReduceSpecialFormSingle, "The records a special form stands for."),
    PYRT_FUNC("_ReduceTypeHintSingleResolved", "single, ctx", py__ReduceTypeHintSingleResolved,
              "The records a type hint describes."),
    PYRT_FUNC("_ReduceGenericSubscripts", "subscripts_text, is_hint, loc, scope, ctx",
              py__ReduceGenericSubscripts, "Subscripts reduced to what they say."),
    PYRT_FUNC("_ConvertSingleResolvedFromHint", "single", py__ConvertSingleResolvedFromHint,
              "An instance record for a class record."),
    PYRT_FUNC_END};

// Positional and keyword arguments are passed on untouched, so the signature of _Init is also the
// constructor's. The object _Init returns is dropped; only whether the call failed matters.
int CResolvedReducerImpl_InitObject(PyObject *self, PyObject *args, PyObject *kwds) {
    PyRtRef init(PyObject_GetAttr(self, PYRT_NAME("_Init")));
    if (!init) return -1;
    PyRtRef r(PyObject_Call(init.get(), args, kwds));
    return r ? 0 : -1;
}

// The class cannot be subclassed, so the `_Init` its constructor finds by
// name is always this one: the factory runs it directly.
PyObject *NewReducer(PyObject *engine, int keep_hints, int keep_any) {
    PyTypeObject *type = &CResolvedReducerImpl_Type_obj;
    // tp_new alone does not run tp_init, so the object is not ready for use until Impl_Init below
    // has succeeded.
    PyRtRef o(type->tp_new(type, fs::EmptyTuple(), nullptr));
    if (!o) return nullptr;
    // The comparisons reduce any nonzero flag to 1, so a caller passing 5 stores the same value as
    // one passing 1.
    const CResolvedReducerImpl__Init_opt opt = {2, keep_hints != 0, keep_any != 0};
    PyRtRef r(Impl_Init(R(o.get()), engine, &opt));
    // On success ownership passes to the caller; on failure o still holds the only reference made
    // here and drops the unfinished object.
    return r ? o.release() : nullptr;
}

}  // namespace duvadera::canonicalize
