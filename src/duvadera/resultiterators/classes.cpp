// The classes of duvadera.resultiterators: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/resultiterators/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::resultiterators {

namespace {

PyObject *CInfoBytesIter_Done(CInfoBytesIter *self) {
    return RaiseNotBuilt<PyObject *>("CInfoBytesIter.Done");
}
PyObject *CInfoBytesIter__Init(CInfoBytesIter *self, PyObject *compound_ibytes,
                               PyObject *default_loc, PyObject *default_scope, PyObject *engine,
                               PyObject *ctx, PyObject *prefix_filter) {
    return RaiseNotBuilt<PyObject *>("CInfoBytesIter._Init");
}
PyObject *CInfoBytesIter_GetNext(CInfoBytesIter *self) {
    return RaiseNotBuilt<PyObject *>("CInfoBytesIter.GetNext");
}
PyObject *CInfoBytesIter_GetCurrentLocation(CInfoBytesIter *self) {
    return RaiseNotBuilt<PyObject *>("CInfoBytesIter.GetCurrentLocation");
}
PyObject *CInfoBytesIter_GetCurrentScope(CInfoBytesIter *self) {
    return RaiseNotBuilt<PyObject *>("CInfoBytesIter.GetCurrentScope");
}
PyObject *CInfoBytesIter_GetCurrentInfoBytes(CInfoBytesIter *self) {
    return RaiseNotBuilt<PyObject *>("CInfoBytesIter.GetCurrentInfoBytes");
}
int CInfoBytesIter_GetCurrentKind(CInfoBytesIter *self) {
    return RaiseNotBuilt<int>("CInfoBytesIter.GetCurrentKind");
}
int CInfoBytesIter_AdvanceToNext(CInfoBytesIter *self) {
    return RaiseNotBuilt<int>("CInfoBytesIter.AdvanceToNext");
}
PyObject *CInfoBytesIter__ProcessSingleInfoBytesStart(CInfoBytesIter *self) {
    return RaiseNotBuilt<PyObject *>("CInfoBytesIter._ProcessSingleInfoBytesStart");
}
PyObject *CInfoBytesIter__GetLocFromBytes(CInfoBytesIter *self, Py_ssize_t start, Py_ssize_t end) {
    return RaiseNotBuilt<PyObject *>("CInfoBytesIter._GetLocFromBytes");
}
Py_ssize_t CInfoBytesIter__FindStringLiteralEnd(CInfoBytesIter *self, Py_ssize_t pos) {
    return RaiseNotBuilt<Py_ssize_t>("CInfoBytesIter._FindStringLiteralEnd");
}
PyObject *CSingleResolvedIter_Done(CSingleResolvedIter *self) {
    return RaiseNotBuilt<PyObject *>("CSingleResolvedIter.Done");
}
PyObject *CSingleResolvedIter__Clear(CSingleResolvedIter *self) {
    return RaiseNotBuilt<PyObject *>("CSingleResolvedIter._Clear");
}
PyObject *CSingleResolvedIter__Init(CSingleResolvedIter *self, PyObject *compound_ibytes,
                                    PyObject *default_loc, PyObject *default_scope,
                                    PyObject *engine, PyObject *ctx, PyObject *prefix_filter) {
    return RaiseNotBuilt<PyObject *>("CSingleResolvedIter._Init");
}
PyObject *CSingleResolvedIter__InitWithNameLookupResults(CSingleResolvedIter *self,
                                                         PyObject *lookup_results, PyObject *engine,
                                                         PyObject *ctx, PyObject *prefix_filter) {
    return RaiseNotBuilt<PyObject *>("CSingleResolvedIter._InitWithNameLookupResults");
}
PyObject *CSingleResolvedIter__PopNextLookupResultAndGetNext(CSingleResolvedIter *self) {
    return RaiseNotBuilt<PyObject *>("CSingleResolvedIter._PopNextLookupResultAndGetNext");
}
PyObject *CSingleResolvedIter_GetNext(CSingleResolvedIter *self) {
    return RaiseNotBuilt<PyObject *>("CSingleResolvedIter.GetNext");
}
PyObject *CSingleResolvedIter__InitSpecializedClsInfo(CSingleResolvedIter *self,
                                                      PyObject *default_loc,
                                                      PyObject *default_scope, PyObject *engine,
                                                      PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CSingleResolvedIter._InitSpecializedClsInfo");
}
PyObject *CScopeRecordIter_Done(CScopeRecordIter *self) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter.Done");
}
PyObject *CScopeRecordIter__Init(CScopeRecordIter *self, PyObject *loc, PyObject *scope,
                                 PyObject *engine, PyObject *ctx, int include_builtins,
                                 int attrib_resolution, int leaf_only, int skip_import_star,
                                 PyObject *fallback_leaf_loc) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._Init");
}
PyObject *CScopeRecordIter__InitNonBlank(CScopeRecordIter *self) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._InitNonBlank");
}
PyObject *CScopeRecordIter__AddInstanceScopesToExtraList(CScopeRecordIter *self, PyObject *loc,
                                                         PyObject *leaf_scope,
                                                         PyObject *fallback_leaf_loc) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._AddInstanceScopesToExtraList");
}
PyObject *CScopeRecordIter__InitForClassAttribResolution(CScopeRecordIter *self,
                                                         PyObject *maybe_leaf_info) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._InitForClassAttribResolution");
}
PyObject *CScopeRecordIter_GetNext(CScopeRecordIter *self) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter.GetNext");
}
int CScopeRecordIter__IsDefScope(CScopeRecordIter *self, PyObject *info) {
    RaiseNotBuilt<int>("CScopeRecordIter._IsDefScope");
    return -2;  // this test's error value
}
PyObject *CScopeRecordIter__GetNextScope(CScopeRecordIter *self, PyObject *scope) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._GetNextScope");
}
PyObject *CScopeRecordIter__AddNonInstanceScopeBasesToExtraList(CScopeRecordIter *self,
                                                                int is_def) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._AddNonInstanceScopeBasesToExtraList");
}
PyObject *CScopeRecordIter__FetchScope(CScopeRecordIter *self, PyObject *loc, PyObject *scope,
                                       int add_extra) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._FetchScope");
}
PyObject *CScopeRecordIter__FetchNonGlobalNoIndexScope(CScopeRecordIter *self, PyObject *loc,
                                                       PyObject *scope, int add_extra) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._FetchNonGlobalNoIndexScope");
}
PyObject *CScopeRecordIter__AddToPendingList(CScopeRecordIter *self, PyObject *info,
                                             int add_extra) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._AddToPendingList");
}
PyObject *CScopeRecordIter__AddExtraToPendingList(CScopeRecordIter *self, PyObject *info) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._AddExtraToPendingList");
}
PyObject *CScopeRecordIter__FetchBuiltins(CScopeRecordIter *self) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._FetchBuiltins");
}
PyObject *CScopeRecordIter__AddImportStarInfoToExtraList(CScopeRecordIter *self, PyObject *info) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._AddImportStarInfoToExtraList");
}
PyObject *CScopeRecordIter__GetScopeRecordForImportStar(CScopeRecordIter *self, PyObject *imp_loc,
                                                        PyObject *info) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._GetScopeRecordForImportStar");
}
PyObject *CScopeRecordIter__AddImplicitPackageInfoToExtraList(CScopeRecordIter *self,
                                                              PyObject *init_loc,
                                                              PyObject *init_info) {
    return RaiseNotBuilt<PyObject *>("CScopeRecordIter._AddImplicitPackageInfoToExtraList");
}

}  // namespace

