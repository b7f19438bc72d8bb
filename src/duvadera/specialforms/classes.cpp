// The classes of duvadera.specialforms: field tables, method tables and descriptions.
// Operations not built yet raise NotImplementedError naming themselves.
#include "duvadera/specialforms/internal.h"

// The stubs take the slots' full signatures; their bodies come later.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::specialforms {

namespace {

PyObject *CSpecialCasedTypesSupport_ResolveGetItem(CSpecialCasedTypesSupport *self,
                                                   PyObject *left_resolved, PyObject *trailer,
                                                   PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CSpecialCasedTypesSupport.ResolveGetItem");
}
PyObject *CSpecialCasedTypesSupport_ResolveGetAttr(CSpecialCasedTypesSupport *self,
                                                   PyObject *left_resolved, PyObject *trailer,
                                                   PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CSpecialCasedTypesSupport.ResolveGetAttr");
}
PyObject *CSpecialCasedTypesSupport_ResolveCall(CSpecialCasedTypesSupport *self,
                                                PyObject *left_resolved, PyObject *trailer,
                                                PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CSpecialCasedTypesSupport.ResolveCall");
}
PyObject *CSpecialCasedTypesSupport_AddCompletions(CSpecialCasedTypesSupport *self,
                                                   PyObject *resolved, PyObject *builder,
                                                   PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("CSpecialCasedTypesSupport.AddCompletions");
}
PyObject *_CSingleSpecialCasedSupport_ResolveGetAttr(_CSingleSpecialCasedSupport *self,
                                                     PyObject *left_resolved, PyObject *trailer,
                                                     PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CSingleSpecialCasedSupport.ResolveGetAttr");
}
PyObject *_CSingleSpecialCasedSupport_ResolveGetItem(_CSingleSpecialCasedSupport *self,
                                                     PyObject *left_resolved, PyObject *trailer,
                                                     PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CSingleSpecialCasedSupport.ResolveGetItem");
}
PyObject *_CSingleSpecialCasedSupport_ResolveCall(_CSingleSpecialCasedSupport *self,
                                                  PyObject *left_resolved, PyObject *trailer,
                                                  PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CSingleSpecialCasedSupport.ResolveCall");
}
PyObject *_CSingleSpecialCasedSupport_AddCompletions(_CSingleSpecialCasedSupport *self,
                                                     PyObject *resolved, PyObject *builder,
                                                     PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CSingleSpecialCasedSupport.AddCompletions");
}
int _CEnumSupport__IsEnumSubClass(_CEnumSupport *self, PyObject *cls_details) {
    return RaiseNotBuilt<int>("_CEnumSupport._IsEnumSubClass");
}
PyObject *_CEnumSupport__GetClsDetailsIfEnumSubClass(_CEnumSupport *self, PyObject *single_r,
                                                     PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CEnumSupport._GetClsDetailsIfEnumSubClass");
}
PyObject *_CEnumSupport__GetFullyScopedForEnumValue(_CEnumSupport *self, PyObject *cls_details,
                                                    PyObject *name, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CEnumSupport._GetFullyScopedForEnumValue");
}
PyObject *_CEnumSupport_ResolveGetAttr(_CSingleSpecialCasedSupport *self, PyObject *left_resolved,
                                       PyObject *trailer, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CEnumSupport.ResolveGetAttr");
}
PyObject *_CEnumSupport_AddCompletions(_CSingleSpecialCasedSupport *self, PyObject *resolved,
                                       PyObject *builder, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CEnumSupport.AddCompletions");
}
PyObject *_CNamedTupleSupport__ResolveField(_CNamedTupleSupport *self, PyObject *nt_defn,
                                            PyObject *trailer, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport._ResolveField");
}
PyObject *_CNamedTupleSupport__GetDefnFromSubclass(_CNamedTupleSupport *self, PyObject *single,
                                                   PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport._GetDefnFromSubclass");
}
PyObject *_CNamedTupleSupport__GetSpecializedClassName(_CNamedTupleSupport *self, PyObject *nt_defn,
                                                       PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport._GetSpecializedClassName");
}
PyObject *_CNamedTupleSupport__ResolveCollectionsFunctionCall(_CNamedTupleSupport *self,
                                                              PyObject *call_info,
                                                              PyObject *trailer, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport._ResolveCollectionsFunctionCall");
}
PyObject *_CNamedTupleSupport__GetDefnFromCollectionsFunctionCall(_CNamedTupleSupport *self,
                                                                  PyObject *trailer,
                                                                  PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport._GetDefnFromCollectionsFunctionCall");
}
PyObject *_CNamedTupleSupport__FindNameListFromNode(_CNamedTupleSupport *self, PyObject *node,
                                                    PyObject *loc, PyObject *scope, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport._FindNameListFromNode");
}
PyObject *_CNamedTupleSupport__GetDefnFromTypingNamedTupleTrailer(_CNamedTupleSupport *self,
                                                                  PyObject *trailer, PyObject *loc,
                                                                  PyObject *scope) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport._GetDefnFromTypingNamedTupleTrailer");
}
PyObject *_CNamedTupleSupport__GetDefnFromSpecializedClsSingle(_CNamedTupleSupport *self,
                                                               PyObject *nt_single) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport._GetDefnFromSpecializedClsSingle");
}
int _CNamedTupleSupport__IsTypingNamedTupleInstance(_CNamedTupleSupport *self, PyObject *single) {
    return RaiseNotBuilt<int>("_CNamedTupleSupport._IsTypingNamedTupleInstance");
}
int _CNamedTupleSupport__IsTypingNamedTuple(_CNamedTupleSupport *self, PyObject *single,
                                            int generic_ok, int specialized_ok) {
    return RaiseNotBuilt<int>("_CNamedTupleSupport._IsTypingNamedTuple");
}
PyObject *_CNamedTupleSupport_ResolveGetAttr(_CSingleSpecialCasedSupport *self,
                                             PyObject *left_resolved, PyObject *trailer,
                                             PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport.ResolveGetAttr");
}
PyObject *_CNamedTupleSupport_ResolveGetItem(_CSingleSpecialCasedSupport *self,
                                             PyObject *left_resolved, PyObject *trailer,
                                             PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport.ResolveGetItem");
}
PyObject *_CNamedTupleSupport_ResolveCall(_CSingleSpecialCasedSupport *self,
                                          PyObject *left_resolved, PyObject *trailer,
                                          PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport.ResolveCall");
}
PyObject *_CNamedTupleSupport_AddCompletions(_CSingleSpecialCasedSupport *self, PyObject *resolved,
                                             PyObject *builder, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CNamedTupleSupport.AddCompletions");
}
PyObject *_CSpecializedTupleSupport__ResolveGetItemSingleArg(_CSpecializedTupleSupport *self,
                                                             PyObject *single, PyObject *arg0,
                                                             PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CSpecializedTupleSupport._ResolveGetItemSingleArg");
}
PyObject *_CSpecializedTupleSupport__FindIntVals(_CSpecializedTupleSupport *self, PyObject *s,
                                                 PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CSpecializedTupleSupport._FindIntVals");
}
PyObject *_CSpecializedTupleSupport__NormalizeIndexVal(_CSpecializedTupleSupport *self,
                                                       PyObject *index, PyObject *length,
                                                       int for_slice) {
    return RaiseNotBuilt<PyObject *>("_CSpecializedTupleSupport._NormalizeIndexVal");
}
PyObject *_CSpecializedTupleSupport__ResolveGetItemSingleSliceArg(_CSpecializedTupleSupport *self,
                                                                  PyObject *single, PyObject *arg0,
                                                                  PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CSpecializedTupleSupport._ResolveGetItemSingleSliceArg");
}
PyObject *_CSpecializedTupleSupport_ResolveGetItem(_CSingleSpecialCasedSupport *self,
                                                   PyObject *left_resolved, PyObject *trailer,
                                                   PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CSpecializedTupleSupport.ResolveGetItem");
}
PyObject *_CTypeVarSupport_ResolveCall(_CSingleSpecialCasedSupport *self, PyObject *left_resolved,
                                       PyObject *trailer, PyObject *ctx) {
    return RaiseNotBuilt<PyObject *>("_CTypeVarSupport.ResolveCall");
}

}  // namespace

