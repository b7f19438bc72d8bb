// What the files of duvadera.specialforms share.
#ifndef TARV_DUVADERA_SPECIALFORMS_INTERNAL_H
#define TARV_DUVADERA_SPECIALFORMS_INTERNAL_H

#include "duvadera/specialforms.h"
#include "duvadera/inferfamily.h"

namespace duvadera::specialforms {

using familysupport::RaiseNotBuilt;

extern PyRtClassDef kCSpecialCasedTypesSupportClass;
extern PyTypeObject CSpecialCasedTypesSupport_Type_obj;
extern CSpecialCasedTypesSupport_Table gCSpecialCasedTypesSupportTable;
extern PyRtClassDef k_CSingleSpecialCasedSupportClass;
extern PyTypeObject _CSingleSpecialCasedSupport_Type_obj;
extern _CSingleSpecialCasedSupport_Table g_CSingleSpecialCasedSupportTable;
extern PyRtClassDef k_CEnumSupportClass;
extern PyTypeObject _CEnumSupport_Type_obj;
extern _CEnumSupport_Table g_CEnumSupportTable;
extern PyRtClassDef k_CNamedTupleSupportClass;
extern PyTypeObject _CNamedTupleSupport_Type_obj;
extern _CNamedTupleSupport_Table g_CNamedTupleSupportTable;
extern PyRtClassDef k_CSpecializedTupleSupportClass;
extern PyTypeObject _CSpecializedTupleSupport_Type_obj;
extern _CSpecializedTupleSupport_Table g_CSpecializedTupleSupportTable;
extern PyRtClassDef k_CTypeVarSupportClass;
extern PyTypeObject _CTypeVarSupport_Type_obj;
extern _CTypeVarSupport_Table g_CTypeVarSupportTable;
extern PyRtClassDef kCNamedTupleDefnClass;
extern PyTypeObject CNamedTupleDefn_Type_obj;

// The dispatcher and the support base (dispatcher.cpp).
extern PyRtFunctionDef kCSpecialCasedTypesSupportMethods[];
PyObject *CSpecialCasedTypesSupport__destroy_impl(CSpecialCasedTypesSupport *self);
// Sets the constructors in the type objects before they are readied.
void InstallConstructors();

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::specialforms

#endif  // TARV_DUVADERA_SPECIALFORMS_INTERNAL_H
