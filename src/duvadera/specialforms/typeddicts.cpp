// The typing module's TypedDict as a base class. The stub declares it a
// bare object, while a class deriving it is a mapping of str, which the
// stub spells _TypedDict: that class stands in for it among the bases.
#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

namespace {

// The typing support's location cache, checked; borrowed, or null with an
// error.
sd::CLocationCache *TypingLocCache(CSpecialCasedTypesSupport *self) {
    PyObject *t = self->_fTypingSupport;
    if (!PyObject_TypeCheck(t, ic::CTypingGenericSupport_Type))
        return PyRt_RaiseCannotConvert(t, ic::CTypingGenericSupport_Type), nullptr;
    PyObject *lc = reinterpret_cast<ic::CTypingGenericSupport *>(t)->_fLocCache;
    if (!PyObject_TypeCheck(lc, sd::CLocationCache_Type))
        return PyRt_RaiseCannotConvert(lc, sd::CLocationCache_Type), nullptr;
    return reinterpret_cast<sd::CLocationCache *>(lc);
}

// Whether `term` names the typing module's TypedDict: a base text TypedDict
// or X.TypedDict that resolved into a typing location.
int IsTypingTypedDict(sd::CLocationCache *lc, PyObject *term, PyObject *resolved) {
    PyObject *name = reinterpret_cast<sd::CFullyScopedName *>(term)->name;
    if (!name || !PyUnicode_Check(name)) return 0;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(name), k = 9;  // len("TypedDict")
    if (n < k || PyUnicode_Tailmatch(name, PYRT_NAME("TypedDict"), 0, n, 1) != 1) return 0;
    if (n > k && PyUnicode_READ_CHAR(name, n - k - 1) != '.') return 0;
    PyRtRef it(PyObject_GetIter(resolved));
    if (!it) return -1;
    while (PyObject *r = PyIter_Next(it.get())) {
        PyRtRef hold(r);
        if (!PyObject_TypeCheck(r, sd::CSingleResolvedInfo_Type)) continue;
        int typing = lc->Table()->IsTypingLoc(lc, AsSingle(r)->loc);
        if (typing) return typing < 0 ? -1 : 1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

}  // namespace

PyObject *Dispatcher_GetBaseClassDetails(CSpecialCasedTypesSupport *self, PyObject *term,
                                         PyObject *resolved, PyObject *ctx) {
    if (!PyObject_TypeCheck(term, sd::CFullyScopedName_Type) || !PyAnySet_Check(resolved))
        Py_RETURN_NONE;
    if (!ArgIs(ctx, is::CInferContext_Type, "ctx")) return nullptr;
    sd::CLocationCache *lc = TypingLocCache(self);
    if (!lc) return nullptr;
    int typed_dict = IsTypingTypedDict(lc, term, resolved);
    if (typed_dict <= 0) return typed_dict < 0 ? nullptr : Py_NewRef(Py_None);
    PyObject *engine = self->_fEngine;
    if (!PyObject_TypeCheck(engine, ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(engine, ic::CInferenceCore_Type), nullptr;
    auto *e = reinterpret_cast<ic::CInferenceCore *>(engine);
    PyRtRef pyi(lc->Table()->GetTypingPyiLoc(lc));
    if (!pyi) return nullptr;
    PyRtRef stand_in(
        sd::FullyScopedName(pyi.get(), *sd::kModuleScopeName, PYRT_NAME("_TypedDict")));
    if (!stand_in) return nullptr;
    const ic::CInferenceCore_Resolve_opt opt = {1, ctx};
    PyRtRef got(EngineTable(e)->Resolve(e, stand_in.get(), 0, &opt));
    if (!got) return nullptr;
    auto *typing = reinterpret_cast<ic::CTypingGenericSupport *>(self->_fTypingSupport);
    return reinterpret_cast<const ic::CTypingGenericSupport_Table *>(typing->base.vtab)
        ->GetClassDetails(typing, got.get(), ctx);
}

}  // namespace duvadera::specialforms
