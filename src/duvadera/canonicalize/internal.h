// What the files of duvadera.canonicalize share.
#ifndef TARV_DUVADERA_CANONICALIZE_INTERNAL_H
#define TARV_DUVADERA_CANONICALIZE_INTERNAL_H

#include "duvadera/canonicalize.h"
#include "duvadera/inferfamily.h"

namespace duvadera::canonicalize {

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

// The operations of CResolvedReducerImpl (reducer.cpp), in slot order.
PyObject *Impl_ReduceResolved(CResolvedReducer *self, PyObject *resolved, int skip_dispatch,
                              const CResolvedReducer_ReduceResolved_opt *opt);
PyObject *Impl_Init(CResolvedReducerImpl *self, PyObject *engine,
                    const CResolvedReducerImpl__Init_opt *opt);
PyObject *Impl_Clear(CResolvedReducerImpl *self);
int Impl_IsAlwaysCanonicalKind(CResolvedReducerImpl *self, int kind);
int Impl_IsTypeHintKind(CResolvedReducerImpl *self, int kind);
PyObject *Impl_AddToReducedSet(CResolvedReducerImpl *self, PyObject *resolved, PyObject *ctx);
PyObject *Impl_AddSingleToReducedSet(CResolvedReducerImpl *self, PyObject *single, PyObject *ctx);
PyObject *Impl_ReduceGenerics(CResolvedReducerImpl *self, PyObject *ctx);
PyObject *Impl_ReduceSpecializedList(CResolvedReducerImpl *self, PyObject *loc,
                                     PyObject *no_subscripts, PyObject *specialized_list,
                                     PyObject *ctx);
int Impl_AllSubscriptsSubset(CResolvedReducerImpl *self, PyObject *union_choices_list,
                             PyObject *other_union_choices_list);
PyObject *Impl_GetUnionChoices(CResolvedReducerImpl *self, PyObject *loc, PyObject *no_subscripts,
                               PyObject *hint, PyObject *ctx);
PyObject *Impl_GetClassNameOfClassOrInstance(CResolvedReducerImpl *self, PyObject *single);
PyObject *Impl_ReduceSpecialFormSingle(
    CResolvedReducerImpl *self, PyObject *single, PyObject *ctx,
    const CResolvedReducerImpl__ReduceSpecialFormSingle_opt *opt);
PyObject *Impl_ReduceTypeHintSingleResolved(CResolvedReducerImpl *self, PyObject *single,
                                            PyObject *ctx);
PyObject *Impl_ReduceGenericSubscripts(CResolvedReducerImpl *self, PyObject *subscripts_text,
                                       int is_hint, PyObject *loc, PyObject *scope, PyObject *ctx);
PyObject *Impl_ConvertSingleResolvedFromHint(CResolvedReducerImpl *self, PyObject *single);

// The factory ResolvedReducer: CResolvedReducerImpl(engine, keep_hints=,
// keep_any=) (module.cpp).
PyObject *NewReducer(PyObject *engine, int keep_hints, int keep_any);
// The constructor: its arguments go to _Init, looked up by name.
int CResolvedReducerImpl_InitObject(PyObject *self, PyObject *args, PyObject *kwds);
extern PyRtFunctionDef kCResolvedReducerImplMethods[];
// This module once set up (borrowed), else null.
extern PyObject *gModule;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::canonicalize

#endif  // TARV_DUVADERA_CANONICALIZE_INTERNAL_H
