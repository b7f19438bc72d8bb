// duvadera.specialforms: the special-case dispatcher and the enum,
// named-tuple, specialised-tuple and TypeVar supports.
//
// Importers list duvadera::specialforms::kBinding. The dispatcher and the four
// supports are final; only the support base may be subclassed.
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_SPECIALFORMS_H
#define TARV_DUVADERA_SPECIALFORMS_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::specialforms {

namespace td = tarvbase::disposable;

// Declares the object layouts and method tables through which other modules call the special-case
// classes directly from C++. Each slot list is a macro that PYRT_METHOD_TABLE_EXTENDS turns into a
// table type on top of the parent's table, and each object struct embeds its parent struct as the
// first member, so an object can be used at any level of its chain. The class pointers start out
// null; importing through kBinding fills those listed in kClasses, and they must not be used
// before that.
struct CSpecialCasedTypesSupport;
// The order of the entries is the layout of the table, so adding or moving one means rebuilding
// every module that calls through it. ResolveGetItem comes before ResolveGetAttr here but after it
// in _CSingleSpecialCasedSupport, and both have the same parameters, so a table of the wrong class
// would compile after a cast and call the wrong slot.
#define SPECIALFORMS_CSPECIALCASEDTYPESSUPPORT_SLOTS(X)                                            \
    X(_destroy_impl, PyObject *, (CSpecialCasedTypesSupport * self))                               \
    X(ResolveGetItem, PyObject *,                                                                  \
      (CSpecialCasedTypesSupport * self, PyObject * left_resolved, PyObject * trailer,             \
       PyObject * ctx))                                                                            \
    X(ResolveGetAttr, PyObject *,                                                                  \
      (CSpecialCasedTypesSupport * self, PyObject * left_resolved, PyObject * trailer,             \
       PyObject * ctx))                                                                            \
    X(ResolveCall, PyObject *,                                                                     \
      (CSpecialCasedTypesSupport * self, PyObject * left_resolved, PyObject * trailer,             \
       PyObject * ctx))                                                                            \
    X(AddCompletions, PyObject *,                                                                  \
      (CSpecialCasedTypesSupport * self, PyObject * resolved, PyObject * builder, PyObject * ctx)) \
    X(GetBaseClassDetails, PyObject *,                                                             \
      (CSpecialCasedTypesSupport * self, PyObject * term, PyObject * resolved, PyObject * ctx))
// Extends CDisposable's table directly; the dispatcher is not itself a
// _CSingleSpecialCasedSupport, although four of its slots have the same names as that class's.
PYRT_METHOD_TABLE_EXTENDS(CSpecialCasedTypesSupport_Table, td::CDisposable_Table,
                          SPECIALFORMS_CSPECIALCASEDTYPESSUPPORT_SLOTS)
// GetBaseClassDetails: the class details a class naming `term` (resolved to
// `resolved`, which has none of its own) as a base derives from, or None.
struct CSpecialCasedTypesSupport {
    // Must stay the first member: it carries the Python object header and the table pointer, and
    // casts to and from PyObject * rely on its place.
    td::CDisposable base;
    PyObject *_fEngine;
    PyObject *_fTypingSupport;
    // This is where the layout parts from _CSingleSpecialCasedSupport, which has _fLocCache as its
    // fourth member. The three members before it agree, so a mistaken cast between the two would
    // show up only here.
    PyObject *_fSingleSpecialCasedList;
};

// Declared ahead because the slot signatures name the struct before its fields are given; the
// classes below follow the same pattern.
struct _CSingleSpecialCasedSupport;
// The slots common to the four supports. A caller holding a support only as this type can reach
// these, while the slots added further down need the table type of the exact class.
#define SPECIALFORMS_CSINGLESPECIALCASEDSUPPORT_SLOTS(X)                                 \
    X(ResolveGetAttr, PyObject *,                                                        \
      (_CSingleSpecialCasedSupport * self, PyObject * left_resolved, PyObject * trailer, \
       PyObject * ctx))                                                                  \
    X(ResolveGetItem, PyObject *,                                                        \
      (_CSingleSpecialCasedSupport * self, PyObject * left_resolved, PyObject * trailer, \
       PyObject * ctx))                                                                  \
    X(ResolveCall, PyObject *,                                                           \
      (_CSingleSpecialCasedSupport * self, PyObject * left_resolved, PyObject * trailer, \
       PyObject * ctx))                                                                  \
    X(AddCompletions, PyObject *,                                                        \
      (_CSingleSpecialCasedSupport * self, PyObject * resolved, PyObject * builder,      \
       PyObject * ctx))
// The tables of the enum, named-tuple, specialised-tuple and TypeVar supports all begin with this
// one, so a slot added here shifts the added slots of those that have them.
PYRT_METHOD_TABLE_EXTENDS(_CSingleSpecialCasedSupport_Table, td::CDisposable_Table,
                          SPECIALFORMS_CSINGLESPECIALCASEDSUPPORT_SLOTS)
