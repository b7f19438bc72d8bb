// Interim bodies: what name lookup and expression resolution need of the
// typing support, class details, call matching, special-cased types,
// literals and the reducer before those are built. Each says what replaces
// it; each answers only as much as callers may rely on.
#include "duvadera/inferencecore/internal.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::inferencecore {

namespace sd = symboldata;

namespace {

_CTypingGenericSupportImpl *TypingImpl(CTypingGenericSupport *self) {
    return reinterpret_cast<_CTypingGenericSupportImpl *>(self);
}

}  // namespace

// Interim until the typing special forms are built (their IsSpecialForm,
// GetSingleForSpecialFormName, IsSpecialFormName, GetSpecialFormInfo and
// IsTypingPyiDummyVariable replace these): no name is a special form, no
// scope a special form's, no variable a typing-stub dummy.
int _CTypingGenericSupportImpl_IsSpecialForm(CTypingGenericSupport *, PyObject *,
                                             const CTypingGenericSupport_IsSpecialForm_opt *) {
    return 0;
}
PyObject *_CTypingGenericSupportImpl_GetSingleForSpecialFormName(
    CTypingGenericSupport *, PyObject *, const CTypingGenericSupport_GetSingleForSpecialFormName_opt *) {
    Py_RETURN_NONE;
}
int _CTypingGenericSupportImpl_IsSpecialFormName(_CTypingGenericSupportImpl *) {
    return 0;
}
PyObject *_CTypingGenericSupportImpl_GetSpecialFormInfo(_CTypingGenericSupportImpl *) {
    Py_RETURN_NONE;
}
int _CTypingGenericSupportImpl_IsTypingPyiDummyVariable(_CTypingGenericSupportImpl *, PyObject *,
                                                        PyObject *, PyObject *) {
    return 0;
}

// Interim until class details are built (their GetClassDetailsByName and
// GetClassDetails replace these): the details of a class scope that has a
// record, naming the class and its primary single, without bases.
PyObject *_CTypingGenericSupportImpl_GetClassDetailsByName(_CTypingGenericSupportImpl *self,
                                                           PyObject *loc, PyObject *cls_name,
                                                           PyObject *ctx) {
    PyObject *engine = self->_fEngine;
    if (!PyObject_TypeCheck(engine, CInferenceCoreImpl_Type))
        return PyRt_RaiseCannotConvert(engine, CInferenceCoreImpl_Type), nullptr;
    auto *core = reinterpret_cast<CInferenceCore *>(engine);
    auto *tab = reinterpret_cast<const CInferenceCore_Table *>(core->base.vtab);
    const CInferenceCore_GetScopeRecord_opt opt = {1, ctx, 0};
    PyRtRef record(tab->GetScopeRecord(core, loc, cls_name, 0, &opt));
    if (!record) return nullptr;
    if (record.get() == Py_None) Py_RETURN_NONE;
    PyRtRef primary(reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForClass(loc, cls_name)));
    PyRtRef bases(primary ? PyList_New(0) : nullptr);
    if (!bases) return nullptr;
    PyObject *details =
        CClassDetailsImpl_Type->tp_new(CClassDetailsImpl_Type, familysupport::EmptyTuple(), nullptr);
    if (!details) return nullptr;
    auto *d = reinterpret_cast<CClassDetails *>(details);
    Py_XSETREF(d->fDefinedScopeName, Py_NewRef(cls_name));
    Py_XSETREF(d->fNoSubscriptsDefinedScopeName, Py_NewRef(cls_name));
    Py_XSETREF(d->fPrimarySingle, primary.release());
    Py_XSETREF(d->fImmediateBaseList, Py_NewRef(bases.get()));
    Py_XSETREF(d->fAllBaseDetailsList, bases.release());
    d->fAllBasesResolved = 1;
    return details;
}

// The details of the first class record of a single or a set.
PyObject *_CTypingGenericSupportImpl_GetClassDetails(_CTypingGenericSupportImpl *self,
                                                     PyObject *single_or_resolved, PyObject *ctx) {
    PyRtRef items;
    if (PyObject_TypeCheck(single_or_resolved, sd::CSingleResolvedInfo_Type)) {
        items.reset(PyTuple_Pack(1, single_or_resolved));
    } else {
        items.reset(PySequence_List(single_or_resolved));
    }
    if (!items) return nullptr;
    PyRtRef seq(PySequence_Fast(items.get(), "expected a sequence"));
    if (!seq) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject *o = PySequence_Fast_GET_ITEM(seq.get(), i);
        if (!PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(o, sd::CSingleResolvedInfo_Type), nullptr;
        auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(o);
        int cls = s->vtab->IsClass(s);
        if (cls < 0) return nullptr;
        if (!cls) continue;
        PyRtRef name(s->vtab->GetDefinedScopeName(s));
        if (!name) return nullptr;
        return ImplTypingTable(self)->GetClassDetailsByName(self, s->loc, name.get(), ctx);
    }
    Py_RETURN_NONE;
}

PyObject *_CTypingGenericSupportImpl_GetClassDetailsByName(CTypingGenericSupport *self,
                                                           PyObject *loc, PyObject *cls_name,
                                                           PyObject *ctx) {
    return ImplTypingTable(TypingImpl(self))->GetClassDetailsByName(TypingImpl(self), loc, cls_name, ctx);
}
PyObject *_CTypingGenericSupportImpl_GetClassDetails(CTypingGenericSupport *self,
                                                     PyObject *single_or_resolved, PyObject *ctx) {
    return ImplTypingTable(TypingImpl(self))->GetClassDetails(TypingImpl(self), single_or_resolved, ctx);
}

// Interim until the typing special forms are built (their
// IsSpecialFormHintSingle, IsSingleAnyStr, ExpandSpecialForm,
// ResolveTypingGetItem, RemoveRedundantSingles and _PrefixSubscripts
// replace these): no hint declares a special form or denotes AnyStr,
// nothing expands, subscripts are left to __getitem__, every single stays
// and a trailer keeps its text.
int _CTypingGenericSupportImpl_IsSpecialFormHintSingle(_CTypingGenericSupportImpl *, PyObject *) {
    return 0;
}
int _CTypingGenericSupportImpl_IsSingleAnyStr(CTypingGenericSupport *, PyObject *, int, PyObject *) {
    return 0;
}
PyObject *_CTypingGenericSupportImpl_ExpandSpecialForm(_CTypingGenericSupportImpl *, PyObject *,
                                                       PyObject *) {
    Py_RETURN_NONE;
}
PyObject *_CTypingGenericSupportImpl_ResolveTypingGetItem(_CTypingGenericSupportImpl *, PyObject *,
                                                          PyObject *, PyObject *) {
    Py_RETURN_NONE;
}
PyObject *_CTypingGenericSupportImpl_RemoveRedundantSingles(_CTypingGenericSupportImpl *,
                                                            PyObject *) {
    Py_RETURN_NONE;
}
PyObject *_CTypingGenericSupportImpl__PrefixSubscripts(_CTypingGenericSupportImpl *,
                                                       PyObject *trailer, PyObject *, PyObject *,
                                                       PyObject *) {
    return Py_NewRef(trailer);
}

}  // namespace duvadera::inferencecore
