// What the files of duvadera.completionsmaker share.
#ifndef TARV_DUVADERA_COMPLETIONSMAKER_INTERNAL_H
#define TARV_DUVADERA_COMPLETIONSMAKER_INTERNAL_H

#include "duvadera/completionsmaker.h"
#include "duvadera/inferfamily.h"

namespace duvadera::completionsmaker {

using familysupport::RaiseNotBuilt;

extern PyRtClassDef kCCompletionsMakerClass;
extern PyTypeObject CCompletionsMaker_Type_obj;
extern CCompletionsMaker_Table gCCompletionsMakerTable;
extern PyRtClassDef k_CIsDefinedSupportClass;
extern PyTypeObject _CIsDefinedSupport_Type_obj;
extern _CIsDefinedSupport_Table g_CIsDefinedSupportTable;
extern PyRtClassDef kCSingleScopeNameFinderClass;
extern PyTypeObject CSingleScopeNameFinder_Type_obj;
extern CSingleScopeNameFinder_Table gCSingleScopeNameFinderTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::completionsmaker

#endif  // TARV_DUVADERA_COMPLETIONSMAKER_INTERNAL_H
