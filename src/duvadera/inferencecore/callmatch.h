// What the files of call and overload matching share: the callable support's
// operations, argument parsing, and small accessors of the support object.
#ifndef TARV_DUVADERA_INFERENCECORE_CALLMATCH_H
#define TARV_DUVADERA_INFERENCECORE_CALLMATCH_H

#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

// Argument parsing (callargs.cpp).
// The argument records of an argument or parameter list text (str or bytes),
// through the module's _ParseOneArg as it is at the call; a new list.
PyObject *ParseArgs(PyObject *args_text, int defining);
PyObject *py_ParseArgs(PyObject *self, PyObject *const *a);
PyObject *py_ParseOneArg(PyObject *self, PyObject *const *a);
// Remembers the module's own _ParseOneArg, which ParseArgs then calls
// directly while the attribute still holds it.
int KeepParseOneArg(PyObject *module);
int _CCallableMatchData_Init(PyObject *self, PyObject *args, PyObject *kwds);

// The callable support's operations (callargs.cpp, overloads.cpp, matching.cpp).
#define CALLMATCH_DECLARE(name, ret, params) ret _CCallableSupport_##name params;
INFERENCECORE_CCALLABLESUPPORT_SLOTS(CALLMATCH_DECLARE)
#undef CALLMATCH_DECLARE
extern PyRtFunctionDef k_CCallableSupportMethods[];

// A generic class's call specialised by its constructor's arguments
// (matching.cpp): a new set of the instance, or None.
PyObject *ConstructorSpecialisedInstances(_CCallableSupport *self, PyObject *cls_single,
                                          PyObject *trailer, PyObject *ctx);

// The core's call operations (calls.cpp).
PyObject *CInferenceCoreImpl__ResolveSingleCallable(CInferenceCoreImpl *self, PyObject *call_info,
                                                    PyObject *trailer, PyObject *ctx);
PyObject *CInferenceCoreImpl_GetDefsInvokedWhenCalled(
    CInferenceCoreImpl *self, PyObject *obj_resolved,
    const CInferenceCoreImpl_GetDefsInvokedWhenCalled_opt *opt);
PyObject *py__ResolveSingleCallable(PyObject *self, PyObject *const *a);
PyObject *py_GetDefsInvokedWhenCalled(PyObject *self, PyObject *const *a);

inline const _CCallableSupport_Table *CallTable(_CCallableSupport *s) {
    return reinterpret_cast<const _CCallableSupport_Table *>(s->base.vtab);
}
// The support's engine, typing support and location cache, checked; null
// with an error.
inline CInferenceCoreImpl *CallEngine(_CCallableSupport *s) {
    if (!PyObject_TypeCheck(s->_fEngine, CInferenceCoreImpl_Type))
        return PyRt_RaiseCannotConvert(s->_fEngine, CInferenceCoreImpl_Type), nullptr;
    return reinterpret_cast<CInferenceCoreImpl *>(s->_fEngine);
}
inline _CTypingGenericSupportImpl *CallTyping(_CCallableSupport *s) {
    if (!PyObject_TypeCheck(s->_fTypingSupportImpl, _CTypingGenericSupportImpl_Type))
        return PyRt_RaiseCannotConvert(s->_fTypingSupportImpl, _CTypingGenericSupportImpl_Type),
               nullptr;
    return reinterpret_cast<_CTypingGenericSupportImpl *>(s->_fTypingSupportImpl);
}
inline symboldata::CLocationCache *CallLocCache(_CCallableSupport *s) {
    if (!PyObject_TypeCheck(s->_fLocCache, symboldata::CLocationCache_Type))
        return PyRt_RaiseCannotConvert(s->_fLocCache, symboldata::CLocationCache_Type), nullptr;
    return reinterpret_cast<symboldata::CLocationCache *>(s->_fLocCache);
}
// A resolved-symbol record, checked; null with an error.
inline symboldata::CSingleResolvedInfo *CheckedSingle(PyObject *o) {
    if (!PyObject_TypeCheck(o, symboldata::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(o, symboldata::CSingleResolvedInfo_Type), nullptr;
    return AsSingle(o);
}
inline bool IsDefLetter(char kind) {
    return kind == 'd' || kind == 'm' || kind == 'U';
}
// Resolve(term, ctx) of the core.
inline PyObject *ResolveWith(CInferenceCoreImpl *core, PyObject *term, PyObject *ctx) {
    const CInferenceCore_Resolve_opt opt = {1, ctx};
    return ImplTable(core)->base.Resolve(&core->base, term, 0, &opt);
}
// The context's whole expression, checked; borrowed, or null with an error.
inline symboldata::CFullyScopedName *WholeExpr(PyObject *ctx) {
    if (ctx == Py_None || !PyObject_TypeCheck(ctx, inferencestate::CInferContext_Type)) {
        PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'fWholeExpr'",
                     Py_TYPE(ctx)->tp_name);
        return nullptr;
    }
    PyObject *w = AsContext(ctx)->fWholeExpr;
    if (!PyObject_TypeCheck(w, symboldata::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(w, symboldata::CFullyScopedName_Type), nullptr;
    return reinterpret_cast<symboldata::CFullyScopedName *>(w);
}

}  // namespace duvadera::inferencecore

#endif  // TARV_DUVADERA_INFERENCECORE_CALLMATCH_H
