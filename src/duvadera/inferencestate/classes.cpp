// The classes of duvadera.inferencestate: field tables, method tables and descriptions.
#include "duvadera/inferencestate/internal.h"

namespace duvadera::inferencestate {

// Deleting any field raises NotImplementedError.
static const PyRtField kCInferContextFields[] = {
    PYRT_FIELD(CInferContext, fIncomplete, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferContext, end_time, PYRT_F_DOUBLE, 0),
    PYRT_FIELD(CInferContext, fScopesSeen, PYRT_F_SET, PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, fTermsLookedFor, PYRT_F_SET, PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, fMaxTermsToLookFor, PYRT_F_INT32, 0),
    PYRT_FIELD(CInferContext, abandoned, PYRT_F_BOOL, 0),
    // Its attribute is kCInferContextGetSet's: an assignment may not close a loop.
    PYRT_FIELD_INSTANCE(CInferContext, fParentCtx, &CInferContext_Type, PYRT_F_PRIVATE),
    PYRT_FIELD(CInferContext, fScopeStack, PYRT_F_LIST, PYRT_F_NODELETE),
    PYRT_FIELD_INSTANCE(CInferContext, fWholeExpr, &symboldata::CFullyScopedName_Type,
                        PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, fReasonIncomplete, PYRT_F_OBJECT, PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, fIgnoreCache, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferContext, fDontScan, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferContext, fNeedsScan, PYRT_F_SET, PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, fNamesMissed, PYRT_F_SET, PYRT_F_NODELETE),
    PYRT_FIELD_INSTANCE(CInferContext, fLog, &_quickops::CLogger_Type, PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, fLoggingEnabled, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferContext, fLoggingPrefix, PYRT_F_OBJECT, PYRT_F_NODELETE),
    PYRT_FIELD_INSTANCE(CInferContext, _fCurrentSubTerm, &symboldata::CFullyScopedName_Type,
                        PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, _fCurrentSubTermStepList, PYRT_F_LIST, PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, _fResolutionStepList, PYRT_F_LIST, PYRT_F_NODELETE),
    PYRT_FIELD(CInferContext, _fStartTime, PYRT_F_DOUBLE, 0),
    PYRT_FIELD(CInferContext, _fIsolatedCount, PYRT_F_INT64, 0),
    PYRT_FIELD(CInferContext, _fIsolatedFromReasons, PYRT_F_DICT, PYRT_F_NODELETE),
    PYRT_FIELDS_END};
// A context in use points its vtab here. The address matters as well as the contents: _Init and
// Done compare it with the pooled table's address to tell whether a context is idle.
CInferContext_Table gCInferContextTable;
// Holds the same functions as gCInferContextTable, so a call through an idle context's table still
// reaches real code. For example, a second Done lands in Ctx_Done, which sees this address and
// returns without appending the context to the pool again.
CInferContext_Table gPooledCInferContextTable;
PyTypeObject CInferContext_Type_obj;
// Holds only the end marker. The Python forms of the context's methods stand in tables next to
// their code, such as kContextMethods and kIncompleteMethods.
PyRtFunctionDef kCInferContextMethods[] = {PYRT_FUNC_END};
// The class names no base, so the vtab pointer is a member of CInferContext itself and vtab_offset
// is taken from that struct. The table named here is the one for contexts in use; a context gets
// the pooled one only from Done.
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
    .flags = PYRT_CLASS_TRASHCAN,  // chains of contexts made from Python can be long
    .slots = PYRT_CLASS_SLOTS(kCInferContextClass),
};
constexpr Py_ssize_t CInferContext_VtabOffset = offsetof(CInferContext, vtab);

