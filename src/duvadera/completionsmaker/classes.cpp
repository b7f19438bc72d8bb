// The classes of duvadera.completionsmaker: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/completionsmaker/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::completionsmaker {

namespace {

PyObject *CCompletionsMaker_Build(CCompletionsMaker *self, PyObject *resolved, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker.Build");
}
PyObject *CCompletionsMaker__FindInvocationKeywordArgs(CCompletionsMaker *self, PyObject *reduced,
                                                       PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker._FindInvocationKeywordArgs");
}
PyObject *CCompletionsMaker__AddAllNamesFromResolved(CCompletionsMaker *self, PyObject *resolved,
                                                     Py_ssize_t depth, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker._AddAllNamesFromResolved");
}
PyObject *CCompletionsMaker_GetCompletionsDict(CCompletionsMaker *self) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker.GetCompletionsDict");
}
PyObject *CCompletionsMaker__AddToCompletionNames(CCompletionsMaker *self, PyObject *info_iter,
                                                  PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker._AddToCompletionNames");
}
PyObject *CCompletionsMaker__AddNamesFromInfoBytesDict(CCompletionsMaker *self, PyObject *info_iter,
                                                       PyObject *info, int inst_names,
                                                       int include_private, PyObject *imported,
                                                       PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker._AddNamesFromInfoBytesDict");
}
PyObject *CCompletionsMaker__MaybeAddSingleName(CCompletionsMaker *self, PyObject *info_iter,
                                                PyObject *info, PyObject *name,
                                                PyObject *compound_ibytes, int inst_names,
                                                PyObject *scope, int imported, int from_base_cls,
                                                PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker._MaybeAddSingleName");
}
PyObject *CCompletionsMaker__AddFullyScopedToDicts(CCompletionsMaker *self, PyObject *fully_scoped,
                                                   PyObject *domains, PyObject *resolved,
                                                   PyObject *incomplete_reason) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker._AddFullyScopedToDicts");
}
PyObject *CCompletionsMaker__AddToDomainsFromSingleNameResolved(CCompletionsMaker *self,
                                                                PyObject *domains,
                                                                PyObject *resolved) {
    return RaiseNotBuilt<PyObject *>("CCompletionsMaker._AddToDomainsFromSingleNameResolved");
}
int32_t _CIsDefinedSupport__GetInfoFilterIndex(_CIsDefinedSupport *self,
                                               const inferencecore::IsDefinedOptions *options,
                                               int completion) {
    return RaiseNotBuilt<int32_t>("_CIsDefinedSupport._GetInfoFilterIndex");
}
PyObject *_CIsDefinedSupport__GetInfoFilter(_CIsDefinedSupport *self,
                                            const inferencecore::IsDefinedOptions *options,
                                            PyObject *completion) {
    return RaiseNotBuilt<PyObject *>("_CIsDefinedSupport._GetInfoFilter");
}
PyObject *_CIsDefinedSupport__BuildInfoFilter(_CIsDefinedSupport *self,
                                              const inferencecore::IsDefinedOptions *options,
                                              PyObject *completion) {
    return RaiseNotBuilt<PyObject *>("_CIsDefinedSupport._BuildInfoFilter");
}
PyObject *_CIsDefinedSupport__IsDefinedInBytes(_CIsDefinedSupport *self, PyObject *fully_scoped,
                                               PyObject *compound_ibytes, PyObject *info,
                                               const inferencecore::IsDefinedOptions *options,
                                               PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CIsDefinedSupport._IsDefinedInBytes");
}
PyObject *_CIsDefinedSupport__IsDefinedFromCompleteLoopData(
    _CIsDefinedSupport *self, PyObject *name, PyObject *key, PyObject *first_other_loc,
    const inferencecore::IsDefinedLoopData *loop_data) {
    return RaiseNotBuilt<PyObject *>("_CIsDefinedSupport._IsDefinedFromCompleteLoopData");
}
PyObject *_CIsDefinedSupport__IsDefinedProcessCurrentMatch(
    _CIsDefinedSupport *self, PyObject *info_iter, PyObject *own_loc,
    inferencecore::IsDefinedLoopData *loop_data) {
    return RaiseNotBuilt<PyObject *>("_CIsDefinedSupport._IsDefinedProcessCurrentMatch");
}
PyObject *py_CSingleScopeNameFinder_Find(PyObject *self, PyObject *const *a);
PyObject *CSingleScopeNameFinder_Find(CSingleScopeNameFinder *self, PyObject *info, int inst_names,
                                      PyObject *ctx, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "Find", py_CSingleScopeNameFinder_Find, return nullptr);
        if (ov)
            return familysupport::CallOverrideArgs(
                ov, {Py_NewRef(info), PyBool_FromLong(inst_names), Py_NewRef(ctx)});
    }
    return RaiseNotBuilt<PyObject *>("CSingleScopeNameFinder.Find");
}
PyObject *py_CSingleScopeNameFinder__MaybeAddSingleName(PyObject *self, PyObject *const *a);
PyObject *CSingleScopeNameFinder__MaybeAddSingleName(CSingleScopeNameFinder *self, PyObject *info,
                                                     PyObject *name, PyObject *compound_ibytes,
                                                     PyObject *scope, PyObject *ctx,
                                                     int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_MaybeAddSingleName",
                             py_CSingleScopeNameFinder__MaybeAddSingleName, return nullptr);
        if (ov)
            return familysupport::CallOverrideArgs(
                ov, {Py_NewRef(info), Py_NewRef(name), Py_NewRef(compound_ibytes), Py_NewRef(scope),
                     Py_NewRef(ctx)});
    }
    return RaiseNotBuilt<PyObject *>("CSingleScopeNameFinder._MaybeAddSingleName");
}
PyObject *py_CSingleScopeNameFinder__IsFromFutureImportName(PyObject *self, PyObject *const *a);
int CSingleScopeNameFinder__IsFromFutureImportName(CSingleScopeNameFinder *self, PyObject *ibytes,
                                                   int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_IsFromFutureImportName",
                             py_CSingleScopeNameFinder__IsFromFutureImportName, return -1);
        if (ov)
            return familysupport::OverrideTruth(
                familysupport::CallOverrideArgs(ov, {Py_NewRef(ibytes)}));
    }
    return RaiseNotBuilt<int>("CSingleScopeNameFinder._IsFromFutureImportName");
}
PyObject *py_CSingleScopeNameFinder_Find(PyObject *self, PyObject *const *a) {
    int inst_names;
    if (familysupport::FlagFromPython(a[1], &inst_names) < 0) return nullptr;
    return CSingleScopeNameFinder_Find(reinterpret_cast<CSingleScopeNameFinder *>(self), a[0],
                                       inst_names, a[2], 1);
}
PyObject *py_CSingleScopeNameFinder__MaybeAddSingleName(PyObject *self, PyObject *const *a) {
    return CSingleScopeNameFinder__MaybeAddSingleName(
        reinterpret_cast<CSingleScopeNameFinder *>(self), a[0], a[1], a[2], a[3], a[4], 1);
}
PyObject *py_CSingleScopeNameFinder__IsFromFutureImportName(PyObject *self, PyObject *const *a) {
    return familysupport::FlagToPython(CSingleScopeNameFinder__IsFromFutureImportName(
        reinterpret_cast<CSingleScopeNameFinder *>(self), a[0], 1));
}

}  // namespace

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

