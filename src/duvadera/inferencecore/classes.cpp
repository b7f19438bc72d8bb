// The classes of duvadera.inferencecore: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/inferencecore/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::inferencecore {

namespace {

PyObject *CSimpleConditionEvaluator__destroy_impl(CSimpleConditionEvaluator *self) {
    return RaiseNotBuilt<PyObject *>("CSimpleConditionEvaluator._destroy_impl");
}
int CSimpleConditionEvaluator_EvaluateSimpleCondition(CSimpleConditionEvaluator *self,
                                                      PyObject *loc, PyObject *scope_name,
                                                      PyObject *condition, PyObject *ctx) {
    return RaiseNotBuilt<int>("CSimpleConditionEvaluator.EvaluateSimpleCondition");
}
int CSimpleConditionEvaluator__EvaluateSimpleConditionImpl(CSimpleConditionEvaluator *self,
                                                           PyObject *loc, PyObject *scope_name,
                                                           PyObject *condition, PyObject *ctx) {
    return RaiseNotBuilt<int>("CSimpleConditionEvaluator._EvaluateSimpleConditionImpl");
}
PyObject *CSimpleConditionEvaluator__EvalHasattr(CSimpleConditionEvaluator *self,
                                                 PyObject *hasattr_toks, PyObject *loc,
                                                 PyObject *scope_name, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CSimpleConditionEvaluator._EvalHasattr");
}
int CTypingGenericSupport_IsSpecialForm(CTypingGenericSupport *self, PyObject *arg0,
                                        const CTypingGenericSupport_IsSpecialForm_opt *opt) {
    return familysupport::RaiseAbstract<int>();
}
PyObject *CTypingGenericSupport_GetSingleForSpecialFormName(
    CTypingGenericSupport *self, PyObject *name,
    const CTypingGenericSupport_GetSingleForSpecialFormName_opt *opt) {
    return familysupport::RaiseAbstract<PyObject *>();
}
PyObject *CTypingGenericSupport_GetClassDetailsByName(CTypingGenericSupport *self, PyObject *loc,
                                                      PyObject *cls_name, PyObject *ctx) {
    return familysupport::RaiseAbstract<PyObject *>();
}
PyObject *CTypingGenericSupport_GetClassDetails(CTypingGenericSupport *self,
                                                PyObject *single_or_resolved, PyObject *ctx) {
    return familysupport::RaiseAbstract<PyObject *>();
}
PyObject *CTypingGenericSupport__PrefixSingleExprForNewScope(CTypingGenericSupport *self,
                                                             PyObject *expr,
                                                             PyObject *new_default_loc,
                                                             PyObject *new_default_scope,
                                                             PyObject *ctx) {
    return familysupport::RaiseAbstract<PyObject *>();
}
int CTypingGenericSupport_IsAny(CTypingGenericSupport *self, PyObject *term, PyObject *ctx) {
    return familysupport::RaiseAbstract<int>();
}
int CTypingGenericSupport_IsSpecializedTupleInstanceSingle(CTypingGenericSupport *self,
                                                           PyObject *single) {
    return familysupport::RaiseAbstract<int>();
}
int CTypingGenericSupport_IsSingleResolvedAny(CTypingGenericSupport *self, PyObject *single_r,
                                              int can_resolve, PyObject *ctx) {
    return familysupport::RaiseAbstract<int>();
}
PyObject *CTypingGenericSupport_GetSpecialFormName(CTypingGenericSupport *self, PyObject *single_r,
                                                   int can_resolve, PyObject *ctx) {
    return familysupport::RaiseAbstract<PyObject *>();
}
int CTypingGenericSupport_IsSingleAnyStr(CTypingGenericSupport *self, PyObject *single_r,
                                         int can_resolve, PyObject *ctx) {
    return familysupport::RaiseAbstract<int>();
}
int CTypingGenericSupport_IsAnything(CTypingGenericSupport *self, PyObject *term, PyObject *ctx) {
    return familysupport::RaiseAbstract<int>();
}

}  // namespace

