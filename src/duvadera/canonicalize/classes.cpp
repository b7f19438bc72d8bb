// The classes of duvadera.canonicalize: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/canonicalize/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::canonicalize {

namespace {

PyObject *CResolvedReducerImpl__Init(CResolvedReducerImpl *self, PyObject *engine,
                                     const CResolvedReducerImpl__Init_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._Init");
}
PyObject *CResolvedReducerImpl_Clear(CResolvedReducerImpl *self) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl.Clear");
}
int CResolvedReducerImpl__IsAlwaysCanonicalKind(CResolvedReducerImpl *self, int kind) {
    return RaiseNotBuilt<int>("CResolvedReducerImpl._IsAlwaysCanonicalKind");
}
int CResolvedReducerImpl__IsTypeHintKind(CResolvedReducerImpl *self, int kind) {
    return RaiseNotBuilt<int>("CResolvedReducerImpl._IsTypeHintKind");
}
PyObject *CResolvedReducerImpl__AddToReducedSet(CResolvedReducerImpl *self, PyObject *resolved,
                                                PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._AddToReducedSet");
}
PyObject *CResolvedReducerImpl__AddSingleToReducedSet(CResolvedReducerImpl *self, PyObject *single,
                                                      PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._AddSingleToReducedSet");
}
PyObject *CResolvedReducerImpl__ReduceGenerics(CResolvedReducerImpl *self, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._ReduceGenerics");
}
PyObject *CResolvedReducerImpl__ReduceSpecializedList(CResolvedReducerImpl *self, PyObject *loc,
                                                      PyObject *no_subscripts,
                                                      PyObject *specialized_list, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._ReduceSpecializedList");
}
int CResolvedReducerImpl__AllSubscriptsSubset(CResolvedReducerImpl *self,
                                              PyObject *union_choices_list,
                                              PyObject *other_union_choices_list) {
    return RaiseNotBuilt<int>("CResolvedReducerImpl._AllSubscriptsSubset");
}
PyObject *CResolvedReducerImpl__GetUnionChoices(CResolvedReducerImpl *self, PyObject *loc,
                                                PyObject *no_subscripts, PyObject *hint,
                                                PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._GetUnionChoices");
}
PyObject *CResolvedReducerImpl__GetClassNameOfClassOrInstance(CResolvedReducerImpl *self,
                                                              PyObject *single) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._GetClassNameOfClassOrInstance");
}
PyObject *CResolvedReducerImpl__ReduceSpecialFormSingle(
    CResolvedReducerImpl *self, PyObject *single, PyObject *ctx,
    const CResolvedReducerImpl__ReduceSpecialFormSingle_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._ReduceSpecialFormSingle");
}
PyObject *CResolvedReducerImpl__ReduceTypeHintSingleResolved(CResolvedReducerImpl *self,
                                                             PyObject *single, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._ReduceTypeHintSingleResolved");
}
PyObject *CResolvedReducerImpl__ReduceGenericSubscripts(CResolvedReducerImpl *self,
                                                        PyObject *subscripts_text, int is_hint,
                                                        PyObject *loc, PyObject *scope,
                                                        PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._ReduceGenericSubscripts");
}
PyObject *CResolvedReducerImpl__ConvertSingleResolvedFromHint(CResolvedReducerImpl *self,
                                                              PyObject *single) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl._ConvertSingleResolvedFromHint");
}
PyObject *CResolvedReducerImpl_ReduceResolved(CResolvedReducer *self, PyObject *resolved,
                                              int skip_dispatch,
                                              const CResolvedReducer_ReduceResolved_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CResolvedReducerImpl.ReduceResolved");
}

}  // namespace

CResolvedReducer_Table gCResolvedReducerTable;
PyTypeObject CResolvedReducer_Type_obj;
extern PyRtFunctionDef kCResolvedReducerMethods[];
PyRtClassDef kCResolvedReducerClass = {
    .name = "CResolvedReducer",
    .size = sizeof(CResolvedReducer),
    .doc = "CResolvedReducer",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CResolvedReducer, vtab),
    .table = &gCResolvedReducerTable,
    .table_desc = &CResolvedReducer_Table_desc,
    .methods = kCResolvedReducerMethods,
    .slots = PYRT_CLASS_SLOTS(kCResolvedReducerClass),
};
constexpr Py_ssize_t CResolvedReducer_VtabOffset = offsetof(CResolvedReducer, vtab);