struct _CSingleSpecialCasedSupport {
    // The table pointer lives in this innermost part. From a _CEnumSupport it is therefore
    // self->base.base.vtab, cast to the enum's table type to reach its own slots.
    td::CDisposable base;
    // The supports derived from this struct add no fields, so they reach the three objects below
    // through their own `base`, as in self->base._fEngine.
    PyObject *_fEngine;
    PyObject *_fTypingSupport;
    PyObject *_fLocCache;
};

struct _CEnumSupport;
// _IsEnumSubClass returns -1 on failure, which C++ takes as true, so a caller has to test for a
// negative result before using it as a condition.
#define SPECIALFORMS_CENUMSUPPORT_SLOTS(X)                                  \
    X(_IsEnumSubClass, int, (_CEnumSupport * self, PyObject * cls_details)) \
    X(_GetClsDetailsIfEnumSubClass, PyObject *,                             \
      (_CEnumSupport * self, PyObject * single_r, PyObject * ctx))          \
    X(_GetFullyScopedForEnumValue, PyObject *,                              \
      (_CEnumSupport * self, PyObject * cls_details, PyObject * name, PyObject * ctx))
PYRT_METHOD_TABLE_EXTENDS(_CEnumSupport_Table, _CSingleSpecialCasedSupport_Table,
                          SPECIALFORMS_CENUMSUPPORT_SLOTS)
struct _CEnumSupport {
    // No fields of its own, so the size and layout are those of the base struct.
    _CSingleSpecialCasedSupport base;
};

struct _CNamedTupleSupport;
// Nearly all parameters are plain PyObject pointers, so the compiler cannot catch swapped
// arguments, and the lists are not uniform: _FindNameListFromNode takes loc, scope and then ctx,
// while _GetDefnFromTypingNamedTupleTrailer takes loc and scope but no ctx. Both flags of
// _IsTypingNamedTuple have to be passed, as there is no `_opt` record to supply defaults.
#define SPECIALFORMS_CNAMEDTUPLESUPPORT_SLOTS(X)                                              \
    X(_ResolveField, PyObject *,                                                              \
      (_CNamedTupleSupport * self, PyObject * nt_defn, PyObject * trailer, PyObject * ctx))   \
    X(_GetDefnFromSubclass, PyObject *,                                                       \
      (_CNamedTupleSupport * self, PyObject * single, PyObject * ctx))                        \
    X(_GetSpecializedClassName, PyObject *,                                                   \
      (_CNamedTupleSupport * self, PyObject * nt_defn, PyObject * ctx))                       \
    X(_ResolveCollectionsFunctionCall, PyObject *,                                            \
      (_CNamedTupleSupport * self, PyObject * call_info, PyObject * trailer, PyObject * ctx)) \
    X(_GetDefnFromCollectionsFunctionCall, PyObject *,                                        \
      (_CNamedTupleSupport * self, PyObject * trailer, PyObject * ctx))                       \
    X(_FindNameListFromNode, PyObject *,                                                      \
      (_CNamedTupleSupport * self, PyObject * node, PyObject * loc, PyObject * scope,         \
       PyObject * ctx))                                                                       \
    X(_GetDefnFromTypingNamedTupleTrailer, PyObject *,                                        \
      (_CNamedTupleSupport * self, PyObject * trailer, PyObject * loc, PyObject * scope))     \
    X(_GetDefnFromSpecializedClsSingle, PyObject *,                                           \
      (_CNamedTupleSupport * self, PyObject * nt_single))                                     \
    X(_IsTypingNamedTupleInstance, int, (_CNamedTupleSupport * self, PyObject * single))      \
    X(_IsTypingNamedTuple, int,                                                               \
      (_CNamedTupleSupport * self, PyObject * single, int generic_ok, int specialized_ok))
PYRT_METHOD_TABLE_EXTENDS(_CNamedTupleSupport_Table, _CSingleSpecialCasedSupport_Table,
                          SPECIALFORMS_CNAMEDTUPLESUPPORT_SLOTS)
struct _CNamedTupleSupport {
    _CSingleSpecialCasedSupport base;
};

struct _CSpecializedTupleSupport;
// _NormalizeIndexVal takes index and length as Python objects and returns one as well, so a caller
// with C integers must box them first and release the result; only for_slice is a C int. The two
// _ResolveGetItemSingle slots have the same parameters, so nothing but the slot name tells the
// slice form from the other.
#define SPECIALFORMS_CSPECIALIZEDTUPLESUPPORT_SLOTS(X)                                            \
    X(_ResolveGetItemSingleArg, PyObject *,                                                       \
      (_CSpecializedTupleSupport * self, PyObject * single, PyObject * arg0, PyObject * ctx))     \
    X(_FindIntVals, PyObject *, (_CSpecializedTupleSupport * self, PyObject * s, PyObject * ctx)) \
    X(_NormalizeIndexVal, PyObject *,                                                             \
      (_CSpecializedTupleSupport * self, PyObject * index, PyObject * length, int for_slice))     \
    X(_ResolveGetItemSingleSliceArg, PyObject *,                                                  \
      (_CSpecializedTupleSupport * self, PyObject * single, PyObject * arg0, PyObject * ctx))
