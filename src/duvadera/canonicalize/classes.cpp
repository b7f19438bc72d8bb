// The classes of duvadera.canonicalize: field tables, method tables and descriptions.
#include "duvadera/canonicalize/internal.h"

namespace duvadera::canonicalize {

// Describes the interface class and its implementation to the runtime, and fills the method tables
// that native callers go through. The class definitions hold only the addresses of the tables, so
// FillTables can fill them at run time. Each object has a single vtab pointer, placed in the
// CResolvedReducer part, and an implementation object's table begins as a copy of the interface's.
// ReadyClasses then readies the interface before the implementation that derives from it.
CResolvedReducer_Table gCResolvedReducerTable;
PyTypeObject CResolvedReducer_Type_obj;
extern PyRtFunctionDef kCResolvedReducerMethods[];
// Py_TPFLAGS_BASETYPE lets Python code subclass the interface; such subclasses are what the
// dispatch in CResolvedReducer_ReduceResolved looks for.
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

// Each row names a member of the struct together with its kind, so changing a member's type in
// CResolvedReducerImpl means changing its row too. The two flags are plain ints in the struct,
// shown to Python as bools.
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
// Without Py_TPFLAGS_BASETYPE Python cannot subclass this class, a fact NewReducer relies on. The
// base is given as the address of the CResolvedReducer_Type pointer, which is null until
// ReadyClasses has readied the interface. The vtab offset is the interface's, so code holding a
// CResolvedReducer pointer finds the table in the same place.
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
    CResolvedReducerImpl_Type_obj.tp_init = CResolvedReducerImpl_InitObject;
    gCResolvedReducerTable.ReduceResolved = CResolvedReducer_ReduceResolved;
    // The copy has to follow the line that fills the interface table and precede the
    // ReduceResolved assignment at the end, which it would otherwise overwrite. The tables start
    // zeroed, so a slot added to the header but not assigned here stays null.
    gCResolvedReducerImplTable.base = gCResolvedReducerTable;
    gCResolvedReducerImplTable._Init = Impl_Init;
    gCResolvedReducerImplTable.Clear = Impl_Clear;
    gCResolvedReducerImplTable._IsAlwaysCanonicalKind = Impl_IsAlwaysCanonicalKind;
    gCResolvedReducerImplTable._IsTypeHintKind = Impl_IsTypeHintKind;
    gCResolvedReducerImplTable._AddToReducedSet = Impl_AddToReducedSet;
    gCResolvedReducerImplTable._AddSingleToReducedSet = Impl_AddSingleToReducedSet;
    gCResolvedReducerImplTable._ReduceGenerics = Impl_ReduceGenerics;
    gCResolvedReducerImplTable._ReduceSpecializedList = Impl_ReduceSpecializedList;
    gCResolvedReducerImplTable._AllSubscriptsSubset = Impl_AllSubscriptsSubset;
    gCResolvedReducerImplTable._GetUnionChoices = Impl_GetUnionChoices;
    gCResolvedReducerImplTable._GetClassNameOfClassOrInstance = Impl_GetClassNameOfClassOrInstance;
    gCResolvedReducerImplTable._ReduceSpecialFormSingle = Impl_ReduceSpecialFormSingle;
    gCResolvedReducerImplTable._ReduceTypeHintSingleResolved = Impl_ReduceTypeHintSingleResolved;
    gCResolvedReducerImplTable._ReduceGenericSubscripts = Impl_ReduceGenericSubscripts;
    gCResolvedReducerImplTable._ConvertSingleResolvedFromHint = Impl_ConvertSingleResolvedFromHint;
    // Replaces only the copied entry: the interface's own table keeps the dispatching version.
    gCResolvedReducerImplTable.base.ReduceResolved = Impl_ReduceResolved;
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CResolvedReducer_Type_obj, &kCResolvedReducerClass) < 0) return -1;
    // The implementation's definition reads its base through this pointer, so it must be set
    // before the second PyRt_ReadyClass call.
    CResolvedReducer_Type = &CResolvedReducer_Type_obj;
    CResolvedReducer_vtab = &gCResolvedReducerTable;
    if (PyRt_ReadyClass(m, &CResolvedReducerImpl_Type_obj, &kCResolvedReducerImplClass) < 0)
        return -1;
    CResolvedReducerImpl_Type = &CResolvedReducerImpl_Type_obj;
    CResolvedReducerImpl_vtab = &gCResolvedReducerImplTable;
    return 0;
}

}  // namespace duvadera::canonicalize
