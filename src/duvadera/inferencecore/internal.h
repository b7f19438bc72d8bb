// What the files of duvadera.inferencecore share.
#ifndef TARV_DUVADERA_INFERENCECORE_INTERNAL_H
#define TARV_DUVADERA_INFERENCECORE_INTERNAL_H

#include "duvadera/inferencecore.h"
#include "duvadera/inferfamily.h"

namespace duvadera::inferencecore {

extern PyRtClassDef kCSimpleConditionEvaluatorClass;
extern PyTypeObject CSimpleConditionEvaluator_Type_obj;
extern CSimpleConditionEvaluator_Table gCSimpleConditionEvaluatorTable;
extern PyRtClassDef kCClassDetailsClass;
extern PyTypeObject CClassDetails_Type_obj;
extern CClassDetails_Table gCClassDetailsTable;
extern PyRtFunctionDef kCClassDetailsMethods[];
PyObject *CClassDetails_SpecializeSingle(CClassDetails *self, PyObject *single);
extern PyRtClassDef kCTypingGenericSupportClass;
extern PyTypeObject CTypingGenericSupport_Type_obj;
extern CTypingGenericSupport_Table gCTypingGenericSupportTable;
extern PyRtClassDef kCInferenceCoreClass;
extern PyTypeObject CInferenceCore_Type_obj;
extern CInferenceCore_Table gCInferenceCoreTable;
extern PyRtFunctionDef kCInferenceCoreMethods[];
PyObject *CInferenceCore_NewContext(CInferenceCore *self, int skip_dispatch,
                                    const CInferenceCore_NewContext_opt *opt);
PyObject *CInferenceCore_Resolve(CInferenceCore *self, PyObject *fully_scoped, int skip_dispatch,
                                 const CInferenceCore_Resolve_opt *opt);
PyObject *CInferenceCore_GetScopeRecord(CInferenceCore *self, PyObject *loc, PyObject *scope_name,
                                        int skip_dispatch,
                                        const CInferenceCore_GetScopeRecord_opt *opt);
PyObject *CInferenceCore_GetLocForNameInImportNamespace(
    CInferenceCore *self, PyObject *mod_name, PyObject *from_loc, int skip_dispatch,
    const CInferenceCore_GetLocForNameInImportNamespace_opt *opt);
PyObject *CInferenceCore__GetInstanceScopeList(CInferenceCore *self, PyObject *leaf_loc,
                                               PyObject *leaf_scope_name,
                                               PyObject *fallback_leaf_loc, PyObject *ctx,
                                               int skip_dispatch);
PyObject *CInferenceCore__SingleResolvedInfo(CInferenceCore *self, PyObject *ibytes, PyObject *loc,
                                             PyObject *scope_name, int skip_dispatch,
                                             const CInferenceCore__SingleResolvedInfo_opt *opt);
PyObject *CInferenceCore__PopPrefixesFromWithinTypeHint(CInferenceCore *self, PyObject *single,
                                                        PyObject *ctx, int skip_dispatch);
PyObject *CInferenceCore_ReduceResolved(CInferenceCore *self, PyObject *resolved, int skip_dispatch,
                                        const CInferenceCore_ReduceResolved_opt *opt);
PyObject *CInferenceCore__TypeHintForResolved(CInferenceCore *self, PyObject *resolved,
                                              PyObject *loc, PyObject *scope, PyObject *ctx,
                                              int skip_dispatch);
PyObject *CInferenceCore_LookupName(CInferenceCore *self, PyObject *fully_scoped, int skip_dispatch,
                                    const CInferenceCore_LookupName_opt *opt);
PyObject *CInferenceCore_SingleIterFromLookupResults(
    CInferenceCore *self, PyObject *lookup_results, int skip_dispatch,
    const CInferenceCore_SingleIterFromLookupResults_opt *opt);
extern PyRtClassDef k_CIsDefinedSupportClass;
extern PyTypeObject _CIsDefinedSupport_Type_obj;
extern _CIsDefinedSupport_Table g_CIsDefinedSupportTable;
extern PyRtClassDef kCClassDetailsImplClass;
extern PyTypeObject CClassDetailsImpl_Type_obj;
extern CClassDetailsImpl_Table gCClassDetailsImplTable;
extern PyRtClassDef k_CTypingGenericSupportImplClass;
extern PyTypeObject _CTypingGenericSupportImpl_Type_obj;
extern _CTypingGenericSupportImpl_Table g_CTypingGenericSupportImplTable;
extern PyRtClassDef k_CCallableMatchDataClass;
extern PyTypeObject _CCallableMatchData_Type_obj;
extern PyRtClassDef k_CCallableSupportClass;
extern PyTypeObject _CCallableSupport_Type_obj;
extern _CCallableSupport_Table g_CCallableSupportTable;
extern PyRtClassDef kCInferenceCoreImplClass;
extern PyTypeObject CInferenceCoreImpl_Type_obj;
extern CInferenceCoreImpl_Table gCInferenceCoreImplTable;

// The simple-condition evaluator (condition.cpp).
extern PyRtFunctionDef kCSimpleConditionEvaluatorMethods[];
PyObject *CSimpleConditionEvaluator__destroy_impl(CSimpleConditionEvaluator *self);
int CSimpleConditionEvaluator_EvaluateSimpleCondition(CSimpleConditionEvaluator *self,
                                                      PyObject *loc, PyObject *scope_name,
                                                      PyObject *condition, PyObject *ctx);
int CSimpleConditionEvaluator__EvaluateSimpleConditionImpl(CSimpleConditionEvaluator *self,
                                                           PyObject *loc, PyObject *scope_name,
                                                           PyObject *condition, PyObject *ctx);
PyObject *CSimpleConditionEvaluator__EvalHasattr(CSimpleConditionEvaluator *self,
                                                 PyObject *hasattr_toks, PyObject *loc,
                                                 PyObject *scope_name, PyObject *ctx);
int CSimpleConditionEvaluator_Init(PyObject *self, PyObject *args, PyObject *kwds);

// The core's own operations (core.cpp).
extern PyRtFunctionDef kCInferenceCoreImplMethods[];
PyObject *CInferenceCoreImpl_NewContext(CInferenceCore *self, int skip_dispatch,
                                        const CInferenceCore_NewContext_opt *opt);
int CInferenceCoreImpl_Init(PyObject *self, PyObject *args, PyObject *kwds);

// Name lookup (lookup.cpp), with the Python forms of its own operations.
PyObject *CInferenceCoreImpl_LookupName(CInferenceCore *self, PyObject *fully_scoped,
                                        int skip_dispatch,
                                        const CInferenceCore_LookupName_opt *opt);
PyObject *CInferenceCoreImpl__LookupSinglePartName(
    CInferenceCoreImpl *self, PyObject *fully_scoped,
    const CInferenceCoreImpl__LookupSinglePartName_opt *opt);
PyObject *CInferenceCoreImpl__LookupMultiPartName(
    CInferenceCoreImpl *self, PyObject *term, Py_ssize_t last_dot_pos,
    const CInferenceCoreImpl__LookupMultiPartName_opt *opt);
int CInferenceCoreImpl__IsSingleNameToLookup(CInferenceCoreImpl *self, PyObject *name);
PyObject *CInferenceCoreImpl___LookupInSingleScope(CInferenceCoreImpl *self, PyObject *fully_scoped,
                                                   PyObject *info, PyObject *secondary_file_loc,
                                                   int inst_leaf, IsDefinedOptions *options,
                                                   PyObject *ctx);
PyObject *CInferenceCoreImpl___LookupResultsFromInstInfoBytes(
    CInferenceCoreImpl *self, PyObject *info, PyObject *name, PyObject *inst_equivs,
    PyObject *match_loc, PyObject *secondary_file_loc, PyObject *ctx);
PyObject *py__LookupSinglePartName(PyObject *self, PyObject *const *a);
PyObject *py__LookupMultiPartName(PyObject *self, PyObject *const *a);
PyObject *py__IsSingleNameToLookup(PyObject *self, PyObject *const *a);
PyObject *py__LookupResultsFromInstInfoBytes(PyObject *self, PyObject *const *a);

// Instance scope lists and the import namespace (namespaces.cpp).
PyObject *CInferenceCoreImpl__BuildInstanceScopeList(CInferenceCoreImpl *self, PyObject *leaf_loc,
                                                     PyObject *leaf_scope_name,
                                                     PyObject *fallback_leaf_loc, PyObject *ctx);
PyObject *CInferenceCoreImpl__GetInstanceScopeList(CInferenceCore *self, PyObject *leaf_loc,
                                                   PyObject *leaf_scope_name,
                                                   PyObject *fallback_leaf_loc, PyObject *ctx,
                                                   int skip_dispatch);
PyObject *CInferenceCoreImpl__FindConstructorOfInstance(CInferenceCoreImpl *self, PyObject *inst_r,
                                                        PyObject *step_seq, PyObject *parent_term);
PyObject *CInferenceCoreImpl__GetClassNameOfClassOrInstance(CInferenceCoreImpl *self,
                                                            PyObject *single);
PyObject *CInferenceCoreImpl_GetLocForNameInImportNamespace(
    CInferenceCore *self, PyObject *mod_name, PyObject *from_loc, int skip_dispatch,
    const CInferenceCore_GetLocForNameInImportNamespace_opt *opt);
PyObject *CInferenceCoreImpl_ResolveInImportNamespace(
    CInferenceCoreImpl *self, PyObject *loc, PyObject *dotted_name, int last_is_attrib,
    const CInferenceCoreImpl_ResolveInImportNamespace_opt *opt);
int CInferenceCoreImpl_IsStdlibModule(CInferenceCoreImpl *self, PyObject *loc, PyObject *name);
int CInferenceCoreImpl__IsNameBuiltin(CInferenceCoreImpl *self, PyObject *builtin_name,
                                      PyObject *loc, PyObject *scope_name, PyObject *ctx);
PyObject *py__BuildInstanceScopeList(PyObject *self, PyObject *const *a);
PyObject *py__FindConstructorOfInstance(PyObject *self, PyObject *const *a);
PyObject *py__GetClassNameOfClassOrInstance(PyObject *self, PyObject *const *a);
PyObject *py_ResolveInImportNamespace(PyObject *self, PyObject *const *a);
PyObject *py_IsStdlibModule(PyObject *self, PyObject *const *a);
PyObject *py__IsNameBuiltin(PyObject *self, PyObject *const *a);

// The typing support's special forms and class details (typingforms.cpp,
// typingvars.cpp, classlookup.cpp, generics.cpp).
PyObject *_CTypingGenericSupportImpl_GetClassDetails(_CTypingGenericSupportImpl *self,
                                                     PyObject *single_or_resolved, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetailsByName(_CTypingGenericSupportImpl *self,
                                                           PyObject *loc, PyObject *cls_name,
                                                           PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetails(CTypingGenericSupport *self,
                                                     PyObject *single_or_resolved, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetClassDetailsByName(CTypingGenericSupport *self,
                                                           PyObject *loc, PyObject *cls_name,
                                                           PyObject *ctx);
int _CTypingGenericSupportImpl_IsSpecialForm(CTypingGenericSupport *self, PyObject *arg0,
                                             const CTypingGenericSupport_IsSpecialForm_opt *opt);
PyObject *_CTypingGenericSupportImpl_GetSingleForSpecialFormName(
    CTypingGenericSupport *self, PyObject *name,
    const CTypingGenericSupport_GetSingleForSpecialFormName_opt *opt);
int _CTypingGenericSupportImpl_IsSpecialFormName(_CTypingGenericSupportImpl *self, PyObject *loc,
                                                 PyObject *name);
PyObject *_CTypingGenericSupportImpl_GetSpecialFormInfo(_CTypingGenericSupportImpl *self,
                                                        PyObject *loc, PyObject *scope_name);
PyObject *_CTypingGenericSupportImpl__ResolveEachSubscript(_CTypingGenericSupportImpl *self,
                                                           PyObject *subscripts, PyObject *loc,
                                                           PyObject *scope, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_RemoveRedundantSingles(_CTypingGenericSupportImpl *self,
                                                            PyObject *resolved);
PyObject *_CTypingGenericSupportImpl_ResolveTypingGetItem(_CTypingGenericSupportImpl *self,
                                                          PyObject *base_resolved, PyObject *part,
                                                          PyObject *ctx);
int _CTypingGenericSupportImpl_IsSpecialFormHintSingle(_CTypingGenericSupportImpl *self,
                                                       PyObject *single);
PyObject *_CTypingGenericSupportImpl_ExpandSpecialForm(_CTypingGenericSupportImpl *self,
                                                       PyObject *single, PyObject *ctx);
int _CTypingGenericSupportImpl_IsSingleAnyStr(CTypingGenericSupport *self, PyObject *single_r,
                                              int can_resolve, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__PrefixSubscripts(_CTypingGenericSupportImpl *self,
                                                       PyObject *trailer, PyObject *before_loc,
                                                       PyObject *before_scope, PyObject *ctx);
int _CTypingGenericSupportImpl_IsTypingPyiDummyVariable(_CTypingGenericSupportImpl *self,
                                                        PyObject *resolved_name,
                                                        PyObject *compound_ibytes, PyObject *ctx);

// Expression resolution (resolve.cpp, names.cpp, trailers.cpp), with the
// Python forms of the implementation's own operations (pyforms.cpp).
PyObject *CInferenceCoreImpl_Resolve(CInferenceCore *self, PyObject *fully_scoped,
                                     int skip_dispatch, const CInferenceCore_Resolve_opt *opt);
PyObject *CInferenceCoreImpl__ResolveImpl(CInferenceCoreImpl *self, PyObject *fully_scoped,
                                          PyObject *ctx);
PyObject *CInferenceCoreImpl__UnwrapTermAndPopPrefixes(CInferenceCoreImpl *self, PyObject *term);
PyObject *CInferenceCoreImpl__ResolvePossibleUnionTypeHint(CInferenceCoreImpl *self,
                                                           PyObject *fully_scoped, PyObject *ctx);
PyObject *CInferenceCoreImpl__ExpandAnyStrInResolved(CInferenceCoreImpl *self, PyObject *resolved,
                                                     PyObject *ctx);
PyObject *CInferenceCoreImpl_ReduceResolved(CInferenceCore *self, PyObject *resolved,
                                            int skip_dispatch,
                                            const CInferenceCore_ReduceResolved_opt *opt);
PyObject *CInferenceCoreImpl__ResolveInstanceName(CInferenceCoreImpl *self, PyObject *fully_scoped,
                                                  PyObject *ctx);
PyObject *CInferenceCoreImpl__ResolveInitialPart(CInferenceCoreImpl *self, PyObject *part,
                                                 PyObject *ctx);
PyObject *CInferenceCoreImpl__ResolveUsingLookupName(CInferenceCoreImpl *self, PyObject *term,
                                                     PyObject *ctx);
PyObject *CInferenceCoreImpl__AddResolvedsForPlainEquiv(CInferenceCoreImpl *self,
                                                        PyObject *resolved, PyObject *single,
                                                        int as_attrib, PyObject *ctx);
PyObject *CInferenceCoreImpl__AddResolvedsForExpressionEquiv(CInferenceCoreImpl *self,
                                                             PyObject *resolved, PyObject *single,
                                                             PyObject *ctx);
PyObject *CInferenceCoreImpl__AddResolvedsForClassInfoBytes(CInferenceCoreImpl *self,
                                                            PyObject *resolved, PyObject *single,
                                                            PyObject *ctx);
PyObject *CInferenceCoreImpl__AddResolvedsForDefInfoBytes(CInferenceCoreImpl *self,
                                                          PyObject *resolved, PyObject *single,
                                                          int as_attrib, PyObject *scope_name,
                                                          PyObject *ctx);
int CInferenceCoreImpl_IsSingleResolvedProperty(CInferenceCoreImpl *self, PyObject *single,
                                                PyObject *ctx);
// What a bound method, or a property's getter (`getter`: an unbound method
// record too), typed "def m(self: T) -> T" gives: a new set holding the
// instance of the class that defines it, or None when the def is not so
// typed. `unpacked`: the def's unpacked info when the caller has it, or null.
PyObject *SelfTypedReturn(CInferenceCoreImpl *self, PyObject *def, PyObject *unpacked, bool getter);
int CInferenceCoreImpl__AddResolvedsForProperty(CInferenceCoreImpl *self, PyObject *resolved,
                                                PyObject *single, PyObject *ctx);
// Notes the read of `name` of the module scope `scope` of `loc`, which gave
// `resolved`, on `ctx`, an entry read among its scopes seen, when the
// context notes those (the arguments of a call are read so); no other name
// is noted, nor one that gave defs, classes or modules alone.
int NoteModuleNameRead(inferencestate::CInferContext *ctx, PyObject *loc, PyObject *scope,
                       PyObject *name, PyObject *resolved);
PyObject *CInferenceCoreImpl__ResolveGetAttr(CInferenceCoreImpl *self, PyObject *base_found,
                                             PyObject *part, PyObject *ctx);
PyObject *CInferenceCoreImpl__ResolveGetItem(CInferenceCoreImpl *self, PyObject *base_resolved,
                                             PyObject *part, PyObject *ctx);
PyObject *CInferenceCoreImpl__ResolveIterItem(CInferenceCoreImpl *self, PyObject *base_resolved,
                                              PyObject *ctx);
PyObject *CInferenceCoreImpl__ResolveCall(CInferenceCoreImpl *self, PyObject *base_resolved,
                                          PyObject *trailer, PyObject *ctx);
PyObject *CInferenceCoreImpl__AddResolvedsForTypeHint(CInferenceCoreImpl *self, PyObject *resolved,
                                                      PyObject *single, PyObject *ctx);
PyObject *CInferenceCoreImpl__ReplaceTypingConstructs(CInferenceCoreImpl *self, PyObject *resolved,
                                                      PyObject *ctx);
PyObject *CInferenceCoreImpl__ResolveTypeHintTerm(
    CInferenceCoreImpl *self, PyObject *hint_term, PyObject *ctx,
    const CInferenceCoreImpl__ResolveTypeHintTerm_opt *opt);
PyObject *py__ResolveImpl(PyObject *self, PyObject *const *a);
PyObject *py__UnwrapTermAndPopPrefixes(PyObject *self, PyObject *const *a);
PyObject *py__ResolvePossibleUnionTypeHint(PyObject *self, PyObject *const *a);
PyObject *py__ExpandAnyStrInResolved(PyObject *self, PyObject *const *a);
PyObject *py__ResolveInstanceName(PyObject *self, PyObject *const *a);
PyObject *py__ResolveInitialPart(PyObject *self, PyObject *const *a);
PyObject *py__ResolveUsingLookupName(PyObject *self, PyObject *const *a);
PyObject *py__AddResolvedsForPlainEquiv(PyObject *self, PyObject *const *a);
PyObject *py__AddResolvedsForExpressionEquiv(PyObject *self, PyObject *const *a);
PyObject *py__AddResolvedsForClassInfoBytes(PyObject *self, PyObject *const *a);
PyObject *py__AddResolvedsForDefInfoBytes(PyObject *self, PyObject *const *a);
PyObject *py_IsSingleResolvedProperty(PyObject *self, PyObject *const *a);
PyObject *py__AddResolvedsForProperty(PyObject *self, PyObject *const *a);
PyObject *py__ResolveGetAttr(PyObject *self, PyObject *const *a);
PyObject *py__ResolveGetItem(PyObject *self, PyObject *const *a);
PyObject *py__ResolveIterItem(PyObject *self, PyObject *const *a);
PyObject *py__ResolveCall(PyObject *self, PyObject *const *a);
PyObject *py__AddResolvedsForTypeHint(PyObject *self, PyObject *const *a);
PyObject *py__ReplaceTypingConstructs(PyObject *self, PyObject *const *a);
PyObject *py__ResolveTypeHintTerm(PyObject *self, PyObject *const *a);

// Hint text for resolved sets (hinttext.cpp).
PyObject *CInferenceCoreImpl__TypeHintForResolved(CInferenceCore *self, PyObject *resolved,
                                                  PyObject *loc, PyObject *scope, PyObject *ctx,
                                                  int skip_dispatch);

// Expression nodes (nodes.cpp).
PyObject *CInferenceCoreImpl__AddResolvedsForNode(CInferenceCoreImpl *self, PyObject *resolved,
                                                  PyObject *node, PyObject *loc, PyObject *scope,
                                                  PyObject *ctx);
PyObject *CInferenceCoreImpl__AddResolvedsForOperatorExpressionNode(CInferenceCoreImpl *self,
                                                                    PyObject *resolved,
                                                                    PyObject *op_node,
                                                                    PyObject *loc, PyObject *scope,
                                                                    PyObject *ctx);
PyObject *CInferenceCoreImpl__FindResolvedForOrTypingUnionExpr(CInferenceCoreImpl *self,
                                                               PyObject *op_node, PyObject *loc,
                                                               PyObject *scope, PyObject *ctx);
PyObject *CInferenceCoreImpl__FindResolvedForUnaryOperator(CInferenceCoreImpl *self,
                                                           PyObject *op_str, PyObject *term_node,
                                                           PyObject *loc, PyObject *scope,
                                                           PyObject *ctx);
PyObject *CInferenceCoreImpl__FindResolvedsForSlotResult(CInferenceCoreImpl *self,
                                                         PyObject *exp_resolved, PyObject *slot_str,
                                                         PyObject *arg_value_node, PyObject *ctx);
PyObject *py__AddResolvedsForNode(PyObject *self, PyObject *const *a);
PyObject *py__AddResolvedsForOperatorExpressionNode(PyObject *self, PyObject *const *a);
PyObject *py__FindResolvedForOrTypingUnionExpr(PyObject *self, PyObject *const *a);
PyObject *py__FindResolvedForUnaryOperator(PyObject *self, PyObject *const *a);
PyObject *py__FindResolvedsForSlotResult(PyObject *self, PyObject *const *a);
// Adds the builtins instance of a built-in class through the literal support
// (names.cpp); 0, or -1 with an error.
int AddBuiltinInstance(CInferenceCoreImpl *self, PyObject *into, const char *cls);

// Resolved singles from info bytes (infobytes.cpp).
PyObject *CInferenceCoreImpl__SingleResolvedInfo(CInferenceCore *self, PyObject *ibytes,
                                                 PyObject *loc, PyObject *scope_name,
                                                 int skip_dispatch,
                                                 const CInferenceCore__SingleResolvedInfo_opt *opt);
PyObject *CInferenceCoreImpl__PopPrefixesFromWithinTypeHint(CInferenceCore *self, PyObject *single,
                                                            PyObject *ctx, int skip_dispatch);

// Scope records, the iterator factories and definedness (records.cpp).
PyObject *_CIsDefinedSupport__IsDefinedInBytes(_CIsDefinedSupport *self, PyObject *fully_scoped,
                                               PyObject *compound_ibytes, PyObject *info,
                                               const IsDefinedOptions *options, PyObject *ctx);
PyObject *_CIsDefinedSupport__IsDefinedFromCompleteLoopData(_CIsDefinedSupport *self,
                                                            PyObject *name, PyObject *key,
                                                            PyObject *first_other_loc,
                                                            const IsDefinedLoopData *loop_data);
PyObject *_CIsDefinedSupport__IsDefinedProcessCurrentMatch(_CIsDefinedSupport *self,
                                                           PyObject *info_iter, PyObject *own_loc,
                                                           IsDefinedLoopData *loop_data);
PyObject *CInferenceCoreImpl_ScopeRecordIter(CInferenceCoreImpl *self, PyObject *leaf_loc,
                                             PyObject *leaf_scope_name, int for_attrib,
                                             const CInferenceCoreImpl_ScopeRecordIter_opt *opt);
PyObject *CInferenceCoreImpl_SingleResolvedIter(
    CInferenceCoreImpl *self, PyObject *compound_ibytes, PyObject *default_loc,
    PyObject *default_scope, const CInferenceCoreImpl_SingleResolvedIter_opt *opt);
int CInferenceCoreImpl_GetIsDef(CInferenceCoreImpl *self, PyObject *loc, PyObject *name,
                                PyObject *ctx);
PyObject *CInferenceCoreImpl__IsDefinedInBytes(CInferenceCoreImpl *self, PyObject *fully_scoped,
                                               PyObject *compound_ibytes, PyObject *info,
                                               const IsDefinedOptions *options, PyObject *ctx);
// The record cache's merged record of a scope as it stands (a CScopeRecord
// or None): no scans are asked for or run.
PyObject *HeldScopeRecord(CInferenceCoreImpl *self, PyObject *loc, PyObject *scope_name);
PyObject *CInferenceCoreImpl_GetScopeRecord(CInferenceCore *self, PyObject *loc,
                                            PyObject *scope_name, int skip_dispatch,
                                            const CInferenceCore_GetScopeRecord_opt *opt);
PyObject *CInferenceCoreImpl_SingleIterFromLookupResults(
    CInferenceCore *self, PyObject *lookup_results, int skip_dispatch,
    const CInferenceCore_SingleIterFromLookupResults_opt *opt);

// Their Python forms, rows of kCInferenceCoreImplMethods.
PyObject *py_ScopeRecordIter(PyObject *self, PyObject *const *a);
PyObject *py_SingleResolvedIter(PyObject *self, PyObject *const *a);
PyObject *py_GetIsDef(PyObject *self, PyObject *const *a);
PyObject *py__IsDefinedInBytes(PyObject *self, PyObject *const *a);

// The supports the core makes (supports.cpp).
extern PyRtFunctionDef k_CTypingGenericSupportImplMethods[];
int32_t _CIsDefinedSupport__GetInfoFilterIndex(_CIsDefinedSupport *self,
                                               const IsDefinedOptions *options, int completion);
PyObject *_CIsDefinedSupport__GetInfoFilter(_CIsDefinedSupport *self,
                                            const IsDefinedOptions *options, PyObject *completion);
PyObject *_CIsDefinedSupport__BuildInfoFilter(_CIsDefinedSupport *self,
                                              const IsDefinedOptions *options,
                                              PyObject *completion);
int _CIsDefinedSupport_Init(PyObject *self, PyObject *args, PyObject *kwds);
int CTypingGenericSupport_Init(PyObject *self, PyObject *args, PyObject *kwds);
int _CTypingGenericSupportImpl_Init(PyObject *self, PyObject *args, PyObject *kwds);
int _CCallableSupport_Init(PyObject *self, PyObject *args, PyObject *kwds);

// Sets the constructors of the classes in their type objects (before they
// are readied).
void InstallConstructors();

// Small helpers of the lookup and resolution files.
inline const CInferenceCoreImpl_Table *ImplTable(CInferenceCoreImpl *self) {
    return reinterpret_cast<const CInferenceCoreImpl_Table *>(self->base.base.vtab);
}
inline inferencestate::CInferContext *AsContext(PyObject *o) {
    return reinterpret_cast<inferencestate::CInferContext *>(o);
}
// Releases a slot's result; 0, or -1 when it failed.
inline int DropResult(PyObject *r) {
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}
// The core's location cache, checked; null with an error.
inline symboldata::CLocationCache *CoreLocCache(CInferenceCoreImpl *self) {
    PyObject *lc = self->base._fLocCache;
    if (!PyObject_TypeCheck(lc, symboldata::CLocationCache_Type)) {
        PyRt_RaiseCannotConvert(lc, symboldata::CLocationCache_Type);
        return nullptr;
    }
    return reinterpret_cast<symboldata::CLocationCache *>(lc);
}

// The core's typing support, checked; null with an error.
inline _CTypingGenericSupportImpl *CoreTyping(CInferenceCoreImpl *self) {
    PyObject *t = self->_fTypingSupportImpl;
    if (!PyObject_TypeCheck(t, _CTypingGenericSupportImpl_Type)) {
        PyRt_RaiseCannotConvert(t, _CTypingGenericSupportImpl_Type);
        return nullptr;
    }
    return reinterpret_cast<_CTypingGenericSupportImpl *>(t);
}
inline const _CTypingGenericSupportImpl_Table *ImplTypingTable(_CTypingGenericSupportImpl *t) {
    return reinterpret_cast<const _CTypingGenericSupportImpl_Table *>(t->base.base.vtab);
}
// The engine's special-cased types support, checked; borrowed, or null with
// an error.
inline specialforms::CSpecialCasedTypesSupport *CoreSpecialCased(CInferenceCoreImpl *self) {
    PyObject *s = self->_fSpecialCasedTypesSupport;
    if (!PyObject_TypeCheck(s, specialforms::CSpecialCasedTypesSupport_Type)) {
        PyRt_RaiseCannotConvert(s, specialforms::CSpecialCasedTypesSupport_Type);
        return nullptr;
    }
    return reinterpret_cast<specialforms::CSpecialCasedTypesSupport *>(s);
}
inline const specialforms::CSpecialCasedTypesSupport_Table *SpecialCasedTable(
    specialforms::CSpecialCasedTypesSupport *s) {
    return reinterpret_cast<const specialforms::CSpecialCasedTypesSupport_Table *>(s->base.vtab);
}
// Adds the members of a support's answer (stolen; None when it has none) to
// the set `into`; 0, or -1 with an error (also for a null answer).
inline int AddAnswer(PyObject *into, PyObject *answer) {
    if (!answer) return -1;
    int rc = answer == Py_None ? 0 : _PySet_Update(into, answer);
    Py_DECREF(answer);
    return rc;
}
inline symboldata::CSingleResolvedInfo *AsSingle(PyObject *o) {
    return reinterpret_cast<symboldata::CSingleResolvedInfo *>(o);
}

using familysupport::GiveBackIter;

// A sub-context of a context (isolated or not), given back with Done() on
// every path; an error in flight stays the one reported.
class ScopedSubContext {
  public:
    ScopedSubContext(inferencestate::CInferContext *ctx, int isolated) {
        inferencestate::CInferContext_SubContext_opt opt = {1, isolated};
        sub_ = ctx->vtab->SubContext(ctx, &opt);
    }
    ~ScopedSubContext() {
        // Done runs Python code: a thread that shutdown ends leaves it be.
        if (!sub_ || PyRt_ThreadMayNotRun()) return;
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyObject *r = AsContext(sub_)->vtab->Done(AsContext(sub_));
        if (r)
            Py_DECREF(r);
        else if (type)
            PyRt_ClearError();
        if (type) PyErr_Restore(type, value, tb);
        Py_DECREF(sub_);
    }
    ScopedSubContext(const ScopedSubContext &) = delete;
    ScopedSubContext &operator=(const ScopedSubContext &) = delete;
    PyObject *get() const { return sub_; }
    inferencestate::CInferContext *ctx() const { return AsContext(sub_); }

  private:
    PyObject *sub_;
};

// While one lives on this thread, the typing support's _FindAllClsOrDefSingles
// asked under `ctx` looks each name up once and keeps its variants sorted by
// scope index, so a build that asks for every variant of a name in turn (an
// overload group) costs time linear in the variants, not quadratic. Only the
// build's own context hits: it stays one live object for the whole build, so
// the scopes and incompleteness of that one lookup are already on it; other
// contexts (pooled ones may come back reused) look up as usual. Scopes nest.
class ScopedVariantMemo {
  public:
    explicit ScopedVariantMemo(PyObject *ctx);
    ~ScopedVariantMemo();
    ScopedVariantMemo(const ScopedVariantMemo &) = delete;
    ScopedVariantMemo &operator=(const ScopedVariantMemo &) = delete;

    // The memo open on this thread for `ctx`, or null.
    static ScopedVariantMemo *For(PyObject *ctx);
    // Its entries: a dict made on first use (null with an error on failure).
    PyObject *Entries();

  private:
    PyRtRef ctx_;
    PyRtRef entries_;
    ScopedVariantMemo *outer_;
};
// The typed entries OpenVariantMemo and CloseVariantMemo: a memo on the heap.
void *OpenVariantMemoImpl(PyObject *ctx);
void CloseVariantMemoImpl(void *memo);
// The typed entry BaseLendsAttributes.
int BaseLendsAttributesImpl(PyObject *details, PyObject *base, PyObject *loc_cache,
                            int *hierarchy_lends);
// The typed entries NoteStubNameUse and KeptInStub (stubnames.cpp).
int NoteStubNameUseImpl(resultiterators::CInfoBytesIter *it, int kind, PyObject *name,
                        PyObject *loc_cache, StubNameUse *use);
int KeptInStubImpl(PyObject *loc_cache, PyObject *for_loc, PyObject *for_scope, PyObject *name,
                   const StubNameUse *use);
// The typed entries DecoratedMethodBinding (names.cpp), IsBaseClassOf
// (classdetails.cpp), DerivedResultCache and the engine's partners
// (core.cpp).
int DecoratedMethodBindingImpl(PyObject *engine, PyObject *single, PyObject *ctx);
PyObject *DerivedResultCacheImpl(PyObject *engine);
int IsBaseClassOfImpl(PyObject *details, PyObject *loc, PyObject *cls_name);
PyObject *EngineTypingSupportImpl(PyObject *engine);
PyObject *EngineLocationCacheImpl(PyObject *engine);
PyObject *EngineLiteralSupportImpl(PyObject *engine);
PyObject *EngineSpecialCasedTypesSupportImpl(PyObject *engine);
// The location cache of the typing support `support` (new reference), read
// as EngineLocationCache reads an engine's: its interface field _fLocCache.
// Null with an exception set.
PyObject *TypingSupportLocationCache(PyObject *support);
PyObject *ClsOrDefDefinitionsImpl(PyObject *engine, PyObject *single, PyObject *ctx);
// Beside the Python methods they stand for (classlookup.cpp, typingvars.cpp,
// pyforms.cpp).
PyObject *PrefixSubscriptsImpl(PyObject *typing, PyObject *trailer, PyObject *loc, PyObject *scope,
                               PyObject *ctx);
PyObject *ResolveGetItemForSpecialFormImpl(PyObject *typing, PyObject *name, PyObject *trailer,
                                           PyObject *loc, PyObject *scope, PyObject *ctx);
PyObject *ResolveTypeHintTermImpl(PyObject *engine, PyObject *hint_term, PyObject *ctx);
int AddResolvedsForPropertyImpl(PyObject *engine, PyObject *resolved, PyObject *single,
                                PyObject *ctx);

// Iterates a pooled single iterator, calling `each` for every single; the
// iterator goes back however the loop ends.
template <typename F>
inline int ForEachSingle(PyObject *iter_obj, F each) {
    if (!iter_obj) return -1;
    PyRtRef hold(iter_obj);
    if (!PyObject_TypeCheck(iter_obj, resultiterators::CSingleResolvedIter_Type))
        return PyRt_RaiseCannotConvert(iter_obj, resultiterators::CSingleResolvedIter_Type), -1;
    auto *it = reinterpret_cast<resultiterators::CSingleResolvedIter *>(iter_obj);
    int rc = 0;
    for (;;) {
        PyRtRef single(it->vtab->GetNext(it));
        if (!single) {
            rc = -1;
            break;
        }
        if (single.get() == *resultiterators::kExhaustedIterValue) break;
        if (!PyObject_TypeCheck(single.get(), symboldata::CSingleResolvedInfo_Type)) {
            PyRt_RaiseCannotConvert(single.get(), symboldata::CSingleResolvedInfo_Type);
            rc = -1;
            break;
        }
        rc = each(single.get());
        if (rc != 0) break;
    }
    return GiveBackIter(it, rc < 0 ? -1 : 0) < 0 ? -1 : 0;
}

// Calls `each` (0 to go on, 1 to stop, -1 on error) for every item of an
// iterable; 0, or -1 with an error.
template <typename F>
inline int ForEachItem(PyObject *iterable, F each) {
    PyRtRef it(PyObject_GetIter(iterable));
    if (!it) return -1;
    for (;;) {
        PyRtRef x(PyIter_Next(it.get()));
        if (!x) return PyErr_Occurred() ? -1 : 0;
        int rc = each(x.get());
        if (rc < 0) return -1;
        if (rc > 0) return 0;
    }
}

// Writes `line` (stolen; it carries its own line end) to sys.stdout as print()
// does, nothing when there is none; 0, or -1 with an error (condition.cpp).
int PrintLine(PyObject *line);

// The module's attribute `name` (a new reference), or null with an error.
PyObject *ModuleAttr(PyObject *name);
// ParseTextToNode as this module's own files call it (the exported entry
// is bound only in importers): a node, None, or null with an error.
PyObject *ParseExpressionText(PyObject *text);
// What an operator expression's text (a + b.c(), -x) resolves to, added to
// `resolved` operand by operand: 1 when the text is one, 0 when it is not,
// -1 with an error (nodes.cpp).
int AddResolvedsForOperatorText(CInferenceCoreImpl *self, PyObject *resolved, PyObject *text,
                                PyObject *loc, PyObject *scope, PyObject *ctx);
// The analysis manager of the IDE's registry, read through the module's
// `singleton` at each call: singleton.GetSingletons().fAnalysisMgr (a new
// reference), or null with an error.
PyObject *RegistryManager();

// Module constants, built at import and never changed (borrowed): the
// operator tables (operator text -> special-method trailer) and the kind
// filters that resolution, lookup and call matching read.
extern PyObject *gSlotForBinaryOpStr;         // kSlotForBinaryOpStr
extern PyObject *gSlotForUnaryOpStr;          // kSlotForUnaryOpStr
extern PyObject *gDefInfoOnly;                // _kDefInfoOnly (also published)
extern PyObject *gClassOrDefInfoOnly;         // _kClassOrDefInfoOnly
extern PyObject *gFilterForResolveInfoBytes;  // _kFilterForResolveInfoBytes
extern PyObject *gTypeHintOnly;               // _kTypeHintOnly

// A class or instance as an object.
inline PyObject *Obj(void *p) {
    return reinterpret_cast<PyObject *>(p);
}

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::inferencecore

#endif  // TARV_DUVADERA_INFERENCECORE_INTERNAL_H
