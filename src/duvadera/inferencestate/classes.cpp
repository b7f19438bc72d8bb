// The classes of duvadera.inferencestate: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/inferencestate/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::inferencestate {

namespace {

PyObject *CInferContext__Init(CInferContext *self, const CInferContext__Init_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CInferContext._Init");
}
PyObject *CInferContext_Done(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.Done");
}
PyObject *CInferContext_SubContext(CInferContext *self, const CInferContext_SubContext_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CInferContext.SubContext");
}
PyObject *CInferContext_SetWholeExpr(CInferContext *self, PyObject *whole_expr,
                                     int add_to_terms_looked_for) {
    return RaiseNotBuilt<PyObject *>("CInferContext.SetWholeExpr");
}
int CInferContext_IsolatedIgnoringTermLookedFor(CInferContext *self, PyObject *term) {
    return RaiseNotBuilt<int>("CInferContext.IsolatedIgnoringTermLookedFor");
}
int CInferContext___Isolated(CInferContext *self, PyObject *reason) {
    return RaiseNotBuilt<int>("CInferContext.__Isolated");
}
PyObject *CInferContext_MarkIncompleteForRecursiveInference(CInferContext *self, PyObject *term) {
    return RaiseNotBuilt<PyObject *>("CInferContext.MarkIncompleteForRecursiveInference");
}
PyObject *CInferContext_MarkIncompleteForTooManyTerms(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.MarkIncompleteForTooManyTerms");
}
PyObject *CInferContext_MarkIncompleteForUnresolvedBaseClass(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.MarkIncompleteForUnresolvedBaseClass");
}
PyObject *CInferContext_ClearIncomplete(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.ClearIncomplete");
}
PyObject *CInferContext_StartIsolating(CInferContext *self, PyObject *reason) {
    return RaiseNotBuilt<PyObject *>("CInferContext.StartIsolating");
}
PyObject *CInferContext_EndIsolating(CInferContext *self, PyObject *reason,
                                     const CInferContext_EndIsolating_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CInferContext.EndIsolating");
}
PyObject *CInferContext__FindTopExpr(CInferContext *self, int isolated_only) {
    return RaiseNotBuilt<PyObject *>("CInferContext._FindTopExpr");
}
int CInferContext_OutOfTime(CInferContext *self) {
    return RaiseNotBuilt<int>("CInferContext.OutOfTime");
}
Py_ssize_t CInferContext__PrintCtxStack(CInferContext *self) {
    return RaiseNotBuilt<Py_ssize_t>("CInferContext._PrintCtxStack");
}
PyObject *CInferContext__Abandon(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext._Abandon");
}
PyObject *CInferContext_MarkAsIncomplete(CInferContext *self, PyObject *reason,
                                         const CInferContext_MarkAsIncomplete_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CInferContext.MarkAsIncomplete");
}
PyObject *CInferContext_AddScopeSeen(CInferContext *self, PyObject *loc, PyObject *scope_name) {
    return RaiseNotBuilt<PyObject *>("CInferContext.AddScopeSeen");
}
PyObject *CInferContext_UpdateScopesSeen(CInferContext *self, PyObject *scopes_seen) {
    return RaiseNotBuilt<PyObject *>("CInferContext.UpdateScopesSeen");
}
PyObject *CInferContext_AddToNeedsScan(CInferContext *self, PyObject *to_add_set) {
    return RaiseNotBuilt<PyObject *>("CInferContext.AddToNeedsScan");
}
PyObject *CInferContext_AddResolutionStep(CInferContext *self, PyObject *fully_scoped,
                                          PyObject *resolved,
                                          const CInferContext_AddResolutionStep_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CInferContext.AddResolutionStep");
}
PyObject *CInferContext_IncreaseLogIndent(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.IncreaseLogIndent");
}
PyObject *CInferContext_DecreaseLogIndent(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.DecreaseLogIndent");
}
PyObject *CInferContext_BeginSubStep(CInferContext *self, PyObject *fully_scoped_part) {
    return RaiseNotBuilt<PyObject *>("CInferContext.BeginSubStep");
}
PyObject *CInferContext_EndSubStep(CInferContext *self, PyObject *resolved) {
    return RaiseNotBuilt<PyObject *>("CInferContext.EndSubStep");
}
PyObject *CInferContext_Log(CInferContext *self, PyObject *text, const CInferContext_Log_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CInferContext.Log");
}
PyObject *CInferContext_GetResolutionStepList(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.GetResolutionStepList");
}
PyObject *CInferContext_GetLastResolutionStep(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.GetLastResolutionStep");
}
PyObject *CInferContext_GetCurrentPartStepList(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext.GetCurrentPartStepList");
}
PyObject *CInferContext__DbgDisableTimeChecks(CInferContext *self) {
    return RaiseNotBuilt<PyObject *>("CInferContext._DbgDisableTimeChecks");
}
PyObject *CContextAwareCache__destroy_impl(CContextAwareCache *self) {
    return RaiseNotBuilt<PyObject *>("CContextAwareCache._destroy_impl");
}
PyObject *CContextAwareCache_Clear(CContextAwareCache *self) {
    return RaiseNotBuilt<PyObject *>("CContextAwareCache.Clear");
}
PyObject *CContextAwareCache_FindCachedResult(CContextAwareCache *self, PyObject *key,
                                              PyObject *parent_ctx) {
    return RaiseNotBuilt<PyObject *>("CContextAwareCache.FindCachedResult");
}
PyObject *CContextAwareCache_StoreCachedResult(
    CContextAwareCache *self, PyObject *key, PyObject *result, PyObject *sub_ctx,
    const CContextAwareCache_StoreCachedResult_opt *opt) {
    return RaiseNotBuilt<PyObject *>("CContextAwareCache.StoreCachedResult");
}

}  // namespace

