// What the files of duvadera.inferencestate share.
#ifndef TARV_DUVADERA_INFERENCESTATE_INTERNAL_H
#define TARV_DUVADERA_INFERENCESTATE_INTERNAL_H

#include "duvadera/inferencestate.h"
#include "duvadera/inferfamily.h"

namespace duvadera::inferencestate {

using familysupport::RaiseNotBuilt;

extern PyRtClassDef kCInferContextClass;
extern PyTypeObject CInferContext_Type_obj;
extern CInferContext_Table gCInferContextTable;
extern PyRtClassDef kCContextAwareCacheClass;
extern PyTypeObject CContextAwareCache_Type_obj;
extern CContextAwareCache_Table gCContextAwareCacheTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::inferencestate

#endif  // TARV_DUVADERA_INFERENCESTATE_INTERNAL_H