static const PyRtField kCSpecialCasedTypesSupportFields[] = {
    PYRT_FIELD(CSpecialCasedTypesSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSpecialCasedTypesSupport, _fTypingSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSpecialCasedTypesSupport, _fSingleSpecialCasedList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CSpecialCasedTypesSupport_Table gCSpecialCasedTypesSupportTable;
PyTypeObject CSpecialCasedTypesSupport_Type_obj;
extern PyRtFunctionDef kCSpecialCasedTypesSupportMethods[];
PyRtClassDef kCSpecialCasedTypesSupportClass = {
    .name = "CSpecialCasedTypesSupport",
    .size = sizeof(CSpecialCasedTypesSupport),
    .doc = "CSpecialCasedTypesSupport",
    .tp_flags = 0,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCSpecialCasedTypesSupportTable,
    .table_desc = &CSpecialCasedTypesSupport_Table_desc,
    .fields = kCSpecialCasedTypesSupportFields,
    .methods = kCSpecialCasedTypesSupportMethods,
    .slots = PYRT_CLASS_SLOTS(kCSpecialCasedTypesSupportClass),
};
constexpr Py_ssize_t CSpecialCasedTypesSupport_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField k_CSingleSpecialCasedSupportFields[] = {
    PYRT_FIELD(_CSingleSpecialCasedSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleSpecialCasedSupport, _fTypingSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleSpecialCasedSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CSingleSpecialCasedSupport_Table g_CSingleSpecialCasedSupportTable;
PyTypeObject _CSingleSpecialCasedSupport_Type_obj;
PyRtFunctionDef k_CSingleSpecialCasedSupportMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CSingleSpecialCasedSupportClass = {
    .name = "_CSingleSpecialCasedSupport",
    .size = sizeof(_CSingleSpecialCasedSupport),
    .doc = "_CSingleSpecialCasedSupport",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CSingleSpecialCasedSupportTable,
    .table_desc = &_CSingleSpecialCasedSupport_Table_desc,
    .fields = k_CSingleSpecialCasedSupportFields,
    .methods = k_CSingleSpecialCasedSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CSingleSpecialCasedSupportClass),
};
constexpr Py_ssize_t _CSingleSpecialCasedSupport_VtabOffset = offsetof(td::CDisposable, vtab);

_CEnumSupport_Table g_CEnumSupportTable;
PyTypeObject _CEnumSupport_Type_obj;
PyRtFunctionDef k_CEnumSupportMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CEnumSupportClass = {
    .name = "_CEnumSupport",
    .size = sizeof(_CEnumSupport),
    .doc = "_CEnumSupport",
    .tp_flags = 0,
    .base = &_CSingleSpecialCasedSupport_Type,
    .base_def = &k_CSingleSpecialCasedSupportClass,
    .vtab_offset = _CSingleSpecialCasedSupport_VtabOffset,
    .table = &g_CEnumSupportTable,
    .table_desc = &_CEnumSupport_Table_desc,
    .methods = k_CEnumSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CEnumSupportClass),
};
constexpr Py_ssize_t _CEnumSupport_VtabOffset = _CSingleSpecialCasedSupport_VtabOffset;

_CNamedTupleSupport_Table g_CNamedTupleSupportTable;
PyTypeObject _CNamedTupleSupport_Type_obj;
PyRtFunctionDef k_CNamedTupleSupportMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CNamedTupleSupportClass = {
    .name = "_CNamedTupleSupport",
    .size = sizeof(_CNamedTupleSupport),
    .doc = "_CNamedTupleSupport",
    .tp_flags = 0,
    .base = &_CSingleSpecialCasedSupport_Type,
    .base_def = &k_CSingleSpecialCasedSupportClass,
    .vtab_offset = _CSingleSpecialCasedSupport_VtabOffset,
    .table = &g_CNamedTupleSupportTable,
    .table_desc = &_CNamedTupleSupport_Table_desc,
    .methods = k_CNamedTupleSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CNamedTupleSupportClass),
};
constexpr Py_ssize_t _CNamedTupleSupport_VtabOffset = _CSingleSpecialCasedSupport_VtabOffset;

_CSpecializedTupleSupport_Table g_CSpecializedTupleSupportTable;
PyTypeObject _CSpecializedTupleSupport_Type_obj;
PyRtFunctionDef k_CSpecializedTupleSupportMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CSpecializedTupleSupportClass = {
    .name = "_CSpecializedTupleSupport",
    .size = sizeof(_CSpecializedTupleSupport),
    .doc = "_CSpecializedTupleSupport",
    .tp_flags = 0,
    .base = &_CSingleSpecialCasedSupport_Type,
    .base_def = &k_CSingleSpecialCasedSupportClass,
    .vtab_offset = _CSingleSpecialCasedSupport_VtabOffset,
    .table = &g_CSpecializedTupleSupportTable,
    .table_desc = &_CSpecializedTupleSupport_Table_desc,
    .methods = k_CSpecializedTupleSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CSpecializedTupleSupportClass),
};
constexpr Py_ssize_t _CSpecializedTupleSupport_VtabOffset = _CSingleSpecialCasedSupport_VtabOffset;

