// CContextAwareCache: results of inference work stored with what their
// context learned (scopes seen, steps, reason), replayed into the context
// that finds them. Built on a CScopeDependantCache, which drops an entry
// when one of its scopes changes.
#include "duvadera/inferencestate/internal.h"

namespace duvadera::inferencestate {

namespace fs = familysupport;
namespace qo = _quickops;
namespace sr = scoperecord;

namespace {

// The wrapped cache; a cache that was never constructed has none.
sr::CScopeDependantCache *Wrapped(CContextAwareCache *self, const char *op) {
    PyObject *dep = self->_fScopeDependentCache;
    if (dep && PyObject_TypeCheck(dep, sr::CScopeDependantCache_Type))
        return reinterpret_cast<sr::CScopeDependantCache *>(dep);
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%s'",
                 Py_TYPE(dep ? dep : Py_None)->tp_name, op);
    return nullptr;
}

PyObject *CallWrapped(CContextAwareCache *self, const char *op) {
    if (!Wrapped(self, op)) return nullptr;
    return PyObject_CallMethod(self->_fScopeDependentCache, op, nullptr);
}

int Remove(sr::CScopeDependantCache *dep, PyObject *key) {
    return dep->vtab->RemoveFromCache(dep, key);
}

// A complete result is kept, and so is one whose reason another request
// meets alike (an unresolved base class, a missing star import, a hierarchy
// too deep). A result
// cut short by the time or the term limit is not: it says what this
// request had the budget for, and a later request finding it would answer
// less than it answers alone; recursion and unscannable scopes are never
// kept either. 1 when the result may be stored.
int Storable(CInferContext *ctx) {
    if (!ctx->fIncomplete) return 1;
    PyRtRef held(Py_NewRef(ctx->fReasonIncomplete ? ctx->fReasonIncomplete : Py_None));
    for (Reason r : {kOutOfTime, kTooManyTerms, kRecursiveInference, kCannotScan}) {
        int eq = PyObject_RichCompareBool(held.get(), gReasons[r], Py_EQ);
        if (eq != 0) return eq < 0 ? -1 : 0;
    }
    return 1;
}

}  // namespace

