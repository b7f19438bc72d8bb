// The classes of duvadera.literaleval: field tables, method tables and descriptions.
#include "duvadera/literaleval/internal.h"

namespace duvadera::literaleval {

// Defines the three extension classes of the module and connects them to their native
// implementations. Each class pairs a field table, a method table and a type object with a
// description that points at all of them. Set-up first runs FillTables, which puts the native
// functions into the method tables, and then ReadyClasses, which turns the descriptions into live
// types and sets the module's own type and table pointers. Both steps need CDisposable bound
// beforehand, because its table is copied and its type is the base.
static const PyRtField kCLiteralSupportFields[] = {
    PYRT_FIELD(CLiteralSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CLiteralSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
CLiteralSupport_Table gCLiteralSupportTable;
PyTypeObject CLiteralSupport_Type_obj;
PyRtClassDef kCLiteralSupportClass = {
    .name = "CLiteralSupport",
    .size = sizeof(CLiteralSupport),
    .doc = "CLiteralSupport",
    .tp_flags = 0,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCLiteralSupportTable,
    .table_desc = &CLiteralSupport_Table_desc,
    .fields = kCLiteralSupportFields,
    .methods = kCLiteralSupportMethods,
    .slots = PYRT_CLASS_SLOTS(kCLiteralSupportClass),
};
constexpr Py_ssize_t CLiteralSupport_VtabOffset = offsetof(td::CDisposable, vtab);

static const PyRtField kCValueFinderFields[] = {
    PYRT_FIELD(CValueFinder, _fToText, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
CValueFinder_Table gCValueFinderTable;
PyTypeObject CValueFinder_Type_obj;
extern PyRtFunctionDef kCValueFinderMethods[];
PyRtClassDef kCValueFinderClass = {
    .name = "CValueFinder",
    .size = sizeof(CValueFinder),
    .doc = "CValueFinder",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCValueFinderTable,
    .table_desc = &CValueFinder_Table_desc,
    .fields = kCValueFinderFields,
    .methods = kCValueFinderMethods,
    .slots = PYRT_CLASS_SLOTS(kCValueFinderClass),
};
constexpr Py_ssize_t CValueFinder_VtabOffset = offsetof(td::CDisposable, vtab);

// Only the fields this class adds; _fToText is listed with CValueFinder, whose struct is embedded
// as the first member.
static const PyRtField kCValueFinderImplFields[] = {
    PYRT_FIELD(CValueFinderImpl, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CValueFinderImpl, kMaxValueCount, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(CValueFinderImpl, _kNoValue, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
CValueFinderImpl_Table gCValueFinderImplTable;
PyTypeObject CValueFinderImpl_Type_obj;
PyRtClassDef kCValueFinderImplClass = {
    .name = "CValueFinderImpl",
    .size = sizeof(CValueFinderImpl),
    .doc = "CValueFinderImpl",
    .tp_flags = 0,
    .base = &CValueFinder_Type,
    .base_def = &kCValueFinderClass,
    .vtab_offset = CValueFinder_VtabOffset,
    .table = &gCValueFinderImplTable,
    .table_desc = &CValueFinderImpl_Table_desc,
    .fields = kCValueFinderImplFields,
    .methods = kCValueFinderImplMethods,
    .slots = PYRT_CLASS_SLOTS(kCValueFinderImplClass),
};
constexpr Py_ssize_t CValueFinderImpl_VtabOffset = CValueFinder_VtabOffset;

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    InstallConstructors();
    // Copies by value through CDisposable_vtab, so that pointer must be bound before this runs;
    // RunSetUp does so just before calling fill_tables.
    gCLiteralSupportTable.base = *td::CDisposable_vtab;
    gCLiteralSupportTable._AddResolvedsForLiteral = LS_AddResolvedsForLiteral;
    gCLiteralSupportTable._SpecializedTupleSingle = LS_SpecializedTupleSingle;
    gCLiteralSupportTable._HintForToks = LS_HintForToks;
    gCLiteralSupportTable._InferredHintForDict = LS_InferredHintForDict;
    gCLiteralSupportTable._HintSetToSingleHint = LS_HintSetToSingleHint;
    gCLiteralSupportTable._AddForSingleToken = LS_AddForSingleToken;
    gCLiteralSupportTable._AddResolvedsForLiteralSingle = LS_AddResolvedsForLiteralSingle;
    gCLiteralSupportTable._ClassNameForLiteral = LS_ClassNameForLiteral;
    gCValueFinderTable.base = *td::CDisposable_vtab;
    gCValueFinderTable.FindValues = CValueFinder_FindValues;
    gCValueFinderTable.FindValuesFromNode = CValueFinder_FindValuesFromNode;
    // Must follow the two CValueFinder assignments above, since later changes to that table would
    // not reach this copy.
    gCValueFinderImplTable.base = gCValueFinderTable;
    gCValueFinderImplTable._AddValuesFromTerm = VF_AddValuesFromTerm;
    gCValueFinderImplTable._AddValuesFromSingleResolved = VF_AddValuesFromSingleResolved;
    gCValueFinderImplTable._AddValuesFromNode = VF_AddValuesFromNode;
    gCValueFinderImplTable._AddValuesFromOperatorExpressionNode =
        VF_AddValuesFromOperatorExpressionNode;
    gCValueFinderImplTable._AddValue = VF_AddValue;
    gCValueFinderImplTable._ApplyUnaryOperator = VF_ApplyUnaryOperator;
    gCValueFinderImplTable._ApplyBinaryOperator = VF_ApplyBinaryOperator;
    // FindValues and FindValuesFromNode belong to the base part of the table, so they are replaced
    // there. A caller that holds only a CValueFinder pointer then reaches the VF_ versions. Doing
    // this before the copy above would lose them.
    gCValueFinderImplTable.base.FindValues = VF_FindValues;
    gCValueFinderImplTable.base.FindValuesFromNode = VF_FindValuesFromNode;
}

// Stops at the first failure with -1; classes readied before it keep their pointers set.
int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CLiteralSupport_Type_obj, &kCLiteralSupportClass) < 0) return -1;
    CLiteralSupport_Type = &CLiteralSupport_Type_obj;
    CLiteralSupport_vtab = &gCLiteralSupportTable;
    if (PyRt_ReadyClass(m, &CValueFinder_Type_obj, &kCValueFinderClass) < 0) return -1;
    // Has to be set before CValueFinderImpl is readied, because that description names its base
    // through this variable.
    CValueFinder_Type = &CValueFinder_Type_obj;
    CValueFinder_vtab = &gCValueFinderTable;
    if (PyRt_ReadyClass(m, &CValueFinderImpl_Type_obj, &kCValueFinderImplClass) < 0) return -1;
    CValueFinderImpl_Type = &CValueFinderImpl_Type_obj;
    CValueFinderImpl_vtab = &gCValueFinderImplTable;
    return 0;
}

}  // namespace duvadera::literaleval
