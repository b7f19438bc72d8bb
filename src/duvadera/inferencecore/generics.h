// What the typing support's class-details files share.
#ifndef TARV_DUVADERA_INFERENCECORE_GENERICS_H
#define TARV_DUVADERA_INFERENCECORE_GENERICS_H

#include "duvadera/inferencecore/classdetails.h"

namespace duvadera::inferencecore {

// The typing support's location cache and engine, or null with the
// AttributeError a Python reader of None would get.
symboldata::CLocationCache *SupportLocCache(_CTypingGenericSupportImpl *self, const char *method);
CInferenceCore *SupportEngine(_CTypingGenericSupportImpl *self, const char *method);
// The context, or null with an error when it is None or of another class.
inferencestate::CInferContext *RequireCtx(PyObject *ctx, const char *attr);
const _CTypingGenericSupportImpl_Table *SupportTable(_CTypingGenericSupportImpl *self);
// The engine's Resolve of `term` under `ctx` (a set; TypeError otherwise).
PyObject *EngineResolve(_CTypingGenericSupportImpl *self, PyObject *term, PyObject *ctx);

int _CTypingGenericSupportImpl_IsGenericClass(_CTypingGenericSupportImpl *self,
                                              PyObject *cls_single);
int _CTypingGenericSupportImpl_IsTypeVar(_CTypingGenericSupportImpl *self, PyObject *term,
                                         PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__PrefixSingleExprForNewScope(CTypingGenericSupport *self,
                                                                  PyObject *expr,
                                                                  PyObject *new_default_loc,
                                                                  PyObject *new_default_scope,
                                                                  PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__PrefixSubscripts(_CTypingGenericSupportImpl *self,
                                                       PyObject *trailer, PyObject *before_loc,
                                                       PyObject *before_scope, PyObject *ctx);
int _CTypingGenericSupportImpl__AreAllSubscriptsTypeVars(_CTypingGenericSupportImpl *self,
                                                         PyObject *get_item_trailer,
                                                         PyObject *non_typevars, PyObject *typevars,
                                                         PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_RemoveRedundantSingles(_CTypingGenericSupportImpl *self,
                                                            PyObject *resolved);
PyObject *_CTypingGenericSupportImpl__GetBaseNameList(_CTypingGenericSupportImpl *self,
                                                      PyObject *leaf_cls, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__FindOrderedTypeVars(_CTypingGenericSupportImpl *self,
                                                          PyObject *generic_best_info,
                                                          PyObject *ctx);

// The class-details lookup (classlookup.cpp).
PyObject *_CTypingGenericSupportImpl_GetClassDetailsSet(_CTypingGenericSupportImpl *self,
                                                        PyObject *resolved, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetailsForInstance(_CTypingGenericSupportImpl *self,
                                                                PyObject *resolved, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetailsSetForInstances(
    _CTypingGenericSupportImpl *self, PyObject *resolved, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__FindAllClsOrDefSingles(_CTypingGenericSupportImpl *self,
                                                             PyObject *loc,
                                                             PyObject *defined_scope_name,
                                                             PyObject *kind, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetails(CTypingGenericSupport *self,
                                                     PyObject *single_or_resolved, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetailsByName(CTypingGenericSupport *self,
                                                           PyObject *loc, PyObject *cls_name,
                                                           PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__FindImmediateBaseList(_CTypingGenericSupportImpl *self,
                                                            PyObject *partial_details,
                                                            PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetails(_CTypingGenericSupportImpl *self,
                                                     PyObject *single_or_resolved, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetailsByName(_CTypingGenericSupportImpl *self,
                                                           PyObject *loc, PyObject *cls_name,
                                                           PyObject *ctx);
// The resolution of one base in an isolated sub-context (the table's slot
// of that name takes no arguments as landed; its callers come here).
PyObject *FindSingleImmediateBase(_CTypingGenericSupportImpl *self, PyObject *term, PyObject *ctx);
// _IsBuiltinObjectClass and _FindAllBasesFromDetails, Python-level methods
// reached by attribute.
int IsBuiltinObjectClass(_CTypingGenericSupportImpl *self, PyObject *cls_details);
PyObject *FindAllBasesFromDetails(_CTypingGenericSupportImpl *self, PyObject *leaf_details,
                                  PyObject *ctx);
// The typing support's Python rows of these operations, and their
// installation after the support's own rows (before the class is readied).
extern PyRtFunctionDef kClassDetailsSupportMethods[];
void InstallClassDetailsMethods();

}  // namespace duvadera::inferencecore

#endif  // TARV_DUVADERA_INFERENCECORE_GENERICS_H