PyObject *Cache_destroy_impl(CContextAwareCache *self) {
    PyRtRef r(CallWrapped(self, "destroy"));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Cache_Clear(CContextAwareCache *self) {
    PyRtRef r(CallWrapped(self, "Clear"));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Cache_FindCachedResult(CContextAwareCache *self, PyObject *key, PyObject *parent_ctx) {
    sr::CScopeDependantCache *dep = Wrapped(self, "LookupInCache");
    if (!dep) return nullptr;
    PyRtRef pair(dep->vtab->LookupInCache(dep, key));
    if (!pair) return nullptr;
    PyObject *value, *scopes;
    if (!PyArg_UnpackTuple(pair.get(), "LookupInCache", 2, 2, &value, &scopes)) return nullptr;
    if (value == Py_None) Py_RETURN_NONE;
    PyRtRef items(PySequence_Fast(value, "cannot unpack non-iterable object"));
    if (!items) return nullptr;
    // A fourth item holds what the resolution missed, when it missed any.
    Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    if (n != 3 && n != 4) {
        if (n > 4)
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
        else
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 3, got %zd)", n);
        return nullptr;
    }
    PyObject *result = PySequence_Fast_GET_ITEM(items.get(), 0);
    PyObject *reason = PySequence_Fast_GET_ITEM(items.get(), 2);
    if (!IsNone(parent_ctx)) {
        CInferContext *ctx = AsCtx(parent_ctx);
        PyRtRef updated(Ctx_UpdateScopesSeen(ctx, scopes));
        if (!updated) return nullptr;
        if (reason != Py_None && IsNone(ctx->fReasonIncomplete)) {
            PyRtRef marked(Ctx_MarkAsIncomplete(ctx, reason, nullptr));
            if (!marked) return nullptr;
        }
        if (n == 4) {
            PyRtRef it(PyObject_GetIter(PySequence_Fast_GET_ITEM(items.get(), 3)));
            if (!it) return nullptr;
            while (PyRtRef missed{PyIter_Next(it.get())}) {
                PyRtRef added(Ctx_AddNameMissed(ctx, missed.get()));
                if (!added) return nullptr;
            }
            if (PyErr_Occurred()) return nullptr;
        }
    }
    return Py_NewRef(result);
}

PyObject *Cache_StoreCachedResult(CContextAwareCache *self, PyObject *key, PyObject *result,
                                  PyObject *sub_ctx,
                                  const CContextAwareCache_StoreCachedResult_opt *opt) {
    int ignore_scopes_seen = opt && opt->n > 0 ? opt->ignore_scopes_seen : 0;
    // The operation reads the context's fields: it needs one.
    if (!PyRt_ArgTypeTest(sub_ctx, &CInferContext_Type_obj, false, "sub_ctx", false))
        return nullptr;
    CInferContext *ctx = AsCtx(sub_ctx);
    sr::CScopeDependantCache *dep = Wrapped(self, "AddToCache");
    if (!dep) return nullptr;
    PyRtRef steps(
        PySequence_Tuple(ctx->_fResolutionStepList ? ctx->_fResolutionStepList : Py_None));
    if (!steps) return nullptr;
    int storable = Storable(ctx);
    if (storable < 0) return nullptr;
    if (!storable) {
        if (Remove(dep, key) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    PyObject *reason = ctx->fReasonIncomplete ? ctx->fReasonIncomplete : Py_None;
    PyObject *missed = ctx->fNamesMissed;
    int any_missed = missed && PyAnySet_Check(missed) && PySet_GET_SIZE(missed) > 0;
    PyRtRef frozen(any_missed ? PyFrozenSet_New(missed) : nullptr);
    if (any_missed && !frozen) return nullptr;
    PyRtRef value(any_missed ? PyTuple_Pack(4, result, steps.get(), reason, frozen.get())
                             : PyTuple_Pack(3, result, steps.get(), reason));
    PyRtRef scopes(ignore_scopes_seen ? PySet_New(nullptr)
                                      : Py_NewRef(ctx->fScopesSeen ? ctx->fScopesSeen : Py_None));
    if (!value || !scopes || dep->vtab->AddToCache(dep, key, value.get(), scopes.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Construction and Python forms

int Cache_tp_init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "name", "cache_size");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (td::CDisposable_Type->tp_init(self, fs::EmptyTuple(), nullptr) < 0) return -1;
    PyObject *dep = PyObject_CallFunctionObjArgs(
        reinterpret_cast<PyObject *>(sr::CScopeDependantCache_Type), a[0], a[1], nullptr);
    if (!dep) return -1;
    SetFieldStolen(&reinterpret_cast<CContextAwareCache *>(self)->_fScopeDependentCache, dep);
    return 0;
}

namespace {

CContextAwareCache *AsCache(PyObject *o) {
    return reinterpret_cast<CContextAwareCache *>(o);
}

PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    return Cache_destroy_impl(AsCache(self));
}
PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return Cache_Clear(AsCache(self));
}
PyObject *py_FindCachedResult(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[1], &CInferContext_Type_obj, true, "parent_ctx", false)) return nullptr;
    return Cache_FindCachedResult(AsCache(self), a[0], a[1]);
}
PyObject *py_StoreCachedResult(PyObject *self, PyObject *const *a) {
    CContextAwareCache_StoreCachedResult_opt opt = {1, 0};
    if (!PyRt_ArgTypeTest(a[2], &CInferContext_Type_obj, true, "sub_ctx", false) ||
        (a[3] && fs::FlagFromPython(a[3], &opt.ignore_scopes_seen) < 0))
        return nullptr;
    return Cache_StoreCachedResult(AsCache(self), a[0], a[1], a[2], &opt);
}

}  // namespace

PyRtFunctionDef kCacheMethods[] = {
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl,
              "Disconnects the wrapped cache from its change signals and empties it."),
    PYRT_FUNC("Clear", "", py_Clear, "Drops every entry."),
    PYRT_FUNC("FindCachedResult", "key, parent_ctx", py_FindCachedResult,
              "The result stored under the key, replaying its scopes and reason into the "
              "context; None for a miss."),
    PYRT_FUNC("StoreCachedResult", "key, result, sub_ctx, ignore_scopes_seen=False",
              py_StoreCachedResult,
              "Stores the result with the context's scopes seen, steps and reason, unless "
              "its incompleteness forbids it."),
    PYRT_FUNC_END};

}  // namespace duvadera::inferencestate
