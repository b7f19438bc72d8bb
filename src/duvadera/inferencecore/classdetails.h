// What the class details and generics files share.
#ifndef TARV_DUVADERA_INFERENCECORE_CLASSDETAILS_H
#define TARV_DUVADERA_INFERENCECORE_CLASSDETAILS_H

#include <initializer_list>

#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

// duvadera.symboldata's attribute `name` (new reference), and a call of it.
PyObject *SymbolDataAttr(PyObject *name);
PyObject *CallSymbolData(PyObject *name, std::initializer_list<PyObject *> args);
// The location cache behind a field, or null with the AttributeError a
// Python reader of None would get.
symboldata::CLocationCache *LocCacheOf(PyObject *loc_cache, const char *method);
// A location cache's yes/no answer (-2 on failure) as 1, 0 or -1.
int LocTest(int rc);
// The items of a subscripts text between its brackets, split at top-level commas.
PyObject *SplitSubscriptItems(PyObject *trailer, int strip);
// SplitScopeNameFromSuffixes into new references (null outputs are skipped).
int SplitSuffixes(PyObject *scope_name, PyObject **name, PyObject **index, PyObject **subscripts);
// Equality of two texts, either of which may be None; -1 on error.
int TextEqual(PyObject *a, PyObject *b);
// Whether `o` is a record; else the error a Python reader of `attr` would get.
bool RequireSingle(PyObject *o, const char *attr);
// A record's GetDefinedScopeName.
PyObject *DefinedScopeName(PyObject *single);

int CClassDetailsImpl_Init(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *CClassDetailsImpl_Repr(PyObject *self);
extern PyRtFunctionDef kCClassDetailsImplMethods[];

PyObject *CClassDetailsImpl__SetOrderedTypeVars(CClassDetailsImpl *self,
                                                PyObject *ordered_type_vars,
                                                PyObject *pyi_ordered_type_vars);
PyObject *CClassDetailsImpl__SetIsGenericClass(CClassDetailsImpl *self, int is_generic_class,
                                               int is_generic_sub_class);
PyObject *CClassDetailsImpl__SetImmediateBaseClassList(CClassDetailsImpl *self,
                                                       PyObject *immediate_base_list);
PyObject *CClassDetailsImpl__SetAllBaseDetailsList(CClassDetailsImpl *self,
                                                   PyObject *all_base_details_list);
PyObject *CClassDetailsImpl__Finalize(CClassDetailsImpl *self);
PyObject *CClassDetailsImpl__FindMatchingDetails(CClassDetailsImpl *self, PyObject *loc,
                                                 PyObject *cls_name, int no_subscript_match);
int CClassDetailsImpl__NameMatches(CClassDetailsImpl *self, PyObject *loc, PyObject *cls_name,
                                   int no_subscript_match);
PyObject *CClassDetailsImpl_Specialize(CClassDetailsImpl *self, PyObject *subscripts);
PyObject *CClassDetailsImpl__SpecializeWithGivenSubscripts(
    CClassDetailsImpl *self, PyObject *single,
    const CClassDetailsImpl__SpecializeWithGivenSubscripts_opt *opt);
PyObject *CClassDetailsImpl__SpecializeScopeName(
    CClassDetailsImpl *self, PyObject *loc, PyObject *scope_name,
    const CClassDetailsImpl__SpecializeScopeName_opt *opt);
PyObject *CClassDetailsImpl__GetTypeVarSubstitionDict(CClassDetailsImpl *self, int from_pyi,
                                                      PyObject *subscripts);
PyObject *CClassDetailsImpl__BuildTypeVarSubstitionDict(CClassDetailsImpl *self, int from_pyi,
                                                        PyObject *subscripts);
PyObject *CClassDetailsImpl_SpecializeSingle(CClassDetails *self, PyObject *single);
PyObject *_CTypingGenericSupportImpl_SpecializeDefSingle(
    _CTypingGenericSupportImpl *self, PyObject *def_single, PyObject *sub_dict,
    const _CTypingGenericSupportImpl_SpecializeDefSingle_opt *opt);

}  // namespace duvadera::inferencecore

#endif  // TARV_DUVADERA_INFERENCECORE_CLASSDETAILS_H