static const PyRtField kCInferContextFields[] = {
    PYRT_FIELD(CInferContext, fIncomplete, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferContext, end_time, PYRT_F_DOUBLE, 0),
    PYRT_FIELD(CInferContext, fScopesSeen, PYRT_F_SET, 0),
    PYRT_FIELD(CInferContext, fTermsLookedFor, PYRT_F_SET, 0),
    PYRT_FIELD(CInferContext, fMaxTermsToLookFor, PYRT_F_INT32, 0),
    PYRT_FIELD(CInferContext, abandoned, PYRT_F_BOOL, 0),
    PYRT_FIELD_INSTANCE(CInferContext, fParentCtx, &CInferContext_Type, 0),
    PYRT_FIELD(CInferContext, fScopeStack, PYRT_F_LIST, 0),
    PYRT_FIELD_INSTANCE(CInferContext, fWholeExpr, &symboldata::CFullyScopedName_Type, 0),
    PYRT_FIELD(CInferContext, fReasonIncomplete, PYRT_F_OBJECT, 0),
    PYRT_FIELD(CInferContext, fIgnoreCache, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferContext, fDontScan, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferContext, fNeedsScan, PYRT_F_SET, 0),
    PYRT_FIELD_INSTANCE(CInferContext, fLog, &_quickops::CLogger_Type, 0),
    PYRT_FIELD(CInferContext, fLoggingEnabled, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferContext, fLoggingPrefix, PYRT_F_OBJECT, 0),
    PYRT_FIELD_INSTANCE(CInferContext, _fCurrentSubTerm, &symboldata::CFullyScopedName_Type, 0),
    PYRT_FIELD(CInferContext, _fCurrentSubTermStepList, PYRT_F_LIST, 0),
    PYRT_FIELD(CInferContext, _fResolutionStepList, PYRT_F_LIST, 0),
    PYRT_FIELD(CInferContext, _fStartTime, PYRT_F_DOUBLE, 0),
    PYRT_FIELD(CInferContext, _fIsolatedCount, PYRT_F_INT64, 0),
    PYRT_FIELD(CInferContext, _fIsolatedFromReasons, PYRT_F_DICT, 0),
    PYRT_FIELDS_END};
CInferContext_Table gCInferContextTable;
PyTypeObject CInferContext_Type_obj;
PyRtFunctionDef kCInferContextMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCInferContextClass = {
    .name = "CInferContext",
    .size = sizeof(CInferContext),
    .doc = "CInferContext",
    .tp_flags = 0,
    .vtab_offset = offsetof(CInferContext, vtab),
    .table = &gCInferContextTable,
    .table_desc = &CInferContext_Table_desc,
    .fields = kCInferContextFields,
    .methods = kCInferContextMethods,
    .slots = PYRT_CLASS_SLOTS(kCInferContextClass),
};
constexpr Py_ssize_t CInferContext_VtabOffset = offsetof(CInferContext, vtab);