// The one field is read-only from Python.
static const PyRtField kCContextAwareCacheFields[] = {
    PYRT_FIELD(CContextAwareCache, _fScopeDependentCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CContextAwareCache_Table gCContextAwareCacheTable;
PyTypeObject CContextAwareCache_Type_obj;
PyRtFunctionDef kCContextAwareCacheMethods[] = {PYRT_FUNC_END};
// This class derives from td::CDisposable and shares its vtab pointer, so the offset is taken from
// the base struct. The pointer leads to the larger derived table, whose first part must stay laid
// out as the base's.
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
// Must agree with vtab_offset in the class definition above; both name the vtab member inherited
// from td::CDisposable.
constexpr Py_ssize_t CContextAwareCache_VtabOffset = offsetof(td::CDisposable, vtab);

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    // Slots are assigned by name, so their order here is free, but each one has to be set before
    // the table is copied to gPooledCInferContextTable below.
    gCInferContextTable._Init = Ctx_Init;
    gCInferContextTable.Done = Ctx_Done;
    gCInferContextTable.SubContext = Ctx_SubContext;
    gCInferContextTable.SetWholeExpr = Ctx_SetWholeExpr;
    gCInferContextTable.IsolatedIgnoringTermLookedFor = Ctx_IsolatedIgnoringTermLookedFor;
    gCInferContextTable.__Isolated = Ctx_Isolated;
    gCInferContextTable.MarkIncompleteForRecursiveInference =
        Ctx_MarkIncompleteForRecursiveInference;
    gCInferContextTable.MarkIncompleteForTooManyTerms = Ctx_MarkIncompleteForTooManyTerms;
    gCInferContextTable.MarkIncompleteForUnresolvedBaseClass =
        Ctx_MarkIncompleteForUnresolvedBaseClass;
    gCInferContextTable.ClearIncomplete = Ctx_ClearIncomplete;
    gCInferContextTable.StartIsolating = Ctx_StartIsolating;
    gCInferContextTable.EndIsolating = Ctx_EndIsolating;
    gCInferContextTable._FindTopExpr = Ctx_FindTopExpr;
    gCInferContextTable.OutOfTime = Ctx_OutOfTime;
    gCInferContextTable._PrintCtxStack = Ctx_PrintCtxStack;
    gCInferContextTable._Abandon = Ctx_Abandon;
    gCInferContextTable.MarkAsIncomplete = Ctx_MarkAsIncomplete;
    gCInferContextTable.AddScopeSeen = Ctx_AddScopeSeen;
    gCInferContextTable.UpdateScopesSeen = Ctx_UpdateScopesSeen;
    gCInferContextTable.AddToNeedsScan = Ctx_AddToNeedsScan;
    gCInferContextTable.AddNameMissed = Ctx_AddNameMissed;
    gCInferContextTable.AddResolutionStep = Ctx_AddResolutionStep;
    gCInferContextTable.IncreaseLogIndent = Ctx_IncreaseLogIndent;
    gCInferContextTable.DecreaseLogIndent = Ctx_DecreaseLogIndent;
    gCInferContextTable.BeginSubStep = Ctx_BeginSubStep;
    gCInferContextTable.EndSubStep = Ctx_EndSubStep;
    gCInferContextTable.Log = Ctx_Log;
    gCInferContextTable.GetResolutionStepList = Ctx_GetResolutionStepList;
    gCInferContextTable.GetLastResolutionStep = Ctx_GetLastResolutionStep;
    gCInferContextTable.GetCurrentPartStepList = Ctx_GetCurrentPartStepList;
    gCInferContextTable._DbgDisableTimeChecks = Ctx_DbgDisableTimeChecks;
    // A copy by value, so it has to follow the last context slot. A slot assigned after this line
    // would be set for contexts in use and stay empty for those in the pool.
    gPooledCInferContextTable = gCInferContextTable;
    // Copies the inherited slots by value, so td::CDisposable_vtab must already point to a filled
    // table when this runs. The class's own slots come after it.
    gCContextAwareCacheTable.base = *td::CDisposable_vtab;
    gCContextAwareCacheTable._destroy_impl = Cache_destroy_impl;
    gCContextAwareCacheTable.Clear = Cache_Clear;
    gCContextAwareCacheTable.FindCachedResult = Cache_FindCachedResult;
    gCContextAwareCacheTable.StoreCachedResult = Cache_StoreCachedResult;
}

// Returns 0, or -1 with an exception set as soon as one class cannot be made ready.
int ReadyClasses(PyObject *m) {
    // The type slots are filled before PyRt_ReadyClass because Python builds a type's attributes
    // from them when the type is made ready; a tp_getset assigned afterwards would give no
    // fParentCtx attribute.
    CInferContext_Type_obj.tp_init = Ctx_tp_init;
    CInferContext_Type_obj.tp_getset = kCInferContextGetSet;
    CContextAwareCache_Type_obj.tp_init = Cache_tp_init;
    if (PyRt_ReadyClass(m, &CInferContext_Type_obj, &kCInferContextClass) < 0) return -1;
    // The shared type and table pointers are set only once the class is ready. If the cache class
    // then fails, the context's pointers stay set while the cache's are left as they were.
    CInferContext_Type = &CInferContext_Type_obj;
    CInferContext_vtab = &gCInferContextTable;
    if (PyRt_ReadyClass(m, &CContextAwareCache_Type_obj, &kCContextAwareCacheClass) < 0) return -1;
    CContextAwareCache_Type = &CContextAwareCache_Type_obj;
    CContextAwareCache_vtab = &gCContextAwareCacheTable;
    return 0;
}

}  // namespace duvadera::inferencestate
