// The classes of duvadera.scopesweeper: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace {

PyObject *_CScopeStackItem_Clear(_CScopeStackItem *) {
    return RaiseNotBuilt<PyObject *>("_CScopeStackItem.Clear");
}

}  // namespace

CScanner_Table gCScannerTable;
PyTypeObject CScanner_Type_obj;
extern PyRtFunctionDef kCScannerMethods[];
PyRtClassDef kCScannerClass = {
    .name = "CScanner",
    .size = sizeof(CScanner),
    .doc = "CScanner",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCScannerTable,
    .table_desc = &CScanner_Table_desc,
    .methods = kCScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCScannerClass),
};
constexpr Py_ssize_t CScanner_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField k_CScopeStackItemFields[] = {
    PYRT_FIELD(_CScopeStackItem, scope_name, PYRT_F_OBJECT, 0),
    PYRT_FIELD(_CScopeStackItem, scope_def, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, decorator_logicals, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, body, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, scanner, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, child_method_list, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, is_async_def, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, not_parsed_count, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, containing_class_def, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, scope_index, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELDS_END};
_CScopeStackItem_Table g_CScopeStackItemTable;
PyTypeObject _CScopeStackItem_Type_obj;
PyRtFunctionDef k_CScopeStackItemMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CScopeStackItemClass = {
    .name = "_CScopeStackItem",
    .size = sizeof(_CScopeStackItem),
    .doc = "_CScopeStackItem",
    .tp_flags = 0,
    .vtab_offset = offsetof(_CScopeStackItem, vtab),
    .table = &g_CScopeStackItemTable,
    .table_desc = &_CScopeStackItem_Table_desc,
    .fields = k_CScopeStackItemFields,
    .methods = k_CScopeStackItemMethods,
    .slots = PYRT_CLASS_SLOTS(k_CScopeStackItemClass),
};
constexpr Py_ssize_t _CScopeStackItem_VtabOffset = offsetof(_CScopeStackItem, vtab);

CSweeperTextCache_Table gCSweeperTextCacheTable;
PyTypeObject CSweeperTextCache_Type_obj;
PyRtFunctionDef kCSweeperTextCacheMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCSweeperTextCacheClass = {
    .name = "CScopeTextCache",
    .size = sizeof(CSweeperTextCache),
    .doc = "CScopeTextCache",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCSweeperTextCacheTable,
    .table_desc = &CSweeperTextCache_Table_desc,
    .methods = kCSweeperTextCacheMethods,
    .slots = PYRT_CLASS_SLOTS(kCSweeperTextCacheClass),
};
constexpr Py_ssize_t CSweeperTextCache_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField k_CPerFileInfoFields[] = {
    PYRT_FIELD(_CPerFileInfo, fLocation, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fInfoCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fAstAnalyzer, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fPGenAnalyzer, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fPrimaryScanName, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fScopeTextCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, _fAnalysis, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, _fAttemptedToGetAnalysis, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, _fConnectedToActiveLinenoSignal, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, _fActiveEditLineno, PYRT_F_INT32, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fMatchedDiskMTime, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fIncompleteScopeSet, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fPyiFile, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CPerFileInfo_Table g_CPerFileInfoTable;
PyTypeObject _CPerFileInfo_Type_obj;
PyRtFunctionDef k_CPerFileInfoMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CPerFileInfoClass = {
    .name = "_CPerFileInfo",
    .size = sizeof(_CPerFileInfo),
    .doc = "_CPerFileInfo",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CPerFileInfoTable,
    .table_desc = &_CPerFileInfo_Table_desc,
    .fields = k_CPerFileInfoFields,
    .methods = k_CPerFileInfoMethods,
    .slots = PYRT_CLASS_SLOTS(k_CPerFileInfoClass),
};
constexpr Py_ssize_t _CPerFileInfo_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField k_CScannerBaseFields[] = {
    PYRT_FIELD(_CScannerBase, fScanState, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, _fScanCalled, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, _fLog, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, fLocation, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, fScopeName, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, fScanName, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CScannerBase_Table g_CScannerBaseTable;
PyTypeObject _CScannerBase_Type_obj;
extern PyRtFunctionDef k_CScannerBaseMethods[];
PyRtClassDef k_CScannerBaseClass = {
    .name = "_CScannerBase",
    .size = sizeof(_CScannerBase),
    .doc = "_CScannerBase",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &CScanner_Type,
    .base_def = &kCScannerClass,
    .vtab_offset = CScanner_VtabOffset,
    .table = &g_CScannerBaseTable,
    .table_desc = &_CScannerBase_Table_desc,
    .fields = k_CScannerBaseFields,
    .methods = k_CScannerBaseMethods,
    .slots = PYRT_CLASS_SLOTS(k_CScannerBaseClass),
};
constexpr Py_ssize_t _CScannerBase_VtabOffset = CScanner_VtabOffset;

CSingleScopePrimaryScanner_Table gCSingleScopePrimaryScannerTable;
PyTypeObject CSingleScopePrimaryScanner_Type_obj;
PyRtFunctionDef kCSingleScopePrimaryScannerMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCSingleScopePrimaryScannerClass = {
    .name = "CSingleScopePrimaryScanner",
    .size = sizeof(CSingleScopePrimaryScanner),
    .doc = "CSingleScopePrimaryScanner",
    .tp_flags = 0,
    .base = &_CScannerBase_Type,
    .base_def = &k_CScannerBaseClass,
    .vtab_offset = _CScannerBase_VtabOffset,
    .table = &gCSingleScopePrimaryScannerTable,
    .table_desc = &CSingleScopePrimaryScanner_Table_desc,
    .methods = kCSingleScopePrimaryScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleScopePrimaryScannerClass),
};
constexpr Py_ssize_t CSingleScopePrimaryScanner_VtabOffset = _CScannerBase_VtabOffset;

static const PyRtField k_CScopeBodyFinderFields[] = {
    PYRT_FIELD(_CScopeBodyFinder, fCompletedScopeList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(_CScopeBodyFinder, _fLogicalList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(_CScopeBodyFinder, _fScanPos, PYRT_F_INT32, PYRT_F_READONLY),
    PYRT_FIELD(_CScopeBodyFinder, _fScopeStack, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(_CScopeBodyFinder, _fIgnoreSubScopes, PYRT_F_INT32, PYRT_F_READONLY),
    PYRT_FIELD(_CScopeBodyFinder, _fIgnoredIndent, PYRT_F_INT32, PYRT_F_READONLY),
    PYRT_FIELD(_CScopeBodyFinder, _fPendingCommentLogicals, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CScopeBodyFinder_Table g_CScopeBodyFinderTable;
PyTypeObject _CScopeBodyFinder_Type_obj;
PyRtFunctionDef k_CScopeBodyFinderMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CScopeBodyFinderClass = {
    .name = "_CScopeBodyFinder",
    .size = sizeof(_CScopeBodyFinder),
    .doc = "_CScopeBodyFinder",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CScopeBodyFinderTable,
    .table_desc = &_CScopeBodyFinder_Table_desc,
    .fields = k_CScopeBodyFinderFields,
    .methods = k_CScopeBodyFinderMethods,
    .slots = PYRT_CLASS_SLOTS(k_CScopeBodyFinderClass),
};
constexpr Py_ssize_t _CScopeBodyFinder_VtabOffset = offsetof(td::CDisposable, vtab);

CWholeFilePrimaryScanner_Table gCWholeFilePrimaryScannerTable;
PyTypeObject CWholeFilePrimaryScanner_Type_obj;
PyRtFunctionDef kCWholeFilePrimaryScannerMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCWholeFilePrimaryScannerClass = {
    .name = "CWholeFilePrimaryScanner",
    .size = sizeof(CWholeFilePrimaryScanner),
    .doc = "CWholeFilePrimaryScanner",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &_CScannerBase_Type,
    .base_def = &k_CScannerBaseClass,
    .vtab_offset = _CScannerBase_VtabOffset,
    .table = &gCWholeFilePrimaryScannerTable,
    .table_desc = &CWholeFilePrimaryScanner_Table_desc,
    .methods = kCWholeFilePrimaryScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCWholeFilePrimaryScannerClass),
};
constexpr Py_ssize_t CWholeFilePrimaryScanner_VtabOffset = _CScannerBase_VtabOffset;

PyTypeObject _CSharedObjectsForSecondaryScanners_Type_obj;
PyRtFunctionDef k_CSharedObjectsForSecondaryScannersMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CSharedObjectsForSecondaryScannersClass = {
    .name = "_CSharedObjectsForSecondaryScanners",
    .size = sizeof(_CSharedObjectsForSecondaryScanners),
    .doc = "_CSharedObjectsForSecondaryScanners",
    .tp_flags = 0,
    .methods = k_CSharedObjectsForSecondaryScannersMethods,
    .slots = PYRT_CLASS_SLOTS(k_CSharedObjectsForSecondaryScannersClass),
};

CSingleScopeSecondaryScanner_Table gCSingleScopeSecondaryScannerTable;
PyTypeObject CSingleScopeSecondaryScanner_Type_obj;
PyRtFunctionDef kCSingleScopeSecondaryScannerMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCSingleScopeSecondaryScannerClass = {
    .name = "CSingleScopeSecondaryScanner",
    .size = sizeof(CSingleScopeSecondaryScanner),
    .doc = "CSingleScopeSecondaryScanner",
    .tp_flags = 0,
    .base = &_CScannerBase_Type,
    .base_def = &k_CScannerBaseClass,
    .vtab_offset = _CScannerBase_VtabOffset,
    .table = &gCSingleScopeSecondaryScannerTable,
    .table_desc = &CSingleScopeSecondaryScanner_Table_desc,
    .methods = kCSingleScopeSecondaryScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleScopeSecondaryScannerClass),
};
constexpr Py_ssize_t CSingleScopeSecondaryScanner_VtabOffset = _CScannerBase_VtabOffset;

CWholeFileSecondaryScanner_Table gCWholeFileSecondaryScannerTable;
PyTypeObject CWholeFileSecondaryScanner_Type_obj;
PyRtFunctionDef kCWholeFileSecondaryScannerMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCWholeFileSecondaryScannerClass = {
    .name = "CWholeFileSecondaryScanner",
    .size = sizeof(CWholeFileSecondaryScanner),
    .doc = "CWholeFileSecondaryScanner",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &_CScannerBase_Type,
    .base_def = &k_CScannerBaseClass,
    .vtab_offset = _CScannerBase_VtabOffset,
    .table = &gCWholeFileSecondaryScannerTable,
    .table_desc = &CWholeFileSecondaryScanner_Table_desc,
    .methods = kCWholeFileSecondaryScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCWholeFileSecondaryScannerClass),
};
constexpr Py_ssize_t CWholeFileSecondaryScanner_VtabOffset = _CScannerBase_VtabOffset;

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    gCScannerTable.base = *td::CDisposable_vtab;
    gCScannerTable.Scan = CScanner_Scan;
    g_CScopeStackItemTable.Clear = _CScopeStackItem_Clear;
    gCSweeperTextCacheTable.base = *td::CDisposable_vtab;
    g_CPerFileInfoTable.base = *td::CDisposable_vtab;
    g_CScannerBaseTable.base = gCScannerTable;
    g_CScannerBaseTable._SetScanState = _CScannerBase__SetScanState;
    gCSingleScopePrimaryScannerTable.base = g_CScannerBaseTable;
    g_CScopeBodyFinderTable.base = *td::CDisposable_vtab;
    gCWholeFilePrimaryScannerTable.base = g_CScannerBaseTable;
    gCSingleScopeSecondaryScannerTable.base = g_CScannerBaseTable;
    gCWholeFileSecondaryScannerTable.base = g_CScannerBaseTable;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CScanner_Type_obj, &kCScannerClass) < 0) return -1;
    CScanner_Type = &CScanner_Type_obj;
    CScanner_vtab = &gCScannerTable;
    if (PyRt_ReadyClass(m, &_CScopeStackItem_Type_obj, &k_CScopeStackItemClass) < 0) return -1;
    _CScopeStackItem_Type = &_CScopeStackItem_Type_obj;
    _CScopeStackItem_vtab = &g_CScopeStackItemTable;
    if (PyRt_ReadyClass(m, &CSweeperTextCache_Type_obj, &kCSweeperTextCacheClass) < 0) return -1;
    CSweeperTextCache_Type = &CSweeperTextCache_Type_obj;
    CSweeperTextCache_vtab = &gCSweeperTextCacheTable;
    if (PyRt_ReadyClass(m, &_CPerFileInfo_Type_obj, &k_CPerFileInfoClass) < 0) return -1;
    _CPerFileInfo_Type = &_CPerFileInfo_Type_obj;
    _CPerFileInfo_vtab = &g_CPerFileInfoTable;
    if (PyRt_ReadyClass(m, &_CScannerBase_Type_obj, &k_CScannerBaseClass) < 0) return -1;
    _CScannerBase_Type = &_CScannerBase_Type_obj;
    _CScannerBase_vtab = &g_CScannerBaseTable;
    if (PyRt_ReadyClass(m, &CSingleScopePrimaryScanner_Type_obj,
                        &kCSingleScopePrimaryScannerClass) < 0)
        return -1;
    CSingleScopePrimaryScanner_Type = &CSingleScopePrimaryScanner_Type_obj;
    CSingleScopePrimaryScanner_vtab = &gCSingleScopePrimaryScannerTable;
    if (PyRt_ReadyClass(m, &_CScopeBodyFinder_Type_obj, &k_CScopeBodyFinderClass) < 0) return -1;
    _CScopeBodyFinder_Type = &_CScopeBodyFinder_Type_obj;
    _CScopeBodyFinder_vtab = &g_CScopeBodyFinderTable;
    if (PyRt_ReadyClass(m, &CWholeFilePrimaryScanner_Type_obj, &kCWholeFilePrimaryScannerClass) < 0)
        return -1;
    CWholeFilePrimaryScanner_Type = &CWholeFilePrimaryScanner_Type_obj;
    CWholeFilePrimaryScanner_vtab = &gCWholeFilePrimaryScannerTable;
    if (PyRt_ReadyClass(m, &_CSharedObjectsForSecondaryScanners_Type_obj,
                        &k_CSharedObjectsForSecondaryScannersClass) < 0)
        return -1;
    _CSharedObjectsForSecondaryScanners_Type = &_CSharedObjectsForSecondaryScanners_Type_obj;
    if (PyRt_ReadyClass(m, &CSingleScopeSecondaryScanner_Type_obj,
                        &kCSingleScopeSecondaryScannerClass) < 0)
        return -1;
    CSingleScopeSecondaryScanner_Type = &CSingleScopeSecondaryScanner_Type_obj;
    CSingleScopeSecondaryScanner_vtab = &gCSingleScopeSecondaryScannerTable;
    if (PyRt_ReadyClass(m, &CWholeFileSecondaryScanner_Type_obj,
                        &kCWholeFileSecondaryScannerClass) < 0)
        return -1;
    CWholeFileSecondaryScanner_Type = &CWholeFileSecondaryScanner_Type_obj;
    CWholeFileSecondaryScanner_vtab = &gCWholeFileSecondaryScannerTable;
    return 0;
}

}  // namespace duvadera::scopesweeper
