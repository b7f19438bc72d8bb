// The classes of duvadera.inferencecore: field tables, method tables and descriptions.
#include "duvadera/inferencecore/callmatch.h"
#include "duvadera/inferencecore/generics.h"
#include "duvadera/inferencecore/typingforms.h"

// The abstract operations and the default slots take the slots' full
// signatures and need none of them.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::inferencecore {

namespace {

// Describes the module's extension classes to the runtime: for each one a C struct size, a field
// list, a method list and, where it has operations, a table of C function pointers. A Python call
// on the typing support class enters a py_ wrapper, which unpacks the argument array, converts
// flags and jumps through the table stored in the instance. FillTables writes the global tables,
// copying a base table into its derived one before setting overrides. ReadyClasses then readies
// the types, bases first, and publishes the type and table pointers. The exported CDisposable
// table must already be set when FillTables runs, because it is dereferenced there.
PyObject *py_CTypingGenericSupport_IsSpecialForm(PyObject *self, PyObject *const *a);
// This body fills the base table's slot, so it is what a call reaches when no derived table has
// replaced the entry. RaiseAbstract is instantiated with the slot's own return type: int for the
// yes/no operations here and PyObject * for those that return an object. A new abstract operation
// must keep that match.
int CTypingGenericSupport_IsSpecialForm(CTypingGenericSupport *self, PyObject *arg0,
                                        const CTypingGenericSupport_IsSpecialForm_opt *opt) {
    return familysupport::RaiseAbstract<int>();
}
PyObject *py_CTypingGenericSupport_GetSingleForSpecialFormName(PyObject *self, PyObject *const *a);
// The optional argument travels in the opt struct rather than as a plain parameter, so an override
// must accept the same struct to fit the slot. FillTables puts _CTypingGenericSupportImpl's
// version into the embedded base part of the derived table, which leaves this body to the base
// class's own table.
PyObject *CTypingGenericSupport_GetSingleForSpecialFormName(
    CTypingGenericSupport *self, PyObject *name,
    const CTypingGenericSupport_GetSingleForSpecialFormName_opt *opt) {
    return familysupport::RaiseAbstract<PyObject *>();
}
PyObject *py_CTypingGenericSupport_GetClassDetailsByName(PyObject *self, PyObject *const *a);
PyObject *CTypingGenericSupport_GetClassDetailsByName(CTypingGenericSupport *self, PyObject *loc,
                                                      PyObject *cls_name, PyObject *ctx) {
    return familysupport::RaiseAbstract<PyObject *>();
}
PyObject *py_CTypingGenericSupport_GetClassDetails(PyObject *self, PyObject *const *a);
PyObject *CTypingGenericSupport_GetClassDetails(CTypingGenericSupport *self,
                                                PyObject *single_or_resolved, PyObject *ctx) {
    return familysupport::RaiseAbstract<PyObject *>();
}
PyObject *py_CTypingGenericSupport__PrefixSingleExprForNewScope(PyObject *self, PyObject *const *a);
// All four objects are required, and the order here is the order in which the wrapper passes a[0]
// to a[3]. Swapping new_default_loc and new_default_scope would still compile, since both are
// PyObject pointers, so the signature, the wrapper and the method's argument text have to be
// changed together.
PyObject *CTypingGenericSupport__PrefixSingleExprForNewScope(CTypingGenericSupport *self,
                                                             PyObject *expr,
                                                             PyObject *new_default_loc,
                                                             PyObject *new_default_scope,
                                                             PyObject *ctx) {
    return familysupport::RaiseAbstract<PyObject *>();
}
PyObject *py_CTypingGenericSupport_IsAny(PyObject *self, PyObject *const *a);
int CTypingGenericSupport_IsAny(CTypingGenericSupport *self, PyObject *term, PyObject *ctx) {
    return familysupport::RaiseAbstract<int>();
}
PyObject *py_CTypingGenericSupport_IsSpecializedTupleInstanceSingle(PyObject *self,
                                                                    PyObject *const *a);
int CTypingGenericSupport_IsSpecializedTupleInstanceSingle(CTypingGenericSupport *self,
                                                           PyObject *single) {
    return familysupport::RaiseAbstract<int>();
}
PyObject *py_CTypingGenericSupport_IsSingleResolvedAny(PyObject *self, PyObject *const *a);
// can_resolve is a C int here, although Python passes an object. The wrapper does the conversion,
// so C callers that go straight through the table must supply an already converted flag.
int CTypingGenericSupport_IsSingleResolvedAny(CTypingGenericSupport *self, PyObject *single_r,
                                              int can_resolve, PyObject *ctx) {
    return familysupport::RaiseAbstract<int>();
}
PyObject *py_CTypingGenericSupport_GetSpecialFormName(PyObject *self, PyObject *const *a);
PyObject *CTypingGenericSupport_GetSpecialFormName(CTypingGenericSupport *self, PyObject *single_r,
                                                   int can_resolve, PyObject *ctx) {
    return familysupport::RaiseAbstract<PyObject *>();
}
PyObject *py_CTypingGenericSupport_IsSingleAnyStr(PyObject *self, PyObject *const *a);
int CTypingGenericSupport_IsSingleAnyStr(CTypingGenericSupport *self, PyObject *single_r,
                                         int can_resolve, PyObject *ctx) {
    return familysupport::RaiseAbstract<int>();
}
PyObject *py_CTypingGenericSupport_IsAnything(PyObject *self, PyObject *const *a);
int CTypingGenericSupport_IsAnything(CTypingGenericSupport *self, PyObject *term, PyObject *ctx) {
    return familysupport::RaiseAbstract<int>();
}
// The Python forms go through the instance's table, so a subclass's
// implementation answers them.
const CTypingGenericSupport_Table *TypingTableOf(PyObject *self) {
    // The class has no table pointer of its own: it lives in the embedded CDisposable part, hence
    // base.vtab and the cast to the wider table type. The cast holds because tables for this
    // family start from a CTypingGenericSupport_Table, as _CTypingGenericSupportImpl's does
    // through its base member. Nothing here checks the type of self, so the wrappers may be bound
    // to this class and its subclasses and to nothing else.
    return reinterpret_cast<const CTypingGenericSupport_Table *>(
        reinterpret_cast<CTypingGenericSupport *>(self)->base.vtab);
}
PyObject *py_CTypingGenericSupport_IsSpecialForm(PyObject *self, PyObject *const *a) {
    // Zero initialisation means n is 0 and arg1 is null until an argument is seen. A call with one
    // argument leaves a[1] null and passes n = 0; a call that passes None explicitly has a
    // non-null a[1] and passes n = 1. The implementation can therefore tell an omitted argument
    // from a given one.
    CTypingGenericSupport_IsSpecialForm_opt opt = {};
    if (a[1]) {
        opt.arg1 = a[1];
        opt.n = 1;
    }
    // The slot answers with a C int, and FlagToPython makes the Python result from it, including
    // the case where the slot reports failure. The address of opt is to a local, so an
    // implementation must not keep it after returning.
    return familysupport::FlagToPython(TypingTableOf(self)->IsSpecialForm(
        reinterpret_cast<CTypingGenericSupport *>(self), a[0], &opt));
}
PyObject *py_CTypingGenericSupport_GetSingleForSpecialFormName(PyObject *self, PyObject *const *a) {
    // Same convention as IsSpecialForm, with loc as the optional member: n becomes 1 only when
    // a[1] is non-null. Setting loc without n would leave an implementation that tests n first
    // treating the argument as absent.
    CTypingGenericSupport_GetSingleForSpecialFormName_opt opt = {};
    if (a[1]) {
        opt.loc = a[1];
        opt.n = 1;
    }
    return TypingTableOf(self)->GetSingleForSpecialFormName(
        reinterpret_cast<CTypingGenericSupport *>(self), a[0], &opt);
}
PyObject *py_CTypingGenericSupport_GetClassDetailsByName(PyObject *self, PyObject *const *a) {
    // The arguments are all required by the method's signature text, so they are forwarded without
    // null tests. The returned object is handed straight to Python, which means the slot has to
    // return a new reference, or null with an exception set.
    return TypingTableOf(self)->GetClassDetailsByName(
        reinterpret_cast<CTypingGenericSupport *>(self), a[0], a[1], a[2]);
}
PyObject *py_CTypingGenericSupport_GetClassDetails(PyObject *self, PyObject *const *a) {
    return TypingTableOf(self)->GetClassDetails(reinterpret_cast<CTypingGenericSupport *>(self),
                                                a[0], a[1]);
}
PyObject *py_CTypingGenericSupport__PrefixSingleExprForNewScope(PyObject *self,
                                                                PyObject *const *a) {
    // The indexes follow the signature text "expr, new_default_loc, new_default_scope, ctx", so
    // a[3] is ctx. The array carries no names, and a reordered signature would silently send the
    // wrong object to each parameter.
    return TypingTableOf(self)->_PrefixSingleExprForNewScope(
        reinterpret_cast<CTypingGenericSupport *>(self), a[0], a[1], a[2], a[3]);
}
PyObject *py_CTypingGenericSupport_IsAny(PyObject *self, PyObject *const *a) {
    return familysupport::FlagToPython(
        TypingTableOf(self)->IsAny(reinterpret_cast<CTypingGenericSupport *>(self), a[0], a[1]));
}
PyObject *py_CTypingGenericSupport_IsSpecializedTupleInstanceSingle(PyObject *self,
                                                                    PyObject *const *a) {
    // Takes a single argument and no ctx, unlike the neighbouring tests, so a[0] is the only
    // element that may be read from the array.
    return familysupport::FlagToPython(TypingTableOf(self)->IsSpecializedTupleInstanceSingle(
        reinterpret_cast<CTypingGenericSupport *>(self), a[0]));
}
PyObject *py_CTypingGenericSupport_IsSingleResolvedAny(PyObject *self, PyObject *const *a) {
    int can_resolve;
    // The flag is converted before the table is consulted. Conversion can fail, since testing a
    // Python object for truth may raise, and then the wrapper returns null with that error and the
    // operation does not run. The early return also keeps the uninitialised can_resolve from being
    // read.
    if (familysupport::FlagFromPython(a[1], &can_resolve) < 0) return nullptr;
    return familysupport::FlagToPython(TypingTableOf(self)->IsSingleResolvedAny(
        reinterpret_cast<CTypingGenericSupport *>(self), a[0], can_resolve, a[2]));
}
PyObject *py_CTypingGenericSupport_GetSpecialFormName(PyObject *self, PyObject *const *a) {
    int can_resolve;
    if (familysupport::FlagFromPython(a[1], &can_resolve) < 0) return nullptr;
    // The flag is converted on the way in, but the result is already an object, so it is returned
    // as it is. Wrapping it in FlagToPython, as the yes/no operations do, would not fit the slot's
    // return type.
    return TypingTableOf(self)->GetSpecialFormName(reinterpret_cast<CTypingGenericSupport *>(self),
                                                   a[0], can_resolve, a[2]);
}
PyObject *py_CTypingGenericSupport_IsSingleAnyStr(PyObject *self, PyObject *const *a) {
    int can_resolve;
    if (familysupport::FlagFromPython(a[1], &can_resolve) < 0) return nullptr;
    // Argument a[1] has been replaced by can_resolve at this point, while a[0] and a[2] are
    // forwarded untouched. Passing a[1] itself would not compile against the int parameter, which
    // guards against skipping the conversion.
    return familysupport::FlagToPython(TypingTableOf(self)->IsSingleAnyStr(
        reinterpret_cast<CTypingGenericSupport *>(self), a[0], can_resolve, a[2]));
}
PyObject *py_CTypingGenericSupport_IsAnything(PyObject *self, PyObject *const *a) {
    return familysupport::FlagToPython(TypingTableOf(self)->IsAnything(
        reinterpret_cast<CTypingGenericSupport *>(self), a[0], a[1]));
}

}  // namespace

