// The classes of duvadera.completionsmaker: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/completionsmaker/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::completionsmaker {

namespace {}  // namespace

static const PyRtField kCCompletionsMakerFields[] = {
    PYRT_FIELD(CCompletionsMaker, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fVisibleFrom, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fForAttrib, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fLeafOnly, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fInvocationKeywordArgsOnly, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIncludeBuiltins, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIncludeUsed, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIncludePosOnlyArgs, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fOnlyTheseNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fFullyScopedDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fResolvedDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fCompletionsDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIncompleteDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fRewriteScopesIfInstanceScope, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIsDefinedSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CCompletionsMaker_Table gCCompletionsMakerTable;
PyTypeObject CCompletionsMaker_Type_obj;
PyRtFunctionDef kCCompletionsMakerMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCCompletionsMakerClass = {
    .name = "CCompletionsMaker",
    .size = sizeof(CCompletionsMaker),
    .doc = "CCompletionsMaker",
    .tp_flags = 0,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCCompletionsMakerTable,
    .table_desc = &CCompletionsMaker_Table_desc,
    .fields = kCCompletionsMakerFields,
    .methods = kCCompletionsMakerMethods,
    .slots = PYRT_CLASS_SLOTS(kCCompletionsMakerClass),
};
constexpr Py_ssize_t CCompletionsMaker_VtabOffset = offsetof(td::CDisposable, vtab);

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

CSingleScopeNameFinder_Table gCSingleScopeNameFinderTable;
PyTypeObject CSingleScopeNameFinder_Type_obj;
PyRtFunctionDef kCSingleScopeNameFinderMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCSingleScopeNameFinderClass = {
    .name = "CSingleScopeNameFinder",
    .size = sizeof(CSingleScopeNameFinder),
    .doc = "CSingleScopeNameFinder",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCSingleScopeNameFinderTable,
    .table_desc = &CSingleScopeNameFinder_Table_desc,
    .methods = kCSingleScopeNameFinderMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleScopeNameFinderClass),
};
constexpr Py_ssize_t CSingleScopeNameFinder_VtabOffset = offsetof(td::CDisposable, vtab);

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    gCCompletionsMakerTable.base = *td::CDisposable_vtab;
    gCSingleScopeNameFinderTable.base = *td::CDisposable_vtab;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CCompletionsMaker_Type_obj, &kCCompletionsMakerClass) < 0) return -1;
    CCompletionsMaker_Type = &CCompletionsMaker_Type_obj;
    CCompletionsMaker_vtab = &gCCompletionsMakerTable;
    if (PyRt_ReadyClass(m, &_CIsDefinedSupport_Type_obj, &k_CIsDefinedSupportClass) < 0) return -1;
    _CIsDefinedSupport_Type = &_CIsDefinedSupport_Type_obj;
    _CIsDefinedSupport_vtab = &g_CIsDefinedSupportTable;
    if (PyRt_ReadyClass(m, &CSingleScopeNameFinder_Type_obj, &kCSingleScopeNameFinderClass) < 0)
        return -1;
    CSingleScopeNameFinder_Type = &CSingleScopeNameFinder_Type_obj;
    CSingleScopeNameFinder_vtab = &gCSingleScopeNameFinderTable;
    return 0;
}

}  // namespace duvadera::completionsmaker
