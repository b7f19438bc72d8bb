// What the files of duvadera.canonicalize share.
#ifndef TARV_DUVADERA_CANONICALIZE_INTERNAL_H
#define TARV_DUVADERA_CANONICALIZE_INTERNAL_H

#include "duvadera/canonicalize.h"
#include "duvadera/inferfamily.h"

namespace duvadera::canonicalize {

using familysupport::RaiseNotBuilt;

extern PyRtClassDef kCResolvedReducerClass;
extern PyTypeObject CResolvedReducer_Type_obj;
extern CResolvedReducer_Table gCResolvedReducerTable;
extern PyRtFunctionDef kCResolvedReducerMethods[];
PyObject *CResolvedReducer_ReduceResolved(CResolvedReducer *self, PyObject *resolved,
                                          int skip_dispatch,
                                          const CResolvedReducer_ReduceResolved_opt *opt);
extern PyRtClassDef kCResolvedReducerImplClass;
extern PyTypeObject CResolvedReducerImpl_Type_obj;
extern CResolvedReducerImpl_Table gCResolvedReducerImplTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::canonicalize

#endif  // TARV_DUVADERA_CANONICALIZE_INTERNAL_H