static const PyRtField kCInfoBytesIterFields[] = {
    PYRT_FIELD(CInfoBytesIter, _fCompoundInfoBytes, PYRT_F_BYTES, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fDefaultLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fDefaultScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fCtx, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fPrefixFilter, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fNextPosition, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fCurrentTriple, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CInfoBytesIter_Table gCInfoBytesIterTable;
PyTypeObject CInfoBytesIter_Type_obj;
PyRtFunctionDef kCInfoBytesIterMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCInfoBytesIterClass = {
    .name = "CInfoBytesIter",
    .size = sizeof(CInfoBytesIter),
    .doc = "CInfoBytesIter",
    .tp_flags = 0,
    .vtab_offset = offsetof(CInfoBytesIter, vtab),
    .table = &gCInfoBytesIterTable,
    .table_desc = &CInfoBytesIter_Table_desc,
    .fields = kCInfoBytesIterFields,
    .methods = kCInfoBytesIterMethods,
    .slots = PYRT_CLASS_SLOTS(kCInfoBytesIterClass),
};
constexpr Py_ssize_t CInfoBytesIter_VtabOffset = offsetof(CInfoBytesIter, vtab);

static const PyRtField kCSingleResolvedIterFields[] = {
    PYRT_FIELD(CSingleResolvedIter, _fInfoBytesIter, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fSpecializedClsDetails, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fPendingSingleList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fRemainingLookupResults, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fCtx, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fPrefixFilter, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CSingleResolvedIter_Table gCSingleResolvedIterTable;
PyTypeObject CSingleResolvedIter_Type_obj;
PyRtFunctionDef kCSingleResolvedIterMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCSingleResolvedIterClass = {
    .name = "CSingleResolvedIter",
    .size = sizeof(CSingleResolvedIter),
    .doc = "CSingleResolvedIter",
    .tp_flags = 0,
    .vtab_offset = offsetof(CSingleResolvedIter, vtab),
    .table = &gCSingleResolvedIterTable,
    .table_desc = &CSingleResolvedIter_Table_desc,
    .fields = kCSingleResolvedIterFields,
    .methods = kCSingleResolvedIterMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleResolvedIterClass),
};
constexpr Py_ssize_t CSingleResolvedIter_VtabOffset = offsetof(CSingleResolvedIter, vtab);

static const PyRtField kCScopeRecordIterFields[] = {
    PYRT_FIELD(CScopeRecordIter, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fCtx, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafIsInstance, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafIsClass, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafIsDefLine, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fFallbackLeafLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fIncludeBuiltins, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fNextScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fInfoForNextScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fPendingNextInfoList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fAttribResolution, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fRemainingClassScopeList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fLeafOnly, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fSkipImportStar, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fLexicalDefSeen, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fPairsSeen, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fCurrScopeRecord, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fCurrIncludeNames, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fCurrIncludeTypeParams, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CScopeRecordIter_Table gCScopeRecordIterTable;
PyTypeObject CScopeRecordIter_Type_obj;
PyRtFunctionDef kCScopeRecordIterMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCScopeRecordIterClass = {
    .name = "CScopeRecordIter",
    .size = sizeof(CScopeRecordIter),
    .doc = "CScopeRecordIter",
    .tp_flags = 0,
    .vtab_offset = offsetof(CScopeRecordIter, vtab),
    .table = &gCScopeRecordIterTable,
    .table_desc = &CScopeRecordIter_Table_desc,
    .fields = kCScopeRecordIterFields,
    .methods = kCScopeRecordIterMethods,
    .slots = PYRT_CLASS_SLOTS(kCScopeRecordIterClass),
};
constexpr Py_ssize_t CScopeRecordIter_VtabOffset = offsetof(CScopeRecordIter, vtab);

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    gCInfoBytesIterTable.Done = CInfoBytesIter_Done;
    gCInfoBytesIterTable._Init = CInfoBytesIter__Init;
    gCInfoBytesIterTable.GetNext = CInfoBytesIter_GetNext;
    gCInfoBytesIterTable.GetCurrentLocation = CInfoBytesIter_GetCurrentLocation;
    gCInfoBytesIterTable.GetCurrentScope = CInfoBytesIter_GetCurrentScope;
    gCInfoBytesIterTable.GetCurrentInfoBytes = CInfoBytesIter_GetCurrentInfoBytes;
    gCInfoBytesIterTable.GetCurrentKind = CInfoBytesIter_GetCurrentKind;
    gCInfoBytesIterTable.AdvanceToNext = CInfoBytesIter_AdvanceToNext;
    gCInfoBytesIterTable._ProcessSingleInfoBytesStart = CInfoBytesIter__ProcessSingleInfoBytesStart;
    gCInfoBytesIterTable._GetLocFromBytes = CInfoBytesIter__GetLocFromBytes;
    gCInfoBytesIterTable._FindStringLiteralEnd = CInfoBytesIter__FindStringLiteralEnd;
    gCSingleResolvedIterTable.Done = CSingleResolvedIter_Done;
    gCSingleResolvedIterTable._Clear = CSingleResolvedIter__Clear;
    gCSingleResolvedIterTable._Init = CSingleResolvedIter__Init;
    gCSingleResolvedIterTable._InitWithNameLookupResults =
        CSingleResolvedIter__InitWithNameLookupResults;
    gCSingleResolvedIterTable._PopNextLookupResultAndGetNext =
        CSingleResolvedIter__PopNextLookupResultAndGetNext;
    gCSingleResolvedIterTable.GetNext = CSingleResolvedIter_GetNext;
    gCSingleResolvedIterTable._InitSpecializedClsInfo = CSingleResolvedIter__InitSpecializedClsInfo;
    gCScopeRecordIterTable.Done = CScopeRecordIter_Done;
    gCScopeRecordIterTable._Init = CScopeRecordIter__Init;
    gCScopeRecordIterTable._InitNonBlank = CScopeRecordIter__InitNonBlank;
    gCScopeRecordIterTable._AddInstanceScopesToExtraList =
        CScopeRecordIter__AddInstanceScopesToExtraList;
    gCScopeRecordIterTable._InitForClassAttribResolution =
        CScopeRecordIter__InitForClassAttribResolution;
    gCScopeRecordIterTable.GetNext = CScopeRecordIter_GetNext;
    gCScopeRecordIterTable._IsDefScope = CScopeRecordIter__IsDefScope;
    gCScopeRecordIterTable._GetNextScope = CScopeRecordIter__GetNextScope;
    gCScopeRecordIterTable._AddNonInstanceScopeBasesToExtraList =
        CScopeRecordIter__AddNonInstanceScopeBasesToExtraList;
    gCScopeRecordIterTable._FetchScope = CScopeRecordIter__FetchScope;
    gCScopeRecordIterTable._FetchNonGlobalNoIndexScope =
        CScopeRecordIter__FetchNonGlobalNoIndexScope;
    gCScopeRecordIterTable._AddToPendingList = CScopeRecordIter__AddToPendingList;
    gCScopeRecordIterTable._AddExtraToPendingList = CScopeRecordIter__AddExtraToPendingList;
    gCScopeRecordIterTable._FetchBuiltins = CScopeRecordIter__FetchBuiltins;
    gCScopeRecordIterTable._AddImportStarInfoToExtraList =
        CScopeRecordIter__AddImportStarInfoToExtraList;
    gCScopeRecordIterTable._GetScopeRecordForImportStar =
        CScopeRecordIter__GetScopeRecordForImportStar;
    gCScopeRecordIterTable._AddImplicitPackageInfoToExtraList =
        CScopeRecordIter__AddImplicitPackageInfoToExtraList;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CInfoBytesIter_Type_obj, &kCInfoBytesIterClass) < 0) return -1;
    CInfoBytesIter_Type = &CInfoBytesIter_Type_obj;
    CInfoBytesIter_vtab = &gCInfoBytesIterTable;
    if (PyRt_ReadyClass(m, &CSingleResolvedIter_Type_obj, &kCSingleResolvedIterClass) < 0)
        return -1;
    CSingleResolvedIter_Type = &CSingleResolvedIter_Type_obj;
    CSingleResolvedIter_vtab = &gCSingleResolvedIterTable;
    if (PyRt_ReadyClass(m, &CScopeRecordIter_Type_obj, &kCScopeRecordIterClass) < 0) return -1;
    CScopeRecordIter_Type = &CScopeRecordIter_Type_obj;
    CScopeRecordIter_vtab = &gCScopeRecordIterTable;
    return 0;
}

}  // namespace duvadera::resultiterators