static const PyRtField kCSimpleConditionEvaluatorFields[] = {
    PYRT_FIELD(CSimpleConditionEvaluator, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSimpleConditionEvaluator, _fEvaluationCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CSimpleConditionEvaluator_Table gCSimpleConditionEvaluatorTable;
PyTypeObject CSimpleConditionEvaluator_Type_obj;
PyRtFunctionDef kCSimpleConditionEvaluatorMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCSimpleConditionEvaluatorClass = {
    .name = "CSimpleConditionEvaluator",
    .size = sizeof(CSimpleConditionEvaluator),
    .doc = "CSimpleConditionEvaluator",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCSimpleConditionEvaluatorTable,
    .table_desc = &CSimpleConditionEvaluator_Table_desc,
    .fields = kCSimpleConditionEvaluatorFields,
    .methods = kCSimpleConditionEvaluatorMethods,
    .slots = PYRT_CLASS_SLOTS(kCSimpleConditionEvaluatorClass),
};
constexpr Py_ssize_t CSimpleConditionEvaluator_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField kCClassDetailsFields[] = {
    PYRT_FIELD(CClassDetails, fIsGenericClass, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fIsGenericSubClass, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fDefinedScopeName, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fNoSubscriptsDefinedScopeName, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fSubscripts, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fPrimarySingle, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fAllSingles, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fOrderedTypeVars, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fPyiOrderedTypeVars, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fRawTree, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fResolvedBaseList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fImmediateBaseList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fAllBaseDetailsList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fFinalized, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetails, fAllBasesResolved, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CClassDetails_Table gCClassDetailsTable;
PyTypeObject CClassDetails_Type_obj;
extern PyRtFunctionDef kCClassDetailsMethods[];
PyRtClassDef kCClassDetailsClass = {
    .name = "CClassDetails",
    .size = sizeof(CClassDetails),
    .doc = "CClassDetails",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CClassDetails, vtab),
    .table = &gCClassDetailsTable,
    .table_desc = &CClassDetails_Table_desc,
    .fields = kCClassDetailsFields,
    .methods = kCClassDetailsMethods,
    .slots = PYRT_CLASS_SLOTS(kCClassDetailsClass),
};
constexpr Py_ssize_t CClassDetails_VtabOffset = offsetof(CClassDetails, vtab);

static const PyRtField kCTypingGenericSupportFields[] = {
    PYRT_FIELD(CTypingGenericSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
CTypingGenericSupport_Table gCTypingGenericSupportTable;
PyTypeObject CTypingGenericSupport_Type_obj;
PyRtFunctionDef kCTypingGenericSupportMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCTypingGenericSupportClass = {
    .name = "CTypingGenericSupport",
    .size = sizeof(CTypingGenericSupport),
    .doc = "CTypingGenericSupport",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCTypingGenericSupportTable,
    .table_desc = &CTypingGenericSupport_Table_desc,
    .fields = kCTypingGenericSupportFields,
    .methods = kCTypingGenericSupportMethods,
    .slots = PYRT_CLASS_SLOTS(kCTypingGenericSupportClass),
};
constexpr Py_ssize_t CTypingGenericSupport_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField kCInferenceCoreFields[] = {
    PYRT_FIELD(CInferenceCore, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCore, _fSimpleConditionEvaluator, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCore, _fTypingGenericSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCore, fValueFinder, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCore, fLog, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CInferenceCore_Table gCInferenceCoreTable;
PyTypeObject CInferenceCore_Type_obj;
extern PyRtFunctionDef kCInferenceCoreMethods[];
PyRtClassDef kCInferenceCoreClass = {
    .name = "CInferenceCore",
    .size = sizeof(CInferenceCore),
    .doc = "CInferenceCore",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCInferenceCoreTable,
    .table_desc = &CInferenceCore_Table_desc,
    .fields = kCInferenceCoreFields,
    .methods = kCInferenceCoreMethods,
    .slots = PYRT_CLASS_SLOTS(kCInferenceCoreClass),
};
constexpr Py_ssize_t CInferenceCore_VtabOffset = offsetof(td::CDisposable, vtab);

_CIsDefinedSupport_Table g_CIsDefinedSupportTable;
PyTypeObject _CIsDefinedSupport_Type_obj;
PyRtFunctionDef k_CIsDefinedSupportMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CIsDefinedSupportClass = {
    .name = "_CIsDefinedSupport",
    .size = sizeof(_CIsDefinedSupport),
    .doc = "_CIsDefinedSupport",
    .tp_flags = 0,
    .vtab_offset = offsetof(_CIsDefinedSupport, vtab),
    .table = &g_CIsDefinedSupportTable,
    .table_desc = &_CIsDefinedSupport_Table_desc,
    .methods = k_CIsDefinedSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CIsDefinedSupportClass),
};
constexpr Py_ssize_t _CIsDefinedSupport_VtabOffset = offsetof(_CIsDefinedSupport, vtab);

static const PyRtField kCClassDetailsImplFields[] = {
    PYRT_FIELD(CClassDetailsImpl, _fTypeVarSubstitutionDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetailsImpl, _fPyiTypeVarSubstitutionDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetailsImpl, _fTypingSupportImpl, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CClassDetailsImpl, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
CClassDetailsImpl_Table gCClassDetailsImplTable;
PyTypeObject CClassDetailsImpl_Type_obj;
PyRtFunctionDef kCClassDetailsImplMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCClassDetailsImplClass = {
    .name = "CClassDetailsImpl",
    .size = sizeof(CClassDetailsImpl),
    .doc = "CClassDetailsImpl",
    .tp_flags = 0,
    .base = &CClassDetails_Type,
    .base_def = &kCClassDetailsClass,
    .vtab_offset = CClassDetails_VtabOffset,
    .table = &gCClassDetailsImplTable,
    .table_desc = &CClassDetailsImpl_Table_desc,
    .fields = kCClassDetailsImplFields,
    .methods = kCClassDetailsImplMethods,
    .slots = PYRT_CLASS_SLOTS(kCClassDetailsImplClass),
};
constexpr Py_ssize_t CClassDetailsImpl_VtabOffset = CClassDetails_VtabOffset;

static const PyRtField k_CTypingGenericSupportImplFields[] = {
    PYRT_FIELD(_CTypingGenericSupportImpl, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fAnalysisFactory, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fInfoCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fClassDetailsCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fBuiltinNames, PYRT_F_FROZENSET, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fSpecialFormNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CTypingGenericSupportImpl_Table g_CTypingGenericSupportImplTable;
PyTypeObject _CTypingGenericSupportImpl_Type_obj;
PyRtFunctionDef k_CTypingGenericSupportImplMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CTypingGenericSupportImplClass = {
    .name = "_CTypingGenericSupportImpl",
    .size = sizeof(_CTypingGenericSupportImpl),
    .doc = "_CTypingGenericSupportImpl",
    .tp_flags = 0,
    .base = &CTypingGenericSupport_Type,
    .base_def = &kCTypingGenericSupportClass,
    .vtab_offset = CTypingGenericSupport_VtabOffset,
    .table = &g_CTypingGenericSupportImplTable,
    .table_desc = &_CTypingGenericSupportImpl_Table_desc,
    .fields = k_CTypingGenericSupportImplFields,
    .methods = k_CTypingGenericSupportImplMethods,
    .slots = PYRT_CLASS_SLOTS(k_CTypingGenericSupportImplClass),
};
constexpr Py_ssize_t _CTypingGenericSupportImpl_VtabOffset = CTypingGenericSupport_VtabOffset;

PyTypeObject _CCallableMatchData_Type_obj;
PyRtFunctionDef k_CCallableMatchDataMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CCallableMatchDataClass = {
    .name = "_CCallableMatchData",
    .size = sizeof(_CCallableMatchData),
    .doc = "_CCallableMatchData",
    .tp_flags = 0,
    .methods = k_CCallableMatchDataMethods,
    .slots = PYRT_CLASS_SLOTS(k_CCallableMatchDataClass),
};

_CCallableSupport_Table g_CCallableSupportTable;
PyTypeObject _CCallableSupport_Type_obj;
PyRtFunctionDef k_CCallableSupportMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CCallableSupportClass = {
    .name = "_CCallableSupport",
    .size = sizeof(_CCallableSupport),
    .doc = "_CCallableSupport",
    .tp_flags = 0,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CCallableSupportTable,
    .table_desc = &_CCallableSupport_Table_desc,
    .methods = k_CCallableSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CCallableSupportClass),
};
constexpr Py_ssize_t _CCallableSupport_VtabOffset = offsetof(td::CDisposable, vtab);

CInferenceCoreImpl_Table gCInferenceCoreImplTable;
PyTypeObject CInferenceCoreImpl_Type_obj;
PyRtFunctionDef kCInferenceCoreImplMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCInferenceCoreImplClass = {
    .name = "CInferenceCoreImpl",
    .size = sizeof(CInferenceCoreImpl),
    .doc = "CInferenceCoreImpl",
    .tp_flags = 0,
    .base = &CInferenceCore_Type,
    .base_def = &kCInferenceCoreClass,
    .vtab_offset = CInferenceCore_VtabOffset,
    .table = &gCInferenceCoreImplTable,
    .table_desc = &CInferenceCoreImpl_Table_desc,
    .methods = kCInferenceCoreImplMethods,
    .slots = PYRT_CLASS_SLOTS(kCInferenceCoreImplClass),
};
constexpr Py_ssize_t CInferenceCoreImpl_VtabOffset = CInferenceCore_VtabOffset;

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    gCSimpleConditionEvaluatorTable.base = *td::CDisposable_vtab;
    gCSimpleConditionEvaluatorTable._destroy_impl = CSimpleConditionEvaluator__destroy_impl;
    gCSimpleConditionEvaluatorTable.EvaluateSimpleCondition =
        CSimpleConditionEvaluator_EvaluateSimpleCondition;
    gCSimpleConditionEvaluatorTable._EvaluateSimpleConditionImpl =
        CSimpleConditionEvaluator__EvaluateSimpleConditionImpl;
    gCSimpleConditionEvaluatorTable._EvalHasattr = CSimpleConditionEvaluator__EvalHasattr;
    gCClassDetailsTable.SpecializeSingle = CClassDetails_SpecializeSingle;
    gCTypingGenericSupportTable.base = *td::CDisposable_vtab;
    gCTypingGenericSupportTable.IsSpecialForm = CTypingGenericSupport_IsSpecialForm;
    gCTypingGenericSupportTable.GetSingleForSpecialFormName =
        CTypingGenericSupport_GetSingleForSpecialFormName;
    gCTypingGenericSupportTable.GetClassDetailsByName = CTypingGenericSupport_GetClassDetailsByName;
    gCTypingGenericSupportTable.GetClassDetails = CTypingGenericSupport_GetClassDetails;
    gCTypingGenericSupportTable._PrefixSingleExprForNewScope =
        CTypingGenericSupport__PrefixSingleExprForNewScope;
    gCTypingGenericSupportTable.IsAny = CTypingGenericSupport_IsAny;
    gCTypingGenericSupportTable.IsSpecializedTupleInstanceSingle =
        CTypingGenericSupport_IsSpecializedTupleInstanceSingle;
    gCTypingGenericSupportTable.IsSingleResolvedAny = CTypingGenericSupport_IsSingleResolvedAny;
    gCTypingGenericSupportTable.GetSpecialFormName = CTypingGenericSupport_GetSpecialFormName;
    gCTypingGenericSupportTable.IsSingleAnyStr = CTypingGenericSupport_IsSingleAnyStr;
    gCTypingGenericSupportTable.IsAnything = CTypingGenericSupport_IsAnything;
    gCInferenceCoreTable.base = *td::CDisposable_vtab;
    gCInferenceCoreTable.NewContext = CInferenceCore_NewContext;
    gCInferenceCoreTable.Resolve = CInferenceCore_Resolve;
    gCInferenceCoreTable.GetScopeRecord = CInferenceCore_GetScopeRecord;
    gCInferenceCoreTable.GetLocForNameInImportNamespace =
        CInferenceCore_GetLocForNameInImportNamespace;
    gCInferenceCoreTable._GetInstanceScopeList = CInferenceCore__GetInstanceScopeList;
    gCInferenceCoreTable._SingleResolvedInfo = CInferenceCore__SingleResolvedInfo;
    gCInferenceCoreTable._PopPrefixesFromWithinTypeHint =
        CInferenceCore__PopPrefixesFromWithinTypeHint;
    gCInferenceCoreTable.ReduceResolved = CInferenceCore_ReduceResolved;
    gCInferenceCoreTable._TypeHintForResolved = CInferenceCore__TypeHintForResolved;
    gCInferenceCoreTable.LookupName = CInferenceCore_LookupName;
    gCInferenceCoreTable.SingleIterFromLookupResults = CInferenceCore_SingleIterFromLookupResults;
    gCClassDetailsImplTable.base = gCClassDetailsTable;
    g_CTypingGenericSupportImplTable.base = gCTypingGenericSupportTable;
    g_CCallableSupportTable.base = *td::CDisposable_vtab;
    gCInferenceCoreImplTable.base = gCInferenceCoreTable;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CSimpleConditionEvaluator_Type_obj, &kCSimpleConditionEvaluatorClass) <
        0)
        return -1;
    CSimpleConditionEvaluator_Type = &CSimpleConditionEvaluator_Type_obj;
    CSimpleConditionEvaluator_vtab = &gCSimpleConditionEvaluatorTable;
    if (PyRt_ReadyClass(m, &CClassDetails_Type_obj, &kCClassDetailsClass) < 0) return -1;
    CClassDetails_Type = &CClassDetails_Type_obj;
    CClassDetails_vtab = &gCClassDetailsTable;
    if (PyRt_ReadyClass(m, &CTypingGenericSupport_Type_obj, &kCTypingGenericSupportClass) < 0)
        return -1;
    CTypingGenericSupport_Type = &CTypingGenericSupport_Type_obj;
    CTypingGenericSupport_vtab = &gCTypingGenericSupportTable;
    if (PyRt_ReadyClass(m, &CInferenceCore_Type_obj, &kCInferenceCoreClass) < 0) return -1;
    CInferenceCore_Type = &CInferenceCore_Type_obj;
    CInferenceCore_vtab = &gCInferenceCoreTable;
    if (PyRt_ReadyClass(m, &_CIsDefinedSupport_Type_obj, &k_CIsDefinedSupportClass) < 0) return -1;
    _CIsDefinedSupport_Type = &_CIsDefinedSupport_Type_obj;
    _CIsDefinedSupport_vtab = &g_CIsDefinedSupportTable;
    if (PyRt_ReadyClass(m, &CClassDetailsImpl_Type_obj, &kCClassDetailsImplClass) < 0) return -1;
    CClassDetailsImpl_Type = &CClassDetailsImpl_Type_obj;
    CClassDetailsImpl_vtab = &gCClassDetailsImplTable;
    if (PyRt_ReadyClass(m, &_CTypingGenericSupportImpl_Type_obj,
                        &k_CTypingGenericSupportImplClass) < 0)
        return -1;
    _CTypingGenericSupportImpl_Type = &_CTypingGenericSupportImpl_Type_obj;
    _CTypingGenericSupportImpl_vtab = &g_CTypingGenericSupportImplTable;
    if (PyRt_ReadyClass(m, &_CCallableMatchData_Type_obj, &k_CCallableMatchDataClass) < 0)
        return -1;
    _CCallableMatchData_Type = &_CCallableMatchData_Type_obj;
    if (PyRt_ReadyClass(m, &_CCallableSupport_Type_obj, &k_CCallableSupportClass) < 0) return -1;
    _CCallableSupport_Type = &_CCallableSupport_Type_obj;
    _CCallableSupport_vtab = &g_CCallableSupportTable;
    if (PyRt_ReadyClass(m, &CInferenceCoreImpl_Type_obj, &kCInferenceCoreImplClass) < 0) return -1;
    CInferenceCoreImpl_Type = &CInferenceCoreImpl_Type_obj;
    CInferenceCoreImpl_vtab = &gCInferenceCoreImplTable;
    return 0;
}

}  // namespace duvadera::inferencecore
