// What the files of duvadera.literaleval share.
#ifndef TARV_DUVADERA_LITERALEVAL_INTERNAL_H
#define TARV_DUVADERA_LITERALEVAL_INTERNAL_H

#include "duvadera/literaleval.h"
#include "duvadera/inferfamily.h"

namespace duvadera::literaleval {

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

// The operations of CLiteralSupport (literalsupport.cpp), in slot order,
// and its Python-visible methods (literalmethods.cpp).
PyObject *LS_AddResolvedsForLiteral(CLiteralSupport *self, PyObject *resolved, PyObject *cls_name,
                                    PyObject *literal, PyObject *loc, PyObject *scope,
                                    PyObject *ctx);
PyObject *LS_SpecializedTupleSingle(CLiteralSupport *self, PyObject *literal, PyObject *loc,
                                    PyObject *scope, PyObject *ctx);
PyObject *LS_HintForToks(CLiteralSupport *self, PyObject *tok_list, PyObject *tok_type_list,
                         Py_ssize_t start_i, Py_ssize_t end_i, PyObject *loc, PyObject *scope,
                         PyObject *ctx);
PyObject *LS_InferredHintForDict(CLiteralSupport *self, PyObject *literal, PyObject *loc,
                                 PyObject *scope, PyObject *ctx);
PyObject *LS_HintSetToSingleHint(CLiteralSupport *self, PyObject *hint_set);
PyObject *LS_AddForSingleToken(CLiteralSupport *self, PyObject *resolved, PyObject *tok,
                               PyObject *loc, PyObject *scope, PyObject *ctx);
PyObject *LS_AddResolvedsForLiteralSingle(CLiteralSupport *self, PyObject *resolved,
                                          PyObject *single, PyObject *ctx);
PyObject *LS_ClassNameForLiteral(CLiteralSupport *self, PyObject *literal,
                                 const CLiteralSupport__ClassNameForLiteral_opt *opt);
extern PyRtFunctionDef kCLiteralSupportMethods[];

// The constructors (literalsupport.cpp, valuefinder.cpp).
int CLiteralSupport_Init(PyObject *self, PyObject *args, PyObject *kwds);
int CValueFinderImpl_Init(PyObject *self, PyObject *args, PyObject *kwds);
// ValueFinder: a new CValueFinderImpl for `engine`.
PyObject *NewValueFinder(PyObject *engine);
// The entries ValueFinderToText (valuefinder.cpp) and
// AddResolvedsForLiteralSingle (literalmethods.cpp).
PyObject *ValueFinderToTextImpl(PyObject *finder);
PyObject *AddResolvedsForLiteralSingleImpl(PyObject *support, PyObject *resolved, PyObject *single,
                                           PyObject *ctx);
// Sets the constructors in the type objects before they are readied.
void InstallConstructors();
// This module once its set-up succeeded (borrowed), else null.
extern PyObject *gModule;
// _kFilterForAddValuesFromTerm and _kLongType (module-private, built at import).
extern PyObject *gKindFilter;
extern PyObject *gLongType;

// The operations of CValueFinderImpl (valuefinder.cpp), in slot order, and
// its Python-visible methods (findermethods.cpp).
PyObject *VF_FindValues(CValueFinder *self, PyObject *term, int skip_dispatch,
                        const CValueFinder_FindValues_opt *opt);
PyObject *VF_FindValuesFromNode(CValueFinder *self, PyObject *node, PyObject *loc, PyObject *scope,
                                int skip_dispatch, const CValueFinder_FindValuesFromNode_opt *opt);
PyObject *VF_AddValuesFromTerm(CValueFinderImpl *self, PyObject *value_list, PyObject *term,
                               PyObject *terms_seen, PyObject *ctx);
PyObject *VF_AddValuesFromSingleResolved(CValueFinderImpl *self, PyObject *value_list,
                                         PyObject *single_r, PyObject *terms_seen, PyObject *ctx);
PyObject *VF_AddValuesFromNode(CValueFinderImpl *self, PyObject *value_list, PyObject *node,
                               PyObject *loc, PyObject *scope, PyObject *terms_seen, PyObject *ctx);
PyObject *VF_AddValuesFromOperatorExpressionNode(CValueFinderImpl *self, PyObject *value_list,
                                                 PyObject *node, PyObject *loc, PyObject *scope,
                                                 PyObject *terms_seen, PyObject *ctx);
PyObject *VF_AddValue(CValueFinderImpl *self, PyObject *value_list, PyObject *value);
PyObject *VF_ApplyUnaryOperator(CValueFinderImpl *self, PyObject *op_str, PyObject *value);
PyObject *VF_ApplyBinaryOperator(CValueFinderImpl *self, PyObject *first_value, PyObject *op_bytes,
                                 PyObject *second_value);
extern PyRtFunctionDef kCValueFinderImplMethods[];

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::literaleval

#endif  // TARV_DUVADERA_LITERALEVAL_INTERNAL_H
