// What the files of duvadera.resultiterators share.
#ifndef TARV_DUVADERA_RESULTITERATORS_INTERNAL_H
#define TARV_DUVADERA_RESULTITERATORS_INTERNAL_H

#include "duvadera/resultiterators.h"
#include "duvadera/inferfamily.h"

namespace duvadera::resultiterators {

using familysupport::RaiseNotBuilt;

extern PyRtClassDef kCInfoBytesIterClass;
extern PyTypeObject CInfoBytesIter_Type_obj;
extern CInfoBytesIter_Table gCInfoBytesIterTable;
extern PyRtClassDef kCSingleResolvedIterClass;
extern PyTypeObject CSingleResolvedIter_Type_obj;
extern CSingleResolvedIter_Table gCSingleResolvedIterTable;
extern PyRtClassDef kCScopeRecordIterClass;
extern PyTypeObject CScopeRecordIter_Type_obj;
extern CScopeRecordIter_Table gCScopeRecordIterTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::resultiterators

#endif  // TARV_DUVADERA_RESULTITERATORS_INTERNAL_H