// Both rows are read-only and carry no pickling flag, in line with the class description, which
// names no reconstructor. In these tables the two go together: a class with a reconstructor marks
// all of its own rows as pickled.
static const PyRtField kCSimpleConditionEvaluatorFields[] = {
    PYRT_FIELD(CSimpleConditionEvaluator, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSimpleConditionEvaluator, _fEvaluationCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
// This is static storage, so the slots are null until FillTables assigns them. The class
// description may take the table's address earlier because it stores a pointer, not a copy, but no
// operation may be called through the table before it is filled.
CSimpleConditionEvaluator_Table gCSimpleConditionEvaluatorTable;
// Storage for the type itself, empty until PyRt_ReadyClass completes it. Other code refers to the
// type through the separate CSimpleConditionEvaluator_Type pointer, which ReadyClasses sets after
// that step succeeds.
PyTypeObject CSimpleConditionEvaluator_Type_obj;
extern PyRtFunctionDef kCSimpleConditionEvaluatorMethods[];
// base holds the address of the pointer variable CDisposable_Type and not the type's own address,
// so the pointer can be filled in after this object is initialised and is read when the class is
// readied. Py_TPFLAGS_BASETYPE permits subclassing from Python. The table pointer sits in the
// inherited CDisposable part, which is why vtab_offset is taken from that struct.
PyRtClassDef kCSimpleConditionEvaluatorClass = {
    .name = "CSimpleConditionEvaluator",
    .size = sizeof(CSimpleConditionEvaluator),
    .doc = "CSimpleConditionEvaluator",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCSimpleConditionEvaluatorTable,
    .table_desc = &CSimpleConditionEvaluator_Table_desc,
    .fields = kCSimpleConditionEvaluatorFields,
    .methods = kCSimpleConditionEvaluatorMethods,
    .slots = PYRT_CLASS_SLOTS(kCSimpleConditionEvaluatorClass),
};
// Derived classes have to use this same offset, because an instance holds one table pointer and
// code that knows only the base type reads it from there.
constexpr Py_ssize_t CSimpleConditionEvaluator_VtabOffset = offsetof(td::CDisposable, vtab);

// Every field is pickled; the three texts are not followed by the collector.
constexpr unsigned kDetailsState = PYRT_F_READONLY | PYRT_F_PICKLED;
// Skipping traversal is sound for text because a str refers to no other object and so cannot be
// part of a reference cycle. The flag must not be put on a field that can hold a container or a
// record, or the collector would miss cycles that run through it.
constexpr unsigned kDetailsText = kDetailsState | PYRT_F_NOTRAVERSE;
// The kind in each row has to agree with the struct member's C type, since a flag is stored as a
// plain value while the object, list and set kinds are references. The list, set and single rows
// stay visible to the collector because class records can reach one another through their base
// lists. A member added to the struct needs a row here as well, or it is neither exposed nor
// pickled.
static const PyRtField kCClassDetailsFields[] = {
    PYRT_FIELD(CClassDetails, fIsGenericClass, PYRT_F_BOOL, kDetailsState),
    PYRT_FIELD(CClassDetails, fIsGenericSubClass, PYRT_F_BOOL, kDetailsState),
    PYRT_FIELD(CClassDetails, fDefinedScopeName, PYRT_F_OBJECT, kDetailsText),
    PYRT_FIELD(CClassDetails, fNoSubscriptsDefinedScopeName, PYRT_F_OBJECT, kDetailsText),
    PYRT_FIELD(CClassDetails, fSubscripts, PYRT_F_OBJECT, kDetailsText),
    PYRT_FIELD(CClassDetails, fPrimarySingle, PYRT_F_OBJECT, kDetailsState),
    PYRT_FIELD(CClassDetails, fAllSingles, PYRT_F_SET, kDetailsState),
    PYRT_FIELD(CClassDetails, fOrderedTypeVars, PYRT_F_LIST, kDetailsState),
    PYRT_FIELD(CClassDetails, fPyiOrderedTypeVars, PYRT_F_LIST, kDetailsState),
    PYRT_FIELD(CClassDetails, fRawTree, PYRT_F_LIST, kDetailsState),
    PYRT_FIELD(CClassDetails, fResolvedBaseList, PYRT_F_LIST, kDetailsState),
    PYRT_FIELD(CClassDetails, fImmediateBaseList, PYRT_F_LIST, kDetailsState),
    PYRT_FIELD(CClassDetails, fAllBaseDetailsList, PYRT_F_LIST, kDetailsState),
    PYRT_FIELD(CClassDetails, fFinalized, PYRT_F_BOOL, kDetailsState),
    PYRT_FIELD(CClassDetails, fAllBasesResolved, PYRT_F_BOOL, kDetailsState),
    PYRT_FIELDS_END};
// CClassDetails is the root of its own small family, so this table has no base part to copy. It
// must be filled before CClassDetailsImpl's table, which starts as a copy of it.
CClassDetails_Table gCClassDetailsTable;
PyTypeObject CClassDetails_Type_obj;
extern PyRtFunctionDef kCClassDetailsMethods[];
// No base is given, so the struct carries its own vtab member and the offset is taken from
// CClassDetails itself. The reconstructor is given by name, so renaming that function means
// changing this string too, and pickles that refer to the old name would no longer load.
PyRtClassDef kCClassDetailsClass = {
    .name = "CClassDetails",
    .size = sizeof(CClassDetails),
    .doc = "CClassDetails",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CClassDetails, vtab),
    .table = &gCClassDetailsTable,
    .table_desc = &CClassDetails_Table_desc,
    .fields = kCClassDetailsFields,
    .methods = kCClassDetailsMethods,
    .reconstructor = "_ReconstructCClassDetails",
    .flags = PYRT_CLASS_PICKLE_LATE_STATE,  // base records lead back to their subclasses
    .slots = PYRT_CLASS_SLOTS(kCClassDetailsClass),
};
// CClassDetailsImpl reuses this constant for its own offset, so moving vtab within the struct
// updates both classes together.
constexpr Py_ssize_t CClassDetails_VtabOffset = offsetof(CClassDetails, vtab);

// A single row, since the rest of the instance is the CDisposable part. _CTypingGenericSupportImpl
// does not repeat it: the derived description points back to this class through base_def.
static const PyRtField kCTypingGenericSupportFields[] = {
    PYRT_FIELD(CTypingGenericSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};
CTypingGenericSupport_Table gCTypingGenericSupportTable;
PyTypeObject CTypingGenericSupport_Type_obj;
// Each signature text fixes the layout of the array its wrapper receives: "single_r, can_resolve,
// ctx" gives a[0], a[1] and a[2], and the wrapper converts a[1] as the flag. The names are also
// the keyword names Python callers use, so renaming one changes the interface. A default written
// as =None marks an argument for which the wrapper must test the array element for null.
PyRtFunctionDef kCTypingGenericSupportMethods[] = {
    PYRT_FUNC("IsSpecialForm", "arg0, arg1=None", py_CTypingGenericSupport_IsSpecialForm,
              "CTypingGenericSupport.IsSpecialForm."),
    PYRT_FUNC("GetSingleForSpecialFormName", "name, loc=None",
              py_CTypingGenericSupport_GetSingleForSpecialFormName,
              "CTypingGenericSupport.GetSingleForSpecialFormName."),
    PYRT_FUNC("GetClassDetailsByName", "loc, cls_name, ctx",
              py_CTypingGenericSupport_GetClassDetailsByName,
              "CTypingGenericSupport.GetClassDetailsByName."),
    PYRT_FUNC("GetClassDetails", "single_or_resolved, ctx",
              py_CTypingGenericSupport_GetClassDetails, "CTypingGenericSupport.GetClassDetails."),
    PYRT_FUNC("_PrefixSingleExprForNewScope", "expr, new_default_loc, new_default_scope, ctx",
              py_CTypingGenericSupport__PrefixSingleExprForNewScope,
              "CTypingGenericSupport._PrefixSingleExprForNewScope."),
    PYRT_FUNC("IsAny", "term, ctx", py_CTypingGenericSupport_IsAny, "CTypingGenericSupport.IsAny."),
    PYRT_FUNC("IsSpecializedTupleInstanceSingle", "single",
              py_CTypingGenericSupport_IsSpecializedTupleInstanceSingle,
              "CTypingGenericSupport.IsSpecializedTupleInstanceSingle."),
    PYRT_FUNC("IsSingleResolvedAny", "single_r, can_resolve, ctx",
              py_CTypingGenericSupport_IsSingleResolvedAny,
              "CTypingGenericSupport.IsSingleResolvedAny."),
    PYRT_FUNC("GetSpecialFormName", "single_r, can_resolve, ctx",
              py_CTypingGenericSupport_GetSpecialFormName,
              "CTypingGenericSupport.GetSpecialFormName."),
    PYRT_FUNC("IsSingleAnyStr", "single_r, can_resolve, ctx",
              py_CTypingGenericSupport_IsSingleAnyStr, "CTypingGenericSupport.IsSingleAnyStr."),
    PYRT_FUNC("IsAnything", "term, ctx", py_CTypingGenericSupport_IsAnything,
              "CTypingGenericSupport.IsAnything."),
    PYRT_FUNC_END};
// The class can be subclassed from Python, and its table holds the abstract bodies, so its
// operations raise unless a derived table supplies real ones. The methods need no counterpart in
// the derived class, because the wrappers look up the table of the instance they are called on.
PyRtClassDef kCTypingGenericSupportClass = {
    .name = "CTypingGenericSupport",
    .size = sizeof(CTypingGenericSupport),
    .doc = "CTypingGenericSupport",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCTypingGenericSupportTable,
    .table_desc = &CTypingGenericSupport_Table_desc,
    .fields = kCTypingGenericSupportFields,
    .methods = kCTypingGenericSupportMethods,
    .slots = PYRT_CLASS_SLOTS(kCTypingGenericSupportClass),
};
// _CTypingGenericSupportImpl takes its offset from this constant, which is what lets TypingTableOf
// read the table of either class in the same way.
constexpr Py_ssize_t CTypingGenericSupport_VtabOffset = offsetof(td::CDisposable, vtab);

// All of these are object references, and none is pickled. CInferenceCoreImpl inherits them, so a
// row removed here also disappears from the derived class.
static const PyRtField kCInferenceCoreFields[] = {
    PYRT_FIELD(CInferenceCore, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCore, _fSimpleConditionEvaluator, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCore, _fTypingGenericSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCore, fValueFinder, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCore, fLog, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CInferenceCore_Table gCInferenceCoreTable;
PyTypeObject CInferenceCore_Type_obj;
extern PyRtFunctionDef kCInferenceCoreMethods[];
// Like the typing support class, this is a subclassable base placed on CDisposable.
// CInferenceCoreImpl replaces each operation that FillTables installs in this table, so for its
// instances only the CDisposable entries are taken over unchanged.
PyRtClassDef kCInferenceCoreClass = {
    .name = "CInferenceCore",
    .size = sizeof(CInferenceCore),
    .doc = "CInferenceCore",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCInferenceCoreTable,
    .table_desc = &CInferenceCore_Table_desc,
    .fields = kCInferenceCoreFields,
    .methods = kCInferenceCoreMethods,
    .slots = PYRT_CLASS_SLOTS(kCInferenceCoreClass),
};
constexpr Py_ssize_t CInferenceCore_VtabOffset = offsetof(td::CDisposable, vtab);

// _fInfoFilterList is declared with the list kind, unlike the two plain object rows above it, so
// it must hold a real list or the struct's empty value and not just any sequence.
static const PyRtField k_CIsDefinedSupportFields[] = {
    PYRT_FIELD(_CIsDefinedSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CIsDefinedSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CIsDefinedSupport, _fInfoFilterList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CIsDefinedSupport_Table g_CIsDefinedSupportTable;
PyTypeObject _CIsDefinedSupport_Type_obj;
// The list consists of its end marker alone: the class adds no methods callable from Python, and
// its operations are reached from C through the table. The marker must stay, as it is what ends
// the walk over the list.
PyRtFunctionDef k_CIsDefinedSupportMethods[] = {PYRT_FUNC_END};
// This class stands alone. It has no base, so it gets none of CDisposable's operations and keeps
// its own vtab member, and tp_flags without Py_TPFLAGS_BASETYPE means Python code cannot subclass
// it.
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

// Only the members this class adds are listed; those of CClassDetails come from the base's
// description. The rows use kDetailsState so that they are pickled along with the base's, and a
// row without that flag would be lost when a record is copied through pickle.
static const PyRtField kCClassDetailsImplFields[] = {
    PYRT_FIELD(CClassDetailsImpl, _fTypeVarSubstitutionDict, PYRT_F_DICT, kDetailsState),
    PYRT_FIELD(CClassDetailsImpl, _fPyiTypeVarSubstitutionDict, PYRT_F_DICT, kDetailsState),
    PYRT_FIELD(CClassDetailsImpl, _fTypingSupportImpl, PYRT_F_OBJECT, kDetailsState),
    PYRT_FIELD(CClassDetailsImpl, _fLocCache, PYRT_F_OBJECT, kDetailsState), PYRT_FIELDS_END};
CClassDetailsImpl_Table gCClassDetailsImplTable;
PyTypeObject CClassDetailsImpl_Type_obj;
// base_def is given in addition to base because the parent is described in this same module,
// whereas classes that sit directly on CDisposable give base alone. The flag for late pickling
// state is set again here and the reconstructor is this class's own, so that a pickled record
// comes back as a CClassDetailsImpl and not as its base.
PyRtClassDef kCClassDetailsImplClass = {
    .name = "CClassDetailsImpl",
    .size = sizeof(CClassDetailsImpl),
    .doc = "CClassDetailsImpl",
    .tp_flags = 0,
    .base = &CClassDetails_Type,
    .base_def = &kCClassDetailsClass,
    .vtab_offset = CClassDetails_VtabOffset,
    .table = &gCClassDetailsImplTable,
    .table_desc = &CClassDetailsImpl_Table_desc,
    .fields = kCClassDetailsImplFields,
    .methods = kCClassDetailsImplMethods,
    .reconstructor = "_ReconstructCClassDetailsImpl",
    .flags = PYRT_CLASS_PICKLE_LATE_STATE,
    .slots = PYRT_CLASS_SLOTS(kCClassDetailsImplClass),
};
// The struct has one table pointer, held in its CClassDetails part. A different offset here would
// leave the inherited pointer unset and break calls made through the base type.
constexpr Py_ssize_t CClassDetailsImpl_VtabOffset = CClassDetails_VtabOffset;

// The two name collections have different kinds: _fBuiltinNames is a frozenset, fixed once it has
// been built, while _fSpecialFormNames is an ordinary set that can still be changed. Code that
// fills these members has to create exactly the matching type.
static const PyRtField k_CTypingGenericSupportImplFields[] = {
    PYRT_FIELD(_CTypingGenericSupportImpl, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fAnalysisFactory, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fInfoCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fClassDetailsCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fBuiltinNames, PYRT_F_FROZENSET, PYRT_F_READONLY),
    PYRT_FIELD(_CTypingGenericSupportImpl, _fSpecialFormNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CTypingGenericSupportImpl_Table g_CTypingGenericSupportImplTable;
PyTypeObject _CTypingGenericSupportImpl_Type_obj;
extern PyRtFunctionDef k_CTypingGenericSupportImplMethods[];
// Final from Python's side, since tp_flags is 0, and built on the abstract support class. That
// base must be readied first, because base points at a type pointer that ReadyClasses sets only at
// that step.
PyRtClassDef k_CTypingGenericSupportImplClass = {
    .name = "_CTypingGenericSupportImpl",
    .size = sizeof(_CTypingGenericSupportImpl),
    .doc = "_CTypingGenericSupportImpl",
    .tp_flags = 0,
    .base = &CTypingGenericSupport_Type,
    .base_def = &kCTypingGenericSupportClass,
    .vtab_offset = CTypingGenericSupport_VtabOffset,
    .table = &g_CTypingGenericSupportImplTable,
    .table_desc = &_CTypingGenericSupportImpl_Table_desc,
    .fields = k_CTypingGenericSupportImplFields,
    .methods = k_CTypingGenericSupportImplMethods,
    .slots = PYRT_CLASS_SLOTS(k_CTypingGenericSupportImplClass),
};
constexpr Py_ssize_t _CTypingGenericSupportImpl_VtabOffset = CTypingGenericSupport_VtabOffset;

// These rows lack the read-only flag, so Python code can assign to the members as well as read
// them. Every row is pickled, which the reconstructor named in the description needs in order to
// restore a complete object.
static const PyRtField k_CCallableMatchDataFields[] = {
    PYRT_FIELD(_CCallableMatchData, invoke_arg_list, PYRT_F_LIST, PYRT_F_PICKLED),
    PYRT_FIELD(_CCallableMatchData, invoke_kw_dict, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(_CCallableMatchData, invoke_args_unparsable, PYRT_F_BOOL, PYRT_F_PICKLED),
    PYRT_FIELD(_CCallableMatchData, value_list_for_invoke_arg, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(_CCallableMatchData, resolved_for_invoke_arg, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(_CCallableMatchData, typevar_bindings_for_overload, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELDS_END};
PyTypeObject _CCallableMatchData_Type_obj;
PyRtFunctionDef k_CCallableMatchDataMethods[] = {PYRT_FUNC_END};
// A plain data record: there is no vtab offset, table or table description, and its method list is
// empty. ReadyClasses accordingly publishes a type pointer for it but no table pointer. Giving it
// a C-level operation would mean adding a vtab member and all three of those entries.
PyRtClassDef k_CCallableMatchDataClass = {
    .name = "_CCallableMatchData",
    .size = sizeof(_CCallableMatchData),
    .doc = "_CCallableMatchData",
    .tp_flags = 0,
    .fields = k_CCallableMatchDataFields,
    .methods = k_CCallableMatchDataMethods,
    .reconstructor = "_Reconstruct_CCallableMatchData",
    .slots = PYRT_CLASS_SLOTS(k_CCallableMatchDataClass),
};

// These members are read-only and also pickled, so pickling this object pulls in the engine, the
// typing support and both caches. Each of them must be picklable for that to succeed.
static const PyRtField k_CCallableSupportFields[] = {
    PYRT_FIELD(_CCallableSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(_CCallableSupport, _fTypingSupportImpl, PYRT_F_OBJECT,
               PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(_CCallableSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(_CCallableSupport, _fOverloadGroupCache, PYRT_F_OBJECT,
               PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELDS_END};
_CCallableSupport_Table g_CCallableSupportTable;
PyTypeObject _CCallableSupport_Type_obj;
// It has a reconstructor but does not set the late-state flag that the class details descriptions
// use for records that refer back to each other.
PyRtClassDef k_CCallableSupportClass = {
    .name = "_CCallableSupport",
    .size = sizeof(_CCallableSupport),
    .doc = "_CCallableSupport",
    .tp_flags = 0,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CCallableSupportTable,
    .table_desc = &_CCallableSupport_Table_desc,
    .fields = k_CCallableSupportFields,
    .methods = k_CCallableSupportMethods,
    .reconstructor = "_Reconstruct_CCallableSupport",
    .slots = PYRT_CLASS_SLOTS(k_CCallableSupportClass),
};
constexpr Py_ssize_t _CCallableSupport_VtabOffset = offsetof(td::CDisposable, vtab);

// The two debug switches have no flags at all, so Python can turn them on and off on a live
// object, while the other rows are read-only. The three counters use the size kind: they are C
// integers held in the struct, not references, so C code can increment them directly. No row is
// pickled, and the class has no reconstructor.
static const PyRtField kCInferenceCoreImplFields[] = {
    PYRT_FIELD(CInferenceCoreImpl, _fAnalysisFactory, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fInfoCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fPyEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fIsDefinedSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fTypingSupportImpl, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fCallableSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fLiteralSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fSpecialCasedTypesSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fResolvedCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fInstanceScopeListCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fBuiltinLocs, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fPrimaryBuiltinLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fPrimaryLocForImportName, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fDbgLogCacheMisses, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferenceCoreImpl, _fDbgSaveAllTermsResolved, PYRT_F_BOOL, 0),
    PYRT_FIELD(CInferenceCoreImpl, _fDbgTermsResolved, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fResolveCount, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fIncompleteResolveCount, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(CInferenceCoreImpl, _fResolveImplCount, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CInferenceCoreImpl_Table gCInferenceCoreImplTable;
PyTypeObject CInferenceCoreImpl_Type_obj;
extern PyRtFunctionDef kCInferenceCoreImplMethods[];
// The inherited fields and methods come from kCInferenceCoreClass through base_def, so only
// additions are described here. With tp_flags at 0 it cannot be subclassed from Python, although
// its base can.
PyRtClassDef kCInferenceCoreImplClass = {
    .name = "CInferenceCoreImpl",
    .size = sizeof(CInferenceCoreImpl),
    .doc = "CInferenceCoreImpl",
    .tp_flags = 0,
    .base = &CInferenceCore_Type,
    .base_def = &kCInferenceCoreClass,
    .vtab_offset = CInferenceCore_VtabOffset,
    .table = &gCInferenceCoreImplTable,
    .table_desc = &CInferenceCoreImpl_Table_desc,
    .fields = kCInferenceCoreImplFields,
    .methods = kCInferenceCoreImplMethods,
    .slots = PYRT_CLASS_SLOTS(kCInferenceCoreImplClass),
};
constexpr Py_ssize_t CInferenceCoreImpl_VtabOffset = CInferenceCore_VtabOffset;

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    InstallConstructors();
    // The CDisposable table is copied by value. td::CDisposable_vtab therefore has to be non-null
    // at this point, and a later change to the original table would not show up in the copy.
    gCSimpleConditionEvaluatorTable.base = *td::CDisposable_vtab;
    // This and the entries below it are set outside the base member, so the inherited CDisposable
    // entries stay exactly as copied.
    gCSimpleConditionEvaluatorTable._destroy_impl = CSimpleConditionEvaluator__destroy_impl;
    gCSimpleConditionEvaluatorTable.EvaluateSimpleCondition =
        CSimpleConditionEvaluator_EvaluateSimpleCondition;
    gCSimpleConditionEvaluatorTable._EvaluateSimpleConditionImpl =
        CSimpleConditionEvaluator__EvaluateSimpleConditionImpl;
    gCSimpleConditionEvaluatorTable._EvalHasattr = CSimpleConditionEvaluator__EvalHasattr;
    // There is nothing to copy first, because this class has no base table. The assignment must
    // come before the copy into gCClassDetailsImplTable, or the derived table would start out with
    // a null entry.
    gCClassDetailsTable.SpecializeSingle = CClassDetails_SpecializeSingle;
    // These entries are the abstract bodies. Filling them, and not leaving them null, turns a call
    // to an operation without an implementation into a Python exception instead of a jump through
    // a null pointer.
    gCTypingGenericSupportTable.base = *td::CDisposable_vtab;
    gCTypingGenericSupportTable.IsSpecialForm = CTypingGenericSupport_IsSpecialForm;
    gCTypingGenericSupportTable.GetSingleForSpecialFormName =
        CTypingGenericSupport_GetSingleForSpecialFormName;
    gCTypingGenericSupportTable.GetClassDetailsByName = CTypingGenericSupport_GetClassDetailsByName;
    gCTypingGenericSupportTable.GetClassDetails = CTypingGenericSupport_GetClassDetails;
    gCTypingGenericSupportTable._PrefixSingleExprForNewScope =
        CTypingGenericSupport__PrefixSingleExprForNewScope;
    gCTypingGenericSupportTable.IsAny = CTypingGenericSupport_IsAny;
    gCTypingGenericSupportTable.IsSpecializedTupleInstanceSingle =
        CTypingGenericSupport_IsSpecializedTupleInstanceSingle;
    gCTypingGenericSupportTable.IsSingleResolvedAny = CTypingGenericSupport_IsSingleResolvedAny;
    gCTypingGenericSupportTable.GetSpecialFormName = CTypingGenericSupport_GetSpecialFormName;
    gCTypingGenericSupportTable.IsSingleAnyStr = CTypingGenericSupport_IsSingleAnyStr;
    gCTypingGenericSupportTable.IsAnything = CTypingGenericSupport_IsAnything;
    // Completes the base table before gCInferenceCoreImplTable copies it further down. An
    // operation added here is inherited by the derived class automatically, but one added after
    // that copy would not be.
    gCInferenceCoreTable.base = *td::CDisposable_vtab;
    gCInferenceCoreTable.NewContext = CInferenceCore_NewContext;
    gCInferenceCoreTable.Resolve = CInferenceCore_Resolve;
    gCInferenceCoreTable.GetScopeRecord = CInferenceCore_GetScopeRecord;
    gCInferenceCoreTable.GetLocForNameInImportNamespace =
        CInferenceCore_GetLocForNameInImportNamespace;
    gCInferenceCoreTable._GetInstanceScopeList = CInferenceCore__GetInstanceScopeList;
    gCInferenceCoreTable._SingleResolvedInfo = CInferenceCore__SingleResolvedInfo;
    gCInferenceCoreTable._PopPrefixesFromWithinTypeHint =
        CInferenceCore__PopPrefixesFromWithinTypeHint;
    gCInferenceCoreTable.ReduceResolved = CInferenceCore_ReduceResolved;
    gCInferenceCoreTable._TypeHintForResolved = CInferenceCore__TypeHintForResolved;
    gCInferenceCoreTable.LookupName = CInferenceCore_LookupName;
    gCInferenceCoreTable.SingleIterFromLookupResults = CInferenceCore_SingleIterFromLookupResults;
    // No copy precedes these because the class has no base. Every slot of the table therefore
    // depends on an assignment here, and one left out stays null.
    g_CIsDefinedSupportTable._GetInfoFilterIndex = _CIsDefinedSupport__GetInfoFilterIndex;
    g_CIsDefinedSupportTable._GetInfoFilter = _CIsDefinedSupport__GetInfoFilter;
    g_CIsDefinedSupportTable._BuildInfoFilter = _CIsDefinedSupport__BuildInfoFilter;
    g_CIsDefinedSupportTable._IsDefinedInBytes = _CIsDefinedSupport__IsDefinedInBytes;
    g_CIsDefinedSupportTable._IsDefinedFromCompleteLoopData =
        _CIsDefinedSupport__IsDefinedFromCompleteLoopData;
    g_CIsDefinedSupportTable._IsDefinedProcessCurrentMatch =
        _CIsDefinedSupport__IsDefinedProcessCurrentMatch;
    // The whole base table is copied first and its SpecializeSingle entry is replaced at the end
    // of this block. Doing the copy after the override would bring the base version back without
    // any error.
    gCClassDetailsImplTable.base = gCClassDetailsTable;
    gCClassDetailsImplTable._SetOrderedTypeVars = CClassDetailsImpl__SetOrderedTypeVars;
    gCClassDetailsImplTable._SetIsGenericClass = CClassDetailsImpl__SetIsGenericClass;
    gCClassDetailsImplTable._SetImmediateBaseClassList =
        CClassDetailsImpl__SetImmediateBaseClassList;
    gCClassDetailsImplTable._SetAllBaseDetailsList = CClassDetailsImpl__SetAllBaseDetailsList;
    gCClassDetailsImplTable._Finalize = CClassDetailsImpl__Finalize;
    gCClassDetailsImplTable._FindMatchingDetails = CClassDetailsImpl__FindMatchingDetails;
    gCClassDetailsImplTable._NameMatches = CClassDetailsImpl__NameMatches;
    gCClassDetailsImplTable.Specialize = CClassDetailsImpl_Specialize;
    gCClassDetailsImplTable._SpecializeWithGivenSubscripts =
        CClassDetailsImpl__SpecializeWithGivenSubscripts;
    gCClassDetailsImplTable._SpecializeScopeName = CClassDetailsImpl__SpecializeScopeName;
    gCClassDetailsImplTable._GetTypeVarSubstitionDict = CClassDetailsImpl__GetTypeVarSubstitionDict;
    gCClassDetailsImplTable._BuildTypeVarSubstitionDict =
        CClassDetailsImpl__BuildTypeVarSubstitionDict;
    // Written into the base member because the slot belongs to CClassDetails's table. This is also
    // why the function takes a CClassDetails pointer as self and not a CClassDetailsImpl: its type
    // must match the inherited slot. A call through a base-typed pointer then reaches the derived
    // version.
    gCClassDetailsImplTable.base.SpecializeSingle = CClassDetailsImpl_SpecializeSingle;
    // The copy brings in both the CDisposable entries and the abstract typing operations. The
    // latter are all overwritten below through the base member, so leaving one of those overrides
    // out would make that operation raise on the implementation class.
    g_CTypingGenericSupportImplTable.base = gCTypingGenericSupportTable;
    g_CTypingGenericSupportImplTable.IsGenericClass = _CTypingGenericSupportImpl_IsGenericClass;
    g_CTypingGenericSupportImplTable.IsTypingPyiDummyVariable =
        _CTypingGenericSupportImpl_IsTypingPyiDummyVariable;
    g_CTypingGenericSupportImplTable._FindOrderedTypeVars =
        _CTypingGenericSupportImpl__FindOrderedTypeVars;
    g_CTypingGenericSupportImplTable.IsTypeVar = _CTypingGenericSupportImpl_IsTypeVar;
    g_CTypingGenericSupportImplTable.DoesSingleAllowAnything =
        _CTypingGenericSupportImpl_DoesSingleAllowAnything;
    g_CTypingGenericSupportImplTable._GetBaseNameList = _CTypingGenericSupportImpl__GetBaseNameList;
    g_CTypingGenericSupportImplTable.GetClassDetailsSet =
        _CTypingGenericSupportImpl_GetClassDetailsSet;
    g_CTypingGenericSupportImplTable.RemoveRedundantSingles =
        _CTypingGenericSupportImpl_RemoveRedundantSingles;
    g_CTypingGenericSupportImplTable.GetClassDetailsForInstance =
        _CTypingGenericSupportImpl_GetClassDetailsForInstance;
    g_CTypingGenericSupportImplTable.GetClassDetailsSetForInstances =
        _CTypingGenericSupportImpl_GetClassDetailsSetForInstances;
    g_CTypingGenericSupportImplTable._FindAllClsOrDefSingles =
        _CTypingGenericSupportImpl__FindAllClsOrDefSingles;
    // GetClassDetails and GetClassDetailsByName each occupy two slots: one in this class's own
    // part of the table and one in the base part, set further down. Both get the same function, so
    // callers holding either view of the table get the same answer. Replacing one means replacing
    // the other too.
    g_CTypingGenericSupportImplTable.GetClassDetails = _CTypingGenericSupportImpl_GetClassDetails;
    g_CTypingGenericSupportImplTable.GetClassDetailsByName =
        _CTypingGenericSupportImpl_GetClassDetailsByName;
    g_CTypingGenericSupportImplTable._FindImmediateBaseList =
        _CTypingGenericSupportImpl__FindImmediateBaseList;
    g_CTypingGenericSupportImplTable._FindSingleImmediateBase =
        _CTypingGenericSupportImpl__FindSingleImmediateBase;
    g_CTypingGenericSupportImplTable._AreAllSubscriptsTypeVars =
        _CTypingGenericSupportImpl__AreAllSubscriptsTypeVars;
    g_CTypingGenericSupportImplTable._PrefixSubscripts =
        _CTypingGenericSupportImpl__PrefixSubscripts;
    g_CTypingGenericSupportImplTable.SpecializeDefSingle =
        _CTypingGenericSupportImpl_SpecializeDefSingle;
    g_CTypingGenericSupportImplTable.ResolveTypingGetItem =
        _CTypingGenericSupportImpl_ResolveTypingGetItem;
    g_CTypingGenericSupportImplTable._ResolveGetItemForSpecialForm =
        _CTypingGenericSupportImpl__ResolveGetItemForSpecialForm;
    g_CTypingGenericSupportImplTable.IsSpecialFormHintSingle =
        _CTypingGenericSupportImpl_IsSpecialFormHintSingle;
    g_CTypingGenericSupportImplTable.IsSpecialFormName =
        _CTypingGenericSupportImpl_IsSpecialFormName;
    g_CTypingGenericSupportImplTable._ResolveEachSubscript =
        _CTypingGenericSupportImpl__ResolveEachSubscript;
    g_CTypingGenericSupportImplTable.ExpandSpecialForm =
        _CTypingGenericSupportImpl_ExpandSpecialForm;
    g_CTypingGenericSupportImplTable.GetSpecialFormInfo =
        _CTypingGenericSupportImpl_GetSpecialFormInfo;
    g_CTypingGenericSupportImplTable._GetTypeVarCanstructorGeneratedHintArgs =
        _CTypingGenericSupportImpl__GetTypeVarCanstructorGeneratedHintArgs;
    g_CTypingGenericSupportImplTable._GetNameFromTypeVarConstructorHint =
        _CTypingGenericSupportImpl__GetNameFromTypeVarConstructorHint;
    g_CTypingGenericSupportImplTable.GetResolvedForTypingPrimitiveCall =
        _CTypingGenericSupportImpl_GetResolvedForTypingPrimitiveCall;
    // From here on the targets are slots of the embedded base table, the ones TypingTableOf reads.
    // With these set, a Python call to IsSpecialForm on an implementation object goes from the
    // shared wrapper to the function assigned here.
    g_CTypingGenericSupportImplTable.base.IsSpecialForm = _CTypingGenericSupportImpl_IsSpecialForm;
    g_CTypingGenericSupportImplTable.base.GetSingleForSpecialFormName =
        _CTypingGenericSupportImpl_GetSingleForSpecialFormName;
    g_CTypingGenericSupportImplTable.base.GetClassDetailsByName =
        _CTypingGenericSupportImpl_GetClassDetailsByName;
    g_CTypingGenericSupportImplTable.base.GetClassDetails =
        _CTypingGenericSupportImpl_GetClassDetails;
    g_CTypingGenericSupportImplTable.base._PrefixSingleExprForNewScope =
        _CTypingGenericSupportImpl__PrefixSingleExprForNewScope;
    g_CTypingGenericSupportImplTable.base.IsAny = _CTypingGenericSupportImpl_IsAny;
    g_CTypingGenericSupportImplTable.base.IsSpecializedTupleInstanceSingle =
        _CTypingGenericSupportImpl_IsSpecializedTupleInstanceSingle;
    g_CTypingGenericSupportImplTable.base.IsSingleResolvedAny =
        _CTypingGenericSupportImpl_IsSingleResolvedAny;
    g_CTypingGenericSupportImplTable.base.GetSpecialFormName =
        _CTypingGenericSupportImpl_GetSpecialFormName;
    g_CTypingGenericSupportImplTable.base.IsSingleAnyStr =
        _CTypingGenericSupportImpl_IsSingleAnyStr;
    g_CTypingGenericSupportImplTable.base.IsAnything = _CTypingGenericSupportImpl_IsAnything;
    g_CCallableSupportTable.base = *td::CDisposable_vtab;
    g_CCallableSupportTable.FindMatchingCallables = _CCallableSupport_FindMatchingCallables;
    g_CCallableSupportTable.FindOverloadGroups = _CCallableSupport_FindOverloadGroups;
    g_CCallableSupportTable._GetOverloadGroup = _CCallableSupport__GetOverloadGroup;
    g_CCallableSupportTable._GetIndexFromDefSingle = _CCallableSupport__GetIndexFromDefSingle;
    g_CCallableSupportTable._AddPyiDefinedMethods = _CCallableSupport__AddPyiDefinedMethods;
    g_CCallableSupportTable._OverloadForPrimaryDef = _CCallableSupport__OverloadForPrimaryDef;
    g_CCallableSupportTable._OverloadForPerFileDef = _CCallableSupport__OverloadForPerFileDef;
    g_CCallableSupportTable._AnyBuiltinSliceInResolved =
        _CCallableSupport__AnyBuiltinSliceInResolved;
    g_CCallableSupportTable._ParseInvokeArgs = _CCallableSupport__ParseInvokeArgs;
    g_CCallableSupportTable._FindMatchingFromOverloadGroup =
        _CCallableSupport__FindMatchingFromOverloadGroup;
    g_CCallableSupportTable._FindMatchingTwoPlusOverloads =
        _CCallableSupport__FindMatchingTwoPlusOverloads;
    g_CCallableSupportTable._SpecializeDefsIfNeeded = _CCallableSupport__SpecializeDefsIfNeeded;
    g_CCallableSupportTable.GetUnpackedDefInfo = _CCallableSupport_GetUnpackedDefInfo;
    g_CCallableSupportTable._ArgListMatchOverload = _CCallableSupport__ArgListMatchOverload;
    g_CCallableSupportTable._MatchSingleArg = _CCallableSupport__MatchSingleArg;
    g_CCallableSupportTable._FindIsInstanceMatches = _CCallableSupport__FindIsInstanceMatches;
    // The slot name itself starts with two underscores, and the function name is the class name,
    // an underscore and the slot name, which gives three in a row. The same pattern explains the
    // CInferenceCoreImpl functions with three underscores below.
    g_CCallableSupportTable.__AddMatchingDetails = _CCallableSupport___AddMatchingDetails;
    g_CCallableSupportTable._FindTypeVars = _CCallableSupport__FindTypeVars;
    g_CCallableSupportTable._GetInvokeArgValueList = _CCallableSupport__GetInvokeArgValueList;
    g_CCallableSupportTable._ResolveInvokeArg = _CCallableSupport__ResolveInvokeArg;
    // Takes over a finished CInferenceCore table, with the CDisposable entries nested one level
    // deeper as base.base. The new operations are then set directly, and the inherited ones are
    // replaced through base at the end.
    gCInferenceCoreImplTable.base = gCInferenceCoreTable;
    gCInferenceCoreImplTable.ResolveInImportNamespace = CInferenceCoreImpl_ResolveInImportNamespace;
    gCInferenceCoreImplTable._UnwrapTermAndPopPrefixes =
        CInferenceCoreImpl__UnwrapTermAndPopPrefixes;
    gCInferenceCoreImplTable._ResolveImpl = CInferenceCoreImpl__ResolveImpl;
    gCInferenceCoreImplTable._ResolveInitialPart = CInferenceCoreImpl__ResolveInitialPart;
    gCInferenceCoreImplTable._ResolveGetItem = CInferenceCoreImpl__ResolveGetItem;
    gCInferenceCoreImplTable._ResolveIterItem = CInferenceCoreImpl__ResolveIterItem;
    gCInferenceCoreImplTable._ResolveGetAttr = CInferenceCoreImpl__ResolveGetAttr;
    gCInferenceCoreImplTable._ResolveCall = CInferenceCoreImpl__ResolveCall;
    gCInferenceCoreImplTable._ResolveSingleCallable = CInferenceCoreImpl__ResolveSingleCallable;
    gCInferenceCoreImplTable._ResolvePossibleUnionTypeHint =
        CInferenceCoreImpl__ResolvePossibleUnionTypeHint;
    gCInferenceCoreImplTable.IsStdlibModule = CInferenceCoreImpl_IsStdlibModule;
    gCInferenceCoreImplTable._IsNameBuiltin = CInferenceCoreImpl__IsNameBuiltin;
    gCInferenceCoreImplTable._ResolveUsingLookupName = CInferenceCoreImpl__ResolveUsingLookupName;
    gCInferenceCoreImplTable._AddResolvedsForPlainEquiv =
        CInferenceCoreImpl__AddResolvedsForPlainEquiv;
    gCInferenceCoreImplTable._AddResolvedsForExpressionEquiv =
        CInferenceCoreImpl__AddResolvedsForExpressionEquiv;
    gCInferenceCoreImplTable._AddResolvedsForNode = CInferenceCoreImpl__AddResolvedsForNode;
    gCInferenceCoreImplTable._AddResolvedsForOperatorExpressionNode =
        CInferenceCoreImpl__AddResolvedsForOperatorExpressionNode;
    gCInferenceCoreImplTable._FindResolvedForOrTypingUnionExpr =
        CInferenceCoreImpl__FindResolvedForOrTypingUnionExpr;
    gCInferenceCoreImplTable._FindResolvedForUnaryOperator =
        CInferenceCoreImpl__FindResolvedForUnaryOperator;
    gCInferenceCoreImplTable._FindResolvedsForSlotResult =
        CInferenceCoreImpl__FindResolvedsForSlotResult;
    gCInferenceCoreImplTable._AddResolvedsForDefInfoBytes =
        CInferenceCoreImpl__AddResolvedsForDefInfoBytes;
    gCInferenceCoreImplTable._AddResolvedsForClassInfoBytes =
        CInferenceCoreImpl__AddResolvedsForClassInfoBytes;
    gCInferenceCoreImplTable._AddResolvedsForTypeHint = CInferenceCoreImpl__AddResolvedsForTypeHint;
    gCInferenceCoreImplTable._FindConstructorOfInstance =
        CInferenceCoreImpl__FindConstructorOfInstance;
    gCInferenceCoreImplTable._AddResolvedsForProperty = CInferenceCoreImpl__AddResolvedsForProperty;
    gCInferenceCoreImplTable.IsSingleResolvedProperty = CInferenceCoreImpl_IsSingleResolvedProperty;
    gCInferenceCoreImplTable._ResolveInstanceName = CInferenceCoreImpl__ResolveInstanceName;
    gCInferenceCoreImplTable._LookupMultiPartName = CInferenceCoreImpl__LookupMultiPartName;
    gCInferenceCoreImplTable._LookupSinglePartName = CInferenceCoreImpl__LookupSinglePartName;
    gCInferenceCoreImplTable._BuildInstanceScopeList = CInferenceCoreImpl__BuildInstanceScopeList;
    gCInferenceCoreImplTable.ScopeRecordIter = CInferenceCoreImpl_ScopeRecordIter;
    gCInferenceCoreImplTable._IsSingleNameToLookup = CInferenceCoreImpl__IsSingleNameToLookup;
    gCInferenceCoreImplTable.__LookupInSingleScope = CInferenceCoreImpl___LookupInSingleScope;
    gCInferenceCoreImplTable.__LookupResultsFromInstInfoBytes =
        CInferenceCoreImpl___LookupResultsFromInstInfoBytes;
    gCInferenceCoreImplTable.SingleResolvedIter = CInferenceCoreImpl_SingleResolvedIter;
    gCInferenceCoreImplTable.GetIsDef = CInferenceCoreImpl_GetIsDef;
    gCInferenceCoreImplTable._IsDefinedInBytes = CInferenceCoreImpl__IsDefinedInBytes;
    gCInferenceCoreImplTable._GetClassNameOfClassOrInstance =
        CInferenceCoreImpl__GetClassNameOfClassOrInstance;
    gCInferenceCoreImplTable._ExpandAnyStrInResolved = CInferenceCoreImpl__ExpandAnyStrInResolved;
    gCInferenceCoreImplTable._ReplaceTypingConstructs = CInferenceCoreImpl__ReplaceTypingConstructs;
    gCInferenceCoreImplTable._ResolveTypeHintTerm = CInferenceCoreImpl__ResolveTypeHintTerm;
    gCInferenceCoreImplTable.GetDefsInvokedWhenCalled = CInferenceCoreImpl_GetDefsInvokedWhenCalled;
    // Each CInferenceCore operation installed earlier is replaced here. A new operation on the
    // base class needs a line in this group as well if the implementation is to differ from the
    // inherited function.
    gCInferenceCoreImplTable.base.NewContext = CInferenceCoreImpl_NewContext;
    gCInferenceCoreImplTable.base.Resolve = CInferenceCoreImpl_Resolve;
    gCInferenceCoreImplTable.base.GetScopeRecord = CInferenceCoreImpl_GetScopeRecord;
    gCInferenceCoreImplTable.base.GetLocForNameInImportNamespace =
        CInferenceCoreImpl_GetLocForNameInImportNamespace;
    gCInferenceCoreImplTable.base._GetInstanceScopeList = CInferenceCoreImpl__GetInstanceScopeList;
    gCInferenceCoreImplTable.base._SingleResolvedInfo = CInferenceCoreImpl__SingleResolvedInfo;
    gCInferenceCoreImplTable.base._PopPrefixesFromWithinTypeHint =
        CInferenceCoreImpl__PopPrefixesFromWithinTypeHint;
    gCInferenceCoreImplTable.base.ReduceResolved = CInferenceCoreImpl_ReduceResolved;
    gCInferenceCoreImplTable.base._TypeHintForResolved = CInferenceCoreImpl__TypeHintForResolved;
    gCInferenceCoreImplTable.base.LookupName = CInferenceCoreImpl_LookupName;
    gCInferenceCoreImplTable.base.SingleIterFromLookupResults =
        CInferenceCoreImpl_SingleIterFromLookupResults;
}

// Returns 0, or -1 as soon as one class fails to become ready. There is no rollback: classes
// handled before the failure keep their published pointers, and later ones are not touched, so the
// caller should treat -1 as a failed module start and not use the types.
int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CSimpleConditionEvaluator_Type_obj, &kCSimpleConditionEvaluatorClass) <
        0)
        return -1;
    // The pointers are assigned only after readying has succeeded, so at this step they do not
    // expose a half-built type. The table pointer is published alongside, for C code that needs
    // the class's own table and not that of an instance.
    CSimpleConditionEvaluator_Type = &CSimpleConditionEvaluator_Type_obj;
    CSimpleConditionEvaluator_vtab = &gCSimpleConditionEvaluatorTable;
    if (PyRt_ReadyClass(m, &CClassDetails_Type_obj, &kCClassDetailsClass) < 0) return -1;
    // This assignment is what kCClassDetailsImplClass reads through its base entry, so it has to
    // happen before CClassDetailsImpl is readied below.
    CClassDetails_Type = &CClassDetails_Type_obj;
    CClassDetails_vtab = &gCClassDetailsTable;
    if (PyRt_ReadyClass(m, &CTypingGenericSupport_Type_obj, &kCTypingGenericSupportClass) < 0)
        return -1;
    // _CTypingGenericSupportImpl depends on this pointer in the same way. Moving its step above
    // this line would present it with a base type that has not been set.
    CTypingGenericSupport_Type = &CTypingGenericSupport_Type_obj;
    CTypingGenericSupport_vtab = &gCTypingGenericSupportTable;
    if (PyRt_ReadyClass(m, &CInferenceCore_Type_obj, &kCInferenceCoreClass) < 0) return -1;
    CInferenceCore_Type = &CInferenceCore_Type_obj;
    CInferenceCore_vtab = &gCInferenceCoreTable;
    if (PyRt_ReadyClass(m, &_CIsDefinedSupport_Type_obj, &k_CIsDefinedSupportClass) < 0) return -1;
    _CIsDefinedSupport_Type = &_CIsDefinedSupport_Type_obj;
    _CIsDefinedSupport_vtab = &g_CIsDefinedSupportTable;
    // Can run now because CClassDetails_Type has been set above. The steps for unrelated classes
    // in between could be reordered, but a base has to stay ahead of the class derived from it.
    if (PyRt_ReadyClass(m, &CClassDetailsImpl_Type_obj, &kCClassDetailsImplClass) < 0) return -1;
    CClassDetailsImpl_Type = &CClassDetailsImpl_Type_obj;
    CClassDetailsImpl_vtab = &gCClassDetailsImplTable;
    if (PyRt_ReadyClass(m, &_CTypingGenericSupportImpl_Type_obj,
                        &k_CTypingGenericSupportImplClass) < 0)
        return -1;
    _CTypingGenericSupportImpl_Type = &_CTypingGenericSupportImpl_Type_obj;
    _CTypingGenericSupportImpl_vtab = &g_CTypingGenericSupportImplTable;
    if (PyRt_ReadyClass(m, &_CCallableMatchData_Type_obj, &k_CCallableMatchDataClass) < 0)
        return -1;
    // No table pointer follows, since this record class has no table of operations.
    _CCallableMatchData_Type = &_CCallableMatchData_Type_obj;
    if (PyRt_ReadyClass(m, &_CCallableSupport_Type_obj, &k_CCallableSupportClass) < 0) return -1;
    _CCallableSupport_Type = &_CCallableSupport_Type_obj;
    _CCallableSupport_vtab = &g_CCallableSupportTable;
    // The last step, which relies on CInferenceCore_Type having been set earlier. A class added to
    // the module needs its own step here, placed after that of its base, as well as its entries in
    // FillTables if it has a table.
    if (PyRt_ReadyClass(m, &CInferenceCoreImpl_Type_obj, &kCInferenceCoreImplClass) < 0) return -1;
    CInferenceCoreImpl_Type = &CInferenceCoreImpl_Type_obj;
    CInferenceCoreImpl_vtab = &gCInferenceCoreImplTable;
    return 0;
}

}  // namespace duvadera::inferencecore
