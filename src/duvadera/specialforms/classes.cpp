// The classes of duvadera.specialforms: field tables, method tables and descriptions.
#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

// Python code can read these fields but not assign them; DispatcherInit fills them. The list
// object itself is still mutable, which is why the dispatcher checks the type of each entry before
// using it.
static const PyRtField kCSpecialCasedTypesSupportFields[] = {
    PYRT_FIELD(CSpecialCasedTypesSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSpecialCasedTypesSupport, _fTypingSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSpecialCasedTypesSupport, _fSingleSpecialCasedList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CSpecialCasedTypesSupport_Table gCSpecialCasedTypesSupportTable;
PyTypeObject CSpecialCasedTypesSupport_Type_obj;
// The method table is defined in dispatcher.cpp beside the function it exposes, and is declared
// here so that the class definition can point to it.
extern PyRtFunctionDef kCSpecialCasedTypesSupportMethods[];
// The base is given as the address of a type pointer, not as the type itself, so the definition
// can be a static initializer while the pointer gets its value later.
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
// The table pointer lives in the CDisposable head of the object, so its offset is the same for the
// dispatcher, the supports' base and the classes derived from that base.
constexpr Py_ssize_t CSpecialCasedTypesSupport_VtabOffset = offsetof(td::CDisposable, vtab);

// SupportInit sets all three; the location cache is not an argument but is taken from the engine.
static const PyRtField k_CSingleSpecialCasedSupportFields[] = {
    PYRT_FIELD(_CSingleSpecialCasedSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleSpecialCasedSupport, _fTypingSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSingleSpecialCasedSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CSingleSpecialCasedSupport_Table g_CSingleSpecialCasedSupportTable;
PyTypeObject _CSingleSpecialCasedSupport_Type_obj;
// This is the one class here with Py_TPFLAGS_BASETYPE, so Python code may subclass it. The four
// concrete supports and the dispatcher have no such flag.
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
// Besides the type pointer, a derived support names its base's definition in base_def. It lists no
// fields of its own, since the engine, typing support and location cache belong to the base.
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
// The record type for a definition, CNamedTupleDefn, is a separate class further down; this one is
// a support like the others and shares the base's head and table offset.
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
// The table of this class begins with a copy of the base's table, which is what lets the
// dispatcher call it through the base's table type.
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
// Only the end marker: the class adds no Python methods, and the four question methods reach it
// through its base.
static PyRtFunctionDef k_CTypeVarSupportMethods[] = {PYRT_FUNC_END};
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

// The four parts of a definition are plain object fields, read-only from Python;
// CNamedTupleDefn_Init is installed as the constructor.
static const PyRtField kCNamedTupleDefnFields[] = {
    PYRT_FIELD(CNamedTupleDefn, loc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CNamedTupleDefn, cls_name, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CNamedTupleDefn, field_name_list, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CNamedTupleDefn, field_hint_list, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
PyTypeObject CNamedTupleDefn_Type_obj;
// There is no base, table or table offset here: the record takes no part in the dispatch and is
// not a CDisposable.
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
    // The constructors have to be in place before the types are readied, because a type without
    // its own tp_init takes its base's at that moment.
    InstallConstructors();
    // The CDisposable table is copied by value, so its pointer must already be set when this
    // function runs.
    gCSpecialCasedTypesSupportTable.base = *td::CDisposable_vtab;
    gCSpecialCasedTypesSupportTable._destroy_impl = CSpecialCasedTypesSupport__destroy_impl;
    g_CSingleSpecialCasedSupportTable.base = *td::CDisposable_vtab;
    // This step must stand between the copy above and the copies below. It writes the base's four
    // empty answers; were it to run after the derived copies, those tables would hold null slots
    // for every question a support does not answer itself.
    FillDispatcherTables();
    g_CEnumSupportTable.base = g_CSingleSpecialCasedSupportTable;
    g_CNamedTupleSupportTable.base = g_CSingleSpecialCasedSupportTable;
    g_CSpecializedTupleSupportTable.base = g_CSingleSpecialCasedSupportTable;
    g_CTypeVarSupportTable.base = g_CSingleSpecialCasedSupportTable;
    // The class's own slots come last, since a later copy of the base would overwrite them. The
    // enum table, for example, replaces ResolveGetAttr and AddCompletions and keeps the other two
    // answers of the base.
    FillEnumTable();
    FillNamedTupleTable();
    FillTupleTables();
}

int ReadyClasses(PyObject *m) {
    // Returns -1 at the first class that fails, with the earlier ones already readied and their
    // pointers set.
    if (PyRt_ReadyClass(m, &CSpecialCasedTypesSupport_Type_obj, &kCSpecialCasedTypesSupportClass) <
        0)
        return -1;
    // The type and table pointers are published only after the class is ready, so they stay unset
    // if readying fails.
    CSpecialCasedTypesSupport_Type = &CSpecialCasedTypesSupport_Type_obj;
    CSpecialCasedTypesSupport_vtab = &gCSpecialCasedTypesSupportTable;
    if (PyRt_ReadyClass(m, &_CSingleSpecialCasedSupport_Type_obj,
                        &k_CSingleSpecialCasedSupportClass) < 0)
        return -1;
    // This must precede the four derived classes, whose definitions read their base through this
    // pointer.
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
    // The record type has no table, so only its type pointer is published.
    if (PyRt_ReadyClass(m, &CNamedTupleDefn_Type_obj, &kCNamedTupleDefnClass) < 0) return -1;
    CNamedTupleDefn_Type = &CNamedTupleDefn_Type_obj;
    return 0;
}

}  // namespace duvadera::specialforms