PYRT_METHOD_TABLE_EXTENDS(_CSpecializedTupleSupport_Table, _CSingleSpecialCasedSupport_Table,
                          SPECIALFORMS_CSPECIALIZEDTUPLESUPPORT_SLOTS)
struct _CSpecializedTupleSupport {
    _CSingleSpecialCasedSupport base;
};

struct _CTypeVarSupport;
// Adds no slots, so what differs from the base can only be the functions put into the inherited
// ones. The separate table type lets the class be imported in the same way as its siblings.
PYRT_METHOD_TABLE_EXTENDS(_CTypeVarSupport_Table, _CSingleSpecialCasedSupport_Table, PYRT_NO_SLOTS)
struct _CTypeVarSupport {
    _CSingleSpecialCasedSupport base;
};

struct CNamedTupleDefn;
// A plain Python object with neither CDisposable part nor method table, so its fields are read
// directly and there is no table pointer to go with its type pointer below.
struct CNamedTupleDefn {
    PyObject_HEAD PyObject *loc;
    PyObject *cls_name;
    PyObject *field_name_list;
    PyObject *field_hint_list;
};

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CSpecialCasedTypesSupport_Type = nullptr;
// As an inline variable it is one object shared by all source files of a module that include this
// header, so a single binding serves them all.
inline const CSpecialCasedTypesSupport_Table *CSpecialCasedTypesSupport_vtab = nullptr;
inline PyTypeObject *_CSingleSpecialCasedSupport_Type = nullptr;
// A C++ class that extends the support base copies the table behind this pointer into the start of
// its own, as CScopeTextCache does with CDisposable's, which works only once the import has filled
// it.
inline const _CSingleSpecialCasedSupport_Table *_CSingleSpecialCasedSupport_vtab = nullptr;
inline PyTypeObject *_CEnumSupport_Type = nullptr;
inline const _CEnumSupport_Table *_CEnumSupport_vtab = nullptr;
inline PyTypeObject *_CNamedTupleSupport_Type = nullptr;
inline const _CNamedTupleSupport_Table *_CNamedTupleSupport_vtab = nullptr;
inline PyTypeObject *_CSpecializedTupleSupport_Type = nullptr;
inline const _CSpecializedTupleSupport_Table *_CSpecializedTupleSupport_vtab = nullptr;
inline PyTypeObject *_CTypeVarSupport_Type = nullptr;
inline const _CTypeVarSupport_Table *_CTypeVarSupport_vtab = nullptr;
inline PyTypeObject *CNamedTupleDefn_Type = nullptr;

// Each row ties a class name, looked up at run time, to the struct, the table type and the two
// pointers to fill. The compiler cannot check the string against the module, so a renamed class
// must be changed here too. The closing row is needed because kBinding passes the array on without
// a length.
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CSpecialCasedTypesSupport", CSpecialCasedTypesSupport,
                      CSpecialCasedTypesSupport_Table, &CSpecialCasedTypesSupport_Type,
                      &CSpecialCasedTypesSupport_vtab),
    PYRT_CLASS_IMPORT("_CSingleSpecialCasedSupport", _CSingleSpecialCasedSupport,
                      _CSingleSpecialCasedSupport_Table, &_CSingleSpecialCasedSupport_Type,
                      &_CSingleSpecialCasedSupport_vtab),
    PYRT_CLASS_IMPORT("_CEnumSupport", _CEnumSupport, _CEnumSupport_Table, &_CEnumSupport_Type,
                      &_CEnumSupport_vtab),
    PYRT_CLASS_IMPORT("_CNamedTupleSupport", _CNamedTupleSupport, _CNamedTupleSupport_Table,
                      &_CNamedTupleSupport_Type, &_CNamedTupleSupport_vtab),
    PYRT_CLASS_IMPORT("_CSpecializedTupleSupport", _CSpecializedTupleSupport,
                      _CSpecializedTupleSupport_Table, &_CSpecializedTupleSupport_Type,
                      &_CSpecializedTupleSupport_vtab),
    PYRT_CLASS_IMPORT("_CTypeVarSupport", _CTypeVarSupport, _CTypeVarSupport_Table,
                      &_CTypeVarSupport_Type, &_CTypeVarSupport_vtab),
    PYRT_CLASS_IMPORT_END};
// Holds only the end marker, as nothing but classes is imported from this module.
inline const PyRtImport kEntries[] = {PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.specialforms", kEntries, kClasses, nullptr};

}  // namespace duvadera::specialforms

#endif  // TARV_DUVADERA_SPECIALFORMS_H