static const PyRtField kCResolvedReducerImplFields[] = {
    PYRT_FIELD(CResolvedReducerImpl, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CResolvedReducerImpl, _fTypingSupportImpl, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CResolvedReducerImpl, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CResolvedReducerImpl, _fKeepHints, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CResolvedReducerImpl, _fKeepAny, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CResolvedReducerImpl, _fReducedSet, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CResolvedReducerImpl, _fGenericDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CResolvedReducerImpl, _fPrimitivesForAddedHints, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CResolvedReducerImpl, _fSubscriptReducer, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CResolvedReducerImpl_Table gCResolvedReducerImplTable;
PyTypeObject CResolvedReducerImpl_Type_obj;
PyRtFunctionDef kCResolvedReducerImplMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCResolvedReducerImplClass = {
    .name = "CResolvedReducerImpl",
    .size = sizeof(CResolvedReducerImpl),
    .doc = "CResolvedReducerImpl",
    .tp_flags = 0,
    .base = &CResolvedReducer_Type,
    .base_def = &kCResolvedReducerClass,
    .vtab_offset = CResolvedReducer_VtabOffset,
    .table = &gCResolvedReducerImplTable,
    .table_desc = &CResolvedReducerImpl_Table_desc,
    .fields = kCResolvedReducerImplFields,
    .methods = kCResolvedReducerImplMethods,
    .slots = PYRT_CLASS_SLOTS(kCResolvedReducerImplClass),
};
constexpr Py_ssize_t CResolvedReducerImpl_VtabOffset = CResolvedReducer_VtabOffset;

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    gCResolvedReducerTable.ReduceResolved = CResolvedReducer_ReduceResolved;
    gCResolvedReducerImplTable.base = gCResolvedReducerTable;
    gCResolvedReducerImplTable._Init = CResolvedReducerImpl__Init;
    gCResolvedReducerImplTable.Clear = CResolvedReducerImpl_Clear;
    gCResolvedReducerImplTable._IsAlwaysCanonicalKind = CResolvedReducerImpl__IsAlwaysCanonicalKind;
    gCResolvedReducerImplTable._IsTypeHintKind = CResolvedReducerImpl__IsTypeHintKind;
    gCResolvedReducerImplTable._AddToReducedSet = CResolvedReducerImpl__AddToReducedSet;
    gCResolvedReducerImplTable._AddSingleToReducedSet = CResolvedReducerImpl__AddSingleToReducedSet;
    gCResolvedReducerImplTable._ReduceGenerics = CResolvedReducerImpl__ReduceGenerics;
    gCResolvedReducerImplTable._ReduceSpecializedList = CResolvedReducerImpl__ReduceSpecializedList;
    gCResolvedReducerImplTable._AllSubscriptsSubset = CResolvedReducerImpl__AllSubscriptsSubset;
    gCResolvedReducerImplTable._GetUnionChoices = CResolvedReducerImpl__GetUnionChoices;
    gCResolvedReducerImplTable._GetClassNameOfClassOrInstance =
        CResolvedReducerImpl__GetClassNameOfClassOrInstance;
    gCResolvedReducerImplTable._ReduceSpecialFormSingle =
        CResolvedReducerImpl__ReduceSpecialFormSingle;
    gCResolvedReducerImplTable._ReduceTypeHintSingleResolved =
        CResolvedReducerImpl__ReduceTypeHintSingleResolved;
    gCResolvedReducerImplTable._ReduceGenericSubscripts =
        CResolvedReducerImpl__ReduceGenericSubscripts;
    gCResolvedReducerImplTable._ConvertSingleResolvedFromHint =
        CResolvedReducerImpl__ConvertSingleResolvedFromHint;
    gCResolvedReducerImplTable.base.ReduceResolved = CResolvedReducerImpl_ReduceResolved;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CResolvedReducer_Type_obj, &kCResolvedReducerClass) < 0) return -1;
    CResolvedReducer_Type = &CResolvedReducer_Type_obj;
    CResolvedReducer_vtab = &gCResolvedReducerTable;
    if (PyRt_ReadyClass(m, &CResolvedReducerImpl_Type_obj, &kCResolvedReducerImplClass) < 0)
        return -1;
    CResolvedReducerImpl_Type = &CResolvedReducerImpl_Type_obj;
    CResolvedReducerImpl_vtab = &gCResolvedReducerImplTable;
    return 0;
}

}  // namespace duvadera::canonicalize
