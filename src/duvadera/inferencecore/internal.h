// What the files of duvadera.inferencecore share.
#ifndef TARV_DUVADERA_INFERENCECORE_INTERNAL_H
#define TARV_DUVADERA_INFERENCECORE_INTERNAL_H

#include "duvadera/inferencecore.h"
#include "duvadera/inferfamily.h"

namespace duvadera::inferencecore {

using familysupport::RaiseNotBuilt;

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

// Resolved singles from info bytes (infobytes.cpp).
PyObject *CInferenceCoreImpl__SingleResolvedInfo(
    CInferenceCore *self, PyObject *ibytes, PyObject *loc, PyObject *scope_name, int skip_dispatch,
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

// The registry's analysis manager, `singleton.GetSingletons().fAnalysisMgr`
// read at each call (a new reference), or null with an error (module.cpp).
PyObject *RegistryAnalysisMgr();

// Writes `line` (stolen; it carries its own line end) to sys.stdout as print()
// does, nothing when there is none; 0, or -1 with an error (condition.cpp).
int PrintLine(PyObject *line);

// The module's attribute `name` (a new reference), or null with an error.
PyObject *ModuleAttr(PyObject *name);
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