_CTypeVarSupport_Table g_CTypeVarSupportTable;
PyTypeObject _CTypeVarSupport_Type_obj;
PyRtFunctionDef k_CTypeVarSupportMethods[] = {PYRT_FUNC_END};
PyRtClassDef k_CTypeVarSupportClass = {
    .name = "_CTypeVarSupport",
    .size = sizeof(_CTypeVarSupport),
    .doc = "_CTypeVarSupport",
    .tp_flags = 0,
    .base = &_CSingleSpecialCasedSupport_Type,
    .base_def = &k_CSingleSpecialCasedSupportClass,
    .vtab_offset = _CSingleSpecialCasedSupport_VtabOffset,
    .table = &g_CTypeVarSupportTable,
    .table_desc = &_CTypeVarSupport_Table_desc,
    .methods = k_CTypeVarSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CTypeVarSupportClass),
};
constexpr Py_ssize_t _CTypeVarSupport_VtabOffset = _CSingleSpecialCasedSupport_VtabOffset;

static const PyRtField kCNamedTupleDefnFields[] = {
    PYRT_FIELD(CNamedTupleDefn, loc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CNamedTupleDefn, cls_name, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CNamedTupleDefn, field_name_list, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CNamedTupleDefn, field_hint_list, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
PyTypeObject CNamedTupleDefn_Type_obj;
PyRtFunctionDef kCNamedTupleDefnMethods[] = {PYRT_FUNC_END};
PyRtClassDef kCNamedTupleDefnClass = {
    .name = "CNamedTupleDefn",
    .size = sizeof(CNamedTupleDefn),
    .doc = "CNamedTupleDefn",
    .tp_flags = 0,
    .fields = kCNamedTupleDefnFields,
    .methods = kCNamedTupleDefnMethods,
    .slots = PYRT_CLASS_SLOTS(kCNamedTupleDefnClass),
};

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    InstallConstructors();
    gCSpecialCasedTypesSupportTable.base = *td::CDisposable_vtab;
    gCSpecialCasedTypesSupportTable._destroy_impl = CSpecialCasedTypesSupport__destroy_impl;
    gCSpecialCasedTypesSupportTable.ResolveGetItem = CSpecialCasedTypesSupport_ResolveGetItem;
    gCSpecialCasedTypesSupportTable.ResolveGetAttr = CSpecialCasedTypesSupport_ResolveGetAttr;
    gCSpecialCasedTypesSupportTable.ResolveCall = CSpecialCasedTypesSupport_ResolveCall;
    gCSpecialCasedTypesSupportTable.AddCompletions = CSpecialCasedTypesSupport_AddCompletions;
    g_CSingleSpecialCasedSupportTable.base = *td::CDisposable_vtab;
    g_CSingleSpecialCasedSupportTable.ResolveGetAttr = _CSingleSpecialCasedSupport_ResolveGetAttr;
    g_CSingleSpecialCasedSupportTable.ResolveGetItem = _CSingleSpecialCasedSupport_ResolveGetItem;
    g_CSingleSpecialCasedSupportTable.ResolveCall = _CSingleSpecialCasedSupport_ResolveCall;
    g_CSingleSpecialCasedSupportTable.AddCompletions = _CSingleSpecialCasedSupport_AddCompletions;
    g_CEnumSupportTable.base = g_CSingleSpecialCasedSupportTable;
    g_CEnumSupportTable._IsEnumSubClass = _CEnumSupport__IsEnumSubClass;
    g_CEnumSupportTable._GetClsDetailsIfEnumSubClass = _CEnumSupport__GetClsDetailsIfEnumSubClass;
    g_CEnumSupportTable._GetFullyScopedForEnumValue = _CEnumSupport__GetFullyScopedForEnumValue;
    g_CEnumSupportTable.base.ResolveGetAttr = _CEnumSupport_ResolveGetAttr;
    g_CEnumSupportTable.base.AddCompletions = _CEnumSupport_AddCompletions;
    g_CNamedTupleSupportTable.base = g_CSingleSpecialCasedSupportTable;
    g_CNamedTupleSupportTable._ResolveField = _CNamedTupleSupport__ResolveField;
    g_CNamedTupleSupportTable._GetDefnFromSubclass = _CNamedTupleSupport__GetDefnFromSubclass;
    g_CNamedTupleSupportTable._GetSpecializedClassName =
        _CNamedTupleSupport__GetSpecializedClassName;
    g_CNamedTupleSupportTable._ResolveCollectionsFunctionCall =
        _CNamedTupleSupport__ResolveCollectionsFunctionCall;
    g_CNamedTupleSupportTable._GetDefnFromCollectionsFunctionCall =
        _CNamedTupleSupport__GetDefnFromCollectionsFunctionCall;
    g_CNamedTupleSupportTable._FindNameListFromNode = _CNamedTupleSupport__FindNameListFromNode;
    g_CNamedTupleSupportTable._GetDefnFromTypingNamedTupleTrailer =
        _CNamedTupleSupport__GetDefnFromTypingNamedTupleTrailer;
    g_CNamedTupleSupportTable._GetDefnFromSpecializedClsSingle =
        _CNamedTupleSupport__GetDefnFromSpecializedClsSingle;
    g_CNamedTupleSupportTable._IsTypingNamedTupleInstance =
        _CNamedTupleSupport__IsTypingNamedTupleInstance;
    g_CNamedTupleSupportTable._IsTypingNamedTuple = _CNamedTupleSupport__IsTypingNamedTuple;
    g_CNamedTupleSupportTable.base.ResolveGetAttr = _CNamedTupleSupport_ResolveGetAttr;
    g_CNamedTupleSupportTable.base.ResolveGetItem = _CNamedTupleSupport_ResolveGetItem;
    g_CNamedTupleSupportTable.base.ResolveCall = _CNamedTupleSupport_ResolveCall;
    g_CNamedTupleSupportTable.base.AddCompletions = _CNamedTupleSupport_AddCompletions;
    g_CSpecializedTupleSupportTable.base = g_CSingleSpecialCasedSupportTable;
    g_CSpecializedTupleSupportTable._ResolveGetItemSingleArg =
        _CSpecializedTupleSupport__ResolveGetItemSingleArg;
    g_CSpecializedTupleSupportTable._FindIntVals = _CSpecializedTupleSupport__FindIntVals;
    g_CSpecializedTupleSupportTable._NormalizeIndexVal =
        _CSpecializedTupleSupport__NormalizeIndexVal;
    g_CSpecializedTupleSupportTable._ResolveGetItemSingleSliceArg =
        _CSpecializedTupleSupport__ResolveGetItemSingleSliceArg;
    g_CSpecializedTupleSupportTable.base.ResolveGetItem = _CSpecializedTupleSupport_ResolveGetItem;
    g_CTypeVarSupportTable.base = g_CSingleSpecialCasedSupportTable;
    g_CTypeVarSupportTable.base.ResolveCall = _CTypeVarSupport_ResolveCall;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CSpecialCasedTypesSupport_Type_obj, &kCSpecialCasedTypesSupportClass) <
        0)
        return -1;
    CSpecialCasedTypesSupport_Type = &CSpecialCasedTypesSupport_Type_obj;
    CSpecialCasedTypesSupport_vtab = &gCSpecialCasedTypesSupportTable;
    if (PyRt_ReadyClass(m, &_CSingleSpecialCasedSupport_Type_obj,
                        &k_CSingleSpecialCasedSupportClass) < 0)
        return -1;
    _CSingleSpecialCasedSupport_Type = &_CSingleSpecialCasedSupport_Type_obj;
    _CSingleSpecialCasedSupport_vtab = &g_CSingleSpecialCasedSupportTable;
    if (PyRt_ReadyClass(m, &_CEnumSupport_Type_obj, &k_CEnumSupportClass) < 0) return -1;
    _CEnumSupport_Type = &_CEnumSupport_Type_obj;
    _CEnumSupport_vtab = &g_CEnumSupportTable;
    if (PyRt_ReadyClass(m, &_CNamedTupleSupport_Type_obj, &k_CNamedTupleSupportClass) < 0)
        return -1;
    _CNamedTupleSupport_Type = &_CNamedTupleSupport_Type_obj;
    _CNamedTupleSupport_vtab = &g_CNamedTupleSupportTable;
    if (PyRt_ReadyClass(m, &_CSpecializedTupleSupport_Type_obj, &k_CSpecializedTupleSupportClass) <
        0)
        return -1;
    _CSpecializedTupleSupport_Type = &_CSpecializedTupleSupport_Type_obj;
    _CSpecializedTupleSupport_vtab = &g_CSpecializedTupleSupportTable;
    if (PyRt_ReadyClass(m, &_CTypeVarSupport_Type_obj, &k_CTypeVarSupportClass) < 0) return -1;
    _CTypeVarSupport_Type = &_CTypeVarSupport_Type_obj;
    _CTypeVarSupport_vtab = &g_CTypeVarSupportTable;
    if (PyRt_ReadyClass(m, &CNamedTupleDefn_Type_obj, &kCNamedTupleDefnClass) < 0) return -1;
    CNamedTupleDefn_Type = &CNamedTupleDefn_Type_obj;
    return 0;
}

}  // namespace duvadera::specialforms