static const PyRtField kCContextAwareCacheFields[] = {
    PYRT_FIELD(CContextAwareCache, _fScopeDependentCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CContextAwareCache_Table gCContextAwareCacheTable;
PyTypeObject CContextAwareCache_Type_obj;
PyRtFunctionDef kCContextAwareCacheMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCContextAwareCacheClass = {
    .name = "CContextAwareCache",
    .size = sizeof(CContextAwareCache),
    .doc = "CContextAwareCache",
    .tp_flags = 0,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCContextAwareCacheTable,
    .table_desc = &CContextAwareCache_Table_desc,
    .fields = kCContextAwareCacheFields,
    .methods = kCContextAwareCacheMethods,
    .slots = PYRT_CLASS_SLOTS(kCContextAwareCacheClass),
};
constexpr Py_ssize_t CContextAwareCache_VtabOffset = offsetof(td::CDisposable, vtab);

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    gCInferContextTable._Init = CInferContext__Init;
    gCInferContextTable.Done = CInferContext_Done;
    gCInferContextTable.SubContext = CInferContext_SubContext;
    gCInferContextTable.SetWholeExpr = CInferContext_SetWholeExpr;
    gCInferContextTable.IsolatedIgnoringTermLookedFor = CInferContext_IsolatedIgnoringTermLookedFor;
    gCInferContextTable.__Isolated = CInferContext___Isolated;
    gCInferContextTable.MarkIncompleteForRecursiveInference =
        CInferContext_MarkIncompleteForRecursiveInference;
    gCInferContextTable.MarkIncompleteForTooManyTerms = CInferContext_MarkIncompleteForTooManyTerms;
    gCInferContextTable.MarkIncompleteForUnresolvedBaseClass =
        CInferContext_MarkIncompleteForUnresolvedBaseClass;
    gCInferContextTable.ClearIncomplete = CInferContext_ClearIncomplete;
    gCInferContextTable.StartIsolating = CInferContext_StartIsolating;
    gCInferContextTable.EndIsolating = CInferContext_EndIsolating;
    gCInferContextTable._FindTopExpr = CInferContext__FindTopExpr;
    gCInferContextTable.OutOfTime = CInferContext_OutOfTime;
    gCInferContextTable._PrintCtxStack = CInferContext__PrintCtxStack;
    gCInferContextTable._Abandon = CInferContext__Abandon;
    gCInferContextTable.MarkAsIncomplete = CInferContext_MarkAsIncomplete;
    gCInferContextTable.AddScopeSeen = CInferContext_AddScopeSeen;
    gCInferContextTable.UpdateScopesSeen = CInferContext_UpdateScopesSeen;
    gCInferContextTable.AddToNeedsScan = CInferContext_AddToNeedsScan;
    gCInferContextTable.AddResolutionStep = CInferContext_AddResolutionStep;
    gCInferContextTable.IncreaseLogIndent = CInferContext_IncreaseLogIndent;
    gCInferContextTable.DecreaseLogIndent = CInferContext_DecreaseLogIndent;
    gCInferContextTable.BeginSubStep = CInferContext_BeginSubStep;
    gCInferContextTable.EndSubStep = CInferContext_EndSubStep;
    gCInferContextTable.Log = CInferContext_Log;
    gCInferContextTable.GetResolutionStepList = CInferContext_GetResolutionStepList;
    gCInferContextTable.GetLastResolutionStep = CInferContext_GetLastResolutionStep;
    gCInferContextTable.GetCurrentPartStepList = CInferContext_GetCurrentPartStepList;
    gCInferContextTable._DbgDisableTimeChecks = CInferContext__DbgDisableTimeChecks;
    gCContextAwareCacheTable.base = *td::CDisposable_vtab;
    gCContextAwareCacheTable._destroy_impl = CContextAwareCache__destroy_impl;
    gCContextAwareCacheTable.Clear = CContextAwareCache_Clear;
    gCContextAwareCacheTable.FindCachedResult = CContextAwareCache_FindCachedResult;
    gCContextAwareCacheTable.StoreCachedResult = CContextAwareCache_StoreCachedResult;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CInferContext_Type_obj, &kCInferContextClass) < 0) return -1;
    CInferContext_Type = &CInferContext_Type_obj;
    CInferContext_vtab = &gCInferContextTable;
    if (PyRt_ReadyClass(m, &CContextAwareCache_Type_obj, &kCContextAwareCacheClass) < 0) return -1;
    CContextAwareCache_Type = &CContextAwareCache_Type_obj;
    CContextAwareCache_vtab = &gCContextAwareCacheTable;
    return 0;
}

}  // namespace duvadera::inferencestate