static const PyRtField k_CIsDefinedSupportFields[] = {
    PYRT_FIELD(_CIsDefinedSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CIsDefinedSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CIsDefinedSupport, _fInfoFilterList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELDS_END};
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
    .fields = k_CIsDefinedSupportFields,
    .methods = k_CIsDefinedSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CIsDefinedSupportClass),
};
constexpr Py_ssize_t _CIsDefinedSupport_VtabOffset = offsetof(_CIsDefinedSupport, vtab);

static const PyRtField kCSingleScopeNameFinderFields[] = {
    PYRT_FIELD(CSingleScopeNameFinder, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, fNamesUsed, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, fDefinedNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, fFromFutureNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fNamesForKind, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fIncludeDotted, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fIncludeSubscripted, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fIncludePrivate, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fNamesToSkip, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fIsDefinedSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CSingleScopeNameFinder_Table gCSingleScopeNameFinderTable;
PyTypeObject CSingleScopeNameFinder_Type_obj;
PyRtFunctionDef kCSingleScopeNameFinderMethods[] = {
    PYRT_FUNC("Find", "info, inst_names, ctx", py_CSingleScopeNameFinder_Find,
              "CSingleScopeNameFinder.Find."),
    PYRT_FUNC("_MaybeAddSingleName", "info, name, compound_ibytes, scope, ctx",
              py_CSingleScopeNameFinder__MaybeAddSingleName,
              "CSingleScopeNameFinder._MaybeAddSingleName."),
    PYRT_FUNC("_IsFromFutureImportName", "ibytes",
              py_CSingleScopeNameFinder__IsFromFutureImportName,
              "CSingleScopeNameFinder._IsFromFutureImportName."),
    PYRT_FUNC_END};
PyRtClassDef kCSingleScopeNameFinderClass = {
    .name = "CSingleScopeNameFinder",
    .size = sizeof(CSingleScopeNameFinder),
    .doc = "CSingleScopeNameFinder",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCSingleScopeNameFinderTable,
    .table_desc = &CSingleScopeNameFinder_Table_desc,
    .fields = kCSingleScopeNameFinderFields,
    .methods = kCSingleScopeNameFinderMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleScopeNameFinderClass),
};
constexpr Py_ssize_t CSingleScopeNameFinder_VtabOffset = offsetof(td::CDisposable, vtab);

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    gCCompletionsMakerTable.base = *td::CDisposable_vtab;
    gCCompletionsMakerTable.Build = CCompletionsMaker_Build;
    gCCompletionsMakerTable._FindInvocationKeywordArgs =
        CCompletionsMaker__FindInvocationKeywordArgs;
    gCCompletionsMakerTable._AddAllNamesFromResolved = CCompletionsMaker__AddAllNamesFromResolved;
    gCCompletionsMakerTable.GetCompletionsDict = CCompletionsMaker_GetCompletionsDict;
    gCCompletionsMakerTable._AddToCompletionNames = CCompletionsMaker__AddToCompletionNames;
    gCCompletionsMakerTable._AddNamesFromInfoBytesDict =
        CCompletionsMaker__AddNamesFromInfoBytesDict;
    gCCompletionsMakerTable._MaybeAddSingleName = CCompletionsMaker__MaybeAddSingleName;
    gCCompletionsMakerTable._AddFullyScopedToDicts = CCompletionsMaker__AddFullyScopedToDicts;
    gCCompletionsMakerTable._AddToDomainsFromSingleNameResolved =
        CCompletionsMaker__AddToDomainsFromSingleNameResolved;
    g_CIsDefinedSupportTable._GetInfoFilterIndex = _CIsDefinedSupport__GetInfoFilterIndex;
    g_CIsDefinedSupportTable._GetInfoFilter = _CIsDefinedSupport__GetInfoFilter;
    g_CIsDefinedSupportTable._BuildInfoFilter = _CIsDefinedSupport__BuildInfoFilter;
    g_CIsDefinedSupportTable._IsDefinedInBytes = _CIsDefinedSupport__IsDefinedInBytes;
    g_CIsDefinedSupportTable._IsDefinedFromCompleteLoopData =
        _CIsDefinedSupport__IsDefinedFromCompleteLoopData;
    g_CIsDefinedSupportTable._IsDefinedProcessCurrentMatch =
        _CIsDefinedSupport__IsDefinedProcessCurrentMatch;
    gCSingleScopeNameFinderTable.base = *td::CDisposable_vtab;
    gCSingleScopeNameFinderTable.Find = CSingleScopeNameFinder_Find;
    gCSingleScopeNameFinderTable._MaybeAddSingleName = CSingleScopeNameFinder__MaybeAddSingleName;
    gCSingleScopeNameFinderTable._IsFromFutureImportName =
        CSingleScopeNameFinder__IsFromFutureImportName;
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
