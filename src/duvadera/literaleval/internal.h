// What the files of duvadera.literaleval share.
#ifndef TARV_DUVADERA_LITERALEVAL_INTERNAL_H
#define TARV_DUVADERA_LITERALEVAL_INTERNAL_H

#include "duvadera/literaleval.h"
#include "duvadera/inferfamily.h"

namespace duvadera::literaleval {

using familysupport::RaiseNotBuilt;

extern PyRtClassDef kCLiteralSupportClass;
extern PyTypeObject CLiteralSupport_Type_obj;
extern CLiteralSupport_Table gCLiteralSupportTable;
extern PyRtClassDef kCValueFinderClass;
extern PyTypeObject CValueFinder_Type_obj;
extern CValueFinder_Table gCValueFinderTable;
extern PyRtFunctionDef kCValueFinderMethods[];
PyObject *CValueFinder_FindValues(CValueFinder *self, PyObject *term, int skip_dispatch,
                                  const CValueFinder_FindValues_opt *opt);
PyObject *CValueFinder_FindValuesFromNode(CValueFinder *self, PyObject *node, PyObject *loc,
                                          PyObject *scope, int skip_dispatch,
                                          const CValueFinder_FindValuesFromNode_opt *opt);
extern PyRtClassDef kCValueFinderImplClass;
extern PyTypeObject CValueFinderImpl_Type_obj;
extern CValueFinderImpl_Table gCValueFinderImplTable;

// The constructors (literalsupport.cpp, valuefinder.cpp).
int CLiteralSupport_Init(PyObject *self, PyObject *args, PyObject *kwds);
int CValueFinderImpl_Init(PyObject *self, PyObject *args, PyObject *kwds);
// ValueFinder: a new CValueFinderImpl for `engine`.
PyObject *NewValueFinder(PyObject *engine);
// Sets the constructors in the type objects before they are readied.
void InstallConstructors();
// This module once its set-up succeeded (borrowed), else null.
extern PyObject *gModule;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::literaleval

#endif  // TARV_DUVADERA_LITERALEVAL_INTERNAL_H
