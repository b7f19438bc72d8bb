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

// The engine, checked; borrowed, or null with an error.
ic::CInferenceCore *EngineOf(CSpecialCasedTypesSupport *self) {
    PyObject *e = self->_fEngine;
    if (!PyObject_TypeCheck(e, ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(e, ic::CInferenceCore_Type), nullptr;
    return reinterpret_cast<ic::CInferenceCore *>(e);
}

// The scope name typing's TypedDict is defined under: the module's first
// binding of the name.
constexpr char kTypedDictScopeName[] = "TypedDict|0|";

// Whether `single`, a record in a typing location, is that module's
// TypedDict: among the records the module's own name TypedDict resolves to.
// The stub declares it a bare object, a record that keeps no name of its
// own, so the module's binding of the name decides, however the base was
// spelt; a definition must also be defined as TypedDict.
int IsTypingTypedDictRecord(CSpecialCasedTypesSupport *self, PyObject *single, PyObject *ctx) {
    sd::CSingleResolvedInfo *r = AsSingle(single);
    PyRtRef defined(r->vtab->GetDefinedScopeName(r));
    if (!defined) return -1;
    if (PyUnicode_Check(defined.get()) && !StrIs(defined.get(), kTypedDictScopeName)) return 0;
    ic::CInferenceCore *e = EngineOf(self);
    if (!e) return -1;
    PyRtRef name(sd::FullyScopedName(r->loc, *sd::kModuleScopeName, PYRT_NAME("TypedDict")));
    if (!name) return -1;
    const ic::CInferenceCore_Resolve_opt opt = {1, ctx};
    PyRtRef bound(EngineTable(e)->Resolve(e, name.get(), 0, &opt));
    if (!bound) return -1;
    if (!PyAnySet_Check(bound.get())) return PyRt_RaiseExpected("set", bound.get()), -1;
    return PySet_Contains(bound.get(), single);
}

// Whether a base's resolved records hold the typing module's TypedDict.
int IsTypingTypedDict(CSpecialCasedTypesSupport *self, sd::CLocationCache *lc, PyObject *resolved,
                      PyObject *ctx) {
    PyRtRef items(SortedItems(resolved));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *r = PyList_GET_ITEM(items.get(), i);
        if (!PyObject_TypeCheck(r, sd::CSingleResolvedInfo_Type)) continue;
        int typing = lc->Table()->IsTypingLoc(lc, AsSingle(r)->loc);
        if (typing > 0) typing = IsTypingTypedDictRecord(self, r, ctx);
        if (typing) return typing < 0 ? -1 : 1;
    }
    return 0;
}

}  // namespace

PyObject *Dispatcher_GetBaseClassDetails(CSpecialCasedTypesSupport *self, PyObject *term,
                                         PyObject *resolved, PyObject *ctx) {
    if (!PyObject_TypeCheck(term, sd::CFullyScopedName_Type) || !PyAnySet_Check(resolved))
        Py_RETURN_NONE;
    if (!ArgIs(ctx, is::CInferContext_Type, "ctx")) return nullptr;
    sd::CLocationCache *lc = TypingLocCache(self);
    if (!lc) return nullptr;
    int typed_dict = IsTypingTypedDict(self, lc, resolved, ctx);
    if (typed_dict <= 0) return typed_dict < 0 ? nullptr : Py_NewRef(Py_None);
    ic::CInferenceCore *e = EngineOf(self);
    if (!e) return nullptr;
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
